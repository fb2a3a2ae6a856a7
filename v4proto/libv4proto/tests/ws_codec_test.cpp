// The framing layer of the tunnel connection: frame writers, the frame
// reader over arbitrary chunking, the upgrade request and the upgrade answer.
#include "connection/ws/ws_error.h"
#include "connection/ws/ws_protocol.h"
#include "pki_fixtures.h"
#include "test_util.h"
#include "v4proto_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ws_codec_test {

using namespace v4proto::connection;
using vrt::test::Bytes;
using vrt::test::fromHex;
using vrt::test::toHex;

namespace {

// Copies header and payload out of the frame as one run of f->total bytes, so that gtest can
// compare and print them. The copy also lets callers pass a temporary frame.
Bytes frameBytes(const WsFrame &f) { return Bytes(f->data.get(), f->data.get() + f->total); }

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The result includes the header written by wrapIpPacket, so its length depends on the payload:
// 1400 bytes give a 4-byte header and 1404 bytes in all, 300 give 304. The cut positions in the
// Reader table count from the start of that header.
Bytes binaryFrame(size_t payload, uint8_t fill)
{
    Bytes data(payload, fill);
    return frameBytes(WsProtocol::wrapIpPacket(data.data(), data.size()));
}

// Half-open range: from is included, to is not, and both must lie within b. slice(a, 1403, 1404)
// is thus the last byte of a 1404-byte frame.
Bytes slice(const Bytes &b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }

// Records everything a protocol reports.
struct Recorder {
    // The callbacks set in the constructor hold this Recorder's address, so a Recorder must not be
    // copied or moved: the callbacks of a copy would go on writing into the first object.
    ws::protocol proto;
    std::vector<std::string> events; // "<kind> <payload length>" in order of arrival
    // Runs parallel to events: payloads[i] holds the bytes of events[i].
    std::vector<Bytes> payloads;
    std::vector<boost::system::error_code> errors;
    // One entry per callback, so a list reported twice shows up as two entries rather than as a
    // longer one.
    std::vector<std::vector<std::string>> serverLists;
    std::vector<std::string> sentTexts;

    Recorder()
    {
        // A local of the constructor that the data callbacks need long afterwards. They therefore
        // capture it by value with [=]; a reference to it would dangle as soon as the constructor
        // returns.
        auto record = [this](const char *kind, const uint8_t *p, size_t n) {
            events.push_back(std::string(kind) + " " + std::to_string(n));
            // The bytes must be copied here, because p can point into the buffer given to
            // feedBinaryData, and feed() drops that buffer when it returns.
            payloads.emplace_back(p, p + n);
        };
        proto.onBinaryData = [=](const uint8_t *p, size_t n) { record("binary", p, n); };
        proto.onStringData = [=](const std::string &s) {
            record("text", reinterpret_cast<const uint8_t *>(s.data()), s.size());
        };
        proto.onPing = [=](const uint8_t *p, size_t n) { record("ping", p, n); };
        // The return value is the round trip that the protocol hands on to onHeartbeat when it is
        // positive. Returning 0 keeps pongs in these tests from reaching onHeartbeat, which is
        // left unset here.
        proto.onPong = [=](const uint8_t *p, size_t n) -> int64_t {
            record("pong", p, n);
            return 0;
        };
        proto.onError = [this](const boost::system::error_code &e) { errors.push_back(e); };
        proto.onServerUnavaible = [this](const std::vector<std::string> &s) { serverLists.push_back(s); };
        proto.onSendText = [this](const std::string &t) { sentTexts.push_back(t); };
    }

    // Returns how many frames this chunk completed, not the frames themselves: they can point into
    // the local buffer, which is gone after the return. The count includes close frames, although
    // those add nothing to events.
    size_t feed(const Bytes &chunk)
    {
        std::vector<char> buffer(chunk.begin(), chunk.end());
        // The seven surplus bytes make the vector longer than the count passed in. A reader that
        // went by buffer.size() would take them for frame data and change the pending length or
        // the delivered frames.
        buffer.resize(buffer.size() + 7, 'x'); // only `count` bytes are read
        return proto.feedBinaryData(buffer, chunk.size()).size();
    }
    void feedHttp(const std::string &chunk) { proto.feedHttpResponse(chunk.data(), chunk.size()); }
};

} // namespace

