/*
 * Runs the check pass and the download pass of a configuration update, each as one coroutine in a
 * pool that the calling method waits for. The passes are linked by a process-wide list: the check
 * refills it and the download works through it. Failures of single servers are gathered as text in
 * _lastError, which each pass clears at its start. The caller's engine state is not touched: the
 * updater works on its own copy, and the download returns a further one.
 */
#include "Engine/Updater.h"

#include "Coro/AsioTask.h"
#include "Coro/CoroPool.h"
#include "CryptoUtils/CertificateUtils.h"
#include "Engine/EngineBackend.h"
#include "Engine/ConfigUpdater.h"
#include "Utils/Log.h"
#include "Utils/ScopeGuard.h"

#include "messages/catalogue.h"

#include <libintl.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace engine {

namespace {

// Both live on the engine's coroutine thread only: a check pass fills the
// list, the download pass of a later updater reads and empties it.
std::vector<TlsServer> serversToUpdate;
// A counter and not a flag, so that when two updaters download at once, the end of the first does
// not report the second as finished.
int runningDownloads = 0;

std::string translated(const char *text)
{
    return dgettext(vrt::messages::kTextDomain, text);
}

// Adds `host` to the pass's error text, which starts with `heading`.
void noteFailure(std::string &lastError, const char *heading, const std::string &host)
{
    // The heading is written once, then each host with a space after it: failures on a and b give
    // "heading: a b ".
    if (lastError.empty())
        lastError = translated(heading) + ": ";
    lastError += host + " ";
}

std::string bracketed(const std::string &error)
{
    return error.empty() ? std::string() : "(" + error + ")";
}

} // namespace

Updater::Updater(const EngineState &state, std::uint16_t updatePort, UpdaterTiming timing)
    : _state(state), _updatePort(updatePort), _timing(timing)
{
}

Updater::~Updater() = default;

bool Updater::isConfigDownloadRunning()
{
    return runningDownloads != 0;
}

std::vector<TlsServer> Updater::pendingServers()
{
    return serversToUpdate;
}

ConfigUpdaterFactory Updater::factory(UpdaterTiming timing)
{
    return [timing](const EngineState &state, std::uint16_t port) -> std::unique_ptr<ConfigUpdater> {
        return std::make_unique<Updater>(state, port, timing);
    };
}

int Updater::isNewConfigAvailable()
{
    _lastError.clear();
    serversToUpdate.clear();
    std::vector<UpdateStatus> statuses;
    coro::CoroPool pool;
    // Capturing the local statuses by reference works because waitAll() below keeps this frame
    // alive until the coroutine is done. This pool is not entered in _pools, so terminate() does
    // not reach a check pass.
    pool.exec([this, &statuses] {
        for (TlsServer &server : _state.publicSettings.servers) {
            try {
                VRTTLS_LOG(info, "Checking for update on %s") % server.host;
                const UpdateStatus status =
                    ::ConfigUpdater(server, _updatePort).isConfigUpdateNeed(_state.userSettings);
                statuses.push_back(status);
                if (status == kNeverCheckedBefore || status == kNewUpdateAvailable) {
                    // The entry is copied before the flag is cleared, so the noted server keeps
                    // its old isConfigActual and only the one in _state changes.
                    serversToUpdate.push_back(server);
                    server.isConfigActual = false;
                }
                VRTTLS_LOG(info, "Finished for %s with status %s") % server.host % updateStatusName(status);
            } catch (const std::exception &e) {
                statuses.push_back(kUpdateError);
                noteFailure(_lastError, "Error while checking the list of resources from the server", server.host);
                VRTTLS_LOG(info, "Failed for %s: %s") % server.host % e.what();
            }
        }
    });
    pool.waitAll();

    // One server with news outweighs failures elsewhere: with one error and one new configuration
    // the result is kNewUpdateAvailable, and the error shows only in _lastError.
    UpdateStatus result = kNotModified;
    if (!serversToUpdate.empty())
        result = kNewUpdateAvailable;
    else if (std::find(statuses.begin(), statuses.end(), kUpdateError) != statuses.end())
        result = kUpdateError;
    VRTTLS_LOG(info, "Finished with status \"%s\" %s") % updateStatusName(result) % bracketed(_lastError);
    return result;
}

EngineState Updater::downloadConfigUpdates()
{
    EngineState result = _state;
    ++runningDownloads;
    // The guard lowers the counter on an exception as well; otherwise isConfigDownloadRunning()
    // would stay true for the rest of the process.
    const utils::ScopeGuard countOut([] { --runningDownloads; });
    _lastError.clear();

    auto pool = std::make_shared<coro::CoroPool>();
    // Registered before the coroutine starts, so terminate() can cancel the pass at its first
    // wait. The set shares ownership and keeps the pool until the updater goes.
    _pools.insert(pool);
    pool->exec([this, &result] {
        // A copy: the list is process-wide and the downloads suspend.
        const std::vector<TlsServer> servers = serversToUpdate;
        for (const TlsServer &server : servers) {
            // The handler takes std::exception only: such a failure moves on to the next server,
            // while anything else leaves the loop and skips the wait and the clearing below.
            try {
                VRTTLS_LOG(info, "Downloading from %s") % server.host;
                ::ConfigUpdater updater(server, _updatePort);
                const ResourceConfig config = updater.downloadConfig();
                updater.mergeWithCurrentConfig(result.userSettings, config);
                updater.saveHashInUserConfig(result.userSettings, config);
                std::vector<TlsServer> &known = result.publicSettings.servers;
                // The server is looked up by id because the loop holds a copy from the noted list;
                // one that is no longer in the state is merged but has no flag to set.
                const auto it = std::find_if(known.begin(), known.end(), [&](const TlsServer &s) {
                    return s.tlsServerId == server.tlsServerId;
                });
                if (it != known.end())
                    it->isConfigActual = true;
            } catch (const std::exception &e) {
                noteFailure(_lastError, "Error loading list from server", server.host);
                VRTTLS_LOG(info, "Failed for %s: %s") % server.host % e.what();
            }
        }
        coro::Timer timer;
        timer.expires_after(_timing.downloadWait);
        coro::AsioTask::wait(timer);
        serversToUpdate.clear();
    });
    pool->waitAll();
    VRTTLS_LOG(info, "Finished %s") % bracketed(_lastError);
    return result;
}

std::shared_ptr<EngineBackend> serviceEngineWithUpdater()
{
    return std::make_shared<EngineBackend>(std::make_shared<crypto_utils::CertificateUtils>(),
                                           std::make_shared<EngineServices>(Updater::factory()));
}

void Updater::terminate()
{
    VRTTLS_LOG(debug, "");
    for (const std::shared_ptr<coro::CoroPool> &pool : _pools)
        pool->cancelAll();
}

} // namespace engine
