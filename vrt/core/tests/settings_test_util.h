// Helpers of the settings tests: a settings class with a field of every
// type at a path of the test's choice, and the debug records of each test.
#pragma once

#include "log_capture.h"
#include "settings_files.h"
#include "settings/settings.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vrt::test {

// Each default differs from the zero value of its type, so a field that is lost or zeroed on the
// way through JSON shows up in a comparison with the defaults.
struct ProbeData {
    std::string text = "default";
    bool flag = true;
    uint16_t port = 15197;
    int32_t offset = -5;
    uint32_t count = 3;
    uint8_t hour = 17;
    int64_t big = 1;
    uint64_t huge = 2;
    std::set<uint8_t> days{1, 2, 3};
};

// Every field type, read in this order.
class ProbeSettings : public ISettings<ProbeData> {
public:
    explicit ProbeSettings(std::string path, std::string owner = {})
        : ISettings(std::move(owner)), path_(std::move(path))
    {
    }
    std::string getPath() const override { return path_; }
    // The order of the keys has no effect on the written text, because nlohmann::json keeps the
    // keys of an object sorted. That is why kProbeDefaultFile runs from "big" to "text".
    nlohmann::json toJson() const override
    {
        return nlohmann::json{{"text", data.text}, {"flag", data.flag}, {"port", data.port},
                              {"offset", data.offset}, {"count", data.count}, {"hour", data.hour},
                              {"big", data.big}, {"huge", data.huge}, {"days", data.days}};
    }
    // Returns true whatever the value holds, so the result never tells a caller that a field was
    // missing or had the wrong type.
    bool fromJson(const nlohmann::json &value) override
    {
        unjson(value, "text", data.text);
        unjson(value, "flag", data.flag);
        unjson(value, "port", data.port);
        unjson(value, "offset", data.offset);
        unjson(value, "count", data.count);
        unjson(value, "hour", data.hour);
        unjson(value, "big", data.big);
        unjson(value, "huge", data.huge);
        unjson(value, "days", data.days);
        return true;
    }

private:
    std::string path_;
};

// The defaults of ProbeData as JSON text, with sorted keys, an indent of four and no newline at
// the end. A changed default or a new field there has to be repeated here.
inline constexpr char kProbeDefaultFile[] = R"({
    "big": 1,
    "count": 3,
    "days": [
        1,
        2,
        3
    ],
    "flag": true,
    "hour": 17,
    "huge": 2,
    "offset": -5,
    "port": 15197,
    "text": "default"
})";

class SettingsLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Targets are shared by the whole process, so those left by earlier code go first and the
        // capture target stands alone. Threshold 7 lets debug records through.
        vrt::log::drop_targets();
        vrt::log::options().threshold = 7;
        vrt::log::add_target(capture);
    }
    void TearDown() override
    {
        // The threshold goes to 6, not to whatever it was before SetUp.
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

    // GoogleTest builds a new fixture for each test, so the records of one test never reach the
    // next.
    std::shared_ptr<CaptureTarget> capture = std::make_shared<CaptureTarget>("settings-test");
};

} // namespace vrt::test
