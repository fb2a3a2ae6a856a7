// The command-socket handler the runtime's tests link: a settable GUI user
// and canned proxy credentials instead of the GUI socket.
#pragma once

#include <string>

namespace vrt::test {

void setFrontendUserName(const std::string &name);
void setProxyCredentials(bool remember, const std::string &json);
// How many times the proxy credentials were asked for since the start.
int proxyCredentialsQuestions();

} // namespace vrt::test
