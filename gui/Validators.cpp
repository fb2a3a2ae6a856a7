/*
 * Checks what users type, reads a password policy out of a number, runs the file dialog and opens
 * web links in a browser. The email, address and port checks tell Intermediate, for unfinished
 * text, from Invalid. For a link, openLink picks the user and the browser and starts a thread,
 * openLinkWith checks the address and tries programs, and runAndWait forks the child, which
 * changes account first when asked to. Launch carries the prepared arguments, environment and
 * groups between the last two.
 */
#include "Validators.h"

#include "log/log.h"
#include "settings/global_settings.h"
#include "settings/personals.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QRegExp>
#include <QRegExpValidator>
#include <QStorageInfo>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace vrt::gui {

namespace {

const QString kEmailSpecials = QStringLiteral("_.*!#$%&'+/=?^`{|}~-");

bool isAsciiAlnum(QChar c)
{
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
}

// The text before the @. A special first character or a double dot is refused outright, a special
// last one only marks it unfinished: ".a" is Invalid, "a." Intermediate, "a.b" Acceptable.
int emailLocalPart(const QString &local)
{
    if (local.isEmpty())
        return Intermediate;
    if (local.size() > 64 || kEmailSpecials.contains(local.front()) || local.contains(QLatin1String("..")))
        return Invalid;
    for (const QChar c : local)
        if (!isAsciiAlnum(c) && !kEmailSpecials.contains(c))
            return Invalid;
    return kEmailSpecials.contains(local.back()) ? Intermediate : Acceptable;
}

struct Passwd {
    bool found = false;
    std::string name, home, shell;
    uid_t uid = 0;
    gid_t gid = 0;
};

Passwd lookupAccount(const std::string &name)
{
    Passwd result;
    passwd entry{};
    passwd *found = nullptr;
    std::vector<char> buf(16384);
    // The buffer doubles from 16 KiB while the entry does not fit, up to a last try at 1 MiB. A
    // failure leaves found null and reads as no such account.
    while (getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!found)
        return result;
    result.found = true;
    result.name = entry.pw_name;
    result.home = entry.pw_dir ? entry.pw_dir : "";
    result.shell = entry.pw_shell ? entry.pw_shell : "";
    result.uid = entry.pw_uid;
    result.gid = entry.pw_gid;
    return result;
}

// Everything the child needs is built before the fork: the caller has
// threads, and between fork and exec only async-signal-safe calls are made.
struct Launch {
    std::vector<std::string> argv;
    std::vector<std::string> env;
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::string home;
};

// The exit status of the program, -1 when it did not end normally or could
// not be started.
int runAndWait(const Launch &launch)
{
    // Both arrays only point into the strings of launch and end with the null pointer that exec
    // requires.
    std::vector<char *> argv;
    for (const auto &word : launch.argv)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &entry : launch.env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (launch.drop) {
            // Groups first, then the group id, the user id last: once the
            // user id is given up the others can no longer be changed.
            if (setgroups(launch.groups.size(), launch.groups.data()) != 0 || setgid(launch.gid) != 0 ||
                setuid(launch.uid) != 0 || (launch.uid != 0 && setuid(0) == 0))
                _exit(126);
            if (chdir(launch.home.c_str()) != 0 && chdir("/") != 0)
                _exit(126);
        }
        // execvpe returns only on failure. To the parent, 127 here and 126 above are plain nonzero
        // statuses, so openLinkWith goes on to its next choice.
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; giving up then would leave the child unreaped. The call
    // lasts as long as the program runs.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>> &replaced)
{
    std::vector<std::string> env;
    for (char **entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        bool keep = true;
        // Comparing with the "=" included drops "HOME=/root" for HOME but keeps "HOMEDIR=/x".
        for (const auto &[name, value] : replaced)
            if (text.compare(0, name.size() + 1, name + "=") == 0)
                keep = false;
        if (keep)
            env.push_back(text);
    }
    for (const auto &[name, value] : replaced)
        env.push_back(name + "=" + value);
    return env;
}

bool openWithDesktop(const QString &address)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    bool opened = false;
    // A blocking queued call to the own thread would deadlock, so the application's thread opens
    // the address directly. Any other thread sleeps until the event loop has run the lambda, which
    // is why it may capture locals by reference.
    if (QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(QUrl(address));
    QMetaObject::invokeMethod(
        app, [&] { opened = QDesktopServices::openUrl(QUrl(address)); }, Qt::BlockingQueuedConnection);
    return opened;
}

const char *const kCandidateBrowsers[] = {"iceweasel", "seamonkey", "firefox", "mozilla", "epiphany",
                                          "konqueror", "chromium", "chromium-browser", "google-chrome-stable",
                                          "www-browser", "links2", "elinks", "links", "lynx", "w3m"};

} // namespace

int validateEmailString(const QString &str)
{
    if (str.isEmpty())
        return Intermediate;
    if (str.size() > 128)
        return Invalid;
    // Empty parts are kept so that "@b.com" has an empty local part and "a@b@" counts three parts
    // and is Invalid.
    const QStringList parts = str.split(QLatin1Char('@'), Qt::KeepEmptyParts);
    if (parts.size() > 2)
        return Invalid;
    const int best = emailLocalPart(parts[0]);
    if (best == Invalid)
        return Invalid;
    if (parts.size() == 1)
        return Intermediate;
    const QString &domain = parts[1];
    if (domain.isEmpty())
        return Intermediate;
    // After a dot, neither another dot nor a dash nor a digit may follow: "b.1c" is Invalid, while
    // "b." passes here and is Intermediate below.
    if (domain.size() > 63 || domain.startsWith(QLatin1Char('.')) || domain.startsWith(QLatin1Char('-')) ||
        domain.contains(QRegExp(QStringLiteral("\\.[.-]|\\.\\d"))) ||
        !QRegExp(QStringLiteral("[a-zA-Z0-9.-]+")).exactMatch(domain))
        return Invalid;
    if (domain.contains(QRegExp(QStringLiteral("[.-]$"))))
        return Intermediate;
    return best;
}

int validateServerAddress(const QString &str)
{
    if (str.isEmpty())
        return Intermediate;
    if (str.size() > 128)
        return Invalid;
    // Each label starts and ends with a letter or digit: "vpn-1.lan" is Acceptable, "vpn-"
    // Intermediate since a letter may follow, "-vpn" Invalid.
    static const QRegExp pattern(QStringLiteral("([a-zA-Z0-9]([a-zA-Z0-9-]*[a-zA-Z0-9]){,1}(\\.[a-zA-Z0-9]([a-zA-Z0-"
                                                "9-]*[a-zA-Z0-9]){,1})*|\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})"),
                                 Qt::CaseSensitive);
    QRegExpValidator validator(pattern);
    QString text = str;
    int pos = 0;
    switch (validator.validate(text, pos)) {
    case QValidator::Acceptable:
        return Acceptable;
    case QValidator::Intermediate:
        return Intermediate;
    default:
        return Invalid;
    }
}

// Gives 0 for a text ending in a dot or dash and 1 for the rest, the empty text included.
int validateStringEnd(const QString &str)
{
    return str.endsWith(QLatin1Char('.')) || str.endsWith(QLatin1Char('-')) ? 0 : 1;
}

int validatePortNumber(const QString &str)
{
    if (str.isEmpty())
        return Intermediate;
    bool ok = false;
    const int port = str.toInt(&ok, 10);
    if (!ok || port < 1 || port > 65535 || port == 6432 || port == 15432 || port == 18080)
        return Invalid;
    // Below 1024 only 443 is accepted; 80 stays Intermediate, as it may grow into 8080.
    return port > 1023 || port == 443 ? Acceptable : Intermediate;
}

QList<int> defaultPasswordPolicy()
{
    return {6, 1};
}

// The last digit is the flag, those before it the length: 81 gives {8, 1} and 120 gives {12, 0}. A
// single digit, a negative number or a flag above 1, as in 82, falls back to the default.
QList<int> passwordPolicyFromAnswer(int answer)
{
    const QString text = QString::number(answer);
    if (text.size() < 2 || !QRegExp(QStringLiteral("\\d+")).exactMatch(text))
        return defaultPasswordPolicy();
    bool ok = false;
    const int length = text.left(text.size() - 1).toInt(&ok, 10);
    const int flag = text.right(1).toInt();
    if (!ok || length <= 0 || flag > 1)
        return defaultPasswordPolicy();
    return {length, flag};
}

QString openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode, const QString &dir,
                       QString &lastDirectory)
{
    // The home is that of the account getGUIUsername2 names; the home of the process's own user
    // serves only when that account is not found.
    const Passwd user = lookupAccount(Personals::getGUIUsername2());
    const QString home = user.found ? QString::fromStdString(user.home) : QDir::homePath();

    QFileDialog dialog;
    dialog.setModal(true);
    dialog.setDirectory(dir.isEmpty() ? home : dir);
    QList<QUrl> sideBar{QUrl::fromLocalFile(home)};
    // A mount point with "snap" anywhere in its path stays out of the side bar, as does a tmpfs.
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes())
        if (!volume.rootPath().contains(QLatin1String("snap")) && volume.fileSystemType() != "tmpfs")
            sideBar.append(QUrl::fromLocalFile(volume.rootPath()));
    dialog.setSidebarUrls(sideBar);
    dialog.setNameFilters(filters);
    if (mode == DirectoryOnly) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else if (mode >= AnyFile && mode <= ExistingFiles) {
        dialog.setFileMode(static_cast<QFileDialog::FileMode>(mode));
    }
    dialog.setAcceptMode(isSaveFileMode ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // Written only after a choice, so a cancelled dialog leaves the caller's value alone and
    // returns an empty string. Of several chosen files only the first is returned.
    lastDirectory = dialog.directory().canonicalPath();
    const QList<QUrl> chosen = dialog.selectedUrls();
    return chosen.isEmpty() ? QString() : chosen.first().toLocalFile();
}

