/*
 * Turns datagrams into whole frames and frames into typed values, and builds the connect request
 * going the other way. FrameReader takes a header datagram, remembers the payload length it
 * announces, and completes the frame with the next datagram, which may be received straight into
 * the frame through payloadSpace(). The payload decoders then read a finished frame by position,
 * checking its size first, so an ill-sized payload gives no value instead of a read past its end.
 * The code tables pair each code with its name and payload shape; the decoders do not consult
 * them, so the two must be kept in step by hand.
 */
#include "hui/frames.h"

#include "hui/codes.h"
#include "log/log.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace UserInterface {

namespace {

using S = PayloadShape;

// Logs once per refused frame; a peer that floods short frames costs a log
// line each, never a read past the payload.
void logShort(const Message &frame, size_t need)
{
    vrt::log::info("Dropped frame %d: payload of %u bytes, %u needed") % frame.code() % frame.payloadSize() % need;
}

// The bytes are copied because a payload offset need not be aligned for an int32. They are taken
// in the machine's own byte order, and the caller must already know that four of them are there.
int32_t readInt32(const uint8_t *at)
{
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

// Built on the first call and kept until the program ends, so references and entry pointers into
// it stay good. Similar results can travel differently: the checksum result is decimal text, while
// the TLS session count is a binary int32.
const std::vector<CodeEntry> &replyCodeTable()
{
    static const std::vector<CodeEntry> table = {
        {REPLY_ERROR_TYPE, "REPLY_ERROR_TYPE", S::Text},
        {REPLY_SUCCESS_TYPE, "REPLY_SUCCESS_TYPE", S::Text},
        {REPLY_WARNING_TYPE, "REPLY_WARNING_TYPE", S::Text},
        {REPLY_INFO_TYPE, "REPLY_INFO_TYPE", S::Text},
        {REPLY_FINISH_TYPE, "REPLY_FINISH_TYPE", S::Result},
        {REPLY_STATE_TYPE, "REPLY_STATE_TYPE", S::State},
        {REPLY_CONNECTION_INFO_TYPE, "REPLY_CONNECTION_INFO_TYPE", S::Text},
        {REPLY_NEED_USER_ACT_TYPE, "REPLY_NEED_USER_ACT_TYPE", S::Text},
        {REPLY_USER_ACTION_LOCK_TYPE, "REPLY_USER_ACTION_LOCK_TYPE", S::None},
        {REPLY_USER_ACTION_UNLOCK_TYPE, "REPLY_USER_ACTION_UNLOCK_TYPE", S::None},
        {REPLY_NEED_AS_CERT_ACT_TYPE, "REPLY_NEED_AS_CERT_ACT_TYPE", S::Text},
        {REPLY_NEED_KEYPASS_UPD_ACT_TYPE, "REPLY_NEED_KEYPASS_UPD_ACT_TYPE", S::Text},
        {REPLY_UPDATE_CRLS_SUCCESS, "REPLY_UPDATE_CRLS_SUCCESS", S::None},
        {REPLY_UPDATE_CRLS_FAILURE, "REPLY_UPDATE_CRLS_FAILURE", S::Text},
        {REPLY_INCORRECT_KEYPASS_ACT_TYPE, "REPLY_INCORRECT_KEYPASS_ACT_TYPE", S::ValueText},
        {REPLY_INCORRECT_USERPASS_ACT_TYPE, "REPLY_INCORRECT_USERPASS_ACT_TYPE", S::ValueText},
        {REPLY_CONNECTING_ACCESS_SERVER, "REPLY_CONNECTING_ACCESS_SERVER", S::Text},
        {REPLY_NEED_USER_CERTIFICATE, "REPLY_NEED_USER_CERTIFICATE", S::Text},
        {REPLY_FINISH_USER_CERTIFICATE, "REPLY_FINISH_USER_CERTIFICATE", S::Int32},
        {REPLY_NEED_KEY_PASSWORD, "REPLY_NEED_KEY_PASSWORD", S::Text},
        {REPLY_FINISH_KEY_PASSWORD, "REPLY_FINISH_KEY_PASSWORD", S::SecretSave},
        {REPLY_NEED_TRY_UPDATE_ENTROPY, "REPLY_NEED_TRY_UPDATE_ENTROPY", S::NameIndex},
        {REPLY_FINISH_TRY_UPDATE_ENTROPY, "REPLY_FINISH_TRY_UPDATE_ENTROPY", S::Flag},
        {REPLY_TLS_SUCCESS, "REPLY_TLS_SUCCESS", S::Text},
        {REPLY_TLS_ERROR, "REPLY_TLS_ERROR", S::Text},
        {REPLY_NEED_USER_NAME, "REPLY_NEED_USER_NAME", S::None},
        {REPLY_FINISH_USER_NAME, "REPLY_FINISH_USER_NAME", S::Text},
        {REPLY_CHECK_RESOURCES_DOWNLOAD, "REPLY_CHECK_RESOURCES_DOWNLOAD", S::Text},
        {REPLY_RESOURCES_DOWNLOAD_SUCCESS, "REPLY_RESOURCES_DOWNLOAD_SUCCESS", S::Text},
        {REPLY_NEED_PROXY_CREDENTIALS, "REPLY_NEED_PROXY_CREDENTIALS", S::Text},
        {REPLY_FINISH_PROXY_CREDENTIALS, "REPLY_FINISH_PROXY_CREDENTIALS", S::SecretSave},
        {REPLY_DEL_ROOT_CERT_SUCCESS, "REPLY_DEL_ROOT_CERT_SUCCESS", S::None},
        {REPLY_DEL_ROOT_CERT_ERROR, "REPLY_DEL_ROOT_CERT_ERROR", S::None},
        {REPLY_ADD_ROOT_CERT_SUCCESS, "REPLY_ADD_ROOT_CERT_SUCCESS", S::None},
        {REPLY_ADD_ROOT_CERT_ERROR, "REPLY_ADD_ROOT_CERT_ERROR", S::None},
        {REPLY_NEED_STORAGE_PIN, "REPLY_NEED_STORAGE_PIN", S::Text},
        {REPLY_FINISH_STORAGE_PIN, "REPLY_FINISH_STORAGE_PIN", S::SecretSave},
        {REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION, "REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION",
         S::Text},
        {REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT,
         "REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_RESULT", S::Text},
        {REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT,
         "REPLY___ASK_USER_TO_ACCEPT_SERVER_CERT_INSTALLATION_TIMEOUT", S::None},
        {REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE, "REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE", S::Text},
        {REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT, "REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_RESULT", S::Text},
        {REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT, "REPLY___ASK_USER_TO_ACCEPT_CONFIG_UPDATE_TIMEOUT", S::None},
        {REPLY_ADD_CRL_SUCCESS, "REPLY_ADD_CRL_SUCCESS", S::None},
        {REPLY_ADD_CRL_ERROR, "REPLY_ADD_CRL_ERROR", S::None},
        {REPLY_DELETE_CRL_SUCCESS, "REPLY_DELETE_CRL_SUCCESS", S::None},
        {REPLY_DELETE_CRL_ERROR, "REPLY_DELETE_CRL_ERROR", S::None},
        {REPLY_GET_ACTIVE_TLS_SESSION_CNT, "REPLY_GET_ACTIVE_TLS_SESSION_CNT", S::None},
        {REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT, "REPLY_GET_ACTIVE_TLS_SESSION_CNT_RESULT", S::Int32},
        {REPLY_GET_RESOURCES_LIST, "REPLY_GET_RESOURCES_LIST", S::None},
        {REPLY_GET_RESOURCES_LIST_RESULT, "REPLY_GET_RESOURCES_LIST_RESULT", S::Text},
        {REPLY_INCORRECT_STORAGEPIN_ACT_TYPE, "REPLY_INCORRECT_STORAGEPIN_ACT_TYPE", S::Text},
        {REPLY_NEED_KEY_PASSWORD_UPDATE, "REPLY_NEED_KEY_PASSWORD_UPDATE", S::NameIndex},
        {REPLY_FINISH_KEY_PASSWORD_UPDATE, "REPLY_FINISH_KEY_PASSWORD_UPDATE", S::SecretSave},
        {REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE, "REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE", S::Text},
        {REPLY_FINISH_CHECK_CHECKSUMS, "REPLY_FINISH_CHECK_CHECKSUMS", S::DecimalText},
        {REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT, "REPLY_CHECK_RESOURCES_DOWNLOAD_WITH_SHIFT", S::Text},
        {REPLY_RESET_CONNECTIONS, "REPLY_RESET_CONNECTIONS", S::None},
        {REPLY_DEL_AS_CERT_SUCCESS, "REPLY_DEL_AS_CERT_SUCCESS", S::None},
        {REPLY_DEL_AS_CERT_ERROR, "REPLY_DEL_AS_CERT_ERROR", S::None},
        {REPLY_INTEGRITY_STATUS, "REPLY_INTEGRITY_STATUS", S::None},
        {REPLY_NEED_INTEGRITY_STATUS, "REPLY_NEED_INTEGRITY_STATUS", S::None},
        {REPLY_NOBLOCK_NEED_INTEGRITY_STATUS, "REPLY_NOBLOCK_NEED_INTEGRITY_STATUS", S::None},
        {REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS, "REPLY_NOBLOCK_FINISH_INTEGRITY_STATUS", S::DecimalText},
        {REPLY_SHUTDOWN, "REPLY_SHUTDOWN", S::None},
    };
    return table;
}

// Several answers share the ConnectRequest shape with the connect command itself, so a change to
// that layout touches the accept, reject and declined commands too.
const std::vector<CodeEntry> &commandCodeTable()
{
    static const std::vector<CodeEntry> table = {
        {COMMAND_CONNECT_TYPE, "COMMAND_CONNECT_TYPE", S::ConnectRequest},
        {COMMAND_DISCONNECT_TYPE, "COMMAND_DISCONNECT_TYPE", S::None},
        {COMMAND_STATS_TYPE, "COMMAND_STATS_TYPE", S::None},
        {COMMAND_UPDATE_PARAMS_TYPE, "COMMAND_UPDATE_PARAMS_TYPE", S::None},
        {COMMAND_APPEND_LOG_TYPE, "COMMAND_APPEND_LOG_TYPE", S::None},
        {COMMAND_NOP_TYPE, "COMMAND_NOP_TYPE", S::None},
        {COMMAND_ACCEPT_SERVER_TYPE, "COMMAND_ACCEPT_SERVER_TYPE", S::ConnectRequest},
        {COMMAND_REJECT_SERVER_TYPE, "COMMAND_REJECT_SERVER_TYPE", S::ConnectRequest},
        {COMMAND_KEY_PASSWORD_UPDATED_TYPE, "COMMAND_KEY_PASSWORD_UPDATED_TYPE", S::SecretSave},
        {COMMAND_ENTROPY_CORRECTED_TYPE, "COMMAND_ENTROPY_CORRECTED_TYPE", S::None},
        {COMMAND_KEY_PASSWORD_DECLINED_TYPE, "COMMAND_KEY_PASSWORD_DECLINED_TYPE", S::ConnectRequest},
        {COMMAND_ENTROPY_DECLINED_TYPE, "COMMAND_ENTROPY_DECLINED_TYPE", S::ConnectRequest},
        {COMMAND_KEY_PASSWORD_CORRECTED_TYPE, "COMMAND_KEY_PASSWORD_CORRECTED_TYPE", S::SecretSave},
        {COMMAND_USER_PASSWORD_CORRECTED_TYPE, "COMMAND_USER_PASSWORD_CORRECTED_TYPE", S::SecretSave},
        {COMMAND_STORAGE_PIN_CORRECTED_TYPE, "COMMAND_STORAGE_PIN_CORRECTED_TYPE", S::SecretSave},
        {COMMAND_USER_PASSWORD_DECLINED_TYPE, "COMMAND_USER_PASSWORD_DECLINED_TYPE", S::ConnectRequest},
        {COMMAND_STORAGE_PIN_DECLINED_TYPE, "COMMAND_STORAGE_PIN_DECLINED_TYPE", S::ConnectRequest},
        {COMMAND_COMPUTE_CHECKSUMS_TYPE, "COMMAND_COMPUTE_CHECKSUMS_TYPE", S::None},
        {COMMAND_CHECK_INTEGRITY_TYPE, "COMMAND_CHECK_INTEGRITY_TYPE", S::None},
    };
    return table;
}

const std::vector<CodeEntry> &cfgCommandCodeTable()
{
    static const std::vector<CodeEntry> table = {
        {CFG_ADD_ROOT_CERT, "CFG_ADD_ROOT_CERT", S::Json},
        {CFG_DELETE_ROOT_CERT, "CFG_DELETE_ROOT_CERT", S::Json},
        {CFG_IMPORT_CRL, "CFG_IMPORT_CRL", S::Json},
        {CFG_DELETE_CRL, "CFG_DELETE_CRL", S::Json},
        {CFG_UPDATE_CRLS, "CFG_UPDATE_CRLS", S::Json},
        {CFG_APPEND_CDPS, "CFG_APPEND_CDPS", S::Json},
        {CFG_REMOVE_CDPS, "CFG_REMOVE_CDPS", S::Json},
        {CFG_MODIFY_CDPS, "CFG_MODIFY_CDPS", S::Json},
        {CFG_SET_PROXY_SETTINGS, "CFG_SET_PROXY_SETTINGS", S::Json},
        {CFG_RESET_PROXY_PASSWORD, "CFG_RESET_PROXY_PASSWORD", S::Json},
        {CFG_SET_GENERAL_SETTINGS, "CFG_SET_GENERAL_SETTINGS", S::Json},
        {CFG_SET_INTEGRITY_SETTINGS, "CFG_SET_INTEGRITY_SETTINGS", S::Json},
        {CFG_DISABLE_ENTROPY, "CFG_DISABLE_ENTROPY", S::Json},
        {CFG_SET_TLS_GLOBAL_SETTINGS, "CFG_SET_TLS_GLOBAL_SETTINGS", S::Json},
        {CFG_RUN_COMMAND, "CFG_RUN_COMMAND", S::Json},
        {CFG_DELETE_SERVER_CERT, "CFG_DELETE_SERVER_CERT", S::Json},
    };
    return table;
}

// A linear search that returns the first match, or null for an unknown code. The pointer leads
// into `table`, so it must not outlive the vector passed in.
const CodeEntry *findCode(const std::vector<CodeEntry> &table, int code)
{
    for (const auto &entry : table)
        if (entry.code == code)
            return &entry;
    return nullptr;
}

// Lets the caller receive the announced payload directly into the frame. Null means that no
// payload is awaited, so the next datagram is a header and needs a buffer of the caller's own.
// Pass the returned pointer to feed() with the length received.
uint8_t *FrameReader::payloadSpace()
{
    if (payloadLength == 0)
        return nullptr;
    // Asking again before the payload arrives returns the same space; a second Extend would make
    // the frame longer than its header announced.
    if (!inPlace) {
        frame.Extend(static_cast<unsigned>(payloadLength));
        inPlace = true;
    }
    return const_cast<uint8_t *>(frame.payload());
}

void FrameReader::drop()
{
    // Bytes received in place are the only copy left of that datagram.
    if (inPlace)
        hlc_memreset_s(const_cast<uint8_t *>(frame.payload()), static_cast<int64_t>(frame.payloadSize()));
    inPlace = false;
    frame = Message();
}

// Forgetting the awaited length as well makes the next datagram count as a header; drop() alone
// leaves that length in place.
void FrameReader::reset()
{
    drop();
    payloadLength = 0;
}

// A nonzero payloadLength is the whole state: it means that a header was taken and its payload is
// due. Pending asks for another datagram, Complete leaves the finished frame in `frame`, and
// Dropped means the datagram's frame was refused and the reader is back to expecting a header.
FrameReader::Step FrameReader::feed(const uint8_t *bytes, size_t length)
{
    if (payloadLength == 0) {
        // Skips whatever cannot be a header, including the zero-length datagram a sender puts
        // after the header of an empty payload: that frame was already completed by its header
        // alone.
        if (length != Message::kHeaderSize)
            return Step::Pending;
        uint32_t announced;
        std::memcpy(&announced, bytes + 4, sizeof announced);
        // The bound is checked before the length is stored, so payloadSpace() never extends a
        // frame by an excessive size a peer announced. The code is read from the raw bytes because
        // `frame` does not hold this header yet.
        if (announced > vrt::settings::kFrameMaxPayload) {
            vrt::log::info("Dropped frame %d: payload length %u above the bound") % readInt32(bytes) % announced;
            return Step::Dropped;
        }
        frame = Message(readInt32(bytes));
        if (announced == 0)
            return Step::Complete;
        payloadLength = announced;
        return Step::Pending;
    }
    const size_t want = payloadLength;
    // Cleared before the size check so that either outcome returns the reader to headers. With 12
    // bytes announced and 8 received, the frame is dropped and those 8 bytes are not tried as a
    // header.
    payloadLength = 0;
    if (length != want) {
        vrt::log::info("Dropped frame %d: payload datagram of %u bytes, %u announced") % frame.code() % length % want;
        drop();
        return Step::Dropped;
    }
    // Three cases: no space was handed out, so the bytes are appended; space was handed out but
    // the datagram was received elsewhere, so it is copied in; or the bytes already lie in the
    // frame and nothing moves.
    if (!inPlace)
        frame.Add(bytes, static_cast<unsigned>(want));
    else if (bytes != frame.payload())
        std::memcpy(const_cast<uint8_t *>(frame.payload()), bytes, want);
    // Left set, this would make payloadSpace() skip the Extend for the next frame and return space
    // that frame does not have.
    inPlace = false;
    return Step::Complete;
}

// Wants exactly four payload bytes, so a longer finishing reply gives no value, and none is logged
// as short: a finishing reply without a result is normal.
std::optional<int32_t> finishResult(const Message &frame)
{
    if (frame.code() != REPLY_FINISH_TYPE || frame.size() != Message::kHeaderSize + 4)
        return std::nullopt;
    return readInt32(frame.payload());
}

// The text ends at the first NUL or at the payload's end, so the sender need not terminate it.
std::string payloadText(const Message &frame)
{
    const char *text = reinterpret_cast<const char *>(frame.payload());
    return std::string(text, strnlen(text, frame.payloadSize()));
}

std::optional<int32_t> payloadInt32(const Message &frame)
{
    if (frame.payloadSize() < 4) {
        logShort(frame, 4);
        return std::nullopt;
    }
    return readInt32(frame.payload());
}

// Eleven characters is the length of "-2147483648", the longest plain int32; longer text is
// refused even if it is only zero-padded.
std::optional<int32_t> payloadDecimal(const Message &frame)
{
    const std::string text = payloadText(frame);
    if (text.empty() || text.size() > 11)
        return std::nullopt;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would refuse a good
    // number.
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // A nonzero *end means characters were left unread, as in "12x". The range test matters where
    // long has 64 bits: "2147483648" parses without an error there but does not fit the result.
    if (errno || *end || value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// The struct is copied as raw bytes, so both ends must agree on its layout; bytes beyond its size
// are ignored.
std::optional<session_state> payloadState(const Message &frame)
{
    if (frame.payloadSize() < sizeof(session_state)) {
        logShort(frame, sizeof(session_state));
        return std::nullopt;
    }
    session_state state;
    std::memcpy(&state, frame.payload(), sizeof state);
    return state;
}

// Layout: int32 value, 32-bit text length, text.
std::optional<ValueText> payloadValueText(const Message &frame)
{
    if (frame.payloadSize() < 8) {
        logShort(frame, 8);
        return std::nullopt;
    }
    ValueText result;
    result.value = readInt32(frame.payload());
    const uint32_t announced = static_cast<uint32_t>(readInt32(frame.payload() + 4));
    const size_t available = frame.payloadSize() - 8;
    const char *text = reinterpret_cast<const char *>(frame.payload() + 8);
    // The announced length is only an upper limit. In a 13-byte payload 5 bytes of text are
    // available: announcing 20 reads at most 5, announcing 3 at most 3, and a NUL ends the text
    // sooner.
    result.text.assign(text, strnlen(text, announced < available ? announced : available));
    return result;
}

// The index is the last four bytes, found from the payload's end: in a 10-byte payload the name
// has bytes 0 to 5 and the index starts at 6. Exactly four bytes give an empty name.
std::optional<NameIndex> payloadNameIndex(const Message &frame)
{
    if (frame.payloadSize() < 4) {
        logShort(frame, 4);
        return std::nullopt;
    }
    const size_t nameSize = frame.payloadSize() - 4;
    const char *name = reinterpret_cast<const char *>(frame.payload());
    return NameIndex{std::string(name, strnlen(name, nameSize)), readInt32(frame.payload() + nameSize)};
}

// The last byte is the save flag and everything before it is the secret, with no search for a NUL,
// so a terminator sent along would become part of the secret. One byte alone means an empty
// secret.
std::optional<SecretSave> payloadSecretSave(const Message &frame)
{
    if (frame.payloadSize() < 1) {
        logShort(frame, 1);
        return std::nullopt;
    }
    const size_t secretSize = frame.payloadSize() - 1;
    return SecretSave{std::string(reinterpret_cast<const char *>(frame.payload()), secretSize),
                      frame.payload()[secretSize] != 0};
}

// The order is the wire format: two 64-bit lengths, user, profile, two more lengths, password,
// PIN, the connection value, two flag bytes. Strings carry no terminator, so the lengths alone
// separate them. With lengths 3, 6, 2 and 0, the strings and their lengths take 16 + 9 + 16 + 2 =
// 43 bytes, and the connection value starts at payload offset 43.
Message ConnectRequest::toMessage() const
{
    Message frame(COMMAND_CONNECT_TYPE);
    const auto addLength = [&](const std::string &text) {
        const uint64_t length = text.size();
        frame.Add(&length, sizeof length);
    };
    const auto addBytes = [&](const std::string &text) { frame.Add(text.data(), static_cast<unsigned>(text.size())); };
    addLength(user);
    addLength(profile);
    addBytes(user);
    addBytes(profile);
    addLength(password);
    addLength(pin);
    addBytes(password);
    addBytes(pin);
    frame.Add(&connection, sizeof connection);
    const uint8_t flags[2] = {savePassword ? uint8_t(1) : uint8_t(0), savePin ? uint8_t(1) : uint8_t(0)};
    frame.Add(flags, sizeof flags);
    return frame;
}

} // namespace UserInterface
