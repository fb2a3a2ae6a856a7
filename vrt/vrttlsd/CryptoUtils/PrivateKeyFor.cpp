// GOST keys of the engine are EC keys underneath: the scalar is set through
// the EC_KEY interface, which OpenSSL 3 marks deprecated.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include "CryptoUtils/PrivateKeyFor.h"

#include "Coro/AsioTask.h"
#include "Coro/Ssl.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/KeyContainer.h"
#include "SocketHandler/CmdHandler.h"
#include "Utils/Log.h"
#include "Utils/UserFiles.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "secrets/sec_container.h"
#include "settings/personals.h"
#include "storage_loader/storage_loader.h"

#include <hlcrypt/hlc_instance.h>

#include <libintl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace crypto_utils {

namespace {

constexpr int kGostParamsetControl = 0x1001; // EVP_PKEY_CTRL_GOST_PARAMSET of the GOST engine

// Key metadata records of a user certificate.
enum MetaRecord : int32_t { kMetaIndex = 0, kMetaPath = 1, kMetaType = 2, kMetaName = 3, kMetaFqcn = 4 };

// PIN state handed to the storage library's PIN source: the certificate's
// index in bits 0-31, then the two flags.
constexpr uint64_t kPinSupplied = uint64_t(1) << 32;
// Set only together with kPinSupplied, when there is no PIN to give; it ends the retry loop in
// PrivateKeyFor. For certificate index 5 an empty answer leaves 0x300000005.
constexpr uint64_t kPinEmpty = uint64_t(1) << 33;
// The storage library is given the address of this variable as its user word, so it has static
// lifetime. PrivateKeyFor assigns the certificate index before a load, which clears both flags as
// well.
uint64_t pinState = 0;

// A plain flag rather than a mutex: blocking the thread would also stop the coroutine that holds
// the lock. Being neither atomic nor guarded, it may be shared only by coroutines of one thread.
bool keyLoadingLock = false;
std::atomic<unsigned> pollMilliseconds{100};

struct CertStorageCloser {
    void operator()(CertStorage *storage) const { CertStorage::Close(storage); }
};

// Reads the first four bytes in the machine's byte order, the inverse of recordOf(int32_t). A
// record of three bytes gives the fallback; bytes after the fourth are ignored. The copy avoids an
// unaligned read.
int32_t int32Of(const SecContainer &value, int32_t fallback)
{
    if (value.size() < sizeof(int32_t))
        return fallback;
    int32_t out = 0;
    std::memcpy(&out, value.data(), sizeof out);
    return out;
}

std::string textOf(const SecContainer &value)
{
    return std::string(value.begin(), value.end());
}

SecContainer recordOf(const std::string &text)
{
    return SecContainer(reinterpret_cast<const unsigned char *>(text.data()),
                        reinterpret_cast<const unsigned char *>(text.data()) + text.size());
}

SecContainer recordOf(int32_t value)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&value);
    return SecContainer(bytes, bytes + sizeof value);
}

