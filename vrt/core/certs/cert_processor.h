// The certificate model: one object serves one task of one user on one kind
// of certificate storage. It lists and filters the stored certificates or
// CRLs, builds root chains from the CA storage, picks and rates CRLs, and
// verifies certificates with either tunnel protocol's checks.
//
// A plain record: the owner sets the fields and calls the operations; no
// constructor, no virtual functions.
#pragma once

#include "vrtcore_export.h"

#include "certs/cert_storage.h"
#include "certs/vrt_dn.h"
#include "keystorage/context.h"
#include "secrets/sec_container.h"

#include <auth/scontainer.h>
#include <core/x509cert.h>
#include <hlcrypt/hlc_x509name.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class GeneralSettings;

namespace crypto {
class p7b;
class x509Cert;
} // namespace crypto
struct StoredPrivateKey;

namespace vrt {
class CertChain;
} // namespace vrt

namespace UserInterface {

// The kind of one filter of a filter list; 5 and 6 are not defined.
enum filtertype : int {
    FT_SUBJECT_CN = 0,
    FT_SUBJECT_ORG = 1,
    FT_ISSUER_CN = 2,
    FT_ISSUER_ORG = 3,
    FT_VALID = 4,
    FT_EXPIRED = 7,
};

class VRTCORE_API CertProcessor {
public:
    // The CRL and CA storages as a caller read them once and watches them
    // for changes (the certificate model, through the kernel's notices of
    // every slot written): while `stores` is set, this processor's CRL
    // look-ups and CRL checks read it instead of the storages, so that a
    // view of many certificates reads each CRL file once. The caller drops
    // it as soon as the storages change.
    struct StoresReading {
        std::vector<std::pair<int, std::vector<char>>> crls; // each CRL slot: index, bytes
        std::vector<std::string> cas;                       // each CA slot's bytes, in list order
        // `cas` decoded once: each slot's bundle (null when it is none), and
        // the first certificate of each bundle with its subject.
        std::vector<std::shared_ptr<crypto::p7b>> caBundles;
        std::vector<std::pair<VrtDn, std::shared_ptr<crypto::x509Cert>>> caSubjects;
        // The chains getRootForCert found over `cas`, by the certificate's
        // bytes: a view's rows share their issuers, and each row's cells ask
        // for the same chain again (the status, the CRL status, the
        // revocation re-check), each time decoding, verifying and encoding
        // the CAs above it.
        mutable std::mutex chainsLock;
        mutable std::map<std::vector<char>, std::vector<char>> chains;
        // The bundles appendRootChainToCert made over `cas`, by the
        // certificate's and the chain's bytes: every certificate of one
        // issuer gets the same chain above that issuer.
        mutable std::map<std::pair<std::vector<char>, std::vector<char>>, std::vector<char>> appended;
        // Those chains decoded, by their bytes (null: not a bundle): each
        // row's checks read its chain's CAs again.
        mutable std::map<std::vector<char>, std::shared_ptr<crypto::p7b>> chainBundles;
        // `crls` decoded once, in the same order: whether each loads as a
        // CRL, and its issuer and times.
        struct CrlFacts {
            bool valid = false;
            CertProps props;
        };
        std::vector<CrlFacts> crlFacts;
        // Whether a CA certificate of `cas` under the CRL's issuer name
        // signed each CRL of `crls` (-1: not asked yet); guarded by
        // chainsLock. Both bytes are fixed for the reading's life, and so
        // is the answer.
        mutable std::vector<signed char> crlSigned;
    };
    static std::shared_ptr<const StoresReading> readStores(PContext &ctx);

    // The name field that Filter matches.
    enum PropertiesField : int {
        PF_SUBJECT_CN = 0,
        PF_SUBJECT_ORG = 1,
        PF_ISSUER_CN = 2,
        PF_ISSUER_ORG = 3,
    };

    using InfoList = std::list<std::pair<int, CertProps>>;
    using FilterList = std::list<std::pair<filtertype, std::string>>;

    PContext ctx;
    CertStorage::CertType certType = CertStorage::CT_USER;
    // (slot index, properties), in the order the storage lists its slots.
    InfoList infoList;
    // The raw bytes of each CA storage slot (each a bundle of one CA).
    std::vector<std::string> roots;
    // 3: keys of the older tunnel protocol, 4: of the newer one.
    int protocol = 4;
    // CRL status checks allow the configured grace after nextUpdate.
    bool useCrlGrace = false;
    // Made and loaded on first need, then kept.
    std::shared_ptr<GeneralSettings> settings;
    // See StoresReading; null: the storages are read by each operation.
    std::shared_ptr<const StoresReading> stores;

