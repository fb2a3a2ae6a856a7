// The host name of a ClientHello: hellos of openssl s_client and curl read
// from a real connection, the same bytes replayed in other segmentations,
// bytes held before the call, the refusals, and hellos rebuilt or mutated
// from a captured one, each of whose length fields must never let the walk
// read past its bytes (run it under ASan).
#include "Engine/Sni.h"

#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace sni_test {

namespace {

using Bytes = std::vector<uint8_t>;
using ArgvFor = std::function<std::vector<std::string>(unsigned short port)>;
using testing_coro::runMain;
using SystemError = utils::LogException<std::system_error>;

struct Captured {
    std::string name;
    Bytes bytes;
};

// Runs `argv` (a client aimed at the listener's port) and returns what
// GetSNI found and read on its connection. The client is killed afterwards:
// the handshake is never answered.
Captured captureFrom(const ArgvFor &argv)
{
    Captured out;
    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        vrt::test::TempDir dir;
        std::vector<std::string> args = argv(port);
        std::unique_ptr<vrt::test::BackgroundProcess> client;
        if (args.front() == "openssl")
            client = vrt::test::startOpenssl({args.begin() + 1, args.end()}, dir.file("client.out"));
        else
            client = std::make_unique<vrt::test::BackgroundProcess>(args, dir.file("client.out"));
        coro::TcpStream stream(acceptor.accept());
        out.name = engine::GetSNI(stream, out.bytes);
    });
    return out;
}

std::vector<std::string> opensslClient(unsigned short port, std::vector<std::string> more)
{
    std::vector<std::string> args{"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An ALPN list of ten long protocol names: a hello of about 2.7 kB.
std::string longAlpn()
{
    std::string list;
    for (char c = 'a'; c < 'a' + 10; ++c)
        list += (list.empty() ? "" : ",") + std::string(250, c);
    return list;
}

std::size_t recordSize(const Bytes &b)
{
    return 5 + ((std::size_t(b[3]) << 8) | b[4]);
}

const Captured &opensslHello()
{
    static const Captured hello =
        captureFrom([](unsigned short port) { return opensslClient(port, {"-servername", "res.test"}); });
    return hello;
}

const Captured &bigHello()
{
    static const Captured hello = captureFrom(
        [](unsigned short port) { return opensslClient(port, {"-servername", "big.res.test", "-alpn", longAlpn()}); });
    return hello;
}

std::vector<std::string> curlClient(unsigned short port)
{
    const std::string p = std::to_string(port);
    return {"curl", "-sk", "--max-time", "20", "--resolve", "res.test:" + p + ":127.0.0.1", "https://res.test:" + p + "/"};
}

const Captured &curlHello()
{
    static const Captured hello = captureFrom(curlClient);
    return hello;
}

TEST(GetSni, NamesTheHostThatRealClientsAskFor)
{
    struct Case {
        const char *label;
        ArgvFor argv;
        std::string name;
    };
    const Case cases[] = {
        {"openssl s_client -servername",
         [](unsigned short port) { return opensslClient(port, {"-servername", "res.test"}); }, "res.test"},
        {"curl --resolve", curlClient, "res.test"},
        {"openssl s_client, a hello over 2048 bytes",
         [](unsigned short port) { return opensslClient(port, {"-servername", "big.res.test", "-alpn", longAlpn()}); },
         "big.res.test"},
        {"openssl s_client -noservername", [](unsigned short port) { return opensslClient(port, {"-noservername"}); },
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Captured got = captureFrom(c.argv);
        EXPECT_EQ(got.name, c.name);
        ASSERT_GE(got.bytes.size(), 5u);
        EXPECT_EQ(got.bytes[0], 0x16);
        // The client waits for the server's answer: nothing follows its hello.
        EXPECT_EQ(got.bytes.size(), recordSize(got.bytes));
    }
    EXPECT_GT(bigHello().bytes.size(), 2048u);
}

// Sends `pieces` with short pauses between them to a connection of our own,
// then `after` in the same write as the last piece, and checks what GetSNI
// returns and what it leaves unread.
void replay(const std::vector<Bytes> &pieces, const Bytes &after, const std::string &name, Bytes held = {})
{
    Bytes sent = held;
    for (const Bytes &p : pieces)
        sent.insert(sent.end(), p.begin(), p.end());
    const std::size_t helloSize = recordSize(sent);
    sent.insert(sent.end(), after.begin(), after.end());

    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        pool.exec([&] {
            coro::TcpStream peer = testing_net::connectTo(port);
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                Bytes chunk = pieces[i];
                if (i + 1 == pieces.size())
                    chunk.insert(chunk.end(), after.begin(), after.end());
                if (!chunk.empty())
                    peer.write(chunk.data(), chunk.size());
                testing_net::sleepFor(std::chrono::milliseconds(5));
            }
            peer.close();
        });
        coro::TcpStream stream(acceptor.accept());
        Bytes buffer = held;
        EXPECT_EQ(engine::GetSNI(stream, buffer), name);
        // At least the whole record, never more than one first read.
        EXPECT_GE(buffer.size(), helloSize);
        if (helloSize > 2048) {
            EXPECT_EQ(buffer.size(), helloSize);
        }
        // What the buffer does not hold is still in the socket.
        Bytes rest(sent.size() - std::min(sent.size(), buffer.size()));
        if (!rest.empty())
            stream.read(rest.data(), rest.size());
        buffer.insert(buffer.end(), rest.begin(), rest.end());
        EXPECT_EQ(buffer, sent);
        pool.waitAll();
    });
}