// Reads where the certificate's private key lies from its metadata records, and rewrites records
// of the older form on the way. If a type occurs twice, the last record wins; unknown types are
// skipped. Without usable metadata the index stays -1 and the fqcn empty, which PrivateKeyFor
// reports as kNoKeyContainerInfo.
KeyStorage::key_param getKeyParams(CertStorage &storage, int certificateIndex)
{
    KeyStorage::key_param params;
    // Zero is a valid key index, so -1 stands for a missing one.
    params.index = -1;
    params.storage_type = 0;
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    if (storage.GetMeta(meta, certificateIndex) < 0) {
        vrt::log::error("%s:\t%s:\t%u:\tCannot get metadata for certificate") % __FILE_NAME__ % "getKeyParams" %
            static_cast<unsigned>(__LINE__);
        return params;
    }
    for (const CertMetadata::Record &record : meta.records) {
        switch (record.type) {
        case kMetaIndex:
            params.index = int32Of(record.value, -1);
            break;
        case kMetaPath:
            params.storage_path = textOf(record.value);
            break;
        case kMetaType:
            params.storage_type = int32Of(record.value, 0);
            break;
        case kMetaName:
            params.name = textOf(record.value);
            break;
        case kMetaFqcn:
            params.fqcn = textOf(record.value);
            break;
        default:
            break;
        }
    }
    // Type 0 is also what a missing or short type record yields, so such metadata are converted
    // too. Once a container name has been stored, this branch is not taken again.
    if (params.fqcn.empty() && !params.storage_path.empty() && params.index >= 0 && params.storage_type == 0) {
        // A key on a removable drive recorded by its mount point: from now on
        // by the storage library's container name.
        int type = 0;
        std::string fqcn, path;
        StoragesManager manager;
        manager.convertMountPointToFQCN(params.storage_path, params.index, type, fqcn, path);
        params.storage_path = path;
        params.fqcn = fqcn;
        params.storage_type = type;
        // The old path and type are removed before their new values are appended; the index and
        // name records stay as they were.
        for (int32_t dropped : {kMetaPath, kMetaType}) {
            auto at = std::find_if(meta.records.begin(), meta.records.end(),
                                   [dropped](const CertMetadata::Record &r) { return r.type == dropped; });
            if (at != meta.records.end())
                meta.records.erase(at);
        }
        meta.records.push_back({kMetaPath, recordOf(path)});
        meta.records.push_back({kMetaFqcn, recordOf(fqcn)});
        meta.records.push_back({kMetaType, recordOf(type)});
        Context context(CmdHandler::instance().getFrontendUserName());
        PContext pcontext(context);
        // The result is not looked at, since params already holds the converted values and this
        // load goes on with them. If nothing was written, the next load converts again.
        storage.SetMeta(meta, certificateIndex, &pcontext);
    }
    return params;
}

// Types 0, 1 and IBUTTON are described from the type alone; for others the attached storages are
// listed and the one whose id equals the recorded path is taken. When none matches, for instance
// because a drive is unplugged, the result is empty and the caller sees that by its empty name.
StoragesManager::StorageInfo getKeyStorageInfo(const KeyStorage::key_param &params)
{
    vrt::log::debug("%s:\t%s:\t%u:\tks type: %d, ks path: \"%s\"") % __FILE_NAME__ % "getKeyStorageInfo" %
        static_cast<unsigned>(__LINE__) % params.storage_type % params.storage_path;
    if (params.storage_type == 0 || params.storage_type == 1)
        return StoragesManager::fillStorageInfo(DEVICE_PATH, "", dgettext("vrt", "System"), nullptr);
    if (params.storage_type == IBUTTON)
        return StoragesManager::fillStorageInfo(IBUTTON, "", "iButton", nullptr);
    StoragesManager manager;
    std::vector<StoragesManager::StorageInfo> list;
    manager.getStoragesList(list, false);
    vrt::log::debug("%s:\t%s:\t%u:\tKey storages count: %d") % __FILE_NAME__ % "getKeyStorageInfo" %
        static_cast<unsigned>(__LINE__) % static_cast<int>(list.size());
    for (const StoragesManager::StorageInfo &info : list)
        if (info.id == params.storage_path)
            return info;
    return {};
}

// The front end user's accounts file, with its saved passwords: read in
// that user's folder only, never through a link to root's or another's.
// Made, read and written inside a UserFiles scope of that user.
Config personalConfig(const std::string &user)
{
    Config config(Personals(user, "").cfgPath);
    vrt::settings::FileOwner owner{};
    if (vrt::settings::ownerOf(user, owner))
        config.actFor(owner);
    return config;
}

// The password (or PIN) saved for the certificate `index` in `user`'s
// accounts file, read with that user's rights.
bool savedSecret(const std::string &user, int index, VrtSecContainer &secret, bool pin)
{
    // The scope must be open before the accounts file is touched and stay open until the read is
    // done, hence its own variable ahead of the expression. When it cannot be opened, the answer
    // is the same as for no saved secret, and the callers ask the user.
    const utils::UserFiles files(user);
    return files.ok() && personalConfig(user).GetKeyContainerPassword(index, secret, pin);
}

// Saves it there, with that user's rights.
bool saveSecret(const std::string &user, int index, const VrtSecContainer &secret, bool pin)
{
    const utils::UserFiles files(user);
    // Failure is only returned, and the callers merely log it: a secret that could not be saved
    // does not stop the key from loading.
    return files.ok() && personalConfig(user).SaveKeyContainerPassword(index, secret, pin);
}

const char *okOrFailed(bool ok)
{
    return ok ? "Ok" : "Failed";
}

