/*
 * Plays the network side of a tunnel on loopback, over TCP or UDP, on one thread with one client
 * link at a time. Incoming payloads go from serveTcp() or serveUdp() to Link::onPayload(), which
 * opens the frame and dispatches it by PPP protocol; replies leave through sendFrame() and the
 * sendPayload hook that the transport installs. LCP comes first, then the EAP exchange, whose end
 * switches the link to encrypted frames. The test's thread shares the link and the counters under
 * m_mutex, which is recursive because onPayload() locks it again while its callers hold it.
 */
#include "v3_scripted_server.h"

#include "connection/connection.h"
#include "frame/frame_cipher.h"
#include "ppp/eap_message.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace v3server {

namespace {

// Takes ints so that zeros and bytes above 127 can be listed directly; each value is cut to its
// low 8 bits.
std::string b(std::initializer_list<int> list)
{
    std::string s;
    for (int c : list)
        s.push_back(static_cast<char>(c));
    return s;
}

// The big-endian length counts its own 4 header bytes: 4 bytes of data give 00 08.
std::string control(int code, int id, const std::string &data)
{
    const size_t len = data.size() + 4;
    return b({code, id, int(len >> 8), int(len & 0xFF)}) + data;
}

std::string method(int flags, const Bytes &data) { return b({0x97, flags}) + str(data); }

Bytes packed(const EAP::Message &m)
{
    EAP::MessageBuffer buf;
    EAP::pack(m, buf);
    return Bytes(buf.begin(), buf.end());
}

void addRecord(EAP::Message &m, EAP::Record::Type t, const Bytes &data)
{
    m.add(t, reinterpret_cast<const char *>(data.data()), data.size());
}

} // namespace

// One client's protocol state: LCP, EAP, then the encrypted network phase.
struct ScriptedServer::Link : V3Proto::TcpDataMonitor {
    ScriptedServer &server;
    std::function<void(const std::string &)> sendPayload;
    V3Proto::tcpBuffer records{*this};
    std::unique_ptr<AuthServer> auth;
    // One cipher state per direction, filled just before encrypted is set.
    std::unique_ptr<enc_info> in, out;
    Bytes clientRandom, dh;
    bool lcpAcked = false, lcpOpen = false, encrypted = false;
    // Id of the request awaiting an answer. It also tells eap() the step: 1 identity, 2 AUTH1, 3
    // AUTH2, 4 AUTH3.
    int eapId = 1;

    explicit Link(ScriptedServer &s) : server(s)
    {
        // Without a PKI auth stays null; lcp() then sends no identity request and the script ends
        // at LCP.
        if (s.m_pki)
            auth.reset(new AuthServer(0, s.m_pki->privateKey("server")));
    }

    void onTcpPacketReady(const unsigned char *data, size_t len) override
    {
        onPayload(std::string(reinterpret_cast<const char *>(data), len));
    }

    void sendFrame(int proto, const std::string &info)
    {
        std::string frame = b({0xFF, 0x03, proto >> 8, proto & 0xFF}) + info;
        if (!encrypted) {
            // The first payload byte marks the frame, 0 for clear and 1 for encrypted; onPayload()
            // reads the same mark.
            sendPayload(std::string(1, '\0') + frame);
            return;
        }
        // EncryptFrame() works in place and is given the length without the 16 spare bytes. Those
        // are sent too, so with the mark the payload is 17 bytes longer than the frame.
        std::string buf = frame + std::string(16, '\0');
        CRYPTO::EncryptFrame(out.get(), reinterpret_cast<uint8_t *>(&buf[0]), frame.size());
        sendPayload(std::string(1, '\1') + buf);
    }

