// The TLS service's process around a fake engine, for the service tests.
// They start it through exec: their own process has threads (the sandbox's
// system-log listener), and a child forked from there may hold a copy of a
// lock that some other thread had taken, such as the allocator's.
#include "Shell/TlsService.h"
#include "fake_engine.h"

#include "log/log.h"

#include <logger.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class FakeEngine final : public vrttlsd::ServiceEngine {
public:
    explicit FakeEngine(int integrity) : integrity(integrity) {}
    int integrityStatus() override { return integrity; }
    void start(std::atomic<int> &) override
    {
        v4proto::logger()->debug("engine library debug");
        vrt::log::debug("engine own debug");
        std::ofstream(fake_engine::kStarted) << "started";
    }
    void stop() override { std::ofstream(fake_engine::kStopped) << "stopped"; }

private:
    int integrity;
};

} // namespace

int main(int argc, char **argv)
{
    const char *integrity = std::getenv(fake_engine::kIntegrityVariable);
    FakeEngine engine(integrity ? std::atoi(integrity) : 0);
    vrttlsd::ServiceOptions options;
    options.loopPeriod = std::chrono::milliseconds(100);
    options.dumpRules = [] { return std::string("*filter\n-A VQR-REDIRECTOR -j ACCEPT"); };
    return vrttlsd::runTlsService(argc, argv, engine, options);
}
