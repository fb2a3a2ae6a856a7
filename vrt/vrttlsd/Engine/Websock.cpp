/*
 * Parses WebSocket frames as a state machine that takes header bytes one at a time and payload in
 * the largest pieces the input allows. Everything it must remember between calls sits in the
 * Parser: the state number, the frame's flags and the masking-key position are packed into one
 * 16-bit field, next to the remaining length and the key. Callbacks report the start, payload and
 * end of frames, and a non-zero answer stops the run at once. A new header is expected only after
 * the previous payload has been counted down to zero.
 */
#include "Engine/Websock.h"

#include <algorithm>
#include <string>

namespace websock {

namespace {

constexpr std::uint16_t kFragmentedOpen = 1u << 0;
constexpr std::uint16_t kFin = 1u << 1;
constexpr std::uint16_t kControl = 1u << 2;
constexpr std::uint16_t kMasked = 1u << 3;
constexpr unsigned kKeyShift = 4;
constexpr std::uint16_t kKeyBits = 3u << kKeyShift;
constexpr unsigned kStateShift = 6;
// Five bits hold the states 0 to 16. They start above the two key bits, so the field covers bits 6
// to 10.
constexpr std::uint16_t kStateBits = 31u << kStateShift;

// States: 0 first byte, 1 second byte, 2-3 the 16-bit length, 4-11 the
// 64-bit length, 12-15 the masking key, 16 the payload.
constexpr unsigned kLength16 = 2;
constexpr unsigned kLength64 = 4;
constexpr unsigned kKey = 12;
constexpr unsigned kPayload = 16;

unsigned getState(const Parser &p)
{
    return (p.flags & kStateBits) >> kStateShift;
}

void setState(Parser &p, unsigned state)
{
    p.flags = static_cast<std::uint16_t>((p.flags & ~kStateBits) | (state << kStateShift));
}

void setFlag(Parser &p, std::uint16_t flag, bool on)
{
    p.flags = static_cast<std::uint16_t>(on ? (p.flags | flag) : (p.flags & ~flag));
}

int call(Parser &p, int (*Callbacks::*fn)(Parser *))
{
    if (!p.callbacks || !(p.callbacks->*fn))
        return 0;
    return (p.callbacks->*fn)(&p);
}

int callOpcode(Parser &p, int (*Callbacks::*fn)(Parser *, unsigned), unsigned opcode)
{
    if (!p.callbacks || !(p.callbacks->*fn))
        return 0;
    return (p.callbacks->*fn)(&p, opcode);
}

int callPayload(Parser &p, int (*Callbacks::*fn)(Parser *, const char *, std::size_t), const char *bytes,
                std::size_t count)
{
    if (!p.callbacks || !(p.callbacks->*fn))
        return 0;
    return (p.callbacks->*fn)(&p, bytes, count);
}

// The header is complete: on to the key, or the payload.
void afterLength(Parser &p)
{
    setState(p, (p.flags & kMasked) ? kKey : kPayload);
}

// The frame's payload is used up (or empty): report its end and wait for
// the next frame.
int endFrame(Parser &p)
{
    // The state goes back to 0 before the callback runs, so a callback that stops the parser here
    // leaves it ready for the next frame's first byte.
    setState(p, 0);
    // Control frames are tested first because they carry FIN too and would otherwise be reported
    // as the end of a data message.
    if (p.flags & kControl)
        return call(p, &Callbacks::onControlFrameEnd);
    if (p.flags & kFin)
        return call(p, &Callbacks::onDataMessageEnd);
    return 0;
}

int headerByte(Parser &p, std::uint8_t b)
{
    const unsigned state = getState(p);
    if (state == 0) {
        if (b & 0x70)
            return kReservedBits;
        const bool fin = (b & 0x80) != 0;
        const unsigned opcode = b & 0x0f;
        setFlag(p, kFin, fin);
        // Control frames may come between the fragments of a message, so this branch leaves
        // kFragmentedOpen as it is.
        if (opcode >= 8 && opcode <= 10) {
            if (!fin)
                return kFragmentedControl;
            setFlag(p, kControl, true);
            setState(p, 1);
            return callOpcode(p, &Callbacks::onControlFrameBegin, opcode);
        }
        if (opcode == 1 || opcode == 2) {
            setFlag(p, kFragmentedOpen, !fin);
            setFlag(p, kControl, false);
            setState(p, 1);
            return callOpcode(p, &Callbacks::onDataFrameBegin, opcode);
        }
        if (opcode != 0)
            return kBadOpcode;
        if (!(p.flags & kFragmentedOpen))
            return kUnexpectedContinuation;
        // A continuation belongs to a message already announced, so no begin callback is made for
        // it.
        setFlag(p, kControl, false);
        setState(p, 1);
        return 0;
    }
    if (state == 1) {
        setFlag(p, kMasked, (b & 0x80) != 0);
        // Each frame starts at the first byte of its key, so the index left by the previous frame
        // is cleared.
        p.flags = static_cast<std::uint16_t>(p.flags & ~kKeyBits);
        const unsigned code = b & 0x7f;
        p.remaining = 0;
        // Codes up to 125 are the length itself; 126 is followed by two length bytes and 127 by
        // eight. 0x85, for example, means masked with five payload bytes.
        if (code <= 125) {
            p.remaining = code;
            afterLength(p);
            return 0;
        }
        if (p.flags & kControl)
            return kLongControlFrame;
        setState(p, code == 126 ? kLength16 : kLength64);
        return 0;
    }
    if (state < kKey) {
        // Length bytes arrive most significant first: 0x01 then 0x00 gives 1 and then 256. Both
        // forms share this branch, and states 3 and 11 are their last bytes.
        p.remaining = (p.remaining << 8) | b;
        if (state == kLength16 + 1) {
            if (p.remaining <= 125)
                return kNonMinimalLength;
            afterLength(p);
        } else if (state == kKey - 1) {
            if (p.remaining <= 65535)
                return kNonMinimalLength;
            afterLength(p);
        } else {
            setState(p, state + 1);
        }
        return 0;
    }
    // States 12 to 15 fill mask[0] to mask[3]; the step after 15 gives 16, which is kPayload.
    p.mask[state - kKey] = b;
    setState(p, state + 1);
    return 0;
}

} // namespace

void init(Parser &parser, const Callbacks *callbacks, void *data)
{
    parser = Parser();
    parser.callbacks = callbacks;
    parser.data = data;
}

unsigned state(const Parser &parser)
{
    return getState(parser);
}

int execute(Parser &p, char *bytes, std::size_t count, bool keepMasked, std::size_t &consumed)
{
    std::size_t &i = consumed;
    i = 0;
    while (i < count) {
        if (getState(p) != kPayload) {
            if (const int rc = headerByte(p, static_cast<std::uint8_t>(bytes[i++])))
                return rc;
            // A frame without payload ends with its last header byte. Without this test its end
            // would be held back until more input came.
            if (getState(p) == kPayload && p.remaining == 0)
                if (const int rc = endFrame(p))
                    return rc;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(p.remaining, count - i));
        char *payload = bytes + i;
        if (!keepMasked && (p.flags & kMasked)) {
            // The key position is carried over between pieces. Five payload bytes cut as 3 and 2
            // use mask 0, 1, 2 in the first call, and mask 3, 0 in the second.
            unsigned key = (p.flags & kKeyBits) >> kKeyShift;
            for (std::size_t k = 0; k < n; ++k) {
                payload[k] = static_cast<char>(payload[k] ^ p.mask[key]);
                key = (key + 1) & 3;
            }
            p.flags = static_cast<std::uint16_t>((p.flags & ~kKeyBits) | (key << kKeyShift));
        }
        const int rc = (p.flags & kControl) ? callPayload(p, &Callbacks::onControlPayload, payload, n)
                                            : callPayload(p, &Callbacks::onDataPayload, payload, n);
        // Both counts move on before rc is looked at, so consumed includes the piece whose
        // callback stopped the run. During the callback itself, remaining still counts that piece.
        p.remaining -= n;
        i += n;
        if (rc)
            return rc;
        if (p.remaining == 0)
            if (const int end = endFrame(p))
                return end;
    }
    return 0;
}

int execute(Parser &parser, char *bytes, std::size_t count, bool keepMasked)
{
    std::size_t consumed = 0;
    return execute(parser, bytes, count, keepMasked, consumed);
}

WsParserError::WsParserError(int code)
    : std::runtime_error("Websocket parser error: " + std::to_string(code)), _code(code)
{
}

} // namespace websock
