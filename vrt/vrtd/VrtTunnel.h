// The service's tun device: allocated, configured (addresses, routes, DNS
// servers, blocking of the networks outside the tunnel) and exempted from
// the server's connection through libquillan, with one reader thread that
// hands each packet read from it to the protocol. The newer protocol's
// client gets its tunnels from VrtTunnelFactory; the older protocol's client
// makes its own and calls allocate, setAllowedDomains, up, write and down.
#pragma once

#include "TunnelLeftovers.h"
#include "TunnelNet.h"

#include <client.h>
#include <ip_config.h>
#include <v3proto_types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vrtd {

// What receives libquillan's configuration errors in older-protocol mode:
// the older protocol's client.
class NetworkConfigErrorReceiver {
public:
    virtual void onNetworkConfigError(const std::string &what, const std::string &text) = 0;

protected:
    ~NetworkConfigErrorReceiver() = default;
};

// The one process-wide receiver. Every tunnel construction clears it; the
// older protocol's client sets itself right after it has made its tunnel and
// clears itself before it goes away. A report and a change never overlap, so
// a receiver cleared is never called afterwards; its handler must not change
// the receiver.
class ErrorReceiver {
public:
    static void set(NetworkConfigErrorReceiver *receiver);
    // Clears the receiver only when it is still `receiver`.
    static void clear(NetworkConfigErrorReceiver *receiver);
    static void reset();
    // Hands the texts to the receiver: false when there is none.
    static bool deliver(const std::string &what, const std::string &text);
};

// What the tunnel asks of the machine besides libquillan.
struct TunnelSystem {
    HostLookup lookup = systemLookup;
    // Runs iptables with these arguments: its exit status, -1 when it did
    // not run.
    std::function<int(const std::vector<std::string> &args)> iptables = runIptables;
    // vpn_read's wait, in microseconds: how long down may wait for the reader.
    int32_t readWaitUs = 100000;

    static int runIptables(const std::vector<std::string> &args);
};

// Undoes what a tunnel left (see TunnelLeftovers): the blocking table and
// the resolver file through libquillan, which waits at most `waitMs` for a
// tunnel operation of another thread, and every hook of the redirection
// chain in the filter table's OUTPUT chain, which only this service
// inserts.
TunnelLeftovers removeTunnelLeftovers(int waitMs, const TunnelSystem &system = {});

class VrtTunnel : public v4proto::Tunnel {
public:
    static constexpr int kOlderProtocol = 3;
    static constexpr int kNewerProtocol = 4;
    static constexpr size_t kPacketSize = 1500;

    explicit VrtTunnel(TunnelSystem system = {});
    // Takes an up tunnel down and releases a descriptor that down did not.
    ~VrtTunnel() override;
    VrtTunnel(const VrtTunnel &) = delete;
    VrtTunnel &operator=(const VrtTunnel &) = delete;

    bool open() override;
    // Registers the callbacks of the protocol (3 older, 4 newer) and
    // allocates the interface.
    bool allocate(int mode);
    void setAllowedDomains(std::vector<std::string> domains);
    bool up(const v4proto::IpConfig &config, std::string options) override;
    bool up(const V3Proto::IpConfig &config, std::string options);
    bool isUp() const;
    void down() override;
    void setFd(int fd) override;
    int write(const char *data, size_t length) override;
    bool protect(int fd, const std::string &address) override;
    std::string getName() override;

private:
    void readLoop();
    // Lifts the blocking when it was tried, and removes the hook when up
    // had inserted it.
    void liftBlocking(bool blockingTried);
    // Takes the interface down, waits for the reader and releases the
    // descriptor.
    void takeDown(int32_t index);
    void release();
    void join();

    const TunnelSystem m_system;
    std::atomic<int> m_fd{-1};
    // Whether the descriptor is ours to release and not released yet.
    bool m_ownsFd = false;
    std::atomic<bool> m_up{false};
    std::atomic<bool> m_block{false};
    // From a successful up until down has undone it: the reader may have
    // ended on its own (down on its thread) while this is still set.
    bool m_configured = false;
    std::thread m_reader;
    std::atomic<std::thread::id> m_readerId{};
    mutable std::mutex m_mutex; // name, allowed domains
    std::string m_name;
    std::vector<std::string> m_allowedDomains;
    std::mutex m_lifecycle; // allocate, up, down, the destructor
};

class VrtTunnelFactory : public v4proto::TunnelFactory {
public:
    std::shared_ptr<v4proto::Tunnel> create() override;
};

} // namespace vrtd
