// User texts built from arguments, and the names of states and enumeration
// values (certificates, profiles, CRLs, the storage library, both tunnel
// protocols). All message ids are in the domain "vrt"; a translation that
// does not fit its arguments is logged and the English text is used.
#pragma once

#include "vrtcore_export.h"

#include <cstdint>
#include <ctime>
#include <string>

// The protocol libraries' enumerations (their numbers are their interface).
namespace V3Proto {
enum Status : int;
enum ConnectingStage : int;
enum Transport : int;
enum ProxyAuth : int;
enum Error : int;
} // namespace V3Proto
namespace v4proto {
enum ConnectingStage : int32_t;
enum Errors : int;
} // namespace v4proto

class IntegritySettings;

namespace vrt::messages {

// Choices and states.
VRTCORE_API const char *log_level(int level);
VRTCORE_API const char *yes_or_no(bool yes);
VRTCORE_API std::string yes_no_choice(bool yesIsDefault);
VRTCORE_API std::string select_ds_agent_class(int defaultClass);
VRTCORE_API std::string enter_profile_name(const std::string &defaultName);
VRTCORE_API std::string ras_version(int version);
VRTCORE_API std::string cert_status(int code);
VRTCORE_API std::string profile_status(int code);
VRTCORE_API std::string crl_status(int code);
VRTCORE_API std::string profile_titled_status(int code);
VRTCORE_API std::string cert_titled_status(int code);
VRTCORE_API std::string clr_titled_status(int code);
// The storage library's text for one of its codes (the sign counts).
VRTCORE_API const char *storage_enum_status(int code);

// The tunnel protocols' states, stages and errors.
VRTCORE_API std::string v3proto_enum_string(V3Proto::Status value);
VRTCORE_API std::string v3proto_enum_string(V3Proto::ConnectingStage value);
VRTCORE_API std::string v3proto_enum_string(V3Proto::Transport value);
VRTCORE_API std::string v3proto_enum_string(V3Proto::ProxyAuth value);
VRTCORE_API std::string v3proto_enum_string(V3Proto::Error value);
VRTCORE_API std::string v4proto_enum_string(v4proto::ConnectingStage value);
VRTCORE_API std::string v4proto_enum_string(v4proto::Errors value);

// Texts with arguments.
VRTCORE_API std::string error(const std::string &text);
// "vrt service is not available", naming the uid and account of the socket
// that held the service's name at this process's last send to it, when that
// send was refused for it.
VRTCORE_API std::string service_not_available();
VRTCORE_API std::string connecting(const std::string &server, unsigned short port);
VRTCORE_API std::string connecting(unsigned address, unsigned short port);
VRTCORE_API std::string connect_command(const std::string &what, const std::string &server, unsigned short port);
VRTCORE_API std::string reconnecting(unsigned attempt, const std::string &server, const std::string &reason);
VRTCORE_API std::string disconnecting_user(const std::string &server);
VRTCORE_API std::string disconnecting_user(unsigned address);
VRTCORE_API std::string connected(const std::string &server);
VRTCORE_API std::string connection_lost(const std::string &reason);
VRTCORE_API std::string connected_by(const std::string &who);
VRTCORE_API std::string transmitted(unsigned long bytes, unsigned long packets);
VRTCORE_API std::string received(unsigned long bytes, unsigned long packets);
VRTCORE_API std::string uptime(time_t start);
VRTCORE_API std::string cert_valid_time(const std::string &from, const std::string &to);
VRTCORE_API std::string cert_valid_time(time_t from, time_t to);
VRTCORE_API std::string cert_valid_from(time_t from);
VRTCORE_API std::string cert_valid_to(time_t to);
VRTCORE_API std::string request_common_name(const std::string &defaultName);
VRTCORE_API std::string key_container_saved_to_file(const std::string &file);
VRTCORE_API std::string key_container_saved_to_p11token(const std::string &token);
VRTCORE_API std::string key_container_updated_in_file(const std::string &file);
VRTCORE_API std::string key_container_updated_on_p11token(const std::string &token);
VRTCORE_API std::string key_container_deleted_from_file(const std::string &file);
VRTCORE_API std::string key_container_deleted_from_p11token(const std::string &token);
VRTCORE_API std::string enter_password(unsigned attempts);
VRTCORE_API std::string field_invalid(const std::string &field);
VRTCORE_API std::string error_name_too_long(int limit);
VRTCORE_API std::string error_value_too_long(int limit);
VRTCORE_API std::string error_value_size_not_equal(int required);
VRTCORE_API std::string error_address_too_long(int limit);
VRTCORE_API std::string error_password_too_long(int limit);
VRTCORE_API std::string error_password_too_short(int limit);
VRTCORE_API std::string error_pin_too_long(int limit);
VRTCORE_API std::string user_login(const std::string &login);
VRTCORE_API std::string change_default_profile_prompt(const std::string &oldName, const std::string &newName);
VRTCORE_API std::string new_default_profile(const std::string &name);
VRTCORE_API std::string cert_common_name(const std::string &name);
VRTCORE_API std::string cert_issuer_common_name(const std::string &name);
VRTCORE_API std::string cert_organization(const std::string &name);
VRTCORE_API std::string cert_issuer_organization(const std::string &name);
VRTCORE_API std::string key_password_warning(int days);
VRTCORE_API std::string key_entropy_warning(int days);
VRTCORE_API std::string key_password_remaining_days(int days);
VRTCORE_API std::string key_entropy_remaining_days(int days);
VRTCORE_API std::string update_key_password_now_question(const std::string &profile);
VRTCORE_API std::string update_key_entropy_now_question(const std::string &profile);
VRTCORE_API std::string private_key_expired(const std::string &certificate);

// Texts with plural forms.
VRTCORE_API std::string key_password_critical(int days);
VRTCORE_API std::string key_entropy_critical(int days);

// Times, in local time.
VRTCORE_API std::string datetime(time_t time);
VRTCORE_API std::string timestamp();
// Days, hours, minutes and seconds from `start` to now.
VRTCORE_API std::string time_difference(time_t start);

// Addresses and packets. An IPv4 address is in host order, the first octet
// in the most significant byte; 0 is any address.
VRTCORE_API std::string ip_address(unsigned address);
// One line (ending in a newline) of the traffic log.
VRTCORE_API std::string packet(bool received, int length, unsigned protocol, unsigned sourceAddress,
                               unsigned sourcePort, unsigned destinationAddress, unsigned destinationPort);

// "Integrity check will be run at <time> on <days>".
VRTCORE_API std::string integrity_control_schedule(const IntegritySettings &settings);

} // namespace vrt::messages