    void onPayload(std::string p)
    {
        // Counts the record on every return path, dropped ones included. The count rises after the
        // handling, so when waitForRecords() sees record n, the replies to it have already been
        // sent.
        struct Counted {
            ScriptedServer &s;
            ~Counted()
            {
                ++s.m_records;
                s.m_cv.notify_all();
            }
        } counted{server};
        if (p.size() < 2)
            return;
        std::string frame;
        if (p[0] == 1) {
            if (!encrypted)
                return;
            frame = p.substr(1);
            const int n = CRYPTO::DecryptFrame(in.get(), &frame[0], frame.size());
            // The result is the plain length; zero or less drops the record.
            if (n <= 0)
                return;
            frame.resize(static_cast<size_t>(n));
        } else {
            frame = p.substr(1);
        }
        if (frame.size() < 4 || uint8_t(frame[0]) != 0xFF || frame[1] != 3)
            return;
        // The casts stop sign extension where char is signed: C0 and 21 must give 0xC021.
        const int proto = uint8_t(frame[2]) << 8 | uint8_t(frame[3]);
        const std::string info = frame.substr(4);
        // IP packets carry no code and id header, so they are taken before the control packet
        // check below.
        if (proto == 0x0021) {
            std::lock_guard<std::recursive_mutex> lock(server.m_mutex);
            ++server.m_ipCount;
            if (server.m_keep)
                server.m_ip.push_back(info);
            server.m_cv.notify_all();
            if (server.m_echo)
                sendFrame(0x0021, info);
            return;
        }
        if (info.size() < 4)
            return;
        const int code = uint8_t(info[0]), id = uint8_t(info[1]);
        const std::string data = info.substr(4);
        switch (proto) {
        case 0xC021: lcp(code, id, data); break;
        case 0xC227: eap(code, id, data); break;
        case 0x8021: ipcp(code, id, data); break;
        default: break;
        }
    }

    void lcp(int code, int id, const std::string &data)
    {
        switch (code) {
        case 1: // the client's request: acknowledged, then ours with EAP
            sendFrame(0xC021, control(2, id, data));
            // A repeated request is acknowledged again, but the server's own request goes out
            // once.
            if (!lcpAcked) {
                sendFrame(0xC021, control(1, 0x40, b({0x03, 0x04, 0xC2, 0x27})));
                lcpAcked = true;
            }
            break;
        case 2: // our request acknowledged: LCP is open
            // Only the first acknowledgement starts EAP; a repeat would otherwise send the
            // identity request again.
            if (!lcpOpen && auth) {
                lcpOpen = true;
                sendFrame(0xC227, control(1, eapId, b({0x01})));
            }
            break;
        case 5:
            sendFrame(0xC021, control(6, id, std::string()));
            server.m_terminated = true;
            break;
        case 9: // echo
            sendFrame(0xC021, control(10, id, data));
            break;
        default: break;
        }
    }

    void eapRequest(int flags, const Bytes &message)
    {
        // Raised before sending, so that eap() accepts only answers to this newest request.
        ++eapId;
        sendFrame(0xC227, control(1, eapId, method(flags, message)));
    }

