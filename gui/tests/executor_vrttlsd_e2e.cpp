// The GUI engine against the real TLS service and the real VPN service in
// the daemons' sandbox (vrttlsd_sandbox.h, vrtd_sandbox.h), as root, the
// GUI's user there: the engine names its user to the service, asks it for
// its active session count and its recognised resources and gets the
// service's own answers. A resource that asks for the user's certificate
// makes the service load the key, whose password expired: the service asks
// the GUI for the password and then for a new one, and the GUI renews the
// container in the folder key storage before it answers.
#include "recording_engine.h"

#include "sandbox.h"
#include "tls_pki.h"
#include "vrtd_sandbox.h"
#include "vrttlsd_sandbox.h"

#include "hui/codes.h"
#include "messages/catalogue.h"

#include <QObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using guitest::RecordingEngine;
using vrt::test::VrtdSandbox;
using vrt::test::VrttlsdSandbox;

namespace {

constexpr char kRenewed[] = "Renewed-key-2!";
constexpr char kRenewedAgain[] = "Renewed-key-3!";

// A browser's connection through the service's proxy port that stays open
// after its first answer: one active TLS session while it lives.
class KeptConnection {
public:
    KeptConnection()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(VrttlsdSandbox::kProxyPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        const std::string request = std::string("GET http://") + VrttlsdSandbox::kResource +
                                    "/ HTTP/1.1\r\nHost: " + VrttlsdSandbox::kResource + "\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return;
        // The page came once its last line did; a stalled service ends the
        // wait with the receive time-out.
        const timeval limit{60, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        while (received.find(VrttlsdSandbox::kPage) == std::string::npos) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            received.append(buffer, static_cast<size_t>(n));
        }
        answered = true;
    }
    ~KeptConnection() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    bool answered = false;
    std::string received;

private:
    int fd = -1;
};

// The count once the service gives the expected one (it changes as a
// session ends, and the service may still be starting): asks until then.
int countSettlingAt(RecordingEngine &engine, int expected)
{
    int count = -1;
    guitest::spinUntil([&] { return (count = engine.getActiveTlsSessionCnt()) == expected; }, 120);
    return count;
}

// The window's part, played on the channel's receive thread: the user
// picks the certificate, types the key password, accepts the renewal and
// types the new password; every message is closed.
struct Window {
    template <typename Step> auto locked(Step step)
    {
        std::lock_guard<std::mutex> guard(lock);
        return step();
    }

    Window(RecordingEngine &engine, int certificateIndex) : engine(engine), certificateIndex(certificateIndex)
    {
        const auto direct = Qt::DirectConnection;
        QObject::connect(&engine, &Executor::requireTlsUserCert, &engine,
                         [this](QString) { this->engine.setTlsUserCert(this->certificateIndex); }, direct);
        QObject::connect(&engine, &Executor::requireKeyPassword, &engine, [this](QString, QString, bool, QString, int) {
            this->engine.setProfilePassword(locked([this] { return keyPassword; }));
        }, direct);
        QObject::connect(&engine, &Executor::changeConnectMessage, &engine, [this](QString, int code) {
            locked([&] { questions.push_back(code); });
            if (code == REPLY_NEED_KEY_PASSWORD_UPDATE) {
                this->engine.setConnectionAccepted(true);
                this->engine.resetWaitUserAction();
            }
        }, direct);
        QObject::connect(&engine, &Executor::requireNewKeyPassword, &engine, [this](QString, QString) {
            // The service asks for the key again once it has the new password.
            const std::string fresh = locked([this] { return keyPassword = newPassword; });
            this->engine.setProfilePassword(fresh);
        }, direct);
        QObject::connect(&engine, &Executor::showMessage, &engine, [this](QString text, int level) {
            locked([&] { shown.emplace_back(text.toStdString(), level); });
            this->engine.resetWaitUserAction();
        }, direct);
        QObject::connect(&engine, &Executor::tlsCommandStatusNotify, &engine, [this](QString text, int code) {
            locked([&] { statuses.emplace_back(text.toStdString(), code); });
        }, direct);
        QObject::connect(&engine, &Executor::listOfResourcesAsRecognizedByService, &engine,
                         [this](QString list) { locked([&] { resourceLists.push_back(list.toStdString()); }); },
                         direct);
    }

    RecordingEngine &engine;
    const int certificateIndex;
    std::mutex lock;
    std::string keyPassword = VrttlsdSandbox::kKeyPassword;
    std::string newPassword = kRenewed;
    std::vector<int> questions;
    std::vector<std::pair<std::string, int>> shown;
    std::vector<std::pair<std::string, int>> statuses; // the TLS service's status texts
    std::vector<std::string> resourceLists;
};

void guiAgainstServices(VrttlsdSandbox &tls)
{
    VrtdSandbox vrtd;
    ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
    ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
    VrttlsdSandbox::Options setting;
    setting.resourceAsksForCertificate = true;
    setting.keyPasswordExpired = true;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(setting));

