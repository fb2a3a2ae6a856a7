// The three models of the integrity-check GUI against scripted peers of the
// VPN service, each case in namespaces of its own with fresh /tmp, /etc/vrt
// and /dev/shm (root; skipped otherwise).
#include "DistICModel.h"
#include "ICModel.h"
#include "ICScheduleSettingsModel.h"
#include "MyDevice.h"
#include "PopUp.h"

#include "datagram_peer.h"
#include "executor_test_util.h"
#include "integrity_fixtures.h"
#include "hui/codes.h"
#include "integrity/storage.h"
#include "log/log.h"
#include "log_capture.h"
#include "messages/error_codes.h"
#include "test_util.h"
#include "window_driver.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace models_test {

using executor_test::spinUntil;
using vrt::test::DatagramPeer;
using vrt::test::int32Payload;

namespace {

const std::vector<std::string> kIsolatedDirs = {"/tmp", "/etc/vrt", "/dev/shm"};
constexpr char kSettingsFile[] = "/etc/vrt/settings-integrity-control.json";

// GTEST_SKIP returns from the function it is expanded in, so this has to stand directly in the
// test body; inside a helper or a lambda it would leave only that and the test would go on.
#define REQUIRE_ISOLATION()                                                                                            \
    if (!vrt::test::canIsolate())                                                                                      \
    GTEST_SKIP() << "the models' sockets and files are fixed system paths: needs root and namespaces"

void isolated(const std::function<void()> &body) { EXPECT_EQ(vrt::test::runIsolated(kIsolatedDirs, body), 0); }

void writeText(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// Seconds that pass only while the engine waits: its time-outs of minutes
// run out at once.
struct JumpingClock {
    // Atomic because the engine may read the time on one thread while it waits on another.
    std::atomic<long> seconds{1700000000L};
    // The returned functions hold a pointer to this object, so it has to outlive the engine that
    // uses them. The tests declare the clock before the model, which is therefore destroyed first.
    UserInterface::CmdIssuer::Clock clock()
    {
        return {[this] { return seconds.load(); },
                [this](std::chrono::milliseconds) {
                    // The requested length is ignored: a wait moves the clock by one second and
                    // costs about one real millisecond. A time-out of five minutes is thus over
                    // after 300 waits, in well under a second of waiting if the machine is not
                    // busy.
                    ++seconds;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }};
    }
};

// Both peers are socket names. A test that needs just one of them gives the other a name at which
// nobody listens, so a request sent there by mistake gets no scripted answer.
UserInterface::HUI::Options engineOptions(const std::string &commandPeer, const std::string &configPeer)
{
    UserInterface::HUI::Options o;
    o.commandPeer = commandPeer;
    o.configPeer = configPeer;
    o.loadCrypto = false;
    return o;
}

// The result list a check leaves: one file of each state, client and system.
void writeResultList(const std::string &path)
{
    // The order and the types matter to OneCheckOnConstructionFillsTheTable: it expects the rows
    // in this order, type 0 shown as VQR and type 1 as System.
    vrt::integrity::Container list("result");
    const struct {
        const char *path;
        vrt::integrity::State state;
        uint16_t type;
    } files[] = {{"/opt/vrt/bin/vrtd", vrt::integrity::trusted, 0},
                 {"/opt/vrt/lib/libvrtcore.so", vrt::integrity::invalid, 0},
                 {"/boot/vmlinuz", vrt::integrity::missing, 1},
                 {"/etc/vrt/defconfig", vrt::integrity::unknown, 1}};
    for (const auto &f : files) {
        vrt::integrity::Component c(f.path);
        c.state = f.state;
        c.type = f.type;
        list.components.push_back(c);
    }
    vrt::integrity::JsonStorage().add(list).store(path);
}

void answerChecks(DatagramPeer &service, const std::string &status)
{
    // Two frames answer one request. The first carries the verdict as text, the second ends the
    // request with a number of its own. The 0 in the second does not mean that the files passed:
    // with status "1032" the request still finishes with 0 and the model has to take the error
    // from the first frame.
    service.script(COMMAND_CHECK_INTEGRITY_TYPE,
                   {{REPLY_FINISH_CHECK_CHECKSUMS, status}, {REPLY_FINISH_TYPE, int32Payload(0)}});
}

// Counts frames and not distinct requests, so a request that the engine sends again is counted
// again. The silent-service case relies on this to see the retries.
size_t checksAsked(const DatagramPeer &service)
{
    size_t n = 0;
    for (const auto &f : service.frames())
        n += f.code == COMMAND_CHECK_INTEGRITY_TYPE;
    return n;
}

ICModel::Options icOptions(const DatagramPeer &service, const vrt::test::TempDir &dir)
{
    ICModel::Options o;
    o.engine = engineOptions(service.name(), dir.file("no-config"));
    o.engine.integrityPaths.resultList = dir.file("filelist.json");
    // The notices move only when a test says so.
    o.tick = std::chrono::hours(1);
    return o;
}

// A model whose first check has been answered with `status`.
struct CheckedModel {
    // The order of the members is the order of construction, and destruction runs backwards: the
    // spies go first, then the model, and only then the service it talks to and the folder it
    // reads.
    vrt::test::TempDir dir;
    DatagramPeer service;
    std::unique_ptr<ICModel> model;
    std::unique_ptr<QSignalSpy> started, complete;

    explicit CheckedModel(const std::string &status)
    {
        // The list and the script have to be in place before the model exists, because the model
        // asks for its first check without being told to.
        writeResultList(dir.file("filelist.json"));
        answerChecks(service, status);
        model = std::make_unique<ICModel>(icOptions(service, dir), nullptr);
        // The spies can be attached only once the model exists, yet the first icStart is expected
        // to be counted. This holds only while the model sends that signal after its constructor
        // has returned, when spinUntil lets events run.
        started = std::make_unique<QSignalSpy>(model.get(), &ICModel::icStart);
        complete = std::make_unique<QSignalSpy>(model.get(), &ICModel::icComplete);
        EXPECT_TRUE(spinUntil([&] { return complete->count() == 1; }));
    }
};

bool logged(const vrt::test::CaptureTarget &capture, int priority, const std::string &text)
{
    // The low three bits of a syslog priority are the severity and the rest is the facility. A
    // record of priority 27 gives 27 & 7 = 3, an error, so the match does not depend on the
    // facility.
    for (const auto &r : capture.records())
        if ((r.priority & 7) == priority && r.text == text)
            return true;
    return false;
}

// A model made in the test: one check on construction, the rows and roles
// of the result list, the notice of the outcome.
TEST(ICModelCheck, OneCheckOnConstructionFillsTheTable)
{
    REQUIRE_ISOLATION();
    isolated([] {
        CheckedModel checked("0");
        ICModel &model = *checked.model;
        EXPECT_EQ(checked.started->count(), 1);
        EXPECT_EQ(checksAsked(checked.service), 1u);

        ASSERT_EQ(model.rowCount(), 4);
        EXPECT_EQ(model.columnCount(), 2);
        // QML delegates reach the roles by these names, so renaming one breaks the view without
        // any compile error.
        EXPECT_EQ(model.roleNames().value(ICModel::Name), "name");
        EXPECT_EQ(model.roleNames().value(ICModel::State), "state");
        EXPECT_EQ(model.roleNames().value(ICModel::FileType), "fileType");
        const struct {
            const char *name;
            int state, type;
        } rows[] = {{"/opt/vrt/bin/vrtd", ICModel::StatusTrusted, ICModel::VQR},
                    {"/opt/vrt/lib/libvrtcore.so", ICModel::StatusInvalid, ICModel::VQR},
                    {"/boot/vmlinuz", ICModel::StatusMissing, ICModel::System},
                    {"/etc/vrt/defconfig", ICModel::StatusUnknown, ICModel::System}};
        for (int i = 0; i < 4; ++i) {
            const QModelIndex index = model.index(i, 0);
            EXPECT_EQ(model.data(index, ICModel::Name).toString(), rows[i].name);
            EXPECT_EQ(model.data(index, ICModel::State).toInt(), rows[i].state) << rows[i].name;
            EXPECT_EQ(model.data(index, ICModel::FileType).toInt(), rows[i].type) << rows[i].name;
            // The values are served under the model's own roles only; a view that asks for the
            // standard display role gets nothing.
            EXPECT_FALSE(model.data(index, Qt::DisplayRole).isValid());
        }
        EXPECT_FALSE(model.icError());
        EXPECT_TRUE(model.isRoot());
        EXPECT_TRUE(model.modifyEnableMode());
        EXPECT_TRUE(model.popup()->isVisible());
        EXPECT_EQ(model.popup()->currentText(), "Integrity check completed");
    });
}

// Outcomes of a check: the service's verdict, a request that never reached
// it, and a notification that cannot be read.
TEST(ICModelCheck, FailuresOfTheCheck)
{
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::TempDir dir;
        writeResultList(dir.file("filelist.json"));
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        // The target is registered for the whole process, so it is dropped again at the end of the
        // body.
        vrt::log::add_target(capture);

        // The service says the client's files failed.
        {
            DatagramPeer service;
            answerChecks(service, "1032");
            ICModel model(icOptions(service, dir), nullptr);
            QSignalSpy errorChanged(&model, &ICModel::icErrorChanged);
            QSignalSpy box(&model, &ICModel::showMessageBox);
            ASSERT_TRUE(spinUntil([&] { return errorChanged.count() == 1; }));
            EXPECT_TRUE(model.icError());
            // A verdict of the service is told by the notice and the error flag. The message box
            // is kept for a request that failed itself, as the cases further down expect.
            EXPECT_EQ(box.count(), 0);
            EXPECT_EQ(model.popup()->currentText().toStdString(), vrt::messages::error_string(1032));

            // Then a notification whose payload is no number: nothing changes.
            answerChecks(service, "abc");
            const int rows = model.rowCount();
            model.refresh();
            // The payload "abc" has no digits, so std::stoi throws, and the text libstdc++ gives
            // that exception is just "stoi". Waiting for the log line is needed because this
            // outcome changes nothing in the model that a spy could wait for.
            ASSERT_TRUE(spinUntil([&] { return logged(*capture, 3, "Failed to process message: stoi"); }));
            // Runs signals still queued from the message, so that a wrong change would show in the
            // checks below.
            QCoreApplication::processEvents();
            EXPECT_TRUE(model.icError());
            EXPECT_EQ(errorChanged.count(), 1);
            EXPECT_EQ(model.rowCount(), rows);
            EXPECT_EQ(model.pendingNotices(), 0);
        }

        // The request never reached the service: nobody at the name (short
        // send), or a service that never answers (time-out after the
        // retries, on a clock that runs only while the engine waits).
        struct Case {
            const char *what;
            bool silentPeer;
            int code;
        } cases[] = {{"no service", false, -1080}, {"silent service", true, -1022}};
        // A new peer, clock and model for each case, so the frames and signals counted belong to
        // that case alone. The model is declared after the peer and the clock because it uses both
        // until it is destroyed.
        for (const auto &c : cases) {
            DatagramPeer silent;
            JumpingClock clock;
            ICModel::Options o = icOptions(silent, dir);
            if (!c.silentPeer)
                o.engine.commandPeer = dir.file("nobody.soc");
            o.engine.clock = clock.clock();
            ICModel model(o, nullptr);
            QSignalSpy box(&model, &ICModel::showMessageBox);
            QSignalSpy complete(&model, &ICModel::icComplete);
            ASSERT_TRUE(spinUntil([&] { return complete.count() == 1; })) << c.what;
            ASSERT_EQ(box.count(), 1) << c.what;
            EXPECT_EQ(box.at(0).at(0).toString(), "Error");
            EXPECT_EQ(box.at(0).at(1).toString().toStdString(), vrt::messages::error_string(c.code)) << c.what;
            EXPECT_TRUE(model.icError()) << c.what;
            if (c.silentPeer) {
                EXPECT_EQ(checksAsked(silent), 9u) << "every attempt of the engine";
            }
        }
        vrt::log::drop_targets();
    });
}

