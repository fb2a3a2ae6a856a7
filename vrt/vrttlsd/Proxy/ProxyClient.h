// One handshake with the upstream proxy: its copy of the proxy options, its
// credentials and authentication client, the Proxy-Authorization value, the
// checks of every answer and, in Auto mode, the choice of the scheme among
// those the proxy offers. Made afresh for each handshake; the request loops
// are in ProxyHandshake.
#pragma once

#include "HttpClient/Message.h"
#include "Proxy/ProxyConfig.h"

#include <memory>
#include <string>
#include <vector>

namespace http {
class TcpClient;
} // namespace http

namespace proxy {

class IProxyCredentials;
class auth_client;

// NTLM requests of one password phase on one connection: the negotiate
// message, the authenticate message, and one more answer to a new
// challenge. A proxy that still answers 407 has refused the credentials.
inline constexpr int kMaxNtlmMessages = 3;

class ProxyClient {
public:
    // The credentials start as the cached or stored ones of the proxy host.
    ProxyClient(http::TcpClient &client, const ProxyConfig &config, int readBody);
    ~ProxyClient();
    ProxyClient(const ProxyClient &) = delete;
    ProxyClient &operator=(const ProxyClient &) = delete;

    // Auto mode only: the type becomes the strongest scheme the 407 answer
    // offers.
    void validateAuthTypeIfNeeded(const http::Message &answer);
    // The answer to a request without credentials: 200 and 407 return, 400
    // and every other status throw (for a relayed request only 407 counts:
    // any other answer is the origin's and returns).
    void checkAnonymConnectionEstablished(const http::Message &answer);
    http::Message receiveAnonymAnswer();
    // Writes the head, closed, and returns the checked answer.
    http::Message tryHandshakeNoAuth(const std::string &head);
    // The client of the current type with a copy of the current
    // credentials, and its first authorization value.
    void createAuthenticationClientFor();
    std::string makeAuthorizationValue();
    // The head, the Proxy-Authorization line when there is a value, and the
    // empty line.
    std::string appendAuthorizationHeader(const std::string &head) const;
    // True when the answer ends the password phase; false when an NTLM
    // challenge asks for the next message. Throws for refusals.
    bool isPasswordConnectionEstablished(const http::Message &answer, int attempt);
    [[noreturn]] static void throwAuthRequired(const std::vector<std::string> &values);

    // Reads the next answer. The body of a 407 answer is always read off, so
    // that the next request starts on a clean connection; when it cannot be
    // (its length is unknown, or the proxy closes) the connection is marked
    // for reopening.
    http::Message readAnswer(bool readBody);
    // Writes, reopening the connection to the proxy first when the last
    // answer left it unusable.
    void write(const std::string &bytes);
    // Closes the connection and opens a new one to the proxy.
    void reconnect();

    int authType() const { return options.get_auth_type(); }
    int getConfiguredAuthType() const { return configuredAuthType; }
    const http_proxy_options &getOptions() const { return options; }
    http::TcpClient &getClient() { return *client; }
    IProxyCredentials &getCredentials() { return *credentials; }
    const auth_client *getAuthClient() const { return authClient.get(); }
    const std::string &getAuthorization() const { return authorization; }
    bool getReadBody() const { return readBody != 0; }
    bool getUseCurrentSessionCredentials() const { return useCurrentSessionCredentials; }
    // Answers other than 407 are the origin's (the relay of a local
    // application's request) and go back to the caller.
    void setRelay(bool relay) { this->relay = relay; }

private:
    [[noreturn]] void throwStatus(const http::Message &answer, const char *function, unsigned line) const;

    const int okStatus = 200;
    const int badRequestStatus = 400;
    const int authRequiredStatus = 407;
    http::TcpClient *client;
    http_proxy_options options;
    int configuredAuthType;
    std::shared_ptr<IProxyCredentials> credentials;
    std::shared_ptr<auth_client> authClient;
    std::string authorization;
    int readBody;
    bool useCurrentSessionCredentials;
    bool relay = false;
    bool reopen = false;
};

} // namespace proxy