    void eap(int code, int id, const std::string &data)
    {
        if (code != 2 || id != eapId)
            return;
        // Handled before the type check below, since an identity answer does not carry type 0x97.
        if (id == 1) { // identity: AUTH1
            Bytes m = packed([] {
                EAP::Message msg;
                addRecord(msg, EAP::Record::Unused17, Bytes{1, 2, 3});
                return msg;
            }());
            auth->hash(m);
            eapRequest(0x01, m);
            return;
        }
        if (data.size() < 2 || uint8_t(data[0]) != 0x97)
            return;
        Bytes raw = bytes(data.substr(2));
        EAP::Message answer;
        if (!EAP::unpack(EAP::MessageBuffer(raw.begin(), raw.end()), answer))
            return;
        if (id == 2) { // AUTH1 answered: AUTH2
            // Both messages enter the transcript without the type and flags bytes, in the order
            // they crossed the wire; another order would give the two ends different values.
            auth->hash(raw);
            if (answer.records.size() < 2)
                return;
            // Kept on the link because the frame keys are derived from it only after AUTH3 is
            // answered.
            clientRandom.assign(answer.records[1].data.begin(), answer.records[1].data.end());
            EAP::Message msg;
            addRecord(msg, EAP::Record::OpaqueBlock, Bytes(16, 0x55));
            addRecord(msg, EAP::Record::ServerRandom, auth->serverRandom);
            addRecord(msg, EAP::Record::ServerCertChain, server.m_pki->bundle({"server", "inter", "root"}));
            Bytes m = packed(msg);
            auth->hash(m);
            eapRequest(0x01, m);
        } else if (id == 3) { // the client's key: AUTH3
            // Must come before auth3(), which computes over the transcript so far.
            auth->hash(raw);
            if (answer.records.empty())
                return;
            dh.assign(answer.records[0].data.begin(), answer.records[0].data.end());
            // Keeps begin() + 36 in range; the ephemeral key follows the 36-byte header.
            if (dh.size() < 36)
                return;
            Auth3 a = auth->auth3(Bytes(dh.begin() + 36, dh.end()));
            EAP::Message msg;
            addRecord(msg, EAP::Record::ServerValidationValue, a.serverValue);
            addRecord(msg, EAP::Record::TransitKey, a.transitKey);
            addRecord(msg, EAP::Record::CommonKey, a.commonKey);
            addRecord(msg, EAP::Record::FilterMode, Bytes{0});
            addRecord(msg, EAP::Record::ProtectedNetworks, auth->seal(Bytes{10, 0, 0, 0, 255, 0, 0, 0}));
            Bytes m = packed(msg);
            eapRequest(0x01, m);
        } else if (id == 4) { // validated: success, and the frames are sealed from now on
            ++eapId;
            // Sent while encrypted is still false, so the success itself travels in the clear.
            sendFrame(0xC227, control(3, eapId, std::string()));
            // The client's sending state is the server's receiving one, hence offset 32 for in and
            // 40 for out.
            const Bytes ki = auth->keyInfo(clientRandom);
            in = serverState(ki, 32);
            out = serverState(ki, 40);
            encrypted = true;
        }
    }

    void ipcp(int code, int id, const std::string &data)
    {
        if (code == 1) {
            // An address of 0 asks for one: the server names it and the DNS.
            if (data.size() >= 6 && data[0] == 3 && data.compare(2, 4, std::string(4, '\0')) == 0) {
                sendFrame(0x8021, control(3, id, b({0x03, 0x06, 10, 1, 2, 3, 0x81, 0x06, 10, 0, 0, 53})));
                return;
            }
            sendFrame(0x8021, control(2, id, data));
            sendFrame(0x8021, control(1, 0x50, b({0x03, 0x06, 10, 1, 2, 1})));
        }
    }
};

ScriptedServer::ScriptedServer(bool udp, const AuthPki *pki, Mode mode) : m_udp(udp), m_pki(pki), m_mode(mode)
{
    m_listen = ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t l = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&a), &l);
    // The port was left at 0 for the bind, so the system chose a free one and it has to be read
    // back.
    m_port = ntohs(a.sin_port);
    if (!udp)
        ::listen(m_listen, 8);
    if (::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        m_stopPipe[0] = m_stopPipe[1] = -1;
    // Started last, because run() uses the socket and the pipe at once.
    m_thread = std::thread(&ScriptedServer::run, this);
}

ScriptedServer::~ScriptedServer()
{
    // Nobody reads this byte, so the pipe stays readable and stops both the loop in serveTcp() and
    // the one in run().
    char q = 'q';
    if (::write(m_stopPipe[1], &q, 1) != 1) {
    }
    // Joined before the descriptors are closed, as the thread still polls them.
    m_thread.join();
    ::close(m_listen);
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
}

std::vector<std::string> ScriptedServer::ipPackets() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A copy, empty unless m_keep is set, even when ipCount() is not zero.
    return m_ip;
}