// Two notices with the same text show once; a different one waits and
// shows two ticks later; a lone notice goes after five.
TEST(ICModelNotices, DuplicatesFoldAndOthersQueue)
{
    REQUIRE_ISOLATION();
    isolated([] {
        CheckedModel checked("0");
        ICModel &model = *checked.model;
        PopUp &popup = *model.popup();
        // Laid out at the display scale MyDevice reports for the screen.
        const double dp = MyDevice().dp();
        // With a scale of exactly 1 the size check below would pass even if the pop-up ignored the
        // scale. At 1.25, for example, the title has to be 352 by 62, since 352.5 and 62.5 are cut
        // to whole numbers.
        EXPECT_NE(dp, 1.0) << "a screen of 96 dpi cannot tell the scale from none";
        EXPECT_EQ(popup.titleWidget()->size(), QSize(int(282 * dp), int(50 * dp)));
        // Called by name through Qt's meta-object system, which reaches a slot whatever its
        // access. The result is not looked at: if a slot were renamed, the calls would do nothing
        // and only the expectations below would fail.
        const auto show = [&](const char *text, int type) {
            QMetaObject::invokeMethod(&model, "showPopup", Q_ARG(QString, "Title"), Q_ARG(QString, text), Q_ARG(int, type));
        };
        const auto tick = [&] { QMetaObject::invokeMethod(&model, "onMessageTimerTimeout"); };

        // The pop-up already shows this text from the first check, so nothing is queued for it.
        // Failure A then waits once although it is shown twice, which leaves one notice pending,
        // and Failure B makes it two.
        show("Integrity check completed", 1);
        show("Failure A", 3);
        show("Failure A", 3);
        EXPECT_EQ(model.pendingNotices(), 1);
        show("Failure B", 3);
        EXPECT_EQ(model.pendingNotices(), 2);
        tick();
        EXPECT_EQ(popup.currentText(), "Integrity check completed");
        tick();
        EXPECT_EQ(popup.currentText(), "Failure A");
        EXPECT_EQ(model.pendingNotices(), 1);
        // The same text again only keeps it longer.
        tick();
        // Failure A came up at the second tick and is one tick old here. Repeating it starts its
        // two ticks again: the next tick leaves it in place and only the one after brings Failure
        // B. Without the restart, Failure B would already be there at the next tick.
        show("Failure A", 3);
        tick();
        EXPECT_EQ(popup.currentText(), "Failure A");
        tick();
        EXPECT_EQ(popup.currentText(), "Failure B");
        // Failure B has nothing waiting behind it, so the longer limit applies: after four ticks
        // it is still there and the fifth hides it.
        for (int i = 0; i < 4; ++i)
            tick();
        EXPECT_TRUE(popup.isVisible());
        tick();
        EXPECT_FALSE(popup.isVisible());
    });
}

