#include "settings/personals.h"

#include "log/log.h"
#include "settings/safe_file.h"
#include "settings/uid_limits.h"
#include "utils/unique_fd.h"
#include "utils/user_rights.h"
#include "vrtcore_settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool lookupUid(uid_t uid, passwd &entry, std::vector<char> &buf)
{
    buf.assign(16384, 0);
    passwd *found = nullptr;
    return getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found;
}

bool lookupName(const std::string &name, passwd &entry, std::vector<char> &buf)
{
    buf.assign(16384, 0);
    passwd *found = nullptr;
    return getpwnam_r(name.c_str(), &entry, buf.data(), buf.size(), &found) == 0 && found;
}

bool accountExists(const char *name)
{
    passwd entry{};
    std::vector<char> buf;
    return lookupName(name, entry, buf);
}

// The login name of the user id in a variable holding a plain decimal number;
// "" when it is malformed or names no account.
std::string loginOfUidVariable(const char *value)
{
    if (!value || *value < '0' || *value > '9')
        return {};
    char *end = nullptr;
    errno = 0;
    const unsigned long number = strtoul(value, &end, 10);
    if (errno || *end || number > static_cast<uid_t>(-1) - 1UL)
        return {};
    passwd entry{};
    std::vector<char> buf;
    if (!lookupUid(static_cast<uid_t>(number), entry, buf))
        return {};
    return entry.pw_name;
}

// The login name of the real user id, or that id in decimal.
std::string ownLogin()
{
    passwd entry{};
    std::vector<char> buf;
    if (lookupUid(getuid(), entry, buf))
        return entry.pw_name;
    return std::to_string(getuid());
}

// A root process makes folders inside a user's home (with the user's
// rights): a link the user planted there is not followed all the same.
// Anyone else acts as themselves.
int nofollow()
{
    return geteuid() == 0 ? O_NOFOLLOW : 0;
}

// Opens the folder `relative` below `base` one component at a time, never
// through a link (as root); the last component is made first (0755 less the
// umask) when `make` is set. -1 when any step fails.
int openBelow(const std::string &base, const std::string &relative, bool make)
{
    if (base.empty())
        return -1;
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    size_t start = 0;
    while (fd >= 0 && start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (make && start >= relative.size())
            mkdirat(fd, part.c_str(), 0755);
        const int next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow());
        close(fd);
        fd = next;
    }
    return fd;
}

// The part of `path` before `suffix`, when it ends so.
bool splitSuffix(const std::string &path, const std::string &suffix, std::string &base)
{
    if (path.size() < suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    base = path.substr(0, path.size() - suffix.size());
    return true;
}

} // namespace

Personals::Personals()
{
    passwd entry{};
    std::vector<char> buf;
    init(lookupUid(getuid(), entry, buf) ? &entry : nullptr, {});
}

Personals::Personals(const std::string &user, const std::string &keyBase)
{
    passwd entry{};
    std::vector<char> buf;
    init(lookupName(user, entry, buf) ? &entry : nullptr, keyBase);
}

Personals::Personals(const passwd *entry, const std::string &keyBase)
{
    init(entry, keyBase);
}

void Personals::init(const passwd *entry, const std::string &keyBase)
{
    if (!entry)
        return;
    name = entry->pw_name ? entry->pw_name : "";
    login = name;
    uid = static_cast<int>(entry->pw_uid);
    home = entry->pw_dir ? entry->pw_dir : "";
    keyDir = (keyBase.empty() ? home : keyBase) + "/.vrt/key";
    keyResDir = keyDir + "/res";
    seedDir = home + "/.vrt/seed";
    Setup();
}

