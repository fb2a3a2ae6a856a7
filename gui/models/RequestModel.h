// The data behind the certificate request wizard: the subject, the key
// usages, the key storage and container, the request file and its printable
// form, and (through the entropy base) the seed of the new key. Writing the
// key password, the wizard's last step, generates the key pair and the
// request; the outcome comes back as a text in `message` or `messageGoBack`.
#pragma once

#include "EntropyModel.h"
#include "vrtgui_export.h"

#include "certreq/cert_request_data.h"
#include "keystorage/context.h"

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <string>

class Executor;
class GuiGenReqProcessorV4;

class VRTGUI_API RequestModel : public EntropyModel {
    Q_OBJECT
    Q_PROPERTY(int ras READ rasVersion WRITE setRasVersion RESET resetRasVersion)
    Q_PROPERTY(int provider READ provider WRITE setProvider RESET resetProvider)
    Q_PROPERTY(int subjectType READ subjectType WRITE setSubjectType RESET resetSubjectType)
    Q_PROPERTY(int ksType READ ksType WRITE setKsType RESET resetKsType)
    Q_PROPERTY(int keyAlgorithm READ keyAlgorithm WRITE setKeyAlgorithm RESET resetKeyAlgorithm NOTIFY
                   keyAlgorithmChanged)

    Q_PROPERTY(QString commonName READ commonName WRITE setCommonName RESET resetCommonName)
    Q_PROPERTY(QString surname READ surname WRITE setSurname RESET resetSurname)
    Q_PROPERTY(QString givenName READ givenName WRITE setGivenName RESET resetGivenName)
    Q_PROPERTY(QString stateName READ stateName WRITE setStateName RESET resetStateName)
    Q_PROPERTY(QString localityName READ localityName WRITE setLocalityName RESET resetLocalityName)
    Q_PROPERTY(QString streetAddress READ streetAddress WRITE setStreetAddress RESET resetStreetAddress)
    Q_PROPERTY(QString organizationName READ organizationName WRITE setOrganizationName RESET resetOrganizationName)
    Q_PROPERTY(QString organizationUnitName READ organizationUnitName WRITE setOrganizationUnitName RESET
                   resetOrganizationUnitName)
    Q_PROPERTY(QString position READ position WRITE setPosition RESET resetPosition)
    Q_PROPERTY(QString emailAlt READ emailAlt WRITE setEmailAlt RESET resetEmailAlt)
    Q_PROPERTY(QString dnsName READ dnsName WRITE setDNSName RESET resetDNSName)
    Q_PROPERTY(QString uriLink READ uriLink WRITE setURILink RESET resetURILink)
    Q_PROPERTY(QString ip_adress READ ip_adress WRITE setIPAdress RESET resetIPAdress)

    Q_PROPERTY(QString countryName READ countryName WRITE setCountryName RESET resetCountryName)
    Q_PROPERTY(QString email READ email WRITE setEmail RESET resetEmail)
    Q_PROPERTY(QString inn READ inn WRITE setInn RESET resetInn)
    Q_PROPERTY(QString innle READ innle WRITE setInnle RESET resetInnle)
    Q_PROPERTY(QString snils READ snils WRITE setSnils RESET resetSnils)
    Q_PROPERTY(QString ogrn READ ogrn WRITE setOgrn RESET resetOgrn)
    Q_PROPERTY(QString ogrnip READ ogrnip WRITE setOgrnip RESET resetOgrnip)
    Q_PROPERTY(QString kcName READ kcName WRITE setKcName RESET resetKcName NOTIFY kcNameChanged)
    Q_PROPERTY(QString rutokenPin READ rutokenPin WRITE setRutokenPin RESET resetRutokenPin)
    Q_PROPERTY(QString printableFormName READ printableFormName WRITE setPrintableFormName RESET
                   resetPrintableFormName NOTIFY printableFormNameChanged)
    Q_PROPERTY(QString requestFileName READ requestFileName WRITE setRequestFileName RESET resetRequestFileName)
    Q_PROPERTY(QString keyPassword READ keyPassword WRITE setKeyPassword RESET resetKeyPassword)