// Recalculating as root happens in the process; success is followed by a
// new check, failure by the "Error" box alone.
TEST(ICModelCompute, SuccessChecksAgain)
{
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::TempDir dir;
        writeResultList(dir.file("filelist.json"));
        // The second case names a folder that does not exist, so the calculation has no lists to
        // work from and fails.
        struct Case {
            std::string lists;
            bool success;
        } cases[] = {{dir.path(), true}, {dir.file("missing"), false}};
        for (const auto &c : cases) {
            DatagramPeer service;
            answerChecks(service, "0");
            ICModel::Options o = icOptions(service, dir);
            // This replaces the whole set of paths, including the result list set by icOptions,
            // which is why that one is set again on the next line.
            o.engine.integrityPaths = vrt::test::installFixture(dir.path(), c.lists);
            o.engine.integrityPaths.resultList = dir.file("filelist.json");
            ICModel model(o, nullptr);
            QSignalSpy started(&model, &ICModel::icStart);
            QSignalSpy complete(&model, &ICModel::icComplete);
            QSignalSpy computed(&model, &ICModel::computeComplete);
            QSignalSpy box(&model, &ICModel::showMessageBox);
            // The first check has to be over before compute() is called. Otherwise the second
            // icComplete awaited below could not be put down to the calculation.
            ASSERT_TRUE(spinUntil([&] { return complete.count() == 1; }));
            model.compute();
            ASSERT_TRUE(spinUntil([&] { return computed.count() == 1; }));
            if (c.success) {
                ASSERT_TRUE(spinUntil([&] { return complete.count() == 2; }));
                EXPECT_EQ(started.count(), 2);
                EXPECT_EQ(checksAsked(service), 2u);
                EXPECT_EQ(box.count(), 0);
            } else {
                // Gives a wrongly started second check a chance to send its signal before the
                // count is compared.
                QCoreApplication::processEvents();
                EXPECT_EQ(started.count(), 1);
                ASSERT_EQ(box.count(), 1);
                EXPECT_EQ(box.at(0).at(1).toString().toStdString(), vrt::messages::error_string(1035));
            }
        }
    });
}

