/*
 * Runs the CONNECT exchange with an HTTP proxy by one of three interchangeable methods, chosen
 * once from authType. The authenticator forwards the start and the received bytes to the method,
 * which answers through the authenticator's callbacks by way of a raw back pointer. No-auth and
 * Basic build their whole request up front and judge the single answer by its status, while NTLM
 * lets a state machine turn an answer into the next request. A method ends in a finish that raises
 * m_done before it reports, so that later data is dropped.
 */
#include "connection/proxy/proxy_authenticator.h"

#include "connection/proxy/httpxx_response.h"
#include "connection/proxy/ntlm_auth.h"
#include "connection/proxy/proxy_text.h"
#include "logger.h"

#include <hlcrypt/hlc_instance.h>

#include <boost/system/system_error.hpp>

namespace v4proto::connection::proxy {

namespace {

void report(proxyAuthenticator *auth, int value)
{
    // The callback takes a non-const reference, so the code needs a named local. Value 0 tests as
    // false, which is how the receiver tells an open tunnel from a failure.
    boost::system::error_code ec = value == 0 ? boost::system::error_code(0, boost::system::system_category())
                                              : boost::system::error_code(value, category);
    auth->onAuthenticationComplete(ec);
}

// The outcome of a complete header block: only 200 opens the tunnel.
int outcomeOf(int status)
{
    if (status == 200)
        return NoError;
    // A gateway failure means that the proxy could not reach the server: 502 gives ServerUnreach,
    // while 407 or 403 falls through to LoginFailOnProxy.
    if (status == 500 || status == 502 || status == 503 || status == 504)
        return ServerUnreach;
    return LoginFailOnProxy;
}

void wipe(std::string &s)
{
    // Overwritten before clear(), while size() still covers the text: clear() only sets the length
    // to 0 and leaves the characters in the buffer. An empty string has nothing to overwrite.
    if (!s.empty())
        hlc_memreset_s(&s[0], static_cast<int64_t>(s.size()));
    s.clear();
}

} // namespace

// The part that the no-auth and Basic methods share: one request, one answer.
class authProccessor {
public:
    explicit authProccessor(proxyAuthenticator *auth) : m_auth(auth), m_answer(std::make_shared<httpxx_response>())
    {
        // The Host line carries its colon: a header line without one is
        // malformed, and squid answers it with 400.
        const ConnectionParams &p = auth->params();
        // The text stops without a line end, so that a subclass can either close the header block
        // or add its own header first. For port 443 both lines end in ":443".
        m_request = "CONNECT " + p.serverIp + ":" + std::to_string(p.serverPort) + " HTTP/1.0\r\nHOST: " +
                    p.serverIp + ":" + std::to_string(p.serverPort);
    }
    ~authProccessor() { wipe(m_request); } // the Basic credentials

protected:
    void send()
    {
        if (m_auth->onSendText(m_request) < 0)
            finish(InternalFatalError);
    }

    void storeAnsw(const char *data, size_t len)
    {
        // Bytes that come after the outcome belong to the tunnel or to a failed exchange and must
        // not reach the parser.
        if (m_done)
            return;
        bool readable = m_answer->feed(data, len);
        logger()->debug("Proxy storeAnsw headerReady {} bodyReady {} return\n{}", m_answer->headersReady(),
                        m_answer->complete(), m_answer->raw());
        if (!readable) {
            logger()->error("Proxy no_auth | basic , bad answear");
            finish(InternalFatalError);
            return;
        }
        // The header block alone decides the outcome. The body is not waited for, because no
        // second request follows on this connection.
        if (!m_answer->headersReady()) {
            m_auth->onNeedMoreData();
            return;
        }
        logger()->info("storeAnsw NoAuth - Basic\tproxy return http status {}", m_answer->status());
        finish(outcomeOf(m_answer->status()));
    }

    void finish(int value)
    {
        m_done = true;
        report(m_auth, value);
    }

    proxyAuthenticator *m_auth;
    std::string m_request;
    std::shared_ptr<httpxx_response> m_answer;
    bool m_done = false;
};

class noAuth : public ProxyImplBase, public authProccessor {
public:
    // The first CR LF ends the Host line and the second, an empty line, ends the header block.
    explicit noAuth(proxyAuthenticator *auth) : authProccessor(auth) { m_request += "\r\n\r\n"; }
    void startAuthentication(boost::system::error_code &) override { send(); }
    void feedData(const char *data, size_t len) override { storeAnsw(data, len); }
};

class basicAuth : public ProxyImplBase, public authProccessor {
public:
    explicit basicAuth(proxyAuthenticator *auth) : authProccessor(auth)
    {
        const ConnectionParams &p = auth->params();
        std::string credentials = p.proxyLogin + ":" + p.proxyPassword;
        // The leading CR LF ends the Host line left open by the base class. The header value is
        // the Base64 of login, colon and password, so the first colon separates the two.
        m_request += "\r\nProxy-Authorization: Basic " + base64Encode(credentials) + "\r\n\r\n";
        wipe(credentials);
    }
    void startAuthentication(boost::system::error_code &) override { send(); }
    void feedData(const char *data, size_t len) override { storeAnsw(data, len); }
};

class ntlmAuth : public ProxyImplBase {
public:
    // Answer states: the current answer parses (2), or failed to (3).
    enum { AnswerParsing = 2, AnswerBroken = 3 };