// The OIDs of a DER SEQUENCE of OIDs, as dotted texts.
std::vector<std::string> oidsOfParameters(const ASN1_STRING *sequence)
{
    std::vector<std::string> out;
    if (!sequence)
        return out;
    // d2i moves the pointer it is given past what it has read, so it gets a local one and the
    // string itself stays untouched.
    const unsigned char *p = ASN1_STRING_get0_data(sequence);
    STACK_OF(ASN1_TYPE) *items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(sequence));
    // Bytes that do not decode give a null stack and so an empty list; items that are not OIDs are
    // skipped.
    for (int i = 0; items && i < sk_ASN1_TYPE_num(items); ++i) {
        const ASN1_TYPE *item = sk_ASN1_TYPE_value(items, i);
        if (ASN1_TYPE_get(item) != V_ASN1_OBJECT)
            continue;
        char text[128] = {};
        // The last argument 1 asks for digits instead of a registered name, which is what
        // curveNidOf compares with its literals.
        if (OBJ_obj2txt(text, sizeof text, item->value.object, 1) > 0)
            out.emplace_back(text);
    }
    // Frees the items along with the stack, and accepts a null one.
    sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
    return out;
}

// The curve the certificate's public-key parameters name.
int curveNidOf(const Certificate &certificate)
{
    // The algorithm and parameter pointers taken below point into this object, so it must live
    // until the OIDs have been copied out as text.
    std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);
    if (!x509)
        return NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet;
    const ASN1_OBJECT *algorithm = nullptr;
    X509_ALGOR *algor = nullptr;
    X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algor, X509_get_X509_PUBKEY(x509.get()));
    int parameterType = V_ASN1_UNDEF;
    const void *parameter = nullptr;
    X509_ALGOR_get0(&algorithm, &parameterType, &parameter, algor);
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, algorithm, 1);
    // The parameter is an ASN1_STRING only when its type is a sequence; with another type the cast
    // would be wrong, so the list is then left empty.
    const std::vector<std::string> oids = parameterType == V_ASN1_SEQUENCE
                                              ? oidsOfParameters(static_cast<const ASN1_STRING *>(parameter))
                                              : std::vector<std::string>{};
    auto has = [&oids](const char *oid) { return std::find(oids.begin(), oids.end(), oid) != oids.end(); };
    // This OID marks the 512-bit GOST R 34.10-2012 keys; whatever else the certificate names is
    // handled as a 256-bit key.
    if (std::string(text) != "1.2.643.7.1.1.1.2") {
        if (has("1.2.643.7.1.2.1.1.1"))
            return NID_id_tc26_gost_3410_2012_256_paramSetA;
        // A key made on another curve than the certificate names never
        // matches it (OpenSSL compares the parameter sets): a 256-bit set the
        // certificate names is taken as it is.
        static const int named256[] = {
            NID_id_GostR3410_2001_CryptoPro_A_ParamSet,    NID_id_GostR3410_2001_CryptoPro_B_ParamSet,
            NID_id_GostR3410_2001_CryptoPro_C_ParamSet,    NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet,
            NID_id_GostR3410_2001_CryptoPro_XchB_ParamSet, NID_id_tc26_gost_3410_2012_256_paramSetB,
            NID_id_tc26_gost_3410_2012_256_paramSetC,      NID_id_tc26_gost_3410_2012_256_paramSetD};
        if (!oids.empty()) {
            // Here only the first OID counts, while has() looks at all of them. An OID unknown to
            // OpenSSL becomes NID_undef, which is not in the list and so falls through to the
            // default below.
            const int named = OBJ_txt2nid(oids.front().c_str());
            if (std::find(std::begin(named256), std::end(named256), named) != std::end(named256))
                return named;
        }
        return NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet;
    }
    if (has("1.2.643.7.1.2.1.2.1"))
        return NID_id_tc26_gost_3410_2012_512_paramSetA;
    if (has("1.2.643.7.1.2.1.2.3"))
        return NID_id_tc26_gost_3410_2012_512_paramSetC;
    return NID_id_GostR3410_2001_CryptoPro_XchA_ParamSet;
}

