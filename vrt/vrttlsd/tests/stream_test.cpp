// TCP streams and the acceptor over loopback: echo with several clients,
// large and split transfers, the end of a stream, the texts of failures,
// and the acceptor's end with live handlers.
#include "Coro/Acceptor.h"
#include "Coro/CoroPool.h"
#include "Coro/ReadDeadline.h"
#include "Coro/Stream.h"
#include "log_capture.h"
#include "net_util.h"
#include "run_main.h"
#include "test_util.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace stream_test {

namespace {

using boost::asio::ip::tcp;
using coro::Acceptor;
using coro::CancelError;
using coro::CoroPool;
using coro::TcpStream;
using testing_coro::runMain;
using testing_net::connectTo;
using testing_net::sleepFor;
using testing_net::waitUntil;
using SystemError = utils::LogException<std::system_error>;

const tcp::endpoint AnyLoopbackPort{boost::asio::ip::address_v4::loopback(), 0};

unsigned short portOf(Acceptor &acceptor)
{
    return acceptor.native().local_endpoint().port();
}

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return s;
}

// Echoes until the peer goes away.
void echo(tcp::socket socket)
{
    TcpStream stream(std::move(socket));
    char buffer[4096];
    try {
        for (;;) {
            const std::size_t n = stream.readSome(buffer, sizeof buffer);
            stream.write(buffer, n);
        }
    } catch (const SystemError &) {
    }
}

TEST(Acceptor, EchoesForSeveralClientsAtOnce)
{
    runMain([] {
        CoroPool pool;
        unsigned short port = 0;
        pool.exec([&] {
            Acceptor acceptor(AnyLoopbackPort);
            port = portOf(acceptor);
            acceptor.run(echo);
        });
        ASSERT_NE(port, 0);
        int finished = 0;
        {
            CoroPool clients;
            for (unsigned c = 0; c < 4; ++c) {
                clients.exec([&, c] {
                    TcpStream stream = connectTo(port);
                    for (unsigned round = 0; round < 3; ++round) {
                        const std::string sent = pattern(1000 + c * 100 + round, c);
                        EXPECT_EQ(stream.write(sent.data(), sent.size()), sent.size());
                        std::string got(sent.size(), '\0');
                        EXPECT_EQ(stream.read(&got[0], got.size()), got.size());
                        EXPECT_EQ(got, sent) << "client " << c << " round " << round;
                    }
                    stream.close();
                    ++finished;
                });
            }
            clients.waitAll();
        }
        EXPECT_EQ(finished, 4);
        pool.cancelAll();
        pool.waitAll();
    });
}

TEST(Acceptor, OutOfDescriptorsPausesThenServesAgain)
{
    // A connection waits in the backlog while the process has no descriptor
    // left to take it: the acceptor says so once, keeps the port, and takes
    // the connection as soon as descriptors are free again.
    testing_log::CaptureScope logs;
    runMain([&] {
        CoroPool pool;
        unsigned short port = 0;
        pool.exec([&] {
            Acceptor acceptor(AnyLoopbackPort);
            port = portOf(acceptor);
            acceptor.run(echo);
        });
        ASSERT_NE(port, 0);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(client, 0);
        vrt::test::DescriptorsExhausted exhausted(client);
        EXPECT_TRUE(exhausted.ok());

        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);
        // Several retries' worth of pauses.
        sleepFor(coro::kAcceptRetryPause * 4);
        exhausted.release();

        char answer[4] = {};
        std::size_t got = 0;
        EXPECT_TRUE(waitUntil([&] {
            const ssize_t n = ::recv(client, answer + got, sizeof answer - got, MSG_DONTWAIT);
            if (n > 0)
                got += static_cast<std::size_t>(n);
            return got == sizeof answer;
        }, std::chrono::seconds(60)));
        EXPECT_EQ(std::string(answer, got), "ping");
        ::close(client);
        pool.cancelAll();
        pool.waitAll();
    });
    int lines = 0;
    for (const std::string &text : logs.texts())
        lines += text.find("Cannot accept a connection: ") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(logs.contains("Accepting connections again"));
}

