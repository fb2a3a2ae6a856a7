// The import side of the certificate model: files into the model's store,
// user certificates with their keys, removal, and the root certificate
// question an import asks when the certificate's root is missing. Every
// command runs off the GUI thread; its result comes back to the model.
#include "models/CertificateModel.h"

#include "Executor.h"
#include "models/CertificateModelEngine.h"
#include "models/ModelCommand.h"

#include "certs/certificate_viewer.h"
#include "hui/helpers.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "utils/utils.h"

#include <crypto/p7b.h>
#include <crypto/x509cert.h>
#include <ras_profile/profile_keys.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>

using certmodels::addNumber;
using certmodels::addText;

namespace {

constexpr int kCmdAddCert = 9;
constexpr int kCmdDelCert = 10;
constexpr int kCmdAppendKeyPair = 33;
constexpr int kCmdCertWithKey = 34;
constexpr int kInvalidParameters = 22;

QString utf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string local8(const QString &text)
{
    return text.toLocal8Bit().toStdString();
}

// An unreadable file and an empty one both give no bytes, so callers cannot tell them apart.
std::vector<char> readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<char>(bytes.begin(), bytes.end());
}

// Case counts: "roots.P7B" is taken for a single certificate. loadCertsFromFile() makes the same
// test by itself, so the two have to change together.
bool isBundleName(const QString &path)
{
    return path.endsWith(QLatin1String(".p7b"), Qt::CaseSensitive);
}

// The file names of a folder that may hold certificates, as the folder
// lists them: regular readable files, no links.
QStringList listFiles(const QString &folder, const QStringList &patterns)
{
    QDir dir(folder);
    // An empty pattern list lets every name through, which searchForTopSecretKeys() uses.
    dir.setNameFilters(patterns);
    dir.setFilter(QDir::Files | QDir::NoSymLinks | QDir::Readable);
    // Without sorting, which of several fitting roots searchForRootCertificate() returns depends
    // on the folder's own order.
    dir.setSorting(QDir::Unsorted);
    return dir.entryList();
}

const QStringList &certPatterns()
{
    static const QStringList patterns{QStringLiteral("*.cer"), QStringLiteral("*.p7b")};
    return patterns;
}

// The engine's own test of what the certificate command takes, so that the
// window refuses exactly what the command would.
bool importableFile(const QString &path)
{
    return UserInterface::HUI::checkCertFormat(path.toStdString());
}

} // namespace

QString CertificateModel::localPath(const QString &argument)
{
    // Decoded once: a plain path is taken as it is, so a name holding "%"
    // or "#" is not read as URL syntax.
    const QUrl url(argument, QUrl::TolerantMode);
    if (url.isLocalFile())
        return url.toLocalFile();
    return argument;
}

// PEM text is turned into DER first, so both ways below get the same form. The file name decides
// between bundle and single certificate, not the content. A file that cannot be read or parsed
// ends in an empty list rather than an error.
std::list<std::shared_ptr<crypto::x509Cert>> CertificateModel::loadCertsFromFile(const QString &path)
{
    std::vector<char> bytes = readWhole(path);
    if (vrt::isInPemFormat(bytes)) {
        const std::vector<uint8_t> der = UserInterface::pemToDer(std::string(bytes.begin(), bytes.end()));
        bytes.assign(der.begin(), der.end());
    }
    std::list<std::shared_ptr<crypto::x509Cert>> out;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0 && path.mid(dot) == QLatin1String(".p7b")) {
        crypto::p7b bundle;
        if (!bundle.load(bytes))
            return out;
        // Empty entries are left out, so callers may use each pointer untested.
        for (const auto &cert : bundle.getCerts())
            if (cert)
                out.push_back(cert);
        return out;
    }
    auto cert = std::make_shared<crypto::x509Cert>();
    if (cert->load(bytes))
        out.push_back(cert);
    return out;
}

// Tests only the first certificate of `certPath`, but against every one in `rootPath` until one
// fits; a bundle therefore serves as root when any of its certificates does.
bool CertificateModel::checkIfCertIsRootForAnotherCert(const QString &rootPath, const QString &certPath)
{
    const auto certs = loadCertsFromFile(certPath);
    if (certs.empty())
        return false;
    for (const auto &root : loadCertsFromFile(rootPath))
        if (certs.front()->validateOn(*root))
            return true;
    return false;
}