void Personals::Setup()
{
    cfgPath = home + "/" + ".vrt/cfg";
    dp64Path = home + "/" + ".vrt/dp64";
    logPath = home + "/" + ".vrt/vrt.log";
    guiSettingsPath = home + "/" + ".vrt/settings.conf";
    tlsGlobalPath = kTlsGlobalPath;
    tlsPublicPath = home + "/" + ".vrt/settings-tlsPublic.json";
    tlsUserPath = home + "/" + ".vrt/settings-tlsUser.json";
    entropySeedPath = home + "/" + ".vrt/entropySeedConfig.json";

    // Root makes the account's folders and its configuration with the
    // account's own rights: the kernel judges each step as the account's
    // own, so a key base or a link that leads to another account's folder
    // or to root's makes nothing there, and what is made is the account's
    // without a change of owner.
    const vrt::ActingRights rights(vrt::AccountRights::ofUid(static_cast<uid_t>(uid)));
    if (!rights.ok())
        return;

    // Each folder as (base, path below it), so that every step below the
    // base is checked; a key folder outside the home starts at its key base.
    std::vector<std::pair<std::string, std::string>> folders{
        {home, ".vqr"},         {home, ".vrt"},          {home, ".vrt/cert"},     {home, ".vrt/cert/user"},
        {home, ".vrt/cert/as"}, {home, ".vrt/cert/crl"}, {home, ".vrt/cert/res"},
    };
    std::string keyBase;
    if (splitSuffix(keyDir, "/.vrt/key", keyBase)) {
        folders.push_back({keyBase, ".vrt/key"});
        folders.push_back({keyBase, ".vrt/key/res"});
    } else {
        folders.push_back({"/", keyDir});
        folders.push_back({"/", keyResDir});
    }
    folders.push_back({home, ".vrt/seed"});
    for (const auto &folder : folders) {
        const int fd = openBelow(folder.first, folder.second, true);
        if (fd >= 0)
            close(fd);
    }

    vrt::UniqueFd vrt(openBelow(home, ".vrt", false));
    if (vrt.get() < 0)
        return;
    // Holds the account's saved passwords (encrypted): for the account only.
    vrt::UniqueFd made(openat(vrt.get(), "cfg", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.get() < 0)
        return;
    std::string content;
    {
        // The template is the system's own file.
        const vrt::OwnRights own;
        if (!vrt::settings::readRegularFile(kDefconfigPath, content, vrt::settings::kSettingsMaxFileSize, nullptr))
            content.clear();
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(made.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

bool Personals::IsRoot()
{
    passwd entry{};
    std::vector<char> buf;
    if (lookupUid(getuid(), entry, buf))
        return std::string(entry.pw_name) == "root";
    return getuid() == 0;
}

namespace vrt::settings {

std::pair<unsigned, unsigned> readUidLimits(const std::string &path, std::pair<unsigned, unsigned> limits, int &error)
{
    error = 0;
    std::string text;
    if (!readRegularFile(path, text, kSettingsMaxFileSize, nullptr)) {
        struct stat st {};
        error = stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR) ? 2 : 13;
        return limits;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        unsigned *target = nullptr;
        if (line.compare(0, 7, "UID_MIN") == 0)
            target = &limits.first;
        else if (line.compare(0, 7, "UID_MAX") == 0)
            target = &limits.second;
        if (!target)
            continue;
        std::string value;
        for (size_t i = 7; i < line.size(); ++i)
            if (!std::isspace(static_cast<unsigned char>(line[i])))
                value += line[i];
        // A value that is no number, or too large, is skipped.
        unsigned long long number = 0;
        size_t digits = 0;
        while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9' && number <= 0xFFFFFFFFULL)
            number = number * 10 + static_cast<unsigned>(value[digits++] - '0');
        if (digits == 0 || number > 0xFFFFFFFFULL)
            continue;
        *target = static_cast<unsigned>(number);
    }
    return limits;
}

} // namespace vrt::settings

std::pair<unsigned, unsigned> Personals::getUidLimitsCompat(int &error, int source)
{
    error = 0;
    const std::pair<unsigned, unsigned> defaults{kDefaultUidMin, kDefaultUidMax};
    if (source == 2)
        return defaults;
    return vrt::settings::readUidLimits(source == 1 ? kForeignLoginDefsPath : kLoginDefsPath, defaults, error);
}

std::pair<unsigned, unsigned> Personals::getUidLimits(int mode)
{
    int error = 0;
    const auto system = getUidLimitsCompat(error, 0);
    if (mode != 1 && mode != 2)
        return system;
    const auto other = getUidLimitsCompat(error, 1);
    if (error != 0)
        return system;
    return {std::min(system.first, other.first), std::max(system.second, other.second)};
}

std::mutex &Personals::databaseCursors()
{
    static std::mutex cursors;
    return cursors;
}

std::vector<std::string> Personals::Users()
{
    return SurveyUsers().users;
}

Personals::UserSurvey Personals::SurveyUsers()
{
    UserSurvey survey;
    {
        passwd entry{};
        std::vector<char> buf(16384);
        passwd *found = nullptr;
        const int error = getpwuid_r(0, &entry, buf.data(), buf.size(), &found);
        if (error == 0 && found)
            survey.users.push_back(entry.pw_name);
        else if (error != 0)
            survey.databaseError = error;
    }
    const auto limits = getUidLimits(2);
    // (name, home) of the ordinary accounts. Their homes are looked at once
    // the walk has ended: a home on a mount that does not answer holds up
    // this list alone, not every walk of the process. An entry larger than
    // the buffer is asked for again with a larger one; past the bound, the
    // walk ends as unread.
    std::vector<std::pair<std::string, std::string>> accounts;
    {
        const std::lock_guard<std::mutex> walk(databaseCursors());
        constexpr size_t kEntryLimit = 1 << 20;
        std::vector<char> buf(16384);
        setpwent();
        for (;;) {
            passwd entry{};
            passwd *found = nullptr;
            const int error = getpwent_r(&entry, buf.data(), buf.size(), &found);
            if (error == ERANGE && buf.size() < kEntryLimit) {
                buf.resize(buf.size() * 2);
                continue;
            }
            if (error != 0 || !found) {
                if (error != 0 && error != ENOENT && survey.databaseError == 0)
                    survey.databaseError = error;
                break;
            }
            if (entry.pw_uid >= limits.first && entry.pw_uid <= limits.second && entry.pw_dir && *entry.pw_dir)
                accounts.emplace_back(entry.pw_name, entry.pw_dir);
        }
        endpwent();
    }
    for (const auto &[name, home] : accounts) {
        struct stat st {};
        if (stat(home.c_str(), &st) == 0)
            survey.users.push_back(name);
        else if (errno != ENOENT && errno != ENOTDIR)
            survey.unexamined.emplace_back(name, errno);
    }
    return survey;
}

std::string Personals::getGUIUsername()
{
    const std::string own = ownLogin();
    if (geteuid() != 0)
        return own;
    for (const char *variable : {"USERHELPER_UID", "PKEXEC_UID"}) {
        if (const char *value = getenv(variable)) {
            const std::string found = loginOfUidVariable(value);
            if (!found.empty())
                return found;
        }
    }
    const char *user = getenv("USER");
    if (user && *user && own != user && accountExists(user))
        return user;
    const char *sudoUser = getenv("SUDO_USER");
    if (sudoUser && *sudoUser && accountExists(sudoUser))
        return sudoUser;
    return own;
}

std::string Personals::getGUIUsername2()
{
    return getGUIUsername();
}