    // Root is the GUI's user whoever started the test.
    for (const char *variable : {"SUDO_USER", "USERHELPER_UID", "PKEXEC_UID"})
        unsetenv(variable);
    setenv("USER", VrttlsdSandbox::kUser, 1);
    setenv("HOME", "/root", 1);
    Executor::Options options;
    options.flags = Executor::kNoWorker;
    options.engine.loadCrypto = false;
    options.engine.semaphore = "/vrt_sem_gui_tls_e2e_" + std::to_string(getpid());
    options.promptPoll = std::chrono::milliseconds(1);
    RecordingEngine engine(options);
    engine.realCommands = true;
    ASSERT_EQ(engine.username, VrttlsdSandbox::kUser);
    const int index = tls.userCertificateIndex();
    Window window(engine, index);

    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    // The service's first update check goes out once the GUI named its user.
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();
    // The user's first local root was made at the service's first pass: the
    // window is told where its copy is.
    const auto rootNotices = [&window] {
        std::vector<std::string> notices;
        for (const auto &[text, code] : window.locked([&] { return window.statuses; }))
            if (code == REPLY_TLS_ERROR && text.find("was made for your account") != std::string::npos)
                notices.push_back(text);
        return notices;
    };
    EXPECT_TRUE(guitest::spinUntil([&] { return !rootNotices().empty(); }, 60)) << tls.log();
    ASSERT_EQ(rootNotices().size(), 1u);
    EXPECT_NE(rootNotices()[0].find("import it from \"/root/.vrt/cert/VarmondeTLSClientRoot.pem\""),
              std::string::npos)
        << rootNotices()[0];

    // The resource wants the user's certificate: 28 → 29 with the
    // expired password, 63 → 21 on the container → 64 with the new one,
    // and the page comes once the service has opened the key again.
    vrt::test::TempDir scratch;
    const std::string url = std::string("http://") + VrttlsdSandbox::kResource + "/";
    vrt::test::BackgroundProcess browser({"curl", "-sS", "--max-time", "120", "-x", VrttlsdSandbox::kProxy, url},
                                         scratch.file("curl.out"));
    EXPECT_TRUE(guitest::spinUntil([&] { return !browser.running(); }, 180));
    EXPECT_EQ(browser.output(), VrttlsdSandbox::kPage) << tls.log();
    EXPECT_EQ(window.locked([&] { return window.questions; }), std::vector<int>{REPLY_NEED_KEY_PASSWORD_UPDATE})
        << tls.log();
    EXPECT_EQ(window.locked([&] { return window.shown; }),
              (std::vector<std::pair<std::string, int>>{{vrt::messages::key_password_updated(), 6}}));
    const auto sent = engine.commands(21);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number_of(UserInterface::PT_CERT_INDEX), index);
    EXPECT_EQ(sent[0].text(UserInterface::PT_KEY_PASSWORD), VrttlsdSandbox::kKeyPassword);
    EXPECT_EQ(sent[0].text(UserInterface::PT_NEW_KEY_PASSWORD), kRenewed);
    EXPECT_EQ(sent[0].text(UserInterface::PT_ACCOUNT_NAME), VrttlsdSandbox::kKeyContainer);
    // The answer 64 took the new password along and left the slot empty.
    EXPECT_EQ(engine.pending(), "");
    EXPECT_TRUE(tls.waitForLog("Successfuly updating password")) << tls.log();

    // 58 → 59: nothing open, then one kept-open connection (the key opens
    // with the new password now), then none.
    EXPECT_EQ(countSettlingAt(engine, 0), 0) << tls.log();
    {
        KeptConnection browser;
        ASSERT_TRUE(browser.answered) << browser.received << tls.log();
        EXPECT_EQ(countSettlingAt(engine, 1), 1) << tls.log();
        browser.close();
        EXPECT_EQ(countSettlingAt(engine, 0), 0) << tls.log();
    }

    // 60 → 61: the resources and the access server of the settings.
    engine.getResourcesAsRecognizedByService();
    EXPECT_TRUE(guitest::spinUntil([&] { return window.locked([&] { return !window.resourceLists.empty(); }); }));
    EXPECT_EQ(window.locked([&] { return window.resourceLists; }),
              std::vector<std::string>{VrttlsdSandbox::kRecognizedResources})
        << tls.log();

    // The container holds the new password: a renewal from the old one fails.
    window.locked([&] { window.newPassword = kRenewedAgain; });
    engine.setTlsKeySecrets(RecordingEngine::secret(VrttlsdSandbox::kKeyPassword), nullptr);
    engine.updateKeyPasswdOnRequest(QString::fromLatin1(VrttlsdSandbox::kKeyContainer), index);
    EXPECT_EQ(engine.passwordAnswerValue(), 0);
    const auto shown = window.locked([&] { return window.shown; });
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].second, 4) << shown[1].first;

    // With the service gone the count's wait runs out: -1.
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
    EXPECT_EQ(engine.getActiveTlsSessionCnt(), -1);
    EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
}

} // namespace

TEST(ExecutorWithTlsService, AsksTheRealServiceAndRenewsAKeyPasswordOnRequest)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const int status = vrt::test::runWithVrttlsd(pki, guiAgainstServices);
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}
