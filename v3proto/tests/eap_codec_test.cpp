// The EAP method's message codec and the client's packet reader and writer.
#include "ppp/eap_reader.h"
#include "stream_fakes.h"
#include "v3_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace eap_codec_test {

using namespace v3test;

namespace {

EAP::MessageBuffer buf(const std::string &hex)
{
    Bytes b = vrt::test::fromHex(hex);
    return EAP::MessageBuffer(b.begin(), b.end());
}

std::string hexOfBuf(const EAP::MessageBuffer &b) { return vrt::test::toHex(b.data(), b.size()); }

TEST(EapCodec, UnpackTable)
{
    struct Case {
        const char *hex;
        bool valid;
        size_t records;
    } cases[] = {
        {"00000000", true, 0},                      // no records
        {"00000005" "01000541 42", true, 1},        // one record of two data bytes
        {"00000003" "000003", true, 1},             // type 0, empty
        {"00000004" "11000461", true, 1},           // type 17
        {"00000004" "12000461", true, 1},           // type 18
        {"00000004" "13000461", false, 0},          // type 19
        {"", false, 0},                             // no length
        {"000000", false, 0},                       // short length
        {"00000005" "01000541", false, 0},          // L larger than what follows
        {"00000003" "01000541", false, 0},          // L smaller than what follows
        {"00000002" "0100", false, 0},              // record header cut
        {"00000001" "01", false, 0},                // only the type
        {"00000003" "010002", false, 0},            // record length below 3
        {"00000004" "01000541", false, 0},          // record ends past the message
        {"00000008" "010003" "01000541", false, 1}, // second record runs past the end
    };
    for (const Case &c : cases) {
        std::string hex = c.hex;
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        EAP::Message m;
        EXPECT_EQ(EAP::unpack(buf(hex), m), c.valid) << hex;
        if (c.valid) {
            EXPECT_EQ(m.records.size(), c.records) << hex;
        }
    }
    EAP::Message m;
    ASSERT_TRUE(EAP::unpack(buf("00000005" "01000541 42"), m));
    EXPECT_EQ(m.records[0].type, EAP::Record::OpaqueBlock);
    EXPECT_EQ(m.records[0].data, (std::vector<uint8_t>{0x41, 0x42}));
    EXPECT_EQ(m.dataSize, 2u);
}

TEST(EapCodec, PackWritesLengthsAndRoundTrips)
{
    EAP::Message m;
    std::string a(32, 'a'), b(16, 'b'), c(4, 'c');
    m.add(EAP::Record::OpaqueBlock, a.data(), a.size());
    m.add(EAP::Record::ClientRandom, b.data(), b.size());
    m.add(EAP::Record::ClientVersion, c.data(), c.size());
    EXPECT_EQ(m.dataSize, 52u);
    EAP::MessageBuffer out{0xEE}; // pack appends
    ASSERT_TRUE(EAP::pack(m, out));
    ASSERT_EQ(out.size(), 1u + 4 + 61);
    EXPECT_EQ(hexOfBuf(EAP::MessageBuffer(out.begin(), out.begin() + 8)), "ee0000003d010023");
    EXPECT_EQ(out[1 + 4 + 35], 0x02);
    EXPECT_EQ(out[1 + 4 + 35 + 19], 0x12);

    EAP::MessageBuffer packed(out.begin() + 1, out.end());
    EAP::Message back;
    ASSERT_TRUE(EAP::unpack(packed, back));
    ASSERT_EQ(back.records.size(), 3u);
    EXPECT_EQ(back.dataSize, 52u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.records[i].type, m.records[i].type);
        EXPECT_EQ(back.records[i].data, m.records[i].data);
    }
    // An empty message packs to four zero bytes.
    EAP::MessageBuffer empty;
    EAP::pack(EAP::Message(), empty);
    EXPECT_EQ(hexOfBuf(empty), "00000000");
}

struct Events : EAP::EapEvent {
    std::vector<std::string> seen;
    std::vector<EAP::MessageBuffer> messages;
    void onBeginAuth(int id) override { seen.push_back("begin " + std::to_string(id)); }
    void onProcessMessageReceive(int id) override { seen.push_back("fragment " + std::to_string(id)); }
    void onProcessFrameAck(int id) override { seen.push_back("ack " + std::to_string(id)); }
    void onMessageReceived(int id, const EAP::MessageBuffer &m) override
    {
        seen.push_back("message " + std::to_string(id));
        messages.push_back(m);
    }
    void onFinishAuth(int id, bool success) override
    {
        seen.push_back((success ? "success " : "failure ") + std::to_string(id));
    }
    void onBadSize(int id) override { seen.push_back("badsize " + std::to_string(id)); }
    void onHeaderError(HeaderError e) override { seen.push_back("header " + std::to_string(int(e))); }
    void onMessageTooLong(int id) override { seen.push_back("toolong " + std::to_string(id)); }
};

std::vector<std::string> readAll(const std::vector<std::string> &packets, Events *events = nullptr)
{
    Events local;
    Events &e = events ? *events : local;
    EAP::ClientReader reader(&e);
    for (const auto &p : packets) {
        std::string d = fromHexStr(p);
        reader.addDatagram(d.data(), d.size());
    }
    return e.seen;
}

using Seen = std::vector<std::string>;

