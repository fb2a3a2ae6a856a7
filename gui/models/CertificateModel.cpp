/*
 * Fills the certificate table from one store and answers what the cells, the details of a row and
 * the import code ask about its certificates. refresh() reads the store into rows_ and collects
 * the validity limits in rowTimes_; from there a row number leads to a storage index, which keys
 * both certCache_ and statusCache_. A status question takes the bytes from certData() and passes
 * them to a code method, which runs a check on processor_ when no code is remembered. setType()
 * changes store and processor but not rows_, so refresh() has to follow it.
 */
#include "models/CertificateModel.h"

#include "Executor.h"
#include "models/CertificateModelCache.h"
#include "models/CertificateModelEngine.h"
#include "models/CrlCheck.h"
#include "models/ModelCommand.h"

#include "certs/cert_storage.h"
#include "log/log.h"
#include "messages/formatted.h"
#include "settings/general_settings.h"
#include "utils/utils.h"

#include <QDateTime>

#include <cstring>

namespace {

QString utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QString upperHex(const std::vector<char> &bytes)
{
    return QString::fromLatin1(QByteArray(bytes.data(), static_cast<int>(bytes.size())).toHex().toUpper());
}

// Midnights passed from now (local time) to `end`, read as the unsigned
// 32-bit seconds the stores give.
int64_t daysUntil(int64_t end)
{
    // Calendar days count, not spans of 24 hours: at 23:00 an end at 01:00 the next morning is 1
    // day away, an end earlier today gives 0 and one yesterday gives -1.
    const QDate today = QDateTime::currentDateTime().date();
    const QDate last = QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(end)).date();
    return today.daysTo(last);
}

// Reads the first four bytes with the lowest first: 02 01 00 00 gives 258. A shorter record gives
// -1, which four FF bytes give too, so the caller cannot tell the two apart.
int32_t intRecord(const SecContainer &value)
{
    if (value.size() < 4)
        return -1;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | value[i];
    return static_cast<int32_t>(u);
}

std::string textRecord(const SecContainer &value)
{
    return std::string(value.begin(), value.end());
}

// The stores' reading that the cache vouches for, lent to the processor for
// one check: other calls of the processor read the stores themselves.
class LentStores {
public:
    // Takes the processor's own reading aside before putting the lent one in. Lending may be
    // nested: statusCode() can call revokedCode() while its own loan lasts, and each destructor
    // then puts back what its constructor found.
    LentStores(UserInterface::CertProcessor &processor,
               std::shared_ptr<const UserInterface::CertProcessor::StoresReading> stores)
        : processor_(processor), before_(std::move(processor.stores))
    {
        processor_.stores = std::move(stores);
        if (processor_.stores)
            processor_.roots = processor_.stores->cas;
    }
    ~LentStores() { processor_.stores = std::move(before_); }
    LentStores(const LentStores &) = delete;
    LentStores &operator=(const LentStores &) = delete;

private:
    UserInterface::CertProcessor &processor_;
    std::shared_ptr<const UserInterface::CertProcessor::StoresReading> before_;
};

} // namespace

CertificateModel::CertificateModel(QObject *parent) : CertificateModel(Executor::instance(), parent) {}

CertificateModel::CertificateModel(Executor *engine, QObject *parent)
    : QAbstractTableModel(parent), engine_(engine), context_(engine ? engine->username : std::string()),
      command_(new ModelCommand(this))
{
    connect(command_, &ModelCommand::busyChanged, this, &CertificateModel::busyChanged);
    {
        // statusCache_ has to exist before setType() runs, because that ends by clearing it.
        PContext ctx(context_);
        statusCache_ = CertStatusCache::ofStores(ctx);
    }
    setType(USER);
}

CertificateModel::~CertificateModel()
{
    CertStorage::Close(storage_);
}

// Starts with a new processor, so that nothing read for the former type stays in it. The
// remembered codes go as well: they are keyed by storage index, and the same index means another
// certificate in another store.
void CertificateModel::setType(int type)
{
    type_ = type;
    processor_ = std::make_unique<UserInterface::CertProcessor>();
    processor_->ctx = PContext(context_);
    processor_->certType = static_cast<CertStorage::CertType>(type);
    processor_->protocol = 4;
    openStore();
    statusCache_->clear();
}

bool CertificateModel::busy() const
{
    return command_->busy();
}

