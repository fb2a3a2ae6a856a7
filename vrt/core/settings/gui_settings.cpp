/*
 * Holds one user's GUI preferences, kept as JSON but also readable from an older INI form.
 * fromText is the entry for raw text: it turns away blank text, tries JSON, then INI, and saves
 * the settings after an INI read. Both readers fill the same record field by field.
 */
#include "settings/gui_settings.h"

#include "settings/personals.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// The stream translator of property_tree does the conversion: integers as
// decimal text, booleans as 0/1 or true/false, blanks around allowed.
template <class T>
void fromIniKey(const boost::property_tree::ptree &tree, const char *path, T &field)
{
    // The optional is empty both when the key is absent and when its value does not convert, so
    // one bad entry leaves its field as it was and the rest are still read.
    if (const boost::optional<T> value = tree.get_optional<T>(path))
        field = *value;
}

} // namespace

GuiSettings::GuiSettings() : ISettings(Personals::getGUIUsername()) {}

// An empty name is replaced before the base receives it, so it leads to the same user as the
// default constructor.
GuiSettings::GuiSettings(const std::string &user) : ISettings(user.empty() ? Personals::getGUIUsername() : user) {}

std::string GuiSettings::getPath() const
{
    return Personals(user, "").guiSettingsPath;
}

nlohmann::json GuiSettings::toJson() const
{
    return {
        {"color_theme", data.color_theme},
        {"auto_connect", data.auto_connect},
        {"minimize_on_start", data.minimize_on_start},
        {"auto_disconnect", data.auto_disconnect},
        {"auto_start", data.auto_start},
        {"confirm_connection_reset", data.confirm_connection_reset},
        {"confirm_enable_Heartbeat", data.confirm_enable_Heartbeat},
    };
}

bool GuiSettings::fromJson(const nlohmann::json &value)
{
    // Anything but an object holds no GUI settings: taken as one, it would
    // put the defaults over the user's choices.
    if (!value.is_object())
        return false;
    unjson(value, "color_theme", data.color_theme);
    unjson(value, "auto_connect", data.auto_connect);
    unjson(value, "auto_disconnect", data.auto_disconnect);
    unjson(value, "minimize_on_start", data.minimize_on_start);
    unjson(value, "auto_start", data.auto_start);
    unjson(value, "confirm_connection_reset", data.confirm_connection_reset);
    unjson(value, "confirm_enable_Heartbeat", data.confirm_enable_Heartbeat);
    return true;
}

bool GuiSettings::fromText(const std::string &text)
{
    // Empty text counts as blank too, since all_of holds for an empty range. Without this check
    // the INI parser would accept blank text as an empty tree, and the current settings would be
    // saved as if they had been converted.
    if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
        return false;
    try {
        if (fromJson(nlohmann::json::parse(text)))
            return true;
    } catch (const std::exception &) {
        // Not JSON, or JSON of the wrong kinds: perhaps the older INI form.
    }
    // Reached after an exception and also when fromJson returns false: the text 5 is valid JSON
    // but no object, and the INI parser then refuses it as a line without "=".
    if (!fromIni(text))
        return false;
    // Only the INI route saves; text accepted as JSON has returned above, so an ordinary read
    // writes nothing.
    saveConfig();
    return true;
}

bool GuiSettings::fromIni(const std::string &text)
{
    boost::property_tree::ptree tree;
    try {
        std::istringstream stream(text);
        boost::property_tree::ini_parser::read_ini(stream, tree);
    } catch (const boost::property_tree::ptree_error &) {
        // The whole text is parsed into the tree before a field is touched, so malformed INI
        // leaves the record unchanged.
        return false;
    }
    // Paths are section, dot, key. The theme is "colorTheme" here but "color_theme" in JSON; the
    // other keys are spelled alike in both forms.
    fromIniKey(tree, "settings.colorTheme", data.color_theme);
    fromIniKey(tree, "settings.auto_connect", data.auto_connect);
    fromIniKey(tree, "settings.minimize_on_start", data.minimize_on_start);
    fromIniKey(tree, "settings.auto_disconnect", data.auto_disconnect);
    fromIniKey(tree, "settings.auto_start", data.auto_start);
    fromIniKey(tree, "settings.confirm_connection_reset", data.confirm_connection_reset);
    fromIniKey(tree, "settings.confirm_enable_Heartbeat", data.confirm_enable_Heartbeat);
    return true;
}
