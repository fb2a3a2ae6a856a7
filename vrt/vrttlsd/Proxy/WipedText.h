// Texts of the proxy authentication that hold a secret, or what is made from
// one (a Basic token, an NTLM response, the GUI's answer): wiped before their
// storage goes back.
#pragma once

#include "secrets/sec_container.h"

#include <hlcrypt/hlc_instance.h>

#include <cstdint>
#include <string>
#include <utility>

namespace proxy {

inline void wipe(std::string &text)
{
    if (!text.empty())
        hlc_memreset_s(&text[0], static_cast<int64_t>(text.size()));
}

// A text wiped on every way out of its scope.
struct WipedText {
    WipedText() = default;
    explicit WipedText(std::string value) : text(std::move(value)) {}
    explicit WipedText(const VrtSecContainer &secret) : text(secret.begin(), secret.end()) {}
    ~WipedText() { wipe(text); }
    WipedText(const WipedText &) = delete;
    WipedText &operator=(const WipedText &) = delete;
    std::string text;
};

} // namespace proxy