    // ---- Info list, filters and the root list ----
    void clearInfoList();
    // A count, or a negative error code (-14, -22, -1008).
    int fillInfoList();
    int fillInfoListForCrl();
    int fillInfoList(InfoList &out);
    int fillInfoList(FilterList &filters);
    int fillInfoList(FilterList &filters, InfoList &out);
    void Filter(std::string &expression, PropertiesField field);
    void FilterExpired(bool expired);
    std::vector<int> getFilteredIndicies() const;

    void clearRoot();
    void addRoot(std::string root);
    int fillRootList();

    // ---- Text utilities ----
    static void split(const std::string &text, char delimiter, std::vector<std::string> &out);
    static std::vector<std::string> split(const std::string &text, char delimiter);
    // Names from a certificate description "Subject: a/b/c, issuer:  d/e/f".
    static CertProps ParseCertInfoStr(std::string text);
    static int hlcrypt_convert_name(const hlcX509Name_t *name,
                                    std::map<unsigned, Crypto::X509Cert::DirectoryString> &fields);
    static int hlcrypt_name_to_fields(const hlcX509NameValue_t *value, void *fields);

    // ---- Roots and chains ----
    std::vector<char> getRootForCert(const std::vector<char> &cert);
    SecContainer getRootForCert(const SecContainer &cert);
    // getRootForCert decoded: null when there is no chain or it is not a
    // bundle. Under `stores` the decoding is shared: callers only read it.
    std::shared_ptr<crypto::p7b> getRootBundleForCert(const SecContainer &cert);
    SecContainer getFullChainP7bForShortP7b(const SecContainer &bundle);
    std::vector<char> appendRootChainToCert(const std::vector<char> &cert, const std::vector<char> &rootChain);
    VrtSecContainer getCaCertByCertIssuer(const VrtDn &issuer);
    CertProps parseRootCert(const SecContainer &bytes);
    static CertProps parseRootCert4(const VrtSecContainer &bytes);
    static std::vector<CertProps> parseRootP7b(const VrtSecContainer &bytes);

    // ---- CRL lookup and status ----
    static CertProps parseCrl(const SecContainer &crl);
    static CertProps parseCrl(const std::vector<char> &crl);
    // Drops every remembered CRL decoding and signature check, the core's
    // and its libraries': the next checks start from nothing, as the first
    // display of a program's certificates does (benchmarks measure that).
    static void forgetRememberedChecks();
    static std::vector<std::pair<int, SecContainer>> CRLList(PContext &ctx, bool onlyValid);
    static std::vector<SecContainer> getCrlsWithIssuer(PContext &ctx, const VrtDn &issuer, bool onlyCurrent);
    // getCrlsWithIssuer over `stores` when set, else over the storages; CRLs
    // are public, so they come as plain bytes.
    std::vector<std::vector<char>> crlsWithIssuer(const VrtDn &issuer, bool onlyCurrent);
    // The newest of crlsWithIssuer by thisUpdate (the first of equal ones),
    // empty when there is none or its thisUpdate is not after the epoch.
    // Under `stores` only the signatures that can decide are checked.
    std::vector<char> newestCrlWithIssuer(const VrtDn &issuer, bool onlyCurrent);
    static std::vector<SecContainer> getValidCrlsWithIssuer(PContext &ctx, const VrtDn &issuer);
    static SecContainer getCrlForCurrentRoot(PContext &ctx, const SecContainer &root, bool onlyCurrent);
    // 0, -1024 or -1210.
    static int fillCrlListForChain(PContext &ctx, const SecContainer &chain, std::vector<std::vector<char>> &crls,
                                   bool onlyCurrent);
    // 0 not revoked, 1030 revoked, 1203 bad certificate, 1213 bad CRL.
    static int checkCertAgainstCrl(const SecContainer &cert, const SecContainer &crl);

    std::vector<std::pair<int, SecContainer>> CRLList(bool onlyValid);
    VrtSecContainer getCaCertForCrl(const VrtSecContainer &crl);
    SecContainer getCrlForCert(const SecContainer &cert, bool onlyCurrent);
    SecContainer getCrlForCert(int index, bool onlyCurrent);
    // 0, or -1210 to -1214.
    int getCrlStatus(const SecContainer &crl);
    int getCrlStatus(const CertProps &crlProps);
    int getCrlStatusForCert(int index);

