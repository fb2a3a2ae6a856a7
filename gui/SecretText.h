// Secrets the GUI holds as plain strings, or in a command's parameters, for
// the span of one request.
#pragma once

#include "hui/hui.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdint>
#include <string>

namespace vrtgui {

// Overwrites the bytes the way the crypto library wipes, then empties.
inline void wipeText(std::string &text)
{
    if (!text.empty())
        hlc_memreset_s(&text[0], static_cast<int64_t>(text.size()));
    text.clear();
}

// A command's texts once the command has run: the bag may carry a password
// or a PIN code.
inline void wipeBag(UserInterface::HUI::ParameterBag &bag)
{
    for (auto &parameter : bag.strings)
        wipeText(parameter.value);
    bag.strings.clear();
}

} // namespace vrtgui
