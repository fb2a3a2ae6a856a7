/*
 * Builds the texts that depend on a value: status names looked up from codes, sentences with
 * arguments filled in, times, addresses and traffic lines. The certificate, profile and CRL status
 * functions drop the sign of a code, search a small local table and translate the id they find;
 * profile_status falls back on cert_status, and the titled forms wrap these results. Some texts
 * depend on more than their arguments: the time functions use the clock or the time zone, and
 * service_not_available reads the last refused name from the ipc code. Packet lines are put
 * together by hand, without a format object.
 */
#include "messages/formatted.h"

#include "ipc/name_owner.h"
#include "ipc/served_name.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/text_format.h"
#include "settings/integrity_settings.h"

#include <netinet/in.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace vrt::messages {

namespace {

using detail::format;
using detail::tr;

// The absolute value of a code; INT_MIN, which has none, matches no row.
long long magnitude(int code) { return code < 0 ? -static_cast<long long>(code) : code; }

// One row of a status table. The id stays English until it is passed to tr, so the tables can be
// constexpr and still follow the locale.
struct CodeText {
    int code;
    const char *msgid;
};

// Returns the first row that matches, or null so that each caller picks its own fallback. Several
// codes may share one text, as 1015, 1025, 1030 and 1222 do in cert_status. The code is long long
// because magnitude can return 2147483648, which an int cannot hold.
template <size_t N>
const char *find(const CodeText (&rows)[N], long long code)
{
    for (const CodeText &row : rows)
        if (row.code == code)
            return row.msgid;
    return nullptr;
}

std::string default_mark() { return std::string(" (") + default_str() + ")"; }

} // namespace

// The numbers run as in syslog, where a lower one is more serious: 0 to 3 are errors and 4 is a
// warning. Anything else, negative numbers included, counts as information.
const char *log_level(int level)
{
    if (level >= 0 && level <= 3)
        return tr("Error");
    if (level == 4)
        return tr("Warning");
    return tr("Information");
}

const char *yes_or_no(bool yes) { return yes ? tr("Yes") : tr("No"); }

std::string yes_no_choice(bool yesIsDefault)
{
    const std::string mark = default_mark();
    // If default_str() reads "default", true gives "y (default) / n" and false gives "y / n
    // (default)". The two letters are not translated.
    return std::string("y") + (yesIsDefault ? mark : "") + " / n" + (yesIsDefault ? "" : mark);
}

std::string select_ds_agent_class(int defaultClass)
{
    std::string text = std::string(tr("Select a digital signature tool class")) + ". ";
    // A default of 2 gives "1 - KC1, 2 - KC2 (default), 3 - KC3" after the prompt, if
    // default_str() reads "default"; a number outside 1 to 3 marks no choice.
    for (int n = 1; n <= 3; ++n) {
        if (n > 1)
            text += ", ";
        text += std::to_string(n) + " - KC" + std::to_string(n);
        if (n == defaultClass)
            text += default_mark();
    }
    return text;
}

std::string enter_profile_name(const std::string &defaultName)
{
    std::string text = tr("Enter a profile name");
    if (!defaultName.empty())
        text += std::string(" (") + default_str() + " " + defaultName + ")";
    return text;
}

std::string ras_version(int version)
{
    std::string text = std::string(tr("Access server version")) + ": ";
    if (version == 3)
        return text + "3.X";
    if (version == 4)
        return text + "4.X";
    return text + std::to_string(version);
}

