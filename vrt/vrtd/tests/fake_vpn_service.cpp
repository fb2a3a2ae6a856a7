// The VPN service's process around a fake connection control and integrity
// check, for the service tests. They start it through exec: their own
// process has threads (the sandbox's system-log listener), and a child
// forked from there may hold a copy of a lock that one of them had taken,
// such as AddressSanitizer's allocator's.
#include "VpnService.h"

#include "ConnectionControl.h"
#include "fake_vpn.h"
#include "log/log.h"
#include "storage_loader/storage_loader.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// Every callback except Tick answers at once with a neutral value, so a connect command succeeds
// without opening any tunnel.
class FakeControl final : public vrtd::ConnectionControl {
public:
    explicit FakeControl(bool hang) : hang(hang) {}
    // The temporary stream is closed at the end of the statement, so the mark is already in the
    // file when the destructor returns.
    ~FakeControl() override { std::ofstream(fake_vpn::kReleased) << "released"; }
    // Both durations convert to milliseconds, the common type of the conditional. An hour far
    // outlasts the one-second stop limit that main sets for the same flag.
    void Tick() override { std::this_thread::sleep_for(hang ? std::chrono::hours(1) : std::chrono::milliseconds(20)); }
    int OnCmdConnect(const UserInterface::Message &) override { return 0; }
    void clearStop() override {}
    bool waitingForAnswer() const override { return false; }
    int SendStatistics(const _session_params *, const std::string &) override { return 0; }
    void UpdateParams(const _session_params *, const std::string &) override {}
    void requestStop() override {}
    std::string connectionOwner() const override { return {}; }
    void Disconnect(const _session_params &, const _user_params &) override {}
    void SetServerAnswer(const UserInterface::Message &, bool) override {}
    void setNewEntropyAnswer(bool) override {}
    void setNewPasswdAnswer(bool, const VrtSecContainer &, bool) override {}
    void setNewPinAnswer(bool, const VrtSecContainer &, bool) override {}

private:
    const bool hang;
};

// A missing or empty file, or text that is not a number, leaves the stream failed and gives 0. A
// number without a newline, such as "-5", only reaches the end of the file, which is no failure,
// so it counts.
int storedIntegrityResult()
{
    std::ifstream file(fake_vpn::kIntegrityResult);
    int result = 0;
    file >> result;
    return file ? result : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const char *failing = std::getenv(fake_vpn::kFailFolderVariable);
    const std::string failFolder = failing ? failing : "";

    // Only the variable's presence counts, so even an empty value turns the hang on.
    const bool hang = std::getenv(fake_vpn::kHangVariable) != nullptr;

    vrtd::ServiceParts parts;
    parts.makeConnectionControl = [hang] { return std::make_shared<FakeControl>(hang); };
    // Appending keeps the line of each earlier call, so a test can count the calls as well as read
    // their waits.
    parts.removeTunnelLeftovers = [](int waitMs) {
        std::ofstream(fake_vpn::kLeftovers, std::ios::app) << waitMs << "\n";
        return vrtd::TunnelLeftovers{};
    };
    vrtd::ServiceOptions options;
    if (hang)
        options.stopLimit = std::chrono::seconds(1);
    options.loopPeriod = std::chrono::milliseconds(20);
    options.command.integrityPoll = std::chrono::milliseconds(10);
    options.command.checkIntegrity = [] {
        vrt::log::info("test integrity check");
        // 12000 turns of 10 ms make the 120 s limit. The result is read after the hold, so a test
        // may still change it while the check is waiting.
        for (int i = 0; i < 12000 && access(fake_vpn::kHoldCheck, F_OK) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return storedIntegrityResult();
    };
    // The failing folder is refused before the storage library sees it; other folders are really
    // registered.
    options.addKeyFolder = [failFolder](const std::string &folder) {
        vrt::log::info("key folder %s") % folder;
        return folder == failFolder ? STORAGE_COMMON_ERROR : StorageDeviceAddPath(folder.c_str());
    };
    return vrtd::runVpnService(argc, argv, parts, options);
}