TEST(DistICModel, ChecksAFolderAgainstItsLists)
{
    REQUIRE_ISOLATION();
    isolated([] {
        vrt::test::TempDir dir;
        ASSERT_EQ(mkdir(dir.file("lib").c_str(), 0755), 0);
        ASSERT_TRUE(vrt::test::writeDistList(dir.path(), {"install.sh", "README"}));
        ASSERT_TRUE(vrt::test::writeDistList(dir.file("lib"), {"libvrtcore.so"}));
        // Written after the list was made, so the stored checksum no longer fits the content. This
        // is the one error expected among the three files.
        writeText(dir.file("lib/libvrtcore.so"), "changed");

        DistICModel model;
        EXPECT_EQ(model.columnCount(), 3);
        EXPECT_EQ(model.roleNames().value(DistICModel::CheckSum), "checkSum");
        EXPECT_FALSE(model.data(model.index(0, 0), DistICModel::Name).isValid()) << "empty";

        // One list takes the names of all three signals, so the comparison proves their order too,
        // and that the two outcomes do not both arrive within the awaited pair.
        QStringList order;
        QObject::connect(&model, &DistICModel::distICStarted, [&] { order << "distICStarted"; });
        QObject::connect(&model, &DistICModel::distICCompleted, [&] { order << "distICCompleted"; });
        QObject::connect(&model, &DistICModel::distICFailed, [&] { order << "distICFailed"; });
        model.refresh(QString::fromStdString(dir.path()));
        ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
        EXPECT_EQ(order, QStringList({"distICStarted", "distICCompleted"}));
        // Two files from the list of the top folder and one from the list in lib: the search has
        // to go down into subfolders.
        ASSERT_EQ(model.rowCount(), 3);
        int errors = 0;
        for (int i = 0; i < 3; ++i) {
            const QModelIndex index = model.index(i, 0);
            const QString name = model.data(index, DistICModel::Name).toString();
            const int state = model.data(index, DistICModel::State).toInt();
            EXPECT_EQ(state, name.endsWith("libvrtcore.so") ? DistICModel::StatusError : DistICModel::StatusSuccess)
                << name.toStdString();
            errors += state == DistICModel::StatusError;
            const QString sum = model.data(index, DistICModel::CheckSum).toString();
            // 64 hexadecimal digits are 32 bytes, a 256-bit checksum. It is expected for the
            // changed file as well, not just for those that match.
            EXPECT_EQ(sum.size(), 64);
            EXPECT_EQ(sum, sum.toUpper());
        }
        EXPECT_EQ(errors, 1);

        // An empty folder and a missing one: started, then failed, no rows.
        vrt::test::TempDir empty;
        for (const std::string &path : {empty.path(), dir.file("absent")}) {
            order.clear();
            model.refresh(QString::fromStdString(path));
            ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
            EXPECT_EQ(order, QStringList({"distICStarted", "distICFailed"})) << path;
            // The model still held three rows from the successful run before this loop, so a
            // failed run has to clear them.
            EXPECT_EQ(model.rowCount(), 0);
        }
    });
}

