#include "ppp_node/ip_node.h"

namespace {

constexpr int maxFrameSize = 1500;

} // namespace

IpNode::IpNode(IpNodeObserver *observer) : m_observer(observer), m_stream(PPP::ProtoIp, maxFrameSize, this, nullptr) {}

void IpNode::sendOutgoingPacket(const char *data, size_t len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream << std::string(data, len);
}

void IpNode::setSession(const std::shared_ptr<V3Proto::Session> &session)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stream.setSession(session);
}

void IpNode::operator<<(const std::string &frame)
{
    // The stream has no error sink: a packet it refuses (empty, or too big
    // for a plain frame) comes out as an empty frame, which is no record.
    if (frame.empty())
        return;
    m_observer->onOutgoingPacketReady(frame);
}
