// LCP's option list and its parser.
#pragma once

#include "ppp/subproto_options.h"

#include <cstddef>

namespace PPP {

namespace LcpOptionType {
enum Type : int {
    MaximumReceiveUnit = 1,
    AsyncControlCharacterMap = 2,
    AuthenticationProtocol = 3,
    MagicNumber = 5,
    ProtocolFieldCompression = 7,
    AddressControlFieldCompression = 8,
};
}

class LcpOptions : public SubprotoOptions<LcpOptionType::Type, 1> {
public:
    using Type = LcpOptionType::Type;

    virtual ~LcpOptions() = default;
    LcpOptions() = default;
    LcpOptions(const LcpOptions &) = default;
    LcpOptions &operator=(const LcpOptions &) = default;

    // false when the list holds an unknown type, a wrong length, an
    // authentication protocol other than PAP or EAP, an option cut short, or
    // does not end exactly at `len`; the whole list is then unusable.
    virtual bool parse(const char *data, size_t len);
};

} // namespace PPP
