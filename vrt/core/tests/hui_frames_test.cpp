// The command frame without sockets: its byte layout, Clone, reassembly
// from datagrams and the payload decoders of the code table.
#include "hui/codes.h"
#include "hui/frames.h"
#include "hui/message.h"
#include "hui/session_state.h"
#include "hui/user_params.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace hui_frames_test {

using namespace UserInterface;

namespace {

// Checks the frame format byte by byte: an eight-byte header of code and payload length, then the
// payload. The helpers build expected bytes as strings, so a frame is compared with its exact
// image in memory, embedded zeros included. Reassembly runs lists of datagrams through a
// FrameReader. The decoder test walks replyCodeTable() and picks its checks by each entry's shape,
// so a code added with a known shape is exercised without a new test.
std::string bytesOf(const Message &m)
{
    return std::string(reinterpret_cast<const char *>(m.data()), m.size());
}

// Copies the integer as it lies in memory, which is little-endian on a little-endian host; 7
// becomes the bytes 7, 0, 0, 0.
std::string le32(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

Message frameOf(int code, const std::string &payload)
{
    return Message(code, payload.data(), payload.size());
}

// Feeds datagrams to a reader; the frames it completes.
std::vector<Message> reassemble(const std::vector<std::string> &datagrams)
{
    FrameReader reader;
    std::vector<Message> out;
    for (const auto &d : datagrams) {
        // Imitates a receive into a buffer of the size the reader asked for: the bytes are cut to
        // expected(), but feed is told the datagram's full size. That is how 9 bytes sent in place
        // of an 8-byte header are noticed. The buffer can thus be shorter than the size given, and
        // feed must not read that far.
        std::string first = d.substr(0, reader.expected());
        if (reader.feed(reinterpret_cast<const uint8_t *>(first.data()), d.size()) == FrameReader::Step::Complete)
            out.push_back(reader.take());
    }
    return out;
}

} // namespace

TEST(HuiFrame, LayoutAddAndClone)
{
    Message m(COMMAND_APPEND_LOG_TYPE);
    EXPECT_EQ(bytesOf(m), le32(7) + le32(0));
    const int32_t priority = 3;
    m.Add(&priority, 4);
    m.Add("ab", 3);
    // Both header fields are 7 here: the code, and a payload of 4 bytes for the integer plus 3 for
    // the text with its terminator.
    EXPECT_EQ(bytesOf(m), le32(7) + le32(7) + le32(3) + std::string("ab\0", 3));

    Message cancel = m.Clone(COMMAND_DISCONNECT_TYPE);
    EXPECT_EQ(cancel.code(), COMMAND_DISCONNECT_TYPE);
    // Skips the four code bytes, the one part in which a clone may differ.
    EXPECT_EQ(bytesOf(cancel).substr(4), bytesOf(m).substr(4));
    EXPECT_EQ(m.code(), COMMAND_APPEND_LOG_TYPE);
}

TEST(HuiFrame, PayloadBoundedAtOneMebibyte)
{
    // Exactly the limit is allowed; one byte more throws, whether it comes through Add or the
    // constructor.
    std::string big(vrt::settings::kFrameMaxPayload, 'x');
    EXPECT_NO_THROW(frameOf(REPLY_INFO_TYPE, big));
    Message m = frameOf(REPLY_INFO_TYPE, big);
    EXPECT_THROW(m.Add("y", 1), std::length_error);
    EXPECT_THROW(frameOf(REPLY_INFO_TYPE, big + "y"), std::length_error);
}

// A session_state is carried as its raw bytes, as the decoder test below does it, so size and
// offsets are part of the format. A field added or moved would shift what the receiver reads.
TEST(HuiFrame, RecordLayouts)
{
    EXPECT_EQ(sizeof(session_state), 376u);
    EXPECT_EQ(offsetof(session_state, accountName), 128u);
    EXPECT_EQ(offsetof(session_state, status), 229u);
    EXPECT_EQ(offsetof(session_state, ownerName), 242u);
    EXPECT_EQ(offsetof(session_state, quality), 372u);
    EXPECT_EQ(sizeof(_user_params), 167u);
}

TEST(HuiFrame, ConnectRequestBytes)
{
    ConnectRequest r;
    r.user = "ann";
    r.profile = "work";
    r.password = "pw";
    r.connection = 2;
    r.savePassword = true;
    // Payload layout: two 8-byte lengths, 3 for ann and 4 for work, then both texts without
    // terminators; a length of 2 for pw and an 8-byte zero; the password, the connection number in
    // 4 bytes, and two flag bytes of which the first is savePassword.
    const std::string u64 = [](uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }(3) +
                            [](uint64_t v) { return std::string(reinterpret_cast<const char *>(&v), 8); }(4);
    std::string want = u64 + "annwork";
    uint64_t two = 2, zero = 0;
    want += std::string(reinterpret_cast<const char *>(&two), 8) + std::string(reinterpret_cast<const char *>(&zero), 8);
    want += "pw" + le32(2) + std::string("\1\0", 2);
    Message m = r.toMessage();
    EXPECT_EQ(m.code(), COMMAND_CONNECT_TYPE);
    EXPECT_EQ(bytesOf(m).substr(8), want);
}

TEST(HuiFrame, Reassembly)
{
    const std::string head7 = le32(REPLY_FINISH_TYPE) + le32(4);
    // Each row lists what arrives and the whole frames that must come out. With a payload of 4
    // announced, a datagram of 3 or 5 bytes discards the frame, and the next datagram is read as a
    // header again. A refused header is dropped alone: after the oversized length, the finish
    // frame that follows still comes through.
    struct Case {
        const char *what;
        std::vector<std::string> datagrams;
        std::vector<std::string> frames; // whole frames expected
    } cases[] = {
        {"header and payload", {head7, le32(-1004)}, {head7 + le32(-1004)}},
        {"empty payload, then the sender's zero-length datagram",
         {le32(REPLY_USER_ACTION_LOCK_TYPE) + le32(0), ""},
         {le32(REPLY_USER_ACTION_LOCK_TYPE) + le32(0)}},
        {"short payload datagram drops the frame", {head7, "abc", head7, le32(5)}, {head7 + le32(5)}},
        {"long payload datagram drops the frame", {head7, "abcde"}, {}},
        {"header of 7 or 9 bytes is no header", {head7.substr(0, 7), head7 + "x", head7, le32(1)}, {head7 + le32(1)}},
        {"length above the bound is refused at the header",
         {le32(REPLY_INFO_TYPE) + le32(int32_t(vrt::settings::kFrameMaxPayload + 1)), head7, le32(9)},
         {head7 + le32(9)}},
        {"negative length is refused", {le32(REPLY_INFO_TYPE) + le32(-8), le32(REPLY_SHUTDOWN) + le32(0)},
         {le32(REPLY_SHUTDOWN) + le32(0)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto got = reassemble(c.datagrams);
        ASSERT_EQ(got.size(), c.frames.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(bytesOf(got[i]), c.frames[i]);
    }
}

TEST(HuiFrame, FinishResultOnlyFromTwelveBytes)
{
    // Header 8 plus payload 4 makes the twelve bytes. Payloads of 5, 3 and 0 bytes give no result,
    // nor does a right-sized one under another code.
    EXPECT_EQ(finishResult(frameOf(REPLY_FINISH_TYPE, le32(-1007))), -1007);
    EXPECT_FALSE(finishResult(frameOf(REPLY_FINISH_TYPE, le32(1) + "x")));
    EXPECT_FALSE(finishResult(frameOf(REPLY_FINISH_TYPE, "abc")));
    EXPECT_FALSE(finishResult(Message(REPLY_FINISH_TYPE)));
    EXPECT_FALSE(finishResult(frameOf(REPLY_SUCCESS_TYPE, le32(3))));
}

// Every code of the table whose payload has a shape, decoded from bytes as
// its sender writes them, and refused when too short.
TEST(HuiFrame, EveryReplyPayloadDecodes)
{
    // Zeroed first, so the copied texts are terminated and the untouched fields have known bytes.
    session_state state{};
    std::strcpy(state.serverAddress, "as.example");
    std::strcpy(state.accountName, "work");
    state.status = 2;
    std::strcpy(state.ownerName, "ann");
    state.quality = 77;
    const std::string stateBytes(reinterpret_cast<const char *>(&state), sizeof state);

    std::set<int> covered;
    for (const auto &entry : replyCodeTable()) {
        SCOPED_TRACE(entry.name);
        const int code = entry.code;
        switch (entry.shape) {
        case PayloadShape::None:
            continue;
        case PayloadShape::Text:
            // The terminator is optional: with or without it the same text comes back, and an
            // empty payload is an empty text rather than an error.
            EXPECT_EQ(payloadText(frameOf(code, std::string("text\0", 5))), "text");
            EXPECT_EQ(payloadText(frameOf(code, "text")), "text");
            EXPECT_EQ(payloadText(Message(code)), "");
            break;
        case PayloadShape::Int32:
            EXPECT_EQ(payloadInt32(frameOf(code, le32(42))), 42);
            EXPECT_FALSE(payloadInt32(frameOf(code, "abc")));
            break;
        case PayloadShape::Result:
            // finishResult also looks at the code, as the test above shows, so this shape suits
            // only entries whose code it accepts.
            EXPECT_EQ(finishResult(frameOf(code, le32(0))), 0);
            break;
        case PayloadShape::State: {
            auto s = payloadState(frameOf(code, stateBytes));
            ASSERT_TRUE(s);
            EXPECT_STREQ(s->serverAddress, "as.example");
            EXPECT_STREQ(s->accountName, "work");
            EXPECT_EQ(static_cast<int>(s->status), 2);
            EXPECT_STREQ(s->ownerName, "ann");
            EXPECT_EQ(static_cast<int>(s->quality), 77);
            EXPECT_FALSE(payloadState(frameOf(code, stateBytes.substr(0, 375))));
            break;
        }
        case PayloadShape::ValueText: {
            // A 4-byte value, a 4-byte text length, then the text; the 6 counts the terminator,
            // which the decoder strips.
            auto v = payloadValueText(frameOf(code, le32(2) + le32(6) + std::string("wrong\0", 6)));
            ASSERT_TRUE(v);
            EXPECT_EQ(v->value, 2);
            EXPECT_EQ(v->text, "wrong");
            // A text length that claims more than was sent reads what was sent.
            v = payloadValueText(frameOf(code, le32(1) + le32(1000) + "ab"));
            ASSERT_TRUE(v);
            EXPECT_EQ(v->text, "ab");
            EXPECT_FALSE(payloadValueText(frameOf(code, le32(1) + "abc")));
            break;
        }
        case PayloadShape::NameIndex: {
            // The index is the last four bytes and the name is whatever precedes it, so four bytes
            // alone mean an empty name and three are refused.
            auto n = payloadNameIndex(frameOf(code, "cont" + le32(3)));
            ASSERT_TRUE(n);
            EXPECT_EQ(n->name, "cont");
            EXPECT_EQ(n->index, 3);
            n = payloadNameIndex(frameOf(code, le32(-1)));
            ASSERT_TRUE(n);
            EXPECT_EQ(n->name, "");
            EXPECT_FALSE(payloadNameIndex(frameOf(code, "abc")));
            break;
        }
        case PayloadShape::SecretSave: {
            // The last byte is the save flag and all before it is the secret; one byte alone is
            // therefore an empty secret, and an empty payload is refused.
            auto s = payloadSecretSave(frameOf(code, std::string("secret\1")));
            ASSERT_TRUE(s);
            EXPECT_EQ(s->secret, "secret");
            EXPECT_TRUE(s->save);
            s = payloadSecretSave(frameOf(code, std::string("\0", 1)));
            ASSERT_TRUE(s);
            EXPECT_EQ(s->secret, "");
            EXPECT_FALSE(s->save);
            EXPECT_FALSE(payloadSecretSave(Message(code)));
            break;
        }
        case PayloadShape::Flag:
            EXPECT_EQ(frameOf(code, "\1").payloadSize(), 1u);
            break;
        case PayloadShape::DecimalText:
            EXPECT_EQ(payloadDecimal(frameOf(code, "1902")), 1902);
            EXPECT_EQ(payloadDecimal(frameOf(code, "0")), 0);
            EXPECT_FALSE(payloadDecimal(frameOf(code, "12x")));
            // Above 2147483647, the largest 32-bit int, so it must be refused rather than wrapped.
            EXPECT_FALSE(payloadDecimal(frameOf(code, "99999999999")));
            EXPECT_FALSE(payloadDecimal(Message(code)));
            break;
        // Makes a newly added shape fail here until it gets a case of its own.
        default:
            ADD_FAILURE() << "a reply shape without a decoder";
        }
        covered.insert(code);
    }
    // Guards against a table that lost entries, which the loop alone would pass over in silence.
    EXPECT_TRUE(covered.count(REPLY_STATE_TYPE) && covered.count(REPLY_INCORRECT_KEYPASS_ACT_TYPE) &&
                covered.count(REPLY_NEED_KEY_PASSWORD_UPDATE));
}

TEST(HuiFrame, CodeTablesMatchTheEnumerations)
{
    const auto &replies = replyCodeTable();
    EXPECT_EQ(replies.front().code, REPLY_ERROR_TYPE);
    EXPECT_EQ(replies.back().code, REPLY_SHUTDOWN);
    EXPECT_EQ(commandCodeTable().back().code, COMMAND_CHECK_INTEGRITY_TYPE);
    EXPECT_EQ(cfgCommandCodeTable().front().code, CFG_ADD_ROOT_CERT);
    EXPECT_EQ(cfgCommandCodeTable().back().code, CFG_DELETE_SERVER_CERT);
    // Strictly rising codes also rule out duplicates within a table.
    for (const auto *table : {&replies, &commandCodeTable(), &cfgCommandCodeTable()})
        for (size_t i = 1; i < table->size(); ++i)
            EXPECT_LT((*table)[i - 1].code, (*table)[i].code) << (*table)[i].name;
    ASSERT_NE(findCode(replies, 7), nullptr);
    // A number has a meaning only within its table: 7 is a finish reply in one and a log command
    // in the other.
    EXPECT_STREQ(findCode(replies, 7)->name, "REPLY_FINISH_TYPE");
    EXPECT_STREQ(findCode(commandCodeTable(), 7)->name, "COMMAND_APPEND_LOG_TYPE");
    EXPECT_EQ(findCode(replies, 36), nullptr);
    EXPECT_EQ(findCode(cfgCommandCodeTable(), 6), nullptr);
}

} // namespace hui_frames_test