TEST(EapReader, PacketTable)
{
    clearCaptured();
    struct Case {
        std::vector<std::string> packets;
        Seen seen;
    } cases[] = {
        {{"01070005" "01"}, {"begin 7"}},
        {{"01070009" "01" "6e616d65"}, {"begin 7"}},
        {{"01080005" "97"}, {"ack 8"}},                       // a lone 151: no message, no answer
        {{"01090006" "9701"}, {"message 9"}},                  // empty first and last fragment
        {{"0309000a" "01020304 0506"}, {"success 9"}},        // payload ignored
        {{"04090005" "00"}, {"failure 9"}},
        {{"03090004"}, {"success 9"}},
        {{"01090004"}, {"badsize 9"}},
        {{""}, {"header 1"}},
        {{"05090004"}, {"header 2"}},
        {{"010900"}, {"header 1"}},
        {{"01090005"}, {"header 0"}},
        {{"0109000601"}, {"header 0"}},
        {{"01090005" "02"}, {}},                              // neither Identity nor the method
        {{"02090005" "01"}, {}},                              // the client's own code
        {{"00090004"}, {}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> packets;
        for (std::string p : c.packets) {
            p.erase(std::remove(p.begin(), p.end(), ' '), p.end());
            packets.push_back(p);
        }
        EXPECT_EQ(readAll(packets), c.seen) << c.packets[0];
    }
    EXPECT_TRUE(logged("EAP: request of type 2 dropped (9)"));
    EXPECT_TRUE(logged("EAP: packet of code 2 dropped (9)"));
    EXPECT_TRUE(logged("EAP: packet of code 0 dropped (9)"));
}

TEST(EapReader, ReassemblesFragments)
{
    Events e;
    Seen seen = readAll({"01040009" "9703" "616263", "01050008" "9702" "6465", "01060007" "9700" "66"}, &e);
    EXPECT_EQ(seen, (Seen{"fragment 4", "fragment 5", "message 6"}));
    ASSERT_EQ(e.messages.size(), 1u);
    EXPECT_EQ(hexOfBuf(e.messages[0]), "616263646566");

    // A first fragment empties what an unfinished message left; after a
    // delivered message the next one starts empty even without the flag.
    Events f;
    readAll({"01040008" "9703" "6162", "01050007" "9701" "78", "01060007" "9700" "79"}, &f);
    ASSERT_EQ(f.messages.size(), 2u);
    EXPECT_EQ(hexOfBuf(f.messages[0]), "78");
    EXPECT_EQ(hexOfBuf(f.messages[1]), "79");

    // Other flag bits carry nothing.
    Events g;
    EXPECT_EQ(readAll({"01040007" "97ff" "61", "01050007" "97fc" "62"}, &g),
              (Seen{"fragment 4", "message 5"}));
    EXPECT_EQ(hexOfBuf(g.messages[0]), "6162");
}

// A message is bounded by the length its first four bytes announce and by a
// fixed maximum: past either, the reader reports it once and drops the rest
// of its fragments unacknowledged, until the next first fragment.
TEST(EapReader, BoundsReassembly)
{
    struct Case {
        const char *name;
        std::vector<std::string> packets;
        Seen seen;
    } cases[] = {
        {"exactly as announced",
         {"0104000a" "9703" "00000004", "01050008" "9702" "6162", "01060008" "9700" "6364"},
         {"fragment 4", "fragment 5", "message 6"}},
        {"one byte more than announced",
         {"0104000a" "9703" "00000002", "01050008" "9702" "6162", "01060007" "9700" "63",
          "01070007" "9702" "64"},
         {"fragment 4", "fragment 5", "toolong 6"}},
        {"a new first fragment starts afresh",
         {"0104000a" "9703" "00000000", "01050007" "9702" "61", "01060007" "9701" "78"},
         {"fragment 4", "toolong 5", "message 6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readAll(c.packets), c.seen);
    }

    // Fragments without end and without a usable announced length: the
    // fixed maximum ends the message.
    Events e;
    EAP::ClientReader reader(&e);
    const std::string chunk = fromHexStr("010003fe" "9702") + std::string(1016, 'x');
    size_t fragments = 0;
    for (int i = 0; i < 100001; ++i) {
        std::string p = chunk;
        p[1] = static_cast<char>(i & 0xFF);
        if (i == 0)
            p[5] = 0x03;
        reader.addDatagram(p.data(), p.size());
    }
    for (const auto &s : e.seen)
        fragments += s.rfind("fragment", 0) == 0;
    EXPECT_EQ(fragments, EAP::kMaxMessageSize / 1016);
    ASSERT_EQ(e.seen.size(), fragments + 1);
    EXPECT_EQ(e.seen.back(), "toolong " + std::to_string(EAP::kMaxMessageSize / 1016 & 0xFF));
    EXPECT_TRUE(e.messages.empty());
}

TEST(EapStream, WritesResponses)
{
    Collector out;
    FilterErrors errors;
    EAP::ClientStream stream(&out, &errors);
    EAP::Message m;
    m.add(EAP::Record::ClientCert, "xy", 2);
    stream.writeMessage(0x2A, m);
    stream.writeMessageBuffer(0x2B, buf("00000000"));
    stream.m_header = {PPP::Eap::Success, 0x2C};
    stream << std::string();
    ASSERT_EQ(out.frames.size(), 3u);
    EXPECT_EQ(hexOf(out.frames[0]), "022a000f" "9701" "00000005" "0500057879");
    EXPECT_EQ(hexOf(out.frames[1]), "022b000a" "9701" "00000000");
    EXPECT_EQ(hexOf(out.frames[2]), "032c0004");

    // A message that does not fit the 16-bit length is refused whole.
    EAP::MessageBuffer big(65530, 0);
    stream.writeMessageBuffer(1, big);
    EXPECT_EQ(out.frames.size(), 3u);
    ASSERT_EQ(errors.errors.size(), 1u);
    EXPECT_EQ(errors.errors[0], AbstractFilter::FilterTooBig);
}

} // namespace

} // namespace eap_codec_test
