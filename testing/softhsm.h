// SoftHSM2 as a PKCS#11 token for the storage tests and benchmarks: the
// module's path and a token store in a folder of the caller's.
#pragma once

#include <string>

namespace vrt::test {

// The installed libsofthsm2.so, empty when softhsm2 is not installed.
std::string softHsmModule();
// Points SOFTHSM2_CONF at a configuration keeping its tokens under dir;
// false when softhsm2-util is missing or the files cannot be written.
bool softHsmUseFolder(const std::string &dir);
// Initializes a token in the next free slot; the tool's exit status.
int softHsmInitToken(const std::string &label, const std::string &soPIN, const std::string &userPIN);

} // namespace vrt::test
