// The command-socket handler the TLS service's tests link: settable answers
// instead of the GUI and the VPN service, and every frame it would have sent
// written down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vrt::test {

void setFrontendUserName(const std::string &name);
void setProxyCredentials(bool remember, const std::string &json);
// How many times the proxy credentials were asked for since the start.
int proxyCredentialsQuestions();

// What the GUI answers (the same answer for every question of a kind).
struct GuiAnswers {
    std::string userNameOnRequest;  // becomes the frontend user on code 34
    bool acceptConfigUpdate = false;
    int certificateIndex = -1;
    bool saveSecret = false;
    std::string secret;             // password and PIN answers
    std::vector<std::string> pins;  // PIN answers taken in turn before `secret`
    bool entropyUpdated = false;
    int integrityStatus = 0;
};
void setGuiAnswers(const GuiAnswers &answers);

// A frame the handler sent, or a question it asked ({code, text}).
struct SentFrame {
    std::string path; // "/tmp/vrtguicmdm.soc" or the VPN service's socket
    int32_t code = 0;
    std::string payload;
};
std::vector<SentFrame> sentFrames();
void clearSentFrames();

// As if a message of `code` had arrived: runs the handlers registered for it.
void deliverMessage(int32_t code);
// Forgets every registered handler.
void clearHandlers();

} // namespace vrt::test
