// The command engine for the programs that never ask their user anything
// through it (vrtic and the integrity-check GUI's models): every question
// is answered "no" at once, and notifications are ignored unless the
// program overrides CallbackNotify.
#pragma once

#include "hui/hui.h"

#include <string>

namespace vrt::programs {

class QuietFrontEnd : public UserInterface::HUI {
public:
    QuietFrontEnd() = default;
    explicit QuietFrontEnd(const Options &options) : HUI(options) {}

    int CallbackNotify(UserInterface::Message &) override { return 0; }
    int fillImportedProfileParams(ParameterBag &, unsigned) override { return 0; }
    int getRootCertForLogin(ParameterBag &) override { return 0; }
    int askDeviceContainer(std::string &, std::string &, std::string &, int &) override { return 0; }
    int askPin(std::string &, bool &, const std::string &) override { return 0; }
    int askPassword(std::string &, const std::string &, bool, bool, unsigned) override { return 0; }
    int askKeyPassword(std::string &, bool &, const std::string &, bool, bool, unsigned, bool) override { return 0; }
    int askUserPassword(std::string &, bool &, const std::string &, bool, bool, unsigned) override { return 0; }
    int askYesNo(const std::string &, bool) override { return false; }
    int displayMessage(const std::string &, int) override { return 0; }
    int generateEntropy(std::string &, int) override { return -1; }
    bool isIButtonReady() override { return true; }
    bool blockingConnect() override { return false; }
};

} // namespace vrt::programs
