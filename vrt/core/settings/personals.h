// The identity of one local account with every per-user path of the system,
// and the questions about local accounts: is the process root, which user
// ids are ordinary accounts, which accounts those are.
#pragma once

#include "vrtcore_export.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct passwd;

class VRTCORE_API Personals {
public:
    // The account of the process's real user id.
    Personals();
    // The account with login name `user`; its key folder goes under
    // `keyBase` instead of the home folder when `keyBase` is not empty.
    Personals(const std::string &user, const std::string &keyBase);
    // The account of a password-database entry; null gives an unknown
    // account: uid -1, every text empty, nothing done on disk.
    Personals(const passwd *entry, const std::string &keyBase);

    std::string name;
    std::string home;
    std::string keyDir;
    std::string keyResDir;
    std::string seedDir;
    std::string cfgPath;
    std::string dp64Path;
    std::string logPath;
    std::string guiSettingsPath;
    std::string tlsPublicPath;
    std::string tlsUserPath;
    std::string tlsGlobalPath;
    std::string entropySeedPath;
    int uid = -1;
    // The login name again, under the name older callers use.
    std::string login;

    // Fills the file paths and makes the account's missing folders and its
    // copy of the configuration template. A root process does so with the
    // account's own rights, so that only what the account itself may make
    // is made, and it is the account's; it follows no link it finds in the
    // account's folders and changes no owner. Run by the constructors;
    // failures on disk are silent.
    void Setup();

    static bool IsRoot();
    static bool IsModifyMode() { return true; }
    // (minimum, maximum) of ordinary user ids from one login definitions
    // file: source 0 the system's, 1 the other product's copy, 2 none (the
    // defaults). `error`: 0, 2 (no file) or 13 (unreadable).
    static std::pair<unsigned, unsigned> getUidLimitsCompat(int &error, int source);
    // The system's limits; modes 1 and 2 widen them by the other product's.
    static std::pair<unsigned, unsigned> getUidLimits(int mode);
    // The user-id-0 account first, then every account in the ordinary range
    // whose home folder exists, in password-database order.
    static std::vector<std::string> Users();
    // The system library's cursors over the account database and the
    // session records (getpwent, getutent and utmpname) are process-wide:
    // walks that crossed would each see part of the file. Every walk in the
    // process holds this lock.
    static std::mutex &databaseCursors();
    // Users(), with what it could not look at: the accounts of the ordinary
    // range whose home could not be examined (any failure but a missing
    // folder), each with its error, and the error that ended the walk of
    // the password database early (0 when it was read to its end). A caller
    // that must know every account (the update of every account's CRLs,
    // which deletes what none of them names) counts these as unread.
    struct UserSurvey {
        std::vector<std::string> users;
        std::vector<std::pair<std::string, int>> unexamined;
        int databaseError = 0;
    };
    static UserSurvey SurveyUsers();

    // The login name of the real user behind the process. Only a process with
    // effective user id 0 (started through userhelper, pkexec or sudo) takes
    // the caller's name from USERHELPER_UID, PKEXEC_UID, USER or SUDO_USER,
    // in that order, and only a name or id of an existing account; anyone
    // else could set them to pose as another user.
    static std::string getGUIUsername();
    // The person to start a program for (the GUI's browser). The same rule
    // as getGUIUsername: a second rule that trusted the environment of an
    // elevated process would let its caller pick whose account that program
    // runs under.
    static std::string getGUIUsername2();

    static constexpr char kDefconfigPath[] = "/etc/vrt/defconfig";
    static constexpr char kTlsGlobalPath[] = "/etc/vrt/settings-tlsGlobal.json";
    static constexpr char kLoginDefsPath[] = "/etc/login.defs";
    static constexpr char kForeignLoginDefsPath[] = "/opt/duskhold/var/install/save-config/etc/login.defs";
    static constexpr unsigned kDefaultUidMin = 500;
    static constexpr unsigned kDefaultUidMax = 60000;

private:
    void init(const passwd *entry, const std::string &keyBase);
};
