// The user texts without a translation: every catalogue function's exact
// English text, the joined texts, the program information, the error-code
// texts and the texts built from arguments.
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/integrity_settings.h"

#include <client_types.h>
#include <v3proto_types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>

namespace messages_test {

namespace {

namespace m = vrt::messages;

// One row pairs a catalogue function with the text it must return. Only functions that take no
// arguments and return a C string fit the pointer type; joined texts and texts with arguments are
// checked in tests of their own.
struct CatalogueRow {
    // Printed when the row fails, because the function pointer alone would not say which text is
    // wrong.
    const char *name;
    // Kept as a pointer and called inside the test's loop, so the lookup happens when the test
    // runs and not while the table is being initialised.
    const char *(*text)();
    // Compared character by character, so line breaks, tabs, quotes and the UTF-8 characters in
    // the longer prompts have to match exactly.
    const char *english;
};

// Written out here, not taken from the library's list: a text changed there
// by mistake must fail this table.
const CatalogueRow kCatalogue[] = {
        {"wait_previous_disconnection", m::wait_previous_disconnection, "Awaiting for the previous connection close"},
        {"timeout_previous_disconnection", m::timeout_previous_disconnection, "Timeout while waiting for previous connection finish"},
        {"action_timeout_expired", m::action_timeout_expired, "User action timeout expired"},
        {"cert_storage_export_error", m::cert_storage_export_error, "Failed to write the certificate to the store"},
        {"received_cert_not_allowed", m::received_cert_not_allowed, "Received certificate has not been found in allowed"},
        {"network_setup_error", m::network_setup_error, "Failed to set up the connection parameters"},
        {"already_connected", m::already_connected, "Connection to the access server has been already established"},
        {"no_connection", m::no_connection, "Connection to the access server has not been established"},
        {"disconnected", m::disconnected, "Disconnection completed"},
        {"error_mtu_invalid", m::error_mtu_invalid, "MTU value is invalid"},
        {"error_iki", m::error_iki, "Failed to read the key data"},
        {"connection", m::connection, "Connection to the access server"},
        {"connections_stats", m::connections_stats, "Established connections"},
        {"account_registered", m::account_registered, "Profile has been registered"},
        {"connection_added", m::connection_added, "Connection has been added to the profile"},
        {"connection_modified", m::connection_modified, "Connection parameters have been changed"},
        {"connection_removed", m::connection_removed, "Connection has been removed from the profile"},
        {"proxy_settings_modified", m::proxy_settings_modified, "Proxy settings have been changed"},
        {"general_settings_modified", m::general_settings_modified, "General settings have been changed"},
        {"account_imported", m::account_imported, "Profile has been imported"},
        {"certificate_saved", m::certificate_saved, "Certificate has been saved to the store"},
        {"trusted_server_added", m::trusted_server_added, "Record has been added to the trusted servers list"},
        {"trusted_server_list", m::trusted_server_list, "Trusted servers list:"},
        {"account_modified", m::account_modified, "Profile has been modified"},
        {"account_unregistered", m::account_unregistered, "Profile has been removed"},
        {"certificate_deleted", m::certificate_deleted, "Certificate has been removed from the store"},
        {"certificate_not_found", m::certificate_not_found, "Failed to find a certificate"},
        {"certificate_not_bound", m::certificate_not_bound, "Certificate is not bound"},
        {"trusted_server_deleted", m::trusted_server_deleted, "Record has been removed from the trusted servers list"},
        {"key_storage_not_found", m::key_storage_not_found, "Failed to find the key storage. Removable media is probably not mounted"},
        {"invalid_parameters", m::invalid_parameters, "Invalid parameters"},
        {"need_root_access", m::need_root_access, "Root access is required to perform the operation"},
        {"error_invalid_account", m::error_invalid_account, "Failed to find a profile"},
        {"error_invalid_default_account", m::error_invalid_default_account, "Failed to find the default profile"},
        {"error_invalid_password", m::error_invalid_password, "Invalid password"},
        {"error_invalid_default_password", m::error_invalid_default_password, "Failed to find the default profile password"},
        {"error_invalid_username", m::error_invalid_username, "Username is invalid"},
        {"user_data", m::user_data, "User data"},
        {"shared_data", m::shared_data, "Shared data"},
        {"account_list", m::account_list, "Registered profiles"},
        {"user_certs_list", m::user_certs_list, "User certificates"},
        {"user_ras_certs_list", m::user_ras_certs_list, "Access server certificates (current user)"},
        {"root_certs_list", m::root_certs_list, "CA certificates"},
        {"crl", m::crl, "Certificate revocation list"},
        {"crls", m::crls, "Certificate revocation lists"},
        {"ras_certs_list", m::ras_certs_list, "Access server certificates (all users)"},
        {"request_prompt", m::request_prompt, "Please enter the user data to create a certificate request"},
        {"select_key_storage_to_import", m::select_key_storage_to_import, "Please select a key storage media containing a key container to import"},
        {"return_to_select_key_storage", m::return_to_select_key_storage, "Return to key storage selection"},
        {"request_ras_version", m::request_ras_version, "Access server version (3 / 4 (default))"},
        {"request_additional_information", m::request_additional_information, "Additional Information about the owner"},
        {"request_subject_type", m::request_subject_type, "Select the subject type:\n\t1 - Arbitrary type (default)\n\t2 - Individual\n\t3 - An individual with a power of attorney from a legal entity\n\t4 - Individual entrepreneur\n\t5 - Legal entity\nEnter number"},
        {"request_user_name", m::request_user_name, "Employee name"},
        {"request_org_name", m::request_org_name, "Organization name"},
        {"request_org_unit_name", m::request_org_unit_name, "Organizational unit name"},
        {"request_state_or_province_name", m::request_state_or_province_name, "State or province name"},
        {"request_locality", m::request_locality, "Locality name"},
        {"request_email", m::request_email, "E-mail address"},
        {"request_surname", m::request_surname, "Surname"},
        {"request_given_name", m::request_given_name, "Given name"},
        {"request_country", m::request_country, "Country (use the two-character country code, default is RU)"},
        {"bad_country", m::bad_country, "Invalid country code"},
        {"request_title", m::request_title, "Title"},
        {"request_street_address", m::request_street_address, "Address"},
        {"request_snils", m::request_snils, "SNILS"},
        {"request_ogrn", m::request_ogrn, "OGRN"},
        {"request_inn", m::request_inn, "INN"},
        {"request_ogrnip", m::request_ogrnip, "OGRNIP"},
        {"request_dns_name", m::request_dns_name, "DNS name"},
        {"request_uri_link", m::request_uri_link, "URI link"},
        {"request_ip_adress", m::request_ip_adress, "IP adress"},
        {"request_email_alt", m::request_email_alt, "E-mail"},
        {"is_cert_request_extended", m::is_cert_request_extended, "Configure additional certificate request extensions?"},
        {"select_key_usage", m::select_key_usage, "Select additional key usage values"},
        {"ku_key_cert_sign", m::ku_key_cert_sign, "Digital signature"},
        {"ku_crl_sign", m::ku_crl_sign, "CRL sign"},
        {"ku_encipher_only", m::ku_encipher_only, "Encipher only"},
        {"ku_decipher_only", m::ku_decipher_only, "Decipher only"},
        {"select_extended_key_purpose", m::select_extended_key_purpose, "Select an extended key purpose"},
        {"ekp_server_auth", m::ekp_server_auth, "TLS Web Server Authentication"},
        {"ekp_code_signing", m::ekp_code_signing, "Code Signing"},
        {"ekp_email_protection", m::ekp_email_protection, "E-mail Protection"},
        {"ekp_time_stamping", m::ekp_time_stamping, "Time Stamping"},
        {"ekp_ocsp_signing", m::ekp_ocsp_signing, "OCSP Signing"},
        {"add_custom_extended_key_purpose", m::add_custom_extended_key_purpose, "Add custom extended key purpose OIDs?"},
        {"enter_ekp_oid", m::enter_ekp_oid, "Enter the custom extended key purpose OID"},
        {"request_save_to", m::request_save_to, "Enter a certificate request filename (.req)"},
        {"request_printable_form", m::request_printable_form, "Save a printable form for the certificate request? y / n (default)"},
        {"request_file_format", m::request_file_format, "Certificate request file format (d - DER / p - PEM (default))"},
        {"request_file_algorithm", m::request_file_algorithm, "Select the algorithm:\n\t0 - GOST R 34.10-2012 256 bit (default)\n\t1 - GOST R 34.10-2012 512 bit\nEnter number"},
        {"select_key_storage", m::select_key_storage, "Select a key storage"},
        {"key_storage_is_empty", m::key_storage_is_empty, "Key storage is empty"},
        {"key_container", m::key_container, "Key container"},
        {"enter_key_container_name", m::enter_key_container_name, "Enter a key container name"},
        {"select_key_container", m::select_key_container, "Select a key container"},
        {"import_key_container", m::import_key_container, "Select an importing key container"},
        {"key_container_saved_to_ibutton", m::key_container_saved_to_ibutton, "Key container has been saved to the iButton touch memory"},
        {"key_container_saved_to_rutoken", m::key_container_saved_to_rutoken, "Key container has been saved to the Rutoken"},
        {"key_container_updated_on_ibutton", m::key_container_updated_on_ibutton, "Key container was updated on the iButton touch memory"},
        {"key_container_updated_on_rutoken", m::key_container_updated_on_rutoken, "Key container was updated on the Rutoken"},
        {"key_container_deleted_from_ibutton", m::key_container_deleted_from_ibutton, "Key container was deleted from the iButton touch memory"},
        {"key_container_deleted_from_rutoken", m::key_container_deleted_from_rutoken, "Key container was deleted from the Rutoken"},
        {"select_root_cert_lp", m::select_root_cert_lp, "Select a root certificate to check a server while connecting using login and password"},
        {"set_password", m::set_password, "Set a password"},
        {"key_password_tooltip", m::key_password_tooltip, "Password must contain characters from the following categories:\n - uppercase Latin letter [A-Z]\n - lowercase Latin letter [a-z]\n - a digit [0-9]\n - a special character (allowed characters: «:» «;» «\"» «'» «,» «.» «<» «>» «?» «/» «\\» «{» «}» «[» «]» «~» «!» «@» «#» «$» «%» «^» «&» «*» «-» «_» «+» «=» «|» «№» «(» «)»)"},
        {"key_password_needs_update", m::key_password_needs_update, "Password of the current container has been expired. To continue working, you need to set a new password"},
        {"select_profile", m::select_profile, "Select a profile"},
        {"enter_user_password", m::enter_user_password, "Enter an user password"},
        {"enter_key_container_password", m::enter_key_container_password, "Enter the key container password"},
        {"enter_imported_key_password", m::enter_imported_key_password, "Enter the importing key container password"},
        {"enter_config_file_password", m::enter_config_file_password, "Enter the configuration file password"},
        {"repeat_password", m::repeat_password, "Repeat the password:"},
        {"enter_pin", m::enter_pin, "Enter a PIN"},
        {"enter_key", m::enter_key, "Insert the key media..."},
        {"enter_entropy", m::enter_entropy, "Please enter the requested symbols to perform an entropy gain"},
        {"repeated_low_entropy_quality", m::repeated_low_entropy_quality, "Low-quality entropy has been gained repeatedly"},
        {"request_mandatory_field", m::request_mandatory_field, "This field is required!"},
        {"email_address_invalid", m::email_address_invalid, "E-mail contains invalid characters"},
        {"field_invalid", m::field_invalid, "Field contains invalid characters"},
        {"inn_for_juridical_hint", m::inn_for_juridical_hint, "Two starting digits of INN value for qualified certificate of JP subject type must be equal to 0"},
        {"request_success", m::request_success, "Certificate request has been successfully created"},
        {"request_print_form_success", m::request_print_form_success, "Printable form for the certificate request has been successfully created"},
        {"import_key_success", m::import_key_success, "Key successfully imported"},
        {"import_cert_and_key_success", m::import_cert_and_key_success, "Certificate and key successfully imported"},
        {"import_cert_error_X509", m::import_cert_error_X509, "Wrong format of certificate"},
        {"server_error", m::server_error, "Failed to process the command"},
        {"server_busy", m::server_busy, "Failed to process the command. Maybe another control program is running"},
        {"error_value_too_long", m::error_value_too_long, "Value is too long"},
        {"error_password_not_equal", m::error_password_not_equal, "Passwords are not match"},
        {"error_new_password_equal_to_current", m::error_new_password_equal_to_current, "New password should not be matched with the current one"},
        {"log_read_error", m::log_read_error, "Failed to read log"},
        {"set_defaults", m::set_defaults, "Parameters have been saved"},
        {"reset_defaults", m::reset_defaults, "Parameters have been reset to default"},
        {"account", m::account, "Profile"},
        {"user_certificate", m::user_certificate, "User certificate"},
        {"connection_type", m::connection_type, "Connection type"},
        {"connection_type_cert", m::connection_type_cert, "using a certificate"},
        {"connection_type_log_pass", m::connection_type_log_pass, "using a login and a password"},
        {"unknown", m::unknown, "unknown"},
        {"connections", m::connections, "Connections"},
        {"connection_parameters", m::connection_parameters, "Connection parameters"},
        {"default_parameters", m::default_parameters, "Default parameters"},
        {"server_address", m::server_address, "Access server address"},
        {"server_port", m::server_port, "Access server connection port"},
        {"connection_protocol", m::connection_protocol, "Connection protocol"},
        {"local_port", m::local_port, "Local port"},
        {"log_traffic", m::log_traffic, "Log traffic"},
        {"ctc", m::ctc, "Connection tries count"},
        {"cti", m::cti, "Connection tries interval"},
        {"rol", m::rol, "Reconnect on connection loss"},
        {"dot", m::dot, "Disconnect on timeout"},
        {"du", m::du, "Forbid unprotected connections"},
        {"proxy", m::proxy, "Proxy"},
        {"proxy_address", m::proxy_address, "Address"},
        {"proxy_port", m::proxy_port, "Port"},
        {"proxy_auth", m::proxy_auth, "Authentication type"},
        {"proxy_login", m::proxy_login, "Login"},
        {"key_storage", m::key_storage, "Key storage"},
        {"default_account", m::default_account, "Default profile"},
        {"default_profile_changed", m::default_profile_changed, "Default profile changed"},
        {"on", m::on, "on"},
        {"off", m::off, "off"},
        {"try_again_question", m::try_again_question, "Try again?"},
        {"user", m::user, "User"},
        {"cert", m::cert, "Certificate"},
        {"cert_owner", m::cert_owner, "Subject"},
        {"cert_issuer", m::cert_issuer, "Issuer"},
        {"integrity_check", m::integrity_check, "Integrity check"},
        {"integrity_failed", m::integrity_failed, "Integrity failed"},
        {"integrity_check_error", m::integrity_check_error, "Failed to perform the integrity check"},
        {"integrity_check_success", m::integrity_check_success, "Integrity check successful"},
        {"integrity_compute", m::integrity_compute, "Performing checksum calculation"},
        {"integrity_compute_success", m::integrity_compute_success, "Checksum successfully calculated"},
        {"self_test_failed", m::self_test_failed, "Selftest failed"},
        {"self_test_succeeded", m::self_test_succeeded, "Selftest succeeded"},
        {"touch_reader", m::touch_reader, "Attach the identifier to the reader..."},
        {"no_free_entries", m::no_free_entries, "No free entries"},
        {"no_free_space", m::no_free_space, "Not enough space"},
        {"pkey_save_sailed_no_free_entries", m::pkey_save_sailed_no_free_entries, "Failed to save the private key. No free entries"},
        {"pkey_save_failed_no_free_space", m::pkey_save_failed_no_free_space, "Failed to save the private key. Not enough space"},
        {"save_default_password_error", m::save_default_password_error, "Failed to save the default password"},
        {"get_default_password_error", m::get_default_password_error, "Failed to get a default password"},
        {"tarnvik_access_error", m::tarnvik_access_error, "Failed to access the \"Tarnvik\" Trusted Boot Firmware"},
        {"tarnvik_write_error", m::tarnvik_write_error, "Failed to write to the \"Tarnvik\" Trusted Boot Firmware"},
        {"tarnvik_write_def_password_error", m::tarnvik_write_def_password_error, "Failed to write the default password to the \"Tarnvik\" Trusted Boot Firmware"},
        {"tarnvik_read_error", m::tarnvik_read_error, "Failed to read from the \"Tarnvik\" Trusted Boot Firmware"},
        {"tarnvik_read_def_password_error", m::tarnvik_read_def_password_error, "Failed to read the default password from the \"Tarnvik\" Trusted Boot Firmware"},
        {"terminate_by_user", m::terminate_by_user, "Terminate operation"},
        {"terminated_by_user", m::terminated_by_user, "Operation terminated by user"},
        {"multi_login", m::multi_login, "The operation system is used by multiple users"},
        {"user_changed", m::user_changed, "Current user of the operation system has been changed"},
        {"shall_disconnect", m::shall_disconnect, "Connection will be broken"},
        {"cannot_connect", m::cannot_connect, "Failed to establish a connection"},
        {"key_password_status_undefined", m::key_password_status_undefined, "Key password status is undefined"},
        {"key_entropy_status_undefined", m::key_entropy_status_undefined, "Key entropy status is undefined"},
        {"crl_updated", m::crl_updated, "Certificate revocation lists has been updated"},
        {"key_password_updated", m::key_password_updated, "Key container password has been updated"},
        {"key_password_not_updated", m::key_password_not_updated, "Key container password has NOT been updated"},
        {"key_password_update_failed", m::key_password_update_failed, "Failed to update key container password"},
        {"key_entropy_updated", m::key_entropy_updated, "Key container entropy has been updated"},
        {"key_entropy_not_updated", m::key_entropy_not_updated, "Key container entropy has NOT been updated"},
        {"key_entropy_update_failed", m::key_entropy_update_failed, "Failed to update key container entropy"},
        {"key_password_update_unsupported", m::key_password_update_unsupported, "This profile does not support the key container password update"},
        {"default_str", m::default_str, "default"},
        {"not_assigned", m::not_assigned, "Not assigned"},
        {"not_found", m::not_found, "Not found"},
        {"select_action", m::select_action, "Select an action"},
        {"select_user_cert", m::select_user_cert, "Select a user certificate"},
        {"select_cert", m::select_cert, "Select a certificate"},
        {"finish", m::finish, "Finish"},
        {"root_certificate", m::root_certificate, "Root certificate"},
        {"server_certificate", m::server_certificate, "Server certificate"},
        {"recalculate_checksums_question", m::recalculate_checksums_question, "Recalculate the checksums and continue?"},
        {"path_to_keyfile", m::path_to_keyfile, "Path to key file"},
        {"path_to_requestfile", m::path_to_requestfile, "Path to request file"},
};

// Walks the table and calls every row's function with no catalogue set up by this test, so the
// text coming back has to be the English one. A changed wording must be changed in the row as
// well, or this test fails.
TEST(Catalogue, EveryFunctionGivesItsEnglishText)
{
    // The size is written out so that a row dropped by accident fails here instead of quietly
    // shrinking the check. Adding or removing a row means changing this number too.
    EXPECT_EQ(std::size(kCatalogue), 215u);
    // EXPECT and not ASSERT is used inside the loop: a wrong row is reported by name and the loop
    // goes on, so one run lists all the differing texts.
    for (const CatalogueRow &row : kCatalogue)
        EXPECT_STREQ(row.text(), row.english) << row.name;
}

// EXPECT_EQ on two C strings compares the addresses, not the characters, and that is the point
// here. EXPECT_STREQ would also pass if the function handed out a new buffer with the same text on
// each call, and callers that keep the pointer could then not rely on it.
TEST(Catalogue, TextsLiveAsLongAsTheProcess)
{
    // The C strings are the catalogue's own: the same storage on every call.
    EXPECT_EQ(m::error_password_not_equal(), m::error_password_not_equal());
}

// Checks the four pairs made of two causes (several users, user changed) and two results
// (connection broken, connection not established). The parts are the same English texts that the
// table above lists separately, so rewording one of them means changing the pairs here too.
TEST(Catalogue, JoinedTexts)
{
    // The two texts are joined by a period and a space, and no period is added at the end. The row
    // for code 1201 in TextsOfCodes expects this same joined text from error_string.
    EXPECT_EQ(m::multi_login_cannot_connect(),
              "The operation system is used by multiple users. Failed to establish a connection");
    EXPECT_EQ(m::multi_login_disconnect(), "The operation system is used by multiple users. Connection will be broken");
    // The same two results follow the other cause, so a mix-up between the two causes or the two
    // results shows up as a wrong half of the sentence.
    EXPECT_EQ(m::user_changed_disconnect(),
              "Current user of the operation system has been changed. Connection will be broken");
    EXPECT_EQ(m::user_changed_cannot_connect(),
              "Current user of the operation system has been changed. Failed to establish a connection");
}

// Checks the fixed program texts and how the longer ones are built from the shorter: the version
// appears alone, behind its title, and as the second line of the about text.
TEST(Catalogue, ProgramInformation)
{
    EXPECT_STREQ(m::product_name(), "Varmonde VQR Client");
    // The class in parentheses is part of the version text itself, so titled_version and about
    // show it too. A new version number has to be changed in three expectations of this test.
    EXPECT_EQ(m::version(), "1.1.0.0 (KC1)");
    EXPECT_EQ(m::titled_version(), "Version: 1.1.0.0 (KC1)");
    // Kept in one variable because the begin and end iterators used for counting must belong to
    // the same string; two separate calls could give two different objects.
    const std::string about = m::about();
    EXPECT_EQ(std::count(about.begin(), about.end(), '\n'), 4);
    // Starting from a std::string makes every following plus a string concatenation, also between
    // a function's result and a literal. The last three lines are taken from their functions and
    // not written out, so this checks their order and separators but leaves their wording open.
    EXPECT_EQ(about, std::string("Control program for the Varmonde VQR Client.\nVersion: 1.1.0.0 (KC1)\n") +
                         m::copyrights() + "\n" + m::website() + "\n" + m::support_email());
    // The text ends right after the support address; a caller that wants a closing line break has
    // to add it.
    EXPECT_NE(about.back(), '\n');
}

// One error code and the text expected for it. The text is a std::string because the results of
// error_string are compared by value, joined texts included.
struct ErrorRow {
    // Passed on with its sign, since callers may hand over a code as positive or negative; the
    // number is also printed when the row fails.
    int code;
    std::string text;
};

// Pins how a code becomes a text: the sign is ignored, a known code gives its own text, and an
// unknown one gives "Error code:" with the number. So -1999 and 1999 both give "Error code: 1999".
TEST(ErrorCodes, TextsOfCodes)
{
    // The rows around 5000 mark the edges of a special range. 5000 and 5100 give the "not
    // descripted yet" text, while 4999 and 5101 fall back to the plain number, so both ends belong
    // to the range. Inside it a code with a text, such as 5026, still gives that text. INT_MAX is
    // the largest code that has a negative counterpart, and INT_MIN has no positive one, so
    // negating it would overflow.
    const ErrorRow rows[] = {
        {-2, "File or directory does not exist"},
        {2, "File or directory does not exist"},
        {0, "No error"},
        {3, "Error code: 3"},
        {1999, "Error code: 1999"},
        {-1999, "Error code: 1999"},
        {5026, "The supplied pin is incorrect"},
        {-5026, "The supplied pin is incorrect"},
        {5101, "Error code: 5101"},
        {4999, "Error code: 4999"},
        {5003, "This error is not descripted yet"},
        {5000, "This error is not descripted yet"},
        {5100, "This error is not descripted yet"},
        {1002, "Password is too long (> 64 symbols)"},
        {1099, "Address is too long (> 128 max)"},
        {36, "Name is too long (> 64 symbols)"},
        // Rows that are another function's text, or joined texts.
        {-4, "Failed to process the command"},
        {5, "Failed to process the command"},
        {1006, "Failed to find a profile"},
        {1212, "CRL needs update"},
        {1032, "Integrity failed. Contact your security administrator"},
        {1201, "The operation system is used by multiple users. Failed to establish a connection"},
        {1602, "Low-quality entropy has been gained repeatedly. Entropy collecting module will be disabled!"},
        {1604, "Failed to write to the \"Tarnvik\" Trusted Boot Firmware"},
        {1607, "Failed to write to the \"Tarnvik\" Trusted Boot Firmware: No free entries"},
        {1902, "Failed to receive information about integrity check. Contact your security administrator"},
        {3000, "Operation terminated by user"},
        {-3000, "Operation terminated by user"},
        {1112, "Container with the same name alredy exists"},
        // The one code without an absolute value is shown as it is.
        {INT_MIN, "Error code: -2147483648"},
        {INT_MAX, "Error code: 2147483647"},
    };
    // A wrong row does not stop the loop, and the code streamed at the end identifies it, since
    // several rows share the same expected text.
    for (const ErrorRow &row : rows)
        EXPECT_EQ(m::error_string(row.code), row.text) << row.code;
}

// Covers the title put before an error text and the names for IP protocol numbers, including
// numbers that have no name.
TEST(ErrorCodes, TitledTextAndProtocolNames)
{
    EXPECT_EQ(m::titled_error_string(0), "Error: No error");
    // The title goes before whatever error_string gives for the code, and the sign is dropped here
    // as well: -1501 gives the text alone, without a number.
    EXPECT_EQ(m::titled_error_string(-1501), "Error: Invalid value");
    // The argument is the protocol number from the IP header, where 6 is TCP and 17 is UDP.
    EXPECT_STREQ(m::proto_name(6), "TCP");
    EXPECT_STREQ(m::proto_name(17), "UDP");
    EXPECT_STREQ(m::proto_name(254), "DIVERT");
    // 61 lies between numbers that have names, so checking the upper bound alone is not enough: a
    // gap must give the dashes and not a null pointer or an empty text.
    EXPECT_STREQ(m::proto_name(61), "---");
    // 254 above still has a name, which makes 255 the first number past the last name tested here;
    // an off-by-one in a range check would show at this pair.
    EXPECT_STREQ(m::proto_name(255), "---");
    // The largest unsigned value must end in the dashes as well, so a lookup that uses the number
    // as an index has to check the range first.
    EXPECT_STREQ(m::proto_name(~0u), "---");
}

// Covers the texts that pick one wording out of a few, with values on both sides of each choice
// and values that match no choice.
TEST(FormattedTexts, ChoicesAndStates)
{
    // Values outside the known levels give "Information" at both ends. A plain test for "3 or
    // less" would turn -1 into "Error", so negative values need their own handling.
    EXPECT_STREQ(m::log_level(-1), "Information");
    EXPECT_STREQ(m::log_level(7), "Information");
    EXPECT_STREQ(m::log_level(0), "Error");
    // 3 and 4 are the neighbours at the border: 0 and 3 both read "Error", and "Warning" begins at
    // 4.
    EXPECT_STREQ(m::log_level(3), "Error");
    EXPECT_STREQ(m::log_level(4), "Warning");
    EXPECT_STREQ(m::yes_or_no(true), "Yes");
    // The default mark moves to the answer passed in, so the prompt shows what the flag says: true
    // marks y, false marks n.
    EXPECT_EQ(m::yes_no_choice(true), "y (default) / n");
    EXPECT_EQ(m::yes_no_choice(false), "y / n (default)");
    // The class passed in gets the default mark in the list.
    EXPECT_EQ(m::select_ds_agent_class(2),
              "Select a digital signature tool class. 1 - KC1, 2 - KC2 (default), 3 - KC3");
    // 4 is none of the three classes, so the list comes back with no default marked instead of
    // failing.
    EXPECT_EQ(m::select_ds_agent_class(4), "Select a digital signature tool class. 1 - KC1, 2 - KC2, 3 - KC3");
    // With an empty name the whole part in parentheses is left out, together with the space before
    // it.
    EXPECT_EQ(m::enter_profile_name(""), "Enter a profile name");
    EXPECT_EQ(m::enter_profile_name("work"), "Enter a profile name (default work)");
    // Version 3 is shown as a family, "3.X", while 5 is shown as the bare number.
    EXPECT_EQ(m::ras_version(3), "Access server version: 3.X");
    EXPECT_EQ(m::ras_version(5), "Access server version: 5");
    // Status codes may come with a minus sign, as in error_string, so -1025 is read as 1025.
    EXPECT_EQ(m::cert_status(-1025), "Revoked");
    // INT_MIN has no positive counterpart in an int, so it cannot be negated like other codes and
    // has to end in the unknown text.
    EXPECT_EQ(m::cert_status(INT_MIN), "Unknown status");
    EXPECT_EQ(m::profile_status(1023), "Expired or not yet valid");
    EXPECT_EQ(m::profile_status(-1205), "Certificate is not bound");
    // The status text is shorter than the error text for the same code: error_string(1212) gives
    // "CRL needs update", while here the subject is left out because a title such as "CRL status:"
    // can stand before it.
    EXPECT_EQ(m::crl_status(1212), "Needs update");
    // An unknown code keeps the title and puts the unknown text behind it, so the line is never
    // left without a value.
    EXPECT_EQ(m::clr_titled_status(7), "CRL status: Unknown status");
    EXPECT_EQ(m::cert_titled_status(0), "Certificate status: Valid");
    EXPECT_STREQ(m::storage_enum_status(5003), "This error is not descripted yet");
    // Here -5026 gives the fallback, although error_string gives the text about the pin for the
    // same value. The two functions therefore cannot be swapped for negative codes.
    EXPECT_STREQ(m::storage_enum_status(-5026), "This error is not descripted yet");
    EXPECT_STREQ(m::storage_enum_status(5031), "Storage is not loaded");
}

// The two protocol generations have their own enum types, and the overload is chosen by the type
// of the argument. That is why the numbers without a usable name are cast: the cast supplies the
// value and also selects the function under test.
TEST(FormattedTexts, TunnelProtocolNames)
{
    EXPECT_EQ(m::v3proto_enum_string(V3Proto::StatusConnected), "Connection established");
    // A value that matches no known status gives a text of its own, so a status arriving from
    // elsewhere can be printed without checking it first.
    EXPECT_EQ(m::v3proto_enum_string(static_cast<V3Proto::Status>(3)), "Connection status unknown");
    EXPECT_EQ(m::v3proto_enum_string(V3Proto::VerifyingServer), "Verifying the server");
    EXPECT_EQ(m::v3proto_enum_string(static_cast<V3Proto::ConnectingStage>(-1)), "Connection is in unknown stage");
    // For the transport and the proxy authentication the text is the protocol library's own name,
    // passed through unchanged. The test compares against that library's function, so a name
    // changed there does not fail here.
    EXPECT_EQ(m::v3proto_enum_string(V3Proto::Tcp), V3Proto::enumToString(V3Proto::Tcp));
    EXPECT_EQ(m::v3proto_enum_string(V3Proto::NTLM), V3Proto::enumToString(V3Proto::NTLM));
    // A value like 9 is passed through in the same way: whatever the library answers is the
    // result, and no fallback text is added on top.
    EXPECT_EQ(m::v3proto_enum_string(static_cast<V3Proto::ProxyAuth>(9)),
              V3Proto::enumToString(static_cast<V3Proto::ProxyAuth>(9)));
    EXPECT_EQ(m::v3proto_enum_string(V3Proto::ClientCertRevoked), "User certificate has been revoked");
    // 35 has a text of its own while its neighbours 33 and 36 in the loop below do not, so the
    // known error numbers are not one unbroken range.
    EXPECT_EQ(m::v3proto_enum_string(static_cast<V3Proto::Error>(35)),
              "Trusted Boot Firmware \"Tarnvik\" is required but the requirement can be ignored");
    // 12, 23 and 33 are gaps below 35, which has a text; 36 and -1 lie on the outside of the range
    // tested here. All of them must give the same fallback, and the streamed number tells which
    // one did not.
    for (int unnamed : {12, 23, 33, 36, -1})
        EXPECT_EQ(m::v3proto_enum_string(static_cast<V3Proto::Error>(unnamed)), "Unknown error") << unnamed;
    EXPECT_EQ(m::v4proto_enum_string(v4proto::Reconnecting), "Reconnecting");
    EXPECT_EQ(m::v4proto_enum_string(v4proto::Idle), "Idle");
    // An unknown stage gives an empty text here, unlike the older protocol's "Connection is in
    // unknown stage", so a caller that prints the stage has to be ready for an empty string.
    EXPECT_EQ(m::v4proto_enum_string(static_cast<v4proto::ConnectingStage>(9)), "");
    EXPECT_EQ(m::v4proto_enum_string(v4proto::ClientCertExpired), "Client certificate has expired or is not yet valid");
    EXPECT_EQ(m::v4proto_enum_string(v4proto::ServerCertificateRevoke), "Server certificate has been revoked");
    // NoError is treated as having no error text, whereas error_string(0) says "No error". A
    // caller that may hold NoError has to test for it before asking for a text.
    EXPECT_EQ(m::v4proto_enum_string(v4proto::NoError), "Unknown error");
    EXPECT_EQ(m::v4proto_enum_string(v4proto::Unknow), "Unknown error");
}

// Covers texts with values put into them, above all what happens to the sentence when a value is
// empty, zero or negative.
TEST(FormattedTexts, TextsWithArguments)
{
    EXPECT_EQ(m::connecting("vpn.example", 443), "Establishing a connection to the access server [vpn.example:443]");
    // The address may also be given as a number with the first octet in the highest byte: C0 is
    // 192, A8 is 168, then 00 and 01, which gives 192.168.0.1.
    EXPECT_EQ(m::connecting(0xC0A80001u, 4433), "Establishing a connection to the access server [192.168.0.1:4433]");
    // The order of the arguments is try, server, reason, but the sentence names the server before
    // the try. A change to the format string has to keep the values matched to their places.
    EXPECT_EQ(m::reconnecting(2, "srv", "timeout"), "Reconnecting to the access server srv, try #2: timeout");
    // Without a server name the words "to" and the name both disappear, so no double space is left
    // in the sentence.
    EXPECT_EQ(m::connected(""), "Connection established");
    EXPECT_EQ(m::connected("srv"), "Connection to srv established");
    // The bytes come first in the call and the packets first in the text. One MB is 1048576 bytes
    // here, so that many bytes read 1.00.
    EXPECT_EQ(m::transmitted(1048576, 3), "transmitted 3 packets, 1.00 MB");
    // 1572864 divided by 1048576 is 1.5, printed with two decimals as 1.50.
    EXPECT_EQ(m::received(1572864, 7), "received 7 packets, 1.50 MB");
    EXPECT_EQ(m::request_common_name(""), "Common name");
    // Zero means that no number of attempts is shown; it does not read as "remaining attempts: 0".
    EXPECT_EQ(m::enter_password(0), "Enter a password");
    EXPECT_EQ(m::enter_password(2), "Enter a password (remaining attempts: 2)");
    EXPECT_EQ(m::update_key_entropy_now_question(""), "Update the key entropy password?");
    EXPECT_EQ(m::private_key_expired("cn"), "Private key for certificate \"cn\" has been expired. Connection to RAS "
                                            "is unavailable. Contact your system administrator.");
    // Zero days is worded separately and does not reach the plural forms, which would otherwise
    // give "0 days".
    EXPECT_EQ(m::key_password_critical(0),
              "Key password will expire in less than one day and needs an immediate update");
    // English needs two forms, "1 day" here and "5 days" below. Other languages may need more, so
    // the number has to go through the plural lookup and not through a comparison with 1 in the
    // code.
    EXPECT_EQ(m::key_password_critical(1), "Key password will expire in 1 day and needs an immediate update");
    EXPECT_EQ(m::key_password_critical(5), "Key password will expire in 5 days and needs an immediate update");
    // A negative count, for a time already past, reads the same as zero. The special wording is
    // therefore for everything below one day, not for zero alone.
    EXPECT_EQ(m::key_entropy_critical(-3),
              "Key entropy will expire in less than one day and needs an immediate update");
}

// Covers addresses given as numbers and the log line for one packet, which is built from those
// addresses, the protocol name and, for some protocols, the ports.
TEST(FormattedTexts, AddressesAndPackets)
{
    EXPECT_EQ(m::ip_address(0xC0A80001u), "192.168.0.1");
    // The bytes FF, 00, FF, 0A give 255, 0, 255 and 10. A byte with its top bit set must not turn
    // negative, and a zero octet inside an address is printed as 0.
    EXPECT_EQ(m::ip_address(0xFF00FF0Au), "255.0.255.10");
    // An address that is zero as a whole is shown as a wildcard and not as 0.0.0.0.
    EXPECT_EQ(m::ip_address(0), "*.*.*.*");
    // The arguments are direction, length, protocol, source address, source port, destination
    // address and destination port. The text ends with a line break of its own, unlike the other
    // texts in this file.
    EXPECT_EQ(m::packet(true, 60, 6, 0x0A000001u, 1234, 0x0A000002u, 80),
              "Received packet: LEN=60, PROTO=TCP, 10.0.0.1:1234->10.0.0.2:80\n");
    // A zero destination becomes the wildcard inside the packet line too, and no port follows
    // either address for ICMP.
    EXPECT_EQ(m::packet(false, 84, 1, 0x0A000001u, 0, 0, 0), "Transmitted packet: LEN=84, PROTO=ICMP, 10.0.0.1->*.*.*.*\n");
    // The small values 1, 2, 3 and 4 show which argument goes where: 1 and 3 come out as the
    // addresses, while the ports 2 and 4 are dropped because protocol 255 is neither TCP nor UDP.
    EXPECT_EQ(m::packet(false, 20, 255, 1, 2, 3, 4), "Transmitted packet: LEN=20, PROTO=---, 0.0.0.1->0.0.0.3\n");
    // Ports only for TCP and UDP; every field at its widest, and a length
    // that is not one keeps its sign.
    EXPECT_EQ(m::packet(true, 65535, 17, 0xFFFFFFFFu, 65535, 0x7F000001u, 53),
              "Received packet: LEN=65535, PROTO=UDP, 255.255.255.255:65535->127.0.0.1:53\n");
    // Port 0 is still printed as ":0", unlike address 0, which becomes the wildcard. The ports are
    // not cut to 16 bits: 4294967295 appears with all ten digits, so any fixed space for the line
    // has to allow for that.
    EXPECT_EQ(m::packet(true, -1, 17, 0, 0, 0, 4294967295u),
              "Received packet: LEN=-1, PROTO=UDP, *.*.*.*:0->*.*.*.*:4294967295\n");
    // Protocol 0 has a name, "IP", and is not treated as unknown; the ports 80 and 443 passed in
    // are left out.
    EXPECT_EQ(m::packet(false, 1400, 0, 0x01020304u, 80, 0x05060708u, 443),
              "Transmitted packet: LEN=1400, PROTO=IP, 1.2.3.4->5.6.7.8\n");
    // SCTP is a named protocol and ports are passed in, but they stay out of the line: having a
    // name is not what brings the ports in.
    EXPECT_EQ(m::packet(false, 40, 132, 0x0A000001u, 7, 0x0A000002u, 9),
              "Transmitted packet: LEN=40, PROTO=SCTP, 10.0.0.1->10.0.0.2\n");
}

// The first checks measure a distance from now and do not depend on the time zone; the calendar
// texts after them do, so the zone is set in between.
TEST(FormattedTexts, Times)
{
    // The argument is a start time in the past, and the function reads the clock itself. 86400 +
    // 3600 + 60 + 1 seconds is one day, one hour, one minute and one second, so each field has a
    // non-zero value to show.
    const std::string elapsed = m::time_difference(time(nullptr) - (86400 + 3600 + 60 + 1));
    // The clock may tick between the two readings.
    EXPECT_TRUE(elapsed == "1 days 01:01:01" || elapsed == "1 days 01:01:02") << elapsed;
    // Searching backwards from position 0 can match only at the very start, so this is a "starts
    // with" check. The last digit of the seconds is left out, which allows the clock to move on by
    // up to nine seconds.
    EXPECT_EQ(m::uptime(time(nullptr)).rfind("uptime: 0 days 00:00:0", 0), 0u);
    // Set before the calendar checks because their expected texts are in UTC; on a machine in
    // another zone the hours would differ. The setting stays in force for the process from here
    // on.
    setenv("TZ", "UTC", 1);
    // Makes the C library take over the new TZ value now; not every local-time function is
    // required to read the variable again by itself.
    tzset();
    // 365 days after the epoch is exactly the start of 1971, because 1970 was not a leap year.
    EXPECT_EQ(m::datetime(86400 * 365), "1971-01-01 00:00:00");
    // Both ends use the same layout as datetime: 0 is the epoch itself, and 86400 is one day
    // later.
    EXPECT_EQ(m::cert_valid_time(0, 86400), "Valid: from 1970-01-01 00:00:00 to 1970-01-02 00:00:00");
    // The current time cannot be written out in advance, so only the length is compared. The
    // sample is there for its 19 characters, not for its date.
    EXPECT_EQ(m::timestamp().size(), std::string("13.12.2026 21:00:00").size());
}

// Runs the schedule text and the getters on one settings object that is changed step by step, so a
// value set early still counts in the later checks.
TEST(IntegritySchedule, TextAndSettingsGetters)
{
    // The hour and minute are left as constructed; the 17:00 expected below is therefore the
    // default time, and changing that default fails here.
    IntegritySettings settings;
    // Days are numbered from Sunday as 0, so 3 is Wednesday.
    settings.schedule.weekDays = {0, 3};
    EXPECT_EQ(m::integrity_control_schedule(settings), "Integrity check will be run at 17:00 on Sun, Wed");
    // Single digits for both fields check the padding: 7 and 5 must read 07:05.
    settings.schedule.hour = 7;
    settings.schedule.minute = 5;
    settings.schedule.weekDays = {7, 1};
    EXPECT_EQ(settings.getScheduleTime(), "07:05");
    // The caller supplies the names and the separator. The day number is reduced by the number of
    // names, so 7 also finds a name, and the separator stands between the names and not after the
    // last.
    EXPECT_EQ(settings.getScheduleWeekDays({"a", "b", "c"}, "-"), "b-b"); // 1 % 3 and 7 % 3
    // The days are still set, so the empty result comes from the empty list of names. That case
    // has to be caught before the remainder is taken, because a remainder by zero is undefined.
    EXPECT_EQ(settings.getScheduleWeekDays({}, ", "), "");
    settings.schedule.hour = 255;
    // The minute is still 5, so the full padded text would be 255:05, six characters. The expected
    // result is its first five, the length of a normal time.
    EXPECT_EQ(settings.getScheduleTime(), "255:0");
    settings.schedule.weekDays.clear();
    // Without any day the sentence stays as it is, up to the space after "on"; that trailing space
    // is part of the expected text.
    EXPECT_EQ(m::integrity_control_schedule(settings), "Integrity check will be run at 255:0 on ");
}

} // namespace

} // namespace messages_test
