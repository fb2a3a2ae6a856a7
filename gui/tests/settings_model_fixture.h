// What the settings models' tests share. Every case runs as root in mount
// and network namespaces of its own (tmpfs over /etc/vrt, /tmp and
// /dev/shm), so the settings files are the real system paths and the
// scripted configuration service's socket name is private; the GUI engine
// sends its commands to that service for real.
#pragma once

#include "datagram_peer.h"
#include "log_capture.h"
#include "recording_engine.h"
#include "test_util.h"

#include "hui/codes.h"
#include "log/log.h"

#include <QMetaMethod>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace settingsmodeltest {

// The models' second constructor without an engine: their saves fail.
inline Executor *const kNoEngine = nullptr;

inline bool canRun()
{
    return getuid() == 0 && vrt::test::canIsolate();
}

#define SETTINGS_MODEL_ISOLATED(...)                                                   \
    do {                                                                               \
        if (!settingsmodeltest::canRun())                                              \
            GTEST_SKIP() << "needs root and namespaces";                               \
        EXPECT_EQ(vrt::test::runIsolated({"/etc/vrt", "/tmp", "/dev/shm"}, __VA_ARGS__), 0); \
    } while (0)

// The configuration service: every settings command is answered with
// `answer` as its finishing result.
class Service {
public:
    explicit Service(int answer = 0)
    {
        answerWith(answer);
        auto options = guitest::quickOptions(dir, Executor::kNoWorker);
        options.engine.configPeer = config.name();
        engine = std::make_unique<guitest::RecordingEngine>(options);
        engine->realCommands = true;
        engine->username = "root";
        vrt::log::drop_targets();
        vrt::log::options().threshold = 7;
        vrt::log::add_target(log);
    }
    ~Service() { vrt::log::drop_targets(); }

    void answerWith(int answer)
    {
        for (int type : {CFG_SET_PROXY_SETTINGS, CFG_RESET_PROXY_PASSWORD, CFG_SET_GENERAL_SETTINGS,
                         CFG_SET_TLS_GLOBAL_SETTINGS})
            config.script(type, {{REPLY_FINISH_TYPE, executor_test::le32(answer)}});
    }

    // The configuration commands received, as their compact JSON texts.
    std::vector<std::string> received() const
    {
        std::vector<std::string> out;
        for (const auto &frame : config.frames())
            out.push_back(frame.payload);
        return out;
    }

    bool logged(int priority, const std::string &text) const
    {
        for (const auto &record : log->records())
            if ((record.priority & 7) == priority && record.text == text)
                return true;
        return false;
    }
    bool logMentions(const std::string &text) const
    {
        for (const auto &record : log->records())
            if (record.text.find(text) != std::string::npos)
                return true;
        return false;
    }

    vrt::test::TempDir dir;
    vrt::test::DatagramPeer config;
    std::unique_ptr<guitest::RecordingEngine> engine;
    std::shared_ptr<vrt::test::CaptureTarget> log = std::make_shared<vrt::test::CaptureTarget>("settings-models");
};

// Replaces a settings file as the service does: a new file renamed over it.
inline void put(const std::string &path, const std::string &text)
{
    const std::string fresh = path + ".new";
    vrt::test::writeFile(fresh, vrt::test::Bytes(text.begin(), text.end()));
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0) << path;
}

// Starts the model's save and waits, with the event loop running, for its
// end: whether it succeeded and the user's text of why not.
template <class Model>
std::pair<bool, QString> saveAndWait(Model &model)
{
    QSignalSpy done(&model, &Model::saveFinished);
    model.save();
    // Events processed, not a loop of its own: a quit asked for earlier in
    // this process ends every new loop at once.
    if (!QTest::qWaitFor([&] { return !done.isEmpty(); }, 60000))
        return {false, QStringLiteral("no end of the save")};
    return {done.front().at(0).toBool(), done.front().at(1).toString()};
}