QString CertificateModel::searchForRootCertificate(const QString &folder, const QString &certPath)
{
    // Canonical paths also match when `certPath` goes through a link. The certificate's own file
    // has to be left out, or a self-signed certificate could be offered as its own root.
    const QString own = QFileInfo(certPath).canonicalFilePath();
    for (const QString &name : listFiles(folder, certPatterns())) {
        const QString full = QStringLiteral("%1/%2").arg(folder, name);
        if (QFileInfo(full).canonicalFilePath() == own)
            continue;
        if (checkIfCertIsRootForAnotherCert(full, certPath))
            return full;
    }
    return {};
}

QList<QString> CertificateModel::searchForUserCertsInDir(const QString &path)
{
    const QString folder = localPath(path);
    QList<QString> found;
    for (const QString &name : listFiles(folder, certPatterns())) {
        for (const auto &cert : loadCertsFromFile(folder + QLatin1Char('/') + name)) {
            CertificateViewer viewer(cert->getDer());
            if (viewer.hasPurpose(1) && !viewer.isCA()) {
                found.append(name);
                // One fitting certificate is enough; going on could list a bundle more than once.
                break;
            }
        }
    }
    return found;
}

QList<QString> CertificateModel::searchForTopSecretKeys(const QString &path)
{
    const QString folder = localPath(path);
    QList<QString> found;
    // Names say nothing about a key here, so every regular readable file of the folder is read
    // whole and judged by its content.
    for (const QString &name : listFiles(folder, {})) {
        const std::vector<char> bytes = readWhole(folder + QLatin1Char('/') + name);
        if (v4proto::profile::validateTopSecretKey(std::vector<unsigned char>(bytes.begin(), bytes.end())))
            found.append(name);
    }
    return found;
}

// Callers here ignore the result, as a refusal has already been shown to the user. The command's
// outcome comes later, so what depends on it belongs in `done`, which must hold copies of the
// caller's locals.
bool CertificateModel::send(int number, UserInterface::HUI::ParameterBag bag, const QString &title,
                            std::function<void(int)> done)
{
    if (command_->start(engine_, number, std::move(bag), std::move(done)))
        return true;
    emit showMessage(title, tr("Another change is still waiting for the service"));
    return false;
}

void CertificateModel::append(const QString &fileName)
{
    const QString path = localPath(fileName);
    vrt::log::info("Import certificate from \"%s\"") % local8(path);
    const QString title = tr("Certificate import");
    if (!importableFile(path)) {
        emit showMessage(title, utf8(vrt::messages::import_cert_error_X509()));
        return;
    }
    UserInterface::HUI::ParameterBag bag;
    addText(bag, UserInterface::PT_CERT_PATH, path.toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, typeText().toStdString());
    send(kCmdAddCert, std::move(bag), title, [this, path](int stored) { finishAppend(stored, path); });
}

void CertificateModel::finishAppend(int stored, const QString &path)
{
    const QString title = tr("Certificate import");
    if (stored < 0) {
        emit showMessage(title, ModelCommand::resultText(stored));
        return;
    }
    emit closeImportDialog();
    // Has to come before completeRoot(): the root test reads the bytes under `stored` through
    // certData(), whose cache may still hold what lay there before.
    refresh();
    const QString success = tr("Certificate successfuly imported");
    if (isBundleName(path)) {
        std::vector<char> bytes = readWhole(path);
        if (vrt::isInPemFormat(bytes)) {
            const std::vector<uint8_t> der = UserInterface::pemToDer(std::string(bytes.begin(), bytes.end()));
            bytes.assign(der.begin(), der.end());
        }
        crypto::p7b bundle;
        if (bundle.load(bytes)) {
            const auto &certs = bundle.getCerts();
            const auto first = std::find_if(certs.begin(), certs.end(), [](const auto &c) { return bool(c); });
            // A bundle that starts with a self-signed certificate needs no other root, so the root
            // question is skipped. Empty entries at the front do not count, and a bundle that
            // fails to load goes on to completeRoot().
            if (first != certs.end() && (*first)->isSelfSigned()) {
                emit showMessage(title, success);
                return;
            }
        }
    }
    completeRoot(stored, path, success, isBundleName(path));
}

