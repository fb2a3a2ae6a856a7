// A fixed socket name that a service serves from its start to its end
// ("/tmp/vrtcmdm.soc" and the others). The names are abstract and free
// while the service is down (a restart), so any local account may bind one
// first: such a name is waited for, never a reason for the service to end.
// Meanwhile the service's socket has no name (nothing reaches it, and it
// sends nothing), its holder is logged with its uid and account as the
// kernel reports them, and the name is bound as soon as it is free. The
// clients of a service never send to another account's socket on its name
// (they ask the kernel who holds it), so the holder gets nothing of theirs.
#pragma once

#include "ipc/name_owner.h"
#include "vrtcore_export.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

class UnixSocket;

namespace vrt::ipc {

class VRTCORE_API ServedName {
public:
    // How often a name another account holds is tried again.
    static constexpr std::chrono::milliseconds kRetry{1000};

    // Binds `socket` (made UnixSocket::Unnamed) to `path`, or begins to
    // wait for it while another account's socket holds it. Throws
    // std::runtime_error "failed to bind socket to " and the path when the
    // bind fails for another reason, or when a socket of this process's own
    // account holds the name: another instance of the service, which must
    // not be served beside this one.
    ServedName(UnixSocket &socket, std::string path);
    ~ServedName();
    ServedName(const ServedName &) = delete;
    ServedName &operator=(const ServedName &) = delete;

    const std::string &path() const { return name; }
    // Whether the socket holds the name. Safe from any thread.
    bool held() const { return bound.load(); }
    // Binds the name when it is free now (and logs it); otherwise logs a
    // holder not logged yet. True once the name is held. One thread at a
    // time (the server's receiving one).
    bool claim();

    // A name this process awaits now, and who holds it as last seen ("uid
    // 1000, account alice"): what a service tells the program that
    // started it.
    struct Awaited {
        std::string path;
        std::string holder;
    };
    static std::vector<Awaited> awaited();

    // A holder as the log lines name it: its uid and the account it
    // belongs to (a subordinate id's owner), or that no listing showed it.
    static std::string describe(const std::optional<NameHolder> &holder);
    // The account a holder's uid belongs to (a subordinate id's owner).
    static std::optional<std::string> accountOf(uid_t uid);

private:
    // One bind: true once held; the holder looked up after a failure.
    bool tryBind();
    void noteHolder();

    UnixSocket &socket;
    const std::string name;
    std::atomic<bool> bound{false};
    // The holder seen at the last try, the one last logged, and whether
    // any was logged yet.
    std::optional<NameHolder> seen;
    std::optional<NameHolder> lastLogged;
    bool logged = false;
};

} // namespace vrt::ipc
