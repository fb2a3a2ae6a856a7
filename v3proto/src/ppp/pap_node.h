// The PAP layer of a PPP node built with a login and a password: one
// Authenticate-Request per start, over the asynchronous framing only, and
// the server's answer reported to the node. It keeps no timer.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/abstract_layer.h"
#include "ppp/pap_client.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace PPP {
class AsyncStream;
}

class PapNodeObserver {
public:
    virtual void onPapPacketReady(const std::string &frame) = 0;
    virtual void onAuthSuccess() = 0;
    virtual void onAuthFailed() = 0;

protected:
    ~PapNodeObserver() = default;
};

class PapNode : public PAP::ClientEvent,
                public AbstractTarget,
                public AbstractErrorSink,
                public AbstractLayer<PAP::Actions, PAP::Fsm> {
public:
    // The login and password must each fit a length byte.
    static constexpr size_t maxField = 255;

    PapNode(PapNodeObserver *observer, bool async, const std::string &login, const std::string &password);
    ~PapNode() override;

    void startAuthentication();

    PAP::State state() const { return m_fsm.state(); }

    // Answers, through PAP::ClientReader.
    void onAuthResponse(int id, bool success) override;
    void onBadSize(int id) override;
    void onHeaderError(HeaderError error) override;

    void operator<<(const std::string &frame) override;
    void onError(AbstractFilter::Error error) override;

    // The automaton's actions.
    void sendRequest() override;
    void authFinished() override;
    void authFailed() override;

private:
    PapNodeObserver *m_observer;
    std::unique_ptr<PPP::AsyncStream> m_frameStream;
    std::unique_ptr<PAP::ClientStream> m_papStream;
    std::string m_login;
    std::string m_password;
    std::atomic<int> m_requestCounter{0};
};
