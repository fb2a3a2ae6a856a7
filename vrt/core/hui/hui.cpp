#include "hui/hui.h"

#include "config/crypto_loader.h"
#include "log/log.h"
#include "settings/personals.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace UserInterface {

// ---- ParameterBag ----

bool HUI::ParameterBag::isParamExists(int id) const
{
    return std::any_of(strings.begin(), strings.end(), [&](const StringParameter &p) { return p.id == id; }) ||
           std::any_of(numbers.begin(), numbers.end(), [&](const DigitalParameter &p) { return p.id == id; });
}

std::string HUI::ParameterBag::getStrValue(int id) const
{
    for (const auto &p : strings)
        if (p.id == id)
            return p.value;
    return {};
}

void HUI::ParameterBag::setParam(int id, const std::string &value)
{
    for (auto &p : strings)
        if (p.id == id) {
            p.value = value;
            return;
        }
    strings.emplace_back(static_cast<ParameterType>(id), value);
}

void HUI::ParameterBag::delParam(int id)
{
    strings.remove_if([&](const StringParameter &p) { return p.id == id; });
    numbers.remove_if([&](const DigitalParameter &p) { return p.id == id; });
}

// ---- the engine ----

HUI::HUI() : HUI(Options()) {}

HUI::HUI(const Options &opts) : options(opts)
{
    semaphore = sem_open(options.semaphore.c_str(), O_CREAT | O_EXCL, 0666, 1);
    if (semaphore != SEM_FAILED) {
        // The mode went through the umask: front ends of every user take
        // turns on this one lock, so the first one to make it must not shut
        // the others out.
        const std::string name = options.semaphore.substr(options.semaphore.find_first_not_of('/'));
        ::chmod(("/dev/shm/sem." + name).c_str(), 0666);
    } else if (errno == EEXIST) {
        semaphore = sem_open(options.semaphore.c_str(), 0);
    }
    if (semaphore == SEM_FAILED) {
        std::fprintf(stderr, "sem_open: %s\n", std::strerror(errno));
        throw std::runtime_error("sem_open");
    }
    try {
        // Any local process may send to a client's name: the channels take
        // frames only from the service's own name, sent by root.
        configClient = std::make_shared<CmdIssuer>(this, options.configPeer, std::string(), options.clock,
                                                   CmdIssuer::Sender{options.configPeer, 0});
        commandClient = std::make_shared<CmdIssuer>(this, options.commandPeer, std::string(), options.clock,
                                                    CmdIssuer::Sender{options.commandPeer, 0});
        if (options.loadCrypto)
            CryptoLoader::init();
    } catch (...) {
        configClient.reset();
        commandClient.reset();
        sem_close(semaphore);
        throw;
    }
}

HUI::~HUI()
{
    stopClients();
    if (semaphore != SEM_FAILED) {
        if (semaphoreHeld.exchange(false)) {
            Cancel();
            sem_post(semaphore);
        }
        sem_close(semaphore);
    }
    if (options.loadCrypto)
        CryptoLoader::destroy();
}

void HUI::stopClients()
{
    configClient.reset();
    commandClient.reset();
}

void HUI::stopWaiting()
{
    waitsStopped = true;
    if (configClient)
        configClient->stopWaiting();
    if (commandClient)
        commandClient->stopWaiting();
}

void HUI::resumeWaiting()
{
    waitsStopped = false;
    if (configClient)
        configClient->resumeWaiting();
    if (commandClient)
        commandClient->resumeWaiting();
}

void HUI::Cancel()
{
    cancelFlag = true;
}

void HUI::Forgive()
{
    acceptServer = false;
    refuseServer = false;
}

void HUI::clearForSend()
{
    cancelFlag = false;
    Forgive();
}

void HUI::__semlock__()
{
    if (semaphore != SEM_FAILED)
        sem_trywait(semaphore);
}

void HUI::__semunlock__()
{
    if (semaphore == SEM_FAILED)
        return;
    sem_trywait(semaphore);
    sem_post(semaphore);
}

