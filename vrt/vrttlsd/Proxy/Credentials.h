// The credentials the TLS service gives an upstream proxy.
#pragma once

#include "secrets/sec_container.h"

#include <string>

namespace proxy {

struct Credentials {
    std::string domain;
    std::string login;
    // Plain (unmasked); wiped when replaced or released.
    VrtSecContainer password;

    // Empties the three, wiping the password's bytes.
    void clear()
    {
        domain.clear();
        login.clear();
        password.wipeBytes();
        password.clear();
    }
};

} // namespace proxy
