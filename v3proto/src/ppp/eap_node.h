// The client side of the older protocol's mutual authentication: answers the
// access server's EAP requests, moves the bytes of the three exchanges
// between the EAP records and the crypto provider's authentication object,
// lets the user accept the server's certificate, and hands the session that
// encrypts every later frame to the PPP node.
#pragma once

#include "crypto/cryptofactory.h"
#include "ppp/abstract_filter.h"
#include "ppp/abstract_layer.h"
#include "ppp/eap_fsm.h"
#include "ppp/eap_reader.h"
#include "v3proto_types.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PPP {
class VarmStream;
}

class EapNodeObserver {
public:
    enum Error : int {
        ErrorUnknown = 0,               // the server's Failure, or a server error text not in the table
        ErrorTimeOut = 1,
        ErrorInternal = 2,              // an illegal event, a bad message, or a failed provider call
        ErrorAccessDeniedByTime = 3,
        ErrorUserBlocked = 4,
        ErrorInvalidServerCert = 5,
        ErrorUnknownClient = 6,
        ErrorServerBlocked = 7,
        ErrorMultipleConnections = 9,
        ErrorTooManyConnections = 10,
        ErrorTcpNotAllowed = 11,
        ErrorServerCertRefused = 12,    // the user refused the server's chain
        ErrorValidationValue = 13,      // the server's validation value is wrong
        ErrorRootCertNotFound = 14,
        ErrorClientCertExpired = 15,
        ErrorClientCertRevoked = 16,
        ErrorTrustedBootRequired = 17,  // the server requires a trusted-boot facility
        ErrorTrustedBootIgnorable = 18, // it asks for one but lets the client go on (onNotify)
    };

    virtual ~EapNodeObserver() = default;
    virtual void onEapPacketReady(const std::string &frame) = 0;
    virtual void onAuthSuccess(const std::shared_ptr<V3Proto::Session> &session) = 0;
    virtual void onAuthFailed(Error error) = 0;
    virtual void onNotify(Error error) = 0;
};

class EapNode : public EAP::EapEvent,
                public AbstractTarget,
                public AbstractErrorSink,
                public AbstractLayer<EAP::Actions, EAP::Fsm> {
public:
    // async must be false: EAP runs only over the record transports. The
    // three strings are the caller's and must outlive the node.
    EapNode(EapNodeObserver *observer, bool async, V3Proto::ClientId clientId, V3Proto::ICredProvider &credentials,
            const std::string &userCertificate, const std::string &caCertificates, const std::string &crls,
            V3Proto::ProtoVersion version, bool ignoreRequirement);
    ~EapNode() override;

    // The authentication object's init result, unchanged (1 is ready).
    int init();

    // The link is closing: a user still deciding on the server's
    // certificate will not resume the exchange.
    void setDead();

    EAP::State state() const { return m_fsm.state(); }
    const std::vector<V3Proto::Route> &protectedNetworks() const { return m_protectedNetworks; }
    const std::vector<V3Proto::Route> &filterNetworks() const { return m_filterNetworks; }
    int filterMode() const { return m_filterMode; }

    // Received packets, through EAP::ClientReader.
    void onBeginAuth(int id) override;
    void onProcessMessageReceive(int id) override;
    void onProcessFrameAck(int id) override;
    void onMessageReceived(int id, const EAP::MessageBuffer &message) override;
    void onFinishAuth(int id, bool success) override;
    void onBadSize(int id) override;
    void onHeaderError(HeaderError error) override;
    void onMessageTooLong(int id) override;

    // The end of the stream chain: finished frames go to the observer.
    void operator<<(const std::string &frame) override;
    void onError(AbstractFilter::Error error) override;

    // The automaton's actions.
    void processResponseIdentity() override;
    void processResponseAuth() override;
    void processAuth1() override;
    void processAuth2() override;
    void processAuth3() override;
    void processAuthSuccess() override;
    void processAuthFailure() override;
    void processTimeOut() override;
    void processIllegalEvent() override;

    // The error value of a server error text (Windows-1251, with or without
    // its trailing zero byte); 0 when no row matches.
    static EapNodeObserver::Error serverErrorValue(const std::vector<uint8_t> &text);

private:
    bool checkId(int id);
    void post(EAP::Event e);
    void fail(EapNodeObserver::Error error);
    void send(PPP::Eap::Code code, const std::string &payload);
    void sendMessage(const EAP::Message &message, bool hashed);
    bool unpackReceived(EAP::Message *out);
    void handleServerError(const EAP::Record &record);
    void decodeNetworks(const std::vector<uint8_t> &sealed, std::vector<V3Proto::Route> *out);

    EapNodeObserver *m_observer;
    const V3Proto::ClientId m_clientId;
    const V3Proto::ProtoVersion m_version;
    const bool m_ignoreRequirement;
    V3Proto::ICredProvider &m_credentials;
    const std::string &m_userCertificate;
    const std::string &m_caCertificates;
    const std::string &m_crls;
    std::unique_ptr<PPP::VarmStream> m_frameStream;
    std::unique_ptr<EAP::ClientStream> m_packetStream;
    std::unique_ptr<V3Proto::Auth> m_auth;
    EAP::MessageBuffer m_received;
    int m_lastReceivedId = 0;
    std::vector<V3Proto::Route> m_protectedNetworks;
    std::vector<V3Proto::Route> m_filterNetworks;
    int m_filterMode = 0;
    std::mutex m_deadMutex;
    bool m_dead = false;
    // Set with the first onAuthFailed: from then on the node answers nothing.
    std::atomic<bool> m_failed{false};
};