Bytes slice(const Bytes &b, std::size_t from, std::size_t to = SIZE_MAX)
{
    return Bytes(b.begin() + from, b.begin() + std::min(to, b.size()));
}

TEST(GetSni, ReadsTheWholeRecordWhateverItsSegments)
{
    const Captured &small = opensslHello();
    const Captured &big = bigHello();
    ASSERT_EQ(small.name, "res.test");
    ASSERT_EQ(big.name, "big.res.test");
    const Bytes h = small.bytes;
    const Bytes b = big.bytes;
    const Bytes tail{'n', 'e', 'x', 't'};
    struct Case {
        const char *label;
        std::vector<Bytes> pieces;
        Bytes after;
        std::string name;
    };
    const Case cases[] = {
        {"whole in one segment", {h}, {}, "res.test"},
        {"a first segment of 3 bytes", {slice(h, 0, 3), slice(h, 3)}, {}, "res.test"},
        {"the header byte by byte", {slice(h, 0, 1), slice(h, 1, 2), slice(h, 2, 3), slice(h, 3, 4), slice(h, 4)},
         {}, "res.test"},
        {"header, then the body in two", {slice(h, 0, 5), slice(h, 5, 40), slice(h, 40)}, {}, "res.test"},
        {"more bytes after the hello", {h}, tail, "res.test"},
        {"a hello over 2048 bytes whole", {b}, {}, "big.res.test"},
        {"a hello over 2048 bytes with bytes after it", {b}, tail, "big.res.test"},
        {"a hello over 2048 bytes in small pieces", {slice(b, 0, 3), slice(b, 3, 2100), slice(b, 2100)}, tail,
         "big.res.test"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        replay(c.pieces, c.after, c.name);
    }
}

TEST(GetSni, StartsFromTheBytesTheCallerHolds)
{
    const Bytes h = opensslHello().bytes;
    // Everything held: no read at all, though the peer has nothing to send.
    replay({}, {}, "res.test", h);
    // Part of the header held: the rest is read.
    replay({slice(h, 3)}, {}, "res.test", slice(h, 0, 3));
    // The header held, the body not.
    replay({slice(h, 5, 50), slice(h, 50)}, {}, "res.test", slice(h, 0, 5));
}

// What GetSNI throws for `bytes` sent before the peer closes, and what the
// buffer holds then.
struct Failure {
    std::string what;
    bool system = false;
    Bytes buffer;
};

Failure failureFor(const Bytes &bytes)
{
    Failure f;
    runMain([&] {
        coro::Acceptor acceptor({boost::asio::ip::address_v4::loopback(), 0});
        const unsigned short port = acceptor.native().local_endpoint().port();
        coro::CoroPool pool;
        pool.exec([&] {
            coro::TcpStream peer = testing_net::connectTo(port);
            peer.write(bytes.data(), bytes.size());
            testing_net::sleepFor(std::chrono::milliseconds(20));
            peer.close();
        });
        coro::TcpStream stream(acceptor.accept());
        try {
            engine::GetSNI(stream, f.buffer);
            ADD_FAILURE() << "no failure";
        } catch (const SystemError &e) {
            f.system = true;
            f.what = e.what();
        } catch (const std::runtime_error &e) {
            f.what = e.what();
        }
        pool.waitAll();
    });
    return f;
}

TEST(GetSni, RefusesWhatIsNoHelloAndKeepsWhatArrived)
{
    const std::string http = "GET / HTTP/1.1\r\nHost: res.test\r\n\r\n";
    const Failure plain = failureFor(Bytes(http.begin(), http.end()));
    EXPECT_FALSE(plain.system);
    EXPECT_EQ(plain.what, "GetSNI: contentType != 0x16");
    EXPECT_EQ(plain.buffer, Bytes(http.begin(), http.end()));

    // Longer than any TLS record: refused at once, not waited for (the peer
    // would close, giving a system error instead).
    const Failure huge = failureFor({0x16, 0x03, 0x01, 0xff, 0xff, 0x01});
    EXPECT_FALSE(huge.system);
    EXPECT_EQ(huge.what, "GetSNI: record length 65535 exceeds the TLS limit");

    // The peer goes away within the record, and before a header is complete.
    const Bytes h = opensslHello().bytes;
    const Failure cut = failureFor(slice(h, 0, 100));
    EXPECT_TRUE(cut.system);
    EXPECT_EQ(cut.buffer, slice(h, 0, 100));
    const Failure early = failureFor(slice(h, 0, 3));
    EXPECT_TRUE(early.system);
    EXPECT_EQ(early.buffer, slice(h, 0, 3));
}

// A ClientHello record taken apart: everything before the extensions, and
// each extension as (type, data). `build` puts one together again with every
// length recomputed.
struct Hello {
    Bytes head; // record header, handshake header, version .. compression methods
    std::vector<std::pair<uint16_t, Bytes>> extensions;
    bool withExtensionBlock = true;

    static std::size_t be(const Bytes &b, std::size_t at, std::size_t width)
    {
        std::size_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | b.at(at + i);
        return v;
    }

    static Hello parse(const Bytes &b)
    {
        Hello h;
        std::size_t p = 43;
        p += 1 + b.at(p);
        p += 2 + be(b, p, 2);
        p += 1 + b.at(p);
        h.head = slice(b, 0, p);
        const std::size_t end = p + 2 + be(b, p, 2);
        for (p += 2; p < end;) {
            const std::size_t length = be(b, p + 2, 2);
            h.extensions.emplace_back(static_cast<uint16_t>(be(b, p, 2)), slice(b, p + 4, p + 4 + length));
            p += 4 + length;
        }
        return h;
    }

    Bytes build() const
    {
        Bytes block;
        for (const auto &[type, data] : extensions) {
            block.push_back(uint8_t(type >> 8));
            block.push_back(uint8_t(type));
            block.push_back(uint8_t(data.size() >> 8));
            block.push_back(uint8_t(data.size()));
            block.insert(block.end(), data.begin(), data.end());
        }
        Bytes out = head;
        if (withExtensionBlock) {
            out.push_back(uint8_t(block.size() >> 8));
            out.push_back(uint8_t(block.size()));
            out.insert(out.end(), block.begin(), block.end());
        }
        const std::size_t hello = out.size() - 9;
        out[6] = uint8_t(hello >> 16);
        out[7] = uint8_t(hello >> 8);
        out[8] = uint8_t(hello);
        out[3] = uint8_t((out.size() - 5) >> 8);
        out[4] = uint8_t(out.size() - 5);
        return out;
    }
};

// A server_name extension's data from (name type, name) entries.
Bytes serverNameList(const std::vector<std::pair<uint8_t, std::string>> &entries)
{
    Bytes list;
    for (const auto &[type, name] : entries) {
        list.push_back(type);
        list.push_back(uint8_t(name.size() >> 8));
        list.push_back(uint8_t(name.size()));
        list.insert(list.end(), name.begin(), name.end());
    }
    Bytes data{uint8_t(list.size() >> 8), uint8_t(list.size())};
    data.insert(data.end(), list.begin(), list.end());
    return data;
}

// Parses a copy in a heap block of exactly its size, so that ASan sees any
// read past it.
std::string nameOf(const Bytes &record)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[record.size()]);
    std::copy(record.begin(), record.end(), exact.get());
    return engine::serverNameFromRecord(exact.get(), record.size());
}

