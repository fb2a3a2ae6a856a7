/*
 * Gets a request through the upstream proxy, first without credentials when the type is None or
 * Auto, then in password phases. PerformProxyHandshake sends a finished head and
 * sendProxiedMessage relays a request with its body; both give passwordPhases a callback that runs
 * one phase, and a phase exchanges messages through the shared ProxyClient until an answer is
 * accepted or an exception ends it. Refusals travel as exceptions told apart by their translated
 * text. A busy flag for each driver keeps its password phases from overlapping.
 */
#include "Proxy/ProxyHandshake.h"

#include "Coro/AsioTask.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/AuthClients.h"
#include "Proxy/ProxyClient.h"
#include "Proxy/ProxyCredentials.h"
#include "Proxy/ProxyUtils.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include <libintl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace proxy {

namespace {

const char *translated(const char *msgid)
{
    return dgettext("vrt", msgid);
}

// Only the coroutine thread of the service runs handshakes: no lock.
bool handshakePhaseBusy = false;
// Separate from the handshake flag, so a relay does not wait for a handshake, nor a handshake for
// a relay.
bool relayPhaseBusy = false;

// Holds one driver's busy flag from the end of the wait until the driver
// returns or throws.
class BusyFlag {
public:
    explicit BusyFlag(bool &flag) : flag(flag)
    {
        // The flag is tested again after every timer, because another waiter may have taken it
        // meanwhile. No wait lies between the last test and the assignment, so on the one
        // coroutine thread two drivers cannot both get through.
        while (flag) {
            coro::Timer timer;
            timer.expires_after(kBusyPollInterval);
            coro::AsioTask::wait(timer);
        }
        flag = true;
    }
    ~BusyFlag() { flag = false; }
    BusyFlag(const BusyFlag &) = delete;
    BusyFlag &operator=(const BusyFlag &) = delete;

private:
    bool &flag;
};

bool isAnonymousType(int type)
{
    return type == AuthNone || type == AuthAuto;
}

bool isInvalidCredentials(const std::exception &e)
{
    // The whole text has to match, in the language active now: the msgid here must stay the same
    // as the one thrown, or a refusal would no longer lead to a new phase.
    return std::strcmp(e.what(), translated("Proxy server invalid credentials")) == 0;
}

bool isAuthRequired(const std::exception &e)
{
    // A substring search, unlike the exact comparison above: the message may carry more text
    // around this sentence.
    return std::strstr(e.what(), translated("Proxy server authentication is required")) != nullptr;
}

// The answers of the password phase: an NTLM client's first 407 is read
// whole, others as the caller asked (a 407 body is always read off).
bool readsBody(const ProxyClient &proxyClient, int attempt)
{
    const auth_client *client = proxyClient.getAuthClient();
    return (client && client->get_type() == AuthNtlm && attempt == 1) || proxyClient.getReadBody();
}

// The password phases shared by both drivers. `ask`: whether credentials
// may come from the user; `phase` runs one password phase.
http::Message passwordPhases(ProxyClient &proxyClient, bool ask, const std::function<http::Message()> &phase)
{
    IProxyCredentials &credentials = proxyClient.getCredentials();
    bool userAsked = false;
    for (int number = 1;; ++number) {
        if (ask) {
            if (number == 1) {
                // Without a cached or stored login the user is asked now.
                userAsked = !credentials.hasLogin();
                // hasLogin is read before this call, since afterwards a login typed by the user
                // looks the same as a stored one.
                credentials.initCredentials();
            } else {
                // The stored credentials were refused: reloading them would
                // only be refused again (and lock the account).
                credentials.askUserForCredentialsAndSet();
                userAsked = true;
            }
        }
        try {
            // std::system_error derives from std::runtime_error, so its handler has to come first;
            // connection errors then leave without clearing the credentials.
            return phase();
        } catch (const std::system_error &) {
            throw;
        } catch (const std::runtime_error &e) {
            VRTTLS_LOG(error, "%s") % e.what();
            if (!isInvalidCredentials(e))
                throw;
            credentials.clear();
            // Example: a stored login refused in phase 1 leads, if kMaxPasswordPhases allows it,
            // to a phase 2 with credentials from the user; a refusal there is thrown on, because
            // userAsked is set by then.
            if (!ask || userAsked || number >= kMaxPasswordPhases)
                throw;
        }
    }
}

} // namespace

std::string requestBodyBytes(const http::Message &request)
{
    const char *begin = request.data.data();
    const std::size_t size = request.data.size();
    static const char kEnd[] = "\r\n\r\n";
    const char *end = begin + size;
    // kEnd + 4 leaves out the terminating zero of the literal. The first empty line ends the head,
    // so later ones belong to the body: "A\r\n\r\nB\r\n\r\nC" gives "B\r\n\r\nC". Without an empty
    // line the body is empty.
    const char *headEnd = std::search(begin, end, kEnd, kEnd + 4);
    if (headEnd == end)
        return std::string();
    return std::string(headEnd + 4, end);
}

