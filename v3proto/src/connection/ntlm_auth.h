// The NTLM handshake with an upstream HTTP proxy over the blocking socket of
// the proxied connection: NTLM version 1 with the NTLM2 session response.
// The machine sends the negotiate message, reads the challenge from the
// proxy's 407 answer and answers with the authenticate message; each message
// travels Base64-encoded in a CONNECT request. The response itself comes from
// libcipherkit's utilities.
#pragma once

#include "connection/proxy_auth_observer.h"
#include "v3proto_types.h"

#include <abstract_fsm.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace NTLM_AUTH {

// What the proxy answered.
enum Event { Ok = 0, Unauthorized = 1, ProxyAuthRequired = 2 };

enum State { Initial = 0, NegotiateSent = 1, AuthenticateSent = 2, Authenticated = 3, Failed = 4 };

// Each step reports whether the handshake can go on; false means it has
// already reported its failure to the observer.
class Actions {
public:
    virtual bool sendInitMessage() = 0;
    virtual bool parseRcvChallengeMessage() = 0;
    virtual bool sendFinalMessage() = 0;
    virtual void AssignRecvData(const unsigned char *data, size_t len) = 0;
    virtual ~Actions() = default;
};

class Ntlm_Fsm : public AbstractFsm<Event, State, Actions> {
public:
    explicit Ntlm_Fsm(Actions *actions);
    // The status of a complete answer: 401 and 407 hand the answer to the
    // actions first; anything but 200, 401 and 407 fails.
    void feedResponse(int status, const std::string &answer);

protected:
    void doHandleEvent(Event e) override;
};

class NtlmAction : public Actions {
public:
    // Negotiate Unicode, OEM, Request Target, NTLM, Always Sign, Extended
    // Session Security; the authenticate message drops OEM.
    static constexpr uint32_t negotiateFlags = 0x88207;
    static constexpr uint32_t authenticateFlags = 0x88205;
    static constexpr size_t minChallengeSize = 40;

    // Keeps pointers to params and observer (both outlive the action) and
    // prepares the names: "DOMAIN\user" or "user" (empty domain).
    NtlmAction(const V3Proto::ConnectionParams &params, V3Proto::ProxyAuthObserver *observer, int socket);
    ~NtlmAction() override;

    bool sendInitMessage() override;
    bool parseRcvChallengeMessage() override;
    bool sendFinalMessage() override;
    void AssignRecvData(const unsigned char *data, size_t len) override;

    // Replaces the text with its UTF-16LE form; empty when it is no UTF-8.
    static void tranformToUTF16(std::string &text);
    // The CONNECT request that carries a Base64 token.
    std::string GenerateHttpHeader(std::string token) const;
    // Writes the request whole; -1 (reported) on failure.
    int AnswToProxy(const std::string &request);

    bool failed() const { return m_failed; }

    std::string user;
    std::string domain;
    std::string workstation;
    std::string serverChallenge;
    std::string lmResponse;
    std::string ntResponse;

private:
    void fail();

    const V3Proto::ConnectionParams *m_params;
    V3Proto::ProxyAuthObserver *m_observer;
    int m_socket;
    std::string m_answer;
    bool m_failed = false;
};

} // namespace NTLM_AUTH
