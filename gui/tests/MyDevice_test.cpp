// Screen facts and scaling of MyDevice, and the PIN dialog bridge driven
// through its real QML dialog.
#include "MyDevice.h"
#include "PinCodeBridge.h"
#include "window_driver.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace my_device_test {

namespace {

// Checks MyDevice's scale factor, its screen-fitness rule and its primary-screen values, then
// calls setPinCodeGUIDev and compares the result with what a simulated user did. The PIN tests
// share one pattern: a helper with a polling timer is created first, then ask() blocks in the
// bridge while the timer finds the dialog and answers it. DialogUser sets properties and invokes
// the dialog's methods, while WindowUser hands the window to a callback that clicks and types. The
// PinBridge fixture publishes its QML engine through the global applicationEngineGui, without
// which a request counts as cancelled.
TEST(MyDevice, ScaleIsWholeDpiOver96)
{
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(120), 1.25);
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(96), 1.0);
    // The fraction of the dpi is dropped, not rounded: 100.7 counts as 100 and gives about 1.0417,
    // where 101 would give about 1.0521. In the same way 144.9 counts as 144, so the next line
    // expects exactly 1.5.
    EXPECT_NEAR(MyDevice::scaleOf(100.7), 100.0 / 96.0, 1e-6);
    EXPECT_DOUBLE_EQ(MyDevice::scaleOf(144.9), 1.5);
}

TEST(MyDevice, ScreenFitForMouseEntropy)
{
    struct Case {
        const char *what;
        // The initialisers below follow the order serial number, manufacturer, model, name, pixel
        // size, physical size, as the call in ReadsThePrimaryScreen shows.
        MyDevice::ScreenFacts facts;
        bool fit;
    };
    // The lower limits are inclusive: 800x600 pixels on 218x163 passes, while 799, 599, 217.9 or
    // 162 in one dimension fails. One non-empty identity string is enough, but with none of them
    // even a full HD screen is refused.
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
    // The expected value is computed from the live screen's own facts, so the test holds on a
    // display of any size, fit or not.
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
        // The timer ticks only while this thread's event loop runs, so look() gets its turn inside
        // the wait of the bridge call or while the test pumps events.
        connect(&timer, &QTimer::timeout, this, &DialogUser::look);
        timer.start(5);
    }
    // The deviceName property of the dialog last answered, which the tests compare with the
    // storage name they passed to ask().
    QString shownFor;
    std::atomic<int> shown{0};

private:
    void look()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            // The dialog is recognised by its object name. A hidden one is passed over, so a
            // window that was already answered is not answered again.
            if (window->objectName() != "pinCodeDialog" || !window->isVisible())
                continue;
            shownFor = window->property("deviceName").toString();
            ++shown;
            switch (action) {
            case Action::Type:
                // Setting the text directly, without key events, lets the cases use a PIN that has
                // no Latin-1 keys, such as the Cyrillic one.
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

// The status starts at -1 so that an answer nobody filled in cannot pass for the 0 of a delivered
// PIN.
struct Answer {
    int status = -1;
    std::string pin;
    unsigned length = 0;
};

// Makes one blocking request and collects its result. The length works both ways: it goes in as
// the buffer's capacity and comes back as the PIN's size in bytes. A DialogUser or WindowUser must
// exist before the call if a dialog is to be answered.
Answer ask(unsigned capacity, const char *storage = "Token 1")
{
    Answer answer;
    // The eight extra bytes keep the check at index capacity inside the allocation. The 'x'
    // filling makes untouched bytes visible.
    std::vector<char> buffer(capacity + 8, 'x');
    answer.length = capacity;
    answer.status = setPinCodeGUIDev(0, storage, buffer.data(), &answer.length);
    if (capacity > 0) {
        // A buffer the bridge left alone would read as a run of 'x', so an expected empty PIN also
        // proves that a NUL was written at the start. The bound keeps the scan inside the capacity
        // if no NUL is there.
        answer.pin.assign(buffer.data(), strnlen(buffer.data(), capacity));
        // Nothing beyond the capacity is touched.
        EXPECT_EQ(buffer[capacity], 'x');
    }
    return answer;
}

// Each test gets a fresh engine owned by the fixture. The global pointer is cleared in TearDown,
// before the engine is destroyed, so it does not dangle between tests.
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
    // A PIN needs its UTF-8 bytes plus one for the NUL. "1234" takes 5 and just fits, and "12345"
    // takes 6 and is refused at 5. The three Cyrillic letters are 6 bytes, so they need 7 and fail
    // at a capacity of 6. A PIN that does not fit is reported as a cancel, not cut short.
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
        // The length excludes the NUL and counts bytes, not characters: 4 for "1234", 6 for the
        // Cyrillic PIN and 0 after a cancel.
        EXPECT_EQ(answer.length, c.pin.size()) << c.what;
        EXPECT_EQ(user.shownFor, "Token 1") << c.what;
    }
}

// TextInput.Password: the field shows no character of the PIN.
constexpr int kPasswordEcho = 2;

// Works the PIN window with the mouse and the keyboard, once it shows:
// `act` gets the window and returns once it did what a user does.
class WindowUser : public QObject {
public:
    explicit WindowUser(std::function<void(QQuickWindow *)> act) : act(std::move(act))
    {
        connect(&timer, &QTimer::timeout, this, &WindowUser::look);
        timer.start(5);
    }
    int shown = 0;

private:
    void look()
    {
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            // Waits for the window to be exposed, not merely visible, because the callback sends
            // it mouse and key input.
            if (!quick || window->objectName() != "pinCodeDialog" || !window->isExposed())
                continue;
            // Stopped before the callback, since simulated input can run the event loop and
            // another tick would then call act a second time.
            timer.stop();
            ++shown;
            act(quick);
            return;
        }
    }
    std::function<void(QQuickWindow *)> act;
    QTimer timer;
};

