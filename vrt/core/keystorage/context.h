// The client context that the command engine hands to the stores: the
// stores take only the user name from it, which picks the user whose
// folders they use.
#pragma once

#include "vrtcore_export.h"

#include <string>

class VRTCORE_API Context {
public:
    // The user of the calling process (its real user id).
    Context();
    explicit Context(std::string user) : username(std::move(user)) {}

    std::string username;
};

// A borrowed pointer to the caller's context.
struct PContext {
    Context *ctx = nullptr;

    PContext() = default;
    PContext(Context *c) : ctx(c) {}
    explicit PContext(Context &c) : ctx(&c) {}
    const std::string &user() const;
};