    Q_PROPERTY(QByteArray ksPath READ ksPath WRITE setKsPath RESET resetKsPath)
    Q_PROPERTY(bool pemForm READ pemForm WRITE setPemForm RESET resetPemForm)
    Q_PROPERTY(bool printableForm READ printableForm WRITE setPrintableForm RESET resetPrintableForm)

    Q_PROPERTY(bool eSignature READ eSignature WRITE setESignature RESET resetESignature NOTIFY eSignatureChanged)
    Q_PROPERTY(bool nonRepudiation READ nonRepudiation WRITE setNonRepudiation RESET resetNonRepudiation NOTIFY
                   nonRepudiationChanged)
    Q_PROPERTY(bool encryptKeys READ encryptKeys WRITE setEncryptKeys RESET resetEencryptKeys NOTIFY
                   encryptKeysChanged)
    Q_PROPERTY(bool dataEncryption READ dataEncryption WRITE setDataEncryption RESET resetDataEncryption NOTIFY
                   dataEncryptionChanged)
    Q_PROPERTY(bool keyAgreement READ keyAgreement WRITE setKeyAgreement RESET resetKeyAgreement NOTIFY
                   keyAgreementChanged)
    Q_PROPERTY(bool signatureVerification READ signatureVerification WRITE setSignatureVerification RESET
                   resetSignatureVerification NOTIFY signatureVerificationChanged)
    Q_PROPERTY(bool crlSignatureVerification READ crlSignatureVerification WRITE setCrlSignatureVerification RESET
                   resetCrlSignatureVerification NOTIFY crlSignatureVerificationChanged)
    Q_PROPERTY(bool encrNegotiatiatingKeys READ encrNegotiatiatingKeys WRITE setEncrNegotiatiatingKeys RESET
                   resetEncrNegotiatiatingKeys NOTIFY encrNegotiatiatingKeysChanged)
    Q_PROPERTY(bool decryptionNegotiatiatingKeys READ decryptionNegotiatiatingKeys WRITE
                   setDecryptionNegotiatiatingKeys RESET resetDecryptionNegotiatiatingKeys NOTIFY
                       decryptionNegotiatiatingKeysChanged)

    Q_PROPERTY(bool serverAuthentication READ serverAuthentication WRITE setServerAuthentication RESET
                   resetServerAuthentication NOTIFY serverAuthenticationChanged)
    Q_PROPERTY(bool clientAuthentication READ clientAuthentication WRITE setClientAuthentication RESET
                   resetClientAuthentication NOTIFY clientAuthenticationChanged)
    Q_PROPERTY(bool emailProtection READ emailProtection WRITE setEmailProtection RESET resetEmailProtection NOTIFY
                   emailProtectionChanged)
    Q_PROPERTY(bool signatureTimestampLabels READ signatureTimestampLabels WRITE setSignatureTimestampLabels RESET
                   resetSignatureTimestampLabels NOTIFY signatureTimestampLabelsChanged)
    Q_PROPERTY(bool eSignatureSoftComponent READ eSignatureSoftComponent WRITE setESignatureSoftComponent RESET
                   resetESignatureSoftComponent NOTIFY eSignatureSoftComponentChanged)
    Q_PROPERTY(bool ocspResponses READ ocspResponses WRITE setOcspResponses RESET resetOcspResponses NOTIFY
                   ocspResponsesChanged)

public:
    // The key usage bits, as OpenSSL numbers the X.509 key usages.
    enum KeyUsageBit : uint16_t {
        kDigitalSignature = 0x0080,
        kNonRepudiation = 0x0040,
        kKeyEncipherment = 0x0020,
        kDataEncipherment = 0x0010,
        kKeyAgreement = 0x0008,
        kKeyCertSign = 0x0004,
        kCrlSign = 0x0002,
        kEncipherOnly = 0x0001,
        kDecipherOnly = 0x8000,
    };

    // On the program's command engine (Executor::instance(), looked up when
    // first needed).
    explicit RequestModel(QObject *parent = nullptr);
    // On `engine`, which outlives the model.
    explicit RequestModel(Executor *engine, QObject *parent = nullptr);
    ~RequestModel() override;

