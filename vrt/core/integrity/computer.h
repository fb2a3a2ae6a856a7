// The checksum algorithm behind the integrity control, and its one
// implementation over libhlcrypt's file-integrity checksum.
#pragma once

#include "integrity/checksum.h"
#include "vrtcore_export.h"

#include <hlcrypt/hlc_checksum.h>

#include <cstddef>
#include <string>

namespace vrt::integrity {

class VRTCORE_API Computer {
public:
    virtual ~Computer() = default;
    virtual void reset() = 0;
    // Starts a record (a file) with a text mixed in before its content.
    virtual void prefix(const std::string &text) = 0;
    virtual void update(const void *data, size_t n) = 0;
    // The checksum of everything since reset(); feeding may continue.
    virtual void finalize(Checksum &out) = 0;
};

class VRTCORE_API FsbComputer : public Computer {
public:
    FsbComputer();
    void reset() override;
    void prefix(const std::string &text) override;
    void update(const void *data, size_t n) override;
    void finalize(Checksum &out) override;

private:
    hlcCheckSummFsbCtx ctx_;
};

} // namespace vrt::integrity
