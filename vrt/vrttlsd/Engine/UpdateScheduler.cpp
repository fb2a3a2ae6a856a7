#include "Engine/UpdateScheduler.h"

#include "Coro/Application.h"
#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/UserFiles.h"
#include "Utils/ScopeGuard.h"

#include "hui/message.h"
#include "messages/catalogue.h"
#include "vrtcore_settings.h"

#include <libintl.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace engine {

const char *updateStatusName(int status)
{
    switch (status) {
    case kNeverCheckedBefore:
        return "NeverCheckedBefore";
    case kNotModified:
        return "NotModified";
    case kNewUpdateAvailable:
        return "NewUpdateAvailable";
    case kNotInstalled:
        return "NotInstalled";
    case kUpdateError:
        return "Error";
    }
    return "Unknown";
}

namespace {

// Message codes towards the GUI.
constexpr std::int32_t kReplyInfo = 6;
constexpr std::int32_t kReplyTlsError = 33;
constexpr std::int32_t kReplyResourcesDownloadSuccess = 39;

std::atomic<bool> downloadRunning{false};

std::string text(const char *msgid)
{
    return dgettext(vrt::messages::kTextDomain, msgid);
}

const char *requestName(std::int32_t request)
{
    switch (request) {
    case kRequestedByUser:
        return "Requested by user";
    case kFrontendStartup:
        return "Frontend startup";
    case kEngineStateReload:
        return "Engine state reload";
    case kPeriodicUpdate:
        return "Periodic update";
    default:
        return "";
    }
}

template <class T>
bool differ(const std::vector<T> &a, const std::vector<T> &b)
{
    return !(a == b);
}

} // namespace

UpdateScheduler::UpdateScheduler(const EngineState &state, UpdateRequests &requests, ConfigUpdaterFactory makeUpdater,
                                 UpdateSchedulerTiming timing)
    : state(state), requests(requests), makeUpdater(std::move(makeUpdater)), timing(timing)
{
}

bool UpdateScheduler::isDownloadRunning()
{
    return downloadRunning;
}

void UpdateScheduler::sleepFor(std::chrono::milliseconds duration)
{
    coro::Timer timer;
    timer.expires_after(duration);
    coro::AsioTask::wait(timer);
}

void UpdateScheduler::runUpdateScheduler()
{
    coro::CoroPool pool;
    pool.exec([this] { configUpdateScheduler(); });
    VRTTLS_LOG(info, "Config update scheduler is up");
    pool.waitAll();
}

void UpdateScheduler::configUpdateScheduler()
{
    bool portMissingSaid = false;
    for (;;) {
        coro::reschedule();
        const std::vector<TlsServer> servers = state.publicSettings.servers;

        std::vector<std::function<void()>> waiters;
        waiters.emplace_back([this] {
            do {
                coro::reschedule();
                sleepFor(timing.requestPoll);
            } while (requests.updateRequest == kNoUpdateRequest);
        });
        const std::uint16_t period = state.globalSettings.check_update_period;
        if (state.globalSettings.auto_update && period != 0)
            waiters.emplace_back([this, period] {
                sleepFor(timing.periodUnit * period);
                requests.updateRequest = kPeriodicUpdate;
            });
        coro::waitFirst(waiters);

        const std::int32_t request = requests.updateRequest;
        if (requests.updatePort == 0) {
            // The acceptor that gets the port starts beside the scheduler
            // and may come later than the first look: the request waits for
            // it instead of being lost until the next period.
            if (!portMissingSaid) {
                VRTTLS_LOG(info, "%s") % requestName(request);
                VRTTLS_LOG(info, "%s") % "Update port is not set";
                portMissingSaid = true;
            }
            continue;
        }
        portMissingSaid = false;
        VRTTLS_LOG(info, "%s") % requestName(request);
        if (state.publicSettings.servers.empty())
            VRTTLS_LOG(info, "%s") % "List of servers is empty";
        else if (request == kEngineStateReload && !servers.empty() && servers == state.publicSettings.servers)
            VRTTLS_LOG(info, "Restart scheduler");
        else
            checkNewConfig(request == kRequestedByUser);

        // A request that came in while the check ran is dropped with it.
        requests.updateRequestedWithShift = false;
        requests.updateRequest = kNoUpdateRequest;
    }
}

