// The sender of the client's outgoing IP packets: each packet becomes one
// frame of protocol 0x0021, encrypted once the session exists. Received IP
// packets do not pass here.
#pragma once

#include "ppp/abstract_filter.h"
#include "ppp/varm_stream.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

class IpNodeObserver {
public:
    virtual void onOutgoingPacketReady(const std::string &frame) = 0;

protected:
    ~IpNodeObserver() = default;
};

class IpNode : public AbstractTarget {
public:
    explicit IpNode(IpNodeObserver *observer);

    void sendOutgoingPacket(const char *data, size_t len);
    void setSession(const std::shared_ptr<V3Proto::Session> &session);

    void operator<<(const std::string &frame) override;

private:
    IpNodeObserver *m_observer;
    std::mutex m_mutex; // the stream reuses its buffer from packet to packet
    PPP::VarmStream m_stream;
};
