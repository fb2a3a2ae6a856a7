// The key updates a service asks for and the imports the window starts:
// what the engine's commands are handed, what the user is told, and the
// answers the asking service's exchange reads afterwards.
#include "QmlExecutor.h"
#include "recording_engine.h"

#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace key_requests_test {

using guitest::Command;
using guitest::RecordingEngine;
using UserInterface::HUI;
using namespace UserInterface;

namespace {

// Drives a recording engine through key-password updates, key-entropy updates and imports, then
// checks the parameters of the recorded commands, the messages shown and the answer values. Window
// replies to the engine's signals from inside its slots, so each result can be read as soon as the
// request returns. A command's result is scripted with answer() before the request that runs it.
// The last test goes through QmlExecutor on the same engine and checks the statuses it emits.
constexpr char kNew[] = "New-pass1!";

// The window's side: answers the new-password prompt with `typed` and
// acknowledges every message, keeping what it was shown.
struct Window : QObject {
    // Read when the prompt arrives, so a test changes it before making the request.
    std::string typed = kNew;
    // Text and level in order of arrival; the tests expect level 6 for a success and 4 for a
    // failure.
    std::vector<std::pair<std::string, int>> shown;
    std::vector<std::string> prompts;
    // The window is the connections' context, so they end when it is destroyed; the lambdas hold
    // the engine by reference.
    void watch(RecordingEngine &engine)
    {
        connect(&engine, &Executor::requireNewKeyPassword, this, [this, &engine](QString container, QString prompt) {
            prompts.push_back(container.toStdString() + "|" + prompt.toStdString());
            engine.setProfilePassword(typed);
        });
        connect(&engine, &Executor::showMessage, this, [this, &engine](QString text, int level) {
            shown.emplace_back(text.toStdString(), level);
            engine.resetWaitUserAction();
        });
    }
};

class KeyRequests : public ::testing::Test {
protected:
    // Declared before the engine, whose options are made from it: members are built in this order
    // and destroyed in reverse.
    vrt::test::TempDir dir;
    RecordingEngine engine{guitest::quickOptions(dir, Executor::kNoWorker)};
    Window window;
    void SetUp() override { window.watch(engine); }
};

} // namespace

// Each row gets its own engine and window, so secrets, commands and messages of one row cannot
// satisfy the checks of the next.
TEST_F(KeyRequests, PasswordUpdateCarriesTheRequestersSecrets)
{
    struct Case {
        const char *what;
        // -1 selects the connect secrets, 0 and above the TLS key's. The last row uses 0 to show
        // that it counts as a real index.
        int certIndex;
        std::string connectPassword, connectPin, tlsPassword, tlsPin;
        bool keep;
        // Expected parameters; "" for absent.
        std::string password, pin;
        // The VPN rows expect -999, not -1: the request's own -1 must not reach the command as an
        // index.
        int index;
    };
    // In the second row the connect secrets are empty while the TLS ones are set: the command must
    // then go without a password and PIN, not borrow the other pair.
    const std::vector<Case> cases = {
        {"VPN service", -1, "old-pass", "1234", "tls-pass", "9999", false, "old-pass", "1234", -999},
        {"VPN service, nothing stored", -1, "", "", "tls-pass", "9999", false, "", "", -999},
        {"TLS service", 5, "old-pass", "1234", "tls-pass", "9999", true, "tls-pass", "9999", 5},
        {"TLS service, no PIN", 0, "old-pass", "1234", "tls-pass", "", false, "tls-pass", "", 0},
    };
    for (const auto &c : cases) {
        RecordingEngine e(guitest::quickOptions(dir, Executor::kNoWorker));
        Window w;
        w.watch(e);
        // Both pairs are set in each row, with different values, so a choice of the wrong pair
        // shows in the password and PIN.
        e.setConnectSecrets(c.connectPassword, c.connectPin);
        e.setTlsKeySecrets(RecordingEngine::secret(c.tlsPassword), RecordingEngine::secret(c.tlsPin));
        e.setStorePassword(c.keep);

        e.updateKeyPasswdOnRequest(QStringLiteral("office"), c.certIndex);

        // No such profile: the prompt names no container, the name still goes.
        EXPECT_EQ(w.prompts, (std::vector<std::string>{std::string("|") + vrt::messages::key_password_needs_update()}))
            << c.what;
        const auto sent = e.commands(21);
        ASSERT_EQ(sent.size(), 1u) << c.what;
        const Command &cmd = sent[0];
        EXPECT_EQ(cmd.number_of(PT_GUI_PIN_CALLBACK), 1) << c.what;
        EXPECT_EQ(cmd.text(PT_ACCOUNT_NAME), "office") << c.what;
        EXPECT_EQ(cmd.text(PT_NEW_KEY_PASSWORD), kNew) << c.what;
        // text() gives "" for a parameter that is absent, so hasText() is needed to show that an
        // empty secret is left out, not sent as an empty string.
        EXPECT_EQ(cmd.hasText(PT_KEY_PASSWORD), !c.password.empty()) << c.what;
        EXPECT_EQ(cmd.text(PT_KEY_PASSWORD), c.password) << c.what;
        EXPECT_EQ(cmd.hasText(PT_PIN), !c.pin.empty()) << c.what;
        EXPECT_EQ(cmd.text(PT_PIN), c.pin) << c.what;
        EXPECT_EQ(cmd.number_of(PT_CERT_INDEX), c.index) << c.what;
        // Without the wish to store the password, the parameter must read as -999; a 0 would fail
        // here.
        EXPECT_EQ(cmd.number_of(PT_SAVE_PASSWORD), c.keep ? 1 : -999) << c.what;

        EXPECT_EQ(w.shown, (std::vector<std::pair<std::string, int>>{{vrt::messages::key_password_updated(), 6}}))
            << c.what;
        EXPECT_EQ(e.passwordAnswerValue(), 1) << c.what;
        // The service learns the new password with its answer.
        EXPECT_EQ(e.pending(), kNew) << c.what;
    }
}

