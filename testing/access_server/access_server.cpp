/*
 * Runs a TLS server for tests on a thread of its own, with an HTTP upgrade followed by
 * WebSocket-style frames. A connection goes from accept through the handshake and one upgrade
 * request to a loop that reads bytes, cuts them into frames and sends binary payloads back.
 * Connection state belongs to the io thread: the public methods post their work there and return
 * before it is done. What happened is gathered in the statistics under a mutex, and each update
 * wakes the tests waiting on them. The constructor listens before it starts the thread, so the
 * port is known at once.
 */
#include "access_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vrt::test {

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("access server: cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The one's-complement sum of RFC 1071 over `n` bytes.
uint16_t internetChecksum(const uint8_t *p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum += uint32_t(p[i]) << 8 | p[i + 1];
    // An odd last byte counts as the high half of a word padded with zero: 01 02 03 gives 0x0102 +
    // 0x0300 = 0x0402, and the result is 0xFBFD.
    if (n % 2)
        sum += uint32_t(p[n - 1]) << 8;
    // A fold can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IPv4 packet carrying an ICMP echo request, whole.
bool isEchoRequest(const uint8_t *p, size_t n)
{
    // The length test comes first, since the fixed header fields up to byte 19 are read below.
    if (n < 20 || (p[0] >> 4) != 4)
        return false;
    // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes of header.
    const size_t ihl = size_t(p[0] & 0x0F) * 4;
    const size_t total = size_t(p[2]) << 8 | p[3];
    // The order matters: p[ihl] is read only once n is known to hold the IP header and the eight
    // ICMP bytes. A packet with trailing bytes fails total == n and is echoed unchanged by
    // parse().
    return ihl >= 20 && total == n && n >= ihl + 8 && p[9] == 1 && p[ihl] == 8 && p[ihl + 1] == 0;
}

// Turns the request in place into its reply: addresses swapped, type 0,
// both checksums renewed.
void echoReply(uint8_t *p, size_t n)
{
    // Only for a packet that isEchoRequest() accepted: nothing here checks ihl or n again.
    // Identifier, sequence number and data stay as they came, so the sender can match the reply.
    const size_t ihl = size_t(p[0] & 0x0F) * 4;
    for (int i = 0; i < 4; ++i)
        std::swap(p[12 + i], p[16 + i]);
    p[8] = 64;
    // The checksum field lies within the bytes summed, so it has to be zero while the sum is
    // taken; the same goes for the ICMP one below.
    p[10] = p[11] = 0;
    const uint16_t ipSum = internetChecksum(p, ihl);
    p[10] = static_cast<uint8_t>(ipSum >> 8);
    p[11] = static_cast<uint8_t>(ipSum);
    uint8_t *icmp = p + ihl;
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    const uint16_t icmpSum = internetChecksum(icmp, n - ihl);
    icmp[2] = static_cast<uint8_t>(icmpSum >> 8);
    icmp[3] = static_cast<uint8_t>(icmpSum);
}

// Builds one final, unmasked frame. The length takes the shortest form: 5 is the byte 05, 300 is
// 7E 01 2C, and 65536 is 7F 00 01 00 00.
std::vector<uint8_t> frame(uint8_t op, const uint8_t *payload, size_t length)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(0x80 | op)};
    if (length < 126) {
        out.push_back(static_cast<uint8_t>(length));
    } else if (length < 65536) {
        out.insert(out.end(), {126, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    } else {
        // The long form carries four length bytes, most significant first; parse() reads the same
        // four, so the two must change together.
        out.push_back(127);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(length >> shift));
    }
    out.insert(out.end(), payload, payload + length);
    return out;
}

// Null for 503, whose text depends on the options: upgradeRequest() builds that one itself and
// must not turn this null into a string.
const char *answerText(AccessServer::Answer a)
{
    switch (a) {
    case AccessServer::Answer::Upgrade101:
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    case AccessServer::Answer::BadRequest400:
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    case AccessServer::Answer::Forbidden403:
        return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    case AccessServer::Answer::Unavailable503:
        break;
    }
    return nullptr;
}

} // namespace

// Apart from the statistics with their mutex and condition variable, the state that changes while
// the server runs is touched on the io thread only, and so needs no lock.
struct AccessServer::details {
    // Handlers capture a shared pointer to the connection, so it outlives its pending operations
    // even after the server's list is cleared.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(details &o, tcp::socket s) : owner(o), stream(std::move(s), *o.tls) {}