// Groups codes that error_string tells apart: 1012, 1014 and 1024 all read as a chaining error.
// The texts describe the certificate, so 1211 says that a CRL is required, while crl_status shows
// the same code as not yet valid.
std::string cert_status(int code)
{
    static constexpr CodeText rows[] = {
        {0, N_("Valid")},
        {1003, N_("Failed to load the private key")},
        {1087, N_("Failed to load the private key")},
        {1008, N_("Failed to load from the storage")},
        {1012, N_("Certificate chaining error")},
        {1014, N_("Certificate chaining error")},
        {1024, N_("Certificate chaining error")},
        {1015, N_("Revoked")},
        {1025, N_("Revoked")},
        {1030, N_("Revoked")},
        {1222, N_("Revoked")},
        {1023, N_("Expired or not yet valid")},
        {1220, N_("Expired or not yet valid")},
        {1026, N_("User certificate check failed")},
        {1027, N_("Invalid key usage")},
        {1053, N_("Failed to detect a private key usage period of the user certificate")},
        {1054, N_("Private key usage period of the user certificate has not come")},
        {1055, N_("Private key of the user certificate has been expired")},
        {1203, N_("Invalid")},
        {1221, N_("Invalid")},
        {1210, N_("CRL required")},
        {1211, N_("CRL required")},
        {1212, N_("CRL required")},
    };
    const char *msgid = find(rows, magnitude(code));
    // The fallback is chosen before the lookup so that it is translated as well.
    return tr(msgid ? msgid : "Unknown status");
}

std::string profile_status(int code)
{
    // The cases here win over cert_status. The switch works on the magnitude, so -1205 and 1205
    // take the same branch and INT_MIN goes to the default.
    switch (magnitude(code)) {
    case 0: return tr("Valid");
    case 1205: return certificate_not_bound();
    case 1340: return tr("Access server address is empty");
    case 1343: return tr("Login is empty");
    case 1501: return invalid_parameters();
    // The code goes on with its sign, as cert_status takes the magnitude itself. A profile is thus
    // reported by the state of its certificate: 1015 gives "Revoked".
    default: return cert_status(code);
    }
}

// The codes describe the list itself here, so 1210 reads "Not found" and not "CRL required" as in
// cert_status.
std::string crl_status(int code)
{
    static constexpr CodeText rows[] = {
        {0, N_("Valid")},
        {1210, N_("Not found")},
        {1211, N_("Not yet valid")},
        {1212, N_("Needs update")},
        {1214, N_("Root certificate has not been found")},
    };
    const char *msgid = find(rows, magnitude(code));
    return tr(msgid ? msgid : "Unknown status");
}

std::string profile_titled_status(int code) { return format("Profile status: %s", profile_status(code)); }
std::string cert_titled_status(int code) { return format("Certificate status: %s", cert_status(code)); }
std::string clr_titled_status(int code) { return format("CRL status: %s", crl_status(code)); }

// Unlike the status functions above, it takes the code as given: a negative one matches no row and
// gets the fallback. error_string drops the sign before it calls this.
const char *storage_enum_status(int code)
{
    static constexpr CodeText rows[] = {
        {5002, N_("Common error")},
        {5004, N_("Unable to determine device type")},
        {5005, N_("Unable to determine container type")},
        {5006, N_("Unable to get next device")},
        {5007, N_("Unable to get next container")},
        {5008, N_("Unable to get key data")},
        {5010, N_("Unable to get fqcn data")},
        {5011, N_("Unable to get certificate data")},
        {5012, N_("Unable to get device name")},
        {5018, N_("Unable to create container")},
        {5019, N_("Unable to delete container")},
        {5021, N_("Unable to put certificate")},
        {5024, N_("Maximum number of pin entry has been reached")},
        {5025, N_("Container with same name exists")},
        {5026, N_("The supplied pin is incorrect")},
        {5030, N_("Referred bad descriptor")},
        {5031, N_("Storage is not loaded")},
    };
    const char *msgid = find(rows, code);
    return tr(msgid ? msgid : "This error is not descripted yet");
}

std::string error(const std::string &text) { return format("Error: %s", text); }

