// What the key checks and the key binding of the certificate model share.
#pragma once

#include <string>
#include <vector>

namespace UserInterface::detail {

constexpr int kAccessDenied = -1;
constexpr int kEntryNotFound = -1039;
constexpr int kKeyPeriodUnknown = -1053;
constexpr int kKeyPeriodNotYet = -1054;
constexpr int kKeyPeriodOver = -1055;
constexpr int kCertKeyMismatch = -1056;
constexpr int kKeyNotLoaded = -1085;
constexpr int kWrongPassword = -1086;
constexpr int kKeyStorageNotOpened = -1087;
constexpr int kCertNotLoaded = -1098;
constexpr int kTokenError = -1111;
constexpr int kAssignedToProfile = -1204;

// std::stoi's reading of a slot number; false where it would throw.
bool parseSlotNumber(const std::string &text, int base, int &out);
std::vector<char> passwordBytes(const std::string &password);
// Zero the bytes, then empty the container.
void wipe(std::vector<char> &bytes);
void wipe(std::string &text);

} // namespace UserInterface::detail