        details &owner;
        ssl::stream<tcp::socket> stream;
        asio::streambuf request;
        std::vector<uint8_t> readBuffer = std::vector<uint8_t>(65536);
        std::vector<uint8_t> pending; // received bytes of an incomplete frame
        // The front element is the buffer of the write in flight and stays in the queue until that
        // write completes.
        std::deque<std::vector<uint8_t>> outgoing;
        bool writing = false;
        bool open = false;   // the upgrade was answered 101
        bool ending = false; // a close notification is on its way
        // Set while a read is pending: a second one would share readBuffer, and setStalled() may
        // call read() at any moment.
        bool reading = false;
        bool ended = false;

        void start()
        {
            // TCP is accepted but the client's hello gets no answer; only the server's list keeps
            // this object alive.
            if (owner.options.stall == Stall::Tls)
                return;
            auto self = shared_from_this();
            stream.async_handshake(ssl::stream_base::server, [self](const error_code &ec) { self->handshook(ec); });
        }

        void handshook(const error_code &ec)
        {
            if (ec)
                return end();
            const char *sni = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
            std::string subject;
            // This call hands over a reference, which X509_free gives back. Without a client
            // certificate the subject stays empty and the recorded one is kept.
            if (X509 *peer = SSL_get_peer_certificate(stream.native_handle())) {
                char buf[512];
                X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
                subject = buf;
                X509_free(peer);
            }
            owner.update([&](Stats &s) {
                ++s.handshakes;
                // A client that sends no name is recorded as an empty string, so the list has one
                // entry for each handshake.
                s.snis.push_back(sni ? sni : "");
                if (!subject.empty())
                    s.clientSubject = subject;
            });
            auto self = shared_from_this();
            // n ends just after the blank line, but the buffer may already hold bytes beyond it.
            asio::async_read_until(stream, request, "\r\n\r\n", [self](const error_code &e, size_t n) {
                self->upgradeRequest(e, n);
            });
        }

        void upgradeRequest(const error_code &ec, size_t n)
        {
            if (ec)
                return end();
            std::string text(asio::buffers_begin(request.data()), asio::buffers_begin(request.data()) + n);
            request.consume(n);
            // Requests are numbered over all connections, so a client that reconnects moves on to
            // the next answer.
            int index = 0;
            owner.update([&](Stats &s) {
                s.upgradeRequests.push_back(text);
                index = static_cast<int>(s.upgradeRequests.size()) - 1;
            });
            // The request is recorded before the stall, so a test can wait for it and know the
            // client is now left without an answer.
            if (owner.options.stall == Stall::Upgrade)
                return;
            const auto &answers = owner.options.answers;
            // The last answer repeats: with {503, 101} the first request gets 503, the second and
            // all later ones 101.
            Answer a = answers.empty() ? Answer::Upgrade101 : answers[std::min<size_t>(index, answers.size() - 1)];
            std::string head = a == Answer::Unavailable503
                                   ? "HTTP/1.1 503 Service Unavailable\r\nOther-Servers: " + owner.options.otherServers +
                                         "\r\nContent-Length: 0\r\n\r\n"
                                   : answerText(a);
            send(std::vector<uint8_t>(head.begin(), head.end()));
            if (a == Answer::Upgrade101) {
                open = true;
                const std::string &json = owner.options.configJson;
                if (!json.empty())
                    send(frame(Text, reinterpret_cast<const uint8_t *>(json.data()), json.size()));
            }
            // Whatever the answer, keep reading: the bytes already buffered
            // past the request are frames.
            pending.assign(asio::buffers_begin(request.data()), asio::buffers_end(request.data()));
            request.consume(request.size());
            // Frames that came together with the request would otherwise lie in pending until the
            // client sent something more.
            if (open)
                parse();
            read();
        }

        void read()
        {
            // While stalled no new read is started, so the client's data backs up in the socket
            // buffers.
            if (reading || ending || ended || owner.stalled)
                return;
            reading = true;
            auto self = shared_from_this();
            stream.async_read_some(asio::buffer(readBuffer), [self](const error_code &ec, size_t n) {
                self->reading = false;
                if (ec) {
                    // shutdown() cancels this read on purpose and calls end() itself when it is
                    // done; other errors, the peer's close among them, end the connection here.
                    if (ec != asio::error::operation_aborted || !self->ending)
                        self->end();
                    return;
                }
                if (self->open) {
                    self->pending.insert(self->pending.end(), self->readBuffer.begin(), self->readBuffer.begin() + n);
                    self->parse();
                }
                self->read();
            });
        }