// The three failures share one engine. Messages are cleared between them but commands are not, so
// a count that stays at 1 shows that the later two ran nothing.
TEST_F(KeyRequests, PasswordUpdateFailures)
{
    // Refused by the command: the user sees why, the service hears 0.
    engine.setConnectSecrets("old-pass", "");
    engine.answer(21, -1086);
    engine.updateKeyPasswdOnRequest(QStringLiteral("office"), -1);
    EXPECT_EQ(engine.commands(21).size(), 1u);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].first,
              std::string(vrt::messages::key_password_update_failed()) + ": " +
                  vrt::messages::titled_error_string(-1086));
    EXPECT_EQ(window.shown[0].second, 4);
    EXPECT_EQ(engine.passwordAnswerValue(), 0);

    // No new password given: nothing is run.
    window.shown.clear();
    // The refusal comes before any command, yet it is reported the same way, with -3000 as its
    // code.
    window.typed.clear();
    engine.updateKeyPasswdOnRequest(QStringLiteral("office"), 3);
    EXPECT_EQ(engine.commands(21).size(), 1u);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].first,
              std::string(vrt::messages::key_password_update_failed()) + ": " +
                  vrt::messages::titled_error_string(-3000));
    EXPECT_EQ(engine.passwordAnswerValue(), 0);

    // Longer than a password slot holds: refused whole, never cut.
    window.shown.clear();
    // One character over the capacity, the smallest excess.
    window.typed = std::string(VrtPasswd::kCapacity + 1, 'x');
    engine.updateKeyPasswdOnRequest(QStringLiteral("office"), -1);
    EXPECT_EQ(engine.commands(21).size(), 1u);
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].second, 4);
    EXPECT_EQ(engine.passwordAnswerValue(), 0);
}

// The secrets are chosen by index as in a password update: 7 takes the TLS key's, -1 the connect
// ones. No new password is involved, so no prompt may appear.
TEST_F(KeyRequests, EntropyUpdate)
{
    engine.setConnectSecrets("old-pass", "1234");
    // The TLS key has no PIN here while the connect secrets have "1234"; the command must carry
    // none.
    engine.setTlsKeySecrets(RecordingEngine::secret("tls-pass"), nullptr);
    engine.updateKeyEntropyOnRequest(QStringLiteral("office"), 7);
    ASSERT_EQ(engine.commands(39).size(), 1u);
    const Command cmd = engine.commands(39)[0];
    EXPECT_EQ(cmd.text(PT_KEY_PASSWORD), "tls-pass");
    EXPECT_FALSE(cmd.hasText(PT_PIN));
    EXPECT_FALSE(cmd.hasText(PT_NEW_KEY_PASSWORD));
    EXPECT_EQ(cmd.number_of(PT_CERT_INDEX), 7);
    EXPECT_EQ(cmd.number_of(PT_GUI_PIN_CALLBACK), 1);
    EXPECT_EQ(cmd.text(PT_ACCOUNT_NAME), "office");
    EXPECT_TRUE(window.prompts.empty());
    EXPECT_EQ(window.shown, (std::vector<std::pair<std::string, int>>{{vrt::messages::key_entropy_updated(), 6}}));
    EXPECT_EQ(engine.entropyAnswerValue(), 1);

    window.shown.clear();
    engine.answer(39, -1602);
    engine.updateKeyEntropyOnRequest(QStringLiteral("office"), -1);
    // The first request's command is still recorded at position 0, so this one is at 1.
    EXPECT_EQ(engine.commands(39)[1].text(PT_KEY_PASSWORD), "old-pass");
    EXPECT_EQ(engine.commands(39)[1].text(PT_PIN), "1234");
    EXPECT_EQ(window.shown,
              (std::vector<std::pair<std::string, int>>{
                  {std::string(vrt::messages::key_entropy_update_failed()) + ": " +
                       vrt::messages::titled_error_string(-1602),
                   4}}));
    EXPECT_EQ(engine.entropyAnswerValue(), 0);
}

