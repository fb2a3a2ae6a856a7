/*
 * Finds the installed SoftHSM2 module through the package manager's file list, and prepares token
 * stores with softhsm2-util. The folder must be set before a token is initialized, because the
 * tool learns of it through the environment it inherits.
 */
#include "softhsm.h"

#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vrt::test {

std::string softHsmModule()
{
    // The search runs once, on the first call; later calls return the same result, even an empty
    // one.
    static const std::string found = [] {
        CommandResult listed = runCommand({"dpkg", "-L", "softhsm2", "libsofthsm2"});
        std::string path;
        size_t start = 0;
        while (start < listed.output.size()) {
            size_t end = listed.output.find('\n', start);
            std::string line = listed.output.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // The suffix is 15 characters long, slash included. If several readable paths match,
            // the last one listed wins.
            if (line.size() > 15 && line.compare(line.size() - 15, 15, "/libsofthsm2.so") == 0 && access(line.c_str(), R_OK) == 0)
                path = line;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return path;
    }();
    return found;
}

bool softHsmUseFolder(const std::string &dir)
{
    if (softHsmModule().empty() || access("/usr/bin/softhsm2-util", X_OK) != 0)
        return false;
    std::string tokens = dir + "/tokens";
    // An existing tokens folder also fails here, so each call needs a dir not used before.
    if (mkdir(tokens.c_str(), 0700) != 0)
        return false;
    std::string conf = "directories.tokendir = " + tokens + "\nobjectstore.backend = file\nlog.level = ERROR\n";
    writeFile(dir + "/softhsm2.conf", Bytes(conf.begin(), conf.end()));
    return setenv("SOFTHSM2_CONF", (dir + "/softhsm2.conf").c_str(), 1) == 0;
}

int softHsmInitToken(const std::string &label, const std::string &soPIN, const std::string &userPIN)
{
    return runCommand({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", soPIN, "--pin", userPIN}).status;
}

} // namespace vrt::test