// Header forms by payload length, the ping layout, the pong of a server ping.
TEST(WsCodec, Writers)
{
    // The lengths sit on both sides of each change of form. Up to 125 the second byte is the
    // length itself; 126 announces two big-endian bytes, so 1400 is 05 78 (5 * 256 + 120); 127
    // announces four, so 70000 is 00 01 11 70. RFC 6455 puts eight bytes after 127, so this long
    // form is particular to this protocol and both ends must agree on it. The writer also frames
    // lengths above 65535, which the reader refuses.
    struct Case {
        size_t length;
        const char *header;
    } cases[] = {
        {0, "82 00"},
        {125, "82 7D"},
        {126, "82 7E 00 7E"},
        {1400, "82 7E 05 78"},
        {65535, "82 7E FF FF"},
        {65536, "82 7F 00 01 00 00"},
        {70000, "82 7F 00 01 11 70"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        Bytes payload = vrt::test::randomBytes(c.length, c.length);
        // With length 0 the vector's data() may be null, so the writer has to accept a null
        // pointer together with size 0.
        WsFrame f = WsProtocol::wrapIpPacket(payload.data(), payload.size());
        Bytes header = fromHex(c.header);
        EXPECT_EQ(f->headerLength, header.size());
        EXPECT_EQ(f->payloadLength, c.length);
        EXPECT_EQ(f->total, header.size() + c.length);
        EXPECT_EQ(frameBytes(f), concat({header, payload}));
        EXPECT_EQ(WsProtocol::createWsHeader(WsMessage::Binary, c.length), header);

        // writeMessage works in place: the vector goes in holding the bare payload and comes out
        // holding the whole frame. It must give the same bytes as wrapIpPacket, hence the copy of
        // the payload.
        std::vector<uint8_t> framed(payload);
        WsProtocol().writeMessage(WsMessage::Binary, framed);
        EXPECT_EQ(framed, frameBytes(f));
    }

    // 89 is FIN plus opcode 9 and 10 is the payload length 16. The payload is the id in four
    // little-endian bytes, four zero bytes, then the value in eight little-endian bytes: 258 is
    // 0x0102 and appears as 02 01. The byte order is the reverse of the one used for lengths in
    // the header.
    WsFrame ping = WsProtocol::generatePingPacket(1, 258);
    EXPECT_EQ(toHex(frameBytes(ping)), toHex(fromHex("89 10 01 00 00 00 00 00 00 00 02 01 00 00 00 00 00 00")));
    EXPECT_EQ(ping->headerLength, 2u);
    EXPECT_EQ(ping->payloadLength, 16u);
    // The id is taken as unsigned 32 bits, the value as signed 64.
    EXPECT_EQ(toHex(frameBytes(WsProtocol::generatePingPacket(-1, -2))),
              toHex(fromHex("89 10 FF FF FF FF 00 00 00 00 FE FF FF FF FF FF FF FF")));

    // 125 is the longest payload that fits the one-byte length, and the most RFC 6455 allows in a
    // control frame. The pong repeats the ping's payload unchanged behind its own header.
    Bytes serverPing = vrt::test::randomBytes(125, 7);
    EXPECT_EQ(frameBytes(WsProtocol::generatePongPacket(serverPing.data(), serverPing.size())),
              concat({fromHex("8A 7D"), serverPing}));
    EXPECT_EQ(WsProtocol::createWsHeader(WsMessage::Text, 3), fromHex("81 03"));
}

// One table over chunkings of received bytes: what is delivered after each
// chunk, what stays pending, and when the connection is refused.
TEST(WsCodec, Reader)
{
    // Each of these is 1404 bytes long, a 4-byte header and 1400 of payload. The differing fill
    // bytes tell them apart when a frame is dumped; the table itself compares kinds and lengths.
    const Bytes a = binaryFrame(1400, 0xA1), b = binaryFrame(1400, 0xB2), c = binaryFrame(1400, 0xC3);
    // The largest frame accepted: 65535 bytes in the 4-byte length form.
    const Bytes big = concat({fromHex("82 7F 00 00 FF FF"), Bytes(65535, 0x5A)});
    const Bytes text = fromHex("81 02 7B 7D"), ping = fromHex("89 03 01 02 03"), pong = fromHex("8A 00"),
                close = fromHex("88 00");
    struct Case {
        const char *name;
        // Each entry is one call of feedBinaryData, so the cuts need not fall on frame borders. In
        // the row on RSV and mask bits, F2 still reads as opcode 2 and 82 as length 2; AA BB is
        // then the payload itself, as no masking key is read from the stream.
        std::vector<Bytes> chunks;
        // One number per chunk, counting returned frames. It can exceed the events: the chunk with
        // every kind returns 5 frames but records 4 events, since the close frame is reported
        // through onError.
        std::vector<size_t> deliveredAfterChunk;
        std::vector<std::string> events;
        // Counts raw bytes, header included: half of c leaves 702. After a refusal it is 0,
        // because whatever was left, such as frame b behind the unknown opcode, is dropped and not
        // kept for later.
        size_t pendingAtEnd;
        // Three cases share this field: -1 for no error, 0 for the report of a close frame, and
        // otherwise the code expected in fatalCategory, with the connection Closed.
        int fatal; // -1: none
    } cases[] = {
        {"one frame per chunk", {a, b}, {1, 1}, {"binary 1400", "binary 1400"}, 0, -1},
        {"a frame over two chunks is delivered once, with its last byte",
         {slice(a, 0, 700), slice(a, 700, 1403), slice(a, 1403, 1404)}, {0, 0, 1}, {"binary 1400"}, 0, -1},
        {"two and a half frames deliver two and keep the half",
         {concat({a, b, slice(c, 0, 702)})}, {2}, {"binary 1400", "binary 1400"}, 702, -1},
        {"the half completes with the next chunk, which is read on in place",
         {concat({a, slice(b, 0, 702)}), concat({slice(b, 702, 1404), c, text})}, {1, 3},
         {"binary 1400", "binary 1400", "binary 1400", "text 2"}, 0, -1},
        {"a chunk ending inside the extended length stays pending",
         {fromHex("82 7E"), fromHex("05"), concat({slice(a, 3, 1404), fromHex("82")})}, {0, 0, 1},
         {"binary 1400"}, 1, -1},
        {"a chunk ending inside the 4-byte length stays pending",
         {slice(big, 0, 4), slice(big, 4, 65541)}, {0, 1}, {"binary 65535"}, 0, -1},
        {"a maximal frame short of one byte is all that is ever kept",
         {slice(big, 0, 65540), slice(big, 65540, 65541)}, {0, 1}, {"binary 65535"}, 0, -1},
        {"RSV bits and the mask bit change nothing", {fromHex("F2 82 AA BB"), fromHex("72 01 CC")}, {1, 1},
         {"binary 2", "binary 1"}, 0, -1},
        {"FIN clear is accepted", {fromHex("02 01 CC")}, {1}, {"binary 1"}, 0, -1},
        {"every kind in one chunk, in order", {concat({text, a, ping, pong, close})}, {5},
         {"text 2", "binary 1400", "ping 3", "pong 0"}, 0, 0},
        {"an unknown opcode closes after the frames before it", {concat({a, fromHex("83 00"), b})}, {1},
         {"binary 1400"}, 0, v4proto::InternalFatalError},
        {"an unknown opcode at the head of pending bytes closes", {fromHex("8B"), fromHex("00")}, {0, 0}, {}, 0,
         v4proto::InternalFatalError},
        {"a length over 65535 closes before its payload arrives", {fromHex("82 7F 00 01 00 00")}, {0}, {}, 0,
         v4proto::InternalFatalError},
        {"an oversized length split over chunks closes", {fromHex("82"), fromHex("7F 00 01"), fromHex("00 00")},
         {0, 0, 0}, {}, 0, v4proto::InternalFatalError},
        {"nothing is read after the connection was refused", {fromHex("8F"), a}, {0, 0}, {}, 0,
         v4proto::InternalFatalError},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new protocol for each row, since pending bytes and the Closed state would otherwise
        // carry over into the next one.
        Recorder r;
        std::vector<size_t> delivered;
        for (const Bytes &chunk : k.chunks)
            delivered.push_back(r.feed(chunk));
        EXPECT_EQ(delivered, k.deliveredAfterChunk);
        EXPECT_EQ(r.events, k.events);
        EXPECT_EQ(r.proto.pendingLength(), k.pendingAtEnd);
        if (k.fatal < 0) {
            EXPECT_TRUE(r.errors.empty());
            // No upgrade has taken place here, so the protocol is still Connecting. The reader
            // delivers frames in that state too, which is why the check is for not Closed instead
            // of Open.
            EXPECT_NE(r.proto.state(), ws::Closed);
        } else if (k.fatal == 0) {
            // A close frame is only a report.
            ASSERT_EQ(r.errors.size(), 1u);
            // Comparing error codes covers the category as well as the value. That matters here
            // because the value is 0, and the category is what marks this as the report of a close
            // frame.
            EXPECT_EQ(r.errors[0], boost::system::error_code(0, ws::error::nonfatalCategory));
            EXPECT_NE(r.proto.state(), ws::Closed);
        } else {
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0], boost::system::error_code(k.fatal, ws::error::fatalCategory));
            // A single error and the state Closed go together, even when further chunks follow the
            // refused one.
            EXPECT_EQ(r.proto.state(), ws::Closed);
        }
    }
}

