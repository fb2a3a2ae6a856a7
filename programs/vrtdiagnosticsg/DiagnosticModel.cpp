/*
 * Asks the user for a zip path, then gathers and saves the diagnostics on a pool thread while a
 * nested event loop keeps the window responsive. The worker and the window share one static cancel
 * flag, which the archive's progress callback polls during the save. Success or failure is
 * reported by signal once the worker has finished.
 */
#include "DiagnosticModel.h"

#include "diagnostics/archive.h"
#include "messages/catalogue.h"
#include "settings/gui_settings.h"
#include "settings/personals.h"

#include <QDebug>
#include <QEventLoop>
#include <QFileDialog>
#include <QStandardPaths>
#include <QThreadPool>

#include <memory>
#include <stdexcept>

std::atomic<bool> DiagnosticModel::canceled{false};

DiagnosticModel::DiagnosticModel(QObject *parent) : QObject(parent)
{
    GuiSettings settings;
    settings.loadConfig();
    theme = settings.data.color_theme;
}

bool DiagnosticModel::hasRootAccess() const { return Personals::IsRoot(); }

QString DiagnosticModel::appVersion() const { return QString::fromStdString(vrt::messages::version()); }

// False means the dialog gave no file; true only means an attempt was made, its outcome carried by
// createArchiveResult.
bool DiagnosticModel::saveAuditData(bool includeDumps)
{
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const QStringList homes = QStandardPaths::standardLocations(QStandardPaths::HomeLocation);
    if (!homes.isEmpty())
        dialog.setDirectory(homes.last());
    dialog.selectFile(kDefaultArchiveName);
    dialog.setNameFilter(tr("ZIP-files") + " (*.zip)");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;

    // Cleared before the signal, so a cancel made in response to it is kept, while one left from
    // an earlier run cannot stop this save.
    canceled = false;
    emit startArchiveCreation();
    const QString file = dialog.selectedFiles().first();
    // The window keeps answering (the progress pop-up's Cancel) until the
    // pool thread is done; the result comes back through the loop's queue.
    auto result = std::make_shared<bool>(false);
    QEventLoop loop;
    QThreadPool::globalInstance()->start([this, file, includeDumps, result, &loop] {
        *result = createArchive(file, includeDumps);
        // Queued, so a quit posted before exec() starts still ends the loop; a direct call that
        // early would be lost.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    emit createArchiveResult(*result);
    return true;
}

void DiagnosticModel::stopSavingAuditData() { canceled = true; }

// Runs during the save, so a cancel made while gathering takes effect at the first progress
// report.
void DiagnosticModel::progressCallback(double)
{
    if (canceled)
        throw std::runtime_error("Canceled by user");
}

bool DiagnosticModel::createArchive(const QString &path, bool includeDumps)
{
    // The constructor opens the archive: an error now is the open's.
    vrt::diagnostics::Archive archive(path.toStdString());
    try {
        if (archive.hasErrors())
            throw std::runtime_error("Failed to create the archive: " + archive.getLastError());
        vrt::diagnostics::gather(archive, includeDumps);
        if (!archive.withProgressCallback(progressCallback).save())
            throw std::runtime_error("Failed to save the archive: " + archive.getLastError());
        return true;
    } catch (const std::exception &error) {
        qDebug() << error.what();
        archive.discard();
        return false;
    }
}
