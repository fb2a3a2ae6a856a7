/*
 * Frames PPP payloads for an asynchronous line and recovers them from a received byte stream. On
 * the way out, the stream adds header and checksum, stuffs the result and encloses it in flags. On
 * the way in, a splitter collects bytes across calls until a flag closes a run, then calls back
 * into the reader, which unstuffs the run, checks it and delivers the payload. Both directions
 * share the checksum table and the escape rule, and each holds its own control character map.
 */
#include "ppp/async_stream.h"

#include "log_impl.h"
#include "v3_assert.h"

#include <array>
#include <cstring>

namespace PPP {

namespace {

// RFC 1662's table of the reflected polynomial 0x8408, made by the compiler.
constexpr std::array<uint16_t, 256> makeFcsTable()
{
    std::array<uint16_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned v = b;
        // Eight shifts, one for each bit of the index. Entry 1 becomes 0x8408 on the first and
        // 0x1189 after the other seven.
        for (int i = 0; i < 8; ++i)
            v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
        t[b] = static_cast<uint16_t>(v);
    }
    return t;
}

constexpr std::array<uint16_t, 256> fcsTable = makeFcsTable();

// Accepts n = 0 and then returns fcs unchanged, unlike the exported calcFcs, which asserts.
inline uint16_t fcsRun(const unsigned char *p, size_t n, uint16_t fcs)
{
    for (size_t i = 0; i < n; ++i)
        fcs = static_cast<uint16_t>((fcs >> 8) ^ fcsTable[(fcs ^ p[i]) & 0xFF]);
    return fcs;
}

} // namespace

uint16_t calcFcs(const unsigned char *data, size_t size, uint16_t fcs)
{
    V3_ASSERT_MSG(data != nullptr && size > 0, "could not calculate FCS on empty data");
    return fcsRun(data, size, fcs);
}

StartStopReader::StartStopReader(StartStopDataTarget *target, uint8_t separator, size_t limit)
    : m_target(target), m_separator(separator), m_limit(limit)
{
}

void StartStopReader::append(const char *data, size_t len)
{
    // Once a run is too long, the rest of it is dropped here until addData meets the next
    // separator and clears the flag.
    if (m_overflow)
        return;
    if (m_buffer.size() + len > m_limit) {
        Log::err("PPP: frame longer than %zu bytes discarded", m_limit);
        m_buffer.clear();
        // Gives the memory back as well, so one oversized run does not keep a large buffer alive.
        m_buffer.shrink_to_fit();
        m_overflow = true;
        return;
    }
    m_buffer.append(data, len);
}

void StartStopReader::addData(const char *data, size_t len)
{
    if (len == 0)
        return;
    const char *p = data, *end = data + len;
    // Runs until the first separator has been seen; from then on the reader stays in step and each
    // separator both ends one run and starts the next.
    if (!m_synced) {
        const void *sep = std::memchr(p, m_separator, len);
        if (!sep)
            return;
        p = static_cast<const char *>(sep) + 1;
        m_synced = true;
        m_buffer.clear();
        m_overflow = false;
    }
    while (p < end) {
        const char *sep = static_cast<const char *>(std::memchr(p, m_separator, static_cast<size_t>(end - p)));
        if (!sep) {
            // The unfinished run waits in m_buffer for a later call.
            append(p, static_cast<size_t>(end - p));
            return;
        }
        append(p, static_cast<size_t>(sep - p));
        p = sep + 1;
        // Must be read before the overflow flag is reset, or the end of a discarded run would
        // count as a frame. Two adjacent separators give an empty run, which is skipped.
        bool whole = !m_overflow && !m_buffer.empty();
        m_overflow = false;
        if (whole) {
            // The target may feed this reader again; it sees an empty buffer.
            std::string chunk;
            chunk.swap(m_buffer);
            m_target->onStartStopData(chunk.data(), chunk.size());
            // If the target fed in the start of another run, m_buffer already holds it and must
            // not be swapped away.
            if (m_buffer.empty()) {
                chunk.clear();
                m_buffer.swap(chunk); // keeps the capacity for the next frame
            }
        }
    }
}

AsyncStream::AsyncStream(Proto proto, AbstractTarget *target, uint32_t accm)
    : m_target(target), m_proto(proto), m_accm(accm)
{
}

AsyncStream::~AsyncStream() = default;

uint16_t AsyncStream::calcFcs(const char *a, size_t alen, const char *b, size_t blen)
{
    uint16_t fcs = fcsInit;
    if (alen)
        fcs = PPP::calcFcs(reinterpret_cast<const unsigned char *>(a), alen, fcs);
    if (blen)
        fcs = PPP::calcFcs(reinterpret_cast<const unsigned char *>(b), blen, fcs);
    return fcs;
}