void CertificateModel::setCheckOnCrl(bool on)
{
    // The status codes were worked out under the former setting, so a real change drops them;
    // setting the same value again keeps them.
    if (on != checkOnCrl_)
        statusCache_->clear();
    checkOnCrl_ = on;
}

void CertificateModel::openStore()
{
    CertStorage::Close(storage_);
    PContext ctx(context_);
    storage_ = CertStorage::Open(ctx, static_cast<CertStorage::CertType>(type_));
}

QString CertificateModel::typeText() const
{
    switch (type_) {
    case USER:
        return QStringLiteral("user");
    case AS:
        return QStringLiteral("as");
    default:
        return QStringLiteral("ca");
    }
}

int CertificateModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rows_.size();
}

int CertificateModel::columnCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return type_ == CA ? 2 : 3;
}

QHash<int, QByteArray> CertificateModel::roleNames() const
{
    static const QHash<int, QByteArray> names{
        {CommonNameData, "name"}, {Status, "status"}, {StatusCRL, "statusCRL"}, {SerialData, "serialData"}};
    return names;
}

QVariant CertificateModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || !validRow(index.row()))
        return {};
    // The status texts read and cache stored bytes: logically const.
    auto *self = const_cast<CertificateModel *>(this);
    const auto &row = rows_.at(index.row());
    switch (role) {
    case CommonNameData:
        return utf8(row.second.subject.commonName);
    case Status:
        return self->getCertStatusAsString(index.row());
    case StatusCRL: {
        const SecContainer bytes = self->certData(row.first);
        if (bytes.empty())
            return {};
        return utf8(vrt::messages::crl_status(self->crlCode(row.first, bytes)));
    }
    case SerialData:
        return upperHex(row.second.serial);
    default:
        return {};
    }
}

// A name with only CN "Ann" and O "Org" gives "CN=Ann, O=Org". "CN=" is written even when the
// common name is empty.
QString CertificateModel::formatDn(const UserInterface::VrtDn &name)
{
    QString text = QStringLiteral("CN=") + utf8(name.commonName);
    const std::pair<const char *, const std::string *> fields[] = {
        {", SN=", &name.surname},       {", G=", &name.givenName},         {", t=", &name.title},
        {", E=", &name.email},          {", STREET=", &name.streetAddress}, {", L=", &name.locality},
        {", ST=", &name.stateOrProvince}, {", C=", &name.country},         {", O=", &name.organization},
        {", OU=", &name.orgUnit},       {", SNILS=", &name.snils},         {", OGRN=", &name.ogrn},
        {", INN=", &name.inn},          {", INNLE=", &name.innle},         {", OGRNIP=", &name.ogrnip},
        {", DESCRIPTION=", &name.description},
    };
    for (const auto &field : fields)
        if (!field.second->empty())
            text += QLatin1String(field.first) + utf8(*field.second);
    return text;
}

// Reads settings and store anew, so changed warning days take effect here and not before. Rows,
// times and caches are all replaced before the reset ends, so no view meets them half changed.
// Always returns 0.
int CertificateModel::refresh()
{
    beginResetModel();
    // An import or removal may have changed what lies under an index, and a failed read is
    // remembered as empty bytes: both need a fresh read.
    certCache_.clear();
    GeneralSettings settings;
    settings.loadConfig();
    certWarningDays_ = settings.data.cert_warning_expiration_days;
    keyWarningDays_ = settings.data.keys_warning_expiration_days;
    processor_->clearRoot();
    processor_->clearInfoList();
    UserInterface::CertProcessor::InfoList list;
    processor_->fillInfoList(list);
    rows_.clear();
    rowTimes_.clear();
    for (auto &entry : list) {
        // The times are taken before the entry is moved away. notAfter is the last valid second,
        // so the change comes one later: with notAfter 1000 the cache drops its codes once the
        // clock reaches 1001.
        rowTimes_.push_back(entry.second.notBefore);
        rowTimes_.push_back(entry.second.notAfter + 1);
        rows_.append(std::move(entry));
    }
    // The cache works out its expiry from rowTimes_ only when it starts afresh, so the new times
    // count only after this.
    statusCache_->clear();
    endResetModel();
    return 0;
}