        // Splits the received bytes into frames and acts on each.
        void parse()
        {
            // Offset of the first unhandled byte. The handled ones are erased together after the
            // loop, because p and payload point into pending until then.
            size_t at = 0;
            std::vector<uint8_t> echo;
            while (pending.size() - at >= 2) {
                const uint8_t *p = pending.data() + at;
                size_t avail = pending.size() - at;
                uint8_t op = p[0] & 0x0F;
                // The top bit of the length byte is dropped and no masking key is read: the
                // payload is taken as it stands.
                size_t len = p[1] & 0x7F, header = 2;
                if (len == 126) {
                    if (avail < 4)
                        break;
                    len = size_t(p[2]) << 8 | p[3];
                    header = 4;
                } else if (len == 127) {
                    if (avail < 6)
                        break;
                    len = size_t(p[2]) << 24 | size_t(p[3]) << 16 | size_t(p[4]) << 8 | p[5];
                    header = 6;
                }
                // A frame cut off by the end of a read stays in pending and is tried again from
                // its first byte when more arrives.
                if (avail < header + len)
                    break;
                const uint8_t *payload = p + header;
                switch (op) {
                case Binary:
                    if (owner.options.answerIcmpEcho && isEchoRequest(payload, len)) {
                        auto reply = frame(Binary, payload, len);
                        // The payload is the tail of the new frame, so counting back from its end
                        // finds it whichever header form frame() chose.
                        echoReply(reply.data() + (reply.size() - len), len);
                        echo.insert(echo.end(), reply.begin(), reply.end());
                    } else {
                        echo.insert(echo.end(), p, p + header + len);
                    }
                    owner.update([&](Stats &s) {
                        ++s.binaryFrames;
                        s.binaryBytes += len;
                        if (owner.options.recordPayloads)
                            s.binaryPayloads.emplace_back(payload, payload + len);
                    });
                    break;
                case Ping: {
                    auto pong = frame(Pong, payload, len);
                    echo.insert(echo.end(), pong.begin(), pong.end());
                    owner.update([&](Stats &s) { ++s.pings; });
                    break;
                }
                case Pong:
                    owner.update([&](Stats &s) {
                        ++s.pongs;
                        s.pongPayloads.emplace_back(payload, payload + len);
                    });
                    break;
                case Text:
                    owner.update([&](Stats &s) { s.texts.emplace_back(payload, payload + len); });
                    break;
                case Close:
                    owner.update([&](Stats &s) { ++s.closes; });
                    break;
                default:
                    break;
                }
                at += header + len;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
            // Echoes and pongs of one pass leave as a single write, in the order their frames
            // came.
            if (!echo.empty())
                send(std::move(echo));
        }

        void send(std::vector<uint8_t> bytes)
        {
            // Once a close has begun, later bytes are dropped silently: nothing may follow the
            // close notification.
            if (ended || ending)
                return;
            outgoing.push_back(std::move(bytes));
            flush();
        }

        void flush()
        {
            // One write at a time: a TLS stream does not allow overlapping ones. The handler calls
            // flush() again until the queue is empty.
            if (writing || outgoing.empty())
                return;
            writing = true;
            auto self = shared_from_this();
            asio::async_write(stream, asio::buffer(outgoing.front()), [self](const error_code &ec, size_t) {
                self->writing = false;
                // closeNotify() found this write in flight and left the shutdown to it. Returning
                // here matters, since shutdown() empties the queue and pop_front() would then have
                // nothing to remove.
                if (self->ending)
                    return self->shutdown();

                self->outgoing.pop_front();
                if (ec) {
                    self->outgoing.clear();
                    return;
                }
                self->flush();
            });
        }

        // Ends the sending side of TCP without a TLS close notification, so the client sees the
        // stream cut off; the server can still read.
        void drop()
        {
            error_code ignored;
            stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
        }

        // The notification goes out once the writes in flight are done: a
        // shutdown beside a write would interleave their records.
        void closeNotify()
        {
            ending = true;
            if (!writing)
                shutdown();
        }

        void shutdown()
        {
            outgoing.clear();
            error_code ignored;
            // Ends the pending read, as the TLS shutdown reads from the same socket to get the
            // peer's notification.
            stream.lowest_layer().cancel(ignored);
            auto self = shared_from_this();
            stream.async_shutdown([self](const error_code &) {
                error_code e;
                self->stream.lowest_layer().close(e);
                self->end();
            });
        }

        // Counts the connection once, however many paths lead here; it does not close the socket.
        void end()
        {
            if (ended)
                return;
            ended = true;
            owner.update([](Stats &s) { ++s.ended; });
        }
    };