// A GOST key of `keyNid` on `curveNid` whose scalar is the big-endian `scalar`.
EvpPkeyPtr makeKey(int keyNid, int curveNid, const SecContainer &scalar)
{
    coro::ssl::initOpenssl();
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new_id(keyNid, nullptr),
                                                                       EVP_PKEY_CTX_free);
    EVP_PKEY *made = nullptr;
    // Parameter generation yields a key object that has its curve but no numbers yet; the scalar
    // and the public point are filled in afterwards. A failure at any step returns null.
    if (!context || EVP_PKEY_paramgen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_ctrl(context.get(), keyNid, EVP_PKEY_OP_PARAMGEN, kGostParamsetControl, curveNid, nullptr) <= 0 ||
        EVP_PKEY_paramgen(context.get(), &made) <= 0)
        return nullptr;
    EvpPkeyPtr key(made);
    // Borrowed from the key, so it must not be freed here, and what is set on it changes the key
    // itself.
    EC_KEY *ec = static_cast<EC_KEY *>(EVP_PKEY_get0(key.get()));
    const EC_GROUP *group = ec ? EC_KEY_get0_group(ec) : nullptr;
    if (!group)
        return nullptr;
    BIGNUM *number = BN_secure_new();
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group), EC_POINT_free);
    // The bytes are read most significant first: 01 02 becomes 258. An empty or all-zero scalar
    // gives zero and is refused. The public point is not taken from the certificate but computed
    // as the scalar times the curve's generator, so that the two halves of the key belong
    // together.
    const bool ok = number && point && BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), number) &&
                    !BN_is_zero(number) && EC_KEY_set_private_key(ec, number) == 1 &&
                    EC_POINT_mul(group, point.get(), number, nullptr, nullptr, nullptr) == 1 &&
                    EC_KEY_set_public_key(ec, point.get()) == 1;
    // EC_KEY_set_private_key made its own copy, so the number is wiped and freed on success and on
    // failure alike.
    BN_clear_free(number);
    return ok ? std::move(key) : nullptr;
}

} // namespace

KeyLoadingLock::KeyLoadingLock()
{
    // The flag is tested again after each wait, because another waiting coroutine may have taken
    // it first; there is no queue among them. Between the last test and the assignment nothing
    // waits, so no other coroutine can slip in.
    while (keyLoadingLock) {
        coro::Timer timer;
        timer.expires_after(std::chrono::milliseconds(pollMilliseconds.load()));
        coro::AsioTask::wait(timer);
    }
    keyLoadingLock = true;
    held = true;
}

KeyLoadingLock::~KeyLoadingLock()
{
    release();
}

void KeyLoadingLock::release()
{
    // Only the holder may clear the flag. After an early release() another coroutine can own the
    // lock by the time this destructor runs, and without the test it would lose it.
    if (held)
        keyLoadingLock = false;
    held = false;
}

bool KeyLoadingLock::isHeld()
{
    // Tells whether anyone holds the lock, not whether this object does.
    return keyLoadingLock;
}

void setKeyLoadingPollMilliseconds(unsigned milliseconds)
{
    // The waiting loop reads the value at each turn, so a change takes effect from the next wait
    // on.
    pollMilliseconds = milliseconds;
}