TEST(ServerNameFromRecord, WalksRebuiltHellos)
{
    const Hello real = Hello::parse(opensslHello().bytes);
    ASSERT_EQ(nameOf(real.build()), "res.test");

    auto withServerName = [&](const Bytes &data, bool last) {
        Hello h = real;
        h.extensions.erase(std::remove_if(h.extensions.begin(), h.extensions.end(),
                                          [](const auto &e) { return e.first == 0; }),
                           h.extensions.end());
        if (last)
            h.extensions.emplace_back(0, data);
        else
            h.extensions.insert(h.extensions.begin(), {0, data});
        return h.build();
    };
    Hello bare = real;
    bare.extensions.clear();
    bare.withExtensionBlock = false;
    Hello emptyBlock = real;
    emptyBlock.extensions.clear();
    Hello twice = real;
    twice.extensions.insert(twice.extensions.begin(), {0, serverNameList({{1, "other"}})});

    struct Case {
        const char *label;
        Bytes record;
        std::string name;
    };
    const Case cases[] = {
        {"server_name after every other extension", withServerName(serverNameList({{0, "last.test"}}), true),
         "last.test"},
        {"a hello without extensions", bare.build(), ""},
        {"an empty extension block", emptyBlock.build(), ""},
        {"server_name with an empty list", withServerName(serverNameList({}), false), ""},
        {"only entries of other name types", withServerName(serverNameList({{1, "a"}, {7, "b"}}), false), ""},
        {"host_name after an entry of another type", withServerName(serverNameList({{1, "x.test"}, {0, "y.test"}}), true),
         "y.test"},
        {"the first of two host_name entries", withServerName(serverNameList({{0, "one.test"}, {0, "two.test"}}), false),
         "one.test"},
        {"a later server_name after one without host_name", twice.build(), "res.test"},
        {"the name as sent, bytes and case kept", withServerName(serverNameList({{0, "Res.TEST."}}), false),
         "Res.TEST."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(nameOf(c.record), c.name);
    }
}

// Where each length field of a hello lies: (label, offset, width).
struct Field {
    std::string label;
    std::size_t at;
    std::size_t width;
};

std::vector<Field> lengthFields(const Bytes &b)
{
    std::vector<Field> fields{{"record", 3, 2}, {"handshake", 6, 3}, {"session id", 43, 1}};
    std::size_t p = 44 + b.at(43);
    fields.push_back({"cipher suites", p, 2});
    p += 2 + Hello::be(b, p, 2);
    fields.push_back({"compression methods", p, 1});
    p += 1 + b.at(p);
    fields.push_back({"extensions", p, 2});
    const std::size_t end = p + 2 + Hello::be(b, p, 2);
    for (p += 2; p < end;) {
        const std::size_t type = Hello::be(b, p, 2);
        const std::size_t length = Hello::be(b, p + 2, 2);
        fields.push_back({"extension " + std::to_string(type), p + 2, 2});
        if (type == 0) {
            fields.push_back({"server name list", p + 4, 2});
            for (std::size_t q = p + 6; q < p + 4 + length; q += 3 + Hello::be(b, q + 1, 2))
                fields.push_back({"server name entry", q + 1, 2});
        }
        p += 4 + length;
    }
    return fields;
}

TEST(ServerNameFromRecord, AnyMutatedLengthOfARealHelloNamesNothing)
{
    for (const Captured *captured : {&opensslHello(), &bigHello(), &curlHello()}) {
        const Bytes &real = captured->bytes;
        ASSERT_FALSE(captured->name.empty());
        ASSERT_EQ(nameOf(real), captured->name);
        for (const Field &f : lengthFields(real)) {
            const std::size_t value = Hello::be(real, f.at, f.width);
            const std::size_t all = (std::size_t(1) << (8 * f.width)) - 1;
            // Zero is left out: an extension emptied may leave the rest
            // a well-formed hello by chance.
            for (std::size_t mutated : {value + 1, value - 1, all}) {
                if (mutated == value || mutated > all)
                    continue;
                Bytes bad = real;
                for (std::size_t i = 0; i < f.width; ++i)
                    bad[f.at + i] = uint8_t(mutated >> (8 * (f.width - 1 - i)));
                SCOPED_TRACE(f.label + " " + std::to_string(value) + " -> " + std::to_string(mutated));
                EXPECT_EQ(nameOf(bad), "");
            }
        }
        // Every cut of the record names nothing either.
        for (std::size_t n = 0; n < real.size(); ++n) {
            const std::string name = nameOf(slice(real, 0, n));
            if (!name.empty()) {
                ADD_FAILURE() << "a record cut at " << n << " bytes gave \"" << name << "\"";
                break;
            }
        }
    }
}

} // namespace

} // namespace sni_test
