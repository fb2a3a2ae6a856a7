// A crash of the real TLS service in the daemons' sandbox: each signal of
// its crash set, sent to one thread of the running service as a fault of
// that thread raises it, reaches the thread wherever it is (in the engine's
// loop, a worker, the log's writer, inside the allocator or a sanitizer's
// runtime). The handler must still write its backtrace and its line into
// the log, remove the pid file and end the process with 1; one that
// allocated or took a lock there would now and then hang or die of a second
// fault instead. Each signal meets several starts, each time on the next of
// the service's threads.
//
// The signal comes once the service is at work (its first update check
// done), to a thread that was there a moment before.
#include "sandbox.h"
#include "service_peers.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace service_crash_test {

namespace {

using vrt::test::VrttlsdSandbox;

constexpr int kStarts = 5;

void crashes(VrttlsdSandbox &tls, int signal)
{
    ASSERT_NO_FATAL_FAILURE(tls.prepare());
    service_test::Peers peers;
    const std::string line = "Signal " + std::to_string(signal) + " received, terminating\n";
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const size_t before = tls.log().size();
        ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput() << tls.log().substr(before);
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] { return vrt::test::occurrences(tls.log().substr(before), VrttlsdSandbox::kNotModified) > 0; }, 120))
            << tls.log().substr(before);
        const std::vector<pid_t> threads = vrt::test::settledThreadsTaking(tls.vrttlsdPid(), signal);
        ASSERT_FALSE(threads.empty());
        const pid_t thread = threads[static_cast<size_t>(start) % threads.size()];
        ASSERT_EQ(tls.crashVrttlsd(signal, thread), 1)
            << "a crash of thread " << thread << " of " << threads.size() << " is no success\n"
            << tls.log().substr(before) << tls.sanitizerReports();
        const std::string crash = tls.log().substr(before);
        EXPECT_EQ(vrt::test::occurrences(crash, line), 1u) << crash;
        // The backtrace comes first: the handler's own frame, in the
        // service's program.
        EXPECT_LT(crash.find("/vrttlsd(+0x"), crash.find(line)) << crash;
        EXPECT_FALSE(std::filesystem::exists(VrttlsdSandbox::kPidFile));
    }
}

class TlsServiceCrash : public ::testing::TestWithParam<int> {};

TEST_P(TlsServiceCrash, EndsWithFailureAndItsLineEachTime)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const int signal = GetParam();
    const int status =
        vrt::test::runWithVrttlsd(*vrt::test::tlsPki(), [signal](VrttlsdSandbox &tls) { crashes(tls, signal); });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}

INSTANTIATE_TEST_SUITE_P(Signal, TlsServiceCrash,
                         ::testing::Values(SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGSTKFLT),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string("SIG") + sigabbrev_np(info.param);
                         });

} // namespace

} // namespace service_crash_test
