// Every settings class's text parser over arbitrary file contents. The first
// byte picks the class, the rest is the file. Beyond not crashing: a load,
// failed or not, leaves every field whole (the record writes out and reads
// back to itself), and text that is not JSON at all changes nothing (for
// the classes whose files are JSON only).
//
// A new settings class is one line in kChecks (and its header).
#include "settings/entropy_seed_settings.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/gui_settings.h"
#include "settings/integrity_settings.h"
#include "settings/proxy_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

template <class S, bool jsonOnly = true>
void check(const std::string &text)
{
    S settings{std::string()};
    const bool loaded = settings.fromText(text);
    const S defaults{std::string()};
    if (jsonOnly && !loaded && !nlohmann::json::accept(text) && settings.toJson() != defaults.toJson())
        std::abort();
    std::string written;
    try {
        written = settings.toJson().dump(4);
    } catch (const nlohmann::json::exception &) {
        return; // a record that cannot be written is refused by the save
    }
    S back{std::string()};
    if (!back.fromText(written) || back.toJson() != settings.toJson())
        std::abort();
}

// The GUI settings rewrite their file when they meet the INI form: here
// there is no file to rewrite.
struct FilelessGuiSettings : GuiSettings {
    using GuiSettings::GuiSettings;
    std::string getPath() const override { return {}; }
};

using Check = void (*)(const std::string &);
const Check kChecks[] = {
    &check<GeneralSettings>,
    &check<IntegritySettings>,
    &check<GlobalSettings>,
    &check<FilelessGuiSettings, false>,
    &check<EntropySeedSettings>,
    &check<ProxySettings>,
    &check<PublicSettings>,
    &check<UserSettings>,
};
constexpr size_t kCheckCount = sizeof kChecks / sizeof kChecks[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    kChecks[data[0] % kCheckCount](text);
    return 0;
}