// The dialog's side-bar: home first, no tmpfs, no snap mounts; a cancelled
// dialog gives nothing.
TEST(DistICModel, FolderDialogPlaces)
{
    REQUIRE_ISOLATION();
    isolated([] {
        ASSERT_EQ(mkdir("/tmp/snap-core", 0755), 0);
        // A bind mount of the root gives a real volume that is no tmpfs, so only the "snap" in its
        // path can keep it out of the list.
        ASSERT_EQ(mount("/", "/tmp/snap-core", nullptr, MS_BIND, nullptr), 0);
        const QList<QStorageInfo> volumes{QStorageInfo("/"), QStorageInfo("/tmp/snap-core"), QStorageInfo("/dev/shm")};
        // Makes sure that the third volume really tests the rule about the file system type.
        ASSERT_EQ(volumes[2].fileSystemType(), "tmpfs");
        EXPECT_EQ(DistICModel::sidebarPlaces("/home/operator", volumes), QStringList({"/home/operator", "/"}));

        // The mounts of the machine are not known beforehand, so only the rules are checked here.
        // The first entry is skipped in the loop because it is the given home folder and not a
        // volume.
        const QStringList mounted = DistICModel::sidebarPlaces("/home/operator", QStorageInfo::mountedVolumes());
        EXPECT_EQ(mounted.first(), "/home/operator");
        EXPECT_TRUE(mounted.contains("/"));
        for (const QString &place : mounted.mid(1)) {
            EXPECT_FALSE(place.contains("snap")) << place.toStdString();
            EXPECT_NE(QStorageInfo(place).fileSystemType(), "tmpfs") << place.toStdString();
        }

        DistICModel model;
        QList<QUrl> sidebar;
        // Has to be set before selectFolder(), which does not return until the dialog is closed.
        // The side-bar is read here because the dialog is out of reach afterwards.
        vrt::test::window::onNextFileDialog([&](QFileDialog &dialog) {
            sidebar = dialog.sidebarUrls();
            dialog.reject();
        });
        EXPECT_EQ(model.selectFolder(), QString());
        ASSERT_FALSE(sidebar.isEmpty());
        EXPECT_EQ(sidebar.first().toLocalFile(), DistICModel::homeFolder());
    });
}

