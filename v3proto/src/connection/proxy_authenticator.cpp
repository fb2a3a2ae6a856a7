/*
 * Asks an HTTP proxy for a tunnel and leaves the caller with a socket ready for tunnel data.
 * ProxyAuthenticator picks one processor from the auth setting when it is built, and
 * DoAuthentication runs it; without a processor the attempt ends in InternalError. The no-auth and
 * Basic processors complete the shared CONNECT start and pass it to SendAuth, while NTLM runs its
 * own loop of answers through a state machine on the same socket. Tunnel bytes that arrive
 * together with a 200 answer are kept in m_rest, so after a success the caller has to fetch them
 * before it reads the socket.
 */
#include "connection/proxy_authenticator.h"

#include "connection/http_header_parser.h"
#include "connection/ntlm_auth.h"
#include "crypto/cryptofactory.h"
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace V3Proto {

namespace {

// Overwrites the characters first, because clear() on its own only resets the length and can leave
// the old text in the buffer.
void wipe(std::string &s)
{
    if (!s.empty())
        hlc_memreset_s(&s[0], static_cast<int64_t>(s.size()));
    s.clear();
}

// Texts that go into the request must not end a line or the request early.
bool headerSafe(const std::string &text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

} // namespace

ProxyAuthImplBase::ProxyAuthImplBase(ProxyAuthObserver &observer, const ConnectionParams &params, int answerTimeoutMs)
    : m_observer(observer), m_params(params), m_answerTimeoutMs(answerTimeoutMs)
{
    // The Host line carries its colon: squid answers a header line without
    // one with 400.
    const std::string hostPort = params.serverAddress + ":" + std::to_string(params.serverPort);
    // The blank line that ends a request is left out, so a subclass can still add headers. Server
    // "gw" with port 443 gives "CONNECT gw:443 HTTP/1.0" and "HOST: gw:443".
    m_request << "CONNECT " << hostPort << " HTTP/1.0\r\nHOST: " << hostPort << "\r\n";
}

ProxyAuthImplBase::~ProxyAuthImplBase() = default;

// The swap leaves m_rest empty, so a second call returns nothing.
std::vector<unsigned char> ProxyAuthImplBase::takeRest()
{
    std::vector<unsigned char> rest;
    rest.swap(m_rest);
    return rest;
}

// Logs a failure but does not tell the observer; that is left to the caller.
bool ProxyAuthImplBase::writeAll(int socket, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        // send may take only part of the text: if 100 of 300 bytes go out, the next round starts
        // at offset 100. MSG_NOSIGNAL turns a closed peer into an error return instead of a
        // SIGPIPE that could end the process.
        ssize_t n = ::send(socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Log::perr("Could not send the proxy request");
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ProxyAuthImplBase::readAnswer(int socket, HttpAnswer &answer, bool closeIsBadAnswer)
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole answer, not each read. With a limit of 10000 ms, a first piece
    // after 7000 ms leaves 3000 ms for the rest, so a proxy that trickles bytes cannot extend the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_answerTimeoutMs);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            Log::err("No answer from the proxy in time");
            report(ProxyAuthObserver::Timeout);
            return false;
        }
        pollfd p{socket, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            Log::perr("Select error");
            report(ProxyAuthObserver::SocketError);
            return false;
        }
        if (r == 0)
            continue; // the deadline check above reports it
        // poll can announce data that recv then does not find; MSG_DONTWAIT keeps such a call from
        // blocking past the deadline.
        ssize_t n = ::recv(socket, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n < 0) {
            Log::perr("Could not receive the proxy answer");
            report(ProxyAuthObserver::SocketError);
            return false;
        }
        if (n == 0) {
            Log::err("The proxy closed the connection");
            report(closeIsBadAnswer ? ProxyAuthObserver::BadAnswer : ProxyAuthObserver::SocketError);
            return false;
        }
        // NeedMore leaves only the switch, and the loop goes on waiting under the same deadline.
        switch (answer.add(buf, static_cast<size_t>(n))) {
        case HttpAnswer::NeedMore: break;
        case HttpAnswer::Complete: return true;
        case HttpAnswer::Malformed:
            Log::err("HttpHeaderParser bad http header");
            report(ProxyAuthObserver::BadAnswer);
            return false;
        }
    }
}

bool ProxyAuthImplBase::SendAuth(int socket, const std::string &request)
{
    if (!writeAll(socket, request)) {
        report(ProxyAuthObserver::SocketError);
        return false;
    }
    HttpAnswer answer;
    // readAnswer has already reported its failure, so a second report here would be a duplicate.
    if (!readAnswer(socket, answer, true))
        return false;
    // "HTTP/1.0 200\r\n\r\n" is the shortest answer that opens a tunnel.
    if (answer.headerBlock().size() >= 16 && answer.status() == 200) {
        // recv may have picked up the first tunnel bytes behind the headers. They are gone from
        // the socket, so they are kept for takeRest.
        const std::string rest = answer.takeRest();
        m_rest.assign(rest.begin(), rest.end());
        return true;
    }
    Log::err("Proxy refused the tunnel: %s", answer.statusLine().c_str());
    report(ProxyAuthObserver::BadAnswer);
    return false;
}

bool ProxyAuthImplNoAuth::StartAuthentication(int socket)
{
    // Ends the header section. The line stays in the stream, so one object serves one attempt.
    m_request << "\r\n";
    return SendAuth(socket, m_request.str());
}

bool ProxyAuthImplBasic::StartAuthentication(int socket)
{
    const ProxyParams &p = m_params.proxyParams;
    std::string credentials = p.login + ":" + p.password;
    std::unique_ptr<Utils> utils(CryptoFactory::instance()->createUtils());
    std::string token = utils->base64_encode(reinterpret_cast<const unsigned char *>(credentials.data()),
                                             credentials.size());
    wipe(credentials);
    // Built in one buffer that is wiped afterwards; the shared request
    // start holds no secret.
    const std::string start = m_request.str();
    std::string request;
    // Reserving room up front keeps the appends from reallocating, which would leave a copy of the
    // token in freed memory. The fixed text takes 31 characters of the 64 allowed for it.
    request.reserve(start.size() + token.size() + 64);
    request += start;
    request += "Proxy-Authorization: Basic ";
    request += token;
    request += "\r\n\r\n";
    wipe(token);
    // The result is held back so that the request is wiped after a failure too.
    const bool ok = SendAuth(socket, request);
    wipe(request);
    return ok;
}

bool ProxyAuthImplNtlm::StartAuthentication(int socket)
{
    // Declared before the machine, which holds a pointer to it, and therefore destroyed after it.
    NTLM_AUTH::NtlmAction action(m_params, &m_observer, socket);
    NTLM_AUTH::Ntlm_Fsm fsm(&action);
    // No answer has been read yet; this event starts the machine so that the first message is out
    // before the loop waits for a reply.
    fsm.handleEventUnlocked(NTLM_AUTH::ProxyAuthRequired);
    // The state is checked before each read, so a finished handshake never waits for another
    // answer. A normal run reads a 407 with the challenge, then a 200.
    for (;;) {
        const NTLM_AUTH::State state = fsm.state();
        if (state == NTLM_AUTH::Authenticated)
            return true;
        if (state == NTLM_AUTH::Failed) {
            // A failed action has told the observer itself; a failure the machine drew from the
            // status alone still needs a report.
            if (!action.failed())
                report(ProxyAuthObserver::BadAnswer);
            return false;
        }
        HttpAnswer answer;
        if (!readAnswer(socket, answer, true))
            return false;
        if (answer.status() == 0) {
            Log::err("HttpHeaderParser bad http header");
            report(ProxyAuthObserver::BadAnswer);
            return false;
        }
        Log::inf("Ntlm_Fsm::OnDataRcv: %s", answer.statusLine().c_str());
        Log::inf("http_status: %d", answer.status());
        // Saved before the machine moves on, because the answer object ends with this round of the
        // loop.
        if (answer.status() == 200) {
            const std::string rest = answer.takeRest();
            m_rest.assign(rest.begin(), rest.end());
        }
        fsm.feedResponse(answer.status(), answer.headerBlock());
    }
}

bool ProxyAuthImplNegotiate::StartAuthentication(int)
{
    Log::err("Negotiate proxy authentication is not supported");
    report(ProxyAuthObserver::InternalError);
    return false;
}

bool ProxyAuthImplKerberos::StartAuthentication(int)
{
    Log::err("Kerberos proxy authentication is not supported");
    report(ProxyAuthObserver::InternalError);
    return false;
}

ProxyAuthenticator::ProxyAuthenticator(const ConnectionParams &params, ProxyAuthObserver &observer,
                                       int answerTimeoutMs)
    : m_observer(observer)
{
    // Compared as a plain int, so a value outside the known ones reaches the default branch.
    const int auth = static_cast<int>(params.proxyParams.auth);
    switch (auth) {
    case NoAuth:
        m_impl.reset(new ProxyAuthImplNoAuth(observer, params, answerTimeoutMs));
        Log::inf("Connecting using proxy no auth");
        break;
    case Basic:
        m_impl.reset(new ProxyAuthImplBasic(observer, params, answerTimeoutMs));
        Log::inf("Connecting using basic proxy auth");
        break;
    case NTLM:
        m_impl.reset(new ProxyAuthImplNtlm(observer, params, answerTimeoutMs));
        Log::inf("Connecting using NTLM proxy auth");
        break;
    case Negotiate:
        m_impl.reset(new ProxyAuthImplNegotiate(observer, params, answerTimeoutMs));
        Log::inf("Connecting using Negotiate proxy auth");
        break;
    case Kerberos:
        m_impl.reset(new ProxyAuthImplKerberos(observer, params, answerTimeoutMs));
        Log::inf("Connecting using Kerberos proxy auth");
        break;
    default:
        Log::err("Unsupported params.proxyParams.auth %d", auth);
        return;
    }
    // Checked whatever the mode, so a line break in the login also stops an attempt without
    // authentication.
    const ProxyParams &p = params.proxyParams;
    if (!headerSafe(p.login) || !headerSafe(p.password) || !headerSafe(params.serverAddress)) {
        // A line break would smuggle headers into the request.
        Log::err("Proxy login, password or server name holds a line break or NUL");
        // Nothing is reported during construction; the empty pointer makes DoAuthentication report
        // InternalError later.
        m_impl.reset();
    }
}

ProxyAuthenticator::~ProxyAuthenticator() = default;

bool ProxyAuthenticator::DoAuthentication(int socket)
{
    if (!m_impl) {
        m_observer.onProxyAuthError(ProxyAuthObserver::InternalError);
        return false;
    }
    return m_impl->StartAuthentication(socket);
}

std::vector<unsigned char> ProxyAuthenticator::takeBytesAfterAnswer()
{
    return m_impl ? m_impl->takeRest() : std::vector<unsigned char>();
}

ProxyAuthenticatorFactory proxyAuthenticatorFactory(int answerTimeoutMs)
{
    // The time limit is copied into the closure, while params and observer arrive with each call,
    // so one factory can serve several attempts.
    return [answerTimeoutMs](const ConnectionParams &params, ProxyAuthObserver &observer) {
        return std::unique_ptr<ProxyAuthenticatorBase>(new ProxyAuthenticator(params, observer, answerTimeoutMs));
    };
}

} // namespace V3Proto