TEST(Stream, LargeWriteArrivesWholeAndSplitWritesMakeOneRead)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        const unsigned short port = portOf(acceptor);
        const std::string big = pattern(200000, 3);
        const std::string parts[] = {"first ", "second, a little longer ", "third"};
        CoroPool pool;
        pool.exec([&] {
            TcpStream client = connectTo(port);
            // The peer reads only after a while: the write goes out in
            // several partial sends.
            EXPECT_EQ(client.write(big.data(), big.size()), big.size());
            for (const std::string &part : parts) {
                EXPECT_EQ(client.write(part.data(), part.size()), part.size());
                sleepFor(std::chrono::milliseconds(10));
            }
            client.close();
        });
        TcpStream server(acceptor.accept());
        sleepFor(std::chrono::milliseconds(50));
        std::string got(big.size(), '\0');
        EXPECT_EQ(server.read(&got[0], got.size()), big.size());
        EXPECT_TRUE(got == big);

        const std::string joined = std::string(parts[0]) + parts[1] + parts[2];
        std::string rest(joined.size(), '\0');
        EXPECT_EQ(server.read(&rest[0], rest.size()), joined.size());
        EXPECT_EQ(rest, joined);

        // The peer has closed: the end of the stream is an error, not 0.
        char byte;
        try {
            server.readSome(&byte, 1);
            ADD_FAILURE() << "readSome returned at the end of the stream";
        } catch (const SystemError &e) {
            EXPECT_EQ(e.code(), std::error_code(boost::system::error_code(boost::asio::error::eof)));
        }
        pool.waitAll();
    });
}

TEST(Stream, ExactReadFailsWhenThePeerClosesEarly)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        const unsigned short port = portOf(acceptor);
        CoroPool pool;
        pool.exec([&] {
            TcpStream client = connectTo(port);
            client.write("abc", 3);
            client.close();
        });
        TcpStream server(acceptor.accept());
        char buffer[10];
        EXPECT_THROW(server.read(buffer, sizeof buffer), SystemError);
        pool.waitAll();
    });
}

// A write the kernel takes at once skips the I/O context, so its failures
// must still come out as they did through it.
TEST(Stream, WriteFailuresComeOutAsBefore)
{
    runMain([] {
        // Never connected: the descriptor is bad.
        TcpStream fresh;
        try {
            fresh.write("x", 1);
            ADD_FAILURE() << "a write on a closed stream succeeded";
        } catch (const SystemError &e) {
            EXPECT_EQ(e.code(), std::error_code(boost::system::error_code(boost::asio::error::bad_descriptor)));
        }

        Acceptor acceptor(AnyLoopbackPort);
        CoroPool pool;
        pool.exec([&] {
            TcpStream client = connectTo(portOf(acceptor));
            char byte = 0;
            client.readSome(&byte, 1);
            // Resets the connection as it closes.
            client.lowestLayer().set_option(boost::asio::socket_base::linger(true, 0));
            client.lowestLayer().close();
        });
        TcpStream server(acceptor.accept());
        server.write("y", 1);
        pool.waitAll();
        // The peer's reset: the first write may still be taken, a later one
        // fails.
        EXPECT_THROW(
            {
                for (int i = 0; i < 100; ++i) {
                    server.write("z", 1);
                    sleepFor(std::chrono::milliseconds(1));
                }
            },
            SystemError);

        // A cancellation that waits for the coroutine comes out of its next
        // write, even one the kernel would take at once.
        CoroPool writers;
        writers.exec([&] {
            TcpStream client = connectTo(portOf(acceptor));
            coro::Coro::current()->cancel();
            EXPECT_THROW(client.write("w", 1), CancelError);
        });
        TcpStream other(acceptor.accept());
        writers.waitAll();
    });
}

TEST(Stream, SecondCloseFailsAtShutdownWithABadDescriptor)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        CoroPool pool;
        pool.exec([&] { TcpStream client = connectTo(portOf(acceptor)); });
        TcpStream server(acceptor.accept());
        server.close();
        try {
            server.close();
            ADD_FAILURE() << "the second close succeeded";
        } catch (const boost::system::system_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind("shutdown", 0), 0u) << e.what();
            EXPECT_EQ(e.code(), boost::asio::error::bad_descriptor);
        }
        // A stream that never had a connection fails the same way.
        TcpStream fresh;
        EXPECT_THROW(fresh.close(), boost::system::system_error);
        pool.waitAll();
    });
}

