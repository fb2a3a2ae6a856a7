/*
 * Computes file checksums and compares them with stored ones. Both list runs reset the computer,
 * go through the components in order, report each to a callback and finish with the summary;
 * checking a file computes it afresh on a copy. In chained mode the files share the computer's
 * running state, so list order affects the results.
 */
#include "integrity/control.h"

#include "vrtcore_settings.h"

#include <fstream>
#include <vector>

namespace vrt::integrity {

Control::Control(std::shared_ptr<Computer> computer, const Options &options)
    : computer_(std::move(computer)), options_(options)
{
}

Control &Control::withComputeCallback(Callback callback)
{
    computeCallback_ = std::move(callback);
    return *this;
}

Control &Control::withCheckCallback(Callback callback)
{
    checkCallback_ = std::move(callback);
    return *this;
}

void Control::onComponentCompute(const Component &component) const
{
    if (computeCallback_)
        computeCallback_(component);
}

void Control::onComponentCheck(const Component &component) const
{
    if (checkCallback_)
        checkCallback_(component);
}

std::shared_ptr<std::istream> Control::stream(const Component &component) const
{
    // Links are resolved here, so the content read is that of the file a link points to.
    const std::string path = component.realpath();
    if (path.empty())
        return nullptr;
    return std::make_shared<std::ifstream>(path, std::ios::binary);
}

bool Control::compute(Component &component)
{
    component.reset();
    std::shared_ptr<std::istream> in = stream(component);
    if (!in || !*in) {
        component.state = missing;
        return false;
    }
    // An independent file starts from a fresh computer. A chained one continues from what was fed
    // before, so a caller computing single files must reset the computer first; its prefix is the
    // name without the folder.
    if (options_.independent) {
        computer_->reset();
        computer_->prefix(vrt::settings::kIntegrityIdentifier);
    } else {
        computer_->prefix(component.name);
    }
    // A block of 0 bytes would read nothing and make every file look empty, hence at least 1.
    std::vector<char> block(options_.blockSize ? options_.blockSize : 1);
    for (;;) {
        in->read(block.data(), static_cast<std::streamsize>(block.size()));
        // The count decides, not the stream's state, because a short last read already sets the
        // fail bit. With 1024-byte blocks, 2500 bytes arrive as 1024, 1024 and 452, then 0 ends
        // the loop.
        const std::streamsize got = in->gcount();
        if (got <= 0)
            break;
        computer_->update(block.data(), static_cast<size_t>(got));
        component.size += static_cast<uint64_t>(got);
    }
    // A read error part-way (a bad sector, a file on a vanished mount) is
    // not the end of the file: what was read is no checksum of it.
    if (in->bad()) {
        component.reset();
        component.state = missing;
        return false;
    }
    computer_->finalize(component.checksum);
    component.state = trusted;
    return true;
}

bool Control::check(Component &component)
{
    // compute() clears the checksum it is given, so it works on a copy and the expected value
    // survives for the comparison.
    Component computed = component;
    if (!compute(computed)) {
        component.state = missing;
        return false;
    }
    // Fills in a size the component did not have; the verdict rests on the checksum alone.
    if (component.size == 0)
        component.size = computed.size;
    component.state = computed.checksum == component.checksum ? trusted : invalid;
    return component.isTrusted();
}

bool Control::compute(Container &container)
{
    computer_->reset();
    container.summary.reset();
    container.summary.state = trusted;
    for (Component &c : container.components) {
        // Once a chained file fails, later checksums would lack its content, so the rest are
        // marked unknown without being read.
        if (!options_.independent && !container.summary.isTrusted()) {
            c.state = unknown;
        } else if (compute(c)) {
            container.summary.size += c.size;
            container.summary.checksum += c.checksum;
        } else {
            container.summary.invalidate();
        }
        onComponentCompute(c);
    }
    onComponentCompute(container.summary);
    return container.summary.isTrusted();
}

bool Control::check(Container &container)
{
    computer_->reset();
    // The summary's size and checksum are left alone here; a check sets just its state.
    container.summary.state = trusted;
    for (Component &c : container.components) {
        if (!options_.independent && !container.summary.isTrusted())
            c.state = unknown;
        else if (!check(c))
            container.summary.invalidate();
        onComponentCheck(c);
    }
    onComponentCheck(container.summary);
    return container.summary.isTrusted();
}

} // namespace vrt::integrity
