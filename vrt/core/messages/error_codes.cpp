/*
 * Maps an error code to its text through one table sorted by code, which is searched by halves
 * once the sign has been dropped. A row either holds a message id, translated when the text is
 * asked for, or points to a function that returns the finished text. Codes in the storage
 * library's range that have no row are passed on to storage_enum_status, and a code without any
 * text is shown as a number. The table is constant and its order is checked at compile time, so
 * the search needs no set-up and no lock.
 */
#include "messages/error_codes.h"

#include "messages/catalogue.h"
#include "messages/formatted.h"
#include "messages/text_format.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace vrt::messages {

namespace {

using detail::tr;

// A row's text: a message id, or a function for texts that are another
// function's or are joined from several.
struct ErrorRow {
    // Held without a sign, as error_string searches for the absolute value.
    int code;
    // Marked with N_ in the table, which leaves the English text as it is. Translating it there
    // would fix the language before a locale is set, and the table could not be constexpr.
    const char *msgid;
    // Used when msgid is null, and then it must be set, as error_string calls it without a test.
    // It takes no arguments, so a row whose text needs some wraps the call in a lambda: 36 and
    // 1002 give the limit 64, 1099 gives 128.
    std::string (*text)();
};

// Adapts a function that returns a C string to the std::string signature ErrorRow asks for. The
// function is a template argument, so each use is a plain function whose address is a constant and
// can stand in the constexpr table. Functions that already return std::string, such as
// multi_login_cannot_connect, go in directly.
template <const char *(*Text)()>
std::string same_as() { return Text(); }

// The separator depends on how the first text ends: 1032 passes ". " after integrity_failed(),
// while 1902 passes one space because its sentence already has a full stop.
std::string contact_administrator(const char *first, const char *separator)
{
    // The first part arrives translated and the second is translated here: each is a message id of
    // its own, and gettext would not find the joined sentence.
    return std::string(first) + separator + tr("Contact your security administrator");
}

// Sorted by code.
constexpr ErrorRow kErrors[] = {
    {0, N_("No error"), nullptr},
    {1, N_("Access denied"), nullptr},
    {2, N_("File or directory does not exist"), nullptr},
    {4, nullptr, same_as<server_error>},
    {5, nullptr, same_as<server_error>},
    {13, nullptr, same_as<need_root_access>},
    {14, N_("Unknown error"), nullptr},
    {16, nullptr, same_as<server_busy>},
    {17, N_("Already exists"), nullptr},
    {22, nullptr, same_as<invalid_parameters>},
    {27, N_("File is too large"), nullptr},
    {36, nullptr, [] { return error_name_too_long(64); }},
    {1000, nullptr, same_as<log_read_error>},
    {1001, nullptr, same_as<error_invalid_username>},
    {1002, nullptr, [] { return error_password_too_long(64); }},
    {1003, nullptr, same_as<key_storage_not_found>},
    {1004, nullptr, same_as<error_invalid_account>},
    {1005, nullptr, same_as<cert_storage_export_error>},
    {1006, nullptr, same_as<error_invalid_account>},
    {1007, N_("Failed to get configuration data"), nullptr},
    {1008, N_("Certificate storage error"), nullptr},
    {1009, N_("Failed to write a private key"), nullptr},
    {1010, N_("Failed to write a certificate request file"), nullptr},
    {1011, N_("Access server has not been found in the allowed servers list"), nullptr},
    {1012, N_("Invalid server certificate chain"), nullptr},
    {1013, N_("Server certificate has expired or is not yet valid"), nullptr},
    {1014, N_("Failed to check a server certificate chain - no integrity"), nullptr},
    {1015, N_("Server certificate has been revoked"), nullptr},
    {1016, N_("Server certificate has invalid key usage"), nullptr},
    {1017, N_("The access server certificate is invalid or is not authenticated"), nullptr},
    {1022, N_("Timeout expired"), nullptr},
    {1023, N_("Client certificate has expired or is not yet valid"), nullptr},
    {1024, N_("CA certificates for the user certificate are not found or invalid"), nullptr},
    {1025, N_("User certificate has been revoked"), nullptr},
    {1026, N_("User certificate check failed"), nullptr},
    {1027, N_("Invalid Key Usage field in the user certificate"), nullptr},
    {1032, nullptr, [] { return contact_administrator(integrity_failed(), ". "); }},
    {1033, nullptr, same_as<integrity_check_error>},
    {1034, N_("Connection failed"), nullptr},
    {1035, N_("System error"), nullptr},
    {1037, nullptr, same_as<error_mtu_invalid>},
    {1038, nullptr, same_as<error_iki>},
    {1039, N_("Entry not found"), nullptr},
    {1040, N_("Failed to generate a private key"), nullptr},
    {1041, N_("Certificate does not belong container"), nullptr},
    {1053, N_("Failed to detect a private key usage period of the user certificate"), nullptr},
    {1054, N_("Private key usage period of the user certificate has not come"), nullptr},
    {1055, N_("Private key of the user certificate has been expired"), nullptr},
    {1056, N_("Failed to check the certificate against private key"), nullptr},
    {1080, nullptr, service_not_available},
    {1081, N_("Random number generator has not been initialized"), nullptr},
    {1082, nullptr, same_as<self_test_failed>},
    {1083, N_("Failed to load a user certificate"), nullptr},
    {1084, N_("Failed to get a key storages list"), nullptr},
    {1085, N_("Failed to load the private key. The key may not present on an attached media"), nullptr},
    {1086, N_("Failed to decrypt the key with the supplied password. Password may be incorrect"), nullptr},
    {1087, N_("Failed to open the key storage"), nullptr},
    {1088, N_("Failed to load the root certificate. Store may not contain the required certificate"), nullptr},
    {1089, nullptr, same_as<error_invalid_default_account>},
    {1090, nullptr, same_as<error_invalid_default_password>},
    {1091, N_("Failed to get the integrity control file list"), nullptr},
    {1092, N_("Failed to compute a checksum"), nullptr},
    {1093, N_("Failed to save a checksum"), nullptr},
    {1094, N_("Failed to create a certificate request"), nullptr},
    {1095, N_("Failed to create the certificate request printable form"), nullptr},
    {1096, N_("Failed to save the private key. Not enough space left on the device"), nullptr},
    {1097, N_("ID not found"), nullptr},
    {1098, N_("Failed to load a certificate. A certificate may not present or be corrupted"), nullptr},
    {1099, nullptr, [] { return error_address_too_long(128); }},
    {1100, N_("Profile name contains forbidden characters"), nullptr},
    {1101, N_("Proxy authentication type contains forbidden characters"), nullptr},
    {1102, N_("Proxy login contains forbidden characters"), nullptr},
    {1103, N_("Proxy password contains forbidden characters"), nullptr},
    {1104, N_("Remote address contains forbidden characters"), nullptr},
    {1105, N_("Proxy address contains forbidden characters"), nullptr},
    {1110, N_("Failed to save the private key"), nullptr},
    {1112, N_("Container with the same name alredy exists"), nullptr},
    {1120, N_("Failed to load the key container information"), nullptr},
    {1121, N_("Key container information contains incorrect data"), nullptr},
    {1122, N_("Private key password expired"), nullptr},
    {1123, nullptr, same_as<key_password_update_unsupported>},
    {1124, nullptr, same_as<key_password_update_failed>},
    {1125, N_("Private key entropy expired"), nullptr},
    {1140, nullptr, same_as<save_default_password_error>},
    {1150, N_("Password contains invalid characters"), nullptr},
    {1151, N_("Wrong password"), nullptr},
    {1152, N_("Password has not been provided"), nullptr},
    {1153, N_("Profile does not contain stored passwords"), nullptr},
    {1154, N_("Authentication error"), nullptr},
    {1160, N_("Password does not meet security requirements"), nullptr},
    {1200, N_("Failed to get a logged users information"), nullptr},
    {1201, nullptr, multi_login_cannot_connect},
    {1202, nullptr, user_changed_cannot_connect},
    {1203, N_("Certificate is invalid"), nullptr},
    {1204, N_("Failed to remove a certificate which is assigned to the profile"), nullptr},
    {1205, nullptr, same_as<certificate_not_bound>},
    {1210, N_("CRL not found"), nullptr},
    {1211, N_("CRL needs update"), nullptr},
    {1212, N_("CRL needs update"), nullptr},
    {1213, N_("CRL is invalid"), nullptr},
    {1214, N_("Root certificate for CRL has not been found"), nullptr},
    {1220, N_("Root certificate has expired or is not yet valid"), nullptr},
    {1221, N_("Root certificate is invalid"), nullptr},
    {1222, N_("Root certificate has been revoked"), nullptr},
    {1300, N_("Failed to import a profile"), nullptr},
    {1302, N_("Import profile has not been found in the configuration file"), nullptr},
    {1303, N_("Import key has not been found in the configuration file"), nullptr},
    {1304, N_("Configuration file is invalid"), nullptr},
    {1305, N_("Unsupported configuration file format"), nullptr},
    {1306, N_("Specified access server version is not supported"), nullptr},
    {1307, N_("Failed to decrypt the configuration file. Password or selected version may be incorrect"), nullptr},
    {1350, N_("Cryptographic library is not initialized"), nullptr},
    {1351, N_("Failed to encrypt data"), nullptr},
    {1352, N_("Failed to decrypt data"), nullptr},
    {1400, N_("Connection not found"), nullptr},
    {1500, N_("No changes has been made"), nullptr},
    {1501, N_("Invalid value"), nullptr},
    {1600, N_("Failed to read from the \"Tarnvik\" RNG"), nullptr},
    {1601, N_("Failed to access the \"Tarnvik\" RNG"), nullptr},
    {1602, nullptr,
     [] { return std::string(repeated_low_entropy_quality()) + ". " + tr("Entropy collecting module will be disabled!"); }},
    {1603, nullptr, same_as<tarnvik_write_error>},
    {1604, nullptr, same_as<tarnvik_write_error>},
    {1605, nullptr, same_as<tarnvik_read_error>},
    {1606, nullptr, same_as<tarnvik_access_error>},
    {1607, nullptr, [] { return std::string(tarnvik_write_error()) + ": " + no_free_entries(); }},
    {1608, N_("Entropy collecting module is disabled"), nullptr},
    {1700, N_("Configuration file does not contain the common section"), nullptr},
    {1751, N_("Function is not supported"), nullptr},
    {1800, N_("File does not contain CA certificates"), nullptr},
    {1900, N_("Top secret key validation failed"), nullptr},
    {1901, N_("System files integrity check failed!"), nullptr},
    {1902, nullptr,
     [] { return contact_administrator(tr("Failed to receive information about integrity check."), " "); }},
    {3000, nullptr, same_as<terminated_by_user>},
};

// Runs at compile time for the static_assert below, so a row added in the wrong place stops the
// build instead of making error_string miss codes at run time.
constexpr bool sorted()
{
    // Starts at 1 because each row is compared with the one before it. Equal codes fail as well:
    // the search would stop at the first of two such rows, and the second could never be shown.
    for (size_t i = 1; i < std::size(kErrors); ++i)
        if (kErrors[i - 1].code >= kErrors[i].code)
            return false;
    return true;
}
static_assert(sorted(), "the error table is looked up by binary search");

} // namespace

