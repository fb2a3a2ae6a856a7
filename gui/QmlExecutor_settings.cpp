// The GUI settings the window shows, written back through the engine, and
// the desktop's autostart entry of the client kept in line with them.
#include "QmlExecutor.h"

#include "Executor.h"

#include "log/log.h"
#include "settings/general_settings.h"
#include "settings/gui_settings.h"
#include "settings/personals.h"
#include "settings/safe_file.h"

#include <QSystemTrayIcon>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Keeps the GUI settings, the flags behind the QML properties and the user's autostart entry in
// step. A setter ignores an unchanged value; otherwise it sends the new one to the engine, stores
// it and emits its signal. refreshGUISettings() works the other way, from the settings file to the
// flags and the entry. The entry lies in the home of guiUser() and is rewritten as a whole.
// Rewriting needs an existing entry, so a missing one has to be copied from the system's desktop
// files first.
constexpr char kHiddenKey[] = "Hidden=";
constexpr char kMateKey[] = "X-MATE-Autostart-enabled=";
constexpr char kGnomeKey[] = "X-GNOME-Autostart-enabled=";
// A desktop entry is a few lines; anything far larger is not one.
constexpr size_t kDesktopFileLimit = 1 << 20;

// The ids mean something only when `known` is true; until then they hold -1, and callers must not
// pass them on as an owner.
struct Account {
    std::string home;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    bool known = false;
};

Account accountOf(const std::string &user)
{
    Account a;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    // getpwnam_r returns 0 with a null result when the user does not exist, so both are tested. An
    // entry too large for the buffer is an error and also gives an unknown account.
    if (user.empty() || getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return a;
    // Copied into a string because pw_dir points into the local buffer, which is gone after the
    // return.
    a.home = found->pw_dir ? found->pw_dir : "";
    a.uid = found->pw_uid;
    a.gid = found->pw_gid;
    a.known = true;
    return a;
}

// The user's own entry is read without following a link at its name: a
// process with raised rights must not copy a file a link points at into
// the user's folder.
bool readOwnFile(const std::string &path, std::string &text)
{
    // O_NONBLOCK keeps the open from hanging on a pipe put at this name; the regular-file test
    // below then turns it down.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kDesktopFileLimit;
    std::string content;
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read broken off by a signal is tried again rather than taken for a failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Zero is the end of the file and a success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(n));
        // The size is checked again while reading, as the file may grow after fstat.
        ok = content.size() <= kDesktopFileLimit;
    }
    ::close(fd);
    // The caller's text changes only on full success, never to a partly read file.
    if (ok)
        text.swap(content);
    return ok;
}