TEST(WsCodec, ReaderPayloadsAndReturnedFrames)
{
    Recorder r;
    const Bytes a = binaryFrame(300, 0x11);
    std::vector<char> buffer(a.begin(), a.end());
    // Adds a complete text frame of four bytes and the first byte of another frame, so 309 bytes
    // hold two frames and one pending byte. The buffer must be complete before it is fed, as
    // growing it later could move the bytes the frames point to.
    buffer.insert(buffer.end(), {'\x81', '\x02', 'o', 'k', '\x82'});
    auto frames = r.proto.feedBinaryData(buffer, buffer.size());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].opCode(), WsMessage::Binary);
    EXPECT_TRUE(frames[0].isFull());
    EXPECT_FALSE(frames[0].needMore());
    // bufLength covers the whole frame and payloadLength just the data: 300 needs the two-byte
    // length form, hence 4 + 300 = 304.
    EXPECT_EQ(frames[0].bufLength(), 304u);
    EXPECT_EQ(frames[0].payloadLength(), 300u);
    // Read in place: the payload points into the caller's buffer.
    EXPECT_EQ(frames[0].payloadBegin(), reinterpret_cast<const uint8_t *>(buffer.data()) + 4);
    EXPECT_EQ(frames[1].opCode(), WsMessage::Text);
    EXPECT_EQ(std::string(frames[1].payloadBegin(), frames[1].payloadEnd()), "ok");
    EXPECT_EQ(r.payloads[0], Bytes(300, 0x11));
    EXPECT_EQ(r.proto.pendingLength(), 1u);
}