TEST_F(KeyRequests, ImportsTakeThePathOfTheirUrl)
{
    // The spies' counts add up over the rows, so they are compared with a running total.
    QSignalSpy profiles(&engine, &Executor::updateProfilesList);
    QSignalSpy entropy(&engine, &Executor::initialEntropyImported);
    struct Case {
        std::string url;
        // 0 means that no version is given, and the command's parameter must then read as -999.
        unsigned version;
        int result;
        // Escapes in a file URL are decoded, %20 to a space and %D0%BF, two UTF-8 bytes, to one
        // letter; a plain path passes unchanged, space included.
        std::string path;
    };
    const std::vector<Case> cases = {
        {"file:///home/ann/My%20profile.ts4", 0, 0, "/home/ann/My profile.ts4"},
        {"/home/ann/plain path.ts4", 3, 1345, "/home/ann/plain path.ts4"},
        {"file:///tmp/%D0%BF.ts4", 4, -1300, "/tmp/п.ts4"},
    };
    int imported = 0;
    for (const auto &c : cases) {
        engine.answer(17, c.result);
        EXPECT_EQ(engine.importProfile(c.url, c.version), c.result) << c.url;
        const Command cmd = engine.commands(17).back();
        EXPECT_EQ(cmd.text(PT_PROFILE_PATH), c.path) << c.url;
        EXPECT_EQ(cmd.number_of(PT_RAS_VERSION), c.version ? static_cast<int>(c.version) : -999) << c.url;
        // Only a result of 0 announces a new list: the total goes to 1 in the first row and stays
        // there for 1345 and -1300.
        imported += c.result == 0;
        EXPECT_EQ(profiles.count(), imported) << c.url;

        engine.answer(40, c.result);
        EXPECT_EQ(engine.importInitialEntropy(c.url), c.result) << c.url;
        EXPECT_EQ(engine.commands(40).back().text(PT_PROFILE_PATH), c.path) << c.url;
        EXPECT_EQ(entropy.count(), imported) << c.url;
    }
}

TEST_F(KeyRequests, WindowStatusOfAProfileImport)
{
    QmlExecutor controller(&engine, nullptr);
    QSignalSpy status(&controller, &QmlExecutor::profileImportStatus);
    QSignalSpy entropyStatus(&controller, &QmlExecutor::importInitialEntropyStatus);
    // Engine result, then the status the window gets. Results 1, 2 and 3 come out negated, while
    // -1300 and 5001 pass unchanged.
    const std::vector<std::pair<int, int>> cases = {
        {0, QmlExecutor::ProfileImported},
        {1344, QmlExecutor::ProfileImported},
        {1345, QmlExecutor::ProfileImportedNeedAuthInfo},
        {1341, QmlExecutor::ProfileImportedNeedKeyInfo},
        {3000, QmlExecutor::ProfileImportInterrupted},
        {-3000, QmlExecutor::ProfileImportInterrupted},
        // Other outcomes that would read as a status are failures.
        {1, -1},
        {2, -2},
        {3, -3},
        {-1300, -1300},
        {5001, 5001},
    };
    for (const auto &[result, expected] : cases) {
        engine.answer(17, result);
        controller.importProfile(QStringLiteral("file:///tmp/x.ts4"));
        // takeLast() needs a non-empty list. It also empties the spy, so a row that emits nothing
        // is caught here.
        ASSERT_FALSE(status.isEmpty()) << result;
        EXPECT_EQ(status.takeLast().at(0).toInt(), expected) << result;
        EXPECT_EQ(engine.commands(17).back().number_of(PT_RAS_VERSION), -999);

        engine.answer(40, result);
        // The entropy import has no such mapping: the result reaches the window as it is, even for
        // 1, 2 and 3.
        controller.importInitialEntropy(QStringLiteral("/tmp/seed"));
        ASSERT_FALSE(entropyStatus.isEmpty()) << result;
        EXPECT_EQ(entropyStatus.takeLast().at(0).toInt(), result);
    }
}

} // namespace key_requests_test