    int rasVersion() const { return data.rasVersion; }
    void setRasVersion(int value) { data.rasVersion = value; }
    Q_INVOKABLE void resetRasVersion() { data.rasVersion = 4; }
    int provider() const { return data.provider; }
    void setProvider(int value) { data.provider = value; }
    Q_INVOKABLE void resetProvider() { data.provider = 1; }
    int subjectType() const { return data.subjectType; }
    void setSubjectType(int value) { data.subjectType = value; }
    Q_INVOKABLE void resetSubjectType() { data.subjectType = 1; }
    int ksType() const { return data.ksType; }
    void setKsType(int value) { data.ksType = value; }
    Q_INVOKABLE void resetKsType() { data.ksType = 1; }
    int keyAlgorithm() const { return data.keyAlgorithm; }
    void setKeyAlgorithm(int value) { data.keyAlgorithm = static_cast<uint16_t>(value); }
    Q_INVOKABLE void resetKeyAlgorithm() { data.keyAlgorithm = 0; }

    QString commonName() const { return text(data.commonName); }
    // Also derives the key container name (kcNameChanged).
    void setCommonName(const QString &value);
    Q_INVOKABLE void resetCommonName() { data.commonName.clear(); }
    QString surname() const { return text(data.surname); }
    void setSurname(const QString &value) { storeSimplified(data.surname, value); }
    Q_INVOKABLE void resetSurname() { data.surname.clear(); }
    QString givenName() const { return text(data.givenName); }
    void setGivenName(const QString &value) { storeSimplified(data.givenName, value); }
    Q_INVOKABLE void resetGivenName() { data.givenName.clear(); }
    QString stateName() const { return text(data.stateName); }
    void setStateName(const QString &value) { storeSimplified(data.stateName, value); }
    Q_INVOKABLE void resetStateName() { data.stateName.clear(); }
    QString localityName() const { return text(data.localityName); }
    void setLocalityName(const QString &value) { storeSimplified(data.localityName, value); }
    Q_INVOKABLE void resetLocalityName() { data.localityName.clear(); }
    QString streetAddress() const { return text(data.streetAddress); }
    void setStreetAddress(const QString &value) { storeSimplified(data.streetAddress, value); }
    Q_INVOKABLE void resetStreetAddress() { data.streetAddress.clear(); }
    QString organizationName() const { return text(data.organizationName); }
    void setOrganizationName(const QString &value) { storeSimplified(data.organizationName, value); }
    Q_INVOKABLE void resetOrganizationName() { data.organizationName.clear(); }
    QString organizationUnitName() const { return text(data.organizationUnitName); }
    void setOrganizationUnitName(const QString &value) { storeSimplified(data.organizationUnitName, value); }
    Q_INVOKABLE void resetOrganizationUnitName() { data.organizationUnitName.clear(); }
    QString position() const { return text(data.title); }
    void setPosition(const QString &value) { storeSimplified(data.title, value); }
    Q_INVOKABLE void resetPosition() { data.title.clear(); }
    QString emailAlt() const { return text(data.emailAlt); }
    void setEmailAlt(const QString &value) { storeSimplified(data.emailAlt, value); }
    Q_INVOKABLE void resetEmailAlt() { data.emailAlt.clear(); }
    QString dnsName() const { return text(data.dnsName); }
    void setDNSName(const QString &value) { storeSimplified(data.dnsName, value); }
    Q_INVOKABLE void resetDNSName() { data.dnsName.clear(); }
    QString uriLink() const { return text(data.uriLink); }
    void setURILink(const QString &value) { storeSimplified(data.uriLink, value); }
    Q_INVOKABLE void resetURILink() { data.uriLink.clear(); }
    QString ip_adress() const { return text(data.ipAddress); }
    void setIPAdress(const QString &value) { storeSimplified(data.ipAddress, value); }
    Q_INVOKABLE void resetIPAdress() { data.ipAddress.clear(); }

