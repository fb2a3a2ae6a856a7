// Screen facts and scaling of MyDevice, and the PIN dialog bridge driven
// through its real QML dialog.
#include "MyDevice.h"
#include "PinCodeBridge.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace my_device_test {

namespace {

TEST(MyDevice, ScaleIsWholeDpiOver96)
{
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(120), 1.25);
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(96), 1.0);
    EXPECT_NEAR(MyDevice::scaleOf(100.7), 100.0 / 96.0, 1e-6);
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(144.9), 1.5);
}

TEST(MyDevice, ScreenFitForMouseEntropy)
{
    struct Case {
        const char *what;
        MyDevice::ScreenFacts facts;
        bool fit;
    };
    const std::vector<Case> cases = {
        {"full HD monitor with a model", {"", "", "U2412M", "", {1920, 1080}, {344, 194}}, true},
        {"identified by name only", {"", "", "", "HDMI-1", {800, 600}, {218, 163}}, true},
        {"identified by serial only", {"SN1", "", "", "", {1024, 768}, {300, 200}}, true},
        {"virtual screen without identity", {"", "", "", "", {1920, 1080}, {344, 194}}, false},
        {"too narrow", {"", "M", "", "", {799, 1080}, {344, 194}}, false},
        {"too low", {"", "M", "", "", {1920, 599}, {344, 194}}, false},
        {"physically too narrow", {"", "M", "", "", {1920, 1080}, {217.9, 194}}, false},
        {"physically too low", {"", "M", "", "", {1920, 1080}, {344, 162}}, false},
        {"no physical size reported", {"", "M", "", "", {1920, 1080}, {0, 0}}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MyDevice::isFitForMouseEntropy(c.facts), c.fit) << c.what;
}

TEST(MyDevice, ReadsThePrimaryScreen)
{
    MyDevice device;
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(device.isMobile());
    EXPECT_EQ(device.desktopSize(), screen->size());
    EXPECT_EQ(device.screenName(), screen->name());
    EXPECT_DOUBLE_EQ(device.dp(), MyDevice::scaleOf(screen->logicalDotsPerInch()));
    EXPECT_DOUBLE_EQ(device.dp(10), 10 * device.dp());
    EXPECT_EQ(device.screenParamsValid(),
              MyDevice::isFitForMouseEntropy({screen->serialNumber(), screen->manufacturer(), screen->model(),
                                              screen->name(), screen->size(), screen->physicalSize()}));
    EXPECT_FALSE(device.cpuArch().isEmpty());
}

// Answers the PIN dialog as a user would, once it shows.
class DialogUser : public QObject {
public:
    enum class Action { Type, Cancel, Close };
    DialogUser(Action action, QString pin) : action(action), pin(std::move(pin))
    {
        connect(&timer, &QTimer::timeout, this, &DialogUser::look);
        timer.start(5);
    }
    QString shownFor;
    std::atomic<int> shown{0};

private:
    void look()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->objectName() != "pinCodeDialog" || !window->isVisible())
                continue;
            shownFor = window->property("deviceName").toString();
            ++shown;
            switch (action) {
            case Action::Type:
                if (auto *field = window->findChild<QQuickItem *>("pinField"))
                    field->setProperty("text", pin);
                QMetaObject::invokeMethod(window, "confirm");
                break;
            case Action::Cancel:
                QMetaObject::invokeMethod(window, "cancel");
                break;
            case Action::Close:
                window->close();
                break;
            }
            return;
        }
    }
    Action action;
    QString pin;
    QTimer timer;
};

struct Answer {
    int status = -1;
    std::string pin;
    unsigned length = 0;
};

Answer ask(unsigned capacity, const char *storage = "Token 1")
{
    Answer answer;
    std::vector<char> buffer(capacity + 8, 'x');
    answer.length = capacity;
    answer.status = setPinCodeGUIDev(0, storage, buffer.data(), &answer.length);
    if (capacity > 0) {
        answer.pin.assign(buffer.data(), strnlen(buffer.data(), capacity));
        // Nothing beyond the capacity is touched.
        EXPECT_EQ(buffer[capacity], 'x');
    }
    return answer;
}

class PinBridge : public ::testing::Test {
protected:
    void SetUp() override { applicationEngineGui = &engine; }
    void TearDown() override { applicationEngineGui = nullptr; }
    QQmlApplicationEngine engine;
};

TEST_F(PinBridge, AnswersFromTheDialog)
{
    struct Case {
        const char *what;
        DialogUser::Action action;
        QString typed;
        unsigned capacity;
        int status;
        std::string pin;
    };
    const std::vector<Case> cases = {
        {"typed PIN", DialogUser::Action::Type, "1234", 256, 0, "1234"},
        {"PIN and NUL fill the buffer exactly", DialogUser::Action::Type, "1234", 5, 0, "1234"},
        {"PIN one byte too long for the buffer", DialogUser::Action::Type, "12345", 5, kPinCodeCancelled, ""},
        {"non-ASCII PIN counted in UTF-8 bytes", DialogUser::Action::Type, QString::fromUtf8("пин"), 256, 0,
         "пин"},
        {"non-ASCII PIN too long in bytes", DialogUser::Action::Type, QString::fromUtf8("пин"), 6, kPinCodeCancelled,
         ""},
        {"cancel button", DialogUser::Action::Cancel, {}, 256, kPinCodeCancelled, ""},
        {"window closed", DialogUser::Action::Close, {}, 256, kPinCodeCancelled, ""},
    };
    for (const auto &c : cases) {
        DialogUser user(c.action, c.typed);
        const Answer answer = ask(c.capacity);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.pin, c.pin) << c.what;
        EXPECT_EQ(answer.length, c.pin.size()) << c.what;
        EXPECT_EQ(user.shownFor, "Token 1") << c.what;
    }
}

TEST_F(PinBridge, AnotherThreadWaitsForTheGuiThread)
{
    DialogUser user(DialogUser::Action::Type, "4321");
    Answer answer;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        answer = ask(256, "Card reader");
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    caller.join();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.pin, "4321");
    EXPECT_EQ(answer.length, 4u);
    EXPECT_EQ(user.shownFor, "Card reader");
}

TEST_F(PinBridge, NoEngineOrNoBufferIsACancel)
{
    applicationEngineGui = nullptr;
    const Answer answer = ask(256);
    EXPECT_EQ(answer.status, kPinCodeCancelled);
    EXPECT_EQ(answer.length, 0u);
    EXPECT_EQ(answer.pin, "");

    unsigned length = 16;
    EXPECT_EQ(setPinCodeGUIDev(0, "x", nullptr, &length), kPinCodeCancelled);
    char buffer[4];
    EXPECT_EQ(setPinCodeGUIDev(0, "x", buffer, nullptr), kPinCodeCancelled);
}

} // namespace

} // namespace my_device_test