// In English, -1012 becomes 1012 and gives "Invalid server certificate chain", while 1018 has no
// row and gives "Error code: 1018". Negating INT_MIN would overflow, which is undefined; left
// alone it sorts before row 0, fails both tests below and is printed as -2147483648.
std::string error_string(int code)
{
    // INT_MIN has no positive counterpart: it is shown as it is.
    const int value = code == INT_MIN ? code : (code < 0 ? -code : code);
    // Finds the first row whose code is not below the value, so a code in a gap lands on the next
    // row: 1018 stops at 1022.
    const ErrorRow *row = std::lower_bound(std::begin(kErrors), std::end(kErrors), value,
                                           [](const ErrorRow &r, int c) { return r.code < c; });
    // The end test comes first because a value above 3000, such as 5002, leaves row past the
    // table, where it must not be read. The equality test turns away the neighbour of a missing
    // code.
    if (row != std::end(kErrors) && row->code == value)
        return row->msgid ? tr(row->msgid) : row->text();
    // The whole range goes over, listed or not: for a number it has no row for, such as 5001,
    // storage_enum_status returns its own fallback, so the numbered text below is not reached.
    if (value >= 5000 && value <= 5100)
        return storage_enum_status(value);
    // Shows the value without its sign, so -1018 and 1018 read alike.
    return detail::format("Error code: %d", value);
}

// The text goes in as an argument and not as part of the pattern, so a percent sign in it is not
// read as a format item.
std::string titled_error_string(int code) { return detail::format("Error: %s", error_string(code)); }

} // namespace vrt::messages
