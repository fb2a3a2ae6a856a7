/*
 * Loads and saves JSON settings files for the classes derived from SettingsFile, and reads single
 * JSON members into typed fields. A load goes from the file's text through fromText to the
 * subclass's fromJson, which can call unjson for each field; a wrong kind travels up as an
 * exception until fromText turns it into false. A save makes the whole text first, then calls
 * saveBeside, and replaces the file last. The integer forms of unjson share one conversion and
 * differ in width and in whether they take a boolean.
 */
#include "settings/settings.h"

#include "log/log.h"
#include "settings/safe_file.h"
#include "vrtcore_settings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <limits>

using nlohmann::json;

namespace {

// The member to read, or null when it counts as missing.
const json *member(const json &value, const char *key)
{
    // A value that is no object, an absent key and an explicit null all end as a null pointer. A
    // pointer that is returned points into value, so it must not outlive it.
    if (!value.is_object())
        return nullptr;
    const auto it = value.find(key);
    if (it == value.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void wrongKind(const json &found, const char *expected)
{
    // Raised with the JSON library's own type and number 302, so callers handle it like an error
    // from get().
    throw nlohmann::detail::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + found.type_name(), &found);
}

// A number as an integer of type T: integers wrap to T's width, floats are
// truncated toward zero (and held at T's limits beyond the 64-bit range).
template <class T>
T numberAs(const json &number, bool takesBoolean)
{
    // When booleans are not taken, true falls through all the tests to wrongKind.
    if (number.is_boolean() && takesBoolean)
        return static_cast<T>(number.get<bool>() ? 1 : 0);
    // Tested first because is_number_integer() is true for unsigned numbers as well. The cast
    // keeps the low bits: 300 read as uint8_t gives 44.
    if (number.is_number_unsigned())
        return static_cast<T>(number.get<uint64_t>());
    if (number.is_number_integer())
        return static_cast<T>(number.get<int64_t>());
    if (number.is_number_float()) {
        // 3.9 becomes 3 and -3.9 becomes -3. The bounds are checked before each cast because
        // converting a double that the integer type cannot hold is undefined in C++.
        const double truncated = std::trunc(number.get<double>());
        if (truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)
            return static_cast<T>(static_cast<int64_t>(truncated));
        // Reached by values from 2^63 up to 2^64, such as 1e19, which only the unsigned type can
        // hold. Beyond that, 1e30 gives T's maximum and -1e30 its minimum.
        if (truncated >= 0 && truncated < 18446744073709551616.0)
            return static_cast<T>(static_cast<uint64_t>(truncated));
        return truncated < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    }
    wrongKind(number, "number");
}

template <class T>
bool readNumber(const json &value, const char *key, T &field, bool takesBoolean)
{
    const json *m = member(value, key);
    if (!m)
        return false;
    // numberAs may throw, and then the assignment does not happen, so the field keeps its value.
    field = numberAs<T>(*m, takesBoolean);
    return true;
}

} // namespace

template <>
bool unjson(const json &value, const char *key, std::string &field)
{
    const json *m = member(value, key);
    if (!m)
        return false;
    field = m->get<std::string>();
    return true;
}

template <>
bool unjson(const json &value, const char *key, bool &field)
{
    const json *m = member(value, key);
    if (!m)
        return false;
    // get<bool>() takes only true or false; a number such as 1 raises the type error.
    field = m->get<bool>();
    return true;
}

// The 64-bit forms pass false and so refuse booleans; the narrower ones below pass true.
template <>
bool unjson(const json &value, const char *key, int64_t &field)
{
    return readNumber(value, key, field, false);
}

template <>
bool unjson(const json &value, const char *key, uint64_t &field)
{
    return readNumber(value, key, field, false);
}

template <>
bool unjson(const json &value, const char *key, int32_t &field)
{
    return readNumber(value, key, field, true);
}

template <>
bool unjson(const json &value, const char *key, uint32_t &field)
{
    return readNumber(value, key, field, true);
}

template <>
bool unjson(const json &value, const char *key, uint16_t &field)
{
    return readNumber(value, key, field, true);
}

template <>
bool unjson(const json &value, const char *key, uint8_t &field)
{
    return readNumber(value, key, field, true);
}

template <>
bool unjson(const json &value, const char *key, std::set<uint8_t> &field)
{
    const json *m = member(value, key);
    if (!m)
        return false;
    if (!m->is_array())
        wrongKind(*m, "array");
    // Built aside: a bad element leaves the field as it was.
    std::set<uint8_t> elements;
    // Repeated elements merge, also after wrapping: [1, 257] gives a set holding only 1.
    for (const json &element : *m)
        elements.insert(numberAs<uint8_t>(element, true));
    field.swap(elements);
    return true;
}

bool SettingsFile::fromText(const std::string &text)
{
    // Catches errors of the parser and of fromJson alike. fromJson may have changed part of the
    // record by then, and that part stays changed.
    try {
        return fromJson(json::parse(text));
    } catch (const std::exception &e) {
        vrt::log::debug("Cannot parse settings from json: %s") % e.what();
        return false;
    }
}

int SettingsFile::getAccess() const
{
    // replaceFile sets these bits with fchmod, so the process's umask does not reduce them.
    return vrt::settings::kSettingsFileMode;
}

// saveConfig writes this rather than toJson(), so an override can keep members out of the file.
json SettingsFile::fileJson() const
{
    return toJson();
}

bool SettingsFile::loadConfig()
{
    const std::string path = getPath();
    // Root loading a user's settings reads them in the user's folder only.
    vrt::settings::FileOwner owner{};
    const bool ownerKnown = !user.empty() && vrt::settings::ownerOf(user, owner);
    std::string text;
    if (!vrt::settings::readRegularFile(path, text, vrt::settings::kSettingsMaxFileSize,
                                        ownerKnown ? &owner : nullptr)) {
        vrt::log::debug("Cannot open file \"%s\" for reading") % path;
        return false;
    }
    if (!fromText(text))
        return false;
    // Runs only after the file itself was read and applied in full.
    loadBeside();
    return true;
}

bool SettingsFile::saveConfig()
{
    const std::string path = getPath();
    // Serialised before the file is touched: a record that cannot be written
    // (a string that is not UTF-8) leaves the old file as it was.
    std::string text;
    try {
        text = fileJson().dump(4);
    } catch (const std::exception &e) {
        vrt::log::debug("Cannot serialize settings to file \"%s\": %s") % path % e.what();
        return false;
    }
    // Comes after the text is ready and before the file is replaced, so a failure here leaves the
    // file as it was.
    if (!saveBeside())
        return false;

    vrt::settings::FileOwner owner{};
    const bool ownerKnown = !user.empty() && vrt::settings::ownerOf(user, owner);
    const auto result = vrt::settings::replaceFile(path, text, getAccess(), ownerKnown ? &owner : nullptr);
    if (result.stage == vrt::settings::ReplaceFileResult::open) {
        vrt::log::debug("Cannot open file \"%s\" for writing") % path;
        return false;
    }
    if (result.stage == vrt::settings::ReplaceFileResult::write) {
        vrt::log::debug("Cannot serialize settings to file \"%s\": %s") % path % std::strerror(result.error);
        return false;
    }
    // replaceFile reports ownerChanged as true when it gets no owner, so an unknown account needs
    // its own test. Either case is only logged, and the save still counts as done.
    if (!user.empty() && (!ownerKnown || !result.ownerChanged))
        vrt::log::debug("Cannot change ownership of file \"%s\"") % path;
    return true;
}
