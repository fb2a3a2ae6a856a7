// The GUI engine of a user at work with the real VPN service in the
// daemons' sandbox: a key password the service reports as expired is
// renewed on the user's folder-storage container.
#include "recording_engine.h"

#include "sandbox.h"
#include "vrtd_sandbox.h"

#include "datagram_peer.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace key_update_at_work_test {

using guitest::RecordingEngine;
using vrt::test::VrtdSandbox;

namespace {

// Renews a key password three times through the GUI engine against the running service. renew()
// makes one request and gathers its outcome; userSide() chains the requests, each relying on the
// password that the one before left in the container. The test prepares the sandbox, runs
// userSide() as the sandbox's user and expects 0 from it.
constexpr char kSecond[] = "Second-key-2!";
constexpr char kThird[] = "Third-key-3!";

// One renewal from `current` to `next` as the VPN service's question would
// start it: the new password's answer (1 renewed, 0 not) and what the user
// was shown.
struct Renewal {
    int answer;
    std::vector<std::pair<std::string, int>> shown;
    std::string pending;
};

// The local QObject is the connections' context, so they end with this call. Otherwise the next
// renewal would also reach these lambdas, whose references to `next` and `r` would be dangling.
Renewal renew(RecordingEngine &engine, const std::string &current, const std::string &next)
{
    Renewal r;
    QObject window;
    QObject::connect(&engine, &Executor::requireNewKeyPassword, &window,
                     [&](QString, QString) { engine.setProfilePassword(next); });
    QObject::connect(&engine, &Executor::showMessage, &window, [&](QString text, int level) {
        r.shown.emplace_back(text.toStdString(), level);
        engine.resetWaitUserAction();
    });
    // The -1 in the request below selects these connect secrets, so `current` is the password that
    // must open the container.
    engine.setConnectSecrets(current, "");
    engine.updateKeyPasswdOnRequest(QString::fromLatin1(VrtdSandbox::kAccount), -1);
    r.answer = engine.passwordAnswerValue();
    r.pending = engine.pending();
    return r;
}

// Returns 0, or the step that failed: 2 wrong user, 3 first renewal, 4 old password not refused as
// expected, 5 second renewal, 6 recorded commands.
int userSide()
{
    vrt::test::TempDir dir;
    Executor::Options o;
    o.flags = Executor::kNoWorker;
    o.tlsOwn = "";
    o.promptPoll = std::chrono::milliseconds(1);
    RecordingEngine engine(o);
    // The commands are really run and are still recorded, which the count at the end relies on.
    engine.realCommands = true;
    if (engine.username != VrtdSandbox::kUser) {
        std::fprintf(stderr, "the engine's user is \"%s\"\n", engine.username.c_str());
        return 2;
    }
    const std::string updated = vrt::messages::key_password_updated();

    Renewal first = renew(engine, VrtdSandbox::kKeyPassword, kSecond);
    // The size is tested before shown[0] is read, so a renewal without a message fails here
    // without reading past the end.
    if (first.answer != 1 || first.shown.size() != 1 || first.shown[0] != std::make_pair(updated, 6) ||
        first.pending != kSecond) {
        std::fprintf(stderr, "first renewal: answer %d, pending \"%s\", %zu messages%s%s\n", first.answer,
                     first.pending.c_str(), first.shown.size(), first.shown.empty() ? "" : ": ",
                     first.shown.empty() ? "" : first.shown[0].first.c_str());
        return 3;
    }
    // The container took the new password: the old one no longer opens it,
    // the new one renews it again.
    Renewal stale = renew(engine, VrtdSandbox::kKeyPassword, kThird);
    if (stale.answer != 0 || stale.shown.size() != 1 || stale.shown[0].second != 4) {
        std::fprintf(stderr, "renewal with the old password: answer %d\n", stale.answer);
        return 4;
    }
    // Starting from kSecond also shows that the refused attempt did not put kThird in the
    // container.
    Renewal second = renew(engine, kSecond, kThird);
    if (second.answer != 1 || second.shown.size() != 1 || second.shown[0] != std::make_pair(updated, 6)) {
        std::fprintf(stderr, "second renewal: answer %d%s%s\n", second.answer, second.shown.empty() ? "" : ": ",
                     second.shown.empty() ? "" : second.shown[0].first.c_str());
        return 5;
    }
    // Three, because the refused renewal ran its command too.
    const auto sent = engine.commands(21);
    if (sent.size() != 3 || sent[0].text(UserInterface::PT_ACCOUNT_NAME) != VrtdSandbox::kAccount)
        return 6;
    return 0;
}

} // namespace

// The steps build on each other, so each is asserted and the first failure stops the sandboxed
// body with its output.
TEST(KeyUpdateAtWork, PasswordRenewedOnRequestOnAFolderStorage)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the service runs in mount and network namespaces of the test's own";
    const int status = vrt::test::runSandboxed([](vrt::test::Sandbox &) {
        VrtdSandbox vrtd;
        // A fatal failure inside a helper returns only from that helper; this macro makes it stop
        // the body as well.
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
        ASSERT_TRUE(vrtd.makeUser()) << vrt::test::readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
        const int user = vrt::test::runAs(VrtdSandbox::kUid, VrtdSandbox::kUid, [] {
            // Both variables are set before userSide() creates the engine.
            setenv("USER", VrtdSandbox::kUser, 1);
            setenv("HOME", (std::string("/home/") + VrtdSandbox::kUser).c_str(), 1);
            return userSide();
        });
        EXPECT_EQ(user, 0) << vrtd.log();
        EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
    });
    EXPECT_EQ(status, 0);
}

} // namespace key_update_at_work_test