std::string service_not_available()
{
    // Read once into a local, so the path and the uid in the sentence belong to the same refusal
    // even if another one is noted meanwhile.
    const std::optional<vrt::ipc::RefusedName> refused = vrt::ipc::lastRefusedName();
    if (!refused)
        return tr("vrt service is not available");
    const auto uid = static_cast<unsigned>(refused->holder.uid);
    // A uid need not have an account on this machine; then the number alone is shown. The cast
    // above gives %u the unsigned value it expects.
    if (const std::optional<std::string> account = vrt::ipc::ServedName::accountOf(refused->holder.uid))
        return format("vrt service is not available: its socket name %s is held by the socket of uid %u (account %s)",
                      refused->path, uid, *account);
    return format("vrt service is not available: its socket name %s is held by the socket of uid %u (no account)",
                  refused->path, uid);
}

std::string connecting(const std::string &server, unsigned short port)
{
    return format("Establishing a connection to the access server [%s:%u]", server, port);
}

std::string connecting(unsigned address, unsigned short port) { return connecting(ip_address(address), port); }

std::string connect_command(const std::string &what, const std::string &server, unsigned short port)
{
    return format("Connect %s to access server %s:%u", what, server, port);
}

std::string reconnecting(unsigned attempt, const std::string &server, const std::string &reason)
{
    return format("Reconnecting to the access server %s, try #%u: %s", server, attempt, reason);
}

std::string disconnecting_user(const std::string &server)
{
    return format("Disconnecting from the access server %s by user command", server);
}

std::string disconnecting_user(unsigned address) { return disconnecting_user(ip_address(address)); }

std::string connected(const std::string &server)
{
    // An empty name would leave a gap in the sentence, so this case has a text of its own.
    if (server.empty())
        return tr("Connection established");
    return format("Connection to %s established", server);
}

std::string connection_lost(const std::string &reason) { return format("Connection lost: %s", reason); }
std::string connected_by(const std::string &who) { return format("Connection eshablished by %s", who); }

std::string transmitted(unsigned long bytes, unsigned long packets)
{
    // The parameters come bytes first, but the sentence names the packets first. 1048576 is 1024 *
    // 1024, so 1572864 bytes give "1.50 MB"; an integer division would lose the fraction.
    return format("transmitted %llu packets, %.2f MB", packets, static_cast<double>(bytes) / 1048576.0);
}

std::string received(unsigned long bytes, unsigned long packets)
{
    return format("received %llu packets, %.2f MB", packets, static_cast<double>(bytes) / 1048576.0);
}

std::string uptime(time_t start) { return format("uptime: %s", time_difference(start)); }

std::string cert_valid_time(const std::string &from, const std::string &to)
{
    return format("Valid: from %s to %s", from, to);
}

// A time that datetime cannot convert comes back empty and leaves its place in the sentence blank.
std::string cert_valid_time(time_t from, time_t to) { return cert_valid_time(datetime(from), datetime(to)); }
std::string cert_valid_from(time_t from) { return format("Valid from: %s", datetime(from)); }
std::string cert_valid_to(time_t to) { return format("Valid to: %s", datetime(to)); }

std::string request_common_name(const std::string &defaultName)
{
    if (defaultName.empty())
        return tr("Common name");
    return format("Common name (default: %s)", defaultName);
}

std::string key_container_saved_to_file(const std::string &file)
{
    return format("Key container has been saved to the file %s", file);
}
std::string key_container_saved_to_p11token(const std::string &token)
{
    return format("Key container has been saved to the %s", token);
}
std::string key_container_updated_in_file(const std::string &file)
{
    return format("Key container was updated in the file %s", file);
}
std::string key_container_updated_on_p11token(const std::string &token)
{
    return format("Key container was updated on the %s", token);
}
std::string key_container_deleted_from_file(const std::string &file)
{
    return format("Key container was deleted from the file %s", file);
}
std::string key_container_deleted_from_p11token(const std::string &token)
{
    return format("Key container was deleted from the %s", token);
}

std::string enter_password(unsigned attempts)
{
    // Zero leaves the count out of the prompt, so it cannot be used to tell the user that no
    // attempts are left.
    if (attempts == 0)
        return tr("Enter a password");
    return format("Enter a password (remaining attempts: %u)", attempts);
}

