/*
 * Turns the ports claimed by accounts into JSON text on disk and back. Claims are written just as
 * they are given; the limits of portsKeptForAccount are applied on reading, to each account in
 * turn. A bad entry is dropped while the rest still counts, and one warning at the end covers them
 * all.
 */
#include "Engine/PortsRecord.h"

#include "Utils/Log.h"
#include "settings/safe_file.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

namespace engine {

namespace {

// Far above what kPortsKeptPerAccount ports of every account take.
constexpr std::size_t kRecordLimit = 1 << 20;

} // namespace

// The set runs in ascending order, so the cap keeps the lowest ports from 1024 up: {80, 1024,
// 8080} gives {1024, 8080}.
std::set<std::uint16_t> portsKeptForAccount(const std::set<std::uint16_t> &named)
{
    std::set<std::uint16_t> kept;
    for (const std::uint16_t port : named) {
        if (kept.size() == kPortsKeptPerAccount)
            break;
        if (port >= 1024)
            kept.insert(port);
    }
    return kept;
}

ListeningPorts::Claims readPortsRecord(const std::string &path)
{
    ListeningPorts::Claims claims;
    std::string text;
    if (!vrt::settings::readRegularFile(path, text, kRecordLimit, nullptr)) {
        if (errno != ENOENT)
            VRTTLS_LOG(warning, "Cannot read \"%s\": %s") % path % std::strerror(errno);
        return claims;
    }
    // With exceptions off, malformed text gives a discarded value, which is no object and so ends
    // in the damaged branch below.
    const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
    const auto accounts = record.is_object() ? record.find("accounts") : record.end();
    if (accounts == record.end() || !accounts->is_object()) {
        VRTTLS_LOG(warning, "\"%s\" is damaged: no ports are bound for accounts at the start") % path;
        return claims;
    }
    bool sound = true;
    for (const auto &[account, numbers] : accounts->items()) {
        std::set<std::uint16_t> ports;
        if (account.empty() || !numbers.is_array()) {
            sound = false;
            continue;
        }
        for (const nlohmann::json &number : numbers) {
            // The range is checked at 64 bits, before the cast: 65536 would otherwise narrow to 0.
            // Negative and fractional numbers are not unsigned and go too.
            if (!number.is_number_unsigned() || number.get<std::uint64_t>() > 65535) {
                sound = false;
                continue;
            }
            ports.insert(static_cast<std::uint16_t>(number.get<std::uint64_t>()));
        }
        const std::set<std::uint16_t> kept = portsKeptForAccount(ports);
        // A port below 1024 or past the cap also counts as unsound: [80, 8080] keeps 8080 and
        // warns.
        sound = sound && kept == ports;
        if (!kept.empty())
            claims.emplace(account, kept);
    }
    if (!sound)
        VRTTLS_LOG(warning, "\"%s\" holds entries that are no account's ports: left out") % path;
    return claims;
}

bool writePortsRecord(const std::string &path, const ListeningPorts::Claims &claims)
{
    nlohmann::json accounts = nlohmann::json::object();
    for (const auto &[account, ports] : claims)
        accounts[account] = ports;
    // Empty claims still write an "accounts" object, which reads back as no claims without a
    // warning.
    const std::string text = nlohmann::json{{"accounts", accounts}}.dump(4);
    const vrt::settings::ReplaceFileResult written = vrt::settings::replaceFile(path, text, 0600, nullptr);
    if (written.stage != vrt::settings::ReplaceFileResult::done) {
        VRTTLS_LOG(error, "Cannot write \"%s\": %s") % path % std::strerror(written.error);
        return false;
    }
    return true;
}

} // namespace engine
