/*
 * Keeps two maps keyed by URL, one telling whether a CRL was found and one holding its properties,
 * beside a sorted set of URLs that are the rows. A refresh empties the maps, refills them from the
 * certificate stores and then the CRL store, and takes the rows from the CRL manager; the view's
 * reads join the three by URL. Edits never touch the rows directly: they go out as numbered
 * commands, and the table changes only when a successful result triggers the next refresh. One
 * loading flag overrides the status of every row from the start of a download until its completion
 * signal or its failure to start.
 */
#include "models/CdpModel.h"

#include "Executor.h"
#include "models/CertificateModel.h"
#include "models/CertificateModelEngine.h"
#include "models/ModelCommand.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "certs/crl_manager.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/personals.h"

#include <auth/cert.h>

#include <QTimer>

#include <algorithm>
#include <iterator>
#include <memory>

using certmodels::addText;

namespace {

// Command numbers handed to the engine through send().
constexpr int kCmdAddCert = 9;
constexpr int kCmdLoadCrls = 22;
constexpr int kCmdAppendCdps = 23;
constexpr int kCmdRemoveCdps = 24;
constexpr int kCmdModifyCdps = 25;
// The status code of a row for which no CRL was found; crl_status() turns it into text like any
// other code.
constexpr int kNoCrl = -1210;
constexpr int32_t kMetaUrl = 1;

QString utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Closes the store on every way out of a scan, the early returns and continues included.
// unique_ptr doesn't call it for a null pointer, so a store that failed to open needs no special
// case.
struct StorageCloser {
    void operator()(CertStorage *storage) const { CertStorage::Close(storage); }
};
using Storage = std::unique_ptr<CertStorage, StorageCloser>;

} // namespace

CdpModel::CdpModel(QObject *parent) : CdpModel(Executor::instance(), parent) {}

CdpModel::CdpModel(Executor *engine, QObject *parent)
    : QAbstractTableModel(parent), engine_(engine), command_(new ModelCommand(this)),
      user_(engine ? engine->username : std::string())
{
    connect(command_, &ModelCommand::busyChanged, this, &CdpModel::busyChanged);
    // A signal emitted on another thread is queued to the model's own thread, so the refresh it
    // causes never changes the rows while a view is reading them.
    if (engine)
        connect(engine, &Executor::crlLoadingComplete, this, &CdpModel::onCrlLoadingComplete, Qt::AutoConnection);
    // The constructor returns before any store is read: the model has no rows until the event loop
    // runs this first refresh.
    QTimer::singleShot(0, this, &CdpModel::refresh);
}

int CdpModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat, so a valid parent, which would be one of its rows, has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CdpModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QHash<int, QByteArray> CdpModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {TableDataRole, "tabledata"}, {Producer, "producer"}, {Issuer, "issuer"}, {Url, "url"},
        {StatusCRL, "statusCRL"}};
    return names;
}

const std::string *CdpModel::urlAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    // The row number is the position in the set's sorted order, so it can shift with any refresh.
    // The pointer lives only until rows_ is next reset.
    return &*std::next(rows_.begin(), row);
}

QVariant CdpModel::data(const QModelIndex &index, int role) const
{
    const std::string *url = index.isValid() ? urlAt(index.row()) : nullptr;
    if (!url) {
        vrt::log::debug("Invalid model index");
        return {};
    }
    const auto props = crlProps_.find(*url);
    switch (role) {
    case Producer:
        // 0 marks a URL from the user's own list, 1 any other.
        return std::find(userCdps_.begin(), userCdps_.end(), *url) != userCdps_.end() ? 0 : 1;
    case Issuer:
        if (props == crlProps_.end())
            return tr("Not specified");
        return CertificateModel::formatDn(props->second.issuer);
    case Url:
        return utf8(*url);
    case StatusCRL: {
        if (loading_)
            return tr("Loading...");
        int code = kNoCrl;
        const auto found = crlFound_.find(*url);
        // Properties alone are not enough: when a certificate names the URL but no CRL matches its
        // issuer, the map holds the certificate's properties. The issuer can then be shown, but
        // the status must stay kNoCrl.
        if (found != crlFound_.end() && found->second && props != crlProps_.end()) {
            Context context(user_);
            UserInterface::CertProcessor processor;
            processor.ctx = PContext(context);
            processor.certType = CertStorage::CT_CRL;
            processor.protocol = 4;
            code = processor.getCrlStatus(props->second);
        }
        return utf8(vrt::messages::crl_status(code));
    }
    default:
        return {};
    }
}

