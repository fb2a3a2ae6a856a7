// The engine's one snapshot of the settings it acts on. The engine backend
// owns it and refreshes it whole at the start of its loop and after every
// settings change; acceptors, sessions, the redirection code and the updater
// read it instead of the files.
#pragma once

#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace engine {

struct EngineState {
    GlobalSettingsData globalSettings;
    UserSettingsData userSettings;
    PublicSettingsData publicSettings;
    GeneralSettingsData generalSettings;
    ProxySettingsData proxySettings;
    // Raw seed bytes of the connection random generator.
    std::string entropySeed;
    // The account whose settings these are: the GUI's user. Local
    // connections are served for it (and for root) alone; none while no
    // GUI named its user.
    std::optional<uid_t> frontendUid;

    EngineState() = default;
    EngineState(const EngineState &) = default;
    EngineState &operator=(const EngineState &) = default;
    ~EngineState();
};

// Replaces `state` whole from the settings files of the GUI's user (as the
// command handler knows it). A file that is missing or damaged gives its
// group the settings class's defaults (or what a failed parse left), never
// the previous snapshot's values; nothing is thrown.
void loadEngineState(EngineState &state);

// The lists the GUI may ask for from the command handler's thread, published
// by the engine thread as one immutable copy: a reader keeps the copy it got
// while the engine goes on replacing its own.
struct ResourceLists {
    std::vector<Resource> resources;
    std::vector<Resource> tunnels;
    std::vector<TlsServer> servers;
    // The tunnels' local ports the pass could not have (another socket
    // holds them): those tunnels are not available.
    std::set<std::uint16_t> unservedPorts;
};

class PublishedResourceLists {
public:
    // Engine thread: publishes the lists of `state`, every port served.
    void publish(const EngineState &state);
    // Engine thread: whether the pass serves a local port it names.
    void setPortServed(std::uint16_t port, bool served);
    // Any thread: the last published lists (empty ones before the first).
    std::shared_ptr<const ResourceLists> current() const;

private:
    std::shared_ptr<const ResourceLists> lists_ = std::make_shared<const ResourceLists>();
};

} // namespace engine
