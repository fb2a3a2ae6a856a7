// A crash of the real VPN service in the daemons' sandbox: each signal of
// its crash set, sent to one thread of the service as a fault of that
// thread raises it, reaches the thread wherever it is (inside the
// allocator, the loader, a sanitizer's runtime). The handler must still
// write its backtrace and its line into the log, remove the pid file and
// end the process with 1; one that allocated or took a lock there would now
// and then hang or die of a second fault instead. One crash shows little,
// so each signal meets many starts, on each of the service's threads in
// turn.
//
// The signal comes once the service is ready (its starter has ended), when
// its threads run: a fault is raised by a running thread. A thread still
// being made is no place for one: ThreadSanitizer, which takes such a
// signal for a fault of the thread it reaches and calls the handler at
// once, dies in its own bookkeeping there before any handler of ours runs.
#include "sandbox.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vrtd_crash_test {

namespace {

using vrt::test::VrtdSandbox;

constexpr int kStarts = 20;

class VrtdCrash : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }
};

TEST_P(VrtdCrash, EndsWithFailureAndItsLineEachTime)
{
    const int signal = GetParam();
    const int status = vrt::test::runSandboxed([signal](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        const std::string line = "Signal " + std::to_string(signal) + " received, terminating\n";
        for (int start = 1; start <= kStarts; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            const size_t before = vrtd.log().size();
            ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
            ASSERT_TRUE(std::filesystem::exists("/var/run/vrtd.pid"));
            const std::vector<pid_t> threads = vrt::test::settledThreadsTaking(vrtd.vrtdPid(), signal);
            ASSERT_FALSE(threads.empty());
            const pid_t thread = threads[static_cast<size_t>(start) % threads.size()];
            ASSERT_EQ(vrtd.crashVrtd(signal, thread), 1)
                << "a crash of thread " << thread << " is no success\n"
                << vrtd.log().substr(before) << VrtdSandbox::sanitizerReports();
            const std::string crash = vrtd.log().substr(before);
            EXPECT_EQ(vrt::test::occurrences(crash, line), 1u) << crash;
            // The backtrace comes first: the handler's own frame, in the
            // service's program.
            const size_t frame = crash.find("/vrtd(+0x");
            EXPECT_LT(frame, crash.find(line)) << crash;
            EXPECT_FALSE(std::filesystem::exists("/var/run/vrtd.pid"));
        }
        EXPECT_EQ(VrtdSandbox::sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Signal, VrtdCrash,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGSTKFLT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

} // namespace

} // namespace vrtd_crash_test
