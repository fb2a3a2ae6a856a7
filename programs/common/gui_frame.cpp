/*
 * Brings a Qt GUI program from process start to its event loop through steps that can also be
 * called singly. runGuiProgram creates the application and passes it to runGuiFrame, which opens
 * the key storage, installs translations, optionally sets up logging, and then prepares the QML
 * engine and loads the view. Storage or view failure returns before the event loop starts. The
 * translators and the engine are locals of runGuiFrame, so they last as long as the loop and are
 * destroyed before the application.
 */
#include "gui_frame.h"

#include "Daemon/LogSink.h"
#include "hl_language_chooser.h"
#include "logger.h"
#include "log/log.h"
#include "log/targets.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QQmlApplicationEngine>

#include <spdlog/logger.h>

namespace vrt::programs {

std::string keyFolderFor(const std::string &user)
{
    if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos)
        return {};
    return "/home/" + user + "/.vqr";
}

bool openKeyStorage()
{
    LoadStorageLibrary();
    if (!isStorageLoaded())
        return false;
    const std::string folder = keyFolderFor(Personals::getGUIUsername());
    // The empty check comes first, so a refused user name never reaches the storage library as a
    // path.
    return !folder.empty() && StorageDeviceAddPath(folder.c_str()) == STORAGE_SUCCESS;
}

Translators::Translators(const QLocale &locale, const QString &prefix, const QString &programDir)
{
    // Qt tries less specific names in turn: for ru_RU, qtbase_ru_RU.qm and then qtbase_ru.qm.
    qtLoaded_ = qt_.load(locale, "qtbase", "_", QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    QCoreApplication::installTranslator(&qt_);
    programFile_ = QDir(programDir).filePath(prefix + locale.name() + ".qm");
    programLoaded_ = program_.load(programFile_);
    // Qt searches the most recently installed translator first, so the program's texts take
    // precedence over Qt's own.
    QCoreApplication::installTranslator(&program_);
}

Translators::~Translators()
{
    QCoreApplication::removeTranslator(&program_);
    QCoreApplication::removeTranslator(&qt_);
}

std::shared_ptr<spdlog::logger> setUpLogging(const std::string &loggerName)
{
    vrt::log::add_target(std::make_shared<vrt::log::targets::System>());
    vrt::log::add_target(std::make_shared<vrt::log::targets::Daemon>());
    auto logger = std::make_shared<spdlog::logger>(loggerName, std::make_shared<vrt::log::Sink>());
    v4proto::set_logger(logger);
    logger->set_level(spdlog::level::info);
    return logger;
}

QString kitImportPath(const QString &programDir)
{
    return QDir::cleanPath(QDir(programDir).filePath(VRT_KIT_RELATIVE_DIR));
}

void addKitImportPath(QQmlApplicationEngine &engine)
{
    // applicationDirPath() needs an existing application object.
    engine.addImportPath(kitImportPath(QCoreApplication::applicationDirPath()));
}

bool loadMainView(QQmlApplicationEngine &engine, const QLocale &locale, const QUrl &url)
{
    // The kit's texts in the program's language from the start: the plug-in
    // would load its Russian texts as the view is built, and a retranslation
    // afterwards re-evaluates every binding of the window (and makes its
    // models again). A locale without a kit translation empties the
    // translator: the kit's texts are then English.
    HLLanguageChooser::getInstance()->setProgramLocale(locale);
    engine.load(url);
    // load() returns no status, so an empty root list is how a failed load shows.
    return !engine.rootObjects().isEmpty();
}

void setWindowIcon(bool root, const QString &adminIcon, const QString &userIcon)
{
    QApplication::setWindowIcon(QIcon(root ? adminIcon : userIcon));
}

int runGuiFrame(QCoreApplication &app, const GuiProgram &program)
{
    const QLocale locale = QLocale::system();
    if (!openKeyStorage())
        return -1;
    Translators translators(locale, program.translationPrefix, program.translationsDir);
    if (!program.loggerName.empty())
        setUpLogging(program.loggerName);
    QQmlApplicationEngine engine;
    addKitImportPath(engine);
    // An empty std::function would throw when called. Registrations precede loading because the
    // view's imports are resolved then.
    if (program.registerTypes)
        program.registerTypes(engine);
    if (!loadMainView(engine, locale, program.mainView))
        return -1;
    setWindowIcon(Personals::IsRoot(), program.adminIcon, program.userIcon);
    return app.exec();
}

int runGuiProgram(int &argc, char **argv, const GuiProgram &program)
{
    // Qt requires this attribute to be set before the application object is constructed.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    return runGuiFrame(app, program);
}

} // namespace vrt::programs