TEST(WsCodec, PongRoundTripGoesToHeartbeatOnlyWhenPositive)
{
    // A bare protocol instead of a Recorder, because the Recorder's onPong returns 0 and nothing
    // would reach the heartbeat.
    ws::protocol proto;
    std::vector<int64_t> reported;
    int64_t next = 0;
    // next is captured by reference, so each round of the loop below chooses what the following
    // pong returns.
    proto.onPong = [&](const uint8_t *, size_t) { return next; };
    proto.onHeartbeat = [&](int64_t rtt) { reported.push_back(rtt); };
    // 5 and 7 are passed on; 0 and -1 are dropped. An onPong handler can thus return 0 or less to
    // say that it has no round trip to report.
    for (int64_t v : {int64_t(5), int64_t(0), int64_t(-1), int64_t(7)}) {
        next = v;
        std::vector<char> pong{'\x8A', '\x00'};
        proto.feedBinaryData(pong, pong.size());
    }
    EXPECT_EQ(reported, (std::vector<int64_t>{5, 7}));
}

TEST(WsCodec, StateMachine)
{
    EXPECT_EQ(ws::stateToStr(ws::Connecting), "Connecting");
    EXPECT_EQ(ws::stateToStr(ws::Open), "Open");
    EXPECT_EQ(ws::stateToStr(ws::Closing), "Closing");
    EXPECT_EQ(ws::stateToStr(ws::Closed), "Closed");
    // A value outside the enum gives an empty string, here and for events below.
    EXPECT_EQ(ws::stateToStr(static_cast<ws::State>(4)), "");
    EXPECT_EQ(ws::eventToStr(ws::onHttpHandshakeSuccess), "onHttpHandshakeSuccess");
    EXPECT_EQ(ws::eventToStr(ws::onData), "onData");
    EXPECT_EQ(ws::eventToStr(ws::onError), "onError");
    EXPECT_EQ(ws::eventToStr(ws::onClose), "onClose");
    EXPECT_EQ(ws::eventToStr(static_cast<ws::Event>(-1)), "");

    // (path to the state, event) -> state; no event leads into Closing.
    struct Row {
        // Events that bring a new machine to the starting state: none for Connecting, a handshake
        // success for Open, an error or a close for Closed. The rows show that onData never
        // changes the state and that Closed is final, since even a handshake success does not
        // reopen it.
        std::vector<ws::Event> path;
        ws::Event event;
        ws::State next;
    } rows[] = {
        {{}, ws::onHttpHandshakeSuccess, ws::Open},
        {{}, ws::onData, ws::Connecting},
        {{}, ws::onError, ws::Closed},
        {{}, ws::onClose, ws::Closed},
        {{ws::onHttpHandshakeSuccess}, ws::onHttpHandshakeSuccess, ws::Open},
        {{ws::onHttpHandshakeSuccess}, ws::onData, ws::Open},
        {{ws::onHttpHandshakeSuccess}, ws::onError, ws::Closed},
        {{ws::onHttpHandshakeSuccess}, ws::onClose, ws::Closed},
        {{ws::onError}, ws::onHttpHandshakeSuccess, ws::Closed},
        {{ws::onError}, ws::onData, ws::Closed},
        {{ws::onClose}, ws::onError, ws::Closed},
        {{ws::onClose}, ws::onClose, ws::Closed},
    };
    for (const Row &row : rows) {
        ws::fsm m;
        for (ws::Event e : row.path)
            m.onEvent(e);
        m.onEvent(row.event);
        // The message names the event and the path length, as these rows carry no name for a
        // trace.
        EXPECT_EQ(m.state(), row.next) << ws::eventToStr(row.event) << " after " << row.path.size();
    }
}

