// IPCP's option list and its parser: the client's address, the two DNS
// servers, and Van Jacobson compression, which only the server may ask for.
#pragma once

#include "ppp/subproto_options.h"

#include <cstddef>

namespace PPP {

namespace IpcpOptionType {
enum Type : int {
    IpCompression = 2,
    IpAddress = 3,
    PrimaryDns = 129,
    SecondaryDns = 131,
};
}

// The only compression protocol an IP-Compression-Protocol option may name.
constexpr uint32_t vanJacobsonProto = 0x002D;

class IpcpOptions : public SubprotoOptions<IpcpOptionType::Type, 1> {
public:
    using Type = IpcpOptionType::Type;

    virtual ~IpcpOptions() = default;
    IpcpOptions() = default;
    IpcpOptions(const IpcpOptions &) = default;
    IpcpOptions &operator=(const IpcpOptions &) = default;

    // false when the list holds an unknown type, a wrong length, a
    // compression protocol other than Van Jacobson's, an option cut short,
    // or does not end exactly at `len`; the whole list is then unusable. For
    // a compression option the value kept is its two slot bytes.
    virtual bool parse(const char *data, size_t len);
};

} // namespace PPP
