// The authentication clients of the upstream proxy: each makes the token of
// the Proxy-Authorization header for its scheme (Basic, NTLM, Negotiate) and,
// for NTLM, takes the proxy's challenge back in.
#pragma once

#include "Proxy/Credentials.h"

#include <memory>
#include <string>

namespace proxy {

class nt_auth;

// The text without its leading and trailing spaces and tabs.
std::string trim(const std::string &text);

// A Proxy-Authenticate value taken apart: the scheme is the text before the
// first space or tab (empty when there is neither); the token, when the value
// has a space, is the text from that space on, trimmed.
struct authenticate_value {
    std::string scheme;
    bool has_token = false;
    std::string token;
};
authenticate_value split_authenticate(const std::string &value);

// A token for the Proxy-Authorization header. The token may carry the
// password (Basic): it is wiped with the object.
class authorization {
public:
    authorization() = default;
    authorization(const authorization &) = default;
    authorization &operator=(const authorization &) = default;
    virtual ~authorization();

    bool has_value = false;
    std::string token; // base64
};

class auth_client {
public:
    auth_client(int type, const Credentials &credentials);
    virtual ~auth_client();
    auth_client(const auth_client &) = delete;
    auth_client &operator=(const auth_client &) = delete;

    virtual std::string get_scheme() const = 0;
    virtual authorization get_authentication() = 0;
    // Takes the token of the proxy's challenge; false when the scheme has no
    // use for it.
    virtual bool set_challenge(const std::string &token);

    // 1 Basic, 2 NTLM, 4 Negotiate.
    int get_type() const { return type; }

    // The proxy host; the handshake sets it before every get_authentication.
    std::string target_host;

protected:
    int type;
    std::string domain;
    std::string login;
    VrtSecContainer password;
    std::unique_ptr<nt_auth> builder;
};

class basic_client : public auth_client {
public:
    explicit basic_client(const Credentials &credentials);
    std::string get_scheme() const override { return "Basic"; }
    // base64 of "domain\login:password" ("login:password" without a domain).
    authorization get_authentication() override;
};

class ntlm_client : public auth_client {
public:
    ntlm_client(const Credentials &credentials, bool use_session);
    std::string get_scheme() const override { return "NTLM"; }
    // The negotiate message until a challenge arrives, then the authenticate
    // message answering it (each with a new client challenge).
    authorization get_authentication() override;
    bool set_challenge(const std::string &token) override;

    int get_state() const { return state; }
    const std::string &get_challenge() const { return challenge; }
    bool get_use_session() const { return use_session; }

private:
    int state = 1;
    std::string challenge;
    bool use_session;
};

// Sends the NTLM negotiate message under the name "Negotiate" and never goes
// further: there is no Kerberos or SPNEGO exchange.
class negotiate_client : public auth_client {
public:
    negotiate_client(const Credentials &credentials, bool use_session);
    std::string get_scheme() const override { return "Negotiate"; }
    authorization get_authentication() override;
    bool get_use_session() const { return use_session; }

private:
    bool use_session;
};

} // namespace proxy