    Options options;
    asio::io_context io;
    std::shared_ptr<ssl::context> tls;
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Every connection lives until the server stops (a stalled one has no
    // pending operation to keep it).
    std::vector<std::shared_ptr<Connection>> connections; // io thread only
    bool stalled = false; // io thread only
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Stats stats;

    // f runs with the mutex held, so it must not call update() itself. The lock is released before
    // the notification, so a woken waiter can take it at once.
    template <typename F>
    void update(F f)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            f(stats);
        }
        changed.notify_all();
    }

    void accept()
    {
        acceptor.async_accept([this](const error_code &ec, tcp::socket s) {
            // Closing the acceptor in the destructor ends the chain of accepts here.
            if (ec)
                return;
            error_code ignored;
            s.set_option(tcp::no_delay(true), ignored);
            auto c = std::make_shared<Connection>(*this, std::move(s));
            // Listed before start(), which may leave the connection without a pending operation.
            connections.push_back(c);
            update([](Stats &st) { ++st.connections; });
            c->start();
            accept();
        });
    }

    // Runs f later on the io thread, for the connection accepted last at that moment; with none
    // yet, nothing happens. Calls from one thread take effect in their order.
    template <typename F>
    void onNewest(F f)
    {
        asio::post(io, [this, f] {
            if (!connections.empty())
                f(*connections.back());
        });
    }
};

AccessServer::AccessServer(Options options) : d(std::make_shared<details>())
{
    d->options = std::move(options);
    d->tls = std::make_shared<ssl::context>(ssl::context::tlsv12_server);
    // The server's own certificate has to come first in the chain, followed by the extra ones.
    std::string chain = readText(d->options.certPem);
    for (const auto &extra : d->options.chainPems)
        chain += readText(extra);
    try {
        d->tls->use_certificate_chain(asio::buffer(chain));
        d->tls->use_private_key_file(d->options.keyPem, ssl::context::pem);
        if (!d->options.clientCaPem.empty()) {
            d->tls->load_verify_file(d->options.clientCaPem);
            // The second flag is what refuses a client without a certificate; verify_peer alone
            // would let it in.
            d->tls->set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
        }
        // Port 0 lets the system pick a free one, which port() reads back.
        tcp::endpoint at(asio::ip::make_address(d->options.address), 0);
        d->acceptor.open(at.protocol());
        d->acceptor.bind(at);
        d->acceptor.listen();
    } catch (const boost::system::system_error &e) {
        throw std::runtime_error(std::string("access server: ") + e.what());
    }
    // Must come before the thread: run() returns as soon as it has no work. Errors above are
    // thrown while there is still no thread to join.
    d->accept();
    d->thread = std::thread([dd = d.get()] { dd->io.run(); });
}

AccessServer::~AccessServer()
{
    // Sockets are closed on the io thread, where their handlers run; the join then makes sure the
    // thread is done with the raw pointer before the details are released.
    asio::post(d->io, [dd = d.get()] {
        error_code ignored;
        dd->acceptor.close(ignored);
        for (auto &c : dd->connections)
            c->stream.lowest_layer().close(ignored);
        dd->connections.clear();
        dd->io.stop();
    });
    d->thread.join();
}

uint16_t AccessServer::port() const { return d->acceptor.local_endpoint().port(); }

AccessServer::Stats AccessServer::stats() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->stats;
}

bool AccessServer::waitUntil(const std::function<bool(const Stats &)> &done, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(d->mutex);
    // done is tested before the first wait, so a state already reached returns true at once; after
    // the timeout its last result is returned. It runs under the mutex, so calling stats() from it
    // would deadlock.
    return d->changed.wait_for(lock, timeout, [&] { return done(d->stats); });
}

void AccessServer::sendFrame(OpCode op, const std::vector<uint8_t> &payload)
{
    auto bytes = frame(op, payload.data(), payload.size());
    d->onNewest([bytes](details::Connection &c) { c.send(bytes); });
}

// Bytes go out without a frame header, so a test can send part of a frame or several in one piece.
void AccessServer::sendRaw(const std::vector<uint8_t> &bytes)
{
    d->onNewest([bytes](details::Connection &c) { c.send(bytes); });
}

void AccessServer::drop()
{
    d->onNewest([](details::Connection &c) { c.drop(); });
}

void AccessServer::closeNotify()
{
    d->onNewest([](details::Connection &c) { c.closeNotify(); });
}

void AccessServer::setStalled(bool stalled)
{
    asio::post(d->io, [dd = d.get(), stalled] {
        dd->stalled = stalled;
        // The flag holds for all connections, but lifting it restarts reading on the newest one. A
        // read already pending when the stall begins still completes and its frames are handled.
        if (!stalled && !dd->connections.empty())
            dd->connections.back()->read();
    });
}

} // namespace vrt::test
