// The settings commands' callbacks as the scheduler sees them: the task
// "IC" of an integrity schedule, and "UpdateCRL" added, replaced and
// removed by the general settings, with their log lines.
#include "ScheduledTasks.h"
#include "Scheduler.h"
#include "ServiceObjects.h"

#include "log/log.h"
#include "log/targets.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <string>

namespace scheduled_tasks_test {

namespace {

using nlohmann::json;
using vrtd::Scheduler;

// Counts overlapping hits too, since each search resumes one character after the last hit: "aa" in
// "aaa" gives 2. An empty needle would match at every position, so callers compare with an empty
// text directly instead.
size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

class ScheduledTasks : public ::testing::Test {
protected:
    void SetUp() override
    {
        vrt::log::add_target(std::make_shared<vrt::log::targets::File>(logFile));
        // The options outlive a single test, so the old threshold is kept here and put back in
        // TearDown().
        threshold = vrt::log::options().threshold;
        vrt::log::options().threshold = 7;
        tasks = std::make_shared<Scheduler>();
        vrtd::setScheduler(tasks);
    }
    void TearDown() override
    {
        // The fixture lets go of its share first, so that the reset of what takeScheduler() hands
        // back can end the scheduler while the log targets still exist.
        tasks.reset();
        vrtd::takeScheduler().reset();
        vrt::log::drop_targets();
        vrt::log::options().threshold = threshold;
    }
    // Reads the whole file anew on each call, so two calls around a command show what the command
    // added.
    std::string log() const { return vrt::test::readText(logFile); }

