/*
 * Records each call made through the C functions and answers it from a script that the test can
 * change. One mutex-guarded state holds the call log, the script, the registered callbacks and
 * both ends of the socket pair. The C functions log their arguments as text first and then act,
 * while the functions in the namespace let a test read the log, fire the callbacks and reach the
 * descriptors. A test should call reset() before it starts, since the state lives as long as the
 * process.
 */
#include "quillan_fake.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace quillan_fake {

namespace {

// The two descriptors are owned here until closed, and -1 means there is none. tunnel is the end
// vpn_init returns to its caller, peer the end kept for the test.
struct State {
    std::mutex mutex;
    std::vector<Call> calls;
    Script script;
    quillan_info_clbk info = nullptr;
    quillan_error_clbk error = nullptr;
    int peer = -1;
    int tunnel = -1;
};

State &state()
{
    static State s;
    return s;
}

std::string dotted(uint32_t address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

std::string nets(const quillan_net *n, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + dotted(n[i].address) + "/" + std::to_string(n[i].prefix);
    return out;
}

// A null entry is written as "(null)", because a std::string must not be built from a null
// pointer.
std::string texts(const char *const *t, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i ? "," : "") + std::string(t[i] ? t[i] : "(null)");
    return out;
}

// Takes the mutex itself, and std::mutex is not recursive, so a caller that already holds it would
// deadlock. That is why the C functions record before they lock.
void record(std::string name, std::vector<std::string> args)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.push_back(Call{std::move(name), std::move(args)});
}

// Setting the descriptor to -1 makes a second call harmless and keeps a reused number from being
// closed by mistake.
void closeIf(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

void reset()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.script = Script{};
    s.info = nullptr;
    s.error = nullptr;
    closeIf(s.peer);
    closeIf(s.tunnel);
}

// Gives out the live object, so a change applies from the next call that reads it. reset() assigns
// in place, so a reference kept by a test stays valid.
Script &script()
{
    return state().script;
}

std::vector<Call> calls()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

std::vector<Call> callsOf(const std::string &name)
{
    std::vector<Call> out;
    // calls() returns a copy, so moving entries out of it leaves the log intact.
    for (Call &c : calls())
        if (c.name == name)
            out.push_back(std::move(c));
    return out;
}

std::vector<std::string> names(size_t skip)
{
    std::vector<std::string> out;
    const std::vector<Call> all = calls();
    // skip counts log entries, vpn_read included, because the filter comes after it. With
    // vpn_init, vpn_read, vpn_up logged, a skip of 1 or 2 gives just vpn_up. A skip past the end
    // gives an empty list.
    for (size_t i = skip; i < all.size(); ++i)
        if (all[i].name != "vpn_read")
            out.push_back(all[i].name);
    return out;
}

int peer()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.peer;
}

int tunnel()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.tunnel;
}

bool fireInfo(bool detailed, const char *what, const char *text)
{
    // The pointer is copied under the lock and called after its release, so the callback may
    // itself call functions that take the mutex.
    quillan_info_clbk cb;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        cb = s.info;
    }
    if (cb)
        cb(detailed, what, text);
    return cb != nullptr;
}

bool fireError(const char *what, const char *text)
{
    quillan_error_clbk cb;
    {
        State &s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        cb = s.error;
    }
    if (cb)
        cb(what, text);
    return cb != nullptr;
}

} // namespace quillan_fake

using namespace quillan_fake;

extern "C" {

int quillan_register_info_clbk(quillan_info_clbk callback)
{
    record("quillan_register_info_clbk", {callback ? "set" : "null"});
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A null callback clears the registration, after which fireInfo returns false.
    s.info = callback;
    return 0;
}

int quillan_register_error_clbk(quillan_error_clbk callback)
{
    record("quillan_register_error_clbk", {callback ? "set" : "null"});
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.error = callback;
    return 0;
}

int quillan_set_resolver_file(const char *path)
{
    record("quillan_set_resolver_file", {path ? path : "(null)"});
    return 0;
}

int32_t vpn_init(char *name, size_t size)
{
    record("vpn_init", {std::to_string(size)});
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A scripted failure leaves name untouched and opens no sockets, yet the call is already in
    // the log.
    if (s.script.initErrno) {
        errno = s.script.initErrno;
        return -1;
    }
    int pair[2];
    // Datagram sockets keep message boundaries, so one write arrives as one packet, as on a tun
    // device.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    closeIf(s.peer);
    s.peer = pair[1];
    s.tunnel = pair[0];
    // Cuts the name to fit and always terminates it when size is above 0: "vrt0" in 4 bytes
    // becomes "vrt".
    std::snprintf(name, size, "%s", s.script.tunName.c_str());
    return pair[0];
}

int32_t vpn_get_tun_index(const char *name)
{
    record("vpn_get_tun_index", {name ? name : "(null)"});
    return script().tunIndex;
}

int32_t vpn_up(int32_t index, uint32_t client, uint32_t server, const quillan_net *routes, size_t route_count,
               const char *const *dns, size_t dns_count, const char *options)
{
    // Logged as six strings in parameter order, so a test finds the routes at args[3] and the DNS
    // servers at args[4].
    record("vpn_up", {std::to_string(index), dotted(client), dotted(server), nets(routes, route_count),
                      texts(dns, dns_count), options ? options : "(null)"});
    return script().upResult;
}

int32_t vpn_block_networks(const quillan_net *tunnel, size_t tunnel_count, const quillan_net *outside,
                           size_t outside_count)
{
    record("vpn_block_networks", {nets(tunnel, tunnel_count), nets(outside, outside_count)});
    return script().blockResult;
}

int32_t vpn_unblock_networks(void)
{
    record("vpn_unblock_networks", {});
    return 0;
}

int32_t vpn_down(int32_t index)
{
    record("vpn_down", {std::to_string(index)});
    return 0;
}

int32_t vpn_deinit(int32_t fd)
{
    record("vpn_deinit", {std::to_string(fd)});
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the current tunnel descriptor is closed; another number, or the same one a second time,
    // gets -1. The peer stays open until the next successful vpn_init or reset().
    if (fd >= 0 && fd == s.tunnel) {
        s.tunnel = -1;
        return close(fd);
    }
    return -1;
}

int32_t vpn_recover(int32_t wait_ms)
{
    record("vpn_recover", {std::to_string(wait_ms)});
    return script().recoverResult;
}

int32_t vpn_read(int32_t fd, int32_t timeout_us)
{
    record("vpn_read", {std::to_string(fd), std::to_string(timeout_us)});
    pollfd p{fd, POLLIN, 0};
    // poll takes milliseconds, so 250000 becomes 250 and anything below 1000 returns at once. The
    // result is 1 when the descriptor is ready, 0 on timeout and -1 on error; no data is consumed.
    return poll(&p, 1, timeout_us / 1000);
}

int32_t vpn_protect_by_ip(int socket, const char *address)
{
    record("vpn_protect_by_ip", {std::to_string(socket), address ? address : "(null)"});
    return script().protectResult;
}

} // extern "C"