// The storage library calls this while a token container is being loaded. The first question of a
// load is answered with the saved PIN if there is one; a further question goes to the user. The
// flags left in the state tell PrivateKeyFor whether another try makes sense.
int setPinCodeGUITLS(unsigned long userWord, const char *storageName, char *pin, unsigned int *pinLength)
{
    auto *state = reinterpret_cast<uint64_t *>(userWord);
    // Remembered before both flags are cleared. With index 5 the state is 5 at the first question
    // and 0x100000005 at the second, which shows that a PIN has already been given.
    const bool suppliedBefore = (*state & kPinSupplied) != 0;
    *state &= ~(kPinSupplied | kPinEmpty);
    const int index = static_cast<int>(static_cast<uint32_t>(*state));
    if (coro::NoSwitch::active()) {
        // The question waits for the GUI and lets the thread run other
        // coroutines, which must not get a user's rights held here: no PIN.
        vrt::log::error("%s:\t%s:\t%u:\tA token's PIN asked while a user's file rights are held: not asked") %
            __FILE_NAME__ % __func__ % static_cast<unsigned>(__LINE__);
        *pinLength = 0;
        *state |= kPinSupplied | kPinEmpty;
        // Both flags are set and the length is zero, so the loop in PrivateKeyFor does not try
        // again.
        return 0;
    }
    const std::string user = CmdHandler::instance().getFrontendUserName();
    VrtSecContainer secret;
    // A saved PIN is passed over once one has been given in this load; otherwise a refused PIN
    // would be offered again and again.
    if (!savedSecret(user, index, secret, true) || suppliedBefore) {
        std::pair<bool, VrtSecContainer> answer =
            CmdHandler::instance().getKeyStoragePin(storageName ? storageName : "");
        // The first member is the user's wish to save the PIN. It is stored before the token has
        // seen it; if it turns out wrong, the next question goes to the user, whose new answer can
        // replace it.
        if (answer.first)
            vrt::log::debug("%s:\t%s:\t%u:\tSave key container pin: %s") % __FILE_NAME__ % __func__ %
                static_cast<unsigned>(__LINE__) % okOrFailed(saveSecret(user, index, answer.second, true));
        secret.assign(answer.second.data(), answer.second.size());
        answer.second.assign(nullptr, 0);
        *state |= kPinSupplied;
        if (secret.empty())
            *state |= kPinEmpty;
    } else {
        vrt::log::debug("%s:\t%s:\t%u:\tUse saved key container pin: %s") % __FILE_NAME__ % __func__ %
            static_cast<unsigned>(__LINE__) % "Yes";
        *state |= kPinSupplied;
    }
    // The library's buffer is *pinLength bytes long.
    const unsigned int length = std::min<unsigned int>(static_cast<unsigned int>(secret.size()), *pinLength);
    if (length)
        std::memcpy(pin, secret.data(), length);
    *pinLength = length;
    secret.assign(nullptr, 0);
    // Zero is returned in every case; a missing PIN shows only in the zero length and the
    // kPinEmpty flag.
    return 0;
}

