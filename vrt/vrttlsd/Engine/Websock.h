// The WebSocket frame parser of the relay: it checks the frames a local
// application sends after an upgrade and reports where messages begin and
// end, without ever changing a byte unless asked to unmask.
//
// The parser is a plain state record fed any cut of the byte stream: it
// keeps its place inside a frame header or payload from one `execute` to
// the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace websock {

struct Parser;

// Each returns 0 to go on, or a non-zero value that `execute` returns at
// once. A null entry counts as returning 0.
struct Callbacks {
    int (*onDataFrameBegin)(Parser *parser, unsigned opcode);
    int (*onDataPayload)(Parser *parser, const char *bytes, std::size_t count);
    int (*onDataMessageEnd)(Parser *parser);
    int (*onControlFrameBegin)(Parser *parser, unsigned opcode);
    int (*onControlPayload)(Parser *parser, const char *bytes, std::size_t count);
    int (*onControlFrameEnd)(Parser *parser);
};

// Results of `execute` for a malformed frame.
enum Error : int {
    kReservedBits = -1,         // RSV1, RSV2 or RSV3 set
    kBadOpcode = -2,            // a data opcode other than text and binary, a control one other than close, ping, pong
    kUnexpectedContinuation = -3, // a continuation while no fragmented message is open
    kLongControlFrame = -4,     // a control frame with a length code above 125
    kNonMinimalLength = -5,     // an extended length that a shorter form could hold
    kFragmentedControl = -6,    // a control frame without FIN
};

struct Parser {
    void *data = nullptr;
    const Callbacks *callbacks = nullptr;
    // Payload bytes of the current frame not yet seen.
    std::uint64_t remaining = 0;
    std::uint8_t mask[4] = {0, 0, 0, 0};
    // Bit 0: a fragmented message is open; 1: FIN of the current frame;
    // 2: the current frame is a control frame; 3: it is masked; 4-5: the
    // masking-key index; 6-10: the state number (0-16).
    std::uint16_t flags = 0;
};

// Ready for the first byte of a frame, no fragmented message open.
void init(Parser &parser, const Callbacks *callbacks, void *data);

// Consumes all `count` bytes and returns 0, an Error, or a callback's
// non-zero value. With `keepMasked` false, payload bytes are unmasked in
// place before they are reported.
int execute(Parser &parser, char *bytes, std::size_t count, bool keepMasked);
// The same, telling in `consumed` how many bytes it used: all of them, or
// when a callback stopped it, those up to and including the header byte or
// payload piece whose callback did (a frame's end counts with its last byte).
int execute(Parser &parser, char *bytes, std::size_t count, bool keepMasked, std::size_t &consumed);

// The state number, 0 at a frame's first byte.
unsigned state(const Parser &parser);

// A malformed frame from the local application.
class WsParserError : public std::runtime_error {
public:
    // "Websocket parser error: " and the code.
    explicit WsParserError(int code);
    int code() const { return _code; }

private:
    int _code;
};

} // namespace websock
