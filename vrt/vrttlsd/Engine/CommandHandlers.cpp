#include "Engine/CommandHandlers.h"

#include "Coro/Application.h"
#include "Coro/CoroPool.h"
#include "Engine/EngineBackend.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/Resolver.h"

#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <vector>

namespace engine {

namespace {

// The resolver's cache belongs to the engine thread: the command thread
// asks the resolver directly.
bool resolves(const std::string &host)
{
    try {
        return !resolve_hostname_uncached(host).empty();
    } catch (const std::exception &) {
        return false;
    }
}

uid_t uidOf(const std::string &user, bool &known)
{
    struct passwd entry {};
    struct passwd *found = nullptr;
    std::vector<char> buffer(16384);
    known = !user.empty() && ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
    return known ? found->pw_uid : static_cast<uid_t>(-1);
}

// Every command is for root and the GUI's user only: any local process can
// send to the service's name, and another account's requests would make
// the service download, resolve every host on the command thread (where
// the GUI's answers wait their turn), drop connections or stop.
bool senderMayControl(EngineServices &services, const char *what)
{
    const auto sender = services.commandSenderUid();
    if (sender) {
        if (*sender == 0)
            return true;
        bool known = false;
        const uid_t frontend = uidOf(CmdHandler::instance().getFrontendUserName(), known);
        if (known && frontend == *sender)
            return true;
    }
    VRTTLS_LOG_ABOUT(sender, warning, "%s refused: the sender is neither root nor the frontend user") % what;
    return false;
}

bool askedByGui(const char *what)
{
    if (CmdHandler::instance().commandFromGui())
        return true;
    VRTTLS_LOG(warning, "%s refused: not asked from the GUI's socket") % what;
    return false;
}

} // namespace

std::atomic<int32_t> &activeTlsSessionCounter()
{
    static std::atomic<int32_t> count{0};
    return count;
}

namespace {

// The items of the hosts `resolvesHost` finds, appended to `items` as each
// resolution finishes (a failure keeps those appended); in the calling
// coroutine.
void appendRecognized(const ResourceLists &lists, bool (*resolvesHost)(const std::string &),
                      std::vector<std::string> &items)
{
    coro::CoroPool pool;
    const auto add = [&](const std::string &kind, const std::string &host, unsigned port) {
        pool.exec([&items, resolvesHost, kind, host, port] {
            if (resolvesHost(host))
                items.push_back(kind + "\\" + host + ":" + std::to_string(port));
        });
    };
    for (const auto &resource : lists.resources)
        add("Proxy", resource.host, resource.remotePort);
    // A tunnel whose local port another socket holds reaches that socket's
    // program, not the resource.
    for (const auto &tunnel : lists.tunnels)
        if (!lists.unservedPorts.count(tunnel.localPort))
            add("Tunnel", tunnel.host, tunnel.remotePort);
    for (const auto &server : lists.servers)
        add("Config", server.host, 80);
    pool.waitAll();
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items) {
        if (!text.empty())
            text += ';';
        text += item;
    }
    return text;
}

bool resolvesCached(const std::string &host) { return !resolve_hostname(host).empty(); }

} // namespace

std::string resourceListText(const ResourceLists &lists)
{
    std::vector<std::string> items;
    coro::Application app([&] {
        try {
            appendRecognized(lists, resolves, items);
        } catch (...) {
            // The list keeps what was appended.
        }
    });
    app.run();
    return joined(items);
}

std::string servedResourceListText(const ResourceLists &lists)
{
    std::vector<std::string> items;
    appendRecognized(lists, resolvesCached, items);
    return joined(items);
}

void EngineBackend::registerCommandHandlers()
{
    CmdHandler &handler = CmdHandler::instance();
    handler.addHandler(kCheckResourcesDownload, [this] {
        if (!senderMayControl(*services, "Config update"))
            return;
        VRTTLS_LOG(info, "Config update has been requested");
        requests.updateRequest = kRequestedByUser;
    });
    handler.addHandler(kCheckResourcesDownloadWithShift, [this] {
        if (!senderMayControl(*services, "Config update with shift"))
            return;
        VRTTLS_LOG(info, "Config update has been requested with shift");
        requests.updateRequestedWithShift = true;
    });
    // The GUI's questions come from the GUI's user (or root) and are answered
    // at the GUI's socket: asked from any other name, they would send the GUI
    // frames it never asked for.
    handler.addHandler(kGetActiveTlsSessionCount, [this] {
        if (!senderMayControl(*services, "Active tls session count"))
            return;
        VRTTLS_LOG(debug, "Active tls session count has been requested");
        if (!askedByGui("Active tls session count"))
            return;
        const int32_t count = activeTlsSessionCounter().load();
        CmdHandler::instance().sendToClient(
            UserInterface::Message(kGetActiveTlsSessionCountResult, &count, sizeof count), kGuiSocket);
    });
    handler.addHandler(kGetResourcesList, [this] {
        if (!senderMayControl(*services, "List of resources"))
            return;
        VRTTLS_LOG(debug, "List of resources has been requested");
        if (!askedByGui("List of resources"))
            return;
        const std::string text = resourceListText(*published.current());
        CmdHandler::instance().sendToClient(UserInterface::Message(kGetResourcesListResult, text.data(), text.size()),
                                            kGuiSocket);
    });
    handler.addHandler(kResetConnections, [this] {
        VRTTLS_LOG(debug, "Reset connections requested");
        if (!senderMayControl(*services, "Reset connections"))
            return;
        if (hasConfigWatcher() && ::access(kResetConnectionsFile, F_OK) == 0)
            ::unlink(kResetConnectionsFile);
    });
    handler.addHandler(kShutdown, [this] {
        VRTTLS_LOG(info, "Shutdown requested");
        if (!senderMayControl(*services, "Shutdown"))
            return;
        // The pid file is the VPN service's: the stop goes through the flag,
        // and a user-name request or the pid watcher's next event sees it.
        processStopFlag() = true;
    });
}

} // namespace engine