TEST(Stream, MovingAStreamLeavesTheSourceClosed)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        CoroPool pool;
        pool.exec([&] {
            TcpStream client = connectTo(portOf(acceptor));
            client.write("x", 1);
        });
        TcpStream first(acceptor.accept());
        TcpStream second(std::move(first));
        EXPECT_FALSE(first.lowestLayer().is_open());
        char byte = 0;
        EXPECT_EQ(second.readSome(&byte, 1), 1u);
        EXPECT_EQ(byte, 'x');
        pool.waitAll();
    });
}

// A plain blocking socket connected to 127.0.0.1:`port`: its sends and its
// close happen at once, without giving the I/O context a turn.
class RawPeer {
public:
    explicit RawPeer(unsigned short port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            throw std::runtime_error("no connection");
    }
    ~RawPeer() { close(); }
    RawPeer(const RawPeer &) = delete;
    RawPeer &operator=(const RawPeer &) = delete;

    void send(const std::string &bytes) const
    {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // With `reset`, the close resets the connection.
    void close(bool reset = false)
    {
        if (fd < 0)
            return;
        if (reset) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

// Runs `body` with a raw peer and the stream the acceptor took for it.
void withRawPeer(const std::function<void(RawPeer &, TcpStream &)> &body)
{
    runMain([&] {
        Acceptor acceptor(AnyLoopbackPort);
        RawPeer peer(portOf(acceptor));
        TcpStream server(acceptor.accept());
        body(peer, server);
    });
}

std::string readSomeText(TcpStream &stream, std::size_t size = 64)
{
    std::string text(size, '\0');
    text.resize(stream.readSome(&text[0], text.size()));
    return text;
}

std::error_code readError(TcpStream &stream)
{
    char byte;
    try {
        stream.readSome(&byte, 1);
    } catch (const SystemError &e) {
        return e.code();
    }
    return {};
}

// Reads after one that emptied the socket: whenever the bytes come (before
// the read starts, while it waits, between two reads with no turn of the I/O
// context), they arrive once and in order; an end, even one that comes with
// the last bytes (one readiness event for both), shows to the next read. A
// read that skipped its first receive after a short one would wait for ever
// for that end.
TEST(Stream, ReadsAfterAShortReadGetEveryLaterByte)
{
    withRawPeer([](RawPeer &peer, TcpStream &server) {

        peer.send("one");
        EXPECT_EQ(readSomeText(server), "one");
        // Sent right after the short read, with no turn of the I/O context.
        peer.send("two");
        EXPECT_EQ(readSomeText(server), "two");

        // Arriving while the read waits.
        CoroPool later;
        later.exec([&] {
            sleepFor(std::chrono::milliseconds(20));
            peer.send("three");
        });
        EXPECT_EQ(readSomeText(server), "three");
        later.waitAll();

        // There already, and the I/O context has had its turns meanwhile.
        peer.send("four");
        sleepFor(std::chrono::milliseconds(20));
        peer.send("five");
        sleepFor(std::chrono::milliseconds(20));
        EXPECT_EQ(readSomeText(server), "fourfive");

        // Reads that fill their buffer leave the rest for the next ones.
        peer.send("0123456789");
        EXPECT_EQ(readSomeText(server, 4), "0123");
        EXPECT_EQ(readSomeText(server, 4), "4567");
        EXPECT_EQ(readSomeText(server, 4), "89");

        // The last bytes and the end arrive together while the read waits.
        CoroPool closing;
        closing.exec([&] {
            sleepFor(std::chrono::milliseconds(20));
            peer.send("last");
            peer.close();
        });
        EXPECT_EQ(readSomeText(server), "last");
        const std::error_code eof(boost::system::error_code(boost::asio::error::eof));
        EXPECT_EQ(readError(server), eof);
        closing.waitAll();
    });
}

TEST(Stream, AResetAfterAShortReadFailsTheNextRead)
{
    withRawPeer([](RawPeer &peer, TcpStream &server) {
        peer.send("x");
        EXPECT_EQ(readSomeText(server), "x");
        CoroPool later;
        later.exec([&] {
            sleepFor(std::chrono::milliseconds(20));
            peer.close(true);
        });
        const std::error_code reset(boost::system::error_code(boost::asio::error::connection_reset));
        EXPECT_EQ(readError(server), reset);
        later.waitAll();
    });
}

// An exception thrown into the coroutine while its read waits (a
// cancellation, a time-out guard) comes out unchanged; the bytes that come
// later go to the next read.
TEST(Stream, AnInterruptedReadLosesNothing)
{
    withRawPeer([](RawPeer &peer, TcpStream &server) {
        peer.send("a");
        EXPECT_EQ(readSomeText(server), "a");

        struct Interruption {
        };
        coro::Coro *reader = coro::Coro::current();
        CoroPool interrupter;
        interrupter.exec([&] {
            sleepFor(std::chrono::milliseconds(10));
            reader->throwException(std::make_exception_ptr(Interruption{}));
        });
        EXPECT_THROW(readSomeText(server), Interruption);
        interrupter.waitAll();

        CoroPool readers;
        readers.exec([&] { readSomeText(server); });
        sleepFor(std::chrono::milliseconds(10));
        readers.cancelAll();
        EXPECT_NO_THROW(readers.waitAll());

        peer.send("b");
        EXPECT_EQ(readSomeText(server), "b");
    });
}

TEST(Acceptor, PortInUseFailsAtBind)
{
    runMain([] {
        Acceptor first(AnyLoopbackPort);
        const tcp::endpoint taken{boost::asio::ip::address_v4::loopback(), portOf(first)};
        try {
            Acceptor second(taken);
            ADD_FAILURE() << "a second acceptor bound a listening port";
        } catch (const boost::system::system_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind("bind", 0), 0u) << e.what();
            EXPECT_EQ(e.code(), boost::asio::error::address_in_use);
        }
    });
}

TEST(Acceptor, ReusesAddresses)
{
    runMain([] {
        Acceptor acceptor(AnyLoopbackPort);
        boost::asio::socket_base::reuse_address reuse;
        acceptor.native().get_option(reuse);
        EXPECT_TRUE(reuse.value());
    });
}

// What a handler leaves behind: its end is counted, with its cause.
struct HandlerLife {
    int started = 0;
    int cancelled = 0;
    int destroyed = 0;
};

struct Guard {
    HandlerLife &life;
    ~Guard() { ++life.destroyed; }
};

TEST(Acceptor, CancellingRunEndsTheLiveHandlersAndClosesTheSocket)
{
    runMain([] {
        HandlerLife life;
        unsigned short port = 0;
        bool runEndedByCancel = false;
        auto token = std::make_shared<int>(0);
        CoroPool pool;
        pool.exec([&] {
            try {
                Acceptor acceptor(AnyLoopbackPort);
                port = portOf(acceptor);
                acceptor.run([&life, token](tcp::socket socket) {
                    Guard guard{life};
                    TcpStream stream(std::move(socket));
                    ++life.started;
                    char byte;
                    try {
                        stream.readSome(&byte, 1);
                    } catch (const CancelError &) {
                        ++life.cancelled;
                        throw;
                    }
                });
            } catch (const CancelError &) {
                // Here the acceptor's destructor has returned.
                runEndedByCancel = life.destroyed == 2;
                throw;
            }
        });
        CoroPool clients;
        std::vector<TcpStream> held;
        clients.exec([&] { held.push_back(connectTo(port)); });
        clients.exec([&] { held.push_back(connectTo(port)); });
        clients.waitAll();
        ASSERT_TRUE(waitUntil([&] { return life.started == 2; }));
        EXPECT_GT(token.use_count(), 1);

        pool.cancelAll();
        pool.waitAll();
        EXPECT_TRUE(runEndedByCancel);
        EXPECT_EQ(life.cancelled, 2);
        EXPECT_EQ(life.destroyed, 2);
        // The handler function and what it held are released with the acceptor.
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_THROW(connectTo(port), SystemError);
    });
}

TEST(Acceptor, AHandlersFailureStopsRun)
{
    runMain([] {
        unsigned short port = 0;
        std::string failure;
        CoroPool pool;
        pool.exec([&] {
            Acceptor acceptor(AnyLoopbackPort);
            port = portOf(acceptor);
            try {
                acceptor.run([](tcp::socket) { throw std::runtime_error("handler failed"); });
            } catch (const std::runtime_error &e) {
                failure = e.what();
            }
        });
        TcpStream client = connectTo(port);
        pool.waitAll();
        EXPECT_EQ(failure, "handler failed");
    });
}

// A full port closes new connections at once, with one line for the spell,
// and takes them again once a served one ended: a flood of idle connections
// never takes the process's last descriptors.
TEST(Acceptor, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    testing_log::CaptureScope logs;
    runMain([] {
        CoroPool pool;
        unsigned short port = 0;
        pool.exec([&] {
            Acceptor acceptor(AnyLoopbackPort);
            acceptor.setConnectionLimit(2);
            port = portOf(acceptor);
            acceptor.run(echo);
        });
        const auto echoes = [](TcpStream &stream) {
            try {
                stream.write("x", 1);
                char back = 0;
                return stream.read(&back, 1) == 1 && back == 'x';
            } catch (const SystemError &) {
                return false;
            }
        };
        std::vector<TcpStream> served;
        served.push_back(connectTo(port));
        served.push_back(connectTo(port));
        for (TcpStream &stream : served)
            EXPECT_TRUE(echoes(stream));
        for (int extra = 0; extra < 3; ++extra) {
            TcpStream refused = connectTo(port);
            EXPECT_FALSE(echoes(refused)) << extra;
        }
        served.front().close();
        // Its handler ends a moment later; then the port serves again.
        EXPECT_TRUE(waitUntil([&] {
            TcpStream again = connectTo(port);
            return echoes(again);
        }));
        EXPECT_TRUE(echoes(served.back()));
        pool.cancelAll();
        pool.waitAll();
    });
    int lines = 0;
    for (const std::string &text : logs.texts())
        lines += text.find("Too many connections on port ") != std::string::npos;
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(logs.contains("Serving new connections again"));
    // Below the process's descriptors, and never none.
    EXPECT_GE(Acceptor::defaultConnectionLimit(), 1u);
    EXPECT_LE(Acceptor::defaultConnectionLimit(), 1024u);
}

// A deadline ends a read that waits too long (the reader meets the end of
// the stream), and, disarmed in time, leaves the socket alone.
TEST(ReadDeadline, EndsAStalledReadAndSparesADisarmedOne)
{
    runMain([] {
        CoroPool pool;
        unsigned short port = 0;
        std::vector<std::string> outcomes;
        pool.exec([&] {
            Acceptor acceptor(AnyLoopbackPort);
            port = portOf(acceptor);
            acceptor.run([&outcomes](tcp::socket socket) {
                TcpStream stream(std::move(socket));
                char first = 0;
                std::string outcome;
                {
                    coro::ReadDeadline deadline(stream.lowestLayer(), std::chrono::milliseconds(200));
                    try {
                        stream.read(&first, 1);
                        outcome = std::string(1, first);
                    } catch (const SystemError &) {
                        outcome = deadline.expired() ? "expired" : "failed";
                    }
                }
                if (first == 'a') {
                    // Disarmed: a later, slow byte still arrives.
                    char second = 0;
                    stream.read(&second, 1);
                    outcome += second;
                }
                outcomes.push_back(outcome);
            });
        });
        TcpStream stalled = connectTo(port);
        TcpStream quick = connectTo(port);
        quick.write("a", 1);
        sleepFor(std::chrono::milliseconds(400));
        quick.write("b", 1);
        EXPECT_TRUE(waitUntil([&] { return outcomes.size() == 2; }));
        std::sort(outcomes.begin(), outcomes.end());
        EXPECT_EQ(outcomes, (std::vector<std::string>{"ab", "expired"}));
        pool.cancelAll();
        pool.waitAll();
    });
}

} // namespace

} // namespace stream_test
