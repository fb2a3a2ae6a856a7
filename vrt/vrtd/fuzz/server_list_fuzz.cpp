// Server lists as an access server announces them: one server text a line,
// through the list update of a client whose profile names no user (nothing
// is written) and through the address parser.
#include "VrtVpnClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

class QuietClient final : public VrtVpnClient {
public:
    using VrtVpnClient::VrtVpnClient;
    void onTick() override {}
    int32_t connect() override { return 0; }
    int32_t stop(const std::string &) override { return 0; }
    void updateParams(const _session_params &) override {}
    bool isActive() override { return false; }
    session_state state() override { return session_state{}; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QuietClient client(_Account(), ConnectionConfigStruct(), std::make_shared<vrt::ProfileData>());
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> servers;
    size_t from = 0;
    for (;;) {
        const size_t end = text.find('\n', from);
        servers.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    for (const std::string &s : servers) {
        const ServerAddress a = VrtVpnClient::parseServerAddress(s);
        if (a.tcpPort < 1 || a.tcpPort > 65535 || a.udpPort < 1 || a.udpPort > 65535 || a.host.size() > s.size())
            __builtin_trap();
    }
    client.updateServerList(servers);
    return 0;
}
