// Downloaded resource documents, as an access server may send them, through
// the document parser and the merge into the user's settings.
//
//   cmake --build build-fuzz --target resource_config_fuzz
//   mkdir -p resource-corpus
//   ./build-fuzz/vrt/vrttlsd/fuzz/resource_config_fuzz -max_total_time=300 -max_len=4096 resource-corpus
//
// The input is the proxies document, a zero byte, then the tunnels document.
// Seeds: `printf '{"version":2,"resources":[{"frontendname":"https://a","localport":443}]}\0[{"name":"b","serverport":22}]'`.
// Checked: no exception but the parser's own leaves a document; the merge
// keeps ids unique and tunnel ports unused before; the hash text serialises;
// a second merge of the same download changes nothing when the download
// has no repeated (host, port) pair and every tunnel found a port.
#include "Engine/ConfigMerger.h"
#include "Engine/ResourceDownloader.h"

#include "log/log.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>

namespace {

constexpr uint64_t kServer = 4;

Resource entry(uint64_t id, uint32_t type, const std::string &host, uint16_t remote, uint16_t local, uint64_t server)
{
    Resource r;
    r.id = id;
    r.type = type;
    r.name = r.host = r.hostForHandshake = host;
    r.remotePort = remote;
    r.localPort = local;
    r.tlsServerId = server;
    return r;
}

const UserSettingsData &current()
{
    static const UserSettingsData data = [] {
        UserSettingsData d;
        d.resources = {entry(3, 1, "a", 443, 443, kServer), entry(7, 1, "shared", 443, 443, 9),
                       entry(8, 1, "b", 2001, 2001, kServer)};
        d.tunnels = {entry(12, 2, "ssh", 22, 2000, kServer), entry(13, 2, "rdp", 3389, 2002, 9)};
        return d;
    }();
    return data;
}

template <class Record>
bool parse(const std::string &text, std::vector<Record> &out)
{
    try {
        out = engine::parseConfigFromServer<Record>(text);
        return true;
    } catch (const nlohmann::json::exception &) {
    } catch (const std::out_of_range &) {
    }
    return false;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = [] {
        vrt::log::drop_targets();
        return true;
    }();
    (void)quiet;

    const std::string input(reinterpret_cast<const char *>(data), size);
    const size_t split = input.find('\0');
    engine::ResourceConfig config;
    config.proxiesText = input.substr(0, split);
    config.tunnelsText = split == std::string::npos ? std::string("[]") : input.substr(split + 1);
    if (!parse(config.proxiesText, config.proxies) || !parse(config.tunnelsText, config.tunnels))
        return 0;

    // The updater's hash input.
    const std::string hashText = nlohmann::json(config).dump();
    check(!hashText.empty());

    const UserSettingsData merged = engine::ConfigMerger(current(), config, kServer).merge();

    std::set<uint64_t> ids;
    size_t entries = 0;
    for (const auto *list : {&merged.resources, &merged.tunnels})
        for (const Resource &r : *list) {
            ids.insert(r.id);
            ++entries;
        }
    check(ids.size() == entries);

    // Tunnels avoid the ports of the resources as the proxies left them and
    // of every tunnel there was.
    std::set<uint16_t> usedBefore;
    for (const auto *list : {&merged.resources, &current().tunnels})
        for (const Resource &r : *list)
            usedBefore.insert(r.localPort);
    std::set<std::pair<std::string, uint16_t>> pairs;
    bool repeated = false;
    for (const engine::ProxyResource &p : config.proxies)
        repeated |= !pairs.emplace(engine::stripScheme(p.frontendname), p.localport).second;
    pairs.clear();
    size_t newTunnels = 0;
    for (const engine::TunnelResource &t : config.tunnels)
        repeated |= !pairs.emplace(engine::stripScheme(t.name), t.serverport).second;
    for (const Resource &r : merged.tunnels)
        if (r.tlsServerId == kServer && r.id > 13) {
            ++newTunnels;
            check(r.localPort >= 2000 && !usedBefore.count(r.localPort));
        }

    if (!repeated && newTunnels == config.tunnels.size()) {
        const UserSettingsData again = engine::ConfigMerger(merged, config, kServer).merge();
        check(again.resources == merged.resources && again.tunnels == merged.tunnels);
    }
    return 0;
}
