/*
 * Takes over once a key pair and a request exist: it stores the key in the chosen key storage,
 * writes the request file with the user's rights and, in the V4 processor, makes the printable
 * form. setData has to run first, because it fills in the defaults and file endings that the later
 * steps read from data. The key goes in before the request file and is deleted again when that
 * file cannot be written. Outcomes are numbers handed to result, with 0 for a stored key and a
 * written request.
 */
#include "certreq/gen_req_processor.h"

#include "config/secret_text.h"
#include "crypto/pkcs10.h"
#include "keystorage/key_storage.h"
#include "log/log.h"
#include "storage_loader/storage_loader.h"

#include <hlcrypt/hlc_instance.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kIdNotFound = 1097;
constexpr int kStorageNotOpened = 1087;
constexpr int kDeviceNotFound = 1752;
constexpr int kKeyNotWritten = 1009;
constexpr int kRequestNotWritten = 1010;
constexpr int kRequestFailed = 1094;
constexpr int kFormFailed = 1095;
constexpr int kPinIncorrect = 26;
constexpr int kAddAttempts = 5;

bool isDeviceStorage(int type)
{
    return type == DEVICE_PKCS11 || type == DEVICE_REG_PATH || type == DEVICE_SCARD || type == DEVICE_PATH_STORAGE;
}

