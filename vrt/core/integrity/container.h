// A named list of checked files, kept in the order of their chained
// checksums, with the list's own summary record.
#pragma once

#include "integrity/component.h"
#include "vrtcore_export.h"

#include <iosfwd>
#include <list>
#include <string>
#include <vector>

namespace vrt::integrity {

class VRTCORE_API Container {
public:
    Container() = default;
    explicit Container(const std::string &name) : summary(name) {}

    std::string name() const { return summary.name; }
    // Sets the type of the summary and of every component.
    void type(unsigned short t);

    // Appends a component per path with the container's type, then sorts the
    // whole list (stable); returns the number of components.
    size_t addList(const std::list<std::string> &paths);
    size_t setList(const std::list<std::string> &paths);

    // Paths of the missing and invalid components, in list order, appended to
    // `out`; returns the size of `out`.
    size_t getBrokenFiles(std::list<std::string> &out) const;
    std::list<std::string> getBrokenFiles() const;

    void print(std::ostream &out) const;
    void reset(const std::string &name);

    Component summary;
    std::vector<Component> components;
};

} // namespace vrt::integrity
