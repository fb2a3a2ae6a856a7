// The diagnostics window's model: asks where to save the archive, builds it
// on Qt's thread pool while the window stays live, lets the user cancel it
// and reports how it ended.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>

class DiagnosticModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(int colorTheme READ colorTheme CONSTANT)
    Q_PROPERTY(bool hasRootAccess READ hasRootAccess CONSTANT)
    Q_PROPERTY(bool requiresRootAccess READ requiresRootAccess CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)

public:
    // The archive's proposed file name.
    static constexpr char kDefaultArchiveName[] = "VarmondeVQR-Diagnostics.zip";

    explicit DiagnosticModel(QObject *parent = nullptr);

    int colorTheme() const { return theme; }
    bool hasRootAccess() const;
    bool requiresRootAccess() const { return false; }
    QString appVersion() const;

    // Writes the archive at `path`; false, with the reason on Qt's debug
    // output, when it cannot be made or written or the user cancelled it.
    // Runs on a pool thread.
    bool createArchive(const QString &path, bool includeDumps);
    // The archive's progress report: ends the save once the user cancelled.
    static void progressCallback(double fraction);

public slots:
    // The save dialog, then the archive: false when the dialog was cancelled.
    bool saveAuditData(bool includeDumps);
    void stopSavingAuditData();

signals:
    void startArchiveCreation();
    void createArchiveResult(bool isSuccess);

private:
    int theme = 0;
    // Set by the window's Cancel, read by the pool thread's progress report.
    static std::atomic<bool> canceled;
};