    QString countryName() const { return text(data.countryName); }
    void setCountryName(const QString &value) { data.countryName = value.toStdString(); }
    Q_INVOKABLE void resetCountryName() { data.countryName.clear(); }
    QString email() const { return text(data.email); }
    void setEmail(const QString &value) { data.email = value.toStdString(); }
    Q_INVOKABLE void resetEmail() { data.email.clear(); }
    QString inn() const { return text(data.inn); }
    void setInn(const QString &value) { data.inn = value.toStdString(); }
    Q_INVOKABLE void resetInn() { data.inn.clear(); }
    QString innle() const { return text(data.innle); }
    void setInnle(const QString &value) { data.innle = value.toStdString(); }
    Q_INVOKABLE void resetInnle() { data.innle.clear(); }
    QString snils() const { return text(data.snils); }
    void setSnils(const QString &value) { data.snils = value.toStdString(); }
    Q_INVOKABLE void resetSnils() { data.snils.clear(); }
    QString ogrn() const { return text(data.ogrn); }
    void setOgrn(const QString &value) { data.ogrn = value.toStdString(); }
    Q_INVOKABLE void resetOgrn() { data.ogrn.clear(); }
    QString ogrnip() const { return text(data.ogrnip); }
    void setOgrnip(const QString &value) { data.ogrnip = value.toStdString(); }
    Q_INVOKABLE void resetOgrnip() { data.ogrnip.clear(); }
    QString kcName() const { return text(data.kcName); }
    void setKcName(const QString &value) { data.kcName = value.toStdString(); }
    Q_INVOKABLE void resetKcName() { data.kcName.clear(); }
    QString rutokenPin() const { return text(data.ksPin); }
    void setRutokenPin(const QString &value) { storeSecret(data.ksPin, value); }
    Q_INVOKABLE void resetRutokenPin();
    QString printableFormName() const { return text(data.printableFormName); }
    void setPrintableFormName(const QString &value) { data.printableFormName = value.toStdString(); }
    Q_INVOKABLE void resetPrintableFormName() { data.printableFormName.clear(); }

    QString requestFileName() const { return text(data.requestFileName); }
    // A "file:" URL or a path; also derives the printable form's name
    // (printableFormNameChanged). An empty name changes nothing.
    void setRequestFileName(const QString &name);
    Q_INVOKABLE void resetRequestFileName() { data.requestFileName.clear(); }
    // Empty: the password is kept only while its generation runs.
    QString keyPassword() const { return text(data.keyPassword); }
    // Generates the key pair and the request from the seed of the last
    // entropy game, which a made request uses up; the outcome arrives as
    // `message` or `messageGoBack`.
    void setKeyPassword(const QString &password);
    Q_INVOKABLE void resetKeyPassword();

    // The stored bytes up to the first NUL.
    QByteArray ksPath() const;
    void setKsPath(const QByteArray &value) { data.ksPath = value.toStdString(); }
    Q_INVOKABLE void resetKsPath() { data.ksPath.clear(); }
    bool pemForm() const { return data.pemForm; }
    void setPemForm(bool value) { data.pemForm = value; }
    Q_INVOKABLE void resetPemForm() { data.pemForm = false; }
    bool printableForm() const { return data.printableForm; }
    void setPrintableForm(bool value) { data.printableForm = value; }
    Q_INVOKABLE void resetPrintableForm() { data.printableForm = false; }

