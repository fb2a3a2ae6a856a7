// The start-up frame of the GUI programs: what vrticg, vrtdiagnosticsg and
// vrtg do before and after their own QML, one step per function so that a
// program with a longer start (vrtg) takes the steps it shares and adds its
// own between them.
#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

class QCoreApplication;
class QQmlApplicationEngine;

namespace spdlog {
class logger;
}

namespace vrt::programs {

// Where the programs' own translations are installed.
inline constexpr char kTranslationsDir[] = "/usr/share/vrt/i18n/";
inline constexpr char kMainQml[] = "qrc:/main.qml";

// The key folder of `user`: "/home/" + user + "/.vqr". Empty when the name
// cannot be one account's folder name (empty, ".", "..", or holding "/"),
// so that a name can never point the folder elsewhere.
std::string keyFolderFor(const std::string &user);

// Loads the storage library and registers the GUI user's key folder with it.
// False when the library is not loaded or refuses the folder; the library
// stays loaded either way. Nothing is logged (logging is not set up yet).
bool openKeyStorage();

// The two translators of a program, installed into the application for
// their lifetime: Qt's own catalogue for the locale (from Qt's translations
// folder) and the program's "<prefix><locale name>.qm" from `programDir`.
// Each is installed whether or not it loaded: a missing file leaves the
// texts untranslated.
class Translators {
public:
    Translators(const QLocale &locale, const QString &prefix, const QString &programDir = kTranslationsDir);
    ~Translators();
    Translators(const Translators &) = delete;
    Translators &operator=(const Translators &) = delete;

    bool qtLoaded() const { return qtLoaded_; }
    bool programLoaded() const { return programLoaded_; }
    // The program file that was looked for.
    QString programFile() const { return programFile_; }

private:
    QTranslator qt_;
    QTranslator program_;
    bool qtLoaded_ = false;
    bool programLoaded_ = false;
    QString programFile_;
};

// The system-log and VPN-service targets, and an spdlog logger named
// `loggerName` whose one sink feeds vrt::log, handed to the protocol library
// at level info. Returns that logger.
std::shared_ptr<spdlog::logger> setUpLogging(const std::string &loggerName);

// The component kit's import folder for a program in `programDir` (the
// build tree's layout), never relative to the working directory.
QString kitImportPath(const QString &programDir);
// Adds kitImportPath(applicationDirPath()) to the engine.
void addKitImportPath(QQmlApplicationEngine &engine);

// Loads `url` with the kit's language chooser set to the locale first (the
// kit's texts English when the locale has no kit translation); false when
// the engine then has no root object.
bool loadMainView(QQmlApplicationEngine &engine, const QLocale &locale, const QUrl &url = QUrl(kMainQml));

// The window icon by the user's rights.
void setWindowIcon(bool root, const QString &adminIcon, const QString &userIcon);

// What a small GUI program (vrticg, vrtdiagnosticsg) gives the frame.
struct GuiProgram {
    // "<prefix><locale name>.qm" is its translation file.
    QString translationPrefix;
    // Empty: the program sets up no logging.
    std::string loggerName;
    // The program's QML registrations, made before the main view loads.
    std::function<void(QQmlApplicationEngine &)> registerTypes;
    QString adminIcon;
    QString userIcon;
    QUrl mainView = QUrl(kMainQml);
    QString translationsDir = kTranslationsDir;
};

// The whole start of a small GUI program over an existing application:
// key storage, translators, logging, engine with the kit, registrations,
// main view, language, icon, event loop. -1 for each start-up failure
// (without a message), else the event loop's value.
int runGuiFrame(QCoreApplication &app, const GuiProgram &program);

// The program's entry: high-DPI scaling, the QApplication, runGuiFrame.
int runGuiProgram(int &argc, char **argv, const GuiProgram &program);

} // namespace vrt::programs