// Takes a storage index, not a row. Without an open store or after a failed read the answer is an
// empty container, and that is remembered too, until refresh() empties the cache.
SecContainer CertificateModel::certData(int storageIndex)
{
    auto cached = certCache_.constFind(storageIndex);
    if (cached != certCache_.constEnd())
        return cached.value();
    SecContainer bytes;
    if (!storage_ || storage_->getContainer(bytes, storageIndex) != 0)
        bytes = SecContainer();
    certCache_.insert(storageIndex, bytes);
    return bytes;
}

// The first finding wins: a verification code other than 0, then for user certificates a problem
// with the private key or its near end, then the near end of the certificate itself. With 14
// warning days, a key ending in 5 days hides a certificate ending in 3.
QString CertificateModel::getCertStatusAsString(int row)
{
    if (!validRow(row))
        return {};
    const SecContainer bytes = certData(rows_.at(row).first);
    if (bytes.empty())
        return {};
    const int status = statusCode(rows_.at(row).first, bytes);
    if (status != 0)
        return utf8(vrt::messages::cert_status(status));
    if (type_ == USER) {
        long keyEnd = 0;
        const int key = UserInterface::CertProcessor::checkCertPrivateKey(bytes, keyEnd);
        if (key != 0)
            return utf8(vrt::messages::cert_status(key));
        const int64_t days = daysUntil(keyEnd);
        // The limit itself still warns: with 14 warning days, 14 days left give this text and 15
        // go on to the certificate's own end.
        if (days <= static_cast<int64_t>(keyWarningDays_))
            return tr("Private key expires in %1 day(s)").arg(days);
    }
    const int64_t days = daysUntil(rows_.at(row).second.notAfter);
    if (days > static_cast<int64_t>(certWarningDays_))
        return utf8(vrt::messages::cert_status(0));
    return tr("Certificate expires in %1 day(s)").arg(days);
}

int CertificateModel::statusCode(int storageIndex, const SecContainer &bytes)
{
    PContext ctx(context_);
    return statusCache_->remembered(storageIndex, &CertStatusCache::Codes::status, ctx, rowTimes_, [&] {
        const LentStores lent(*processor_, statusCache_->stores(ctx, rowTimes_));
        const int status = processor_->extendedVerify(bytes, checkOnCrl_, true);
        // With CRL checking on, a code from -1214 to -1210 is not final: the re-check's answer
        // takes its place. It goes through revokedCode(), so it can also be remembered there for
        // certIsRevoked().
        if (checkOnCrl_ && status <= -1210 && status >= -1214)
            return revokedCode(storageIndex, bytes);
        return status;
    });
}

int CertificateModel::crlCode(int storageIndex, const SecContainer &bytes)
{
    PContext ctx(context_);
    return statusCache_->remembered(storageIndex, &CertStatusCache::Codes::crl, ctx, rowTimes_, [&] {
        const LentStores lent(*processor_, statusCache_->stores(ctx, rowTimes_));
        return crlcheck::verifyCrlStatus(*processor_, bytes);
    });
}

// Shared by statusCode() and certIsRevoked(); as it has its own field in the cache, a re-check
// made for one can serve the other.
int CertificateModel::revokedCode(int storageIndex, const SecContainer &bytes)
{
    PContext ctx(context_);
    return statusCache_->remembered(storageIndex, &CertStatusCache::Codes::revoked, ctx, rowTimes_, [&] {
        const LentStores lent(*processor_, statusCache_->stores(ctx, rowTimes_));
        return crlcheck::verifyCert_crl_check_fix(*processor_, bytes);
    });
}

QVariantMap CertificateModel::get(int row)
{
    if (!validRow(row))
        return {};
    const auto &entry = rows_.at(row);
    const auto date = [](int64_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy"));
    };
    return QVariantMap{
        {QStringLiteral("subject"), formatDn(entry.second.subject)},
        {QStringLiteral("issuer"), formatDn(entry.second.issuer)},
        {QStringLiteral("from"), date(entry.second.notBefore)},
        {QStringLiteral("to"), date(entry.second.notAfter)},
        {QStringLiteral("status"), getCertStatusAsString(row)},
        {QStringLiteral("index"), utf8(vrt::indexToString(entry.first))},
        {QStringLiteral("serialNumber"), upperHex(entry.second.serial)},
    };
}

