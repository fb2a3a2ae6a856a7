/*
 * Takes a proxy connection from the first request without credentials to an accepted or refused
 * login. tryHandshakeNoAuth sends that request, and an authentication demand in its answer may
 * settle the scheme. createAuthenticationClientFor then prepares the first header value,
 * appendAuthorizationHeader adds it to a request head, and isPasswordConnectionEstablished judges
 * the answer and prepares the next value if there is one. Two members link the steps:
 * authorization holds the current header value, and reopen tells the next write that the old
 * connection cannot be used again.
 */
#include "Proxy/ProxyClient.h"

#include "HttpClient/Parser.h"
#include "HttpClient/TcpClient.h"
#include "Proxy/AuthClients.h"
#include "Proxy/ProxyCredentials.h"
#include "Proxy/ProxyUtils.h"
#include "Proxy/WipedText.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"

#include <libintl.h>
#include <strings.h>

#include <boost/format.hpp>

#include <stdexcept>

namespace proxy {

namespace {

const char *text(const char *msgid)
{
    return dgettext("vrt", msgid);
}

bool equalsIgnoreCase(const std::string &a, const char *b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// Whether the connection is still good for the next request once this
// answer's body has been read.
bool keepsConnection(const http::Message &answer)
{
    // The connection counts as kept unless one of the two headers says close; an answer with
    // neither header keeps it.
    for (const char *name : {"Connection", "Proxy-Connection"})
        for (const std::string &value : answer.getHeaders(name))
            if (equalsIgnoreCase(trim(value), "close"))
                return false;
    return true;
}

bool isChunked(const http::Message &answer)
{
    for (const std::string &value : answer.getHeaders("Transfer-Encoding"))
        if (trim(value).find("chunked") != std::string::npos)
            return true;
    return false;
}

} // namespace

// configuredAuthType keeps the configured choice because validateAuthTypeIfNeeded overwrites the
// type in options. The TCP client is held by pointer and must outlive this object. The credentials
// start out empty.
ProxyClient::ProxyClient(http::TcpClient &client, const ProxyConfig &config, int readBody)
    : client(&client), options(config.options), configuredAuthType(config.options.get_auth_type()),
      credentials(std::make_shared<ProxyCredentials>(config.options.get_host(), Credentials())),
      readBody(readBody), useCurrentSessionCredentials(config.use_current_session_credentials)
{
}

ProxyClient::~ProxyClient()
{
    // For Basic this value holds the password in base64 form.
    wipe(authorization);
}

void ProxyClient::validateAuthTypeIfNeeded(const http::Message &answer)
{
    // A type fixed in the configuration stays as it is, whatever the proxy offers.
    if (configuredAuthType != AuthAuto)
        return;
    std::vector<int> offered;
    for (const std::string &value : answer.getHeaders("Proxy-Authenticate")) {
        // extractAuthenticationTypeFromString: the scheme ends at the first
        // blank.
        const std::size_t end = value.find_first_of(" \t");
        std::string scheme;
        if (end == std::string::npos)
            VRTTLS_LOG(error, "Failed to detect authentication method");
        else
            scheme = value.substr(0, end);
        if (const std::optional<int> type = authTypeFromSchemeName(scheme))
            offered.push_back(*type);
        else
            VRTTLS_LOG(error, "Proxy authentication method %s is not supported") % scheme;
    }
    options.set_auth_type(GetMostWeightyAuthenticationType(offered));
    VRTTLS_LOG(info, "Proxy server authentication method: %s") % proxyAuthTypeNames().at(options.get_auth_type());
}

// Both paths throw, and isPasswordConnectionEstablished relies on that: after its call here the
// answer can only be an authentication demand.
void ProxyClient::throwStatus(const http::Message &answer, const char *function, unsigned line) const
{
    if (answer.statusCode == badRequestStatus)
        throw utils::LogException<std::runtime_error>(__FILE__, function, line,
                                                      text("Proxy server returned Bad Request status"));
    throw utils::LogException<std::runtime_error>(
        __FILE__, function, line,
        (boost::format(text("Proxy access is not allowed: %s (%u)")) % answer.statusText.toString() %
         static_cast<unsigned>(answer.statusCode))
            .str());
}

void ProxyClient::checkAnonymConnectionEstablished(const http::Message &answer)
{
    if (answer.statusCode == okStatus) {
        VRTTLS_LOG(info, "Connection with proxy server is established");
        return;
    }
    // A demand for authentication is no error at this stage. The caller gets the answer back and
    // sees from its status that a login has to follow.
    if (answer.statusCode == authRequiredStatus) {
        VRTTLS_LOG(warning, "Proxy server authentication is required");
        validateAuthTypeIfNeeded(answer);
        return;
    }
    // In relay mode other statuses are left to the caller in the returned answer instead of being
    // thrown.
    if (relay)
        return;
    throwStatus(answer, __func__, __LINE__);
}

http::Message ProxyClient::readAnswer(bool withBody)
{
    http::Parser<http::TcpClient> parser(*client);
    http::Message answer = parser.parse(withBody);
    // Only after an authentication demand does another request follow, so only then must the rest
    // of the answer be cleared from the connection.
    if (answer.statusCode != authRequiredStatus)
        return answer;
    if (!keepsConnection(answer)) {
        reopen = true;
        return answer;
    }
    if (answer.messageComplete)
        return answer;
    // The body announced by its length or in chunks is read off; one that
    // runs until the proxy closes leaves nothing to reuse.
    if (answer.contentLength == http::kNoContentLength && !isChunked(answer)) {
        reopen = true;
        return answer;
    }
    // The second parser starts with the data already received and reads on through the body.
    // Unread body bytes would otherwise be taken for the start of the next answer.
    http::Parser<http::TcpClient> rest(*client, std::move(answer.data));
    return rest.parse(true);
}

void ProxyClient::write(const std::string &bytes)
{
    // Reconnecting waits until there is something to send, so an answer that ends the attempt
    // costs no new connection.
    if (reopen)
        reconnect();
    client->write(bytes.data(), bytes.size());
}

void ProxyClient::reconnect()
{
    // The flag is cleared first, so one bad answer leads to one reconnect.
    reopen = false;
    if (client->native() >= 0)
        client->close();
    client->connectDirectOrViaProxy(options.get_host(), options.get_port());
}

http::Message ProxyClient::receiveAnonymAnswer()
{
    http::Message answer = readAnswer(readBody != 0);
    checkAnonymConnectionEstablished(answer);
    return answer;
}

http::Message ProxyClient::tryHandshakeNoAuth(const std::string &head)
{
    VRTTLS_LOG(debug, "");
    // The head may arrive with or without its closing blank line, which is added only when absent.
    // The size test keeps the subtraction from wrapping on a short head.
    const bool closed = head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0;
    write(closed ? head : head + "\r\n");
    return receiveAnonymAnswer();
}

void ProxyClient::createAuthenticationClientFor()
{
    const Credentials &current = credentials->credentials();
    switch (options.get_auth_type()) {
    case AuthNone:
    // Without a client the header value below stays empty and no authorization header is sent.
    case AuthAuto:
        authClient.reset();
        break;
    case AuthBasic:
        authClient = std::make_shared<basic_client>(current);
        break;
    case AuthNtlm:
        authClient = std::make_shared<ntlm_client>(current, useCurrentSessionCredentials);
        break;
    case AuthNegotiate:
        authClient = std::make_shared<negotiate_client>(current, useCurrentSessionCredentials);
        break;
    default:
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      text("Authentication method unrecognized"));
    }
    wipe(authorization);
    // A new NTLM client has no challenge yet, so this is its negotiate message.
    authorization = makeAuthorizationValue();
}

std::string ProxyClient::makeAuthorizationValue()
{
    if (!authClient)
        return std::string();
    authClient->target_host = options.get_host();
    const proxy::authorization token = authClient->get_authentication();
    // An empty result means that there is nothing to send; appendAuthorizationHeader then leaves
    // the header out.
    if (!token.has_value)
        return std::string();
    return authClient->get_scheme() + " " + token.token;
}

std::string ProxyClient::appendAuthorizationHeader(const std::string &head) const
{
    std::string closed;
    // The header name with its colon and blank takes 21 characters and the two line ends 4, so 32
    // spare bytes suffice and the string does not grow while being filled. The head must not be
    // closed already, or the header would land behind the blank line.
    closed.reserve(head.size() + authorization.size() + 32);
    closed += head;
    if (!authorization.empty())
        closed += "Proxy-Authorization: " + authorization + "\r\n";
    closed += "\r\n";
    return closed;
}

// True means that the login is done, false that the new value in authorization should be sent; all
// other outcomes throw.
bool ProxyClient::isPasswordConnectionEstablished(const http::Message &answer, int attempt)
{
    // In relay mode any status other than an authentication demand shows that the proxy let the
    // request through, so the credentials are cached then too.
    if (answer.statusCode == okStatus || (relay && answer.statusCode != authRequiredStatus)) {
        if (answer.statusCode == okStatus)
            VRTTLS_LOG(info, "Connection with proxy server is established");
        credentials->storeInCache();
        return true;
    }
    if (answer.statusCode != authRequiredStatus)
        throwStatus(answer, __func__, __LINE__);

    const bool ntlm = authClient && authClient->get_type() == AuthNtlm;
    // The first demand is the normal reply to the negotiate message and carries the challenge.
    // From the second on it answers a message made from the credentials, so they leave the cache.
    if (ntlm && attempt > 1)
        credentials->removeFromCache();
    VRTTLS_LOG(warning, "Proxy server authentication is required");
    const std::vector<std::string> values = answer.getHeaders("Proxy-Authenticate");
    if (values.empty())
        throw utils::LogException<std::runtime_error>(
            __FILE__, __func__, __LINE__,
            (boost::format(text("Proxy server returned empty list of authentication methods: %s (%u)")) %
             answer.statusText.toString() % static_cast<unsigned>(answer.statusCode))
                .str());

    bool found = false;
    if (authClient) {
        const std::string scheme = authClient->get_scheme();
        for (const std::string &value : values) {
            if (value.find(scheme) == std::string::npos)
                continue;
            found = true;
            const std::size_t space = value.find(' ');
            // A value without a token is not passed on, so the client keeps the challenge it had.
            if (space != std::string::npos)
                authClient->set_challenge(trim(value.substr(space)));
        }
    }
    if (found) {
        wipe(authorization);
        authorization = makeAuthorizationValue();
        if (!authorization.empty()) {
            // NTLM answers a challenge with its next message, a bounded
            // number of times; Basic and Negotiate have nothing more to
            // offer.
            if (ntlm && attempt < kMaxNtlmMessages)
                return false;
            throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                          text("Proxy server invalid credentials"));
        }
    }
    // Reached when there is no client, its scheme is not offered, or it has no value to send. With
    // automatic choice the type is settled anew before the exception reports the offers.
    validateAuthTypeIfNeeded(answer);
    throwAuthRequired(values);
}

void ProxyClient::throwAuthRequired(const std::vector<std::string> &values)
{
    std::string message = text("Proxy server authentication is required");
    message += " (";
    // The values are listed as the proxy sent them, for example "(NTLM, Basic realm=x)".
    for (std::size_t i = 0; i < values.size(); ++i)
        message += (i ? ", " : "") + values[i];
    message += ")";
    throw utils::NotificationException(__FILE__, __func__, __LINE__, message);
}

} // namespace proxy