// The result is the GUI user in every case; the first --user= argument is only compared with it,
// and a different name is logged.
QString realUsername(const QStringList &arguments)
{
    const QString gui = QString::fromStdString(Personals::getGUIUsername2());
    for (const QString &argument : arguments) {
        if (!argument.startsWith(QLatin1String("--user=")))
            continue;
        const QString named = argument.mid(7);
        if (named != gui)
            vrt::log::warning("The user \"%s\" of the command line is not the one at the screen; \"%s\" is used") %
                named.toStdString() % gui.toStdString();
        break;
    }
    return gui;
}

// The allowed characters leave out the slash, so execvpe looks the name up in PATH and cannot be
// handed a path.
bool isAcceptableBrowserName(const std::string &name)
{
    if (name.empty() || name[0] == '-' || name[0] == '.')
        return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '+'))
            return false;
    return true;
}

// Takes the link without a scheme and puts https in front. A space or control character, or a
// result without a host, gives an empty string, which openLinkWith treats as no address.
QString linkAddress(const QString &link)
{
    for (const QChar c : link)
        if (c.unicode() < 0x21 || c.unicode() == 0x7f)
            return {};
    const QString address = QStringLiteral("https://") + link;
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return address;
}

// With asUser the program runs under that account, and the desktop's opener is not used. Without
// it, the desktop is the fallback when the named browser is unusable or fails. A program counts as
// having opened the link when it exits with 0.
bool openLinkWith(const std::string &browser, const QString &link, const QString &asUser)
{
    const QString address = linkAddress(link);
    const std::string shown = (address.isEmpty() ? link : address).toStdString();
    bool opened = false;
    if (address.isEmpty()) {
        vrt::log::warning("Not a web address: \"%s\"") % shown;
    } else if (!asUser.isEmpty()) {
        const Passwd account = lookupAccount(asUser.toStdString());
        Launch launch;
        launch.drop = true;
        if (account.found) {
            launch.uid = account.uid;
            launch.gid = account.gid;
            launch.home = account.home;
            int count = 64;
            launch.groups.resize(count);
            // When the array is too small, getgrouplist puts the needed number in count: for 100
            // groups the array grows from 64 to 200, the retry succeeds and the resize below trims
            // it to 100.
            while (getgrouplist(account.name.c_str(), account.gid, launch.groups.data(), &count) < 0 && count < 65536)
                launch.groups.resize(static_cast<size_t>(count) * 2), count = static_cast<int>(launch.groups.size());
            launch.groups.resize(static_cast<size_t>(std::max(count, 0)));
            launch.env = environmentWith(
                {{"HOME", account.home}, {"USER", account.name}, {"LOGNAME", account.name}, {"SHELL", account.shell}});
            std::vector<std::string> candidates;
            if (isAcceptableBrowserName(browser))
                candidates.push_back(browser);
            for (const char *candidate : kCandidateBrowsers)
                if (browser != candidate)
                    candidates.push_back(candidate);
            for (const auto &candidate : candidates) {
                launch.argv = {candidate, address.toStdString()};
                if (runAndWait(launch) == 0) {
                    opened = true;
                    break;
                }
            }
        } else {
            vrt::log::warning("No account \"%s\" to open a link for") % asUser.toStdString();
        }
    } else {
        if (isAcceptableBrowserName(browser)) {
            Launch launch;
            launch.argv = {browser, address.toStdString()};
            launch.env = environmentWith({});
            opened = runAndWait(launch) == 0;
        } else if (!browser.empty()) {
            vrt::log::warning("The browser \"%s\" is not a program name; the desktop's is used") % browser;
        }
        if (!opened)
            opened = openWithDesktop(address);
    }
    if (opened)
        vrt::log::info("Succeeded to open url \"%s\"") % shown;
    else
        vrt::log::info("Failed to open url \"%s\"") % shown;
    return opened;
}

void openLink(const QString &link, bool administratorMode)
{
    // The user is settled before the thread starts; loading the settings and waiting for the
    // browser happen inside it, so the caller is not held up. The thread is detached, so it works
    // on copies of link and asUser and the outcome shows only in the log.
    const QString asUser = administratorMode ? realUsername(QCoreApplication::arguments()) : QString();
    std::thread([link, asUser] {
        GlobalSettings settings;
        settings.loadConfig();
        std::string browser = settings.data.default_browser;
        if (browser == "google-chrome")
            browser = "google-chrome-stable";
        openLinkWith(browser, link, asUser);
    }).detach();
}

} // namespace vrt::gui
