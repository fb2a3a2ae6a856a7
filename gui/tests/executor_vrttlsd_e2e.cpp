// The GUI engine against the real TLS service and the real VPN service in
// the daemons' sandbox (vrttlsd_sandbox.h, vrtd_sandbox.h), as root, the
// GUI's user there: the engine names its user to the service, asks it for
// its active session count and its recognised resources and gets the
// service's own answers, and renews the password of the user's key
// container in the folder key storage as the service's expired-password
// question would have it.
#include "recording_engine.h"

#include "sandbox.h"
#include "tls_pki.h"
#include "vrtd_sandbox.h"
#include "vrttlsd_sandbox.h"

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

// The new password's answer (1 renewed, 0 not) of a renewal that the
// service's expired-password question for the user's certificate starts,
// with `current` as the key password the service was last given.
struct Renewal {
    int answer = -1;
    std::vector<std::pair<std::string, int>> shown;
};

Renewal renew(RecordingEngine &engine, int certificateIndex, const std::string &current, const std::string &next)
{
    Renewal r;
    QObject window;
    QObject::connect(&engine, &Executor::requireNewKeyPassword, &window,
                     [&](QString, QString) { engine.setProfilePassword(next); });
    QObject::connect(&engine, &Executor::showMessage, &window, [&](QString text, int level) {
        r.shown.emplace_back(text.toStdString(), level);
        engine.resetWaitUserAction();
    });
    engine.setTlsKeySecrets(RecordingEngine::secret(current), nullptr);
    engine.updateKeyPasswdOnRequest(QString::fromLatin1(VrttlsdSandbox::kKeyContainer), certificateIndex);
    r.answer = engine.passwordAnswerValue();
    return r;
}

void guiAgainstServices(VrttlsdSandbox &tls)
{
    VrtdSandbox vrtd;
    ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
    ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
    ASSERT_NO_FATAL_FAILURE(tls.prepare());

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
    std::mutex lock;
    std::vector<std::string> resourceLists;
    QObject::connect(&engine, &Executor::listOfResourcesAsRecognizedByService, &engine,
                     [&](QString list) {
                         std::lock_guard<std::mutex> guard(lock);
                         resourceLists.push_back(list.toStdString());
                     },
                     Qt::DirectConnection);

    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    // The service's first update check goes out once the GUI named its user.
    ASSERT_TRUE(tls.waitForLog(VrttlsdSandbox::kNotModified, 120)) << tls.log();

    // 58 → 59: nothing open, then one kept-open connection, then none.
    EXPECT_EQ(countSettlingAt(engine, 0), 0) << tls.log();
    {
        KeptConnection browser;
        ASSERT_TRUE(browser.answered) << browser.received << tls.log();
        EXPECT_EQ(countSettlingAt(engine, 1), 1) << tls.log();
        browser.close();
        EXPECT_EQ(countSettlingAt(engine, 0), 0) << tls.log();
    }

    // 60 → 61: the resource and the access server of the settings.
    engine.getResourcesAsRecognizedByService();
    EXPECT_TRUE(guitest::spinUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return !resourceLists.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(resourceLists, std::vector<std::string>{VrttlsdSandbox::kRecognizedResources})
            << tls.log();
    }

    // 21 on the user's certificate in the service's store: the container
    // takes the new password; the old one no longer opens it, the new one
    // renews it again.
    const std::string updated = vrt::messages::key_password_updated();
    const int index = tls.userCertificateIndex();
    const Renewal first = renew(engine, index, VrttlsdSandbox::kKeyPassword, kRenewed);
    EXPECT_EQ(first.answer, 1);
    EXPECT_EQ(first.shown, (std::vector<std::pair<std::string, int>>{{updated, 6}}));
    EXPECT_EQ(engine.pending(), kRenewed);
    const Renewal stale = renew(engine, index, VrttlsdSandbox::kKeyPassword, kRenewedAgain);
    EXPECT_EQ(stale.answer, 0);
    ASSERT_EQ(stale.shown.size(), 1u);
    EXPECT_EQ(stale.shown[0].second, 4) << stale.shown[0].first;
    const Renewal second = renew(engine, index, kRenewed, kRenewedAgain);
    EXPECT_EQ(second.answer, 1);
    EXPECT_EQ(second.shown, (std::vector<std::pair<std::string, int>>{{updated, 6}}));
    const auto sent = engine.commands(21);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].number_of(UserInterface::PT_CERT_INDEX), index);
    EXPECT_EQ(sent[0].text(UserInterface::PT_KEY_PASSWORD), VrttlsdSandbox::kKeyPassword);
    EXPECT_EQ(sent[0].text(UserInterface::PT_ACCOUNT_NAME), VrttlsdSandbox::kKeyContainer);

    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
    EXPECT_EQ(vrtd.stopVrtd(), 0) << vrtd.log();
}

} // namespace

TEST(ExecutorWithTlsService, AsksTheRealServiceAndRenewsAKeyPasswordOnRequest)
{
    const std::string unavailable = VrttlsdSandbox::unavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    if (vrt::test::underThreadSanitizer())
        GTEST_SKIP() << vrt::test::kThreadedForkUnderTsan;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const int status = vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
        VrttlsdSandbox tls(pki);
        try {
            guiAgainstServices(tls);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
    EXPECT_EQ(status, 0) << "the part in the sandbox failed (its messages are above)";
}
