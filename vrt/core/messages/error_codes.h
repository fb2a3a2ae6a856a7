// The texts of the system's error codes: 0, the errno values, the program
// codes 1000 to 1902 and 3000, the storage library's codes 5000 to 5100.
// The sign of a code never matters (IPC calls return them negated). The
// text of 1080 ("vrt service is not available") names the account whose
// socket held the service's name at the process's last send to it, when
// that send was refused for it.
#pragma once

#include "vrtcore_export.h"

#include <string>

namespace vrt::messages {

VRTCORE_API std::string error_string(int code);
// "Error: " and the text of the code.
VRTCORE_API std::string titled_error_string(int code);
// The IANA keyword of an IP protocol number, "---" for a number without one.
VRTCORE_API const char *proto_name(unsigned protocol);

} // namespace vrt::messages