struct ScheduleFixture {
    DatagramPeer config;
    // Settings commands are answered with 0, which the model reports as done, until a test scripts
    // another answer.
    ScheduleFixture() { config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(0)}}); }
    UserInterface::HUI::Options options() const { return engineOptions("/tmp/no-command.soc", config.name()); }
};

// Saves and waits for the model's answer: true for done, false for error.
bool save(ICScheduleSettingsModel &model)
{
    // The spies have to exist before onSave(): a schedule out of range is refused inside that
    // call, and a spy attached later would miss the signal and wait in vain.
    QSignalSpy done(&model, &ICScheduleSettingsModel::setScheduleDone);
    QSignalSpy error(&model, &ICScheduleSettingsModel::setScheduleError);
    model.onSave();
    EXPECT_TRUE(spinUntil([&] { return done.count() + error.count() == 1; }));
    return done.count() == 1;
}

TEST(ICScheduleSettingsModel, ReadsTheServicesSettings)
{
    REQUIRE_ISOLATION();
    isolated([] {
        ScheduleFixture f;
        {
            // No settings file exists yet in the fresh /etc/vrt, so these are the defaults:
            // switched on, 17:00, all seven days.
            ICScheduleSettingsModel model(f.options(), nullptr);
            EXPECT_TRUE(model.enableRegularIcControlSettings());
            EXPECT_EQ(model.hourICScheduleSettings(), 17);
            EXPECT_EQ(model.minuteICScheduleSettings(), 0);
            EXPECT_EQ(model.dowICScheduleSettings(), QList<bool>({true, true, true, true, true, true, true}));
        }
        // Day 0 and day 7 are both Sunday; saved, Sunday is 7.
        writeText(kSettingsFile, R"({"enabled": false, "schedule": {"hour": 6, "minute": 45, "week_days": [0, 2, 7]}})");
        // The constructor reads the file, so the model is made after the file is written. Days 0
        // and 7 both land on index 6, as (0 + 6) % 7 and (7 + 6) % 7 are 6, and day 2 lands on
        // index 1. That makes three stored days but two set entries, saved as [2,7].
        ICScheduleSettingsModel model(f.options(), nullptr);
        EXPECT_FALSE(model.enableRegularIcControlSettings());
        EXPECT_EQ(model.hourICScheduleSettings(), 6);
        EXPECT_EQ(model.minuteICScheduleSettings(), 45);
        EXPECT_EQ(model.dowICScheduleSettings(), QList<bool>({false, true, false, false, false, false, true}));
        model.username = "operator";
        EXPECT_TRUE(save(model));
        ASSERT_EQ(f.config.frames().size(), 1u);
        // The text can be compared exactly because nlohmann::json keeps the keys of an object
        // sorted by default, whatever the order in which they were set.
        EXPECT_EQ(f.config.frames()[0].payload,
                  R"({"data":{"enabled":false,"schedule":{"hour":6,"minute":45,"week_days":[2,7]}},"type":13,"user":"operator"})");

        // A writer stores and tells only a change.
        QSignalSpy hour(&model, &ICScheduleSettingsModel::hourICScheduleChanged);
        // The model already holds 6, so this call is silent and the single signal counted comes
        // from the 7.
        model.setHourICScheduleSettings(6);
        model.setHourICScheduleSettings(7);
        EXPECT_EQ(hour.count(), 1);
    });
}