    // Must stay declared before logFile, whose initializer calls dir.file(): members are
    // initialized in the order of their declaration.
    vrt::test::TempDir dir;
    // Inside the sandbox, a fresh /tmp holds the log instead.
    std::string logFile = dir.file("vrt.log");
    std::shared_ptr<Scheduler> tasks;
    int threshold = 6;
};

TEST_F(ScheduledTasks, IntegrityScheduleGivesOnePatternPerWeekDay)
{
    // The days go in as 5, 1 and are expected as 1, 5. The lists compare in order, so this holds
    // the callback to ascending days.
    vrtd::on_integrity_settings_command(
        CfgCommand(13, "a", {{"schedule", {{"hour", 6}, {"minute", 30}, {"week_days", {5, 1}}}}}));
    Scheduler::Task ic;
    ASSERT_TRUE(tasks->findTask("IC", ic));
    EXPECT_EQ(ic.times, (std::list<Scheduler::TimePoint>{
                            {{Scheduler::MINUTE, 30}, {Scheduler::HOUR, 6}, {Scheduler::WEEKDAY, 1}},
                            {{Scheduler::MINUTE, 30}, {Scheduler::HOUR, 6}, {Scheduler::WEEKDAY, 5}}}));
    EXPECT_TRUE(ic.periods.empty());
    EXPECT_NE(log().find("Integrity check will be run at 06:30 on"), std::string::npos) << log();

    // Day 7 is Sunday again; no day at all gives a task that never runs.
    vrtd::on_integrity_settings_command(
        CfgCommand(13, "a", {{"schedule", {{"hour", 30}, {"minute", 75}, {"week_days", {7}}}}}));
    ASSERT_TRUE(tasks->findTask("IC", ic));
    // Values out of range wrap, each by itself: hour 30 gives 30 - 24 = 6, minute 75 gives 75 - 60
    // = 15 without a carry into the hour, and day 7 gives 0.
    EXPECT_EQ(ic.times, (std::list<Scheduler::TimePoint>{
                            {{Scheduler::MINUTE, 15}, {Scheduler::HOUR, 6}, {Scheduler::WEEKDAY, 0}}}));
    vrtd::on_integrity_settings_command(CfgCommand(13, "a", {{"schedule", {{"week_days", json::array()}}}}));
    ASSERT_TRUE(tasks->findTask("IC", ic));
    EXPECT_TRUE(ic.times.empty());
    // Three commands leave one entry, since a task of the same name is replaced.
    EXPECT_EQ(tasks->taskNames(), std::list<std::string>{"IC"});
}

TEST_F(ScheduledTasks, GeneralSettingsAddReplaceAndRemoveTheCrlUpdate)
{
    // The steps share one scheduler, so their order matters: the first "false" has a task to
    // remove and logs it, the second finds none and must stay silent.
    struct Step {
        json data;
        const char *line; // what the step logs, "" for nothing
        // The step with 65538 expects 65535: the period is held at the largest 16-bit value, where
        // a plain narrowing would give 2.
        uint16_t hours;   // the period afterwards, 0 for no task
    } steps[] = {
        {{{"crl_auto_update", true}, {"crl_update_period", 1}}, "CRLs will be updated every 1 hour\n", 1},
        {{{"crl_update_period", 12}}, "CRLs will be updated every 12 hours\n", 12},
        // A period of 0 would update in every minute.
        {{{"crl_update_period", 0}}, "CRLs will be updated every 1 hour\n", 1},
        {{{"crl_update_period", 65536 + 2}}, "CRLs will be updated every 65535 hours\n", 65535},
        {{{"crl_auto_update", false}}, "CRLs will not be updated automatically anymore\n", 0},
        {{{"crl_auto_update", false}}, "", 0},
    };
    for (const Step &step : steps) {
        // The log only grows during the loop, so cutting off the earlier length leaves just this
        // step's lines.
        const std::string before = log();
        vrtd::on_general_settings_command(CfgCommand(12, "a", step.data));
        const std::string added = log().substr(before.size());
        // A step with a line wants it exactly once and tolerates other output; a step without one
        // wants no output at all.
        if (*step.line)
            EXPECT_EQ(count(added, step.line), 1u) << step.data.dump() << "\n" << added;
        else
            EXPECT_EQ(added, "") << step.data.dump();
        Scheduler::Task task;
        if (step.hours == 0) {
            EXPECT_FALSE(tasks->findTask("UpdateCRL", task)) << step.data.dump();
            continue;
        }
        ASSERT_TRUE(tasks->findTask("UpdateCRL", task)) << step.data.dump();
        EXPECT_EQ(task.periods, (std::list<Scheduler::TimePoint>{{{Scheduler::HOUR, step.hours}}}));
        EXPECT_TRUE(task.times.empty());
    }
}

TEST_F(ScheduledTasks, StoredSettingsAtStart)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root for the sandbox";
    // An ASSERT inside the lambda leaves only the lambda; the outer comparison with 0 is what
    // carries its outcome to the test.
    ASSERT_EQ(vrt::test::runSandboxed([this](vrt::test::Sandbox &) {
                  logFile = "/tmp/vrt.log";
                  // The target and logFile have to change together, because log() reads whatever
                  // logFile names.
                  vrt::log::drop_targets();
                  vrt::log::add_target(std::make_shared<vrt::log::targets::File>(logFile));
                  // Null data carries no settings, so the callbacks turn to the stored files.
                  const CfgCommand empty(0, "", nullptr);
                  // No files: the defaults (17:00 on every day, every 12 hours).
                  vrtd::on_integrity_settings_command(empty);
                  vrtd::on_general_settings_command(empty);
                  Scheduler::Task task;
                  ASSERT_TRUE(tasks->findTask("IC", task));
                  EXPECT_EQ(task.times.size(), 7u);
                  ASSERT_TRUE(tasks->findTask("UpdateCRL", task));
                  EXPECT_EQ(task.periods.front().at(Scheduler::HOUR), 12);
                  // A missing file is logged, yet the task checked above was still added from the
                  // defaults.
                  EXPECT_NE(log().find("Cannot open file \"/etc/vrt/settings-general.json\" for reading"),
                            std::string::npos);

                  // The temporary stream closes at the end of the statement, so the text is in the
                  // file before the next command reads it.
                  std::ofstream("/etc/vrt/settings-general.json") << "{not json";
                  vrtd::on_general_settings_command(empty);
                  EXPECT_NE(log().find("Cannot parse settings from json: "), std::string::npos);
                  std::ofstream("/etc/vrt/settings-general.json") << R"({"crl_auto_update": false})";
                  // An empty object leads to the stored file just as null does: its "false"
                  // removes the task that the defaults had added.
                  vrtd::on_general_settings_command(CfgCommand(0, "", json::object()));
                  EXPECT_FALSE(tasks->findTask("UpdateCRL", task));
              }),
              0);
}

} // namespace

} // namespace scheduled_tasks_test
