// HDLC-like asynchronous framing of PPP (RFC 1662): flag 0x7E, the frame
// (FF 03 protocol information) and its FCS-16, complemented and least
// significant byte first, with 0x7D, 0x7E and the control characters the
// ACCM names stuffed as 0x7D, byte ^ 0x20. Carries plain frames only.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/abstract_reader.h"
#include "ppp/ppp_proto.h"
#include "v3proto_export.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace PPP {

constexpr uint8_t asyncFlag = 0x7E;
constexpr uint8_t asyncEscape = 0x7D;
constexpr uint16_t fcsInit = 0xFFFF;
// The running FCS over a frame followed by its own (complemented) FCS.
constexpr uint16_t fcsGood = 0xF0B8;
// The largest frame either side may send: address, control, protocol, an
// information field of 65535 bytes and the FCS. Stuffing at most doubles it.
constexpr size_t maxAsyncFrame = 4 + 65535 + 2;

// Continues the running FCS-16 over data (table-driven, one lookup a byte).
// Empty data is a programming error.
V3PROTO_API uint16_t calcFcs(const unsigned char *data, size_t size, uint16_t fcs);

enum class AsyncReaderError : int {
    BadAddressControl = 0, // the first byte is not FF or the second not 03
    UnknownProto = 1,      // the protocol is none of the accepted values
    TooShort = 2,          // fewer than 6 bytes after unstuffing
    BadFcs = 3             // the frame check sequence does not match
};

class StartStopDataTarget {
public:
    virtual void onStartStopData(const char *data, size_t len) = 0;

protected:
    ~StartStopDataTarget() = default;
};

// Cuts a byte stream at separator bytes and hands every non-empty run
// between two of them to its target. Bytes before the first separator are
// discarded (the stream may start in mid-frame). A run that grows beyond
// `limit` bytes is discarded up to the next separator, so a peer that never
// sends one cannot make the buffer grow without end.
class V3PROTO_API StartStopReader {
public:
    StartStopReader(StartStopDataTarget *target, uint8_t separator, size_t limit);

    void addData(const char *data, size_t len);

    bool synced() const { return m_synced; }
    size_t buffered() const { return m_buffer.size(); }

private:
    void append(const char *data, size_t len);

    StartStopDataTarget *m_target;
    const uint8_t m_separator;
    const size_t m_limit;
    bool m_synced = false;
    bool m_overflow = false; // the current run went past the limit
    std::string m_buffer;
};

class V3PROTO_API AsyncStream : public AbstractTarget {
public:
    AsyncStream(Proto proto, AbstractTarget *target = nullptr, uint32_t accm = 0xFFFFFFFF);
    ~AsyncStream() override;

    // Frames the payload and hands the frame to the target.
    void operator<<(const std::string &data) override;

    void setTarget(AbstractTarget *target) { m_target = target; }
    void setAccm(uint32_t accm) { m_accm = accm; }
    uint32_t accm() const { return m_accm; }

    // True for a control character whose ACCM bit is set; 0x7D and 0x7E
    // are the caller's business.
    static bool isEscaped(uint8_t byte, uint32_t accm) { return byte < 0x20 && (accm >> byte & 1u); }
    // The running FCS over a, then b (not yet complemented); either may be
    // empty.
    static uint16_t calcFcs(const char *a, size_t alen, const char *b, size_t blen);
    static void appendEscapedData(const std::string &in, uint32_t accm, std::string *out);

private:
    static void appendEscaped(const char *in, size_t len, uint32_t accm, std::string *out);

    AbstractTarget *m_target;
    const Proto m_proto;
    uint32_t m_accm;
};

class V3PROTO_API AsyncReader : public AbstractAsyncReader<std::pair<Proto, bool>, AsyncReaderError>,
                                public StartStopDataTarget {
public:
    // The header is (protocol, false): asynchronous frames are never encrypted.
    typedef std::pair<Proto, bool> Header;

    explicit AsyncReader(Target *target = nullptr, ErrorSink *errorSink = nullptr, uint32_t accm = 0xFFFFFFFF);
    ~AsyncReader() override;

    void addData(const char *data, size_t len) override;
    void onStartStopData(const char *data, size_t len) override;

    void setAccm(uint32_t accm) { m_accm = accm; }
    uint32_t accm() const { return m_accm; }
    const StartStopReader &startStop() const { return m_startStop; }

private:
    uint32_t m_accm;
    StartStopReader m_startStop;
    std::string m_frame; // the unstuffed frame, reused
};

} // namespace PPP
