/*
 * Gathers paths and hands them to a container, either as they are or by reading each one as a
 * stored list. Folder walks and text files of paths both feed enlist, which keeps a path only if
 * filter accepts it. The options act while collecting, so they must be set before that and not
 * before fill.
 */
#include "integrity/search.h"

#include "integrity/storage.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>

namespace vrt::integrity {

bool Search::filter(const std::string &path) const
{
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (options.ignored.count(name))
        return false;
    if (options.extensions.empty())
        return true;
    // Searched in the name alone, so a dot in a folder does not count: "conf.d/list" has no
    // extension, "a.tar.gz" has "gz".
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && options.extensions.count(name.substr(dot + 1)) > 0;
}

bool Search::enlist(const std::string &path)
{
    if (!filter(path))
        return false;
    files.push_back(path);
    return true;
}

Search &Search::inDirectory(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (!d)
        return *this;
    while (const dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        const std::string path = dir + "/" + name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (stat(path.c_str(), &st) == 0)
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        // Names made only of dots are not entered; otherwise "." and ".." would recurse without
        // end.
        if (type == DT_REG)
            enlist(path);
        else if (type == DT_DIR && options.recursive && name.find_first_not_of('.') != std::string::npos)
            inDirectory(path);
    }
    closedir(d);
    return *this;
}

Search &Search::inFile(const std::string &path)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            enlist(line);
    return *this;
}

size_t Search::fill(Container &container) const
{
    container.addList(files);
    return files.size();
}

size_t Search::fill(Container &container, Storage &storage) const
{
    for (const std::string &path : files)
        storage.restore(path).get(container);
    // Includes components the container held before the call.
    return container.components.size();
}

} // namespace vrt::integrity
