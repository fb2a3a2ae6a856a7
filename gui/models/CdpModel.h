// The table behind the client's CDP tab: every CRL distribution point the
// system knows (from the certificates of the user, server and root stores,
// the CRLs of the CRL store and the CRL manager's lists), with the issuer
// of its CRL, whether the user added it, and the state of its CRL. Changes
// and downloads go through the command engine, off the GUI thread: `busy`
// holds while one waits for the service, and its result comes as a
// message or a refresh.
#pragma once

#include "vrtgui_export.h"

#include "certs/vrt_dn.h"
#include "models/CertificateModelEngine.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>

#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>

class Executor;
class ModelCommand;

class VRTGUI_API CdpModel : public QAbstractTableModel {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    enum CdpRole { TableDataRole = 257, Producer = 258, Issuer = 259, Url = 260, StatusCRL = 261 };
    Q_ENUM(CdpRole)

    // On the program's command engine (Executor::instance()).
    explicit CdpModel(QObject *parent = nullptr);
    // On `engine`, which outlives the model.
    explicit CdpModel(Executor *engine, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE QString get(int row) const;
    Q_INVOKABLE void set(int row, const QString &url);
    Q_INVOKABLE void remove(int row);
    Q_INVOKABLE bool isUserAddedCdp(int row) const;
    Q_INVOKABLE void addCdpUrl(const QString &url);
    Q_INVOKABLE void importCrlFromFile(const QString &path);
    Q_INVOKABLE void refresh();
    Q_INVOKABLE bool isCdpAlreadyAdded(const QString &url) const;
    Q_INVOKABLE void loadCrls();

    bool isLoading() const { return loading_; }
    // While a change or the start of a download waits for the service.
    bool busy() const;

signals:
    void showMessage(QString messageTitle, QString message);
    void busyChanged();

public slots:
    void onCrlLoadingComplete();

private:
    void getCdpListFromCerts(int type);
    void getCdpListFromCrls();
    // The URL of `row`, or null outside the rows.
    const std::string *urlAt(int row) const;
    // Runs `number` off the GUI thread and hands its result to `done`; a
    // second change while one runs is refused with a message titled `title`.
    void send(int number, certmodels::Bag bag, const QString &title, std::function<void(int)> done);

    QPointer<Executor> engine_;
    ModelCommand *command_;
    std::string user_;
    bool loading_ = false;
    std::map<std::string, bool> crlFound_;
    std::map<std::string, UserInterface::CertProps> crlProps_;
    std::list<std::string> userCdps_;
    std::set<std::string> rows_;
};
