// The NTLM handshake with an upstream HTTP proxy: NTLM version 1 with the
// NTLM2 session response (extended session security). The machine sends the
// negotiate message, reads the proxy's challenge and answers with the
// authenticate message; each message travels Base64-encoded in a CONNECT
// request through the driver's send callback.
#pragma once

#include "connection/proxy/httpxx_response.h"
#include "v4proto_export.h"
#include "v4proto_types.h"

#include <abstract_fsm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace V4_NTLM_AUTH {

using v4proto::connection::proxy::httpxx_response;

// What the proxy answered.
enum Event { Ok = 0, Unauthorized = 1, ProxyAuthRequired = 2 };

enum State { Initial = 0, NegotiateSent = 1, AuthenticateSent = 2, Authenticated = 3, Failed = 4 };

// What the machine does. Each step reports whether the handshake can go on
// (false: it has already reported its failure through the error callback).
class Actions {
public:
    virtual bool sendInitMessage() = 0;
    virtual bool parseRcvChallengeMessage() = 0;
    virtual bool sendFinalMessage() = 0;
    virtual void AssignRecvData(std::shared_ptr<httpxx_response> answer) = 0;
    virtual ~Actions() = default;
};

class V4PROTO_API Ntlm_Fsm : public AbstractFsm<Event, State, Actions> {
public:
    explicit Ntlm_Fsm(Actions *actions);

    // A complete answer other than 200 travels with its status: 401 and 407
    // hand the answer to the actions first. `answer` must not be null.
    void feedResponse(std::shared_ptr<httpxx_response> answer);

protected:
    void doHandleEvent(Event e) override;
    void onLeftState(State) override {}
};

class V4PROTO_API NtlmAction : public Actions {
public:
    // Where the error dump goes.
    static constexpr const char *dumpPath = "/tmp/hl_log.dump";
    // Negotiate Unicode, OEM, Request Target, NTLM, Always Sign, Extended
    // Session Security; the authenticate message drops OEM.
    static constexpr uint32_t negotiateFlags = 0x88207;
    static constexpr uint32_t authenticateFlags = 0x88205;
    static constexpr size_t minChallengeSize = 40;

    // Keeps a pointer to params (which must outlive the action) and prepares
    // the names. A login that does not split into "user" or "DOMAIN\user",
    // or CR, LF or NUL in the login, password or server name, makes the
    // action unusable: nothing is ever sent and the handshake fails.
    explicit NtlmAction(const v4proto::ConnectionParams &params);
    ~NtlmAction() override;

    bool usable() const { return m_usable; }

    bool sendInitMessage() override;
    bool parseRcvChallengeMessage() override;
    bool sendFinalMessage() override;
    void AssignRecvData(std::shared_ptr<httpxx_response> answer) override;

    // Replaces the text with its UTF-16LE form; empty when it is no UTF-8.
    void tranformToUTF16(std::string &text);
    // The CONNECT request that carries a Base64 token.
    std::string GenerateHttpRequest(std::string token) const;
    // Hands the request to the send callback; a negative result also calls
    // the error callback.
    int AnswToProxy(const std::string &request);

    // One line to the error dump file (when it is safe to write), standard
    // error and the system log.
    static void dumpError(const std::string &text);

    std::function<int(const std::string &)> onSend;
    std::function<void()> onError;
    // The client challenge's source: 8 bytes from "/dev/urandom" unless a
    // test installs a fixed one. False when no bytes could be had.
    std::function<bool(unsigned char *out, size_t n)> clientChallengeSource;

    std::string user;
    std::string domain;
    std::string workstation;
    std::string serverChallenge;
    std::string lmResponse;
    std::string ntResponse;

private:
    const v4proto::ConnectionParams *m_params;
    std::shared_ptr<httpxx_response> m_answer;
    bool m_usable = true;

    void fail();
};

} // namespace V4_NTLM_AUTH
