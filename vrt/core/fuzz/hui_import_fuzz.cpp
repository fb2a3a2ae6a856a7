// The profile importers over decrypted profile texts: the first byte picks
// the format (even: newer, odd: older) and whether the profile carries a
// key (bit 1); the rest is the profile's JSON. The engine's configuration
// is a file in a folder of the fuzzer's own, rewritten empty before each
// input; its user has no home, so the certificate and key stores refuse
// and nothing lands in a real user's stores. Run as root, the system's
// certificate folders are hidden behind a tmpfs of the fuzzer's own mount
// namespace.
#include "hui/hui.h"

#include <nlohmann/json.hpp>
#include <ras_profile/profile_params.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using UserInterface::HUI;

class FuzzFrontEnd : public HUI {
public:
    explicit FuzzFrontEnd(const Options &o) : HUI(o) { username = "vrt-fuzz-nobody"; }
    ~FuzzFrontEnd() override { stopClients(); }

    int CallbackNotify(UserInterface::Message &) override { return 0; }
    int fillImportedProfileParams(ParameterBag &bag, unsigned flags) override
    {
        // One answer per input: a second name prompt (a taken name) cancels.
        if (flags & 0x1000) {
            if (named)
                return -3000;
            named = true;
            bag.setParam(UserInterface::PT_ACCOUNT_NAME, "fuzzed");
        }
        if (flags & 0x1000000) {
            bag.setParam(UserInterface::PT_KEY_DEVICE, "no-device");
            bag.numbers.push_back({UserInterface::PT_KEY_STORAGE_TYPE, 5});
        }
        return 0;
    }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &device, std::string &container, std::string &fqcn, int &type) override
    {
        if (picked)
            return -3000;
        picked = true;
        device = "no-device";
        container = fqcn = "none";
        type = 5;
        return 0;
    }
    int askPin(std::string &, bool &, const std::string &) override { return -3000; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return -3000; }
    int askKeyPassword(std::string &password, bool &, const std::string &, bool, bool, unsigned, bool) override
    {
        password = "pw";
        return 0;
    }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return -3000; }
    int askYesNo(const std::string &, bool) override { return 0; }
    int displayMessage(const std::string &, int) override { return 0; }
    int generateEntropy(std::string &, int) override { return -3000; }
    bool isIButtonReady() override { return false; }
    bool blockingConnect() override { return false; }

    void reset()
    {
        named = false;
        picked = false;
    }

private:
    bool named = false;
    bool picked = false;
};

std::string g_folder;

void hideSystemFolders()
{
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0)
        return;
    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    struct stat st {};
    if (stat("/etc/vrt", &st) == 0)
        mount("tmpfs", "/etc/vrt", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
}

FuzzFrontEnd &engine()
{
    static FuzzFrontEnd *e = [] {
        hideSystemFolders();
        char pattern[] = "/tmp/vrt-import-fuzz-XXXXXX";
        g_folder = mkdtemp(pattern) ? pattern : "/tmp";
        HUI::Options o;
        o.commandPeer = g_folder + "/no-service.soc";
        o.configPeer = g_folder + "/no-config.soc";
        o.semaphore = "/vrt_sem_import_fuzz_" + std::to_string(getpid());
        o.configPath = g_folder + "/cfg";
        o.systemConfigPath = g_folder + "/syscfg";
        o.configTemplatePath = g_folder + "/template";
        o.logPath = g_folder + "/vrt.log";
        o.loadCrypto = false;
        o.entropyMarkerPath = g_folder + "/rng0";
        o.entropySeedPath = g_folder + "/seed.json";
        o.defaultPasswordPath = g_folder + "/dp64";
        std::ofstream(o.configTemplatePath) << "<CONFIG>\n</CONFIG>\n";
        setenv("TMPDIR", g_folder.c_str(), 1);
        return new FuzzFrontEnd(o);
    }();
    return *e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    FuzzFrontEnd &e = engine();
    e.reset();
    std::ofstream(g_folder + "/cfg", std::ios::trunc) << "<CONFIG>\n</CONFIG>\n";
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    const nlohmann::json profile = nlohmann::json::parse(text, nullptr, false);
    HUI::ParameterBag bag;
    if (data[0] & 1) {
        v4proto::profile::ProfileAdaptParams<unsigned char> params;
        if (data[0] & 2)
            params.keyContainer.assign(16, 0x5a);
        e.importV3ProfileFromJson(params, bag, profile);
    } else {
        v4proto::profile::ProfileAdaptParams<char> params;
        if (data[0] & 2)
            params.keyContainer.assign(16, 0x5a);
        e.importV4ProfileFromJson(params, bag, profile);
    }
    return 0;
}
