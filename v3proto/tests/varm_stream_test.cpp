// The frame stream and its reader, and the control-packet readers: what is
// sent for a payload, what a received record yields or why it is refused.
#include "ppp/subproto_reader.h"
#include "ppp/varm_stream.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <memory>

namespace varm_stream_test {

using namespace v3test;
using PPP::VarmStreamReaderError;

namespace {

// Payloads are written through a VarmStream, or raw records are fed to a reader, and what comes
// out is compared with the expected bytes or error. A record is one marker byte, 0 for plain or 1
// for sealed, then the frame: ff 03, a two-byte protocol and the information; sealing adds 16
// bytes. In the table tests XorSession does the sealing and counts decrypt calls, which tells a
// refusal before decryption from one after it. One end object receives both payloads and errors
// from a reader. Control packets, with their own header of code, identifier and length, are tested
// the same way at the end.
enum class SessionKind { None, Xor };

// One payload size written to a stream built with 1500. The session decides both the marker and
// which sizes are refused, so the same size can appear once with and once without it.
struct WriteCase {
    const char *name;
    SessionKind session;
    size_t payload;
    bool sent; // otherwise refused with `error`
    // Compared only when `sent` is false; rows that are sent fill it with FilterNoError.
    AbstractFilter::Error error;
};

// Without a session the largest payload is 1498, two less than the 1500 given to the stream, and
// an empty one is refused. With a session neither limit applies: 1499, 70000 and 0 bytes are all
// sent.
const WriteCase writeCases[] = {
    {"plain1498", SessionKind::None, 1498, true, AbstractFilter::FilterNoError},
    {"plain1499TooBig", SessionKind::None, 1499, false, AbstractFilter::FilterTooBig},
    {"plainEmpty", SessionKind::None, 0, false, AbstractFilter::FilterEmpty},
    {"plainOne", SessionKind::None, 1, true, AbstractFilter::FilterNoError},
    {"session1498", SessionKind::Xor, 1498, true, AbstractFilter::FilterNoError},
    {"session1499", SessionKind::Xor, 1499, true, AbstractFilter::FilterNoError},
    {"sessionLarge", SessionKind::Xor, 70000, true, AbstractFilter::FilterNoError},
    {"sessionEmpty", SessionKind::Xor, 0, true, AbstractFilter::FilterNoError},
};

} // namespace

TEST(VarmStream, WritesOrRefusesEachPayload)
{
    for (const auto &c : writeCases) {
        SCOPED_TRACE(c.name);
        Collector out;
        // Passing this sink is what turns a refusal into a recorded error; without it the output
        // gets an empty string, as the next test shows.
        FilterErrors errors;
        PPP::VarmStream stream(PPP::ProtoLcp, 1500, &out, &errors);
        auto session = std::make_shared<XorSession>();
        // The session object exists in every row but is attached only here, so a plain row runs
        // the stream with no session at all.
        if (c.session == SessionKind::Xor)
            stream.setSession(session);
        std::string payload = str(vrt::test::randomBytes(c.payload, c.payload));
        stream << payload;
        // A refusal must leave the output untouched and report exactly once.
        if (!c.sent) {
            EXPECT_TRUE(out.frames.empty());
            ASSERT_EQ(errors.errors.size(), 1u);
            EXPECT_EQ(errors.errors[0], c.error);
            continue;
        }
        ASSERT_TRUE(errors.errors.empty());
        ASSERT_EQ(out.frames.size(), 1u);
        const std::string &rec = out.frames[0];
        // The frame in the clear: address ff, control 03, then LCP's protocol number c021 with the
        // high byte first. The sealed form covers these four bytes too, not just the payload.
        std::string frame = fromHexStr("ff03c021") + payload;
        if (c.session == SessionKind::None) {
            EXPECT_EQ(rec, std::string(1, '\0') + frame);
        } else {
            EXPECT_EQ(rec, std::string(1, '\1') + XorSession::seal(frame));
            // Marker, frame header, payload and 16 bytes of sealing: the empty payload gives 21
            // bytes, 1499 gives 1520.
            EXPECT_EQ(rec.size(), 1 + 4 + c.payload + 16);
        }
    }
}

TEST(VarmStream, WithoutErrorSinkPassesEmptyOutputOnError)
{
    Collector out;
    PPP::VarmStream stream(PPP::ProtoIp, 1500, &out);
    stream << std::string(1499, 'x');
    // The refused 1499 bytes still cause one delivery, an empty one, so a receiver without an
    // error sink must expect empty records.
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_TRUE(out.frames[0].empty());
}

TEST(VarmStreamDeathTest, UnsetProtocolIsAProgrammingError)
{
    Collector out;
    // Building the stream with ProtoNone is allowed; the process dies only at the first write.
    PPP::VarmStream stream(PPP::ProtoNone, 1500, &out);
    // The statement runs in a child process and the pattern is matched against that child's
    // stderr, hence the redirection of stdout before the write.
    EXPECT_DEATH(
        {
            stdoutToStderr();
            stream << std::string("x");
        },
        "PPP protcol not set");
}

namespace {

typedef ReaderEnd<PPP::VarmHeader, VarmStreamReaderError> VarmEnd;

// One received record and its outcome. An accepted row checks protocol, encrypted flag and
// information; a refused row checks the error. The decrypt count is checked in both.
struct ReadCase {
    const char *name;
    SessionKind session;
    std::string record; // hex; "seal:" prefix: the sealed frame follows marker 1
    // Zero cannot mark an error, because protocol 0 is itself accepted.
    int proto;          // -1: an error is expected
    bool encrypted;
    const char *info; // hex
    VarmStreamReaderError error;
    // Stays 0 when the record is refused before the session is asked, and is 1 even when the
    // decrypted frame is then refused.
    int decryptCalls;
};

// Turns a row's text into record bytes. "seal:ff03c0210102" becomes marker 1 and the sealed
// six-byte frame, 1 + 6 + 16 = 23 bytes; anything else is plain hex with its marker included. An
// empty text does not match the prefix and gives an empty record.
std::string recordOf(const std::string &text)
{
    const std::string seal = "seal:";
    if (text.compare(0, seal.size(), seal) == 0)
        return std::string(1, '\1') + XorSession::seal(fromHexStr(text.substr(seal.size())));
    return fromHexStr(text);
}

const VarmStreamReaderError none = VarmStreamReaderError::BadMarker; // unused where proto >= 0

// A plain record needs five bytes, marker and frame header, so four are Truncated and five with no
// information pass. For marker 1, 32 hex digits make a 17-byte record, long enough to reach
// NoSession, while 30 digits make 16 bytes and ShortCipherText even with a session. The sealed
// rows show that the frame checks are repeated on the decrypted bytes.
const ReadCase readCases[] = {
    {"lcpEmptyInfo", SessionKind::None, "00ff03c021", 0xC021, false, "", none, 0},
    {"lcpPacket", SessionKind::None, "00ff03c0210105000401", 0xC021, false, "0105000401", none, 0},
    {"ipPlain", SessionKind::None, "00ff0300214500", 0x0021, false, "4500", none, 0},
    {"protocolZeroPasses", SessionKind::None, "00ff030000ab", 0, false, "ab", none, 0},
    {"eap", SessionKind::None, "00ff03c22701", 0xC227, false, "01", none, 0},
    {"empty", SessionKind::None, "", -1, false, "", VarmStreamReaderError::Truncated, 0},
    {"markerOnly", SessionKind::None, "00", -1, false, "", VarmStreamReaderError::Truncated, 0},
    {"fourBytes", SessionKind::None, "00ff03c0", -1, false, "", VarmStreamReaderError::Truncated, 0},
    {"badAddressControl", SessionKind::None, "00ff05c021", -1, false, "", VarmStreamReaderError::BadAddressControl, 0},
    {"badAddress", SessionKind::None, "00fe03c021", -1, false, "", VarmStreamReaderError::BadAddressControl, 0},
    {"unknownProto", SessionKind::None, "00ff030057", -1, false, "", VarmStreamReaderError::UnknownProto, 0},
    {"badMarker", SessionKind::None, "02ff03c021", -1, false, "", VarmStreamReaderError::BadMarker, 0},
    {"noSession", SessionKind::None, "01" + std::string(32, '0'), -1, false, "", VarmStreamReaderError::NoSession, 0},
    {"shortCipherText16", SessionKind::Xor, "01" + std::string(30, '0'), -1, false, "",
     VarmStreamReaderError::ShortCipherText, 0},
    {"sealedLcp", SessionKind::Xor, "seal:ff03c0210102", 0xC021, true, "0102", none, 1},
    {"sealedIpcpEmpty", SessionKind::Xor, "seal:ff038021", 0x8021, true, "", none, 1},
    {"sealedTruncated", SessionKind::Xor, "seal:ff03c0", -1, true, "", VarmStreamReaderError::Truncated, 1},
    {"sealedBadAddressControl", SessionKind::Xor, "seal:ff04c021", -1, true, "",
     VarmStreamReaderError::BadAddressControl, 1},
    {"sealedUnknownProto", SessionKind::Xor, "seal:ff03c025", -1, true, "", VarmStreamReaderError::UnknownProto, 1},
};

} // namespace

TEST(VarmStreamReader, ParsesOrReportsEachRecord)
{
    for (const auto &c : readCases) {
        SCOPED_TRACE(c.name);
        VarmEnd end;
        // A new reader, end and session for each row keep the counts from carrying over.
        PPP::VarmStreamReader reader(&end, &end);
        auto session = std::make_shared<XorSession>();
        if (c.session == SessionKind::Xor)
            reader.setSession(session);
        std::string rec = recordOf(c.record);
        reader.addDatagram(rec.data(), rec.size());
        // Tested before the branch, so it holds for accepted and refused records alike.
        EXPECT_EQ(session->decryptCalls, c.decryptCalls);
        if (c.proto < 0) {
            EXPECT_TRUE(end.payloads.empty());
            ASSERT_EQ(end.errors.size(), 1u);
            EXPECT_EQ(end.errors[0].first, c.error);
            // The number reported with an error may not exceed the length of the record that was
            // fed in.
            EXPECT_LE(end.errors[0].second, rec.size());
            continue;
        }
        ASSERT_TRUE(end.errors.empty());
        ASSERT_EQ(end.payloads.size(), 1u);
        EXPECT_EQ(end.payloads[0].first.protocol, c.proto);
        EXPECT_EQ(end.payloads[0].first.encrypted, c.encrypted);
        EXPECT_EQ(hexOf(end.payloads[0].second), c.info);
    }
}

// Marker and 16 bytes is the shortest record handed to the session; the
// session refuses it, and the record is dropped with a log line only.
TEST(VarmStreamReader, SeventeenBytesReachTheSession)
{
    VarmEnd end;
    PPP::VarmStreamReader reader(&end, &end);
    auto session = std::make_shared<XorSession>();
    reader.setSession(session);
    // Earlier records can have logged the same message; clearing first ties the check at the end
    // to this one.
    clearCaptured();
    std::string rec = std::string(1, '\1') + std::string(16, 'z');
    reader.addDatagram(rec.data(), rec.size());
    EXPECT_EQ(session->decryptCalls, 1);
    // The session sees the body without the marker: 17 - 1 = 16 bytes.
    EXPECT_EQ(session->lastBody, 16u);
    EXPECT_TRUE(end.payloads.empty());
    EXPECT_TRUE(end.errors.empty());
    EXPECT_TRUE(logged("error decrypting packet"));
}

// The stream and the reader agree, through libcipherkit's frame session.
// Neither session has keys yet (that takes a whole authentication), so both
// directions run on the same zero key state and one can open what the
// other sealed; the replay check and the integrity value still apply.
TEST(VarmStream, RoundTripThroughTheFrameSession)
{
    V3Proto::CryptoFactory *f = V3Proto::CryptoFactory::instance();
    // Declared before the sessions made from it, so it is destroyed after them.
    std::unique_ptr<V3Proto::Auth> auth(f->createAuth());
    std::shared_ptr<V3Proto::Session> sender(f->createSession(*auth)), receiver(f->createSession(*auth));
    Collector out;
    PPP::VarmStream stream(PPP::ProtoIp, 1500, &out);
    stream.setSession(sender);
    VarmEnd end;
    PPP::VarmStreamReader reader(&end, &end);
    reader.setSession(receiver);

    std::string packet = str(vrt::test::randomBytes(1400, 77));
    stream << packet;
    // An empty payload goes out here only because a session is set; it must come back as an empty
    // payload, not as an error.
    stream << std::string();
    ASSERT_EQ(out.frames.size(), 2u);
    EXPECT_EQ(out.frames[0].size(), 1 + 4 + packet.size() + 16);
    EXPECT_EQ(out.frames[0].find(packet.substr(0, 32)), std::string::npos); // not in the clear
    for (const auto &rec : out.frames)
        reader.addDatagram(rec.data(), rec.size());
    ASSERT_EQ(end.payloads.size(), 2u);
    EXPECT_TRUE(end.payloads[0].first.encrypted);
    EXPECT_EQ(end.payloads[0].first.protocol, PPP::ProtoIp);
    EXPECT_EQ(end.payloads[0].second, packet);
    EXPECT_EQ(end.payloads[1].second, "");

    // A replayed record and a tampered one are dropped without a report.
    clearCaptured();
    // This record was accepted in the loop above, so its second arrival has to be stopped by the
    // replay check.
    reader.addDatagram(out.frames[0].data(), out.frames[0].size());
    // A newly sealed record that the receiver has not seen, so that the changed bit and not the
    // replay check is the reason for refusal.
    stream << packet;
    std::string tampered = out.frames[2];
    // Index 10 lies behind the marker at index 0, so the marker still says sealed and the record
    // reaches the session.
    tampered[10] ^= 1;
    reader.addDatagram(tampered.data(), tampered.size());
    // Still the two payloads from the first pass, which shows that neither the replayed nor the
    // tampered record got through.
    EXPECT_EQ(end.payloads.size(), 2u);
    EXPECT_TRUE(end.errors.empty());
    EXPECT_TRUE(logged("error decrypting packet"));
}

namespace {

enum class Kind { Lcp, Ipcp, Pap, Eap };

// One control packet and its outcome. The datagram is code, identifier, a two-byte length with the
// high byte first, then data; identifier and data are compared only when the packet is accepted.
struct SubprotoCase {
    const char *name;
    Kind kind;
    const char *datagram;
    int code; // -1: an error is expected
    int identifier;
    const char *data;
    PPP::SubprotoReaderError error;
};

// Fills the error column of accepted rows, where it is not compared.
const auto subNone = PPP::SubprotoReaderError::BadLength;

// The length counts the four header bytes and must equal the datagram's size: 8 fits four data
// bytes, but 10 in a 12-byte datagram is refused, so trailing padding is not tolerated. The codes
// sit at the edges of what each reader takes: LCP 0 and 13 pass and 14 fails, IPCP 7 passes and 8
// fails.
const SubprotoCase subprotoCases[] = {
    {"lcpConfReq", Kind::Lcp, "01050008aabbccdd", 1, 5, "aabbccdd", subNone},
    {"lcpHeaderOnly", Kind::Lcp, "09ff0004", 9, 255, "", subNone},
    {"lcpCode13", Kind::Lcp, "0d010004", 13, 1, "", subNone},
    {"lcpCode0", Kind::Lcp, "00010004", 0, 1, "", subNone},
    {"lcpLength10In12", Kind::Lcp, "0101000a0000000000000000", -1, 0, "", PPP::SubprotoReaderError::BadLength},
    {"lcpLengthLonger", Kind::Lcp, "01010009aabbccdd", -1, 0, "", PPP::SubprotoReaderError::BadLength},
    {"lcpCode14", Kind::Lcp, "0e010004", -1, 0, "", PPP::SubprotoReaderError::BadCode},
    {"lcpThreeBytes", Kind::Lcp, "010100", -1, 0, "", PPP::SubprotoReaderError::Truncated},
    {"lcpOneByte", Kind::Lcp, "01", -1, 0, "", PPP::SubprotoReaderError::Truncated},
    {"lcpEmpty", Kind::Lcp, "", -1, 0, "", PPP::SubprotoReaderError::Truncated},
    {"ipcpCode7", Kind::Ipcp, "0702000401", -1, 0, "", PPP::SubprotoReaderError::BadLength},
    {"ipcpCode7Ok", Kind::Ipcp, "07020005ee", 7, 2, "ee", subNone},
    {"ipcpCode8", Kind::Ipcp, "08020004", -1, 0, "", PPP::SubprotoReaderError::BadCode},
    {"papAck", Kind::Pap, "02030004", 2, 3, "", subNone},
    {"papNak", Kind::Pap, "03030004", 3, 3, "", subNone},
    {"papRequestRefused", Kind::Pap, "01030004", -1, 0, "", PPP::SubprotoReaderError::BadCode},
    {"eapFailure", Kind::Eap, "04070004", 4, 7, "", subNone},
    {"eapCode5", Kind::Eap, "05070004", -1, 0, "", PPP::SubprotoReaderError::BadCode},
};

// Runs one row through the given reader type. A failed ASSERT returns from this helper only, so
// the caller's loop goes on with the next row.
template <class Reader, class Code>
void runSubproto(const SubprotoCase &c)
{
    ReaderEnd<PPP::SubprotoHeader<Code>, PPP::SubprotoReaderError> end;
    Reader reader(&end, &end);
    std::string d = fromHexStr(c.datagram);
    reader.addDatagram(d.data(), d.size());
    if (c.code < 0) {
        EXPECT_TRUE(end.payloads.empty());
        ASSERT_EQ(end.errors.size(), 1u);
        EXPECT_EQ(end.errors[0].first, c.error);
        return;
    }
    ASSERT_TRUE(end.errors.empty());
    ASSERT_EQ(end.payloads.size(), 1u);
    EXPECT_EQ(static_cast<int>(end.payloads[0].first.code), c.code);
    EXPECT_EQ(end.payloads[0].first.identifier, c.identifier);
    EXPECT_EQ(hexOf(end.payloads[0].second), c.data);
}

} // namespace

TEST(SubprotoReader, ParsesOrReportsEachPacket)
{
    for (const auto &c : subprotoCases) {
        SCOPED_TRACE(c.name);
        // Reader and code types are template arguments, so the row's kind has to be mapped to them
        // by hand; a new Kind needs its own case.
        switch (c.kind) {
        case Kind::Lcp:
            runSubproto<PPP::LcpRawReader, PPP::Lcp::Code>(c);
            break;
        case Kind::Ipcp:
            runSubproto<PPP::IpcpRawReader, PPP::Ipcp::Code>(c);
            break;
        // The client side takes only the answers in the table, codes 2 and 3; a request, code 1,
        // is refused as BadCode.
        case Kind::Pap:
            runSubproto<PPP::PapClientRawReader, PPP::Pap::Code>(c);
            break;
        case Kind::Eap:
            runSubproto<PPP::EapRawReader, PPP::Eap::Code>(c);
            break;
        }
    }
}

// The generic reader accepts every code.
TEST(SubprotoReader, TemplateAcceptsEveryCode)
{
    // The fixed underlying type lets the enum hold any code although it names none.
    enum Code : int {};
    ReaderEnd<PPP::SubprotoHeader<Code>, PPP::SubprotoReaderError> end;
    PPP::SubprotoReader<Code> reader(&end, &end);
    // Code 255, the largest a byte can hold, with identifier 0 and length 4, the bare header.
    std::string d = fromHexStr("ff000004");
    reader.addDatagram(d.data(), d.size());
    ASSERT_EQ(end.payloads.size(), 1u);
    EXPECT_EQ(static_cast<int>(end.payloads[0].first.code), 255);
}

} // namespace varm_stream_test