// `name` inside the folder `parent` (a descriptor), made with mode 0755 and
// given to the user when missing; a link there is refused. The folder's
// descriptor, or -1.
int openOrMakeFolder(int parent, const char *name, const Account &account)
{
    // Creating first and looking at the error afterwards leaves no gap between a test for the
    // folder and its creation.
    if (mkdirat(parent, name, 0755) == 0) {
        const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A failed change of owner is only logged; the folder is still used.
        if (fd >= 0 && account.known && fchown(fd, account.uid, account.gid) != 0)
            vrt::log::debug("Cannot give folder \"%s\" to its user") % name;
        // The umask may have taken bits away from the mode given to mkdirat, so it is set again.
        if (fd >= 0)
            fchmod(fd, 0755);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    // A folder that was already there keeps its owner and mode.
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> lines(const std::string &text)
{
    // The text "a\n\nb\n" gives "a", "" and "b": blank lines are kept, but the final line break
    // adds no empty entry.
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

} // namespace

void QmlExecutor::createUserFiles(const std::string &user)
{
    const Personals account(user, std::string());
    const passwd *entry = user.empty() ? nullptr : getpwnam(user.c_str());
    if (!entry)
        return;
    // The entry lies in static storage that a later getpwnam call may overwrite, so the ids are
    // copied out before the loop.
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    for (const std::string &path : {account.tlsUserPath, account.logPath}) {
        // The path is split at its last slash: "/a/b/c" gives folder "/a/b" and name "c". A path
        // without a slash is skipped.
        const size_t slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos)
            continue;
        // The folder as it is, never through a link, and only the user's
        // (or root's): a folder another user planted is not written in.
        const int folder = open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct stat info {};
        if (fstat(folder, &info) != 0 || (info.st_uid != uid && info.st_uid != 0)) {
            close(folder);
            continue;
        }
        // O_EXCL: a file or a link already there is left as it is.
        const int file = openat(folder, path.c_str() + slash + 1,
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        // The file was made relative to the checked descriptor, so a folder swapped in at the same
        // path meanwhile could not receive it.
        close(folder);
        if (file < 0)
            continue;
        // The mode is set again because of the umask. Only root can give a file to another user,
        // so the change of owner is tried only then. If either step fails, the file stays and a
        // warning is logged.
        if (fchmod(file, 0644) != 0 || (geteuid() == 0 && fchown(file, uid, gid) != 0))
            vrt::log::warning("Cannot give \"%s\" to its user: %s") % path % std::strerror(errno);
        close(file);
    }
}

std::string QmlExecutor::guiUser() const
{
    // The engine's user name wins when it is set; otherwise Personals works it out.
    return engine && !engine->username.empty() ? engine->username : Personals::getGUIUsername();
}

void QmlExecutor::sendGuiSetting(int parameter, int value)
{
    if (!engine)
        return;
    UserInterface::HUI::ParameterBag bag;
    bag.numbers.push_back({parameter, value});
    engine->runEngineCommand(29, bag);
}

std::string QmlExecutor::ownAutostartFile() const
{
    const Account account = accountOf(guiUser());
    // An unknown user or an empty home gives "", which callers test for, instead of a path
    // starting at the root folder.
    return account.home.empty() ? std::string() : account.home + "/.config/autostart/vrtg.desktop";
}

// ---- properties ----

void QmlExecutor::setColorTheme(int value)
{
    // This test also ends a loop: a QML handler that writes the same value back on the change
    // signal gets no further. The other setters do the same.
    if (value == theme)
        return;
    sendGuiSetting(UserInterface::PT_GUI_THEME, value);
    // Stored before the signal, so a handler that reads the property sees the new value.
    theme = value;
    emit colorThemeChanged(value);
}

void QmlExecutor::setAutoConnect(bool value)
{
    if (value == autoConnectFlag)
        return;
    sendGuiSetting(UserInterface::PT_GUI_AUTO_CONNECT, value ? 1 : 0);
    autoConnectFlag = value;
    emit autoConnectSettingsChanged(value);
}

void QmlExecutor::setAutoDisconnect(bool value)
{
    if (value == autoDisconnectFlag)
        return;
    sendGuiSetting(UserInterface::PT_GUI_AUTO_DISCONNECT, value ? 1 : 0);
    autoDisconnectFlag = value;
    emit autoDisconnectChanged(value);
}

bool QmlExecutor::isSystemTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QmlExecutor::setMinimizeOnStart(bool value)
{
    if (value == minimizeFlag)
        return;
    sendGuiSetting(UserInterface::PT_GUI_MINIMISE, value ? 1 : 0);
    minimizeFlag = value;
    emit minimizeOnStartChanged(value);
}

void QmlExecutor::setConfirmConnectionReset(bool value)
{
    if (value == confirmResetFlag)
        return;
    sendGuiSetting(UserInterface::PT_GUI_CONFIRM_RESET, value ? 1 : 0);
    confirmResetFlag = value;
    emit confirmConnectionResetChanged(value);
}

void QmlExecutor::setAutoStart(bool value)
{
    if (value == autoStartFlag)
        return;
    // Unlike the other setters, this one changes the desktop entry first. The setting is sent and
    // the flag changed only when that worked, so a failure leaves both as they were.
    if (setAutostartEnabledInLocalConfig(value)) {
        vrt::log::info(value ? "Application autostart enabled" : "Application autostart disabled");
        sendGuiSetting(UserInterface::PT_GUI_AUTOSTART, value ? 1 : 0);
        autoStartFlag = value;
        emit autoStartChanged(value);
        return;
    }
    vrt::log::warning(value ? "Failed to enable application autostart" : "Failed to disable application autostart");
    // The window's switch flips back.
    emit autoStartChanged(autoStartFlag);
    emit showMessage(tr("Information"),
                     value ? tr("Failed to enable application autostart") : tr("Failed to disable application autostart"));
}

void QmlExecutor::onCheckAgainstCrlModeChanged()
{
    // The signal carries no value, so the current one is read from the general settings file.
    GeneralSettings settings;
    settings.loadConfig();
    if (settings.data.cert_check_against_crl == checkCrlFlag)
        return;
    checkCrlFlag = settings.data.cert_check_against_crl;
    emit checkCrlChanged();
}

// ---- the autostart entry ----

int QmlExecutor::checkAutostartIsEnabledInDesktopFile(const std::string &path) const
{
    std::string text;
    if (!vrt::settings::readRegularFile(path, text, kDesktopFileLimit, nullptr)) {
        vrt::log::info("Cannot open application autostart desktop file \"%s\" for reading") % path;
        return -1;
    }
    for (const std::string &line : lines(text)) {
        if (line.find(kHiddenKey) == std::string::npos)
            continue;
        // Hidden is the opposite of enabled: "Hidden=false" returns 1 and "Hidden=true" returns 0.
        // Another spelling, such as "True", decides nothing and the search goes on.
        const std::string value = line.substr(line.find('=') + 1);
        if (value == "false")
            return 1;
        if (value == "true")
            return 0;
    }
    // An entry without a usable Hidden line counts as enabled.
    return 1;
}

bool QmlExecutor::copyApplicationDesktopFileToLocalConfig()
{
    std::string source;
    // The system's autostart entry is preferred; the applications entry is read only when the
    // first cannot be.
    if (!vrt::settings::readRegularFile(kSystemAutostartFile, source, kDesktopFileLimit, nullptr) &&
        !vrt::settings::readRegularFile(kApplicationsDesktopFile, source, kDesktopFileLimit, nullptr)) {
        vrt::log::info("Cannot copy application desktop file to local autostart dir");
        return false;
    }
    const Account account = accountOf(guiUser());
    const std::string target = ownAutostartFile();
    // The folders are walked without following a link: a link planted in
    // the user's home must not lead a root process elsewhere.
    const int home = account.home.empty() ? -1
                                          : ::open(account.home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure at one level passes -1 down, so nothing is created below a folder that could not
    // be opened.
    const int config = home >= 0 ? openOrMakeFolder(home, ".config", account) : -1;
    const int autostart = config >= 0 ? openOrMakeFolder(config, "autostart", account) : -1;
    for (int fd : {home, config, autostart})
        if (fd >= 0)
            ::close(fd);
    const vrt::settings::FileOwner owner{account.uid, account.gid};
    // The descriptor is already closed; its number serves only to tell whether the folder chain
    // was complete. The owner is passed only for a known account, since the ids would otherwise be
    // -1.
    if (autostart < 0 ||
        vrt::settings::replaceFile(target, source, 0755, account.known ? &owner : nullptr).stage !=
            vrt::settings::ReplaceFileResult::done) {
        vrt::log::info("Cannot open file \"%s\" for writing") % target;
        return false;
    }
    return true;
}

bool QmlExecutor::setAutostartEnabledInLocalConfig(bool enabled)
{
    const std::string path = ownAutostartFile();
    std::string text;
    // A missing entry is a failure here, not a reason to create one.
    if (path.empty() || !readOwnFile(path, text)) {
        vrt::log::info("Cannot open file \"%s\" for reading") % path;
        return false;
    }
    std::string out;
    for (const std::string &line : lines(text)) {
        // Old lines for the three keys are dropped before new ones are added, so repeated calls do
        // not pile up duplicates. Blank lines go as well.
        if (line.empty() || line.find(kHiddenKey) != std::string::npos || line.find(kMateKey) != std::string::npos ||
            line.find(kGnomeKey) != std::string::npos)
            continue;
        out += line + "\n";
    }
    // Hidden has the reverse sense of the two desktop keys: enabling writes Hidden=false and sets
    // both others to true.
    out += std::string(kHiddenKey) + (enabled ? "false" : "true") + "\n";
    out += std::string(kMateKey) + (enabled ? "true" : "false") + "\n";
    out += std::string(kGnomeKey) + (enabled ? "true" : "false") + "\n";
    const Account account = accountOf(guiUser());
    const vrt::settings::FileOwner owner{account.uid, account.gid};
    if (vrt::settings::replaceFile(path, out, 0755, account.known ? &owner : nullptr).stage !=
        vrt::settings::ReplaceFileResult::done) {
        vrt::log::info("Cannot open file \"%s\" for writing") % path;
        return false;
    }
    return true;
}

void QmlExecutor::refreshGUISettings()
{
    GuiSettings settings(guiUser());
    settings.loadConfig();
    const GuiSettingsData &d = settings.data;
    if (d.color_theme != theme) {
        theme = d.color_theme;
        emit colorThemeChanged(theme);
    }
    // Changes the flag before notifying and stays silent when nothing changed. No command is sent
    // to the engine, because these values came from the settings file.
    const auto follow = [](bool &flag, bool value, auto notify) {
        if (flag == value)
            return;
        flag = value;
        notify(value);
    };
    follow(autoConnectFlag, d.auto_connect, [this](bool v) { emit autoConnectSettingsChanged(v); });
    follow(autoDisconnectFlag, d.auto_disconnect, [this](bool v) { emit autoDisconnectChanged(v); });
    follow(minimizeFlag, d.minimize_on_start, [this](bool v) { emit minimizeOnStartChanged(v); });
    follow(confirmResetFlag, d.confirm_connection_reset, [this](bool v) { emit confirmConnectionResetChanged(v); });
    follow(heartbeatFlag, d.confirm_enable_Heartbeat, [this](bool v) { emit enableHeartbeatChanged(v); });

    // The settings file decides; the desktop entries are brought to it.
    const bool wanted = d.auto_start;
    const std::string own = ownAutostartFile();
    // -1 stands for no home or an unreadable entry, and leads to the system's entry below.
    int current = own.empty() ? -1 : checkAutostartIsEnabledInDesktopFile(own);
    bool needsCopy = false;
    if (current == -1) {
        current = checkAutostartIsEnabledInDesktopFile(kSystemAutostartFile);
        // A copy is planned only when the system's autostart entry could be read.
        needsCopy = current != -1;
    }
    if (current != -1) {
        // Suppose autostart is wanted, the user has no entry and the system's says Hidden=true:
        // current is 0, so 1 is sent, the entry is copied, and the call below turns it to
        // Hidden=false.
        if (current != (wanted ? 1 : 0))
            sendGuiSetting(UserInterface::PT_GUI_AUTOSTART, wanted ? 1 : 0);
        if (needsCopy && !copyApplicationDesktopFileToLocalConfig())
            vrt::log::error("Failed to copy settings to .desktop");
    }
    // Has to follow the copy, which provides the file it edits. It runs even when the entry
    // already agrees, and the flag follows the settings file whatever it returns.
    setAutostartEnabledInLocalConfig(wanted);
    follow(autoStartFlag, wanted, [this](bool v) { emit autoStartChanged(v); });
}