http::Message handshakeWithPassword(ProxyClient &proxyClient, const std::string &head)
{
    VRTTLS_LOG(debug, "");
    // Made once, before the loop, so that one authentication client lives through all messages of
    // the phase. The loop has no limit of its own: it ends when isPasswordConnectionEstablished
    // returns true or something throws.
    proxyClient.createAuthenticationClientFor();
    for (int attempt = 1;; ++attempt) {
        proxyClient.write(proxyClient.appendAuthorizationHeader(head));
        http::Message answer = proxyClient.readAnswer(readsBody(proxyClient, attempt));
        if (proxyClient.isPasswordConnectionEstablished(answer, attempt))
            return answer;
    }
}

http::Message PerformPasswordProxyHandshake(ProxyClient &proxyClient, const std::string &head)
{
    // Kept from before the run, which may change the client's type; the handler below compares the
    // two. The second run starts inside the handler, so the scheme is switched at most once per
    // call.
    const int type = proxyClient.authType();
    try {
        return handshakeWithPassword(proxyClient, head);
    } catch (const std::system_error &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      translated("Failed to connect to proxy server"));
    } catch (const std::runtime_error &e) {
        // Negotiate offered only NTLM back: the scheme is chosen again.
        if (isAuthRequired(e) && type == AuthNegotiate && proxyClient.authType() == AuthNtlm)
            return handshakeWithPassword(proxyClient, head);
        throw;
    }
}

http::Message PerformProxyHandshake(http::TcpClient &client, const ProxyConfig &config, const std::string &head,
                                    int readBody)
{
    ProxyClient proxyClient(client, config, readBody);
    int type = proxyClient.authType();
    const bool triedAnonymously = isAnonymousType(type);
    if (triedAnonymously) {
        http::Message answer = proxyClient.tryHandshakeNoAuth(head);
        if (answer.statusCode == 200)
            return answer;
        // In Auto mode the 407 answer may have replaced the type, and the choice of `ask` below
        // depends on the new one.
        type = proxyClient.authType();
    }

    // Taken before the reconnect, so the new connection does not sit idle during the wait, and
    // held until the last phase has returned or thrown.
    BusyFlag busy(handshakePhaseBusy);
    // The 407 answer's connection is not reused for the password phase.
    if (triedAnonymously)
        proxyClient.reconnect();
    // When false, passwordPhases neither loads nor asks for credentials: the phase runs once with
    // what the client holds, and a refusal goes straight to the caller.
    const bool ask = !((type == AuthNtlm || type == AuthNegotiate) && config.use_current_session_credentials);
    return passwordPhases(proxyClient, ask, [&] { return PerformPasswordProxyHandshake(proxyClient, head); });
}

http::Message sendMessageWithAuth(ProxyClient &proxyClient, const http::Message &request,
                                  const std::function<void()> &afterWrite)
{
    VRTTLS_LOG(debug, "");
    proxyClient.createAuthenticationClientFor();
    const std::string head = makeProxyRequestHead(request);
    const std::string body = requestBodyBytes(request);
    for (int attempt = 1;; ++attempt) {
        // The head comes without its empty line; appendAuthorizationHeader closes it, so the body
        // can follow directly. Every attempt sends the whole body again, and afterWrite runs after
        // each write.
        proxyClient.write(proxyClient.appendAuthorizationHeader(head) + body);
        if (afterWrite)
            afterWrite();
        http::Message answer = proxyClient.readAnswer(readsBody(proxyClient, attempt));
        if (proxyClient.isPasswordConnectionEstablished(answer, attempt))
            return answer;
    }
}

http::Message sendProxiedMessage(http::TcpClient &client, const ProxyConfig &config, const http::Message &request,
                                 int readBody, const std::function<void()> &afterWrite,
                                 const std::function<bool()> &replayable)
{
    ProxyClient proxyClient(client, config, readBody);
    // Has to be set before the first answer is checked: otherwise an origin's status such as 404
    // would throw instead of going back to the caller.
    proxyClient.setRelay(true);
    const bool triedAnonymously = isAnonymousType(proxyClient.authType());
    if (triedAnonymously) {
        // sendMessageWithNoAuth
        const std::string bytes = makeProxyRequestHead(request) + "\r\n" + requestBodyBytes(request);
        VRTTLS_LOG(debug, "");
        proxyClient.write(bytes);
        if (afterWrite)
            afterWrite();
        http::Message answer = proxyClient.receiveAnonymAnswer();
        // replayable is asked only after a 407; when it returns false, the caller gets the 407
        // itself. An empty function counts as yes.
        if (answer.statusCode != 407 || (replayable && !replayable()))
            return answer;
    }

    BusyFlag busy(relayPhaseBusy);
    if (triedAnonymously)
        proxyClient.reconnect();
    return passwordPhases(proxyClient, true, [&]() -> http::Message {
        // Read anew in each phase: once an earlier phase has moved from Negotiate to NTLM, the
        // switch below is not tried again.
        const int type = proxyClient.authType();
        try {
            return sendMessageWithAuth(proxyClient, request, afterWrite);
        } catch (const std::system_error &e) {
            VRTTLS_LOG(error, "%s") % e.what();
            // Passed on unchanged, so the caller still sees the error code, while
            // PerformPasswordProxyHandshake turns it into a text.
            throw;
        } catch (const std::runtime_error &e) {
            if (isAuthRequired(e) && type == AuthNegotiate && proxyClient.authType() == AuthNtlm)
                return sendMessageWithAuth(proxyClient, request, afterWrite);
            throw;
        }
    });
}

} // namespace proxy
