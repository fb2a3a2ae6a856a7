// One checked file (folder, name, size read, class tag, state, checksum) and
// the states of the integrity model.
#pragma once

#include "integrity/checksum.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <iosfwd>
#include <string>

namespace vrt::integrity {

enum State : int {
    unknown = 0, // not computed or checked, or skipped after a failure in a chain
    missing = 1, // could not be opened or read
    invalid = 2, // read, but the checksum differs (a list: some file failed)
    trusted = 3, // computed, or checked and equal
};

// "unknown" for a value outside the table.
VRTCORE_API std::string state2string(State state);
// The state named exactly `text`; unknown for any other text.
VRTCORE_API State string2state(const std::string &text);

class VRTCORE_API Component {
public:
    Component() = default;
    explicit Component(const std::string &path);

    // State unknown, size 0, checksum cleared; the path and type stay.
    void reset();
    // Splits at the last "/" (the folder of "/name" is "/"); a path without
    // one replaces only the name.
    void reset(const std::string &path);
    void invalidate() { state = invalid; }

    std::string filepath() const;
    // Canonical absolute path with links resolved; "" when that fails.
    std::string realpath() const;

    std::string stateString() const { return state2string(state); }
    void stateString(const std::string &text) { state = string2state(text); }
    bool isUnknown() const { return state == unknown; }
    bool isMissing() const { return state == missing; }
    bool isInvalid() const { return state == invalid; }
    bool isTrusted() const { return state == trusted; }

    // Shorter paths first, paths of one length byte by byte: the order of a
    // chained checksum.
    bool operator<(const Component &other) const;

    // "<checksum> [<state>] : <path> [<size> bytes]" and a newline.
    void print(std::ostream &out) const;

    std::string directory;
    std::string name;
    uint64_t size = 0;
    uint16_t type = 0;
    State state = unknown;
    Checksum checksum;
};

} // namespace vrt::integrity
