// The GUI client's own choices, "settings.conf" in the owner's ".vrt"
// folder. The file was once INI: that form is still read, and the first
// load that meets it rewrites the file as JSON.
#pragma once

#include "settings/settings.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>

struct GuiSettingsData {
    int32_t color_theme = 0;
    bool auto_connect = false;
    bool minimize_on_start = true;
    bool auto_disconnect = false;
    bool auto_start = true;
    bool confirm_connection_reset = true;
    bool confirm_enable_Heartbeat = true;
};

class VRTCORE_API GuiSettings : public ISettings<GuiSettingsData> {
public:
    // The real user behind the process (Personals::getGUIUsername), so that a
    // front end running with raised rights keeps its user's choices.
    GuiSettings();
    // `user`, or the real user when it is empty.
    explicit GuiSettings(const std::string &user);

    std::string getPath() const override;
    nlohmann::json toJson() const override;
    bool fromJson(const nlohmann::json &value) override;
    // JSON first; text that is not (or not all) usable JSON is read as the
    // older INI form and, when that succeeds, saved back as JSON. A blank
    // text fails: it is what a reader meets while another process rewrites
    // the file, and taking it as an empty INI file would reset every choice.
    bool fromText(const std::string &text) override;

    // The INI form: keys colorTheme, auto_connect, ... of the section
    // "settings". A key that is missing or does not convert (booleans take
    // 0, 1, true, false) keeps its field; false only when the INI reader
    // refuses the text (a stray line, a section or key given twice).
    bool fromIni(const std::string &text);
};