    explicit ntlmAuth(proxyAuthenticator *auth)
        : m_auth(auth), m_action(auth->params()), m_fsm(&m_action)
    {
        // The callbacks are set in the body, once all members exist. They capture this, so the
        // object must stay where it was built.
        m_action.onSend = [this](const std::string &request) { return m_auth->onSendText(request); };
        m_action.onError = [this] {
            logger()->error("ntlmAuth startAuthentication error");
            finish(InternalFatalError);
        };
        m_answer = std::make_shared<httpxx_response>();
    }

    void startAuthentication(boost::system::error_code &) override { m_fsm.handleEvent(V4_NTLM_AUTH::ProxyAuthRequired); }

    void feedData(const char *data, size_t len) override
    {
        if (m_done)
            return;
        // A parse failure is kept in m_answerState, and the exchange ends below without looking at
        // the status.
        if (!m_answer->feed(data, len))
            m_answerState = AnswerBroken;
        logger()->debug("Proxy storeAnsw headerReady {} bodyReady {}", m_answer->headersReady(), m_answer->complete());
        if (m_answerState == AnswerBroken) {
            finish(InternalFatalError);
            return;
        }
        if (!m_answer->headersReady()) {
            m_auth->onNeedMoreData();
            return;
        }
        const int status = m_answer->status();
        logger()->info("feedData ntlmAuth\tproxy return http status {}", status);
        // A 200 to CONNECT is followed directly by tunnel bytes, so there is no body to wait for
        // and the check for a complete answer is skipped.
        if (status == 200) {
            finish(NoError);
            return;
        }
        // The next request goes out on the same keep-alive connection, so
        // the whole answer must have been read first.
        if (!m_answer->complete()) {
            m_auth->onNeedMoreData();
            return;
        }
        // Feeding the state machine can send the next request or report an error from inside this
        // call, which is why m_done is tested again afterwards.
        m_fsm.feedResponse(m_answer);
        // Each answer needs its own parser: the old one is complete and has been handed to the
        // state machine.
        m_answer = std::make_shared<httpxx_response>();
        if (m_done) // the handshake failed inside and has reported it
            return;
        // A state other than Authenticated or Failed means that the handshake goes on and another
        // answer is needed. On Failed the last status still counts: 503 is reported as
        // ServerUnreach, 407 as LoginFailOnProxy.
        const V4_NTLM_AUTH::State s = m_fsm.state();
        const bool over = s == V4_NTLM_AUTH::Authenticated || s == V4_NTLM_AUTH::Failed;
        logger()->debug("Proxy storeAnsw NtlmAutheticationComlete {}", over);
        if (!over)
            m_auth->onNeedMoreData();
        else if (s == V4_NTLM_AUTH::Authenticated)
            finish(NoError);
        else
            finish(outcomeOf(status) == ServerUnreach ? ServerUnreach : LoginFailOnProxy);
    }

private:
    void finish(int value)
    {
        // The first outcome wins: the state machine's onError and the code in feedData can both
        // arrive here for one answer.
        if (m_done)
            return;
        m_done = true;
        report(m_auth, value);
    }

    proxyAuthenticator *m_auth;
    std::shared_ptr<httpxx_response> m_answer;
    int m_answerState = AnswerParsing;
    // Declared before m_fsm, which is given its address at construction. Members are built in this
    // order and destroyed in reverse, so the pointer holds for the whole life of m_fsm.
    V4_NTLM_AUTH::NtlmAction m_action;
    V4_NTLM_AUTH::Ntlm_Fsm m_fsm;
    bool m_done = false;
};

proxyAuthenticator::proxyAuthenticator(const ConnectionParams &params) : m_params(params)
{
    // Checked before a method is built, because the methods put these texts into their requests.
    // After the return m_processor stays null, which startAuthentication turns into an error.
    if (!headerSafe(m_params.serverIp) || !headerSafe(m_params.proxyLogin) || !headerSafe(m_params.proxyPassword)) {
        logger()->error("proxy authentication refused: a line break or NUL in the server name, login or password");
        return;
    }
    switch (m_params.authType) {
    case 0:
        logger()->debug("noAuth proxy create");
        // The method reads params() while it is being built. That works because m_params was
        // initialized before this body runs.
        m_processor = std::make_shared<noAuth>(this);
        break;
    case 1:
        logger()->debug("basicAuth proxy create");
        m_processor = std::make_shared<basicAuth>(this);
        break;
    case 2:
        logger()->debug("ntlmAuth proxy create");
        m_processor = std::make_shared<ntlmAuth>(this);
        break;
    default:
        logger()->error("proxy authentication type {} unknown", m_params.authType);
        break;
    }
}

proxyAuthenticator::~proxyAuthenticator()
{
    // The method goes first: it was built from these parameters and points back to this object, so
    // it must not outlive them.
    m_processor.reset();
    wipe(m_params.proxyPassword);
}

void proxyAuthenticator::startAuthentication(boost::system::error_code &ec)
{
    // With no method the failure still arrives through the callback and before this call returns,
    // so a driver has one path for every outcome.
    if (m_processor)
        m_processor->startAuthentication(ec);
    else
        report(this, InternalFatalError);
}

void proxyAuthenticator::feedData(const char *data, size_t len)
{
    if (m_processor)
        m_processor->feedData(data, len);
}

} // namespace v4proto::connection::proxy
