// An access server's proxies and tunnels answers as the updater takes them:
// parsed into a configuration, merged into the user's settings and hashed.
//
//   cmake --build build-fuzz --target update_lists_fuzz
//   mkdir -p update-lists-corpus
//   ./build-fuzz/vrt/vrttlsd/fuzz/update_lists_fuzz -max_total_time=300 -max_len=4096 update-lists-corpus
//
// The input is the proxies answer, a zero byte, then the tunnels answer.
// Seed: printf '[{"frontendname":"https://a,b","with_startpage":true}]\0[{"name":"b","serverport":22}]'
// Checked: the hash text of a version-1 configuration is one line that reads
// back as JSON with the same items; another version's is the two answers;
// the hash recorded after the merge is the 20-byte SHA-1 of that text, in
// the server's one record, and an empty configuration records nothing.
#include "Engine/ConfigUpdater.h"
#include "Engine/ResourceDownloader.h"

#include "log/log.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr std::uint64_t kServer = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool quiet = [] {
        vrt::log::drop_targets();
        return true;
    }();
    (void)quiet;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::size_t zero = input.find('\0');
    if (zero == std::string::npos)
        return 0;
    engine::ResourceConfig config;
    config.proxiesText = input.substr(0, zero);
    config.tunnelsText = input.substr(zero + 1);
    try {
        config.proxies = engine::parseConfigFromServer<engine::ProxyResource>(config.proxiesText);
        config.tunnels = engine::parseConfigFromServer<engine::TunnelResource>(config.tunnelsText);
    } catch (const std::exception &) {
        return 0;
    }

    TlsServer server;
    server.tlsServerId = kServer;
    server.host = "as.test";
    UserSettingsData settings;
    settings.updateUserInfo = {{9, "CN=Other", "h9"}};
    ConfigUpdater updater(server, 1);
    updater.mergeWithCurrentConfig(settings, config);

    std::string text;
    try {
        text = ConfigUpdater::configurationHashText(config);
    } catch (const std::out_of_range &) {
        if (!config.empty())
            std::abort();
        try {
            updater.saveHashInUserConfig(settings, config);
            std::abort();
        } catch (const std::out_of_range &) {
        }
        if (settings.updateUserInfo.size() != 1)
            std::abort();
        return 0;
    } catch (const nlohmann::json::exception &) {
        // Texts that are not UTF-8 cannot be serialised: the server fails.
        return 0;
    }
    if (config.version() == 1) {
        if (text.find('\n') != std::string::npos)
            std::abort();
        const nlohmann::json back = nlohmann::json::parse(text);
        if (back["proxies"].size() != config.proxies.size() || back["tunnels"].size() != config.tunnels.size())
            std::abort();
    } else if (text != config.proxiesText + config.tunnelsText) {
        std::abort();
    }
    updater.saveHashInUserConfig(settings, config);
    const UpdateUserInfo record = findUpdateUserInfo(settings, kServer);
    if (settings.updateUserInfo.size() != 2 || record.tlsServerId != kServer ||
        record.hashConfig != ConfigUpdater::sha1(text) || record.hashConfig.size() != 20)
        std::abort();
    return 0;
}
