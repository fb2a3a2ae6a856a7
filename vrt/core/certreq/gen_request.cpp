/*
 * Collects the data of a certificate request on the console and turns it into a key pair and a
 * PKCS#10 request. generateInteractive asks its questions in a fixed order, fills one
 * CertRequestData, gets a seed, hands the data to a GenReqProcessorV4 and calls Generate. Generate
 * reads everything back from the processor, so setData has to come before it, and it passes the
 * key and the request to that processor for storing. The end of standard input breaks off the
 * dialogue with -3000. A failed generation does not show in Generate's return value but in what
 * the processor reports.
 */
#include "certreq/gen_request.h"

#include "certreq/subject_fields.h"
#include "certreq/validation.h"
#include "console/console.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/pkcs10.h"
#include "entropy/console_entropy.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "secrets/password_rules.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <hlcrypt/hlc_instance.h>
#include <libintl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <utf8.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace msg = vrt::messages;

namespace {

constexpr int kInvalidValue = -1501;
// The random number generator has not been initialised.
constexpr int kNoSeed = -1081;
// Negative, so that callers can tell it from the 0 and 1 that askYesNo returns as answers.
constexpr int kEndOfInput = -3000;
constexpr size_t kPasswordMaxLength = 64;
constexpr int kGenRequestFailed = 1094;

// The bytes are overwritten before clear, which by itself only sets the length to 0 and leaves the
// characters in the buffer. Just the current size() bytes are covered, so call it before the text
// is shortened.
void wipeRequestText(std::string &s)
{
    hlc_memreset_s(s.data(), static_cast<int64_t>(s.size()));
    s.clear();
}

std::string lower(std::string s)
{
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of a UTF-8 answer can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string tr(const char *text) { return dgettext(msg::kTextDomain, text); }

// KeyUsage of OpenSSL's layout (KU_*) to the bit order of the X.509 bit
// string: RFC 5280 bit n becomes bit n of the result.
unsigned int keyUsageBits(uint16_t usage)
{
    // The position in the table is the RFC bit number. Usage 0x04 (keyCertSign) stands at index 5
    // and gives 1 << 5 = 0x20; 0x8000 (decipherOnly) stands at index 8 and gives 0x100. Changing
    // the order changes the meaning of the result.
    static const uint16_t kOrder[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x8000};
    unsigned int bits = 0;
    for (unsigned n = 0; n < sizeof kOrder / sizeof kOrder[0]; ++n)
        if (usage & kOrder[n])
            bits |= 1u << n;
    return bits;
}

V4SecContainer secret(const std::string &s)
{
    V4SecContainer c;
    c.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return c;
}

// A line of standard input; false at its end or on a read error.
bool readLine(std::string &line)
{
    // A last line without a line end still counts as read; false comes only when no character was
    // left to take.
    line.clear();
    return static_cast<bool>(std::getline(std::cin, line));
}

// Strips spaces and tabs at both ends; a line of nothing else becomes empty, so it counts as no
// answer. For "\t ab " the first kept index is 2 and the last is 3, which gives a length of 2.
std::string trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

int GenRequest::Generate(const std::string &seed, std::shared_ptr<GenReqProcessor> processor)
{
    if (!processor)
        return kInvalidValue;
    // A copy, so the values used below stay the same whatever the processor does with its own
    // data. The password, the common name and the file name are the fields that must be filled
    // before a key is made.
    const CertRequestData data = processor->getData();
    if (data.keyPassword.empty() || data.commonName.empty() || data.requestFileName.empty())
        return kInvalidValue;
    // The key generator takes a whole seed and nothing else (a GUI whose
    // entropy game has not finished has none).
    if (seed.size() != crypto::gost_seed_len)
        return kNoSeed;

    crypto::pcks10Info info;
    info.password = secret(data.keyPassword);
    info.commonName = data.commonName;
    info.surname = data.surname;
    info.givenName = data.givenName;
    info.title = data.title;
    info.emailUser = data.email;
    info.streetAddress = data.streetAddress;
    info.localityName = data.localityName;
    info.stateOrProvinceName = data.stateName;
    info.countryName = data.countryName;
    info.organizationName = data.organizationName;
    info.organizationUnitName = data.organizationUnitName;
    info.SNILS = data.snils;
    info.OGRN = data.ogrn;
    info.INN = data.inn;
    info.INNLE = data.innle;
    info.OGRNIP = data.ogrnip;
    info.DNSName = data.dnsName;
    info.URILink = data.uriLink;
    info.emailAlt = data.emailAlt;
    info.ipAddres = data.ipAddress;
    // Any value other than 3 selects version 4, so an unset version does too.
    info.version = data.rasVersion != 3 ? crypto::VARMONDE_VER_4 : crypto::VARMONDE_VER_3;
    info.key512 = data.keyAlgorithm;
    info.keyUsage = data.keyUsage;
    info.extendedKeyUsage = data.extendedKeyUsages;
    info.signToolClasses = data.signatureToolClass;
    info.setNextSeed(secret(seed));

    // The container information takes the usage in X.509 bit order, while info.keyUsage above
    // keeps OpenSSL's layout. The same data.keyUsage therefore goes out in two forms.
    unsigned int usage = keyUsageBits(data.keyUsage);
    // algorithm and parameters are a pair and must be changed together: key algorithm 0 gives 3
    // and 16, and any other value gives 4 and 8192.
    unsigned int algorithm = data.keyAlgorithm == 0 ? 3 : 4;
    unsigned int parameters = data.keyAlgorithm == 0 ? 16 : 8192;

    std::vector<char> der, container, pem, publicKey;
    crypto::Pkcs10Result generated = crypto::Pkcs10Result::NotGenerated;
    // An exception leaves generated at NotGenerated, so it ends in the same error report below as
    // a refusal by the generator.
    try {
        generated = crypto::generatePKCS10(info, der, container, pem, publicKey, true);
    } catch (const std::exception &e) {
        vrt::log::error("Certificate request generation failed: %s") % e.what();
    }
    std::string containerInfo;
    int made = 0;
    if (generated == crypto::Pkcs10Result::Success) {
        unsigned int publicLength = static_cast<unsigned int>(publicKey.size());
        unsigned int infoLength = 0;
        unsigned char *block = nullptr;
        made = StorageContainerMakeInfo(data.kcName.c_str(), algorithm, parameters,
                                        reinterpret_cast<const unsigned char *>(publicKey.data()), publicLength,
                                        &usage, &infoLength, &block);
        // The library allocates the block, so it goes back through StorageFreeBytes even when the
        // call failed. Its content is copied only on success, and by length, since binary data may
        // hold zero bytes.
        if (block) {
            if (made == STORAGE_SUCCESS)
                containerInfo.assign(reinterpret_cast<char *>(block), infoLength);
            StorageFreeBytes(block);
        }
    }
    // From here key is the copy in use: the generator's buffer is overwritten at once, and key
    // itself is wiped after the processor has returned.
    std::string key(container.begin(), container.end());
    hlc_memreset_s(container.data(), static_cast<int64_t>(container.size()));
    // The V4 success method is not part of the base class's virtual interface, so the cast is
    // needed to reach it. A processor of another class gets the error report even when the key was
    // made.
    auto *v4 = dynamic_cast<GenReqProcessorV4 *>(processor.get());
    if (v4 && generated == crypto::Pkcs10Result::Success && made == STORAGE_SUCCESS)
        v4->onCertReqGenSuccess(data.pemForm ? std::string(pem.begin(), pem.end()) : std::string(der.begin(), der.end()),
                                key, containerInfo);
    else
        processor->onCertReqGenError(kGenRequestFailed);
    wipeRequestText(key);
    // The return value says only that the generation was tried; success or failure has gone to the
    // processor.
    return 0;
}

// Asks until the answer passes subjectFieldProblem, printing the problem after each refusal. value
// then holds the trimmed text. False means that the input has ended, and it must be passed on,
// since asking again could not succeed.
bool GenRequest::inputField(const std::string &prompt, std::string &value, bool mandatory, RequestFieldType type,
                            int maxLength, bool exactLength)
{
    for (;;) {
        std::cout << prompt;
        if (!prompt.empty())
            std::cout << (std::string(":;.?!=><").find(prompt.back()) != std::string::npos ? " " : ": ");
        std::cout.flush();
        if (!readLine(value))
            return false;
        value = trimmed(value);
        const std::string problem = subjectFieldProblem(prompt, value, mandatory, type, maxLength, exactLength);
        if (problem.empty())
            return true;
        std::cout << problem << std::endl;
    }
}

// Gives 1 for yes, 0 for no and -3000 at the end of input, so the result must not be used as a
// plain truth value: -3000 would count as yes. Case does not matter, and an answer that is neither
// yes nor no brings the question again.
int GenRequest::askYesNo(const std::string &question, bool mandatory, bool defaultYes)
{
    const std::string prompt = question + " (" + msg::yes_no_choice(defaultYes) + ")";
    for (;;) {
        std::string answer;
        if (!inputField(prompt, answer, mandatory, RF_NON_REQUEST, 64, false))
            return kEndOfInput;
        if (answer.empty())
            answer = defaultYes ? "y" : "n";
        answer = lower(answer);
        if (answer == "y" || answer == "yes")
            return 1;
        if (answer == "n" || answer == "no")
            return 0;
    }
}

int GenRequest::fillV4Creds(CertRequestData &d)
{
    const bool person = d.subjectType == 2 || d.subjectType == 4;
    // Each table entry names its target by a pointer to member, so one loop serves all subject
    // types. The order of the entries is the order of the questions.
    for (const SubjectField &f : subjectFields(d.subjectType)) {
        std::string prompt = f.label;
        // The prompt shows the surname and given name already typed, so for types 2 and 4 the
        // table has to list both before the common name.
        if (person && f.member == &CertRequestData::commonName)
            prompt = msg::request_common_name(d.surname + " " + d.givenName);
        if (f.member == &CertRequestData::dnsName)
            std::cout << msg::request_additional_information() << std::endl;
        if (!inputField(prompt, d.*f.member, f.mandatory, f.type, f.maxLength, f.exact))
            return kEndOfInput;
    }
    completeSubject(d);
    return 0;
}

int GenRequest::fillAdditionalFields(CertRequestData &d)
{
    // Set before the first question, so that a user who wants no extended request still leaves
    // with complete values.
    d.keyUsage = CertRequestData::kBaseKeyUsage;
    d.extendedKeyUsages = {"clientAuth"};
    d.signatureToolClass = 1;
    const int extended = askYesNo(msg::is_cert_request_extended(), false, false);
    if (extended != 1)
        return extended == 0 ? 0 : kEndOfInput;

    std::cout << msg::select_key_usage() << std::endl;
    // The values are in OpenSSL's layout, which keyUsageBits expects. They are added to the base
    // usage with OR, so a "no" takes nothing away.
    const std::pair<const char *(*)(), uint16_t> usages[] = {
        {msg::ku_key_cert_sign, 0x04}, {msg::ku_crl_sign, 0x02}, {msg::ku_encipher_only, 0x01}, {msg::ku_decipher_only, 0x8000}};
    for (const auto &u : usages) {
        const int yes = askYesNo(u.first(), false, false);
        if (yes == kEndOfInput)
            return kEndOfInput;
        if (yes == 1)
            d.keyUsage |= u.second;
    }
    std::cout << msg::select_extended_key_purpose() << std::endl;
    const std::pair<const char *(*)(), const char *> purposes[] = {{msg::ekp_server_auth, "serverAuth"},
                                                                    {msg::ekp_code_signing, "codeSigning"},
                                                                    {msg::ekp_email_protection, "emailProtection"},
                                                                    {msg::ekp_time_stamping, "timeStamping"},
                                                                    {msg::ekp_ocsp_signing, "OCSPSigning"}};
    // Yes answers are appended after "clientAuth", which is in the list already and therefore not
    // asked for.
    for (const auto &p : purposes) {
        const int yes = askYesNo(p.first(), false, false);
        if (yes == kEndOfInput)
            return kEndOfInput;
        if (yes == 1)
            d.extendedKeyUsages.push_back(p.second);
    }
    return 0;
}

// policy[0] is the minimum password length and policy[1] equal to 1 asks for the complexity check;
// {8, 1} means both. A shorter or empty vector leaves the missing rule out. A non-zero return
// before the call of Generate means that no key was made.
int GenRequest::generateInteractive(std::vector<int> &policy)
{
    CertRequestData d;
    d.rasVersion = 4;
    d.subjectType = 1;
    std::cout << msg::request_prompt() << std::endl;

    for (;;) {
        std::string answer;
        if (!inputField(msg::request_subject_type(), answer, false, RF_NON_REQUEST, 1, false))
            return kEndOfInput;
        if (answer.empty())
            answer = "1";
        int type = 0;
        // stoi throws on text without a number and on one out of range. Both become type 0 and go
        // through the same check as a typed number.
        try {
            type = std::stoi(answer);
        } catch (const std::exception &) {
            type = 0;
        }
        if (CertRequestData::isSupportedType(type)) {
            d.subjectType = type;
            break;
        }
        std::cout << msg::titled_error_string(kInvalidValue) << std::endl;
    }

    int rc = fillV4Creds(d);
    if (rc == 0)
        rc = fillAdditionalFields(d);
    if (rc != 0)
        return rc;

    for (;;) {
        std::string answer;
        if (!inputField(msg::request_file_format(), answer, false, RF_NON_REQUEST, 64, false))
            return kEndOfInput;
        answer = lower(answer.empty() ? "p" : answer);
        // Only the PEM answer sets pemForm; the DER answer leaves the field at its default. An
        // empty answer counts as PEM.
        if (answer == "p" || answer == "pem") {
            d.pemForm = true;
            break;
        }
        if (answer == "d" || answer == "der")
            break;
    }
    if (!inputField(msg::request_save_to(), d.requestFileName, true, RF_NON_REQUEST, 200, false))
        return kEndOfInput;
    {
        std::string answer;
        if (!inputField(msg::request_printable_form(), answer, false, RF_NON_REQUEST, 64, false))
            return kEndOfInput;
        answer = lower(answer);
        // Unlike askYesNo, this takes anything but "y" or "yes" as a no and does not ask again.
        d.printableForm = answer == "y" || answer == "yes";
    }

    StoragesManager storages;
    // The return value is either the storage type or, when negative, an error code that ends the
    // dialogue. The path and PIN passed here are the ones the processor later opens the storage
    // with.
    const int kind = storages.GetKeyStorage(d.ksPath, d.ksPin, d.device, false, true);
    if (kind < 0)
        return kind;
    d.ksType = kind;

    for (;;) {
        std::string answer;
        if (!inputField(msg::request_file_algorithm(), answer, false, RF_NON_REQUEST, 64, false))
            return kEndOfInput;
        if (answer.empty() || answer == "0") {
            d.keyAlgorithm = 0;
            break;
        }
        if (answer == "1") {
            d.keyAlgorithm = 1;
            break;
        }
    }

    // front() needs a non-empty name, which the mandatory question above has to ensure. A relative
    // name is placed under the user's home folder, not the current one.
    if (d.requestFileName.front() != '/')
        d.requestFileName = Personals().home + "/" + d.requestFileName;
    const std::string &name = d.requestFileName;
    // "/a/b.req" keeps its name and gives the form "/a/b.html"; "/a/b.der" gives "/a/b.der.html"
    // and "/a/b.der.req".
    if (name.size() > 4 && name.find(".req") == name.size() - 4) {
        d.printableFormName = name.substr(0, name.size() - 4) + ".html";
    } else {
        // name refers to requestFileName itself, so the form's name must be built before ".req" is
        // appended; otherwise it would end in ".req.html".
        d.printableFormName = name + ".html";
        d.requestFileName += ".req";
    }

    // The loop ends only with a non-empty password. Each refusal wipes the text and thereby
    // empties it, which brings the next round; an empty password comes back here even when the
    // minimum is 0.
    while (d.keyPassword.empty()) {
        const bool complex = policy.size() > 1 && policy[1] == 1;
        // A negative minimum counts as 0; cast directly to size_t it would become a huge number
        // that no password could reach.
        const size_t minimum = policy.empty() || policy[0] < 0 ? 0 : static_cast<size_t>(policy[0]);
        if (complex)
            std::cout << msg::key_password_tooltip() << std::endl;
        std::cout << msg::set_password() << ": " << std::flush;
        if (!vrt::getPasswd(d.keyPassword))
            return kEndOfInput;
        if (d.keyPassword.size() < minimum || d.keyPassword.size() > kPasswordMaxLength) {
            std::cout << (d.keyPassword.size() < minimum ? msg::error_password_too_short(static_cast<int>(minimum))
                                                         : msg::error_password_too_long(kPasswordMaxLength))
                      << std::endl;
            wipeRequestText(d.keyPassword);
            continue;
        }
        if (complex) {
            const int code = checkPasswordComplexity(d.keyPassword);
            if (code != 0) {
                std::cout << msg::error_string(code) << std::endl;
                wipeRequestText(d.keyPassword);
                continue;
            }
        }
        std::cout << msg::repeat_password() << std::flush;
        std::string again;
        const bool read = vrt::getPasswd(again);
        // The comparison is kept in same, because the repeated password is wiped before the result
        // is looked at.
        const bool same = read && again == d.keyPassword;
        wipeRequestText(again);
        if (!read) {
            wipeRequestText(d.keyPassword);
            return kEndOfInput;
        }
        if (!same) {
            std::cout << msg::error_password_not_equal() << std::endl;
            wipeRequestText(d.keyPassword);
        }
    }

    // The default name is built from the common name and the current time, and it is shown in the
    // prompt so that an empty answer can accept it.
    std::string keyName = d.commonName;
    GenReqProcessor::createKeyName(keyName);
    if (!inputField(std::string(msg::enter_key_container_name()) + " (" + msg::default_str() + " " + keyName + ") ",
                    d.kcName, false, RF_NON_REQUEST, 1024, false))
        return kEndOfInput;
    if (d.kcName.empty())
        d.kcName = keyName;

    std::string seed;
    rc = 0;
    // A seedSource, when set, replaces the console entropy collection. Either way Generate accepts
    // only a seed of exactly gost_seed_len bytes.
    if (seedSource) {
        rc = seedSource(seed);
    } else {
        ConsoleEntropy::ConsoleEntropyGenerator generator;
        rc = generator.fillEntropyV4(seed);
    }
    if (rc != 0) {
        wipeRequestText(seed);
        return rc;
    }

    processor = std::make_shared<GenReqProcessorV4>();
    // setData copies d and completes it, so later changes to d would not reach Generate. The
    // context must be set before Generate as well, because the processor opens the key storage
    // with it.
    processor->setData(d);
    processor->setPContext(context);
    std::cout << tr("Generating certificate request...") << std::endl;
    rc = Generate(seed, processor);
    wipeRequestText(seed);
    return rc;
}

int GenRequest::fillV3Creds(CertRequestData &d)
{
    // The chain of || stops at the first question that meets the end of input, so the later ones
    // are not printed. Fields answered up to then stay filled in d.
    if (!inputField(msg::request_user_name(), d.commonName, true, RF_COMMON_NAME, 64, false) ||
        !inputField(msg::request_org_name(), d.organizationName, true, RF_ORGANIZATION, 64, false) ||
        !inputField(msg::request_org_unit_name(), d.organizationUnitName, true, RF_ORG_UNIT, 64, false) ||
        !inputField(msg::request_state_or_province_name(), d.stateName, false, RF_STATE, 128, false) ||
        !inputField(msg::request_locality(), d.localityName, false, RF_LOCALITY, 128, false) ||
        !inputField(msg::request_country(), d.countryName, false, RF_COUNTRY, 2, false))
        return kEndOfInput;
    // Filled in only after the question, so an empty answer is accepted and then becomes "RU".
    if (d.countryName.empty())
        d.countryName = "RU";
    if (!inputField(msg::request_email(), d.email, false, RF_EMAIL, 128, false))
        return kEndOfInput;
    d.provider = 1;
    return 0;
}

// Differs from inputField in that the prompt is printed as it stands and the answer is not
// trimmed, so a single space counts as filled in. maxLength is in bytes: a name of 40 two-byte
// letters has a size of 80 and fails a limit of 64.
bool GenRequest::InputField(const std::string &prompt, std::string &value, bool mandatory, bool isEmail,
                            unsigned maxLength)
{
    for (;;) {
        std::cout << prompt << std::flush;
        if (!readLine(value))
            return false;
        if (value.size() > maxLength) {
            std::cout << msg::error_name_too_long(static_cast<int>(maxLength)) << std::endl;
            continue;
        }
        if (value.empty() && mandatory) {
            std::cout << msg::request_mandatory_field() << std::endl;
            continue;
        }
        if (!CertRequestData::isValidNonRequestField(value)) {
            value.clear();
            std::cout << msg::field_invalid() << std::endl;
            continue;
        }
        // An empty value gets here only when the field is optional, and it is accepted without the
        // e-mail check.
        if (!isEmail || value.empty() || CertRequestData::spcEmailIsValid(value.c_str()))
            return true;
        value.clear();
        std::cout << msg::email_address_invalid() << std::endl;
    }
}

bool GenRequest::isValidOid(const std::string &oid)
{
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_ext_key_usage, oid.c_str());
    if (!ext) {
        ERR_clear_error();
        return true;
    }
    X509_EXTENSION_free(ext);
    return false;
}
