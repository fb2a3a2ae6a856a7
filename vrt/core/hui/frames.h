// Reading command frames off the wire and the payloads they carry. Every
// payload comes from another process: each decoder checks the size of what
// it reads, and a frame too short for its record gives nothing.
#pragma once

#include "hui/message.h"
#include "hui/session_state.h"
#include "vrtcore_export.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace UserInterface {

// The shapes of the payloads of the code table.
enum class PayloadShape {
    None,          // nothing is read
    Text,          // text, with or without a final NUL
    Int32,         // one int32
    Result,        // int32 result of a finishing reply (12-byte frame)
    State,         // one session_state record
    ValueText,     // int32 value, int32 text length, text
    NameIndex,     // name, then an int32 index in the last four bytes
    SecretSave,    // secret, then one save byte
    Flag,          // one byte
    DecimalText,   // a number as decimal text
    ConnectRequest,
    Json,          // compact JSON text
};

struct CodeEntry {
    int code;
    const char *name;
    PayloadShape shape;
};

// One table per family, in code order.
VRTCORE_API const std::vector<CodeEntry> &replyCodeTable();
VRTCORE_API const std::vector<CodeEntry> &commandCodeTable();
VRTCORE_API const std::vector<CodeEntry> &cfgCommandCodeTable();
// The entry of `code` in `table`, or null.
VRTCORE_API const CodeEntry *findCode(const std::vector<CodeEntry> &table, int code);

// Rebuilds frames from datagrams in arrival order: a header datagram of
// exactly 8 bytes, then, when its length is not 0, one datagram of exactly
// that length. A header datagram of another size yields nothing; a payload
// datagram of the wrong size drops the frame; a length above the bound is
// refused at the header.
class VRTCORE_API FrameReader {
public:
    enum class Step { Pending, Complete, Dropped };

    // The size the next datagram should have.
    size_t expected() const { return payloadLength ? payloadLength : Message::kHeaderSize; }
    // One datagram whose whole length was `length`; its first
    // min(length, expected()) bytes are at `bytes`.
    Step feed(const uint8_t *bytes, size_t length);
    // The frame that the last Complete finished.
    Message take() { return std::move(frame); }

    // While a payload is awaited: room for expected() bytes inside the frame
    // being built, where its datagram can be received and stay (feed then
    // takes it without a copy); null while a header is awaited.
    uint8_t *payloadSpace();
    // Back to awaiting a header; a payload received in place is wiped.
    void reset();

private:
    void drop();

    Message frame;
    size_t payloadLength = 0;
    bool inPlace = false;
};

// The int32 result of a REPLY_FINISH_TYPE frame; only a 12-byte frame has one.
VRTCORE_API std::optional<int32_t> finishResult(const Message &frame);
// The payload as text, up to its first NUL.
VRTCORE_API std::string payloadText(const Message &frame);
// The first int32 of the payload.
VRTCORE_API std::optional<int32_t> payloadInt32(const Message &frame);
// A number sent as decimal text.
VRTCORE_API std::optional<int32_t> payloadDecimal(const Message &frame);
VRTCORE_API std::optional<session_state> payloadState(const Message &frame);

struct ValueText {
    int32_t value = 0;
    std::string text;
};
// The text length field counts within the payload; text beyond the payload
// is not read.
VRTCORE_API std::optional<ValueText> payloadValueText(const Message &frame);

struct NameIndex {
    std::string name;
    int32_t index = 0;
};
VRTCORE_API std::optional<NameIndex> payloadNameIndex(const Message &frame);

struct SecretSave {
    std::string secret;
    bool save = false;
};
VRTCORE_API std::optional<SecretSave> payloadSecretSave(const Message &frame);

// The payload of COMMAND_CONNECT_TYPE.
struct VRTCORE_API ConnectRequest {
    std::string user;
    std::string profile;
    std::string password;
    std::string pin;
    int32_t connection = -1; // -1: the profile's default connection
    bool savePassword = false;
    bool savePin = false;

    // The frame, both save bytes included.
    Message toMessage() const;
};

} // namespace UserInterface
