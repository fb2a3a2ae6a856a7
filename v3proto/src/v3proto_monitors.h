// What the caller of the client implements: the library keeps references
// to these, calls them from its connection thread, and never deletes them.
#pragma once

#include "v3proto_types.h"

#include <cstddef>

namespace V3Proto {

class IStatusMonitor {
public:
    // Once per attempt, right after the socket is created and before it is
    // bound or connected.
    virtual void onSocketCreated(int fd) = 0;
    // The last callback of a connection: the client is idle.
    virtual void onIdle() = 0;
    virtual void onConnecting(ConnectingStage stage) = 0;
    virtual void onConnected(const IpConfig &config) = 0;
    // The connection ended with this error and another attempt follows.
    virtual void onReconnecting(Error error) = 0;
    // The connection ended with this error and none follows.
    virtual void onDisconnected(Error error) = 0;
    // A condition that does not end the connection by itself.
    virtual void onNotify(Error error) = 0;

protected:
    ~IStatusMonitor() = default;
};

class IDataMonitor {
public:
    // One IP packet received from the server.
    virtual void onData(const char *data, size_t len) = 0;

protected:
    ~IDataMonitor() = default;
};

} // namespace V3Proto
