#include "integrity/computer.h"

#include <cstring>

namespace vrt::integrity {

namespace {
constexpr hlcStatus_t kNotInitialised = 6;
}

FsbComputer::FsbComputer()
{
    std::memset(&ctx_, 0, sizeof ctx_);
    if (hlcStatus() == kNotInitialised)
        (void)hlcInit();
}

// libhlcrypt's statuses only report null arguments and a data record
// without its prefix, which the control never feeds.
void FsbComputer::reset() { (void)hlcCheckSummFsbInit(&ctx_); }

void FsbComputer::prefix(const std::string &text)
{
    (void)hlcCheckSummFsbUpdate(&ctx_, text.data(), text.size(), nullptr, 0);
}

void FsbComputer::update(const void *data, size_t n) { (void)hlcCheckSummFsbUpdate(&ctx_, nullptr, 0, data, n); }

void FsbComputer::finalize(Checksum &out) { (void)hlcCheckSummFsbFinalize(&ctx_, out.data()); }

} // namespace vrt::integrity