std::string field_invalid(const std::string &field) { return format("Field %s contains invalid characters", field); }
std::string error_name_too_long(int limit) { return format("Name is too long (> %d symbols)", limit); }
std::string error_value_too_long(int limit) { return format("Value is too long (> %d symbols)", limit); }
std::string error_value_size_not_equal(int required)
{
    return format("Incorrect symbols count (required %d)", required);
}
std::string error_address_too_long(int limit) { return format("Address is too long (> %d max)", limit); }
std::string error_password_too_long(int limit) { return format("Password is too long (> %d symbols)", limit); }
std::string error_password_too_short(int limit) { return format("Password is too short (< %d symbols)", limit); }
std::string error_pin_too_long(int limit) { return format("PIN is too long (> %d symbols)", limit); }
std::string user_login(const std::string &login) { return format("User login: %s", login); }

std::string change_default_profile_prompt(const std::string &oldName, const std::string &newName)
{
    return format("Do you want to change default profile from '%s' to '%s'?", oldName, newName);
}

std::string new_default_profile(const std::string &name)
{
    return format("Profile %s has been set as default profile", name);
}

std::string cert_common_name(const std::string &name) { return format("Subject Common name: %s", name); }
std::string cert_issuer_common_name(const std::string &name) { return format("Issuer Common name: %s", name); }
std::string cert_organization(const std::string &name) { return format("Subject Organization name: %s", name); }
std::string cert_issuer_organization(const std::string &name)
{
    return format("Issuer Organization name: %s", name);
}

std::string key_password_warning(int days) { return format("Key password needs update, %d days remaining", days); }
std::string key_entropy_warning(int days) { return format("Key entropy needs update, %d days remaining", days); }
std::string key_password_remaining_days(int days) { return format("%d days remaining for the key password", days); }
std::string key_entropy_remaining_days(int days) { return format("%d days remaining for the key entropy", days); }

std::string update_key_password_now_question(const std::string &profile)
{
    if (profile.empty())
        return tr("Update the key container password?");
    return format("Update the key container password for profile %s?", profile);
}

std::string update_key_entropy_now_question(const std::string &profile)
{
    if (profile.empty())
        return tr("Update the key entropy password?");
    return format("Update the key container entropy for profile %s?", profile);
}

std::string private_key_expired(const std::string &certificate)
{
    return format("Private key for certificate \"%s\" has been expired. Connection to RAS is unavailable. Contact "
                  "your system administrator.",
                  certificate);
}

std::string key_password_critical(int days)
{
    // Zero and negative counts end here, before the cast below: -1 as unsigned long would become a
    // huge number and choose the plural form by it.
    if (days <= 0)
        return tr("Key password will expire in less than one day and needs an immediate update");
    // days goes in twice, as the count that chooses the plural form and as the number printed: in
    // English 1 gives "1 day" and 5 gives "5 days". A language may have more than two forms, so a
    // plain test for 1 would not do.
    return detail::format_plural("Key password will expire in %d day and needs an immediate update",
                                 "Key password will expire in %d days and needs an immediate update",
                                 static_cast<unsigned long>(days), days);
}

// Takes the same steps as key_password_critical, including the early return that keeps negative
// counts away from the cast.
std::string key_entropy_critical(int days)
{
    if (days <= 0)
        return tr("Key entropy will expire in less than one day and needs an immediate update");
    return detail::format_plural("Key entropy will expire in %d day and needs an immediate update",
                                 "Key entropy will expire in %d days and needs an immediate update",
                                 static_cast<unsigned long>(days), days);
}

std::string datetime(time_t time)
{
    struct tm local;
    char buffer[32];
    // localtime_r fills the caller's struct, so threads do not share a result, and returns null
    // for a time it cannot convert. strftime returns 0 when the buffer is too small, and its
    // content is then undefined. Both cases give an empty string; a four-digit year needs 19
    // characters and the closing zero.
    if (!localtime_r(&time, &local) || std::strftime(buffer, sizeof buffer, "%F %T", &local) == 0)
        return {};
    return buffer;
}

