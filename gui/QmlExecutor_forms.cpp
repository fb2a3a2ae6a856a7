// The controller's form helpers for QML: the input rules, the file dialog
// and opening links, each handed to the validators' module.
#include "QmlExecutor.h"

#include "Validators.h"

// Forwards the forms' input checks, the file dialog and link opening to the functions of the same
// names in vrt::gui, adding only what this object knows: the last folder and the administrator
// mode.
int QmlExecutor::validateEmailString(const QString &str) const
{
    return vrt::gui::validateEmailString(str);
}

int QmlExecutor::validateStringEnd(const QString &str) const
{
    return vrt::gui::validateStringEnd(str);
}

int QmlExecutor::validatePortNumber(const QString &str) const
{
    return vrt::gui::validatePortNumber(str);
}

int QmlExecutor::validateServerAddress(const QString &str) const
{
    return vrt::gui::validateServerAddress(str);
}

QString QmlExecutor::openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode, const QString &dir)
{
    // The shorter overloads all end here, so lastDirectory is handed over in one place.
    return vrt::gui::openFileDialog(filters, mode, isSaveFileMode, dir, lastDirectory);
}

QString QmlExecutor::openFileDialog(const QStringList &filters, int mode, bool isSaveFileMode)
{
    return openFileDialog(filters, mode, isSaveFileMode, QString());
}

QString QmlExecutor::openFileDialog(const QStringList &filters, int mode)
{
    return openFileDialog(filters, mode, false, QString());
}

QString QmlExecutor::openFileDialog(const QStringList &filters)
{
    // The defaults are any file, opening rather than saving, and no starting folder.
    return openFileDialog(filters, AnyFile, false, QString());
}

QString QmlExecutor::openFileDialog()
{
    return openFileDialog(QStringList(), AnyFile, false, QString());
}

void QmlExecutor::openLink(const QString &link)
{
    // The administrator mode is asked for at each call, not remembered.
    vrt::gui::openLink(link, isAdministratorMode());
}
