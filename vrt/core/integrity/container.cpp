/*
 * Keeps a list of files sorted as their chained checksums need it, beside a summary record that
 * carries the list's name and type. Adding paths copies the summary's type to the new components,
 * so a type set beforehand reaches them too.
 */
#include "integrity/container.h"

#include <algorithm>

namespace vrt::integrity {

void Container::type(unsigned short t)
{
    summary.type = t;
    for (Component &c : components)
        c.type = t;
}

size_t Container::addList(const std::list<std::string> &paths)
{
    components.reserve(components.size() + paths.size());
    for (const std::string &path : paths) {
        components.emplace_back(path);
        components.back().type = summary.type;
    }
    // Equal paths are not merged; they stay in the order they were added.
    std::stable_sort(components.begin(), components.end());
    return components.size();
}

size_t Container::setList(const std::list<std::string> &paths)
{
    components.clear();
    return addList(paths);
}

size_t Container::getBrokenFiles(std::list<std::string> &out) const
{
    // Files left unknown after a chain stopped are not reported as broken.
    for (const Component &c : components)
        if (c.isMissing() || c.isInvalid())
            out.push_back(c.filepath());
    return out.size();
}

std::list<std::string> Container::getBrokenFiles() const
{
    std::list<std::string> out;
    getBrokenFiles(out);
    return out;
}

void Container::print(std::ostream &out) const
{
    for (const Component &c : components)
        c.print(out);
    summary.print(out);
}

void Container::reset(const std::string &name)
{
    summary.reset(name);
    components.clear();
}

} // namespace vrt::integrity
