#include "models/RequestModel.h"

#include "Executor.h"
#include "SecretText.h"
#include "models/GuiGenReqProcessorV4.h"

#include "certreq/gen_request.h"
#include "certreq/validation.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/personals.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>

namespace {

// The generator's refusal of a record without a key password, common name
// or request file name.
constexpr int kInvalidValue = -1501;

// Clears the bytes of a plain copy of a secret before Qt frees it.
void wipeBytes(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        hlc_memreset_s(bytes.data(), static_cast<int64_t>(bytes.size()));
    bytes.clear();
}

// One subject field as the wizard shows it.
QVariantMap field(const char *name, const std::string &label, RequestFieldType type, int maxLength, bool mandatory,
                  bool exact = false)
{
    return {{QStringLiteral("name"), QString::fromLatin1(name)},
            {QStringLiteral("label"), QString::fromStdString(label)},
            {QStringLiteral("type"), static_cast<int>(type)},
            {QStringLiteral("maxLength"), maxLength},
            {QStringLiteral("exact"), exact},
            {QStringLiteral("mandatory"), mandatory}};
}

// The alternative-name validators throw their complaint; the wizard only
// needs to know that there is one.
template <typename Check>
bool passes(Check check)
{
    try {
        return check();
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

RequestModel::RequestModel(QObject *parent) : RequestModel(nullptr, parent) {}

// The entropy base installs a fresh connection random source of its own.
RequestModel::RequestModel(Executor *engine, QObject *parent) : EntropyModel(parent), engine(engine) {}

RequestModel::~RequestModel() = default;

Executor *RequestModel::executor() const
{
    return engine ? engine : Executor::instance();
}

void RequestModel::storeSecret(std::string &field, const QString &value)
{
    vrtgui::wipeText(field);
    QByteArray bytes = value.toUtf8();
    field.assign(bytes.constData(), static_cast<size_t>(bytes.size()));
    wipeBytes(bytes);
}

void RequestModel::resetRutokenPin()
{
    vrtgui::wipeText(data.ksPin);
}

void RequestModel::resetKeyPassword()
{
    vrtgui::wipeText(data.keyPassword);
}

void RequestModel::setCommonName(const QString &value)
{
    data.commonName = value.simplified().toStdString();
    std::string name = data.commonName;
    GenReqProcessor::createKeyName(name);
    data.kcName = name;
    emit kcNameChanged(kcName());
}

void RequestModel::setRequestFileName(const QString &name)
{
    if (name.isEmpty())
        return;
    const QString path = QUrl(name).path(QUrl::FullyDecoded);
    data.requestFileName = path.toStdString();
    // The form goes beside the request: its folder, and the file name up to
    // the first full stop. A name of full stops only names no form.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringList pieces = path.mid(slash + 1).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return;
    data.printableFormName = (path.left(slash + 1) + pieces.first() + QStringLiteral(".html")).toStdString();
    emit printableFormNameChanged(printableFormName());
}

QByteArray RequestModel::ksPath() const
{
    return QByteArray(data.ksPath.c_str());
}

void RequestModel::setUsage(uint16_t bit, bool on)
{
    if (on)
        data.keyUsage |= bit;
    else
        data.keyUsage &= static_cast<uint16_t>(~bit);
}

void RequestModel::resetUsage(uint16_t bit, Signal changed)
{
    setUsage(bit, false);
    emit(this->*changed)();
}

bool RequestModel::hasPurpose(const char *name) const
{
    const auto &list = data.extendedKeyUsages;
    return std::find(list.begin(), list.end(), name) != list.end();
}

void RequestModel::setPurpose(const char *name, bool on)
{
    auto &list = data.extendedKeyUsages;
    if (!on)
        list.erase(std::remove(list.begin(), list.end(), name), list.end());
    else if (!hasPurpose(name))
        list.emplace_back(name);
}

void RequestModel::removePurpose(const char *name, Signal changed)
{
    setPurpose(name, false);
    emit(this->*changed)();
}

void RequestModel::resetClientAuthentication()
{
    if (hasPurpose(kClientAuth))
        return;
    setPurpose(kClientAuth, true);
    emit clientAuthenticationChanged();
}

// The questions of the console's request dialogue, with the same rules, so
// that both make the same requests for a kind of subject.
QVariantList RequestModel::subjectFields(int t) const
{
    namespace msg = vrt::messages;
    QVariantList out;
    if (!CertRequestData::isSupportedType(t))
        return out;
    const bool person = t == 2 || t == 4;
    if (t != 5) {
        out << field("surname", msg::request_surname(), RF_SURNAME, 1024, person || t == 3)
            << field("givenName", msg::request_given_name(), RF_GIVEN_NAME, 1024, person || t == 3);
    }
    // A person's common name defaults to the names.
    out << field("commonName", msg::request_common_name(std::string()), RF_COMMON_NAME, 1024, !person);
    if (t != 4) {
        out << field("organizationName", msg::request_org_name(), RF_ORGANIZATION, 1024, t == 2);
        if (t != 5) {
            out << field("organizationUnitName", msg::request_org_unit_name(), RF_ORG_UNIT, 128, false)
                << field("position", msg::request_title(), RF_TITLE, 128, t == 3);
        }
    }
    out << field("countryName", msg::request_country(), RF_COUNTRY, 2, false);
    const bool address = t == 3 || t == 5;
    out << field("stateName", msg::request_state_or_province_name(), RF_STATE, 128, address)
        << field("localityName", msg::request_locality(), RF_LOCALITY, 128, address)
        << field("streetAddress", msg::request_street_address(), RF_STREET, 128, address);
    if (t != 5)
        out << field("email", msg::request_email(), RF_EMAIL, 128, false);
    // A legal entity gives the ten digits of its INN; "00" makes them twelve.
    out << (t == 5 ? field("inn", msg::request_inn(), RF_INN, 10, true, true)
                   : field("inn", msg::request_inn(), RF_INN, 12, t == 3, true));
    if (t != 5)
        out << field("snils", msg::request_snils(), RF_SNILS, 11, person, true);
    if (t == 4)
        out << field("ogrnip", msg::request_ogrnip(), RF_OGRNIP, 15, true, true);
    else if (t != 2)
        out << field("ogrn", msg::request_ogrn(), RF_OGRN, 13, t != 1, true);
    out << field("dnsName", msg::request_dns_name(), RF_DNS_NAME, 128, false)
        << field("uriLink", msg::request_uri_link(), RF_URI_LINK, 1024, false)
        << field("ip_adress", msg::request_ip_adress(), RF_IP_ADDRESS, 15, false)
        << field("emailAlt", msg::request_email_alt(), RF_EMAIL_ALT, 128, false);
    return out;
}

QString RequestModel::fieldError(const QVariantMap &f, const QString &value) const
{
    namespace msg = vrt::messages;
    const QString text = value.trimmed();
    const auto type = static_cast<RequestFieldType>(f.value(QStringLiteral("type")).toInt());
    const int maxLength = f.value(QStringLiteral("maxLength")).toInt();
    const std::string label = f.value(QStringLiteral("label")).toString().toStdString();
    const std::string utf8 = text.toStdString();
    if (text.isEmpty())
        return f.value(QStringLiteral("mandatory")).toBool() ? QString::fromUtf8(msg::request_mandatory_field())
                                                             : QString();
    if (type == RF_EMAIL || type == RF_EMAIL_ALT) {
        const bool fits = passes([&] {
            validation::Email email;
            email.string("ivan.petrov@example.ru").min(3).max(128).no_duplicates_of("@").no_repeats_of(".").trim(
                " \t\r\n");
            return email.check(utf8);
        });
        return fits ? QString() : QString::fromUtf8(msg::email_address_invalid());
    }
    const auto count = text.toUcs4().size();
    if (f.value(QStringLiteral("exact")).toBool() && count != maxLength)
        return QString::fromStdString(msg::error_value_size_not_equal(maxLength));
    if (count > maxLength)
        return QString::fromStdString(msg::error_value_too_long(maxLength));
    bool fits = passes([&] { return CertRequestData::isValidField(utf8, type); });
    if (fits && type == RF_DNS_NAME)
        fits = passes([&] { return validation::DNSName().check(utf8); });
    else if (fits && type == RF_URI_LINK)
        fits = passes([&] { return validation::URILink().check(utf8); });
    else if (fits && type == RF_IP_ADDRESS)
        fits = passes([&] { return validation::IpAddress().check(utf8); });
    return fits ? QString() : QString::fromStdString(msg::field_invalid(label));
}

QString RequestModel::setSubject(int t, const QVariantMap &values)
{
    const QVariantList fields = subjectFields(t);
    if (fields.isEmpty())
        return QString::fromStdString(vrt::messages::titled_error_string(kInvalidValue));
    for (const QVariant &f : fields) {
        const QVariantMap map = f.toMap();
        const QString problem = fieldError(map, values.value(map.value(QStringLiteral("name")).toString()).toString());
        if (!problem.isEmpty())
            return problem;
    }
    // A new subject replaces every text of the old one.
    for (std::string *old : {&data.surname, &data.givenName, &data.commonName, &data.organizationName,
                             &data.organizationUnitName, &data.title, &data.countryName, &data.stateName,
                             &data.localityName, &data.streetAddress, &data.email, &data.inn, &data.innle,
                             &data.snils, &data.ogrn, &data.ogrnip, &data.dnsName, &data.uriLink, &data.ipAddress,
                             &data.emailAlt})
        old->clear();
    data.subjectType = t;
    setRasVersion(4);
    for (const QVariant &f : fields) {
        const QString name = f.toMap().value(QStringLiteral("name")).toString();
        const QString value = values.value(name).toString().trimmed();
        if (!value.isEmpty())
            setProperty(name.toLatin1().constData(), value);
    }
    if (data.countryName.empty())
        data.countryName = "RU";
    if ((t == 2 || t == 4) && data.commonName.empty())
        setCommonName(surname() + QLatin1Char(' ') + givenName());
    if (t == 5)
        data.inn = "00" + data.inn;
    return QString();
}

bool RequestModel::isFileExist(const QString &path) const
{
    return QFileInfo::exists(path);
}

QString RequestModel::homePath() const
{
    return QString::fromStdString(Personals(Personals::getGUIUsername(), std::string()).home);
}

void RequestModel::disableEntropy()
{
    executor()->disableEntropyVerbosely();
}

std::shared_ptr<GuiGenReqProcessorV4> RequestModel::newProcessor()
{
    return std::make_shared<GuiGenReqProcessorV4>(this);
}

void RequestModel::setKeyPassword(const QString &password)
{
    if (generating) {
        vrt::log::warning("A certificate request is being generated: the new key password is ignored");
        return;
    }
    generating = true;
    storeSecret(data.keyPassword, password);
    context.username = executor()->username;
    GenRequest generator(&context);
    processor = newProcessor();
    processor->setData(data);
    processor->setPContext(&context);
    // The password lives only as long as its generation: both copies go
    // once the generator is done with them.
    vrtgui::wipeText(data.keyPassword);
    // The processor's copy always has a request file name (its ".req"
    // ending), so the generator's refusal of an empty one is given here.
    int code = kInvalidValue;
    if (!data.requestFileName.empty()) {
        std::string seed(nextSeed.constData(), static_cast<size_t>(nextSeed.size()));
        code = generator.Generate(seed, processor);
        vrtgui::wipeText(seed);
    }
    vrtgui::wipeText(processor->getData().keyPassword);
    // A key was made from this entropy: the same seed would make the same
    // key pair again, so the next request waits for a new game.
    if (processor->requestMade())
        wipeBytes(nextSeed);
    if (code != 0)
        processor->result(-code);
    generating = false;
}