    bool eSignature() const { return usage(kDigitalSignature); }
    void setESignature(bool on) { setUsage(kDigitalSignature, on); }
    Q_INVOKABLE void resetESignature() { resetUsage(kDigitalSignature, &RequestModel::eSignatureChanged); }
    bool nonRepudiation() const { return usage(kNonRepudiation); }
    void setNonRepudiation(bool on) { setUsage(kNonRepudiation, on); }
    Q_INVOKABLE void resetNonRepudiation() { resetUsage(kNonRepudiation, &RequestModel::nonRepudiationChanged); }
    bool encryptKeys() const { return usage(kKeyEncipherment); }
    void setEncryptKeys(bool on) { setUsage(kKeyEncipherment, on); }
    Q_INVOKABLE void resetEencryptKeys() { resetUsage(kKeyEncipherment, &RequestModel::encryptKeysChanged); }
    bool dataEncryption() const { return usage(kDataEncipherment); }
    void setDataEncryption(bool on) { setUsage(kDataEncipherment, on); }
    Q_INVOKABLE void resetDataEncryption() { resetUsage(kDataEncipherment, &RequestModel::dataEncryptionChanged); }
    bool keyAgreement() const { return usage(kKeyAgreement); }
    void setKeyAgreement(bool on) { setUsage(kKeyAgreement, on); }
    Q_INVOKABLE void resetKeyAgreement() { resetUsage(kKeyAgreement, &RequestModel::keyAgreementChanged); }
    bool signatureVerification() const { return usage(kKeyCertSign); }
    void setSignatureVerification(bool on) { setUsage(kKeyCertSign, on); }
    Q_INVOKABLE void resetSignatureVerification()
    {
        resetUsage(kKeyCertSign, &RequestModel::signatureVerificationChanged);
    }
    bool crlSignatureVerification() const { return usage(kCrlSign); }
    void setCrlSignatureVerification(bool on) { setUsage(kCrlSign, on); }
    Q_INVOKABLE void resetCrlSignatureVerification()
    {
        resetUsage(kCrlSign, &RequestModel::crlSignatureVerificationChanged);
    }
    bool encrNegotiatiatingKeys() const { return usage(kEncipherOnly); }
    void setEncrNegotiatiatingKeys(bool on) { setUsage(kEncipherOnly, on); }
    Q_INVOKABLE void resetEncrNegotiatiatingKeys()
    {
        resetUsage(kEncipherOnly, &RequestModel::encrNegotiatiatingKeysChanged);
    }
    bool decryptionNegotiatiatingKeys() const { return usage(kDecipherOnly); }
    void setDecryptionNegotiatiatingKeys(bool on) { setUsage(kDecipherOnly, on); }
    Q_INVOKABLE void resetDecryptionNegotiatiatingKeys()
    {
        resetUsage(kDecipherOnly, &RequestModel::decryptionNegotiatiatingKeysChanged);
    }

    bool serverAuthentication() const { return hasPurpose(kServerAuth); }
    void setServerAuthentication(bool on) { setPurpose(kServerAuth, on); }
    Q_INVOKABLE void resetServerAuthentication()
    {
        removePurpose(kServerAuth, &RequestModel::serverAuthenticationChanged);
    }
    bool clientAuthentication() const { return hasPurpose(kClientAuth); }
    void setClientAuthentication(bool on) { setPurpose(kClientAuth, on); }
    // The wizard's default: the purpose is present after a reset.
    Q_INVOKABLE void resetClientAuthentication();
    bool emailProtection() const { return hasPurpose(kEmailProtection); }
    void setEmailProtection(bool on) { setPurpose(kEmailProtection, on); }
    Q_INVOKABLE void resetEmailProtection()
    {
        removePurpose(kEmailProtection, &RequestModel::emailProtectionChanged);
    }
    bool signatureTimestampLabels() const { return hasPurpose(kTimeStamping); }
    void setSignatureTimestampLabels(bool on) { setPurpose(kTimeStamping, on); }
    Q_INVOKABLE void resetSignatureTimestampLabels()
    {
        removePurpose(kTimeStamping, &RequestModel::signatureTimestampLabelsChanged);
    }
    bool eSignatureSoftComponent() const { return hasPurpose(kCodeSigning); }
    void setESignatureSoftComponent(bool on) { setPurpose(kCodeSigning, on); }
    Q_INVOKABLE void resetESignatureSoftComponent()
    {
        removePurpose(kCodeSigning, &RequestModel::eSignatureSoftComponentChanged);
    }
    bool ocspResponses() const { return hasPurpose(kOcspSigning); }
    void setOcspResponses(bool on) { setPurpose(kOcspSigning, on); }
    Q_INVOKABLE void resetOcspResponses() { removePurpose(kOcspSigning, &RequestModel::ocspResponsesChanged); }