void UpdateScheduler::checkNewConfig(bool userRequested)
{
    VRTTLS_LOG(info, "Checking...");
    const std::unique_ptr<ConfigUpdater> updater = makeUpdater(EngineState(state), requests.updatePort);
    switch (updater->isNewConfigAvailable()) {
    case kNewUpdateAvailable:
        // Blocks the engine thread while the user decides; a refusal or no
        // answer leaves everything as it is until the next request.
        if (CmdHandler::instance().askUserToAcceptConfigUpdate())
            downloadNewConfig();
        break;
    case kUpdateError: {
        std::string error = updater->getLastError();
        if (error.empty())
            error = text("Unknown error while checking for configuration update");
        CmdHandler::instance().sendErrorMessage(error, kReplyTlsError);
        break;
    }
    case kNotModified:
        if (userRequested) {
            // The answer to the GUI's request, as the other outcomes: to the
            // GUI's socket, not to every process that once sent a frame.
            const std::string said = text("Resource list is up to date");
            CmdHandler::instance().sendToClient(UserInterface::Message(kReplyInfo, said.c_str(), said.size() + 1),
                                                vrt::settings::kGuiCommandSocket);
        }
        break;
    default:
        break;
    }
}

void UpdateScheduler::downloadNewConfig()
{
    if (downloadRunning) {
        VRTTLS_LOG(info, "Already downloading...");
        return;
    }
    VRTTLS_LOG(info, "Downloading...");
    downloadRunning = true;
    const utils::ScopeGuard clearRunning([] { downloadRunning = false; });

    const std::unique_ptr<ConfigUpdater> updater = makeUpdater(EngineState(state), requests.updatePort);
    EngineState fresh;
    try {
        fresh = updater->downloadConfigUpdates();
    } catch (const std::exception &e) {
        // The fresh state is still the default one: its empty lists must
        // never replace the user's files.
        VRTTLS_LOG(debug, "Exception: %s") % e.what();
        CmdHandler::instance().sendErrorMessage(text("Error loading list from server") + ": " + e.what(),
                                                kReplyTlsError);
        return;
    }

    // The user's choice of update certificate survives the download.
    for (const UpdateUserInfo &mine : state.userSettings.updateUserInfo)
        for (UpdateUserInfo &theirs : fresh.userSettings.updateUserInfo)
            if (theirs.tlsServerId == mine.tlsServerId) {
                theirs.updateCertName = mine.updateCertName;
                break;
            }

    const bool serversChanged = differ(fresh.publicSettings.servers, state.publicSettings.servers);
    const bool resourcesChanged = differ(fresh.userSettings.resources, state.userSettings.resources) ||
                                  differ(fresh.userSettings.tunnels, state.userSettings.tunnels);
    // A new hash or certificate name alone must reach the file too, or every
    // later check would ask for the same download again.
    const bool recordsChanged = !std::equal(
        fresh.userSettings.updateUserInfo.begin(), fresh.userSettings.updateUserInfo.end(),
        state.userSettings.updateUserInfo.begin(), state.userSettings.updateUserInfo.end(),
        [](const UpdateUserInfo &a, const UpdateUserInfo &b) {
            return a.tlsServerId == b.tlsServerId && a.updateCertName == b.updateCertName &&
                   a.hashConfig == b.hashConfig;
        });

    const std::string user = CmdHandler::instance().getFrontendUserName();
    UserSettings userSettings(user);
    userSettings.setData(fresh.userSettings);
    PublicSettings publicSettings(user);
    publicSettings.setData(fresh.publicSettings);

    // Each file is replaced whole or left as it was; a failed save is
    // reported instead of the success. The user's files, with the user's
    // rights.
    bool saved = true;
    {
        const utils::UserFiles files(user);
        if ((resourcesChanged || recordsChanged || serversChanged) && !files.ok())
            saved = false;
        if (saved && (resourcesChanged || recordsChanged))
            saved = userSettings.saveConfig();
        if (saved && serversChanged)
            saved = publicSettings.saveConfig();
    }
    if (!saved) {
        VRTTLS_LOG(error, "Cannot save the downloaded configuration of user \"%s\"") % user;
        CmdHandler::instance().sendErrorMessage(text("Failed to save the resource list"), kReplyTlsError);
        return;
    }

    if (resourcesChanged) {
        CmdHandler::instance().sendSuccessMessage(text("Resource list updated"), kReplyResourcesDownloadSuccess);
        return;
    }
    const std::string error = updater->getLastError();
    if (error.empty())
        CmdHandler::instance().sendSuccessMessage(text("Resource list has not been updated"),
                                                  kReplyResourcesDownloadSuccess);
    else
        CmdHandler::instance().sendErrorMessage(error, kReplyTlsError);
}

} // namespace engine
