// Reads files and computes or checks their checksums, one by one or a whole
// list: chained (each checksum also covers the files before it in list
// order, and the first failure stops the run) or independent.
#pragma once

#include "integrity/computer.h"
#include "integrity/container.h"
#include "vrtcore_export.h"

#include <functional>
#include <iosfwd>
#include <memory>

namespace vrt::integrity {

class VRTCORE_API Control {
public:
    struct Options {
        bool independent = false;
        size_t blockSize = 1024; // bytes per read
    };
    using Callback = std::function<void(const Component &)>;

    Control(std::shared_ptr<Computer> computer, const Options &options);
    virtual ~Control() = default;

    Control &withComputeCallback(Callback callback);
    Control &withCheckCallback(Callback callback);
    void onComponentCompute(const Component &component) const;
    void onComponentCheck(const Component &component) const;

    // The component's content: its realpath() opened for reading, or null.
    virtual std::shared_ptr<std::istream> stream(const Component &component) const;

    bool compute(Component &component);
    bool check(Component &component);
    // True when the list ends trusted; an empty list checks as trusted.
    bool compute(Container &container);
    bool check(Container &container);

    const Options &options() const { return options_; }

private:
    std::shared_ptr<Computer> computer_;
    Callback computeCallback_;
    Callback checkCallback_;
    Options options_;
};

} // namespace vrt::integrity