TEST(ICScheduleSettingsModel, SavesWhatThePanelSet)
{
    REQUIRE_ISOLATION();
    isolated([] {
        ScheduleFixture f;
        ICScheduleSettingsModel model(f.options(), nullptr);
        model.username = "operator";
        // The accepted rows include both ends of the range, 23:59 and 0:00; the refused ones
        // include the first values beyond it, hour 24, minute 60 and hour -1. A schedule without
        // days is accepted and sent as an empty list.
        struct Case {
            bool enabled;
            int hour, minute;
            QList<bool> days;
            const char *payload; // null: refused, nothing sent
        } cases[] = {
            {true, 3, 30, {true, false, true, false, true, false, false},
             R"({"data":{"enabled":true,"schedule":{"hour":3,"minute":30,"week_days":[1,3,5]}},"type":13,"user":"operator"})"},
            {true, 23, 59, {false, false, false, false, false, false, false},
             R"({"data":{"enabled":true,"schedule":{"hour":23,"minute":59,"week_days":[]}},"type":13,"user":"operator"})"},
            {false, 0, 0, {false, false, false, false, false, false, true},
             R"({"data":{"enabled":false,"schedule":{"hour":0,"minute":0,"week_days":[7]}},"type":13,"user":"operator"})"},
            // An hour or minute past the clock would be cut to 8 bits and
            // run the check at a time nobody chose.
            {true, 300, 0, {true, true, true, true, true, true, true}, nullptr},
            {true, 24, 0, {true, true, true, true, true, true, true}, nullptr},
            {true, 12, 60, {true, true, true, true, true, true, true}, nullptr},
            {true, -1, 0, {true, true, true, true, true, true, true}, nullptr},
        };
        for (const auto &c : cases) {
            // The setters take any number, so a refused hour or minute stays in the model until
            // the next case overwrites it. The range is checked by onSave() alone.
            model.setEnableRegularIcControlSettings(c.enabled);
            model.setHourICScheduleSettings(c.hour);
            model.setMinuteICScheduleSettings(c.minute);
            model.setDowICScheduleSettings(c.days);
            // The peer keeps the frames of earlier cases, so only the growth of the list tells
            // whether this case sent something.
            const size_t before = f.config.frames().size();
            EXPECT_EQ(save(model), c.payload != nullptr) << c.hour << ":" << c.minute;
            const auto frames = f.config.frames();
            if (!c.payload) {
                EXPECT_EQ(frames.size(), before);
                continue;
            }
            ASSERT_EQ(frames.size(), before + 1);
            EXPECT_EQ(frames.back().code, CFG_SET_INTEGRITY_SETTINGS);
            EXPECT_EQ(frames.back().payload, c.payload);
        }

        // The service refuses, or never answers (its five minutes pass on
        // a clock that runs only while the engine waits).
        f.config.script(CFG_SET_INTEGRITY_SETTINGS, {{REPLY_FINISH_TYPE, int32Payload(1080)}});
        EXPECT_FALSE(save(model));
        JumpingClock clock;
        DatagramPeer silent;
        auto o = engineOptions("/tmp/no-command.soc", silent.name());
        o.clock = clock.clock();
        // A new model starts from the defaults, whose 17:00 is within range, so its save does
        // reach the silent service.
        ICScheduleSettingsModel stalled(o, nullptr);
        EXPECT_FALSE(save(stalled));
        // A settings command is sent once and then awaited, unlike the integrity check, which is
        // sent nine times to a silent service.
        EXPECT_EQ(silent.frames().size(), 1u);
    });
}

} // namespace

#undef REQUIRE_ISOLATION

} // namespace models_test
