// The frame stream of the older protocol: one transport record (a TCP record
// or a UDP datagram) carries one PPP frame behind a marker byte, plain before
// authentication and encrypted by the session after it.
//
//   marker 0: FF 03 protocol(2, big-endian) information
//   marker 1: Session::encryptFrame(FF 03 protocol information), which is
//             the frame encrypted in place, an 8-byte counter and an 8-byte
//             integrity value
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/abstract_reader.h"
#include "ppp/ppp_proto.h"
#include "v3proto_export.h"

#include <cstddef>
#include <memory>
#include <string>

namespace V3Proto {
class Session;
}

namespace PPP {

struct VarmHeader {
    bool encrypted; // the frame came inside an encrypted record
    Proto protocol;
};

enum class VarmStreamReaderError : int {
    BadMarker = 0,         // the first byte is neither 0 nor 1
    BadAddressControl = 1, // the frame does not begin with FF 03
    UnknownProto = 2,      // the protocol is none of the accepted values
    Truncated = 3,         // the record or the decrypted frame ends inside the PPP header
    ShortCipherText = 4,   // fewer than 16 bytes after the encrypted marker
    NoSession = 5          // an encrypted record before the session exists
};

class V3PROTO_API VarmStream : public AbstractFilter {
public:
    // maxSize bounds plain records: 1500 for LCP, IPCP and IP, 65535 for EAP.
    VarmStream(Proto proto, int maxSize, AbstractTarget *target = nullptr, AbstractErrorSink *errorSink = nullptr);
    ~VarmStream() override;

    Error filter(const std::string &in, std::string *out) override;

    // From here on every frame is encrypted (the node hands the session over
    // once authentication has made it).
    void setSession(const std::shared_ptr<V3Proto::Session> &session) { m_session = session; }

    Proto proto() const { return m_proto; }

private:
    const Proto m_proto;
    const int m_maxSize;
    std::shared_ptr<V3Proto::Session> m_session;
};

class V3PROTO_API VarmStreamReader : public AbstractReader<VarmHeader, VarmStreamReaderError> {
public:
    explicit VarmStreamReader(Target *target = nullptr, ErrorSink *errorSink = nullptr);
    ~VarmStreamReader() override;

    void addDatagram(const char *data, size_t len) override;

    void setSession(const std::shared_ptr<V3Proto::Session> &session) { m_session = session; }

private:
    // Checks one PPP frame; `base` is the frame's offset in the record.
    void parseFrame(bool encrypted, const char *frame, size_t len, size_t base);

    std::shared_ptr<V3Proto::Session> m_session;
    std::string m_cipher; // the copy the session decrypts in place, reused
};

} // namespace PPP