bool ScriptedServer::waitForIpPackets(size_t n, int timeoutMs) const
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    // Counts from the server's start, not from this call: if n packets have already come it
    // returns at once. False means the time ran out.
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_ipCount >= n; });
}

bool ScriptedServer::waitForRecords(size_t n, int timeoutMs) const
{
    std::unique_lock<std::recursive_mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_records >= n; });
}

size_t ScriptedServer::ipCount() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_ipCount;
}

Bytes ScriptedServer::keyInfo() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Empty before the authentication ends and again once the client is gone.
    if (!m_link || !m_link->encrypted || !m_link->auth)
        return {};
    return m_link->auth->keyInfo(m_link->clientRandom);
}

void ScriptedServer::sendIp(const std::string &packet)
{
    // Runs on the caller's thread; the lock keeps the link alive and the outgoing cipher state in
    // step with the server thread's replies. Before encryption the packet is dropped.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_link && m_link->encrypted)
        m_link->sendFrame(0x0021, packet);
}

void ScriptedServer::run()
{
    if (m_udp) {
        serveUdp();
        return;
    }
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
            return;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        if (m_mode == Mode::CloseAtOnce) {
            ::close(fd);
            continue;
        }
        // Blocks until this client is done; further connections wait in the listen queue.
        serveTcp(fd);
        ::close(fd);
    }
}

void ScriptedServer::serveTcp(int fd)
{
    Link link(*this);
    link.sendPayload = [fd](const std::string &payload) {
        // Record header with a little-endian length: a payload of 300 bytes gives AA 01 2C 01.
        std::string rec = b({0xAA, 0x01, int(payload.size() & 0xFF), int(payload.size() >> 8)}) + payload;
        size_t done = 0;
        while (done < rec.size()) {
            ssize_t n = ::send(fd, rec.data() + done, rec.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    };
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_link = &link;
    }
    std::vector<char> buf(65536);
    for (;;) {
        pollfd p[2] = {{m_stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
        // While reading is off only the stop pipe is polled, since unread data would make poll()
        // return at once. The 20 ms timeout lets the loop notice when reading is turned on again.
        const bool reading = m_reading;
        if (::poll(p, reading ? 2 : 1, reading ? -1 : 20) < 0 || (p[0].revents & POLLIN))
            break;
        // Looked at again: a wait that began while reading ends with the
        // first data after the reading stopped, which must stay unread.
        if (!reading || !m_reading)
            continue;
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n <= 0)
            break;
        // The data is still drained, so the client can keep sending but gets no answer.
        if (m_mode == Mode::Silent)
            continue;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!link.records.addData(reinterpret_cast<unsigned char *>(buf.data()), static_cast<size_t>(n)))
            break;
    }
    // The link lives on this stack frame, so the pointer is cleared under the lock before it is
    // destroyed.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_link = nullptr;
}

void ScriptedServer::serveUdp()
{
    std::unique_ptr<Link> link;
    sockaddr_in peer{};
    std::vector<char> buf(65536);
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 || (p[1].revents & POLLIN))
            break;
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n = ::recvfrom(m_listen, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        if (n < 0)
            continue;
        // Covers replacing the link too, so sendIp() and keyInfo() cannot meet a destroyed one.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A datagram from a new port is a new client.
        if (!link || from.sin_port != peer.sin_port) {
            peer = from;
            link.reset(new Link(*this));
            const int s = m_listen;
            const sockaddr_in to = peer;
            // A datagram is one whole payload, so there is no record header here as there is over
            // TCP.
            link->sendPayload = [s, to](const std::string &payload) {
                ::sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            };
            m_link = link.get();
            ++m_connections;
        }
        // In the other modes the client is counted as a connection but its datagrams are dropped
        // and not counted as records.
        if (m_mode != Mode::Full)
            continue;
        link->onPayload(std::string(buf.data(), static_cast<size_t>(n)));
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_link = nullptr;
}

} // namespace v3server
