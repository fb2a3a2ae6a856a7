#include "hui/hui.h"

#include "config/crypto_loader.h"
#include "log/log.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "utils/unique_fd.h"
#include "utils/user_rights.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace UserInterface {

namespace {

// "Access denied": a root engine that cannot act as its user does nothing.
constexpr int kUserRightsRefused = -1;

// Opens (making it when missing) the command lock at `path`, or -1 with
// the reason in `why`. The lock decides whose commands wait: only the
// account that owns the folder, and root, may open it. Its folder is
// writable by its owner alone (nobody else can put another file in its
// place), the file is a regular file of one link that its folder's owner
// owns, open to nobody else. Root, working on the folder of `user`, gives
// the file it makes to that user, whose own front ends take turns on it
// too; it makes the file with that user's rights (the caller's scope), and
// opens the folder without following a link and only when root or that
// user owns it, or a link the user planted would have root make and wait
// on a lock in another account's folder.
int openCommandLock(const std::string &path, const std::string &user, std::string &why)
{
    const uid_t self = ::geteuid();
    vrt::settings::FileOwner actedFor{self, ::getegid()};
    if (self == 0) {
        passwd entry{}, *found = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            actedFor = {entry.pw_uid, entry.pw_gid};
    }
    std::string name;
    const vrt::UniqueFd folder{vrt::settings::openFolder(path, self == 0 ? &actedFor : nullptr, name)};
    struct stat dir {};
    if (folder.get() < 0 || ::fstat(folder.get(), &dir) != 0) {
        if (errno == EPERM)
            why = "its folder belongs to another account";
        else if (errno == ELOOP || errno == ENOTDIR)
            why = "its folder is a link or no folder";
        else
            why = std::strerror(errno);
        return -1;
    }
    if (dir.st_uid != actedFor.uid && dir.st_uid != 0) {
        why = "its folder belongs to another account";
        return -1;
    }
    if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "its folder is not its owner's alone";
        return -1;
    }
    vrt::UniqueFd lock{::openat(folder.get(), name.c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)};
    struct stat st {};
    if (lock.get() < 0 || ::fstat(lock.get(), &st) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
        why = "not a regular file of one link";
        return -1;
    }
    if (st.st_uid != dir.st_uid) {
        why = "another account owns it";
        return -1;
    }
    if ((st.st_mode & 077) != 0 && ::fchmod(lock.get(), 0600) != 0) {
        why = "others may open it";
        return -1;
    }
    return lock.release();
}

} // namespace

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
        throw;
    }
}

HUI::~HUI()
{
    stopClients();
    if (semaphoreHeld) {
        Cancel();
        releaseCommandLock();
    }
    if (lockFd >= 0)
        ::close(lockFd);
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
    const int fd = commandLockFile();
    if (fd >= 0)
        ::flock(fd, LOCK_EX | LOCK_NB);
}

void HUI::__semunlock__()
{
    const int fd = commandLockFile();
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

std::string HUI::commandLockPath() const
{
    const std::string config = configPath();
    const size_t slash = config.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : config.substr(0, slash == 0 ? 1 : slash);
    std::string name = options.semaphore.substr(std::min(options.semaphore.find_first_not_of('/'),
                                                         options.semaphore.size()));
    if (name.empty() || name.find('/') != std::string::npos)
        name = vrt::settings::kCommandSemaphore;
    return (folder == "/" ? "" : folder) + "/" + name + ".lock";
}

int HUI::commandLockFile()
{
    {
        std::lock_guard<std::mutex> guard(lockFileMutex);
        if (lockFileOpened)
            return lockFd;
    }
    // Opened outside the lock (the configuration's folder may be made
    // first); a thread that came first keeps its descriptor.
    const std::string path = commandLockPath();
    std::string why;
    vrt::UniqueFd opened;
    {
        const vrt::ActingRights acting(vrt::AccountRights::ofName(username));
        if (acting.ok())
            opened.reset(openCommandLock(path, username, why));
        else
            why = "the account's rights could not be taken";
    }
    int fd;
    {
        std::lock_guard<std::mutex> guard(lockFileMutex);
        if (lockFileOpened)
            return lockFd;
        lockFileOpened = true;
        fd = lockFd = opened.release();
    }
    if (fd < 0)
        vrt::log::warning("The command lock \"%s\" cannot be used (%s): only this engine's own commands take turns") %
            path % why;
    return fd;
}

bool HUI::tryCommandLock()
{
    const int fd = commandLockFile();
    std::lock_guard<std::mutex> guard(lockFileMutex);
    if (semaphoreHeld)
        return false;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return false;
    semaphoreHeld = true;
    return true;
}

void HUI::releaseCommandLock()
{
    std::lock_guard<std::mutex> guard(lockFileMutex);
    if (!semaphoreHeld)
        return;
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_UN);
    semaphoreHeld = false;
}

bool HUI::takeSemaphore(int number)
{
    const auto givenUp = [this] { return waitsStopped || RequestGiveUp::current(); };
    for (int attempt = 1; attempt <= options.semaphoreAttempts && !givenUp(); ++attempt) {
        if (tryCommandLock())
            return true;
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
    // A root engine works for its user: whatever a command reads, writes or
    // makes there (the user's files, and the files and folders the user
    // names) it does with the user's rights, as the user's own engine
    // would. What stays the system's goes back to the service's own rights
    // where it is done.
    const vrt::AccountRights user = vrt::AccountRights::ofName(username);
    const vrt::ActingRights acting(user);
    if (!acting.ok()) {
        vrt::log::warning("Command %d refused: the rights of the account \"%s\" could not be taken") % number %
            username;
        return kUserRightsRefused;
    }
    const bool locking = number != 28 && number != 29;
    if (locking && !takeSemaphore(number))
        return -16;
    // Released on every way out, exceptions included.
    struct Release {
        HUI &engine;
        bool active;
        ~Release()
        {
            if (active)
                engine.releaseCommandLock();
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
    Config config = options.systemConfigPath.empty()
                        ? Config(configPath())
                        : Config(configPath(), options.systemConfigPath, options.configTemplatePath);
    // A root engine acting for its user works on that user's file only.
    vrt::settings::FileOwner owner{};
    if (!username.empty() && vrt::settings::ownerOf(username, owner))
        config.actFor(owner);
    return config;
}

int HUI::loadAccount(const std::string &name, _Account &account)
{
    account = _Account(name);
    return openConfig().GetAccount(account);
}

} // namespace UserInterface
