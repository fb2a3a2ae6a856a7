// The first refresh of a PKCS#11 token holding 100 containers: loading the
// module, finding the token, logging in with the default PIN and listing the
// containers (each with its certificate look-up), beside pkcs11-tool
// listing the same token's objects after logging in, a process per run.
#include <benchmark/benchmark.h>

#include "Application.h"
#include "DevicePKCS11.h"
#include "softhsm.h"
#include "test_util.h"

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

// One PIN serves three places that must agree: the token's set-up, the application's default PIN
// and the pkcs11-tool command line.
constexpr char kUserPIN[] = "40917253";
constexpr int kContainers = 100;

// One SoftHSM2 token with the containers, made on first use and kept for
// the whole run.
struct Token {
    // Holds the token's files, so it has to live as long as the token is in use.
    vrt::test::TempDir dir;
    std::string module;
    // Stays false on every early return, and both benchmarks then skip.
    bool ready = false;

    Token()
    {
        module = vrt::test::softHsmModule();
        if (!vrt::test::softHsmUseFolder(dir.path()) || vrt::test::softHsmInitToken("bench", "1234", kUserPIN) != 0)
            return;
        // Clearing the list leaves this module as the only source of devices, which the check for
        // exactly one device below relies on.
        theApp.m_listPKCS11.RemoveAll();
        theApp.AddPKCS11Module(module.c_str());
        theApp.m_mapDefaultPINs.SetAt("~default~", kUserPIN);
        theApp.m_dwFlags |= CApplication::FlagDefaultPIN;
        CList<CDevice *> devices;
        if (CDevicePKCS11::GetDevices(devices) != 1)
            return;
        auto *device = static_cast<CDevicePKCS11 *>(devices.GetAt(devices.GetHeadPosition()));
        const unsigned char key[32] = {1};
        const unsigned char info[64] = {2};
        int made = 0;
        for (int k = 0; k < kContainers; ++k) {
            // Reset on each pass: if no container comes back, the delete below gets a null pointer
            // and does nothing.
            CContainer *c = nullptr;
            std::string name = "container " + std::to_string(k);
            if (device->CreateContainer(name.c_str(), key, sizeof key, info, sizeof info, c) == 0)
                ++made;
            delete c;
        }
        // The devices are dropped after the set-up, so each timed refresh has to find the token
        // anew.
        CDevice::ClearListDevices(devices);
        ready = made == kContainers;
    }
};

Token &token()
{
    // Built on the first call, which both benchmarks make before their loops, so creating 100
    // containers is never timed.
    static Token t;
    return t;
}

void BM_storage_pkcs11_refresh(benchmark::State &state)
{
    if (!token().ready) {
        state.SkipWithError("no SoftHSM2 token");
        return;
    }
    for (auto _ : state) {
        CList<CDevice *> devices;
        CDevicePKCS11::GetDevices(devices);
        // The results of the calls are not tested one by one; a wrong total at the end reveals a
        // failure in any of them.
        int listed = 0;
        // GetNext returns the current device and moves pos on; pos becomes null after the last
        // one.
        for (POSITION pos = devices.GetHeadPosition(); pos;) {
            CDevice *device = devices.GetNext(pos);
            device->RefreshListContainers();
            listed += static_cast<int>(device->GetContainers().GetCount());
        }
        // Runs before the count is checked, so the early break leaves no devices behind.
        CDevice::ClearListDevices(devices);
        if (listed != kContainers) {
            state.SkipWithError("containers missing");
            break;
        }
    }
}
BENCHMARK(BM_storage_pkcs11_refresh)->Unit(benchmark::kMillisecond);

void BM_ref_pkcs11_refresh(benchmark::State &state)
{
    if (!token().ready) {
        state.SkipWithError("no SoftHSM2 token");
        return;
    }
    const std::string &module = token().module;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0) {
            // The listing is discarded in the child only, so it does not mix with the benchmark's
            // report.
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("pkcs11-tool", "pkcs11-tool", "--module", module.c_str(), "--list-objects", "--login", "--pin", kUserPIN,
                   static_cast<char *>(nullptr));
            // Reached only if execlp fails. _exit skips static destructors and stdio flushing, so
            // the child touches neither the parent's Token nor its buffered output.
            _exit(127);
        }
        int status = -1;
        // The wait is part of the measured time. A tool that could not be started shows up here as
        // exit status 127 and ends the run.
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("pkcs11-tool failed");
            break;
        }
    }
}
BENCHMARK(BM_ref_pkcs11_refresh)->Unit(benchmark::kMillisecond);

} // namespace
