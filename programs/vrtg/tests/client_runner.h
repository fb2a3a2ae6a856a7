// Runs the client program (the build's vrtg, or the one with stand-in
// windows) as the tests start it: on the X server of the test's namespaces,
// with the component kit and storage library of the build, standard output
// into a file of the test's /tmp.
#pragma once

#include "sandbox.h"
#include "test_util.h"

#include <pwd.h>
#include <sys/wait.h>

#include <string>
#include <vector>

namespace vrtg::test {

inline std::string rootHome()
{
    const passwd *entry = getpwuid(0);
    return entry && entry->pw_dir ? entry->pw_dir : "/root";
}

struct Client {
    pid_t pid = -1;
    std::string out;

    std::string output() const { return vrt::test::readText(out); }
    bool waitFor(const std::string &text, int seconds = 120) const
    {
        return vrt::test::waitForFileText(out, text, seconds);
    }
    bool running() const
    {
        int status = 0;
        return pid > 0 && waitpid(pid, &status, WNOHANG) == 0;
    }
    int finish() const { return vrt::test::childExitStatus(pid, 120); }
};

// `program` (the stand-in client by default) with `args` and `environment`
// added to the test's.
inline Client start(const std::vector<std::string> &args, const std::vector<std::string> &environment = {},
                    const std::string &program = VRTG_STAND_IN)
{
    static int count = 0;
    Client client;
    client.out = "/tmp/vrtg-output-" + std::to_string(count++);
    std::vector<std::string> argv{"vrtg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND=software",
                                 "LD_LIBRARY_PATH=" VRTG_STORAGE_DIR, "QML2_IMPORT_PATH=" VRT_QML_IMPORT_DIR,
                                 "XDG_RUNTIME_DIR=" VRT_QT_RUNTIME_DIR, "HOME=" + rootHome(), "LANGUAGE=", "LC_ALL=C",
                                 // The test's own /tmp, not root's home shared by tests side by side.
                                 "VRTG_TEST_USER_LOCK=/tmp/vrtg-user.pid"};
    env.insert(env.end(), environment.begin(), environment.end());
    client.pid = vrt::test::spawnProgram(program, argv, env, client.out);
    return client;
}

} // namespace vrtg::test
