// The table behind the client's certificate tabs: one instance each for the
// user's certificates, the access servers' and the root certificates. Rows,
// status texts and key metadata come straight from the GUI user's stores;
// every change to a store goes through the command engine off the GUI thread
// (`busy` while one waits; an unanswered one ends with a time-out text), and
// an import makes sure that the certificate's root is installed, asking the
// user for it when need be.
#pragma once

#include "vrtgui_export.h"

#include "certs/cert_processor.h"
#include "hui/hui.h"
#include "keystorage/context.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

class Executor;
class CertStorage;
class ModelCommand;
class CertStatusCache;
namespace crypto {
class x509Cert;
}

class VRTGUI_API CertificateModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(int type READ type WRITE setType)
    Q_PROPERTY(bool check_on_crl READ checkOnCrl WRITE setCheckOnCrl)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum CertificateRole { TableDataRole = 257, CommonNameData = 258, Status = 259, StatusCRL = 260, SerialData = 261 };
    Q_ENUM(CertificateRole)
    enum CertType { USER = 0, AS = 1, CA = 2 };
    Q_ENUM(CertType)
    enum CertIsRevokedResult {
        CertIsRevokedResult_NotRevoked = 0,
        CertIsRevokedResult_Revoked = 1,
        CertIsRevokedResult_CrlInvalid = 2,
        CertIsRevokedResult_Failed = 3,
    };
    Q_ENUM(CertIsRevokedResult)

    // On the program's command engine (Executor::instance()).
    explicit CertificateModel(QObject *parent = nullptr);
    // On `engine`, which outlives the model.
    explicit CertificateModel(Executor *engine, QObject *parent = nullptr);
    ~CertificateModel() override;

    int type() const { return type_; }
    void setType(int type);
    bool checkOnCrl() const { return checkOnCrl_; }
    void setCheckOnCrl(bool on);
    // While an import, a removal or a root certificate's addition waits for
    // the engine.
    bool busy() const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE int count() const { return rowCount(); }
    Q_INVOKABLE QVariantMap get(int row);
    Q_INVOKABLE int refresh();
    Q_INVOKABLE QString getKeyNameForCert(int row);
    Q_INVOKABLE int getCertIndexBySubjectCN(const QString &commonName) const;
    Q_INVOKABLE int getCertIndexInStorage(int row) const;
    Q_INVOKABLE bool certHasKey(int row);
    Q_INVOKABLE QString getCertSubjectCN(int row) const;
    Q_INVOKABLE QString getCertSerialNumber(int row) const;
    Q_INVOKABLE int certIsRevoked(int row);
    Q_INVOKABLE int getIndexInList(const QString &storageIndex) const;

    // ---- import and removal ----
    Q_INVOKABLE void append(const QString &fileName);
    Q_INVOKABLE void appendKeyPair(const QByteArray &key_storage_path, const QString &imported_key_name,
                                   const QString &imported_key_passwd, const QString &key_storage_pin,
                                   const QString &imported_cert_path, int ks_type, int ras_version);
    Q_INVOKABLE void appendCertWithKeyMatching(const QString &imported_cert_path, const QByteArray &key_storage_path,
                                               int key_index, const QString &key_name, const QString &key_passwd,
                                               const QString &key_storage_pin, int ks_type, const QString &key_fqcn,
                                               int ras_version);
    Q_INVOKABLE void remove(int index);
    Q_INVOKABLE void provideRootCertForImport(const QString &fileName);
    Q_INVOKABLE void skipRootCertImporting();
    Q_INVOKABLE QList<QString> searchForUserCertsInDir(const QString &path);
    Q_INVOKABLE QList<QString> searchForTopSecretKeys(const QString &path);

    // "CN=" and the common name, then each further field that is set.
    static QString formatDn(const UserInterface::VrtDn &name);
    QString getCertStatusAsString(int row);
    SecContainer certData(int storageIndex);
    bool isRootCertInstalled(int storageIndex);

    // The path of a file argument from QML: a "file:" URL or a plain path.
    static QString localPath(const QString &argument);
    // The certificates of a file (DER or PEM; a ".p7b" file as a bundle).
    static std::list<std::shared_ptr<crypto::x509Cert>> loadCertsFromFile(const QString &path);
    static bool checkIfCertIsRootForAnotherCert(const QString &rootPath, const QString &certPath);
    // A "*.cer" or "*.p7b" file of `folder`, other than the certificate
    // itself, that validates the certificate; empty when none does.
    static QString searchForRootCertificate(const QString &folder, const QString &certPath);
    // Asks for the root of `certPath` (found beside it, or to be chosen);
    // the answer comes through provideRootCertForImport or
    // skipRootCertImporting.
    void askUserToProvideRootCertificate(const QString &certPath);

signals:
    void busyChanged();
    void showMessage(QString messageTitle, QString message);
    void closeImportDialog();
    void signalRequestLoadFoundRoot(QString certName);
    void signalRequestRootPath();
    void signalWrongRootPath();

private:
    bool validRow(int row) const { return row >= 0 && row < rows_.size(); }
    void openStore();
    QString typeText() const;
    // The check codes of a stored certificate, remembered while the stores
    // and the time allow (CertificateModelCache.h): the verification code of
    // the status text, the CRL status and the revocation re-check.
    int statusCode(int storageIndex, const SecContainer &bytes);
    int crlCode(int storageIndex, const SecContainer &bytes);
    int revokedCode(int storageIndex, const SecContainer &bytes);
    // After an import command gave `stored`: the success text, or the root
    // certificate dialogue. `bundleAsRoots`: send a ".p7b" file as roots
    // first when its root is missing.
    void completeRoot(int stored, const QString &certPath, const QString &success, bool bundleAsRoots);
    // After the append command gave `stored` for `path`.
    void finishAppend(int stored, const QString &path);
    // Runs `number` off the GUI thread and hands its result to `done`; a
    // second change while one runs is refused with a message titled `title`.
    bool send(int number, UserInterface::HUI::ParameterBag bag, const QString &title,
              std::function<void(int)> done);
    void importKeyFailure(const QString &text);
    // After a key import command gave `stored` (an index, or an error).
    void finishKeyImport(int stored, const QString &certPath, const QString &success);

    QPointer<Executor> engine_;
    Context context_;
    CertStorage *storage_ = nullptr;
    QList<std::pair<int, UserInterface::CertProps>> rows_;
    std::unique_ptr<UserInterface::CertProcessor> processor_;
    int type_ = USER;
    bool checkOnCrl_ = false;
    uint32_t certWarningDays_ = 14;
    uint32_t keyWarningDays_ = 14;
    ModelCommand *command_;
    // The certificate whose root the user is asked for (empty: none asked).
    QString rootWantedFor_;
    QMap<int, SecContainer> certCache_;
    std::unique_ptr<CertStatusCache> statusCache_;
    // The validity limits of the rows' certificates, for statusCache_.
    std::vector<int64_t> rowTimes_;
};