    // ---- Verification: 0 valid, else a negative error code ----
    int extendedVerify(const SecContainer &bytes, bool checkCrl, bool onlyCurrentCrls);
    int Verify4(const SecContainer &bytes, bool checkCrl);
    int Verify(int index, bool checkCrl);
    int Verify(int index);
    // The same two with the certificate storage a caller holds (null: the
    // storage could not be opened).
    int Verify(CertStorage *storage, int index, bool checkCrl);
    int Verify(CertStorage *storage, int index);
    // Whether the general settings ask for CRL checks (read into `settings`
    // when it is not set yet): what Verify(storage, index) checks with.
    bool checksAgainstCrl();
    // The older tunnel protocol's checks.
    int Verify(const SecContainer &bytes);
    int verifyBinaryChain(const std::vector<std::string> &chain);

    // The error codes of the two libraries' verdicts.
    static int cryptoErrorCode(int error);
    static int verifyCertResultCode(int result);

    // ---- Key periods, storing and deleting, console printing ----
    // The key record of a container (storagePath, fqcn, storageType, pin as
    // the key listings give them): 0, -22 (fqcn of a folder slot that is not
    // a number), -1085 or -1087.
    int getPrivateKey(VrtSecContainer &key, const std::string &storagePath, const std::string &fqcn,
                      int storageType, const std::string &pin, const std::string &password);
    int getStoredPrivateKey(StoredPrivateKey &key, const std::string &storagePath, const std::string &fqcn,
                            int storageType, const std::string &pin, const std::string &password);
    int getPkcs15PrivateKey(std::vector<char> &key, const std::string &storagePath, const std::string &fqcn,
                            int storageType, const std::string &pin, const std::string &password);
    // 0 when the password opens the key (and, for protocol 4, the key
    // belongs to the certificate of slot certIndex); -1086 when not.
    int checkKeyPass(const std::string &storagePath, const std::string &fqcn, int storageType,
                     const std::string &pin, const std::string &password, int certIndex);
    // 0 when now lies in the certificate's private-key usage period (its
    // end goes to keyNotAfter); -1053, -1054 or -1055; -1008 for a slot
    // that cannot be read.
    static int checkCertPrivateKey(const SecContainer &cert, long &keyNotAfter);
    int checkCertPrivateKey(int index, long &keyNotAfter);
    // Seconds from now until notAfter, or -1.
    static int getCertRemainingSeconds(const SecContainer &cert);

    // Proves the key against the chain's one certificate, stores the chain
    // when asked and writes the key binding; the slot index, -17 when the
    // stored certificate is bound to that key already, or a negative error
    // code.
    int SaveKeyInfo(vrt::CertChain &chain, int certIndex, bool store, const std::string &pin, int storageType,
                    const std::string &fqcn, const std::string &storagePath, const std::string &name,
                    const std::string &password);
    // A slot index, or a negative error code.
    int Add(const SecContainer &bytes);
    // Imports the certificate file, or binds the key to the stored slot
    // certIndexHex (hexadecimal; empty for none; -17 when it is bound to
    // that key already). -22 for a malformed certIndexHex or folder-slot
    // fqcn.
    int Add(const std::string &path, const std::string &pin, int storageType, const std::string &fqcn,
            const std::string &storagePath, const std::string &name, const std::string &password,
            const std::string &certIndexHex);
    int Add(const std::string &path, const std::string &pin, int storageType, int keySlot,
            const std::string &storagePath, const std::string &name, const std::string &password,
            const std::string &certIndexHex);
    // 0, -1 (storage), -1204 (a certificate profile names the slot), or the
    // storage's code.
    int Del(int index);
    // 0, or -1039 when the filters leave nothing.
    int Del(FilterList &filters);
    int getMetadataForCert(int index, CertMetadata &meta);
    static bool checkIfUserHasCert(const SecContainer &cert, const std::string &user);
    static bool checkIfCertPresent(const SecContainer &cert, const std::string &user);
    static bool checkIfCertPresent(const SecContainer &cert);

    // A heading line and the certificate's names and validity, or "" for
    // bytes that are not a certificate.
    static std::string printCert(const std::string &prefix, const SecContainer &cert);
    static std::string printCert4(const std::string &prefix, const SecContainer &cert);
    // The ANSI colour of a verification result.
    static std::string termColorByStatus(int status);
};

} // namespace UserInterface
