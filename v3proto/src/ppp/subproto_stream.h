// The writer of every control protocol packet (LCP, IPCP, PAP, EAP): code,
// identifier and the 16-bit length in front of the payload. The owner sets
// the header before each write.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/subproto_reader.h"
#include "v3_assert.h"

namespace PPP {

template <class Code>
class SubprotoStream : public AbstractFilter {
public:
    // The length field counts the 4-byte header too.
    static constexpr size_t maxPayload = 0xFFFF - 4;

    explicit SubprotoStream(AbstractTarget *target = nullptr, AbstractErrorSink *errorSink = nullptr)
        : AbstractFilter(target, errorSink)
    {
    }

    Error filter(const std::string &in, std::string *out) override
    {
        if (in.size() > maxPayload)
            return FilterTooBig;
        const int code = static_cast<int>(m_header.code);
        V3_ASSERT_MSG(code >= 0 && code <= 0xFF, "Too big subproto code: %x", code);
        const size_t length = in.size() + 4;
        out->reserve(out->size() + length);
        out->push_back(static_cast<char>(code));
        out->push_back(static_cast<char>(m_header.identifier));
        out->push_back(static_cast<char>(length >> 8));
        out->push_back(static_cast<char>(length & 0xFF));
        out->append(in);
        return FilterNoError;
    }

    SubprotoHeader<Code> m_header{static_cast<Code>(0), 0};
};

} // namespace PPP
