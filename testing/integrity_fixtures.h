// Installations and distribution folders for the tests of the integrity
// checks: files with known contents, and the ".csum" list that names them,
// written by the integrity library itself.
#pragma once

#include "integrity/installation.h"
#include "integrity/storage.h"
#include "test_util.h"

#include <sys/stat.h>

#include <list>
#include <string>
#include <vector>

namespace vrt::test {

// Writes each of `names` into `folder` ("content of <name>") and their
// checksum list as `folder`/`list`; false when the list could not be made.
inline bool writeDistList(const std::string &folder, const std::vector<std::string> &names,
                          const std::string &list = "list.csum")
{
    vrt::integrity::Container container("dist");
    std::list<std::string> paths;
    for (const auto &name : names) {
        const std::string text = "content of " + name;
        writeFile(folder + "/" + name, Bytes(text.begin(), text.end()));
        paths.push_back(folder + "/" + name);
    }
    container.addList(paths);
    vrt::integrity::Control independent(vrt::integrity::create_computer(), vrt::integrity::Control::Options{true, 1024});
    if (!independent.compute(container))
        return false;
    vrt::integrity::XmlStorage storage;
    storage.add(container).store(folder + "/" + list);
    return storage.good();
}

// The system files of an installation in `dir` (a kernel in boot/, the
// configuration and the storage library's settings), with the reference
// lists in `lists`: a folder that does not exist makes recomputing fail.
inline vrt::integrity::InstallPaths installFixture(const std::string &dir, const std::string &lists)
{
    mkdir((dir + "/boot").c_str(), 0755);
    for (const auto &[name, text] : {std::pair<std::string, std::string>{"boot/vmlinuz", "kernel"},
                                     {"defconfig", "<CONFIG/>"},
                                     {"libstorage.ini", "[storage]\n"}})
        writeFile(dir + "/" + name, Bytes(text.begin(), text.end()));
    return {lists + "/orig",  lists + "/system",       lists + "/result",        lists + "/current",
            dir + "/boot",    dir + "/defconfig",      dir + "/libstorage.ini"};
}

} // namespace vrt::test