// Shows the success text only once the root is known to be installed; otherwise the root question
// takes its place. A bundle gets one more try in between: it is sent again for the "ca" store, and
// the root test is repeated.
void CertificateModel::completeRoot(int stored, const QString &certPath, const QString &success, bool bundleAsRoots)
{
    const QString title = tr("Certificate import");
    if (isRootCertInstalled(stored)) {
        emit showMessage(title, success);
        return;
    }
    if (!bundleAsRoots) {
        askUserToProvideRootCertificate(certPath);
        return;
    }
    // The bundle may carry its own root: whether that installed it is what
    // the root test tells, not the command's result.
    UserInterface::HUI::ParameterBag bag;
    addText(bag, UserInterface::PT_CERT_PATH, certPath.toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, "ca");
    // This command is started from within the callback of the import command, so it relies on
    // command_ taking a new start by then; otherwise send() refuses it and the root question is
    // not asked.
    send(kCmdAddCert, std::move(bag), title, [this, stored, certPath, success, title](int result) {
        // After a time-out it is not known whether the roots went in, so neither success nor the
        // question would be right. Other errors fall through to the root test.
        if (result == ModelCommand::kTimedOut) {
            emit showMessage(title, ModelCommand::resultText(result));
            return;
        }
        if (isRootCertInstalled(stored))
            emit showMessage(title, success);
        else
            askUserToProvideRootCertificate(certPath);
    });
}

void CertificateModel::importKeyFailure(const QString &text)
{
    emit showMessage(tr("Certificate import"), text);
}

// The shared end of both key imports. Unlike finishAppend() it has no short cut for self-signed
// bundles; as there, refresh() comes before the root test.
void CertificateModel::finishKeyImport(int stored, const QString &certPath, const QString &success)
{
    if (stored < 0) {
        importKeyFailure(ModelCommand::resultText(stored));
        return;
    }
    emit closeImportDialog();
    refresh();
    completeRoot(stored, certPath, success, isBundleName(certPath));
}

// Refuses in the order of type, missing paths and file format, before anything is sent. The log
// lines hold the two paths; the password and the PIN go only into the bag.
void CertificateModel::appendKeyPair(const QByteArray &key_storage_path, const QString &imported_key_name,
                                     const QString &imported_key_passwd, const QString &key_storage_pin,
                                     const QString &imported_cert_path, int ks_type, int ras_version)
{
    if (type_ != USER) {
        importKeyFailure(tr("Cannot import key pair"));
        return;
    }
    const QString keyPath = localPath(imported_key_name);
    const QString certPath = localPath(imported_cert_path);
    if (keyPath.isEmpty() || certPath.isEmpty()) {
        vrt::log::info("Cannot import key pair from \"%s\" and \"%s\"") % imported_cert_path.toStdString() %
            imported_key_name.toStdString();
        importKeyFailure(utf8(vrt::messages::error_string(kInvalidParameters)));
        return;
    }
    if (!importableFile(certPath)) {
        importKeyFailure(utf8(vrt::messages::import_cert_error_X509()));
        return;
    }
    vrt::log::info("Import key pair from \"%s\" and \"%s\"") % certPath.toStdString() % keyPath.toStdString();
    UserInterface::HUI::ParameterBag bag;
    addText(bag, UserInterface::PT_CERT_PATH, certPath.toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, "user");
    addText(bag, UserInterface::PT_KEY_STORAGE_PATH, key_storage_path.toStdString());
    addText(bag, UserInterface::PT_PIN, key_storage_pin.toStdString());
    // Here PT_KEY_DEVICE carries the key file and PT_KEY_STORAGE_PATH the storage; in
    // appendCertWithKeyMatching() PT_KEY_DEVICE carries the storage path.
    addText(bag, UserInterface::PT_KEY_DEVICE, keyPath.toStdString());
    addText(bag, UserInterface::PT_KEY_PASSWORD, imported_key_passwd.toStdString());
    addNumber(bag, UserInterface::PT_KEY_STORAGE_TYPE, ks_type);
    addNumber(bag, UserInterface::PT_RAS_VERSION, ras_version);
    // The command wipes the bag's secrets when it ends.
    send(kCmdAppendKeyPair, std::move(bag), tr("Certificate import"), [this, certPath](int stored) {
        finishKeyImport(stored, certPath, utf8(vrt::messages::import_cert_and_key_success()));
    });
}