// Finds the certificate in the user's store, reads from its metadata where the key lies, loads the
// container, decrypts it with the saved or asked password, checks the ages of password and
// entropy, and builds the OpenSSL key. The result is 0 with a key, or an error code with a null
// one. It can wait for the user several times, so other coroutines may run before it returns.
std::pair<int, EvpPkeyPtr> PrivateKeyFor(const Certificate &certificate, int keyNid)
{
    const char *const function = "PrivateKeyFor";
    vrt::log::debug("%s:\t%s:\t%u:\tLoad private key for certificate \"%s\"") % __FILE_NAME__ % function %
        static_cast<unsigned>(__LINE__) % certificate.getSubjectName();
    // Everything below that reads or writes a file is the user's: the
    // certificate store, the key storage its metadata names and the
    // accounts file with the saved passwords, each with the user's rights,
    // in scopes that end before any wait (the GUI's questions, the lock).
    const std::string user = CmdHandler::instance().getFrontendUserName();
    int certificateIndex = -1;
    KeyStorage::key_param params;
    {
        const utils::UserFiles files(user);
        // When the user's rights could not be taken, Open is not called at all, and the null
        // pointer leads to the same error as a store that does not open.
        std::unique_ptr<CertStorage, CertStorageCloser> storage(files.ok() ? CertStorage::Open(user, CertStorage::CT_USER)
                                                                           : nullptr);
        if (!storage) {
            vrt::log::error("%s:\t%s:\t%u:\tCannot open certificate storage") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {kCertificateStorageError, nullptr};
        }
        // Kept in a variable so that both ends of the range below come from one buffer.
        const auto der = certificate.getDer();
        certificateIndex = storage->getCertIndex(
            SecContainer(reinterpret_cast<const unsigned char *>(der.data()),
                         reinterpret_cast<const unsigned char *>(der.data()) + der.size()));
        if (certificateIndex < 0) {
            vrt::log::error("%s:\t%s:\t%u:\tCannot get certificate index") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {kCertificateStorageError, nullptr};
        }
        vrt::log::debug("%s:\t%s:\t%u:\tCertificate index: %d (%04x)") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__) % certificateIndex % certificateIndex;
        params = getKeyParams(*storage, certificateIndex);
    }
    pinState = static_cast<uint32_t>(certificateIndex);

    // Either one is enough to find the key; only when both are missing is there nothing to look
    // for.
    if (params.index < 0 && params.fqcn.empty()) {
        vrt::log::error("%s:\t%s:\t%u:\tCannot get private key params") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__);
        return {kNoKeyContainerInfo, nullptr};
    }
    {
        // The metadata are the user's: a storage of the service's own they
        // name is refused before anything is looked up or asked.
        Context context(user);
        PContext pcontext(context);
        if (!KeyStorage::userMayName(pcontext, params.storage_type))
            return {kKeyStorageNotOpened, nullptr};
    }

    SecContainer container;
    {
        // Covers the device listing, the PIN callback and the load, so that one load at a time
        // uses the storage library and the shared PIN state. It ends before the password question,
        // which may keep the user busy for long.
        KeyLoadingLock lock;
        vrt::log::debug("%s:\t%s:\t%u:\tKey: ks path: \"%s\", ks type: %d, name: \"%s\", index: %d, fqcn: \"%s\"") %
            __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) % params.storage_path % params.storage_type %
            params.name % params.index % params.fqcn;
        // The attached devices are the system's (tokens, drives, the key
        // folders named at the start), listed with the service's rights
        // without reading what they hold; loadKeyContainer reads the
        // container itself with the user's.
        const StoragesManager::StorageInfo info = getKeyStorageInfo(params);
        if (info.name.empty()) {
            vrt::log::error("%s:\t%s:\t%u:\tCannot get key storage info") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {kKeyNotLoaded, nullptr};
        }
        vrt::log::debug("%s:\t%s:\t%u:\tKey storage name: \"%s\"") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__) % info.name;
        const int type = params.storage_type;
        // Only tokens and smart cards ask for a PIN. The callback has to be registered before the
        // load, since the question comes from inside loadKeyContainer.
        if (type == DEVICE_PKCS11 || type == DEVICE_SCARD) {
            if (const edo_FunctionList_S *table = StorageGetFunctionsPointerList())
                table->edo_SetCallback_GetPINCode(setPinCodeGUITLS, reinterpret_cast<unsigned long>(&pinState));
        }
        // Storage types outside this range have their container addressed by number: with index 3
        // the name passed on is "3".
        if (type < DEVICE_PKCS11 || type > DEVICE_PATH_STORAGE)
            params.fqcn = std::to_string(params.index);
        int loaded = loadKeyContainer(params, type, "", params.fqcn, container);
        // Runs until the PIN is accepted, another error comes, or no PIN is given. Say the saved
        // PIN is refused: the second round asks the user, a wrong answer brings a third, and an
        // empty answer sets kPinEmpty and leaves kTokenPinRefused as the result.
        while (loaded == kTokenPinRefused && !(pinState & kPinEmpty))
            loaded = loadKeyContainer(params, type, "", params.fqcn, container);
        // Given back here rather than at the end of the block; the destructor then finds nothing
        // held and does nothing.
        lock.release();
        if (loaded < 0) {
            vrt::log::error("%s:\t%s:\t%u:\tCannot load key container") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {loaded, nullptr};
        }
    }
    vrt::log::debug("%s:\t%s:\t%u:\tKey container size: %d") % __FILE_NAME__ % function %
        static_cast<unsigned>(__LINE__) % static_cast<int>(container.size());

    VrtSecContainer password;
    // Only noted for now: the password is saved after it has decrypted the container, so a
    // mistyped one never reaches the accounts file.
    bool savePassword = false;
    if (savedSecret(user, certificateIndex, password, false)) {
        vrt::log::debug("%s:\t%s:\t%u:\tUse saved key container password: %s") % __FILE_NAME__ %
            "getKeyContainerPassword" % static_cast<unsigned>(__LINE__) % "Yes";
    } else {
        std::pair<bool, VrtSecContainer> answer = CmdHandler::instance().getKeyContainerPassword(params.name);
        savePassword = answer.first;
        password.assign(answer.second.data(), answer.second.size());
        answer.second.assign(nullptr, 0);
    }

    SecContainer keyBytes;
    {
        const SecContainer secret(password.data(), password.data() + password.size());
        const int status = decryptPrivateKey(container, secret, keyBytes);
        // Negative values are error codes and go to the caller unchanged.
        if (status < 0) {
            vrt::log::error("%s:\t%s:\t%u:\tCannot decrypt private key") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            password.assign(nullptr, 0);
            return {status, nullptr};
        }
    }
    vrt::log::debug("%s:\t%s:\t%u:\tKey size: %d") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
        static_cast<int>(keyBytes.size());
    if (savePassword)
        vrt::log::debug("%s:\t%s:\t%u:\tSave key container password: %s") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__) % okOrFailed(saveSecret(user, certificateIndex, password, false));

    int days = 0, entropyDays = 0;
    // Set beforehand so that none of the entropy branches below is taken if the call leaves it
    // alone.
    KeyStorage::keyPassExpStatus entropyStatus = KeyStorage::UNDETERMINED;
    KeyStorage::keyPassExpStatus passwordStatus;
    {
        // The status call takes plain vectors, so the container and password are copied, and the
        // copies are overwritten before their memory is given back.
        std::vector<char> blob(container.begin(), container.end()), secret(password.begin(), password.end());
        passwordStatus = KeyStorage::getPasswdExpStatus(blob, secret, days, entropyStatus, entropyDays);
        hlc_memreset_s(blob.data(), static_cast<int64_t>(blob.size()));
        hlc_memreset_s(secret.data(), static_cast<int64_t>(secret.size()));
    }
    // Nothing below needs the old password, so it is dropped before the questions that may wait
    // for the user.
    password.assign(nullptr, 0);
    switch (passwordStatus) {
    case KeyStorage::WARNING:
        vrt::log::info("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::key_password_warning(days);
        break;
    case KeyStorage::CRITICAL:
        vrt::log::info("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::key_password_critical(days);
        break;
    case KeyStorage::EXPIRED: {
        vrt::log::error("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::titled_error_string(1122);
        // An expired password ends the call without a key in either case: an empty answer means
        // the user cancelled and gives kKeyPasswordNotUpdated, while a successful change gives
        // kKeyPasswordExpired. The caller has to start again to get the key under the new
        // password.
        std::pair<bool, VrtSecContainer> answer =
            CmdHandler::instance().getUpdateContainerPassword(params.name, certificateIndex);
        if (answer.second.empty()) {
            vrt::log::info("%s:\t%s:\t%u:\tUser canceled updating password") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {kKeyPasswordNotUpdated, nullptr};
        }
        vrt::log::info("%s:\t%s:\t%u:\tSuccessfuly updating password") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__);
        if (answer.first)
            vrt::log::debug("%s:\t%s:\t%u:\tSave new key container password: %s") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__) %
                okOrFailed(saveSecret(user, certificateIndex, answer.second, false));
        answer.second.assign(nullptr, 0);
        return {kKeyPasswordExpired, nullptr};
    }
    default:
        break;
    }

    if (entropyStatus == KeyStorage::CRITICAL)
        vrt::log::info("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::key_entropy_critical(entropyDays);
    else if (entropyStatus == KeyStorage::EXPIRED)
        vrt::log::error("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::titled_error_string(1125);
    else if (entropyStatus == KeyStorage::WARNING)
        vrt::log::info("%s:\t%s:\t%u:\t%s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
            vrt::messages::key_entropy_warning(entropyDays);
    // Unlike an expired password, renewed entropy does not end the call: the key bytes decrypted
    // above are used as they are. Only a cancelled or failed update stops here; the warning and
    // critical states are just logged.
    if (entropyStatus == KeyStorage::EXPIRED) {
        if (!CmdHandler::instance().getUpdateContainerEntropy(params.name, certificateIndex)) {
            vrt::log::info("%s:\t%s:\t%u:\tUser canceled or failed to update entropy") % __FILE_NAME__ % function %
                static_cast<unsigned>(__LINE__);
            return {kKeyEntropyNotUpdated, nullptr};
        }
        vrt::log::info("%s:\t%s:\t%u:\tSuccessfuly updating entropy") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__);
    }

    // The curve comes from the certificate because the container's bytes hold only the scalar as
    // far as makeKey is concerned, and a key on another curve would not match the certificate.
    EvpPkeyPtr key = makeKey(keyNid, curveNidOf(certificate), keyBytes);
    vrt::log::debug("%s:\t%s:\t%u:\tMake EVP_PKEY: %s") % __FILE_NAME__ % function % static_cast<unsigned>(__LINE__) %
        okOrFailed(key != nullptr);
    if (!key) {
        vrt::log::error("%s:\t%s:\t%u:\tCannot make EVP_PKEY") % __FILE_NAME__ % function %
            static_cast<unsigned>(__LINE__);
        return {kKeyNotLoaded, nullptr};
    }
    return {0, std::move(key)};
}

} // namespace crypto_utils
