// How the engine's files hand secrets around: plain copies live as short as
// they can and are overwritten before they go.
#pragma once

#include "secrets/sec_container.h"

#include <algorithm>
#include <string>

namespace executor_secrets {

inline std::string plainOf(const VrtPasswd &secret)
{
    VrtSecContainer plain;
    secret.getPasswdContainer(plain);
    std::string text(reinterpret_cast<const char *>(plain.data()), plain.size());
    return text;
}

inline void wipeString(std::string &text)
{
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace executor_secrets
