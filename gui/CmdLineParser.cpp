/*
 * Turns the program's keywords into flag bits, maps flags and user id to a permission code, and
 * restarts the program through an installed tool when it lacks root. escalatePrivileges tries
 * pkexec first, then the su front ends, and falls back to a question when no tool is run or the
 * run fails. Tool folders, user id, program path and question all come from an Environment, so the
 * overload that takes one reads none of them from the running process.
 */
#include "CmdLineParser.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QRegExp>

#include <unistd.h>

namespace {

// The order is the preference: suCommand looks through the folders for one name before it tries
// the next, so an executable kdesu in /sbin/ wins over a gksu in /usr/bin/.
const char *const kSuFrontEnds[] = {"kdesu", "kdesudo", "gksudo", "gksu", "beesu", "fly-su"};

bool askWithMessageBox(bool toolFound)
{
    QString text;
    if (!toolFound)
        text = QCoreApplication::translate("CmdLineParser", "Privileges escalating module not found") + ". " +
               QCoreApplication::translate(
                   "CmdLineParser", "Install one of supported modules (kdesu, gksu, beesu) to enable superuser mode") +
               ".\n\n";
    text += QCoreApplication::translate("CmdLineParser", "Run without administrative privileges?");
    QMessageBox box(QMessageBox::Warning, QCoreApplication::translate("CmdLineParser", "No administrative privileges"),
                    text, QMessageBox::Yes | QMessageBox::No);
    box.setButtonText(QMessageBox::Yes, QCoreApplication::translate("CmdLineParser", "Yes"));
    box.setButtonText(QMessageBox::No, QCoreApplication::translate("CmdLineParser", "No"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace

// Each entry ends with a slash because findExecutable joins folder and name without adding one.
QStringList CmdLineParser::defaultFolders()
{
    return {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"};
}

// The application object must exist by now, since applicationFilePath depends on it. The folders
// and the pkexec wait keep their defaults.
CmdLineParser::Environment CmdLineParser::Environment::current()
{
    Environment environment;
    environment.euid = geteuid();
    environment.program = QCoreApplication::applicationFilePath();
    environment.askToContinue = askWithMessageBox;
    return environment;
}

unsigned CmdLineParser::parseGuiParams()
{
    return parseGuiParams(QCoreApplication::arguments());
}

unsigned CmdLineParser::parseGuiParams(const QStringList &arguments)
{
    unsigned flags = 0;
    for (QString argument : arguments) {
        // Leading dashes all go, so nosudo, -nosudo and --nosudo mean the same; "--params nosudo"
        // gives 4 | 1 = 5. Other words are ignored, and Checked cannot be set from here.
        while (argument.startsWith(QLatin1Char('-')))
            argument.remove(0, 1);
        if (argument == QLatin1String("nosudo"))
            flags |= NoSudo;
        else if (argument == QLatin1String("params"))
            flags |= Params;
        else if (argument == QLatin1String("journal"))
            flags |= Journal;
    }
    return flags;
}

// Tests presence only, so callers check for themselves that the result is executable; a null
// string means no folder has the name.
QString CmdLineParser::findExecutable(const QString &name, const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QString path = folder + name;
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

QString CmdLineParser::suCommand(const QStringList &folders)
{
    for (const char *name : kSuFrontEnds) {
        const QString path = findExecutable(QString::fromLatin1(name), folders);
        if (!path.isNull() && QFileInfo(path).isExecutable())
            return path;
    }
    return {};
}

QString CmdLineParser::pkexecCommand(const QStringList &folders, int versionWaitMs)
{
    const QString path = findExecutable(QStringLiteral("pkexec"), folders);
    if (path.isNull() || !QFileInfo(path).isExecutable())
        return {};
    QProcess process;
    process.start(path, {QStringLiteral("--version")});
    // This is also false when the tool could not be started. The second wait lets a killed process
    // end before its QProcess is destroyed.
    if (!process.waitForFinished(versionWaitMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    const int nul = output.indexOf('\0');
    if (nul >= 0)
        output.truncate(nul);
    const QString text = QString::fromUtf8(output);
    if (!text.contains(QLatin1String("pkexec version 0.")))
        return {};
    // The minor number follows "pkexec version 0." at the start; trailing
    // white space (the newline) is not part of it.
    bool ok = false;
    // The prefix is 17 characters, so "pkexec version 0.105" leaves "105", which passes, while 104
    // does not. A rest that is not a plain number clears ok.
    const int minor = text.mid(17).trimmed().toInt(&ok, 10);
    return ok && minor > 104 ? path : QString();
}

int CmdLineParser::checkPermissions(unsigned flags)
{
    return checkPermissions(flags, geteuid());
}

// The order of the tests matters: NoSudo alone gives 0 even for root, because it is tested before
// the user id. NoSudo | Params (5) gives 1 for root and -1 for another user; with Checked added
// (7) it gives 0 for both.
int CmdLineParser::checkPermissions(unsigned flags, uid_t euid)
{
    if ((flags & ~unsigned(Checked)) == NoSudo)
        return 0;
    if ((flags & Checked) && (flags & (Params | Journal)))
        return 0;
    if (euid == 0)
        return 1;
    if (!(flags & NoSudo))
        return 1;
    if (flags & Checked)
        return 0;
    return -1;
}

bool CmdLineParser::escalatePrivileges(unsigned flags)
{
    return escalatePrivileges(flags, Environment::current());
}

bool CmdLineParser::escalatePrivileges(unsigned flags, const Environment &environment)
{
    if (environment.euid == 0)
        return true;
    QString tool = pkexecCommand(environment.folders, environment.versionWaitMs);
    const bool isPkexec = !tool.isNull();
    if (!isPkexec)
        tool = suCommand(environment.folders);
    // With NoSudo set the tool is skipped, so a copy that still lacks rights reaches the question
    // instead of starting yet another copy.
    if (!tool.isNull() && !(flags & NoSudo)) {
        QStringList arguments{environment.program};
        if (flags & Params)
            arguments << QStringLiteral("params");
        if (flags & Journal)
            arguments << QStringLiteral("journal");
        // The copy with rights asks instead of escalating again.
        arguments << QStringLiteral("nosudo");
        // An su front end hands its one argument to a shell: a word the shell
        // would split or read is quoted (a plain path stays as it is).
        if (!isPkexec) {
            for (QString &word : arguments)
                if (!QRegExp(QStringLiteral("[A-Za-z0-9/._+-]+")).exactMatch(word))
                    word = QLatin1Char('\'') + word.replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
            arguments = QStringList{arguments.join(QLatin1Char(' '))};
        }
        // Blocks until the tool ends. Exit code 0 means the copy has had its run and the caller
        // must not go on; another code, a crash or a failed start leads to the question.
        if (QProcess::execute(tool, arguments) == 0)
            return false;
    }
    return environment.askToContinue && environment.askToContinue(!tool.isNull());
}
