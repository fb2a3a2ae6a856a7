// The client context that the command engine hands to the stores: the
// stores take only the name of the user they act for from it.
#pragma once

#include "vrtcore_export.h"

#include <string>

struct VRTCORE_API Context {
    // The user of the calling process.
    Context();
    explicit Context(const std::string &userName) : user(userName) {}
    std::string user;
};

// A borrowed pointer: the Context must outlive it.
struct PContext {
    explicit PContext(Context &c) : context(&c) {}
    Context *context;
    const std::string &user() const { return context->user; }
};
