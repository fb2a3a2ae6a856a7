/*
 * Carries out the NTLM handshake for a CONNECT request on one proxy socket. feedResponse stores a
 * 407 answer and turns its status into an event; the state machine then has NtlmAction send the
 * negotiate message or, on the next 407, read the challenge and send the authenticate message. The
 * challenge bytes pass from parseRcvChallengeMessage to sendFinalMessage through serverChallenge,
 * so that order is fixed. A failing step in NtlmAction tells the observer itself and returns a
 * failure, which puts the machine in Failed.
 */
#include "connection/ntlm_auth.h"

#include "connection/http_header_parser.h"
#include "crypto/cryptofactory.h"
#include "log_impl.h"

#include <hlcrypt/hlc_instance.h>

#include <iconv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <vector>

namespace NTLM_AUTH {

namespace {

// The closing zero belongs to the signature, so it is copied with an explicit length of 8.
const char signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Low byte first, as NTLM fields are laid out: 0x0118 is stored as 18 01. The string must already
// reach past the field, since indexing does not grow it.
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

std::string base64(const std::string &bytes)
{
    std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
    return utils->base64_encode(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
}

// Clearing alone would set the length to zero and leave the old bytes in memory, so the reset has
// to come first.
void wipe(std::string &s)
{
    if (!s.empty())
        hlc_memreset_s(&s[0], static_cast<int64_t>(s.size()));
    s.clear();
}

} // namespace

Ntlm_Fsm::Ntlm_Fsm(Actions *actions) : AbstractFsm(actions, Initial) {}

// The same 407 means different things by state: the first asks for the negotiate message, the
// second brings the challenge, and a third means the proxy refused the final message, which ends
// in Failed instead of starting another round.
void Ntlm_Fsm::doHandleEvent(Event e)
{
    switch (e) {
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
        // A 200 in Initial is a proxy that wants no authentication. Once Failed, a late 200 does
        // not revive the handshake.
        m_state = m_state == Initial || m_state == NegotiateSent || m_state == AuthenticateSent ? Authenticated
                                                                                                : Failed;
        break;
    case Unauthorized:
        break;
    }
}

void Ntlm_Fsm::feedResponse(int status, const std::string &answer)
{
    // One thread drives the whole exchange: the machine's mutex is not taken.
    switch (status) {
    case 401:
        // The answer has to be stored before the event is handled, because the challenge is parsed
        // from it during that call.
        m_actions->AssignRecvData(reinterpret_cast<const unsigned char *>(answer.data()), answer.size());
        handleEventUnlocked(Unauthorized);
        break;
    case 407:
        m_actions->AssignRecvData(reinterpret_cast<const unsigned char *>(answer.data()), answer.size());
        handleEventUnlocked(ProxyAuthRequired);
        break;
    case 200:
        handleEventUnlocked(Ok);
        break;
    default:
        setState(Failed);
        break;
    }
}

// Only the address of params is kept, so they must outlive this object; the password, server
// address and port are read from them later.
NtlmAction::NtlmAction(const V3Proto::ConnectionParams &params, V3Proto::ProxyAuthObserver *observer, int socket)
    : m_params(&params), m_observer(observer), m_socket(socket)
{
    // Parts at backslashes, each run of characters one part, so two
    // backslashes in a row give an empty middle part; further parts are
    // ignored. One part is a user without a domain.
    std::vector<std::string> parts;
    std::string part;
    bool open = false;
    for (char c : params.proxyParams.login) {
        if (c == '\\') {
            parts.push_back(part);
            part.clear();
            open = false;
        } else {
            part.push_back(c);
            open = true;
        }
    }
    if (open)
        parts.push_back(part);
    if (parts.size() >= 2) {
        domain = parts[0];
        user = parts[1];
    } else if (parts.size() == 1) {
        user = parts[0];
    }
    for (char &c : domain)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    char host[1024] = {};
    // One byte is held back so that a cut-off host name still ends in a zero.
    gethostname(host, sizeof host - 1);
    workstation = host;
}

NtlmAction::~NtlmAction()
{
    wipe(m_answer);
    wipe(lmResponse);
    wipe(ntResponse);
}

void NtlmAction::fail()
{
    m_failed = true;
    m_observer->onProxyAuthError(V3Proto::ProxyAuthObserver::InternalError);
}

void NtlmAction::AssignRecvData(const unsigned char *data, size_t len)
{
    m_answer.assign(reinterpret_cast<const char *>(data), len);
}

// Bytes 16 to 31 stay zero: these are the domain and workstation buffers, sent empty.
bool NtlmAction::sendInitMessage()
{
    std::string m(32, '\0');
    m.replace(0, 8, signature, 8);
    put32(m, 8, 1);
    put32(m, 12, negotiateFlags);
    return AnswToProxy(GenerateHttpHeader(base64(m))) >= 0;
}

bool NtlmAction::parseRcvChallengeMessage()
{
    Log::inf("Send %s", "parseRcvChallengeMessage");
    V3Proto::HttpHeaderParser parser;
    parser.parse_http_header(m_answer);
    // The parser has removed the blanks: "NTLM" and the token make one word.
    const std::string value = parser.headers["Proxy-Authenticate"];
    // "NTLM" alone is four characters and carries no token, so at least five are needed.
    if (value.size() < 5 || value.compare(0, 4, "NTLM") != 0) {
        Log::err("NtlmAction Proxy-Authenticate error format %s", value.c_str());
        fail();
        return false;
    }
    std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
    const std::string challenge = utils->base64_decode(value.substr(4));
    // The size is tested first because byte 8, the low byte of the message type, is read right
    // after it, and bytes 24 to 31 below.
    if (challenge.size() < minChallengeSize || challenge[8] != 2) {
        Log::err("NtlmAction challenge message refused (%zu bytes)", challenge.size());
        fail();
        return false;
    }
    serverChallenge.assign(challenge.begin() + 24, challenge.begin() + 32);
    return true;
}

bool NtlmAction::sendFinalMessage()
{
    // The names are converted in place, so a second run would convert UTF-16 again; the machine
    // gets here only from NegotiateSent. Lengths are taken afterwards because they count bytes:
    // "CORP" counts as 8.
    tranformToUTF16(domain);
    tranformToUTF16(user);
    tranformToUTF16(workstation);
    const size_t d = domain.size(), u = user.size(), w = workstation.size();
    // Lengths and offsets are 16-bit fields.
    if (64 + d + u + w + 48 > 0xffff) {
        Log::err("NtlmAction names too long for the authenticate message");
        fail();
        return false;
    }
    lmResponse.clear();
    ntResponse.clear();
    std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
    utils->getNTLM2SessionResponse(m_params->proxyParams.password,
                                   reinterpret_cast<const unsigned char *>(serverChallenge.data()),
                                   serverChallenge.size(), lmResponse, ntResponse);

    std::string m(64, '\0');
    m.replace(0, 8, signature, 8);
    put32(m, 8, 3);
    // Each offset is the sum of what stands before it, and both responses are entered as 24 bytes.
    // With d = 8, u = 8 and w = 10 the domain is at 64, the user at 72, the workstation at 80, the
    // LM response at 90 and the NT response at 114, ending at 138. The appends below must keep
    // this order. Bytes 52 to 59 stay zero, an empty session key buffer.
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
    std::string request = GenerateHttpHeader(base64(m));
    wipe(m);
    // The result is kept so that the request, which holds the responses too, is wiped whether or
    // not the send worked.
    const bool sent = AnswToProxy(request) >= 0;
    wipe(request);
    return sent;
}

// On failure the text is left empty, and the caller then sends that name with length zero.
void NtlmAction::tranformToUTF16(std::string &text)
{
    if (text.empty())
        return;
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        text.clear();
        return;
    }
    // A UTF-8 byte yields at most two bytes of UTF-16, so four per byte is ample.
    std::string out(4 * text.size(), '\0');
    char *src = &text[0];
    size_t srcLeft = text.size();
    char *dst = &out[0];
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    // Saved at once, since iconv_close may change errno.
    int err = errno;
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) {
        const char *what = err == E2BIG    ? "convert: insufficient space from"
                           : err == EILSEQ ? "convert: invalid input sequence"
                           : err == EINVAL ? "convert: incomplete input sequence"
                                           : "convert: failed";
        Log::err("%s", what);
        text.clear();
        return;
    }
    // Keeps only what was written: "CORP" reserves 16 bytes, 8 are left over and 8 remain.
    out.resize(out.size() - dstLeft);
    text.swap(out);
}

