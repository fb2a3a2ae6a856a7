// The input rules of the window's forms, the file dialog behind every
// "Browse" button, opening web links and the password policy. The QML
// controller publishes them; they hold no state of their own except the
// folder of the last accepted file dialog, which the caller keeps.
#pragma once

#include "vrtgui_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <string>

namespace vrt::gui {

// Answers of the validators, as Qt's QValidator::State.
enum ValidatorState { Invalid = 0, Intermediate = 1, Acceptable = 2 };

VRTGUI_API int validateEmailString(const QString &str);
VRTGUI_API int validateServerAddress(const QString &str);
// 0 for a text ending in "." or "-", else 1 (the empty text too).
VRTGUI_API int validateStringEnd(const QString &str);
VRTGUI_API int validatePortNumber(const QString &str);

// The password policy from the configuration service's integer answer:
// [minimum length, complexity flag]; [6, 1] for an answer that is not a
// length followed by one flag digit of 0 or 1.
VRTGUI_API QList<int> passwordPolicyFromAnswer(int answer);
VRTGUI_API QList<int> defaultPasswordPolicy();

// QFileDialog::FileMode values, and the folder-only mode of older Qt.
enum FileMode { AnyFile = 0, ExistingFile = 1, Directory = 2, ExistingFiles = 3, DirectoryOnly = 4 };

// A modal file dialog starting in `dir` (the GUI user's home when empty).
// The local path of the first selection, or an empty string when cancelled;
// on acceptance `lastDirectory` gets the canonical path of the dialog's
// folder.
VRTGUI_API QString openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode, const QString &dir,
                                  QString &lastDirectory);

// The account whose browser is started: "--user=NAME" among `arguments`
// only when it names the GUI user (Personals::getGUIUsername2), who is the
// answer in every case; another name is logged and ignored.
VRTGUI_API QString realUsername(const QStringList &arguments);

// A browser name runs through execvp's search: no path, nothing a shell
// would read, no option.
VRTGUI_API bool isAcceptableBrowserName(const std::string &name);
// "https://" + link when that is a well-formed https URL with a host, else
// an empty string.
VRTGUI_API QString linkAddress(const QString &link);

// Opens "https://" + link and waits for the outcome. With `asUser` set
// (the administrator's GUI), each candidate browser, `browser` first, is
// started as that account (its groups, gid and uid) until one exits with
// 0; otherwise `browser` is started as the caller and the desktop service
// is the fallback. Programs start by fork and execvp with the address as
// one argument: no shell reads it. Logs the result.
VRTGUI_API bool openLinkWith(const std::string &browser, const QString &link, const QString &asUser);
// openLinkWith on a detached thread, the browser from the TLS service's
// global settings ("google-chrome" is started as "google-chrome-stable").
VRTGUI_API void openLink(const QString &link, bool administratorMode);

} // namespace vrt::gui
