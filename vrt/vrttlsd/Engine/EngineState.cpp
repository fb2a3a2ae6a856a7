/*
 * Builds the engine's settings snapshot from the settings files and hands the lists the GUI may
 * ask for to other threads. Loading and publishing are separate steps: readers of the lists see a
 * newly loaded snapshot only once it is published. Each publication swaps in a pointer to a new
 * constant copy, so a reader never meets a half-changed list.
 */
#include "Engine/EngineState.h"

#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/UserAccount.h"
#include "Utils/UserFiles.h"
#include "settings/entropy_seed_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <atomic>
#include <cstdint>

namespace engine {

EngineState::~EngineState()
{
    // Each copy wipes its own seed, the local one in loadEngineState included.
    hlc_memreset_s(entropySeed.data(), static_cast<int64_t>(entropySeed.size()));
}

void loadEngineState(EngineState &state)
{
    const std::string user = CmdHandler::instance().getFrontendUserName();
    // Each class starts from its defaults and logs its own failure to read or
    // parse; whatever it holds afterwards is the group's new value.
    EngineState fresh;

    // The user's own files, read with the user's rights; without a user
    // (or the user's rights) they keep their defaults.
    UserSettings userSettings(user);
    PublicSettings publicSettings(user);
    EntropySeedSettings seedSettings(user);
    {
        // The scope ends before the system's files are loaded, so the user's rights cover these
        // three reads alone.
        const utils::UserFiles files(user);
        if (files.ok()) {
            userSettings.loadConfig();
            publicSettings.loadConfig();
            seedSettings.loadConfig();
        }
    }
    // Copied field by field, unlike the system's groups below: a field added to these settings
    // classes keeps its default in the snapshot until it is copied here too.
    fresh.userSettings.resources = userSettings.data.resources;
    fresh.userSettings.tunnels = userSettings.data.tunnels;
    fresh.userSettings.updateUserInfo = userSettings.data.updateUserInfo;
    fresh.publicSettings.servers = publicSettings.data.servers;
    fresh.publicSettings.logging = publicSettings.data.logging;

    // The system's, root's whoever the user is.
    GlobalSettings globalSettings;
    globalSettings.loadConfig();
    fresh.globalSettings = globalSettings.data;

    GeneralSettings generalSettings;
    generalSettings.loadConfig();
    fresh.generalSettings = generalSettings.data;

    ProxySettings proxySettings("");
    proxySettings.loadConfig();
    fresh.proxySettings = proxySettings.data;

    fresh.entropySeed = seedSettings.data.seed;
    fresh.frontendUid = utils::uidOfUser(user);

    state = fresh;

    VRTTLS_LOG(debug, "Ask user to accept server certificate: %s") %
        (state.generalSettings.cert_ask_for_adding ? "On" : "Off");
    VRTTLS_LOG(debug, "Low security mode: %s") % (state.globalSettings.simple_mode ? "On" : "Off");
}

void PublishedResourceLists::publish(const EngineState &state)
{
    // The empty last member forgets the ports marked unserved before.
    auto lists = std::make_shared<const ResourceLists>(ResourceLists{
        state.userSettings.resources, state.userSettings.tunnels, state.publicSettings.servers, {}});
    std::atomic_store(&lists_, std::shared_ptr<const ResourceLists>(std::move(lists)));
}

void PublishedResourceLists::setPortServed(std::uint16_t port, bool served)
{
    // Copy, change, swap: two writers at once could lose one change, hence the engine thread
    // alone. With {8080} unserved, (8081, false) publishes {8080, 8081}; repeating it changes
    // nothing.
    ResourceLists lists = *current();
    if (served)
        lists.unservedPorts.erase(port);
    else
        lists.unservedPorts.insert(port);
    std::atomic_store(&lists_, std::shared_ptr<const ResourceLists>(std::make_shared<const ResourceLists>(lists)));
}

std::shared_ptr<const ResourceLists> PublishedResourceLists::current() const
{
    return std::atomic_load(&lists_);
}

} // namespace engine