// Appends without clearing out, so header, payload and trailer can be stuffed one after another.
// 0x7E becomes 7D 5E; 0x11 becomes 7D 31 if bit 17 of accm is set and otherwise passes as it is.
void AsyncStream::appendEscaped(const char *in, size_t len, uint32_t accm, std::string *out)
{
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(in[i]);
        if (c == asyncFlag || c == asyncEscape || isEscaped(c, accm)) {
            out->push_back(static_cast<char>(asyncEscape));
            out->push_back(static_cast<char>(c ^ 0x20));
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

void AsyncStream::appendEscapedData(const std::string &in, uint32_t accm, std::string *out)
{
    appendEscaped(in.data(), in.size(), accm, out);
}

void AsyncStream::operator<<(const std::string &data)
{
    V3_ASSERT_MSG(m_proto != ProtoNone, "PPP protocol not set");
    V3_ASSERT_MSG(m_target != nullptr, "asynchronous stream without a target");
    const char header[4] = {static_cast<char>(0xFF), 0x03, static_cast<char>((m_proto >> 8) & 0xFF),
                            static_cast<char>(m_proto & 0xFF)};
    // The checksum covers the bytes before stuffing, as the receiver checks it after unstuffing.
    uint16_t fcs = static_cast<uint16_t>(~calcFcs(header, sizeof header, data.data(), data.size()));
    const char trailer[2] = {static_cast<char>(fcs & 0xFF), static_cast<char>(fcs >> 8)};
    std::string out;
    // Room for the worst case, where each byte is stuffed, plus the two flags.
    out.reserve(2 * (sizeof header + data.size() + sizeof trailer) + 2);
    out.push_back(static_cast<char>(asyncFlag));
    appendEscaped(header, sizeof header, m_accm, &out);
    appendEscaped(data.data(), data.size(), m_accm, &out);
    appendEscaped(trailer, sizeof trailer, m_accm, &out);
    out.push_back(static_cast<char>(asyncFlag));
    *m_target << out;
}

// The splitter counts bytes before unstuffing, hence twice the largest frame: 131082. It only
// stores the pointer to this object, which is still under construction here.
AsyncReader::AsyncReader(Target *target, ErrorSink *errorSink, uint32_t accm)
    : AbstractAsyncReader(target, errorSink), m_accm(accm), m_startStop(this, asyncFlag, 2 * maxAsyncFrame)
{
}

AsyncReader::~AsyncReader() = default;

void AsyncReader::addData(const char *data, size_t len) { m_startStop.addData(data, len); }

void AsyncReader::onStartStopData(const char *data, size_t len)
{
    // A run this short holds no frame, and one ending in an escape was cut.
    if (len <= 3 || static_cast<uint8_t>(data[len - 1]) == asyncEscape)
        return;
    m_frame.clear();
    bool escaped = false;
    for (size_t i = 0; i < len; ++i) {
        uint8_t c = static_cast<uint8_t>(data[i]);
        // This test comes before the map check, so a control character that arrives stuffed is
        // kept: 7D 11 ^ 20, that is 7D 31, yields 0x11, while a bare 0x11 named in the map is
        // dropped.
        if (escaped) {
            m_frame.push_back(static_cast<char>(c ^ 0x20));
            escaped = false;
        } else if (c == asyncEscape) {
            escaped = true;
        } else if (!AsyncStream::isEscaped(c, m_accm)) {
            // A control character the peer was asked to stuff was inserted
            // on the way; it is not part of the frame.
            m_frame.push_back(static_cast<char>(c));
        }
    }
    const size_t n = m_frame.size();
    // Four header bytes and two of checksum are the minimum; a frame of exactly 6 delivers an
    // empty payload.
    if (n < 6) {
        fail(AsyncReaderError::TooShort, 0);
        return;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(m_frame.data());
    // The checksum is verified before any header field, so damage on the line is reported as
    // BadFcs and not as a wrong address or protocol.
    uint16_t fcs = static_cast<uint16_t>(~fcsRun(p, n - 2, fcsInit));
    if (fcs != (uint16_t(p[n - 2]) | uint16_t(p[n - 1]) << 8)) {
        fail(AsyncReaderError::BadFcs, n - 2);
        return;
    }
    if (p[0] != 0xFF) {
        // The offsets for header faults point just past the offending field: 1 for address, 2 for
        // control, 4 for protocol.
        fail(AsyncReaderError::BadAddressControl, 1);
        return;
    }
    if (p[1] != 0x03) {
        fail(AsyncReaderError::BadAddressControl, 2);
        return;
    }
    unsigned proto = unsigned(p[2]) << 8 | p[3];
    if (!isAcceptedProto(proto)) {
        fail(AsyncReaderError::UnknownProto, 4);
        return;
    }
    // The payload points into m_frame, which the next run overwrites, so the target must copy what
    // it wants to keep.
    deliver(Header(static_cast<Proto>(proto), false), m_frame.data() + 4, n - 6);
}

} // namespace PPP