TEST(WsCodec, UpgradeRequest)
{
    // Passes pointer and length rather than a C string, so a NUL inside a credential reaches the
    // check under test.
    auto secret = [](const std::string &s) {
        V4SecContainer c;
        c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
        return c;
    };
    // Stops before the blank line that ends an HTTP request, so that a row can append the
    // credential lines first and then the closing CR LF.
    const std::string head = "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                             "Host: vpn.example.test\r\n";
    struct Case {
        const char *name;
        // The rows with a NUL build the string with an explicit length. From a plain literal,
        // "iva\0nov" would end at "iva" and pass as a valid login. The credential lines are sent
        // when login and password are both non-empty; otherwise neither is checked nor sent.
        std::string host, login, password;
        std::string request; // empty: refused
        // A bad credential gives LoginFail, a bad address InternalFatalError. CR, LF and NUL are
        // refused because a line break would end the header line early: "ivanov\r\nX-Admin: 1"
        // would add a header of its own to the request.
        int refusal;
    } cases[] = {
        {"certificate mode", "vpn.example.test", "", "", head + "\r\n", 0},
        {"login mode", "vpn.example.test", "ivanov", "p\xC3\xA4ss w:rd",
         head + "UserLogin: ivanov\r\nUserPassword: p\xC3\xA4ss w:rd\r\n\r\n", 0},
        {"a login without password sends neither line", "vpn.example.test", "ivanov", "", head + "\r\n", 0},
        {"a password without login sends neither line", "vpn.example.test", "", "secret", head + "\r\n", 0},
        {"unused credentials are not looked at", "vpn.example.test", "iva\r\nnov", "", head + "\r\n", 0},
        {"the address as configured, no port", "10.0.0.1", "", "",
         "GET /wskaserv HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nHost: 10.0.0.1\r\n\r\n", 0},
        {"CR LF in the login", "vpn.example.test", "ivanov\r\nX-Admin: 1", "secret", "", v4proto::LoginFail},
        {"LF in the password", "vpn.example.test", "ivanov", "sec\nret", "", v4proto::LoginFail},
        {"NUL in the login", "vpn.example.test", std::string("iva\0nov", 7), "secret", "", v4proto::LoginFail},
        {"CR in the address", "vpn.example.test\r\nX: y", "", "", "", v4proto::InternalFatalError},
        {"NUL in the address", std::string("vpn\0x", 5), "ivanov", "secret", "", v4proto::InternalFatalError},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.proto.generateHandShake(c.host, secret(c.login), secret(c.password));
        if (c.refusal == 0) {
            ASSERT_EQ(r.sentTexts.size(), 1u);
            // Compares the request byte for byte, so the order and spelling of the header lines
            // are fixed too. The password goes out as its raw bytes, with blanks, colons and
            // non-ASCII characters unescaped.
            EXPECT_EQ(r.sentTexts[0], c.request);
            EXPECT_TRUE(r.errors.empty());
            // Sending the request does not open the connection; that is left to the answer.
            EXPECT_EQ(r.proto.state(), ws::Connecting);
        } else {
            // The check comes before anything is sent, so a refused request leaves no partial text
            // behind.
            EXPECT_TRUE(r.sentTexts.empty());
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0], boost::system::error_code(c.refusal, ws::error::fatalCategory));
            EXPECT_EQ(r.proto.state(), ws::Closed);
        }
    }
}

