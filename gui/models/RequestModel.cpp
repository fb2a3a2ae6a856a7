#include "models/RequestModel.h"

#include "Executor.h"
#include "SecretText.h"
#include "models/GuiGenReqProcessorV4.h"

#include "certreq/gen_request.h"
#include "certreq/subject_fields.h"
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
QVariantMap fieldMap(const SubjectField &f)
{
    return {{QStringLiteral("name"), QString::fromLatin1(f.name)},
            {QStringLiteral("label"), QString::fromStdString(f.label)},
            {QStringLiteral("type"), static_cast<int>(f.type)},
            {QStringLiteral("maxLength"), f.maxLength},
            {QStringLiteral("exact"), f.exact},
            {QStringLiteral("mandatory"), f.mandatory}};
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

QVariantList RequestModel::subjectFields(int t) const
{
    QVariantList out;
    for (const SubjectField &f : ::subjectFields(t))
        out << fieldMap(f);
    return out;
}

QString RequestModel::fieldError(const QVariantMap &f, const QString &value) const
{
    return QString::fromStdString(subjectFieldProblem(
        f.value(QStringLiteral("label")).toString().toStdString(), value.trimmed().toStdString(),
        f.value(QStringLiteral("mandatory")).toBool(),
        static_cast<RequestFieldType>(f.value(QStringLiteral("type")).toInt()),
        f.value(QStringLiteral("maxLength")).toInt(), f.value(QStringLiteral("exact")).toBool(),
        ProblemWording::Window));
}

QString RequestModel::setSubject(int t, const QVariantMap &values)
{
    const std::vector<SubjectField> fields = ::subjectFields(t);
    if (fields.empty())
        return QString::fromStdString(vrt::messages::titled_error_string(kInvalidValue));
    for (const SubjectField &f : fields) {
        const std::string problem =
            subjectFieldProblem(f.label, values.value(QString::fromLatin1(f.name)).toString().trimmed().toStdString(),
                                f.mandatory, f.type, f.maxLength, f.exact, ProblemWording::Window);
        if (!problem.empty())
            return QString::fromStdString(problem);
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
    for (const SubjectField &f : fields) {
        const QString value = values.value(QString::fromLatin1(f.name)).toString().trimmed();
        if (!value.isEmpty())
            setProperty(f.name, value);
    }
    const bool named = !data.commonName.empty();
    completeSubject(data);
    // The container's name follows the common name, also a default one.
    if (!named)
        setCommonName(QString::fromStdString(data.commonName));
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
