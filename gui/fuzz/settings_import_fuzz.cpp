// The settings exchange file as the user imports it: the input is the file.
// The engine's commands are recorded, never run; the settings files land
// in a home and an /etc/vrt of the process's own, emptied after each input.
// Beyond not crashing: the import ends exactly once, only the profile,
// connection, proxy and GUI-settings commands go out, every connection
// follows the profile it names, no number sent is negative, and a success
// is never claimed over a part that was reported as not imported.
#include "fuzz_app.h"
#include "QmlExecutor.h"
#include "recording_engine.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr char kSystemFolder[] = "/etc/vrt";

bool writeProcFile(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// A mount namespace (inside a user namespace of its own when not root)
// with tmpfs over the user's home and the system settings folder, so that
// what the import writes reaches no real file; false when none can be had.
bool privateFolders(const std::string &home)
{
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS) != 0)
            return false;
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !writeProcFile("/proc/self/setgroups", "deny") ||
               !writeProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
               !writeProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", home.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    // Without the folder the system sections fail to save, which is fine.
    struct stat st {};
    if (stat(kSystemFolder, &st) == 0 &&
        mount("tmpfs", kSystemFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
        return false;
    return true;
}

struct Fixture {
    std::string home;
    std::string input;
    guitest::RecordingEngine *engine = nullptr;
    QmlExecutor *controller = nullptr;
    int ends = 0;
    bool lastEnd = false;
    int reports = 0;
};

Fixture &fixture()
{
    static Fixture *made = [] {
        startFuzzApplication("settings_import_fuzz");
        auto *f = new Fixture;
        const passwd *user = getpwuid(getuid());
        if (!user || !user->pw_dir || !privateFolders(user->pw_dir)) {
            std::fprintf(stderr, "settings_import_fuzz: no private home and /etc/vrt can be had (needs root or "
                                 "user namespaces); refusing to write the real settings files\n");
            // Not a finding of the fuzzer's: no exit handler reports it.
            std::_Exit(1);
        }
        f->home = user->pw_dir;
        mkdir((f->home + "/in").c_str(), 0700);
        f->input = f->home + "/in/import.json";

        Executor::Options o;
        // Names nobody binds; the recording engine runs no command anyway.
        o.engine.commandPeer = f->home + "/in/no-service";
        o.engine.configPeer = f->home + "/in/no-config-service";
        o.engine.semaphore = "/vrt_import_fuzz_" + std::to_string(getpid());
        o.engine.logPath = f->home + "/in/vrt.log";
        o.engine.configPath = f->home + "/in/cfg.xml";
        o.engine.systemConfigPath = f->home + "/in/system-cfg.xml";
        o.engine.configTemplatePath = f->home + "/in/defconfig.xml";
        o.engine.loadCrypto = false;
        o.tlsPeer = f->home + "/in/no-tls-service";
        o.tlsOwn = "";
        o.flags = Executor::kNoWorker;
        f->engine = new guitest::RecordingEngine(o);
        // Open already; no name is left behind in /dev/shm.
        sem_unlink(o.engine.semaphore.c_str());
        f->engine->username = user->pw_name;
        f->controller = new QmlExecutor(f->engine, nullptr);
        QObject::connect(f->controller, &QmlExecutor::importSettingsEnd, [f](bool ok) {
            ++f->ends;
            f->lastEnd = ok;
        });
        QObject::connect(f->controller, &QmlExecutor::showMessage, [f](QString, QString) { ++f->reports; });
        return f;
    }();
    return *made;
}

// Everything the last import wrote, so that each input starts from the
// same empty settings.
void emptyFolders(const Fixture &f)
{
    for (const std::string &folder : {f.home, std::string(kSystemFolder)}) {
        std::error_code error;
        for (const auto &entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path() != f.home + "/in")
                std::filesystem::remove_all(entry.path(), error);
    }
}

void check(const Fixture &f)
{
    if (f.ends != 1)
        abort();
    if (f.lastEnd && f.reports != 0)
        abort();
    std::string profile;
    bool profileSeen = false;
    int proxies = 0;
    for (const guitest::Command &c : f.engine->all()) {
        switch (c.number) {
        case 6:
            profile = c.text(UserInterface::PT_ACCOUNT_NAME);
            profileSeen = true;
            break;
        case 18:
            if (!profileSeen || c.text(UserInterface::PT_OWNER_ACCOUNT) != profile)
                abort();
            break;
        case 26:
            if (++proxies > 1)
                abort();
            break;
        case 29: // the autostart entry brought to the imported settings
            continue;
        default:
            abort();
        }
        for (const auto &p : c.bag.numbers)
            if (p.value < 0)
                abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    {
        std::ofstream out(f.input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    f.ends = 0;
    f.reports = 0;
    f.engine->forget();
    f.controller->importSettings(QString::fromStdString(f.input));
    QCoreApplication::processEvents();
    check(f);
    emptyFolders(f);
    return 0;
}
