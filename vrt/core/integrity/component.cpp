/*
 * Holds the path, state and checksum of one file. A path is split into folder and name on reset
 * and joined again by filepath(), which realpath(), the ordering and print() all build on. State
 * names come from one shared table, searched in both directions.
 */
#include "integrity/component.h"

#include "messages/constant_tables.h"

#include <climits>
#include <cstdlib>
#include <ostream>

namespace vrt::integrity {

std::string state2string(State state)
{
    const auto &names = vrt::tables::integrity_state_names;
    auto it = names.find(static_cast<int>(state));
    // The table must keep an entry for unknown: at() throws without one.
    return it != names.end() ? it->second : names.at(unknown);
}

State string2state(const std::string &text)
{
    for (const auto &[value, name] : vrt::tables::integrity_state_names)
        if (name == text)
            return static_cast<State>(value);
    return unknown;
}

Component::Component(const std::string &path) { reset(path); }

void Component::reset()
{
    state = unknown;
    size = 0;
    checksum.clear();
}

void Component::reset(const std::string &path)
{
    // "/boot/grub/x" splits at index 10 into "/boot/grub" and "x"; "/x" splits at index 0.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        name = path;
    } else {
        // A file at the root keeps "/" as its folder: with an empty folder
        // it would be looked for in the current one.
        directory = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
    reset();
}

std::string Component::filepath() const
{
    // Without a folder the bare name is returned, which the system resolves against the current
    // directory.
    if (directory.empty())
        return name;
    return directory == "/" ? directory + name : directory + "/" + name;
}

std::string Component::realpath() const
{
    char resolved[PATH_MAX];
    return ::realpath(filepath().c_str(), resolved) ? std::string(resolved) : std::string();
}

bool Component::operator<(const Component &other) const
{
    const std::string a = filepath(), b = other.filepath();
    // Length decides first, so "/b/z" (4 characters) comes before "/a/bc" (5).
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

void Component::print(std::ostream &out) const
{
    out << checksum.hex() << " [" << stateString() << "] : " << filepath() << " [" << size << " bytes]"
        << std::endl;
}

} // namespace vrt::integrity
