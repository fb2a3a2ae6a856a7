// Distribution folders for the tests of the distribution check: files with
// known contents and the ".csum" list that names them, written by the
// integrity library itself.
#pragma once

#include "integrity/installation.h"
#include "integrity/storage.h"
#include "test_util.h"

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

} // namespace vrt::test