// Upgrade answers in chunks: the state reached, the error, the alternative
// servers reported.
TEST(WsCodec, UpgradeAnswer)
{
    // The status code decides: a 101 without any upgrade headers opens the connection as well, and
    // no Sec-WebSocket-Accept is needed.
    const std::string ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    const std::string busy = "HTTP/1.1 503 Service Unavailable\r\nOther-Servers: a,b\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char *name;
        // An empty list stands for the answer in ok cut into single bytes, filled in by the loop
        // below. State and errors are checked after the last chunk, not in between.
        std::vector<std::string> chunks;
        // A 503 that names servers leaves the state at Connecting without an error. A 503 whose
        // list is missing or has no usable entry ends in Closed, like the other unexpected codes.
        ws::State state;
        int fatal; // 0: none
        // The outer list has one entry per callback, the inner one the servers in it. Repeated
        // headers are joined into one report, and the value is split at commas, trimmed and freed
        // of empty pieces: "s1.test , ,s2.test:443," gives two servers.
        std::vector<std::vector<std::string>> servers;
    } cases[] = {
        {"101 in one chunk", {ok}, ws::Open, 0, {}},
        {"101 over two chunks", {ok.substr(0, 30), ok.substr(30)}, ws::Open, 0, {}},
        {"101 byte by byte", {}, ws::Open, 0, {}},
        {"101 without upgrade headers", {"HTTP/1.1 101 OK\r\n\r\n"}, ws::Open, 0, {}},
        {"101 with a body waits for it", {"HTTP/1.1 101 OK\r\nContent-Length: 3\r\n\r\nab", "c"}, ws::Open, 0, {}},
        {"400", {"HTTP/1.1 400 Bad Request\r\n\r\n"}, ws::Closed, v4proto::LoginFail, {}},
        {"403 acted on at the end of its headers", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 900\r\n\r\n"},
         ws::Closed, v4proto::LoginFail, {}},
        {"Closed stays Closed", {"HTTP/1.1 403 Forbidden\r\n\r\n", ok}, ws::Closed, v4proto::LoginFail, {}},
        {"503 with two servers, reported once", {busy, busy, "more"}, ws::Connecting, 0, {{"a", "b"}}},
        {"503 with one server", {"HTTP/1.1 503 x\r\nother-servers: a\r\n\r\n"}, ws::Connecting, 0, {{"a"}}},
        {"503 with the header repeated", {"HTTP/1.1 503 x\r\nOther-Servers: a\r\nOther-Servers: b\r\n\r\n"},
         ws::Connecting, 0, {{"a", "b"}}},
        {"503 servers with blanks and empty pieces",
         {"HTTP/1.1 503 x\r\nOther-Servers:  s1.test , ,s2.test:443,\r\n\r\n"}, ws::Connecting, 0,
         {{"s1.test", "s2.test:443"}}},
        {"503 without servers", {"HTTP/1.1 503 x\r\nContent-Length: 0\r\n\r\n"}, ws::Closed,
         v4proto::InternalFatalError, {}},
        {"503 with an empty list", {"HTTP/1.1 503 x\r\nOther-Servers: \r\n\r\n"}, ws::Closed,
         v4proto::InternalFatalError, {}},
        {"503 with only commas", {"HTTP/1.1 503 x\r\nOther-Servers: , ,\r\n\r\n"}, ws::Closed,
         v4proto::InternalFatalError, {}},
        {"200", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, ws::Closed, v4proto::InternalFatalError, {}},
        {"500", {"HTTP/1.1 500 Oops\r\n\r\n"}, ws::Closed, v4proto::InternalFatalError, {}},
        {"not HTTP", {"SSH-2.0-OpenSSH\r\n"}, ws::Closed, v4proto::InternalFatalError, {}},
        {"a header line with NUL", {std::string("HTTP/1.1 101 OK\r\nX: a\0b\r\n\r\n", 27)}, ws::Closed,
         v4proto::InternalFatalError, {}},
    };
    // Not const, because the row without chunks is filled in here.
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chunks.empty())
            for (char ch : ok)
                c.chunks.emplace_back(1, ch);
        Recorder r;
        for (const std::string &chunk : c.chunks)
            r.feedHttp(chunk);
        EXPECT_EQ(r.proto.state(), c.state);
        if (c.fatal == 0) {
            EXPECT_TRUE(r.errors.empty());
        } else {
            // Exactly one error even if more input follows, as in the row where a 101 arrives
            // after the 403.
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0], boost::system::error_code(c.fatal, ws::error::fatalCategory));
        }
        EXPECT_EQ(r.serverLists, c.servers);
    }
}

