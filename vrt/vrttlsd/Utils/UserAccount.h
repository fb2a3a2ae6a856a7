// The account database as the service reads it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace utils {

// The uid of the account named `name`; none for an empty or unknown name.
std::optional<uid_t> uidOfUser(const std::string &name);

} // namespace utils
