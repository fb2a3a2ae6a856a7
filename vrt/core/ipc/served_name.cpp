#include "ipc/served_name.h"

#include "ipc/unix_socket.h"
#include "log/accounts.h"
#include "log/log.h"
#include "log/server.h"

#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vrt::ipc {

namespace {

// The names this process awaits, by their server.
std::mutex &awaitedMutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

std::map<const ServedName *, ServedName::Awaited> &awaitedTable()
{
    // Never destroyed: a server that ends during the process's exit still
    // takes itself out.
    static auto *table = new std::map<const ServedName *, ServedName::Awaited>;
    return *table;
}

bool sameSocket(const std::optional<NameHolder> &a, const std::optional<NameHolder> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->inode == b->inode && a->cookie[0] == b->cookie[0] && a->cookie[1] == b->cookie[1];
}

} // namespace

ServedName::ServedName(UnixSocket &s, std::string path)
    : socket(s), name(std::move(path))
{
    if (tryBind())
        return;
    if (errno != EADDRINUSE)
        throw std::runtime_error("failed to bind socket to " + name);
    // The service's own account: another instance of the service (or a
    // root program on its name) runs, and two must not serve one name.
    if (seen && seen->uid == geteuid())
        throw std::runtime_error("failed to bind socket to " + name);
    noteHolder();
}

ServedName::~ServedName()
{
    std::lock_guard<std::mutex> lock(awaitedMutex());
    awaitedTable().erase(this);
}

bool ServedName::tryBind()
{
    if (socket.bindName(name)) {
        bound = true;
        return true;
    }
    const int error = errno;
    if (error == EADDRINUSE) {
        // The kernel's look-up of the name itself: whose socket answers
        // there (a listing of the table may leave any one socket out).
        seen = lookUpNameHolder(name);
    }
    errno = error;
    return false;
}

bool ServedName::claim()
{
    if (bound)
        return true;
    if (tryBind()) {
        {
            std::lock_guard<std::mutex> lock(awaitedMutex());
            awaitedTable().erase(this);
        }
        vrt::log::info("The socket name %s is free again: the service serves it from now on") % name;
        return true;
    }
    // Any other failure (no memory for the bind) is tried again as well.
    if (errno == EADDRINUSE)
        noteHolder();
    return false;
}

void ServedName::noteHolder()
{
    if (logged && (sameSocket(seen, lastLogged) || !seen))
        return;
    const std::string holder = describe(seen);
    {
        std::lock_guard<std::mutex> lock(awaitedMutex());
        awaitedTable()[this] = Awaited{name, holder};
    }
    if (!logged) {
        // Once in the service's own log, whoever holds the name: the
        // reason why the service does not answer there.
        vrt::log::warning("The socket name %s is held by %s: the service waits for it and serves it once it is "
                          "free") %
            name % holder;
    } else {
        // Each further holder is a line about that account, counted with
        // its records: binding and closing the name again and again costs
        // nobody else's.
        vrt::log::About(seen->uid).warning("The socket name %s is held now by %s: the service still waits for it") %
            name % holder;
    }
    lastLogged = seen;
    logged = true;
}

std::vector<ServedName::Awaited> ServedName::awaited()
{
    std::lock_guard<std::mutex> lock(awaitedMutex());
    std::vector<Awaited> list;
    for (const auto &entry : awaitedTable())
        list.push_back(entry.second);
    return list;
}

std::string ServedName::describe(const std::optional<NameHolder> &holder)
{
    if (!holder)
        return "a socket that no listing of the kernel's socket table showed";
    const std::optional<std::string> account = accountOf(holder->uid);
    return "the socket of uid " + std::to_string(holder->uid) + " (" + (account ? "account " + *account : "no account") +
           ")";
}

std::optional<std::string> ServedName::accountOf(uid_t uid)
{
    vrt::log::Accounts accounts;
    if (const std::optional<uid_t> owner = accounts.accountOf(uid))
        return vrt::log::Accounts::nameOf(*owner);
    return std::nullopt;
}

} // namespace vrt::ipc
