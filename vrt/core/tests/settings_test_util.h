// Helpers of the settings tests: debug records captured per test.
#pragma once

#include "log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vrt::test {

class SettingsLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        vrt::log::drop_targets();
        vrt::log::options().threshold = 7;
        vrt::log::add_target(capture);
    }
    void TearDown() override
    {
        vrt::log::drop_targets();
        vrt::log::options().threshold = 6;
    }
    // True when a captured record holds `part`.
    bool logged(const std::string &part) const
    {
        for (const auto &r : capture->records())
            if (r.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    std::string allLogged() const
    {
        std::string all;
        for (const auto &r : capture->records())
            all += r.text + "\n";
        return all;
    }

    std::shared_ptr<CaptureTarget> capture = std::make_shared<CaptureTarget>("settings-test");
};

} // namespace vrt::test