// The strict size comparison means that a name made of the ending alone does not count: setData
// turns ".req" into ".req.req".
bool endsWith(const std::string &s, const std::string &tail)
{
    return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The request bytes as a new file; false when any part of it fails, which
// leaves no half-written request behind.
bool writeRequestFile(const std::string &path, const std::string &request)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    // write may take only part of the bytes, so the loop goes on from done. A call broken off by a
    // signal is repeated, and a return of 0 counts as a failure so that the loop cannot spin.
    for (size_t done = 0; ok && done < request.size();) {
        const ssize_t n = ::write(fd, request.data() + done, request.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The call stands before ok, so fsync and close both run after a failed write too and the
    // descriptor is not leaked.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(path.c_str());
    return ok;
}

// PEM text to DER: the boundary lines and line ends dropped, the rest Base64.
std::vector<uint8_t> pemToDer(std::string text)
{
    // "\r\n" has to come before "\n": the other way round, the "\r" of each line end would stay in
    // the text to be decoded.
    for (const char *marker : {"-----BEGIN CERTIFICATE REQUEST-----", "-----END CERTIFICATE REQUEST-----",
                               "-----BEGIN NEW CERTIFICATE REQUEST-----", "-----END NEW CERTIFICATE REQUEST-----",
                               "\r\n", "\n"}) {
        const std::string m = marker;
        for (size_t p; (p = text.find(m)) != std::string::npos;)
            text.erase(p, m.size());
    }
    const VrtSecContainer der = vrt::config::base64Decode(text);
    return std::vector<uint8_t>(der.begin(), der.end());
}

} // namespace

GenReqProcessor::~GenReqProcessor() = default;

void GenReqProcessor::onCertReqGenError(int code)
{
    vrt::log::error("Certificate request generation failed (%d)") % code;
    result(kRequestFailed);
}

void GenReqProcessor::setData(const CertRequestData &d)
{
    data = d;
    // Zero and empty stand for "not set", so a caller's own choices are kept.
    if (data.keyUsage == 0)
        data.keyUsage = CertRequestData::kBaseKeyUsage;
    if (data.extendedKeyUsages.empty())
        data.extendedKeyUsages = {"clientAuth"};
    if (data.signatureToolClass == 0)
        data.signatureToolClass = 1;
    if (!endsWith(data.requestFileName, ".req"))
        data.requestFileName += ".req";
    if (!endsWith(data.printableFormName, ".html"))
        data.printableFormName += ".html";
}

void GenReqProcessor::createKeyName(std::string &name)
{
    std::string suffix;
    const time_t now = time(nullptr);
    tm local{};
    char buffer[80];
    if (localtime_r(&now, &local) && strftime(buffer, sizeof buffer, " (%d-%m-%Y %H:%M:%S)", &local) > 0)
        suffix = buffer;
    for (char &c : name)
        if (CertRequestData::forbidden_keyname_symbols.find(c) != std::string::npos)
            c = '#';
    // The suffix takes 22 bytes (2 + 10 + 1 + 8 + 1) and stays whole while the name gives way. The
    // subtraction is unsigned, so max_key_length must not fall below that.
    const size_t limit = static_cast<size_t>(CertRequestData::max_key_length) - suffix.size();
    if (name.size() > limit) {
        // Cut at a character boundary: never half of a UTF-8 sequence.
        size_t cut = limit;
        // name[cut] is the first byte dropped. With a limit of 10 and a two-byte character at 9
        // and 10, byte 10 is a continuation byte, so cut moves to 9 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    name += suffix;
}

int GenReqProcessor::onCertReqGenSuccess(const std::string &request, const std::string &key,
                                         const std::string &containerInfo)
{
    if (data.ksType == IBUTTON && askiButton() != 0)
        return kIdNotFound;
    // The key's device and the request file are the user's to name: both
    // are written with the user's rights.
    const vrt::AccountRights owner = userRights();
    const vrt::ActingRights acting(owner);
    if (!acting.ok()) {
        vrt::warnNotUsed(data.requestFileName, owner, 0);
        return kRequestNotWritten;
    }
    PContext context(pContext);
    // Declared after acting, so on every return the storage is closed first, while acting still
    // exists.
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
        KeyStorage::Open(context, data.ksPath, data.ksPin, data.ksType), &KeyStorage::Close);
    if (!storage)
        return kStorageNotOpened;
    data.device = nullptr;
    const bool device = isDeviceStorage(data.ksType);
    if (device && StorageDeviceFindById(data.ksPath.c_str(), &data.device) != STORAGE_SUCCESS)
        return kDeviceNotFound;
    SecContainer keyBytes(reinterpret_cast<const unsigned char *>(key.data()),
                          reinterpret_cast<const unsigned char *>(key.data()) + key.size());
    // Only device storages get past this point; other types end with 1009 before anything is
    // written.
    if (!device)
        return kKeyNotWritten;

    std::string fullName;
    int status = 0, lastError = 0;
    // Only error 26 leads to another try, up to five calls in all; success or a different error
    // ends the loop at once.
    for (int attempt = 0; attempt < kAddAttempts; ++attempt) {
        status = storage->Add(keyBytes, containerInfo, data.device, data.kcName, fullName);
        lastError = StorageAppGetLastError();
        if (status == 0 || lastError != kPinIncorrect)
            break;
    }
    if (status != 0) {
        // A refusal of the store itself leaves the library's error word
        // untouched: its own status is then the reason.
        const int n = lastError > STORAGE_SUCCESS ? lastError : status;
        vrt::log::error("The key of the certificate request was not stored (%d)") % n;
        // A last error of 26 on the fifth try gives 5026, while a negative status without a last
        // error gives 1009.
        return n > STORAGE_SUCCESS ? 5000 + n : kKeyNotWritten;
    }
    keyFile = storage->getLastKeyFile();
    if (!writeRequestFile(data.requestFileName, request)) {
        vrt::warnNotUsed(data.requestFileName, owner, errno);
        vrt::log::error("Cannot write the certificate request file %s") % data.requestFileName;
        // fullName, filled in by Add, names the key just stored; without this call a key with no
        // request file would stay behind.
        storage->Del(fullName);
        return kRequestNotWritten;
    }
    return 0;
}

void GenReqProcessorV4::onCertReqGenSuccess(const std::string &request, const std::string &key,
                                            const std::string &containerInfo)
{
    const int r = GenReqProcessor::onCertReqGenSuccess(request, key, containerInfo);
    // Reported before the form is made, so a form failure does not hide that key and request are
    // stored. result is then called again, with 1 for a finished form or 1095.
    result(r);
    if (r != 0 || !data.printableForm)
        return;
    const std::vector<uint8_t> der =
        data.pemForm ? pemToDer(request) : std::vector<uint8_t>(request.begin(), request.end());
    crypto::pkcs10PrintableFormInfo info;
    if (!crypto::getPkcs10PrintableFormInfo(der, info)) {
        result(kFormFailed);
        return;
    }
    result(generatePrintableForm(data, ReqPrintableFormInfo(info)) != 0 ? kFormFailed : 1);
}
