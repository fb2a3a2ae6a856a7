// Helpers shared by the command-line library's tests.
#pragma once

#include <functional>

#include <gtest/gtest.h>

#include "cli/error.h"

namespace cli::test {

// Runs f and returns the cli::Error it raised; fails the test when it raised
// nothing.
inline Error errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Error &e) {
        return e;
    }
    ADD_FAILURE() << "no cli::Error raised";
    return Error(Error::no_error);
}

} // namespace cli::test
