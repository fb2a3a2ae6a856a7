/*
 * Reads one member of a JSON value as text, boolean or 16-bit number, falling back to the caller's
 * default. The getValue overloads differ only in the conversion they pass to readMember, which
 * finds the member and catches what the conversion throws. A conversion therefore reports a wrong
 * kind simply by throwing.
 */
#include "Utils/JsonUtils.h"

#include "log/log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <exception>
#include <stdexcept>

namespace utils {

namespace {

// Runs `convert` on the member `key` when `value` is an object that has it;
// a conversion that throws is logged and leaves `result` as it was.
template <class T, class Convert>
T readMember(const nlohmann::json &value, const std::string &key, T result, Convert convert)
{
    // A value that is no object, like a missing key below, gives the default without a log record.
    if (!value.is_object())
        return result;
    const auto it = value.find(key);
    if (it == value.end())
        return result;
    try {
        // Assigned only once convert has returned, so a throw leaves the fallback in place.
        result = convert(*it);
    } catch (const std::exception &e) {
        vrt::log::error("%s:\t%s:\t%u:\tCannot get value for key %s: %s") % __FILE_NAME__ % "getValue" %
            static_cast<unsigned>(__LINE__) % key % e.what();
    } catch (...) {
        vrt::log::error("%s:\t%s:\t%u:\tCannot get value for key %s") % __FILE_NAME__ % "getValue" %
            static_cast<unsigned>(__LINE__) % key;
    }
    return result;
}

} // namespace

std::string getValue(const nlohmann::json &value, const std::string &key, const std::string &fallback)
{
    return readMember(value, key, fallback, [](const nlohmann::json &member) { return member.get<std::string>(); });
}

std::string getValue(const nlohmann::json &value, const std::string &key, const char *fallback)
{
    // A null fallback becomes the empty string, as std::string must not be built from a null
    // pointer.
    return getValue(value, key, std::string(fallback ? fallback : ""));
}

bool getValue(const nlohmann::json &value, const std::string &key, bool fallback)
{
    return readMember(value, key, fallback, [](const nlohmann::json &member) { return member.get<bool>(); });
}

std::uint16_t getValue(const nlohmann::json &value, const std::string &key, std::uint16_t fallback)
{
    return readMember(value, key, fallback, [](const nlohmann::json &member) -> std::uint16_t {
        if (member.is_number_unsigned())
            return static_cast<std::uint16_t>(member.get<std::uint64_t>());
        // Going through 64 unsigned bits makes negatives wrap modulo 65536: -1 gives 65535, just
        // as 65537 gives 1 above.
        if (member.is_number_integer())
            return static_cast<std::uint16_t>(static_cast<std::uint64_t>(member.get<std::int64_t>()));
        if (member.is_number_float()) {
            // Converting a double outside the target's range is undefined.
            const double number = member.get<double>();
            // Written as a negated range so that NaN, which fails both comparisons, is refused
            // too; 65535.9 passes and becomes 65535.
            if (!(number >= 0.0 && number < 65536.0))
                throw std::out_of_range("number is out of range of unsigned 16 bits");
            return static_cast<std::uint16_t>(std::trunc(number));
        }
        // The library would take a boolean as 0 or 1.
        throw std::invalid_argument(std::string("type must be number, but is ") + member.type_name());
    });
}

} // namespace utils