TEST(WsCodec, UpgradeAnswerSplitLogsNotReadyOnce)
{
    // Must exist before the first chunk is fed, so that it catches the messages logged on the way.
    v4test::LogCapture log;
    Recorder r;
    const std::string ok = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    // The first line takes 34 bytes, so the cut at 40 falls inside the header name "Upgrade" and
    // the parser has to wait for more.
    r.feedHttp(ok.substr(0, 40));
    EXPECT_EQ(r.proto.state(), ws::Connecting);
    r.feedHttp(ok.substr(40));
    EXPECT_EQ(r.proto.state(), ws::Open);
    const std::string text = log.text();
    const std::string line = "WebSocket feedHttpResponse not ready yet";
    // Equal first and last positions rule out a second occurrence, but they are also equal when
    // the line is absent, since both are npos. The next check excludes that case.
    EXPECT_EQ(text.find(line), text.rfind(line));
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_TRUE(log.contains("WebSocket feedHttpResponse http code : 101"));
}

// Frames the server sends right behind its 101 in the same chunk are not lost.
TEST(WsCodec, FramesBehindTheUpgradeAnswer)
{
    Recorder r;
    std::string chunk = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    // Six bytes: a complete text frame with the payload {} and the two header bytes of a binary
    // frame that announces three bytes.
    chunk += std::string("\x81\x02{}\x82\x03", 6);
    r.feedHttp(chunk);
    EXPECT_EQ(r.proto.state(), ws::Open);
    EXPECT_EQ(r.events, (std::vector<std::string>{"text 2"}));
    // The two header bytes wait in the same pending store that feedBinaryData uses, so the switch
    // from the HTTP answer to frames loses nothing. The three bytes fed next complete the binary
    // frame.
    EXPECT_EQ(r.proto.pendingLength(), 2u);
    r.feed(fromHex("01 02 03"));
    EXPECT_EQ(r.events, (std::vector<std::string>{"text 2", "binary 3"}));
}

} // namespace ws_codec_test