std::string timestamp()
{
    const time_t now = ::time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return {};
    // tm_mon counts from 0 and tm_year from 1900, hence the additions: 11 and 130 are printed as
    // 12 and 2030.
    return detail::format_or_english("%02d.%02d.%04d %02d:%02d:%02d", "%02d.%02d.%04d %02d:%02d:%02d",
                                     local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour,
                                     local.tm_min, local.tm_sec);
}

std::string time_difference(time_t start)
{
    const long long seconds = static_cast<long long>(::time(nullptr) - start);
    char buffer[256];
    // Each remainder takes away the larger units first: 180184 seconds are 2 days with 7384 left
    // over, that is 2 hours, 3 minutes and 4 seconds, shown in English as "2 days 02:03:04".
    std::snprintf(buffer, sizeof buffer, "%d %s %02d:%02d:%02d", static_cast<int>(seconds / 86400), tr("days"),
                  static_cast<int>(seconds % 86400 / 3600), static_cast<int>(seconds % 3600 / 60),
                  static_cast<int>(seconds % 60));
    return buffer;
}

namespace {

// Decimal digits straight into the line: the traffic log writes one line
// per packet, and a format object per line would cost more than the packet.
template <class Number>
void appendNumber(std::string &out, Number value)
{
    // The longest 64-bit number takes 20 characters with its sign, so to_chars has room enough and
    // its error code is not looked at. It writes no closing zero; the end pointer gives the
    // length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Expects the first octet in the top byte: 0xC0A80001 is written as 192.168.0.1. An address in
// network byte order on a little-endian machine would come out reversed.
void appendAddress(std::string &out, unsigned address)
{
    if (address == 0) {
        out += "*.*.*.*";
        return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        appendNumber(out, (address >> shift) & 0xffu);
        if (shift)
            out += '.';
    }
}

} // namespace

std::string ip_address(unsigned address)
{
    std::string text;
    appendAddress(text, address);
    return text;
}

std::string packet(bool received, int length, unsigned protocol, unsigned sourceAddress, unsigned sourcePort,
                   unsigned destinationAddress, unsigned destinationPort)
{
    // "<direction>: LEN=<length>, PROTO=<name>, <source>[:<port>]-><destination>[:<port>]\n", ports only for
    // TCP and UDP.
    const char *direction = received ? tr("Received packet") : tr("Transmitted packet");
    const char *name = proto_name(protocol);
    // For any other protocol, such as ICMP, the port arguments are ignored and may hold anything.
    const bool withPorts = protocol == IPPROTO_TCP || protocol == IPPROTO_UDP;
    std::string line;
    // The fixed signs, two dotted addresses, two five-digit ports and the longest int come to 72
    // characters, so 80 lets the line be allocated once. A longer line would still grow as usual.
    line.reserve(std::strlen(direction) + std::strlen(name) + 80);
    line += direction;
    line += ": LEN=";
    appendNumber(line, length);
    line += ", PROTO=";
    line += name;
    line += ", ";
    appendAddress(line, sourceAddress);
    if (withPorts) {
        line += ':';
        appendNumber(line, sourcePort);
    }
    line += "->";
    appendAddress(line, destinationAddress);
    if (withPorts) {
        line += ':';
        appendNumber(line, destinationPort);
    }
    line += '\n';
    return line;
}

std::string integrity_control_schedule(const IntegritySettings &settings)
{
    // The short day names are handed over in a list that starts with Sunday, as tm_wday does,
    // together with the separator; the settings object turns them into the text for the second %s.
    const std::vector<std::string> days{tr("Sun"), tr("Mon"), tr("Tue"), tr("Wed"),
                                        tr("Thu"), tr("Fri"), tr("Sat")};
    return format("Integrity check will be run at %s on %s", settings.getScheduleTime(),
                  settings.getScheduleWeekDays(days, ", "));
}

} // namespace vrt::messages