    // The subject fields a request for this kind of subject asks for, in
    // the order the wizard shows them, each a map of "name" (the property),
    // "label", "type" (the request field type), "maxLength", "exact" (the
    // length must be maxLength) and "mandatory". Empty for an unknown kind.
    Q_INVOKABLE QVariantList subjectFields(int subjectType) const;
    // What keeps `value` (white space at its ends aside) out of a field
    // that subjectFields describes, in the user's words; empty when nothing.
    Q_INVOKABLE QString fieldError(const QVariantMap &field, const QString &value) const;
    // The whole subject of a request for this kind of subject, from
    // property name -> text: the fields that kind does not ask for are
    // emptied, the defaults applied (country RU; a person's common name from
    // the names; a legal entity's ten-digit INN led by "00"). When a value
    // does not fit its field nothing is stored and the problem is returned;
    // empty otherwise.
    Q_INVOKABLE QString setSubject(int subjectType, const QVariantMap &values);
    // Whether the seed of a new key is at hand; without one the entropy
    // game comes first.
    Q_INVOKABLE bool hasSeed() const { return !nextSeed.isEmpty(); }

    Q_INVOKABLE bool isFileExist(const QString &path) const;
    // The home folder of the desktop user the GUI runs for; empty when the
    // password database does not know that user.
    Q_INVOKABLE QString homePath() const;

    // The record as the next generation takes it.
    const CertRequestData &requestData() const { return data; }

public slots:
    // Tells the user that the entropy source failed and switches it off.
    void disableEntropy();

signals:
    void message(QString text);
    void messageGoBack(QString text);
    void showIButtonRequest(QString text);
    void closeIButtonRequest();
    void kcNameChanged(QString kcName);
    void keyAlgorithmChanged();
    void printableFormNameChanged(QString printableFormName);
    void eSignatureChanged();
    void signatureVerificationChanged();
    void nonRepudiationChanged();
    void crlSignatureVerificationChanged();
    void encryptKeysChanged();
    void encrNegotiatiatingKeysChanged();
    void dataEncryptionChanged();
    void decryptionNegotiatiatingKeysChanged();
    void keyAgreementChanged();
    void serverAuthenticationChanged();
    void emailProtectionChanged();
    void clientAuthenticationChanged();
    void signatureTimestampLabelsChanged();
    void eSignatureSoftComponentChanged();
    void ocspResponsesChanged();

protected:
    // The processor of a new generation; tests choose its stylesheets and
    // its identifier polls.
    virtual std::shared_ptr<GuiGenReqProcessorV4> newProcessor();
    // The processor of the latest generation, null before the first.
    std::shared_ptr<GuiGenReqProcessorV4> currentProcessor() const { return processor; }

private:
    using Signal = void (RequestModel::*)();

    // The OpenSSL short names of the extended key usages.
    static constexpr char kServerAuth[] = "serverAuth";
    static constexpr char kClientAuth[] = "clientAuth";
    static constexpr char kEmailProtection[] = "emailProtection";
    static constexpr char kTimeStamping[] = "timeStamping";
    static constexpr char kCodeSigning[] = "codeSigning";
    static constexpr char kOcspSigning[] = "OCSPSigning";

    static QString text(const std::string &value) { return QString::fromStdString(value); }
    static void storeSimplified(std::string &field, const QString &value) { field = value.simplified().toStdString(); }
    // Overwrites the old secret before it takes the new one.
    static void storeSecret(std::string &field, const QString &value);

    bool usage(uint16_t bit) const { return (data.keyUsage & bit) != 0; }
    void setUsage(uint16_t bit, bool on);
    void resetUsage(uint16_t bit, Signal changed);
    bool hasPurpose(const char *name) const;
    void setPurpose(const char *name, bool on);
    void removePurpose(const char *name, Signal changed);

    Executor *executor() const;

    CertRequestData data;
    std::shared_ptr<GuiGenReqProcessorV4> processor;
    Context context;
    Executor *engine = nullptr;
    // A generation waits for an identifier with the event loop running: a
    // second password written meanwhile must not start another.
    bool generating = false;
};
