#include "config/config.h"

#include "config/config_tree.h"
#include "entropy/hardware_hooks.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tree = vrt::config::tree;

namespace {

constexpr char kParameters[] = "PARAMETERS";

// The system file is made once, whole: the template goes to a fresh file
// beside it, which is linked under the final name only when complete, so a
// reader never sees half a file and an existing one is never replaced.
void createFromTemplate(const std::string &path, const std::string &templatePath)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 || errno != ENOENT)
        return;
    std::string text;
    if (!vrt::settings::readRegularFile(templatePath, text, vrt::settings::kSettingsMaxFileSize, nullptr))
        text.clear();
    const size_t slash = path.rfind('/');
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".cfg.XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return;
    bool ok = fchmod(fd, SystemConfig::kMode) == 0;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    close(fd);
    if (ok)
        link(temp.c_str(), path.c_str());
    unlink(temp.c_str());
}

} // namespace


SystemConfig::SystemConfig() : SystemConfig(kPath, kTemplatePath) {}

SystemConfig::SystemConfig(const std::string &path, const std::string &templatePath) : systemPath_(path)
{
    createFromTemplate(path, templatePath);
}

int SystemConfig::GetRngType()
{
    // Read without the file's lock: every program reads the file, so any
    // account could hold that lock, and a held lock would fail the VPN
    // service's key loads. Nothing rewrites the file in place (it is made
    // whole once), so a reader needs no lock.
    XML file(systemPath_.c_str(), XmlLockRetry{0, 0, false});
    file.Load();
    const std::string *rng = tree::childText(file.root, "RNG");
    return rng && strcasecmp(rng->c_str(), "TARNVIK") == 0 && tarnvik::can_be_used() ? 1 : 0;
}

Config::Config(const std::string &path) : SystemConfig()
{
    cfgInit(path);
}

Config::Config(const std::string &path, const std::string &systemPath, const std::string &templatePath)
    : SystemConfig(systemPath, templatePath)
{
    cfgInit(path);
}

void Config::cfgInit(const std::string &path)
{
    path_ = path;
}

void Config::GetParams(VrtParamsStruct &params)
{
    tree::Loaded file(path_, owner_);
    tree::readParams(file.root(), params);
}

void Config::SetParams(VrtParamsStruct &params)
{
    tree::Loaded file(path_, owner_);
    XMLTag &group = tree::firstOrCreate(file.root(), kParameters);
    group.Clear();
    tree::addLeaf(group, "SERVER_ADDRESS", tree::serverAddressOf(params.serverAddress));
    tree::addLeaf(group, "SERVER_PORT", tree::decimal(params.serverPort));
    tree::addLeaf(group, "LOCAL_ADDRESS", tree::addressText(params.localAddress));
    tree::addLeaf(group, "LOCAL_PORT", tree::decimal(params.localPort));
    tree::addLeaf(group, "MTU", tree::unsignedText(params.mtu));
    tree::addLeaf(group, "LOG_TRAFFIC", tree::unsignedText(params.logTraffic));
    tree::addLeaf(group, "CONNECT_TRY_COUNT", tree::unsignedText(params.connectTryCount));
    tree::addLeaf(group, "CONNECT_TRY_INTERVAL", tree::unsignedText(params.connectTryInterval));
    tree::addLeaf(group, "RECONNECT_ON_LOSS", tree::unsignedText(params.reconnectOnLoss));
    tree::addLeaf(group, "DISCONNECT_ON_TIMEOUT", tree::unsignedText(params.disconnectOnTimeout));
    tree::addLeaf(group, "DISABLE_UNPROTECTED", tree::unsignedText(params.disableUnprotected));
    tree::addLeaf(group, "DEF_ACCOUNT", params.def_account);
    tree::addLeaf(group, "KEY", params.key);
    file.store();
}