// Compares exactly, case included, and gives the first of several rows with the same name. The
// result is a row number, not a storage index.
int CertificateModel::getCertIndexBySubjectCN(const QString &commonName) const
{
    const std::string wanted = commonName.toStdString();
    for (int row = 0; row < rows_.size(); ++row)
        if (rows_.at(row).second.subject.commonName == wanted)
            return row;
    return -1;
}

int CertificateModel::getCertIndexInStorage(int row) const
{
    return validRow(row) ? rows_.at(row).first : -1;
}

QString CertificateModel::getCertSubjectCN(int row) const
{
    return validRow(row) ? utf8(rows_.at(row).second.subject.commonName) : QString();
}

QString CertificateModel::getCertSerialNumber(int row) const
{
    return validRow(row) ? upperHex(rows_.at(row).second.serial) : QString();
}

// Asks the re-check whatever check_on_crl says. Unreadable bytes give Failed before any check.
int CertificateModel::certIsRevoked(int row)
{
    if (!validRow(row))
        return CertIsRevokedResult_Failed;
    const SecContainer bytes = certData(rows_.at(row).first);
    if (bytes.empty())
        return CertIsRevokedResult_Failed;
    switch (revokedCode(rows_.at(row).first, bytes)) {
    case -1030:
        return CertIsRevokedResult_Revoked;
    case -1210:
    case -1213:
    case -1214:
        return CertIsRevokedResult_CrlInvalid;
    case -22:
        // A certificate or chain that cannot be read was not checked: it
        // must not pass as one that is known not to be revoked.
        return CertIsRevokedResult_Failed;
    default:
        return CertIsRevokedResult_NotRevoked;
    }
}

// Counts the records of types 0 and 2, which getKeyNameForCert() reads as key index and storage
// type. Types 0, 2 and 3 give 2, so true; types 0 and 1 give 1, so false.
bool CertificateModel::certHasKey(int row)
{
    if (!validRow(row) || !storage_)
        return false;
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    storage_->GetMeta(meta, rows_.at(row).first);
    int keyRecords = 0;
    for (const auto &record : meta.records)
        keyRecords += record.type == 0 || record.type == 2;
    return keyRecords >= 2;
}

// Builds "storage/container" from the metadata. Storage type 1 with key index 26 and no container
// name gives "System/001a" where the text is untranslated.
QString CertificateModel::getKeyNameForCert(int row)
{
    if (!validRow(row))
        return {};
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    if (processor_->getMetadataForCert(rows_.at(row).first, meta) != 0)
        return {};
    int keyIndex = -1;
    int storageType = -1;
    std::string location, container;
    for (const auto &record : meta.records) {
        switch (record.type) {
        case 0:
            keyIndex = intRecord(record.value);
            break;
        case 1:
            location = textRecord(record.value);
            break;
        case 2:
            storageType = intRecord(record.value);
            break;
        case 3:
            container = textRecord(record.value);
            break;
        default:
            break;
        }
    }
    const QString containerText = !container.empty()
                                      ? utf8(container)
                                      : QStringLiteral("%1").arg(keyIndex, 4, 16, QLatin1Char('0'));
    QString storageText;
    switch (storageType) {
    case 1:
        storageText = QObject::tr("System");
        break;
    case 2:
        storageText = QStringLiteral("PKCS#11 Device");
        break;
    case 4:
        storageText = QStringLiteral("SCARD Device");
        break;
    case 5:
        storageText = location.empty() ? QObject::tr("System") : utf8(location);
        break;
    case 7:
        storageText = QStringLiteral("iButton");
        break;
    default:
        break;
    }
    return storageText + QLatin1Char('/') + containerText;
}

// Reads the text as hexadecimal, so "10" finds storage index 16, and returns its row. Text that is
// no such number or does not fit an int gives -1.
int CertificateModel::getIndexInList(const QString &storageIndex) const
{
    if (storageIndex.isEmpty())
        return -1;
    bool ok = false;
    const int wanted = storageIndex.toInt(&ok, 16);
    if (!ok)
        return -1;
    for (int row = 0; row < rows_.size(); ++row)
        if (rows_.at(row).first == wanted)
            return row;
    return -1;
}

bool CertificateModel::isRootCertInstalled(int storageIndex)
{
    const SecContainer bytes = certData(storageIndex);
    if (bytes.empty())
        return false;
    // The root list is read again on each call, because completeRoot() asks right after a command
    // may have added the root.
    processor_->fillRootList();
    return !processor_->getRootForCert(bytes).empty();
}
