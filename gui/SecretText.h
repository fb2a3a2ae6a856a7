// Secrets the GUI holds as plain strings for the span of one request.
#pragma once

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

} // namespace vrtgui
