// Has an HTTP proxy open a tunnel to the access server with CONNECT, on the
// connected socket of the proxied connection, blocking on the caller's
// thread: no authentication, Basic, or NTLM. Negotiate and Kerberos are
// values of the settings but are refused at once. Failures are reported to
// the ProxyAuthObserver (the proxied connection) before false is returned.
#pragma once

#include "connection/proxy_auth_observer.h"
#include "v3proto_types.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace V3Proto {

class HttpAnswer;

// How long one answer of the proxy may take, in milliseconds.
constexpr int kDefaultProxyAnswerTimeoutMs = 10000;

class ProxyAuthImplBase {
public:
    ProxyAuthImplBase(ProxyAuthObserver &observer, const ConnectionParams &params, int answerTimeoutMs);
    virtual bool StartAuthentication(int socket) = 0;
    virtual ~ProxyAuthImplBase();
    // Writes one request and reads the whole answer; true on status 200.
    virtual bool SendAuth(int socket, const std::string &request);

    std::vector<unsigned char> takeRest();

protected:
    // Reads one whole answer within the time limit; false once reported.
    bool readAnswer(int socket, HttpAnswer &answer, bool closeIsBadAnswer);
    void report(ProxyAuthObserver::Error error) { m_observer.onProxyAuthError(error); }
    bool writeAll(int socket, const std::string &text);

    ProxyAuthObserver &m_observer;
    const ConnectionParams &m_params;
    std::ostringstream m_request;
    int m_answerTimeoutMs;
    std::vector<unsigned char> m_rest;
};

class ProxyAuthImplNoAuth : public ProxyAuthImplBase {
public:
    using ProxyAuthImplBase::ProxyAuthImplBase;
    bool StartAuthentication(int socket) override;
};

class ProxyAuthImplBasic : public ProxyAuthImplBase {
public:
    using ProxyAuthImplBase::ProxyAuthImplBase;
    bool StartAuthentication(int socket) override;
};

class ProxyAuthImplNtlm : public ProxyAuthImplBase {
public:
    using ProxyAuthImplBase::ProxyAuthImplBase;
    bool StartAuthentication(int socket) override;
};

class ProxyAuthImplNegotiate : public ProxyAuthImplBase {
public:
    using ProxyAuthImplBase::ProxyAuthImplBase;
    bool StartAuthentication(int socket) override;
};

class ProxyAuthImplKerberos : public ProxyAuthImplBase {
public:
    using ProxyAuthImplBase::ProxyAuthImplBase;
    bool StartAuthentication(int socket) override;
};

class ProxyAuthenticator : public ProxyAuthenticatorBase {
public:
    // params and observer must outlive the authenticator. An auth value
    // outside 0 to 4 builds no processor; DoAuthentication then fails.
    ProxyAuthenticator(const ConnectionParams &params, ProxyAuthObserver &observer,
                       int answerTimeoutMs = kDefaultProxyAnswerTimeoutMs);
    ~ProxyAuthenticator() override;

    bool DoAuthentication(int socket) override;
    std::vector<unsigned char> takeBytesAfterAnswer() override;

private:
    std::unique_ptr<ProxyAuthImplBase> m_impl;
    ProxyAuthObserver &m_observer;
};

// The factory of the real authenticator for a Connection.
ProxyAuthenticatorFactory proxyAuthenticatorFactory(int answerTimeoutMs = kDefaultProxyAnswerTimeoutMs);

} // namespace V3Proto
