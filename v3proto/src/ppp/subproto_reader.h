// Control-protocol packets (LCP, IPCP, PAP, EAP): code, identifier, a 16-bit
// length of the whole packet and the data.
//
//   offset 0  code
//          1  identifier
//          2  length, big-endian, header included
//          4  data
#pragma once

#include "ppp/abstract_reader.h"

#include <cstddef>
#include <cstdint>

namespace PPP {

// The code enumerations of the control protocols, each defined with its
// protocol; the readers below need only their type. Every one is an int
// enumeration, so that any code byte off the wire is a value of it.
namespace Lcp { enum Code : int; }
namespace Ipcp { enum Code : int; }
namespace Pap { enum Code : int; }
namespace Eap { enum Code : int; }

template <class Code>
struct SubprotoHeader {
    Code code;          // at most 0xFF on the wire
    uint8_t identifier;
};

enum class SubprotoReaderError : int {
    BadLength = 0, // the length field differs from the datagram's length
    Truncated = 1, // the datagram ends inside the 4-byte header
    BadCode = 2    // validateCode refused the code
};

template <class Code>
class SubprotoReader : public AbstractReader<SubprotoHeader<Code>, SubprotoReaderError> {
public:
    typedef AbstractReader<SubprotoHeader<Code>, SubprotoReaderError> Base;

    explicit SubprotoReader(typename Base::Target *target = nullptr, typename Base::ErrorSink *errorSink = nullptr)
        : Base(target, errorSink)
    {
    }

    void addDatagram(const char *data, size_t len) override
    {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
        if (len == 0) {
            this->fail(SubprotoReaderError::Truncated, 0);
            return;
        }
        if (!validateCode(p[0])) {
            this->fail(SubprotoReaderError::BadCode, 0);
            return;
        }
        if (len < 4) {
            this->fail(SubprotoReaderError::Truncated, len);
            return;
        }
        if ((size_t(p[2]) << 8 | p[3]) != len) {
            this->fail(SubprotoReaderError::BadLength, 4);
            return;
        }
        SubprotoHeader<Code> header{static_cast<Code>(p[0]), p[1]};
        this->deliver(header, data + 4, len - 4);
    }

    virtual bool validateCode(uint8_t /*code*/) const { return true; }
};

// The code checks of each protocol's reader.
class LcpRawReader : public SubprotoReader<Lcp::Code> {
public:
    using SubprotoReader<Lcp::Code>::SubprotoReader;
    bool validateCode(uint8_t code) const override { return code <= 13; }
};

class IpcpRawReader : public SubprotoReader<Ipcp::Code> {
public:
    using SubprotoReader<Ipcp::Code>::SubprotoReader;
    bool validateCode(uint8_t code) const override { return code <= 7; }
};

// The client only ever receives Authenticate-Ack (2) and -Nak (3).
class PapClientRawReader : public SubprotoReader<Pap::Code> {
public:
    using SubprotoReader<Pap::Code>::SubprotoReader;
    bool validateCode(uint8_t code) const override { return code == 2 || code == 3; }
};

class EapRawReader : public SubprotoReader<Eap::Code> {
public:
    using SubprotoReader<Eap::Code>::SubprotoReader;
    bool validateCode(uint8_t code) const override { return code <= 4; }
};

} // namespace PPP