// The window as the user sees and works it: its prompt for a named key or
// a device, a masked field with the placeholder "PASSWORD", "Confirm"
// handing over what was typed (Enter too), and "Cancel" clicked or the
// window hidden counting as a cancel.
TEST_F(PinBridge, TheWindowAsTheUserWorksIt)
{
    using namespace vrt::test::window;
    struct Case {
        const char *what;
        const char *storage;
        std::function<bool(QQuickWindow *)> work;
        int status;
        std::string pin;
    };
    // Builds a step that types the text and then runs the closing step. The closing step runs only
    // if the field really holds the text, so a lost key press shows up as a failed step and not as
    // a wrong PIN.
    const auto typeThen = [](const QString &text, const std::function<bool(QQuickWindow *)> &then) {
        return [text, then](QQuickWindow *window) {
            // The click gives the field the focus, without which the key presses would not land in
            // it.
            if (!click(child(window, "pinField")))
                return false;
            // toLatin1 limits the texts of these cases to Latin-1 characters.
            for (const QChar c : text)
                QTest::keyClick(window, c.toLatin1());
            return child(window, "pinField")->property("text").toString() == text && then(window);
        };
    };
    const auto clickButton = [](const char *name) {
        return [name](QQuickWindow *window) { return clickChild(window, QString::fromLatin1(name)); };
    };
    const std::vector<Case> cases = {
        {"typed, then Confirm", "Token 1", typeThen("4711", clickButton("confirmButton")), 0, "4711"},
        {"a one-character PIN", "Token 1", typeThen("7", clickButton("confirmButton")), 0, "7"},
        {"typed, then Enter", "", typeThen("0000", [](QQuickWindow *window) {
             QTest::keyClick(window, Qt::Key_Return);
             return true;
         }),
         0, "0000"},
        {"typed, then Cancel", "Token 1", typeThen("4711", clickButton("cancelButton")), kPinCodeCancelled, ""},
        {"typed, then the window hidden", "Token 1", typeThen("4711", [](QQuickWindow *window) {
             window->hide();
             return true;
         }),
         kPinCodeCancelled, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // These start at values the checks below reject, so a window that never shows fails the
        // test.
        bool worked = false;
        QString prompt, placeholder, device;
        int echo = -1;
        WindowUser user([&](QQuickWindow *window) {
            prompt = child(window, "promptLabel")->property("text").toString();
            QObject *deviceLabel = child(window, "deviceLabel");
            // A hidden label is recorded as empty, whatever text it still holds.
            device = visible(deviceLabel) ? deviceLabel->property("text").toString() : QString();
            placeholder = child(window, "pinField")->property("placeholderText").toString();
            echo = child(window, "pinField")->property("echoMode").toInt();
            EXPECT_EQ(window->modality(), Qt::ApplicationModal);
            worked = c.work(window);
        });
        const Answer answer = ask(256, c.storage);
        EXPECT_EQ(user.shown, 1);
        EXPECT_TRUE(worked);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.pin, c.pin);
        EXPECT_EQ(answer.length, c.pin.size());
        // A named storage gives the key prompt and its name in double quotes, so Token 1 is shown
        // as "Token 1". The case with an empty name expects the device prompt and no label.
        if (*c.storage) {
            EXPECT_EQ(prompt, "Enter the password for the key:");
            EXPECT_EQ(device, QString("\"%1\"").arg(c.storage));
        } else {
            EXPECT_EQ(prompt, "Please enter pincode to device:");
            EXPECT_EQ(device, QString());
        }
        EXPECT_EQ(placeholder, "PASSWORD");
        EXPECT_EQ(echo, kPasswordEcho);
    }
}

// The application quits while a storage asks for a PIN: every loop of the
// thread then ends at once, so the request gets no PIN, and the dialog it
// queued finds nobody waiting and never shows.
TEST_F(PinBridge, AskedWhileTheApplicationQuitsGivesNoPinAndNoWindow)
{
    // Should a window appear after all, closing it lets the request end, and the count checked
    // last reports it.
    WindowUser user([](QQuickWindow *window) { window->close(); });
    QCoreApplication::quit();
    const Answer answer = ask(256);
    EXPECT_EQ(answer.status, kPinCodeCancelled);
    EXPECT_EQ(answer.length, 0u);
    EXPECT_EQ(answer.pin, "");
    // The application's own loop (which also ends the quit for the rest of
    // the process) runs what the request queued.
    QTimer::singleShot(200, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // Checked after exec(), because a dialog queued by the request could show only once a loop
    // runs again.
    EXPECT_EQ(user.shown, 0);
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
    // This thread has to keep running events: the dialog and the DialogUser timer live here, and
    // joining straight away would leave the caller waiting for a thread that waits for it.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The answer is read only after the join, so the caller's writes to it are complete.
    caller.join();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.pin, "4321");
    EXPECT_EQ(answer.length, 4u);
    EXPECT_EQ(user.shownFor, "Card reader");
}

TEST_F(PinBridge, NoEngineOrNoBufferIsACancel)
{
    // Undoes SetUp, so the request finds no engine. The length passed in as 256 must come back as
    // 0, with an empty string in the buffer.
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