// The target and Host name the access server, not the proxy. The connection is to be kept alive
// because NTLM authenticates the connection itself, so all its messages must travel over the same
// one.
std::string NtlmAction::GenerateHttpHeader(std::string token) const
{
    const std::string hostPort = m_params->serverAddress + ":" + std::to_string(m_params->serverPort);
    return "CONNECT " + hostPort + " HTTP/1.1\r\n" + "Host: " + hostPort + "\r\n" + "Proxy-Connection: keep-alive " +
           "\r\n" + "Proxy-Authorization: NTLM " + token + "\r\n" + "\r\n";
}

// Returns the number of bytes sent, or -1 after fail has told the observer, so callers need not
// report again.
int NtlmAction::AnswToProxy(const std::string &request)
{
    // The request line and the token's size only: the token carries the
    // user's names and responses.
    const size_t tokenAt = request.find("NTLM ");
    const size_t tokenEnd = request.find("\r\n", tokenAt);
    const size_t tokenLen = tokenAt == std::string::npos || tokenEnd == std::string::npos ? 0 : tokenEnd - tokenAt - 5;
    Log::inf("NtlmAction::AnswToProxy Send: %s (NTLM token of %zu characters)",
             request.substr(0, request.find("\r\n")).c_str(), tokenLen);
    size_t done = 0;
    while (done < request.size()) {
        // send may take only a part, so the loop goes on from done. MSG_NOSIGNAL makes a closed
        // peer show up as an error here instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(m_socket, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Log::perr("NtlmAction::AnswToProxy write");
            fail();
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(done);
}

} // namespace NTLM_AUTH
