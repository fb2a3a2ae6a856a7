// Reading the ordinary user-id range from a login definitions file.
#pragma once

#include <string>
#include <utility>

namespace vrt::settings {

// The UID_MIN and UID_MAX of the file (each line that begins with the key;
// the last one wins; white space inside the value ignored; a value that
// does not begin with a decimal number, or does not fit 32 bits, is
// skipped). Keys not found keep `limits`. `error`: 0, 2 when the file does
// not exist, 13 when it cannot be read.
std::pair<unsigned, unsigned> readUidLimits(const std::string &path, std::pair<unsigned, unsigned> limits,
                                            int &error);

} // namespace vrt::settings
