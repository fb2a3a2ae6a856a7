// Keeps the texts of every log record written while it lives, at every
// priority, for the tests that check what was (or was not) run or reported.
#pragma once

#include "log/log.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vrt::test {

class RecordLog {
public:
    RecordLog() : _saved(vrt::log::options().threshold)
    {
        vrt::log::options().threshold = 7;
        vrt::log::drop_targets();
        vrt::log::add_target(_target);
    }
    ~RecordLog()
    {
        vrt::log::drop_targets();
        vrt::log::options().threshold = _saved;
    }
    RecordLog(const RecordLog &) = delete;
    RecordLog &operator=(const RecordLog &) = delete;

    std::vector<std::string> texts() const
    {
        std::lock_guard<std::mutex> lock(_target->mutex);
        return _target->texts;
    }
    bool contains(const std::string &part) const
    {
        for (const std::string &text : texts())
            if (text.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    struct Target final : vrt::log::Target {
        std::string id() const override { return "vrttlsd-utils-test"; }
        void write(int, const std::string &text, const std::string &) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
        }
        std::mutex mutex;
        std::vector<std::string> texts;
    };
    std::shared_ptr<Target> _target = std::make_shared<Target>();
    int _saved;
};

} // namespace vrt::test
