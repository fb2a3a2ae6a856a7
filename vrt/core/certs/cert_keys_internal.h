// What the key checks and the key binding of the certificate model share.
#pragma once

#include <string>
#include <vector>

namespace UserInterface::detail {

// std::stoi's reading of a slot number; false where it would throw.
bool parseSlotNumber(const std::string &text, int base, int &out);
std::vector<char> passwordBytes(const std::string &password);
// Zero the bytes, then empty the container.
void wipe(std::vector<char> &bytes);
void wipe(std::string &text);

} // namespace UserInterface::detail
