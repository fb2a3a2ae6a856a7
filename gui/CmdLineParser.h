// The GUI program's own command-line keywords, and its restart with
// administrator rights through a desktop privilege-escalation tool.
#pragma once

#include "vrtgui_export.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class VRTGUI_API CmdLineParser {
public:
    enum Flag : unsigned { NoSudo = 1, Checked = 2, Params = 4, Journal = 8 };

    // What escalation depends on, replaceable so that the choice of tool and
    // its arguments can be followed without a desktop or root.
    struct Environment {
        QStringList folders = defaultFolders();
        uid_t euid;
        QString program;
        // Asked whether to go on without rights; `toolFound` false when no
        // tool exists. True: go on.
        std::function<bool(bool toolFound)> askToContinue;
        // How long pkexec may take to tell its version.
        int versionWaitMs = 30000;
        // The running program's: its effective user id, its path and a
        // modal question.
        static Environment current();
    };

    static QStringList defaultFolders();

    static unsigned parseGuiParams();
    static unsigned parseGuiParams(const QStringList &arguments);
    static QString findExecutable(const QString &name, const QStringList &folders = defaultFolders());
    static QString suCommand(const QStringList &folders = defaultFolders());
    // The pkexec to use: one of version 0.105 or later, else a null string.
    static QString pkexecCommand(const QStringList &folders = defaultFolders(), int versionWaitMs = 30000);
    static int checkPermissions(unsigned flags);
    static int checkPermissions(unsigned flags, uid_t euid);
    // True when the caller should go on in this process.
    static bool escalatePrivileges(unsigned flags);
    static bool escalatePrivileges(unsigned flags, const Environment &environment);
};