void CdpModel::refresh()
{
    // The reset brackets the whole rebuild, because row numbers from before it may now mean other
    // URLs.
    beginResetModel();
    crlFound_.clear();
    crlProps_.clear();
    for (int type : {CertStorage::CT_USER, CertStorage::CT_AS, CertStorage::CT_CA})
        getCdpListFromCerts(type);
    // Runs after the certificate scans so that a stored CRL naming a URL overrides what they
    // recorded. If a certificate left URL A as not found and a CRL's metadata names A, A ends as
    // found.
    getCdpListFromCrls();
    CrlManager manager(user_);
    userCdps_ = manager.loadUserCdps();
    const std::vector<std::string> users = Personals::Users();
    rows_ = manager.loadAllCdps(std::list<std::string>(users.begin(), users.end()));
    // The scans above fill only the maps; a URL becomes a row through the manager's lists. The set
    // drops duplicates between the lists of all users and this user's own.
    rows_.insert(userCdps_.begin(), userCdps_.end());
    endResetModel();
}

void CdpModel::getCdpListFromCerts(int type)
{
    Storage storage(CertStorage::Open(user_, static_cast<CertStorage::CertType>(type)));
    if (!storage)
        return;
    std::list<int> indexes;
    storage->List(indexes);
    Context context(user_);
    PContext ctx(context);
    for (int index : indexes) {
        std::string path;
        if (storage->getCertFilePath(index, path) != 0)
            continue;
        const std::set<std::string> cdps = CertificateViewer(path).getCrlDistributionPoints();
        if (cdps.empty())
            continue;
        SecContainer bytes;
        if (storage->getContainer(bytes, index) != 0)
            continue;
        UserInterface::CertProps props;
        Cert parsed(bytes);
        // When the first parser does not accept the certificate, the second one supplies the
        // properties, and with them the issuer used for the search below.
        if (parsed.state == PkiProperties::Parsed) {
            props = UserInterface::CertProps(parsed.properties());
        } else {
            VrtSecContainer copy;
            copy.assign(bytes.data(), bytes.size());
            props = UserInterface::CertProcessor::parseRootCert4(copy);
        }
        const std::vector<SecContainer> crls =
            UserInterface::CertProcessor::getCrlsWithIssuer(ctx, props.issuer, false);
        const bool found = !crls.empty();
        if (found) {
            props = UserInterface::CertProcessor::parseCrl(crls.front());
            // Picks the CRL with the latest notBefore. With values 10, 30 and 20, the first is the
            // start, 30 replaces it and 20 does not; on a tie the earlier one stays.
            for (const SecContainer &crl : crls) {
                UserInterface::CertProps next = UserInterface::CertProcessor::parseCrl(crl);
                if (next.notBefore > props.notBefore)
                    props = std::move(next);
            }
        }
        for (const std::string &url : cdps) {
            // Plain assignment: when several certificates share a URL, the last one scanned
            // decides its entry.
            crlFound_[url] = found;
            crlProps_[url] = props;
        }
    }
}

void CdpModel::getCdpListFromCrls()
{
    Storage storage(CertStorage::Open(user_, CertStorage::CT_CRL));
    if (!storage)
        return;
    std::list<int> indexes;
    storage->List(indexes);
    for (int index : indexes) {
        SecContainer crl;
        CertMetadata meta{std::vector<CertMetadata::Record>{}};
        if (storage->getContainer(crl, index) != 0 || storage->GetMeta(meta, index) != 0)
            continue;
        const auto record = std::find_if(meta.records.begin(), meta.records.end(),
                                         [](const CertMetadata::Record &r) { return r.type == kMetaUrl; });
        // A CRL without a URL record can't be tied to a row here and is skipped.
        if (record == meta.records.end())
            continue;
        const std::string url(record->value.begin(), record->value.end());
        if (url.empty())
            continue;
        crlFound_[url] = true;
        crlProps_[url] = UserInterface::CertProcessor::parseCrl(crl);
    }
}

QString CdpModel::get(int row) const
{
    const std::string *url = urlAt(row);
    return url ? utf8(*url) : QString();
}

