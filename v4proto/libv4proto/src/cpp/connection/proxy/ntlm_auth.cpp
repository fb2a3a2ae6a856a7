/*
 * Runs the handshake as a state machine over a set of actions. feedResponse turns the proxy's
 * status into an event; the first 407 sends the negotiate message, the second has its challenge
 * parsed and the authenticate message sent, and a 200 ends in Authenticated. NtlmAction builds the
 * messages as byte strings with little-endian fields and passes them to onSend inside a CONNECT
 * request. The data shared between steps sits in its members: the names prepared by the
 * constructor, the last answer and the server challenge, which must be parsed before the final
 * message is built.
 */
#include "connection/proxy/ntlm_auth.h"

#include "connection/proxy/proxy_text.h"
#include "crypto/osslwrap.h"
#include "logger.h"

#include <append_file.h>
#include <ntlm/ntlm_response.h>

#include <fcntl.h>
#include <iconv.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace V4_NTLM_AUTH {

namespace {

const char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Low byte first: 0x0158 is stored as 58 01. The string must already reach past the field, since
// nothing here grows it.
void put16(std::string &m, size_t at, size_t v)
{
    m[at] = static_cast<char>(v & 0xff);
    m[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string &m, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A security buffer: length, the same again as maximum length, offset.
void putBuffer(std::string &m, size_t at, size_t length, size_t offset)
{
    put16(m, at, length);
    put16(m, at + 2, length);
    put32(m, at + 4, static_cast<uint32_t>(offset));
}

// Splits at runs of `separator`, as a separator-compressing split does: a
// leading or trailing separator still leaves an empty part at that end.
std::vector<std::string> splitCompressed(const std::string &text, char separator)
{
    std::vector<std::string> parts(1);
    bool inRun = false;
    for (char c : text) {
        if (c == separator) {
            if (!inRun)
                parts.emplace_back();
            inRun = true;
        } else {
            parts.back() += c;
            inRun = false;
        }
    }
    return parts;
}

bool readUrandom(unsigned char *out, size_t n)
{
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NtlmAction::dumpError("hlcryptRandom::generate can't open  /dev/urandom ");
        return false;
    }
    size_t got = 0;
    // read may return fewer bytes than asked or be interrupted by a signal, so it is repeated
    // until the buffer is full; an error or end of file leaves it short and the result false.
    while (got < n) {
        ssize_t r = read(fd, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    close(fd);
    return got == n;
}

} // namespace

Ntlm_Fsm::Ntlm_Fsm(Actions *actions) : AbstractFsm(actions, Initial) {}

void Ntlm_Fsm::doHandleEvent(Event e)
{
    switch (e) {
    // Each 407 asks for the next message. One that arrives after the authenticate message means
    // the login was refused, and the handshake fails instead of starting over.
    case ProxyAuthRequired:
        if (m_state == Initial)
            m_state = m_actions->sendInitMessage() ? NegotiateSent : Failed;
        else if (m_state == NegotiateSent)
            // A challenge that cannot be used ends the handshake: nothing
            // built from it is sent.
            m_state = m_actions->parseRcvChallengeMessage() && m_actions->sendFinalMessage() ? AuthenticateSent
                                                                                               : Failed;
        else
            m_state = Failed;
        break;
    case Ok:
        // A 200 is accepted even in Initial, for a proxy that wants no login.
        m_state = m_state == Initial || m_state == NegotiateSent || m_state == AuthenticateSent ? Authenticated
                                                                                                : Failed;
        break;
    case Unauthorized:
        break;
    }
}

void Ntlm_Fsm::feedResponse(std::shared_ptr<httpxx_response> answer)
{
    switch (answer->status()) {
    case 401:
        m_actions->AssignRecvData(answer);
        handleEvent(Unauthorized);
        break;
    case 407:
        // The answer must be handed over first, because the event may parse the challenge from it
        // within the same call.
        m_actions->AssignRecvData(answer);
        handleEvent(ProxyAuthRequired);
        break;
    case 200:
        handleEvent(Ok);
        break;
    default:
        setState(Failed);
        break;
    }
}

NtlmAction::NtlmAction(const v4proto::ConnectionParams &params)
    : clientChallengeSource(readUrandom), m_params(&params)
{
    // These texts end up in request headers (the server name) or are meant
    // as one line; a line break could smuggle headers into the request.
    if (!v4proto::connection::proxy::headerSafe(params.proxyLogin) ||
        !v4proto::connection::proxy::headerSafe(params.proxyPassword) ||
        !v4proto::connection::proxy::headerSafe(params.serverIp)) {
        v4proto::logger()->error("NtlmAction login, password or server name holds a line break or NUL");
        m_usable = false;
    }
    std::vector<std::string> parts = splitCompressed(params.proxyLogin, '\\');
    if (parts.size() == 2) {
        domain = parts[0];
        user = parts[1];
    } else if (parts.size() == 1) {
        user = parts[0];
    } else {
        v4proto::logger()->error("NtlmAction login has more than one domain separator");
        m_usable = false;
    }
    // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII UTF-8
    // have where char is signed.
    for (char &c : domain)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    v4proto::logger()->info("NtlmAction use domain: {} login: {}", domain, user);

    char host[1024] = {};
    // One byte less than the buffer, so a truncated name still ends in NUL.
    gethostname(host, sizeof host - 1);
    workstation = host;
}

NtlmAction::~NtlmAction() = default;

void NtlmAction::fail()
{
    if (onError)
        onError();
}

void NtlmAction::AssignRecvData(std::shared_ptr<httpxx_response> answer) { m_answer = std::move(answer); }

bool NtlmAction::sendInitMessage()
{
    if (!m_usable) {
        fail();
        return false;
    }
    // Signature at 0, message type 1 at 8, flags at 12. The domain and workstation buffers from 16
    // on stay zero, so neither is named.
    std::string m(32, '\0');
    m.replace(0, 8, signature, 8);
    put32(m, 8, 1);
    put32(m, 12, negotiateFlags);
    return AnswToProxy(GenerateHttpRequest(v4proto::connection::proxy::base64Encode(m))) >= 0;
}

bool NtlmAction::parseRcvChallengeMessage()
{
    const std::string value = m_answer ? m_answer->header("Proxy-Authenticate") : std::string();
    // Exactly "NTLM" and a token are accepted. A missing answer or a bare "NTLM" gives one part
    // and is refused.
    std::vector<std::string> parts = splitCompressed(value, ' ');
    if (parts.size() != 2 || parts[0] != "NTLM") {
        v4proto::logger()->error("NtlmAction Proxy-Authenticate error format {} ", value);
        fail();
        return false;
    }
    std::vector<char> challenge = osslwrap::decodeBase64Prefix(parts[1]);
    // The size is tested first, so that byte 8 and the challenge at 24 to 31 exist. Byte 8 is the
    // low byte of the message type, 2 for a challenge.
    if (challenge.size() < minChallengeSize || challenge[8] != 2) {
        v4proto::logger()->error("NtlmAction challenge message refused ({} bytes)", challenge.size());
        fail();
        return false;
    }
    serverChallenge.assign(challenge.begin() + 24, challenge.begin() + 32);
    return true;
}

bool NtlmAction::sendFinalMessage()
{
    if (!m_usable) {
        fail();
        return false;
    }
    // The names are converted in place, so a second run would convert them twice. The state
    // machine leaves NegotiateSent whether this succeeds or not, which keeps it to one run per
    // action.
    tranformToUTF16(domain);
    tranformToUTF16(user);
    tranformToUTF16(workstation);
    const size_t d = domain.size(), u = user.size(), w = workstation.size();
    // A 64-byte header, the three names and two responses of 24 bytes. "CORP", "bob" and "pc" take
    // 8, 6 and 4 bytes in UTF-16, so the total is 64 + 18 + 48 = 130.
    const size_t total = 64 + d + u + w + 48;
    // Lengths and offsets are 16-bit fields.
    if (total > 0xffff) {
        v4proto::logger()->error("NtlmAction names too long for the authenticate message");
        fail();
        return false;
    }

    unsigned char clientChallenge[8];
    if (!clientChallengeSource || !clientChallengeSource(clientChallenge, sizeof clientChallenge)) {
        fail();
        return false;
    }
    lmResponse.clear();
    ntResponse.clear();
    ntlm::ntlm2SessionResponse(m_params->proxyPassword, reinterpret_cast<const unsigned char *>(serverChallenge.data()),
                               serverChallenge.size(), clientChallenge, lmResponse, ntResponse);

    std::string m(64, '\0');
    m.replace(0, 8, signature, 8);
    put32(m, 8, 3);
    // The responses come last but their buffers come first. With 18 bytes of names they start at
    // 82 and 106. The length 24 is fixed here, so both responses must have exactly that size. The
    // session key buffer at 52 stays zero.
    putBuffer(m, 12, 24, 64 + d + u + w);
    putBuffer(m, 20, 24, 88 + d + u + w);
    putBuffer(m, 28, d, 64);
    putBuffer(m, 36, u, 64 + d);
    putBuffer(m, 44, w, 64 + d + u);
    put32(m, 60, authenticateFlags);
    m += domain;
    m += user;
    m += workstation;
    m += lmResponse;
    m += ntResponse;
    return AnswToProxy(GenerateHttpRequest(v4proto::connection::proxy::base64Encode(m))) >= 0;
}

void NtlmAction::tranformToUTF16(std::string &text)
{
    if (text.empty())
        return;
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        text.clear();
        return;
    }
    // Ample room: UTF-16 needs at most two bytes for each byte of UTF-8.
    std::string out(4 * text.size(), '\0');
    char *src = &text[0];
    size_t srcLeft = text.size();
    char *dst = &out[0];
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Saved before iconv_close, which may change errno.
    int err = errno;
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        const char *what = err == E2BIG    ? "convert: insufficient space from "
                           : err == EILSEQ ? "convert: invalid input sequence "
                           : err == EINVAL ? "convert: incomplete input sequence "
                                           : nullptr;
        if (what)
            dumpError(what);
        text.clear();
        return;
    }
    // Cuts off the unused tail: "bob" gets 12 bytes, fills 6 and keeps 6.
    out.resize(out.size() - dstLeft);
    text.swap(out);
}

std::string NtlmAction::GenerateHttpRequest(std::string token) const
{
    const std::string hostPort = m_params->serverIp + ":" + std::to_string(m_params->serverPort);
    // NTLM authenticates the connection, not the single request, so the proxy is asked to keep it
    // open between the messages.
    return "CONNECT " + hostPort + " HTTP/1.1\r\n" + "Host: " + hostPort + "\r\n" + "Proxy-Connection: keep-alive " +
           "\r\n" + "Proxy-Authorization: NTLM " + token + "\r\n" + "\r\n";
}

int NtlmAction::AnswToProxy(const std::string &request)
{
    // Without a send callback the request counts as failed. The error is reported here, so the two
    // send steps only pass on the result.
    int r = onSend ? onSend(request) : -1;
    if (r < 0)
        fail();
    return r;
}

void NtlmAction::dumpError(const std::string &text)
{
    const std::string line = std::to_string(getpid()) + " ! " + text;
    appendLineNoFollow(dumpPath, line.data(), line.size());
    std::fprintf(stderr, "%s\n", line.c_str());
    // The text goes in as an argument, not as the format, so percent signs in it are printed as
    // they are.
    syslog(LOG_USER | LOG_ERR, "%s", line.c_str());
}

} // namespace V4_NTLM_AUTH
