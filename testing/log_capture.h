// A target that keeps what it is given, and the lines of a log file, for
// the logging tests.
#pragma once

#include "log/log.h"

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace vrt::test {

struct CapturedRecord {
    int priority;
    std::string text;
    std::string header;
};

class CaptureTarget final : public vrt::log::Target {
public:
    explicit CaptureTarget(std::string name = "capture") : name_(std::move(name)) {}
    std::string id() const override { return name_; }
    // Takes the lock because threads may log while a test calls records().
    void write(int priority, const std::string &text, const std::string &header) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back({priority, text, header});
    }
    // Returns a copy made under the lock, so later writes cannot invalidate what the caller
    // iterates over.
    std::vector<CapturedRecord> records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<CapturedRecord> records_;
};

// A file that cannot be opened gives an empty list, just as an empty one does. Newlines are
// dropped and blank lines kept: "a\n\nb" gives "a", "" and "b".
inline std::vector<std::string> readLines(const std::string &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

} // namespace vrt::test
