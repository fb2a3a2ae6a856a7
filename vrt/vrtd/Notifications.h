// How the connection control, the VPN clients and the profile data reach
// the clients of the command socket. Each call forwards to the command
// handler; without one (before start-up made it, after the stop function
// released it) it does nothing and gives 0.
#pragma once

#include <cstdint>
#include <string>

namespace vrtd {

void notify_success(const std::string &text);
int notify_error(const std::string &text);
void set_last_error(int code);
int notify_info(const std::string &text);
int notify_connection_info(const std::string &text);
int notify_connecting_server(const std::string &text);
int notify_warning(const std::string &text);
void ask_password_correction(const std::string &text, int code, int value);
void ask_pin_correction(const std::string &text, int code);
int ask_user_action(const std::string &text, int code);
void lock_user_actions();
void unlock_user_actions();
// `record` holds the 376-byte state record.
int send_statistics(const void *record);
void send_finish();
// REPLY_FINISH_TYPE with the failure of a client that ended: "Connection
// failed", or the block error when it is set.
void send_failure();
void clear_last_result();

} // namespace vrtd
