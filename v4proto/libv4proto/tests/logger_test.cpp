/*
 * Checks the process-wide logger: its defaults, its replacement by a host's logger, and the
 * delivery of formatted lines to one callback. Logger and callback are shared by the tests of this
 * process, so a test that replaces either puts a harmless one back. A callback left behind would
 * otherwise write to locals that no longer exist.
 */
#include "logger.h"
#include "pki_fixtures.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>

namespace logger_test {

TEST(Logger, DefaultLoggerIsNamedAndReachesTheCallback)
{
    auto l = v4proto::logger();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->name(), "v4proto");
    EXPECT_EQ(l->level(), spdlog::level::debug);

    v4test::LogCapture capture;
    l->debug("debug line {}", 1);
    l->trace("trace line");
    EXPECT_TRUE(capture.contains("debug line 1"));
    EXPECT_FALSE(capture.contains("trace line"));
    // The full formatted line, end of line included.
    EXPECT_TRUE(capture.contains("[v4proto] [debug] debug line 1\n")) << capture.text();
}

TEST(Logger, SetLoggerForcesDebugLevelWhateverTheHostHad)
{
    auto previous = v4proto::logger();
    for (auto level : {spdlog::level::info, spdlog::level::err, spdlog::level::trace}) {
        auto host = std::make_shared<spdlog::logger>("host", std::make_shared<spdlog::sinks::null_sink_mt>());
        host->set_level(level);
        v4proto::set_logger(host);
        EXPECT_EQ(v4proto::logger(), host);
        EXPECT_EQ(host->level(), spdlog::level::debug);
    }
    v4proto::set_logger(previous);
    EXPECT_EQ(v4proto::logger()->name(), "v4proto");
}

TEST(Logger, OnLogCallbackIsReplaced)
{
    int first = 0, second = 0;
    v4proto::set_on_log([&first](const char *) { ++first; });
    v4proto::logger()->info("one");
    v4proto::LogSink::setOnLog([&second](const char *) { ++second; });
    v4proto::logger()->info("two");
    // Both setters fill the same slot; the empty callback releases the references to first and
    // second before they go out of scope.
    v4proto::set_on_log([](const char *) {});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

} // namespace logger_test
