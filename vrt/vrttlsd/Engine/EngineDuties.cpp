// The engine's certificate, seed and integrity duties.
#include "Engine/EngineBackend.h"

#include "Coro/AsioTask.h"
#include "CryptoUtils/CertificateList.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Exceptions.h"
#include "Utils/Log.h"
#include "Utils/UserFiles.h"
#include "crypto/hlcrypt_random.h"
#include "integrity/storage.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "settings/entropy_seed_settings.h"

#include <ctime>
#include <exception>

namespace engine {

namespace {

// Posted to the listeners for whatever exception ends refreshUserCertificates; the actual cause
// goes only to the log.
constexpr char kRestartAsAdministrator[] =
    "Для продолжения работы однократно перезапустите TLS-клиент с правами администратора";

} // namespace

// Brings the certificate list in line with the current settings snapshot. A failure reaches the
// caller, but only after the banner's clearing has been posted.
void EngineBackend::checkCertificateList()
{
    postEvent(std::make_shared<EventShowSpinnerBanner>());
    // The banner is cleared however the refresh ends; the clearing itself
    // waits on the strand, so it is posted here rather than in a destructor.
    try {
        // The CRL switch and the user's distribution points go in before the rebuild, so that the
        // rebuild and the status pass after it work under the current settings. If loading the
        // points throws, the list is not rebuilt.
        certificateList.setUseCrl(state.generalSettings.cert_check_against_crl);
        certificateList.setUserCdps(services->loadUserCdps());
        certificateList.rebuild();
        certificateList.editAllCertStatuses();
    } catch (...) {
        postEvent(std::make_shared<EventClearBanner>());
        throw;
    }
    postEvent(std::make_shared<EventClearBanner>());
}

// The root is refreshed before the hosts, resources first and then tunnels. The first failure ends
// the whole refresh, so later hosts are left as they were; it is logged and posted but not thrown,
// and the caller carries on. A host named both as resource and as tunnel is refreshed twice.
void EngineBackend::refreshUserCertificates()
{
    try {
        services->refreshRootCertificate();
        for (const auto &resource : state.userSettings.resources) {
            services->refreshUserCertificate(resource.host);
            VRTTLS_LOG(debug, "refreshed %s") % resource.host;
        }
        for (const auto &tunnel : state.userSettings.tunnels) {
            services->refreshUserCertificate(tunnel.host);
            VRTTLS_LOG(debug, "refreshed %s") % tunnel.host;
        }
        VRTTLS_LOG(info, "User certs refreshed");
    } catch (const coro::CancelError &) {
        // Cancellation has to leave the coroutine, so it is caught ahead of the general handler
        // and never reported as a certificate error.
        throw;
    } catch (const std::exception &e) {
        VRTTLS_LOG(error, "%s") % e.what();
        postEvent(std::make_shared<EventError>(kRestartAsAdministrator));
    }
}

// Returns only once the generator has accepted a seed; otherwise it keeps the calling coroutine
// here until an exception, such as a cancellation, ends the wait. The first attempt uses the seed
// already in the state, later ones what was loaded after the pause.
void EngineBackend::setSeedIntoConnectionRandom()
{
    const auto random = crypto::getConnectionRandom(false);
    const std::string user = CmdHandler::instance().getFrontendUserName();
    for (;;) {
        const char *reason = nullptr;
        if (state.entropySeed.empty()) {
            reason = "seed is empty";
        } else if (state.entropySeed.size() < crypto::gost_seed_len) {
            // The generator reads 40 bytes whatever it is given.
            reason = "seed is too short";
        } else {
            V4SecContainer seed, next;
            seed.bytes.assign(state.entropySeed.begin(), state.entropySeed.end());
            if (random && random->setCustomSeed(seed, next)) {
                VRTTLS_LOG(info, "OK");
                return;
            }
            reason = "external library call failed";
        }
        VRTTLS_LOG(info, "FAILED (%s)") % reason;
        sleepFor(timing.seedRetry);
        EntropySeedSettings stored(user);
        {
            // The block ends the guard's life right after the load, so it is never held across the
            // sleep of the next round.
            const utils::UserFiles files(user);
            if (files.ok())
                stored.loadConfig();
        }
        state.entropySeed = stored.data.seed;
    }
}

// Being static and run on the generator's thread, it leaves the engine's state alone: the new seed
// goes to the user's file, not into `state.entropySeed`.
void EngineBackend::saveEntropySeed(const std::shared_ptr<V4SecContainer> &seed)
{
    const std::string user = CmdHandler::instance().getFrontendUserName();
    if (user.empty()) {
        VRTTLS_LOG(info, "Cannot save entropy seed to file: Username is empty");
        return;
    }
    // The settings class writes the file whole, 0600, without following a
    // link planted in the user's folder; with the user's rights, as the
    // user's own.
    EntropySeedSettings settings(user);
    if (seed)
        settings.data.seed.assign(seed->bytes.begin(), seed->bytes.end());
    settings.data.timestamp = static_cast<int64_t>(std::time(nullptr));
    // Must outlive saveConfig, so it stays in scope to the end; when it is not ok, nothing is
    // written.
    const utils::UserFiles files(user);
    if (!files.ok() || !settings.saveConfig())
        VRTTLS_LOG(error, "Cannot save entropy seed to file \"%s\"") % settings.getPath();
}

// Only status 0 passes. Any other status, or an exception while asking or reading the list, ends
// in the throw at the bottom.
void EngineBackend::checkIntegrity()
{
    VRTTLS_LOG(debug, "Check integrity");
    try {
        CmdHandler &handler = CmdHandler::instance();
        handler.requestIntegrityStatusNonBlock();
        const int status = handler.getIntegrityStatus();
        if (status == 0) {
            VRTTLS_LOG(debug, "%s") % vrt::messages::integrity_check_success();
            return;
        }
        vrt::integrity::JsonStorage storage;
        vrt::integrity::Container container;
        storage.restore(kIntegrityListFile).get(container);
        std::string broken;
        // Two broken paths a and b give "a; b". The list only feeds the log text: with none found,
        // the check still fails.
        for (const auto &path : container.getBrokenFiles()) {
            if (!broken.empty())
                broken += "; ";
            broken += path;
        }
        // The details stay in the log; the caller gets the plain text below.
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      vrt::messages::titled_error_string(status) + " [" + broken +
                                                          "]");
    } catch (const std::exception &) {
    }
    throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                  vrt::messages::integrity_check_error());
}

} // namespace engine
