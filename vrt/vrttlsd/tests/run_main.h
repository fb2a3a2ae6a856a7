// Runs a test's body as the main coroutine of an application on the calling
// thread, and fails the test when the body does not reach its end.
#pragma once

#include "Coro/Application.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>

namespace testing_coro {

inline void runMain(const std::function<void()> &body)
{
    bool finished = false;
    coro::Application app([&] {
        try {
            body();
            finished = true;
        } catch (const coro::CancelError &) {
            ADD_FAILURE() << "the main coroutine was cancelled";
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the main coroutine failed: " << e.what();
        }
    });
    app.run();
    EXPECT_TRUE(finished);
}

} // namespace testing_coro