bool HUI::takeSemaphore(int number)
{
    const auto givenUp = [this] { return waitsStopped || RequestGiveUp::current(); };
    for (int attempt = 1; attempt <= options.semaphoreAttempts && !givenUp(); ++attempt) {
        if (sem_trywait(semaphore) == 0) {
            semaphoreHeld = true;
            return true;
        }
        if (attempt == 6)
            vrt::log::info("Waiting for the semaphore to lock...");
        // In slices: a command given up meanwhile stops waiting at once.
        constexpr int kSlices = 10;
        for (int slice = 0; slice < kSlices && !givenUp(); ++slice)
            options.clock.sleep(options.semaphorePause / kSlices);
    }
    if (RequestGiveUp::current())
        return false;
    // A command of this engine on another thread holds it: run anyway.
    if (semaphoreHeld)
        return true;
    vrt::log::info("Failed to lock semaphore (cmd: %d)") % number;
    return false;
}

int HUI::SendCommand(int number, ParameterBag &bag)
{
    if (semaphore == SEM_FAILED)
        return -14;
    const bool locking = number != 28 && number != 29;
    if (locking && !takeSemaphore(number))
        return -16;
    // Released on every way out, exceptions included.
    struct Release {
        HUI &engine;
        bool active;
        ~Release()
        {
            if (active && engine.semaphoreHeld.exchange(false))
                sem_post(engine.semaphore);
        }
    } release{*this, locking};
    {
        std::lock_guard<std::mutex> lock(engineLock);
        results.clear();
    }
    switch (number) {
    case 1:
        return ConnectHandler(bag);
    case 2:
        return DisconnectHandler(bag);
    case 4:
        return StatsHandler(bag);
    case 6:
        return AddAccountHandler(bag);
    case 7:
        return DelAccountHandler(bag);
    case 8:
        return ModifyAccountHandler(bag);
    case 15:
        return AddServerHandler(bag);
    case 16:
        return DelServerHandler(bag);
    case 18:
        return addConnectionHandler(bag);
    case 19:
        return modifyConnectionHandler(bag);
    case 20:
        return delConnectionHandler(bag);
    case 21:
        return updateKeyPasswdOrEntropyHandler(bag, false);
    case 39:
        return updateKeyPasswdOrEntropyHandler(bag, true);
    case 5:
        return EventsHandler(bag);
    case 12:
        return SetParamHandler(bag, false, false);
    case 13:
        return SetParamHandler(bag, true, false);
    case 28:
        return importKeyHandler(bag);
    case 30:
        return deletePasswdHandler(bag);
    case 31:
        return deleteAllPasswdHandler(bag);
    case 17:
        return importProfileHandler(bag);
    case 40:
        return importInitialEntropy(bag);
    case 9:
        return AddCertHandler(bag, false);
    case 10:
        return DelCertHandler(bag);
    case 33:
        return appendKeyPairHandler(bag);
    case 34:
        return appendCertWithKeyMatchingHandler(bag);
    case 22:
        return LoadCrlHandler(bag);
    case 23:
        return AppendCdpsHandler(bag);
    case 24:
        return RemoveCdpsHandler(bag);
    case 25:
        return ModifyCdpsHandler(bag);
    case 26:
        return SetProxyHandler(bag);
    case 27:
        return SetGeneralSettingsHandler(bag);
    case 29:
        return SetGuiSettingsHandler(bag);
    case 32:
        return SetTlsSettingsHandler(bag);
    case 35:
        return ModifyResourceListHandler(bag);
    case 36:
        return ModifyTlsServerListHandler(bag);
    case 37:
        return ResetProxyPasswordHandler(bag);
    case 38:
        return DSKHandler(bag);
    default:
        return -22;
    }
}

std::string HUI::configPath() const
{
    if (!options.configPath.empty())
        return options.configPath;
    return Personals(username, std::string()).cfgPath;
}

Config HUI::openConfig() const
{
    if (!options.systemConfigPath.empty())
        return Config(configPath(), options.systemConfigPath, options.configTemplatePath);
    return Config(configPath());
}

int HUI::loadAccount(const std::string &name, _Account &account)
{
    account = _Account(name);
    return openConfig().GetAccount(account);
}

} // namespace UserInterface