bool CdpModel::isUserAddedCdp(int row) const
{
    const std::string *url = urlAt(row);
    return url && std::find(userCdps_.begin(), userCdps_.end(), *url) != userCdps_.end();
}

bool CdpModel::isCdpAlreadyAdded(const QString &url) const
{
    // Compares exact bytes with the rows of the last refresh, so two spellings of one address
    // count as different.
    return rows_.count(url.toStdString()) != 0;
}

void CdpModel::set(int row, const QString &url)
{
    const std::string *current = urlAt(row);
    if (!current)
        return;
    const std::string next = url.toStdString();
    // A second row of one URL would make the two edits and removals
    // indistinguishable in the service's list.
    if (next != *current && rows_.count(next)) {
        emit showMessage(tr("Editing CDP url"), tr("Address already exist"));
        return;
    }
    certmodels::Bag bag;
    // The same tag is added twice, the present URL first and the new one second; only the order
    // tells them apart.
    addText(bag, UserInterface::PT_CDP_URL, *current);
    addText(bag, UserInterface::PT_CDP_URL, next);
    send(kCmdModifyCdps, std::move(bag), tr("Editing CDP url"), [this](int result) {
        // Negative results are errors; zero and above count as success and reread the lists.
        if (result < 0)
            emit showMessage(tr("Editing CDP url"), utf8(vrt::messages::titled_error_string(result)));
        else
            refresh();
    });
}

void CdpModel::remove(int row)
{
    const std::string *url = urlAt(row);
    if (!url)
        return;
    certmodels::Bag bag;
    addText(bag, UserInterface::PT_CDP_URL, *url);
    send(kCmdRemoveCdps, std::move(bag), QStringLiteral("Remove CDP"), [this](int result) {
        if (result < 0)
            emit showMessage(QStringLiteral("Remove CDP"), utf8(vrt::messages::titled_error_string(result)));
        else
            refresh();
    });
}

void CdpModel::addCdpUrl(const QString &url)
{
    if (isCdpAlreadyAdded(url)) {
        emit showMessage(tr("Adding CDP url"), tr("Address already exist"));
        return;
    }
    certmodels::Bag bag;
    addText(bag, UserInterface::PT_CDP_URL, url.toStdString());
    send(kCmdAppendCdps, std::move(bag), tr("Adding CDP url"), [this](int result) {
        if (result < 0)
            emit showMessage(tr("Adding CDP url"), utf8(vrt::messages::titled_error_string(result)));
        else
            refresh();
    });
}

void CdpModel::importCrlFromFile(const QString &path)
{
    certmodels::Bag bag;
    addText(bag, UserInterface::PT_CERT_PATH, CertificateModel::localPath(path).toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, "crl");
    addText(bag, UserInterface::PT_USER_NAME, user_);
    send(kCmdAddCert, std::move(bag), tr("Importing CRL"), [this](int result) {
        if (result == 0)
            refresh();
    });
}

void CdpModel::loadCrls()
{
    // Checked before loading_ is set: if send() refused the command afterwards, no callback would
    // clear the flag and the column would stay at "Loading...".
    if (busy()) {
        emit showMessage(tr("Loading CRLs"), tr("Another change is still waiting for the service"));
        return;
    }
    loading_ = true;
    // An empty table has no last row, and its index would be invalid.
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0), {StatusCRL});
    // A result of zero or more only means that the download was started; loading_ stays set until
    // crlLoadingComplete arrives.
    send(kCmdLoadCrls, certmodels::Bag(), tr("Loading CRLs"), [this](int result) {
        if (result < 0) {
            // No completion will come for a download that never started:
            // the column must not wait for it.
            emit showMessage(tr("Loading CRLs"), utf8(vrt::messages::titled_error_string(result)));
            onCrlLoadingComplete();
        }
    });
}

bool CdpModel::busy() const
{
    return command_->busy();
}

void CdpModel::send(int number, certmodels::Bag bag, const QString &title, std::function<void(int)> done)
{
    // A refused command is reported under the caller's title and is not retried here.
    if (!command_->start(engine_, number, std::move(bag), std::move(done)))
        emit showMessage(title, tr("Another change is still waiting for the service"));
}

void CdpModel::onCrlLoadingComplete()
{
    // Cleared before the refresh, since the reset makes views read the status again and they would
    // still get "Loading...".
    loading_ = false;
    refresh();
}