// Counts every value signal the object's own class declares (not the
// progress of a save): the names emitted since the last take(), in
// declaration order, one entry per emission.
class Signals {
public:
    explicit Signals(QObject *object)
    {
        const QMetaObject *meta = object->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() != QMetaMethod::Signal)
                continue;
            if (method.name() == "savingChanged" || method.name() == "saveFinished" ||
                method.name() == "proxyPasswordReset")
                continue;
            names.push_back(method.name().toStdString());
            spies.push_back(std::make_unique<QSignalSpy>(object, method));
        }
    }

    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < spies.size(); ++i) {
            for (int n = 0; n < spies[i]->count(); ++n)
                out.push_back(names[i]);
            spies[i]->clear();
        }
        return out;
    }

    // The arguments of the emissions of `name` since the last take().
    QList<QList<QVariant>> arguments(const std::string &name) const
    {
        for (size_t i = 0; i < spies.size(); ++i)
            if (names[i] == name)
                return *spies[i];
        return {};
    }

private:
    std::vector<std::string> names;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
};

// A property written as QML writes it, and the signals that answer.
struct Write {
    const char *property;
    QVariant value;
    std::vector<std::string> emitted;
};

inline void expectWrites(QObject &model, const std::vector<Write> &writes)
{
    Signals spy(&model);
    for (const Write &w : writes) {
        ASSERT_TRUE(model.setProperty(w.property, w.value)) << w.property;
        EXPECT_EQ(model.property(w.property), w.value) << w.property;
        EXPECT_EQ(spy.take(), w.emitted) << w.property << " = " << w.value.toString().toStdString();
    }
}

// One key of a settings file, its value, and what a refresh then shows.
struct KeyEdit {
    const char *key;
    const char *json;
    const char *property;
    QVariant shown;
    std::vector<std::string> emitted;
};

// For each edit: the file holds that one key, the model (on defaults)
// refreshes, shows the value and announces exactly that change; the file
// then goes and the defaults come back with the same signal.
template <class Model>
void expectKeyEdits(Model &model, const std::string &path, const std::vector<KeyEdit> &edits)
{
    Signals spy(&model);
    for (const KeyEdit &e : edits) {
        put(path, std::string("{\"") + e.key + "\": " + e.json + "}");
        model.refresh();
        EXPECT_EQ(model.property(e.property), e.shown) << e.key;
        EXPECT_EQ(spy.take(), e.emitted) << e.key;
        ASSERT_EQ(unlink(path.c_str()), 0);
        model.refresh();
        EXPECT_EQ(spy.take(), e.emitted) << e.key << " back to the default";
    }
}

// What a settings file that cannot be loaded gives: the defaults. Each case
// follows a file whose `key` holds `changed` (shown by `property`), so the
// fall back is seen, announced by `signal` alone.
template <class Model>
void expectUnloadableFilesGiveDefaults(Model &model, const std::string &path, const std::string &key,
                                       const std::string &changed, const char *property, const std::string &signal)
{
    Signals spy(&model);
    const QVariant defaultValue = model.property(property);
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"not JSON", [&] { put(path, "{\"" + key + "\": "); }},
        {"a key of the wrong kind", [&] { put(path, "{\"" + key + "\": {\"nested\": 1}}"); }},
        {"a fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }},
        {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }},
    };
    for (const auto &[name, plant] : cases) {
        put(path, "{\"" + key + "\": " + changed + "}");
        model.refresh();
        ASSERT_NE(model.property(property), defaultValue) << name;
        spy.take();
        ASSERT_EQ(std::remove(path.c_str()), 0);
        plant();
        model.refresh();
        EXPECT_EQ(model.property(property), defaultValue) << name;
        EXPECT_EQ(spy.take(), std::vector<std::string>{signal}) << name;
        ASSERT_EQ(std::remove(path.c_str()), 0) << name;
    }
}

} // namespace settingsmodeltest
