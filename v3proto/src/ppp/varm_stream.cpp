/*
 * Packs PPP payloads into marked records and unpacks received ones. VarmStream::filter puts the
 * PPP header before the payload and, once a session is set, encrypts the result.
 * VarmStreamReader::addDatagram goes the other way: it picks the path by the marker, decrypts if
 * needed and lets parseFrame check the header and deliver the payload. Writer and reader hold
 * separate session pointers, so each needs its own setSession call.
 */
#include "ppp/varm_stream.h"

#include "crypto/cryptofactory.h"
#include "log_impl.h"

namespace PPP {

namespace {

constexpr char markerPlain = 0x00;
constexpr char markerEncrypted = 0x01;
constexpr size_t cipherOverhead = 16; // counter and integrity value

// Writes the protocol high byte first: ProtoLcp, 0xC021, gives FF 03 C0 21.
void appendHeader(Proto proto, std::string *out)
{
    out->push_back(static_cast<char>(0xFF));
    out->push_back(0x03);
    out->push_back(static_cast<char>((proto >> 8) & 0xFF));
    out->push_back(static_cast<char>(proto & 0xFF));
}

} // namespace

VarmStream::VarmStream(Proto proto, int maxSize, AbstractTarget *target, AbstractErrorSink *errorSink)
    : AbstractFilter(target, errorSink), m_proto(proto), m_maxSize(maxSize)
{
}

VarmStream::~VarmStream() = default;

AbstractFilter::Error VarmStream::filter(const std::string &in, std::string *out)
{
    V3_ASSERT_MSG(m_proto != ProtoNone, "PPP protcol not set");
    if (m_session) {
        // The session's frames carry their own length; no bound applies.
        // The frame is the caller's own: the host's packets and the
        // connection's control frames pass here from different threads.
        std::string frame;
        // Leaves room for the bytes encryptFrame appends, so the string need not grow again.
        frame.reserve(4 + in.size() + cipherOverhead);
        appendHeader(m_proto, &frame);
        frame.append(in);
        m_session->encryptFrame(frame);
        out->reserve(out->size() + 1 + frame.size());
        out->push_back(markerEncrypted);
        out->append(frame);
        return FilterNoError;
    }
    // Only plain frames must have a payload; with a session an empty one is still sent.
    if (in.empty())
        return FilterEmpty;
    // With a bound of 1500 the largest payload is 1498 bytes, as 1498 + 1 < 1500. A negative bound
    // counts as 0 and refuses everything; cast directly to size_t it would become huge.
    if (!(in.size() + 1 < static_cast<size_t>(m_maxSize > 0 ? m_maxSize : 0)))
        return FilterTooBig;
    out->reserve(out->size() + 5 + in.size());
    out->push_back(markerPlain);
    appendHeader(m_proto, out);
    out->append(in);
    return FilterNoError;
}

VarmStreamReader::VarmStreamReader(Target *target, ErrorSink *errorSink) : AbstractReader(target, errorSink) {}

VarmStreamReader::~VarmStreamReader() = default;

void VarmStreamReader::addDatagram(const char *data, size_t len)
{
    if (len == 0) {
        fail(VarmStreamReaderError::Truncated, 0);
        return;
    }
    switch (data[0]) {
    case markerPlain:
        parseFrame(false, data + 1, len - 1, 1);
        return;
    case markerEncrypted:
        if (!m_session) {
            fail(VarmStreamReaderError::NoSession, 0);
            return;
        }
        if (len - 1 < cipherOverhead) {
            fail(VarmStreamReaderError::ShortCipherText, 1);
            return;
        }
        m_cipher.assign(data + 1, len - 1);
        // The error sink is not told about this failure; it is only logged.
        if (!m_session->decryptFrame(m_cipher)) {
            // A replayed or forged record: dropped, the session's counter
            // stays where it was.
            Log::err("error decrypting packet");
            return;
        }
        parseFrame(true, m_cipher.data(), m_cipher.size(), 0);
        return;
    default:
        fail(VarmStreamReaderError::BadMarker, 1);
        return;
    }
}

// The base makes truncation offsets count from the record's start: a plain record 00 FF 03 has len
// 2 and base 1 and reports 3. Decrypted frames use base 0.
void VarmStreamReader::parseFrame(bool encrypted, const char *frame, size_t len, size_t base)
{
    // Plain char may be signed, and then a comparison with 0xFF would never match.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(frame);
    if (len < 4) {
        fail(VarmStreamReaderError::Truncated, base + len);
        return;
    }
    if (p[0] != 0xFF || p[1] != 0x03) {
        fail(VarmStreamReaderError::BadAddressControl, 2);
        return;
    }
    unsigned proto = unsigned(p[2]) << 8 | p[3];
    if (!isAcceptedProto(proto)) {
        fail(VarmStreamReaderError::UnknownProto, 4);
        return;
    }
    // The payload points into the caller's data or into m_cipher, which the next encrypted record
    // overwrites, so it must be used or copied before then.
    deliver(VarmHeader{encrypted, static_cast<Proto>(proto)}, frame + 4, len - 4);
}

} // namespace PPP