// Unlike appendKeyPair() it names the key by index and container instead of by a key file, so a
// negative index is refused like a missing path.
void CertificateModel::appendCertWithKeyMatching(const QString &imported_cert_path, const QByteArray &key_storage_path,
                                                 int key_index, const QString &key_name, const QString &key_passwd,
                                                 const QString &key_storage_pin, int ks_type, const QString &key_fqcn,
                                                 int ras_version)
{
    if (type_ != USER) {
        importKeyFailure(tr("Cannot import certificate with key matching"));
        return;
    }
    const QString certPath = localPath(imported_cert_path);
    // Both log texts go through here, so each has to take the same four values in this order:
    // three texts and a number. A negative index is written as empty text.
    const auto logLine = [&](const char *format) {
        vrt::log::info(format) % imported_cert_path.toStdString() % key_name.toStdString() %
            (key_index < 0 ? std::string() : vrt::indexToString(key_index)) % ks_type;
    };
    if (certPath.isEmpty() || key_index < 0) {
        logLine("Cannot import certificate from \"%s\" and bind it with key \"%s\" (key index: %s, ks type: %d)");
        importKeyFailure(utf8(vrt::messages::error_string(kInvalidParameters)));
        return;
    }
    if (!importableFile(certPath)) {
        importKeyFailure(utf8(vrt::messages::import_cert_error_X509()));
        return;
    }
    logLine("Import certificate from \"%s\" and bind it with key \"%s\" (key index: %s, ks type: %d)");
    UserInterface::HUI::ParameterBag bag;
    addText(bag, UserInterface::PT_CERT_PATH, certPath.toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, "user");
    addText(bag, UserInterface::PT_KEY_DEVICE, key_storage_path.toStdString());
    addText(bag, UserInterface::PT_PIN, key_storage_pin.toStdString());
    addText(bag, UserInterface::PT_KEY_CONTAINER, key_name.toStdString());
    addText(bag, UserInterface::PT_KEY_PASSWORD, key_passwd.toStdString());
    addText(bag, UserInterface::PT_KEY_FQCN, key_fqcn.toStdString());
    addNumber(bag, UserInterface::PT_KEY_STORAGE_TYPE, ks_type);
    addNumber(bag, UserInterface::PT_KEY_INDEX, key_index);
    addNumber(bag, UserInterface::PT_RAS_VERSION, ras_version);
    send(kCmdCertWithKey, std::move(bag), tr("Certificate import"), [this, certPath](int stored) {
        finishKeyImport(stored, certPath, tr("Certificate successfuly imported"));
    });
}

void CertificateModel::remove(int index)
{
    const QString title = tr("Remove error");
    if (!validRow(index)) {
        emit showMessage(title, tr("Cannot remove certificate(s)"));
        return;
    }
    UserInterface::HUI::ParameterBag bag;
    // The command gets the storage index, so the row is translated here: `index` is only a place
    // in rows_.
    addNumber(bag, UserInterface::PT_CERT_INDEX, rows_.at(index).first);
    addText(bag, UserInterface::PT_STORE_KIND, typeText().toStdString());
    send(kCmdDelCert, std::move(bag), title, [this, title](int result) {
        if (result < 0)
            emit showMessage(title, ModelCommand::resultText(result));
        // Runs after a failure too: a command that timed out may still have removed the
        // certificate. A success shows no message, only the changed table.
        refresh();
    });
}

void CertificateModel::provideRootCertForImport(const QString &fileName)
{
    if (rootWantedFor_.isEmpty())
        return;
    const QString rootPath = localPath(fileName);
    if (rootPath.isEmpty() || !checkIfCertIsRootForAnotherCert(rootPath, rootWantedFor_)) {
        // rootWantedFor_ stays set, so the user can choose another file for the same question.
        emit signalWrongRootPath();
        return;
    }
    // The question ends before the command is sent, so a second answer given while it runs is
    // ignored.
    rootWantedFor_.clear();
    UserInterface::HUI::ParameterBag bag;
    addText(bag, UserInterface::PT_CERT_PATH, rootPath.toStdString());
    addText(bag, UserInterface::PT_STORE_KIND, "ca");
    const QString title = tr("Certificate import");
    send(kCmdAddCert, std::move(bag), title, [this, title](int result) {
        if (result < 0) {
            emit showMessage(title, ModelCommand::resultText(result));
            return;
        }
        emit showMessage(title, tr("Root certificate successfuly imported"));
        // Also drops the remembered status codes, which were worked out without the new root.
        refresh();
    });
}

void CertificateModel::skipRootCertImporting()
{
    // Only the question ends; the certificate imported before it stays in the store.
    rootWantedFor_.clear();
}

void CertificateModel::askUserToProvideRootCertificate(const QString &certPath)
{
    // Set before the signals: a slot connected directly may answer at once through
    // provideRootCertForImport(), which ignores an answer when this is empty. A new question
    // replaces one still open.
    rootWantedFor_ = certPath;
    const QString found = searchForRootCertificate(QFileInfo(certPath).canonicalPath(), certPath);
    // The found file is only proposed here; provideRootCertForImport() tests it again before it is
    // sent.
    if (!found.isEmpty())
        emit signalRequestLoadFoundRoot(found);
    else
        emit signalRequestRootPath();
}
