// The command-socket handler the runtime's tests link: a settable GUI user
// and canned proxy credentials instead of the GUI socket.
#pragma once

#include <string>

namespace vrt::test {

void setFrontendUserName(const std::string &name);
void setProxyCredentials(bool remember, const std::string &json);

} // namespace vrt::test
