// Internal to the messages module: the IP protocol names of the traffic log.
#pragma once

#include <map>

namespace vrt::messages {

// IP protocol number to its IANA keyword (the alias column of a protocols
// file): 0 to 133 except the numbers without a keyword, and 254.
using ProtoBook = std::map<unsigned, const char *>;

// Filled on first use, safely between threads; released at exit.
const ProtoBook &proto_book();

} // namespace vrt::messages
