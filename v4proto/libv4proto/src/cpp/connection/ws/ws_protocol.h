// The framing layer of the tunnel connection, without sockets: writes the
// upgrade request, reads the upgrade answer, then splits received bytes into
// frames and hands each to a callback. Used on the connector's io thread
// only; it takes no lock.
#pragma once

#include "connection/http_response.h"
#include "connection/ws/ws_fsm.h"
#include "connection/ws/ws_frame.h"
#include "secstore/mask_scontainer.h"
#include "v4proto_export.h"

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace v4proto::connection::ws {

class V4PROTO_API protocol {
public:
    // The longest payload a frame may carry: a tunnel frame holds one IP packet.
    static constexpr size_t maxPayloadLength = 0xFFFF;
    // So the bytes kept between chunks never exceed one maximal frame.
    static constexpr size_t maxFrameLength = 6 + maxPayloadLength;

    protocol();
    ~protocol();
    protocol(const protocol &) = delete;
    protocol &operator=(const protocol &) = delete;

    // A callback left empty is skipped.
    std::function<void(const uint8_t *data, size_t length)> onBinaryData;
    std::function<void(const std::string &text)> onStringData;
    // The upgrade request to write; the text is wiped when the call returns
    // (it may hold the password), so the owner writes it before returning.
    std::function<void(const std::string &text)> onSendText;
    std::function<void(const boost::system::error_code &error)> onError;
    std::function<void(const std::vector<std::string> &servers)> onServerUnavaible;
    std::function<void(const uint8_t *payload, size_t length)> onPing;
    // Returns the round-trip time, or 0 or less when there is none.
    std::function<int64_t(const uint8_t *payload, size_t length)> onPong;
    std::function<void(int64_t roundTripNs)> onHeartbeat;
    // Wired by the owner for symmetry; this layer never calls it.
    std::function<void()> onHeartbeatLost;

    // Builds the upgrade request and passes it to onSendText. The login lines
    // go only when both login and password are set.
    void generateHandShake(const std::string &host, const V4SecContainer &login, const V4SecContainer &password);
    // One received chunk of the upgrade answer.
    void feedHttpResponse(const char *data, size_t length);
    // The first `count` bytes of `buffer` are a received chunk of frames;
    // dispatches the complete frames and returns them (their payload
    // pointers stay valid until the next call).
    std::vector<WsMessage> feedBinaryData(const std::vector<char> &buffer, size_t count);

    State state() const { return fsm_.state(); }
    fsm &stateMachine() { return fsm_; }
    // Bytes of an incomplete frame kept for the next chunk.
    size_t pendingLength() const { return pending_.size(); }

private:
    std::vector<WsMessage> feedFrames(const uint8_t *data, size_t count);
    void dispatch(const std::vector<WsMessage> &frames);
    void fail(int value);

    fsm fsm_;
    std::string body_; // before response_, which appends to it
    http::UserBufferedResponse response_;
    bool answered_ = false; // the upgrade answer has been acted on
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> merge_;
};

} // namespace v4proto::connection::ws
