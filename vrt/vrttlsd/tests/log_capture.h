// Catches the core logger's records, DEBUG included, for tests that check
// what a failure logs.
#pragma once

#include "log/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_log {

class Capture final : public vrt::log::Target {
public:
    std::string id() const override { return "vrttlsd-capture"; }
    void write(int priority, const std::string &text, const std::string &) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back({priority, text});
    }
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> records;
};

// Sends every record into `capture` while it lives, and nowhere else.
class CaptureScope {
public:
    CaptureScope() : savedThreshold(vrt::log::options().threshold)
    {
        vrt::log::options().threshold = 7;
        vrt::log::drop_targets();
        vrt::log::add_target(capture);
    }
    ~CaptureScope()
    {
        vrt::log::drop_targets();
        vrt::log::options().threshold = savedThreshold;
    }
    CaptureScope(const CaptureScope &) = delete;
    CaptureScope &operator=(const CaptureScope &) = delete;

    std::vector<std::pair<int, std::string>> records() const
    {
        std::lock_guard<std::mutex> lock(capture->mutex);
        return capture->records;
    }
    // True when a record of `priority` contains `text`.
    bool has(int priority, const std::string &text) const
    {
        for (const auto &record : records())
            if ((record.first & 7) == priority && record.second.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The texts alone, in the order they were written.
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (auto &record : records())
            out.push_back(std::move(record.second));
        return out;
    }
    // True when a record of any priority contains `part`.
    bool contains(const std::string &part) const
    {
        for (const std::string &text : texts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

    std::shared_ptr<Capture> capture = std::make_shared<Capture>();

private:
    int savedThreshold;
};

} // namespace testing_log
