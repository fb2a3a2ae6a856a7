// Private keys of certificates and their binding to certificate slots: key
// slots of both key formats made here from the fixture certificates' keys,
// passwords right and wrong, key usage periods, the key binding records,
// imports by file and by slot, and deletion guards.
#include "cert_fixtures.h"
#include "cert_processor_fixture.h"

#include "certs/certificate_viewer.h"
#include "config/config.h"
#include "keystorage/key_storage.h"
#include "key_records.h"

#include <auth/mask_scontainer.h>
#include <core/keyfactory.h>
#include <crypto/pkey_container.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace cert_keys_test {

namespace {

using namespace cpfx;

const char kKeyBase[] = "/root/keys";
// The length of a newer-format container, and the number of bytes read from a folder slot in
// either format. Whatever lies behind it in the slot is the name.
constexpr int kContainer = 905;

vrt::test::Bytes privateKey(const std::string &name)
{
    return vrt::test::privateKeyOf(certfx::dir() + "/" + name + ".key");
}

// The key in the newer format, which the tests use with protocol 4. The first test checks that it
// is 905 bytes long.
std::vector<char> containerOf(const std::string &keyName, const std::string &password)
{
    return vrt::test::pkcs15ContainerOf(certfx::dir() + "/" + keyName + ".key", password);
}

// The same key in the older format, used with protocol 3. It is 120 bytes long, so tests must pad
// it before they put it into a folder slot.
std::vector<char> storedRecordOf(const std::string &keyName, const std::string &password)
{
    return vrt::test::storedRecordOf(certfx::dir() + "/" + keyName + ".key", password);
}

// A key slot of the folder storage under kKeyBase holding `blob` and then
// `name`; its index.
int addKeySlot(const std::vector<char> &blob, const std::string &name)
{
    PContext ctx(rootContext());
    std::unique_ptr<KeyStorage> storage(KeyStorage::Open(ctx, kKeyBase, "", DEVICE_PATH));
    // A storage that does not open gives -1, the kind of negative index that the first test rules
    // out with ASSERT_GE.
    if (!storage)
        return -1;
    std::vector<char> data = blob;
    // The name follows the blob with no separator. The reader parts them by the fixed length
    // alone, so the blob should be 905 bytes long unless a case wants a short slot.
    data.insert(data.end(), name.begin(), name.end());
    SecContainer bytes = sec(data);
    return storage->Add(bytes);
}

std::vector<char> toChars(const VrtSecContainer &v) { return std::vector<char>(v.begin(), v.end()); }

// This has to be a macro: ASSERT_FALSE and GTEST_SKIP return from the function they stand in, and
// in a helper they would leave just the helper. The loop makes it one statement. A 256-bit GOST
// key has 32 bytes; any other length means that openssl could not supply it.
#define NEED_KEYS()                                                                                                    \
    do {                                                                                                               \
        ASSERT_FALSE(certfx::dir().empty());                                                                           \
        if (privateKey("user").size() != 32)                                                                           \
            GTEST_SKIP() << "openssl without GOST";                                                                    \
    } while (0)

TEST(CertKeys, KeyRecordsComeOutOfTheirSlots)
{
    NEED_KEYS();
    const std::vector<char> container = containerOf("user", "right");
    ASSERT_EQ(static_cast<size_t>(kContainer), container.size());
    isolated([&] {
        // 905 bytes of container and 20 of name make a slot of 925 bytes, and the read must give
        // back the first 905.
        const int full = addKeySlot(container, std::string(20, 'N'));
        // 100 bytes with no name is less than a container, so this slot exists but cannot yield a
        // key.
        const int shortSlot = addKeySlot(std::vector<char>(100, 'x'), "");
        ASSERT_GE(full, 0);
        ASSERT_GE(shortSlot, 0);
        struct Case {
            const char *what;
            std::string fqcn;
            int result;
        };
        // The slot is named by a decimal number in text. Text that is no number, or twenty nines,
        // which exceed even 64 bits, gives -22. A well-formed number without a usable key behind
        // it gives -1085.
        const std::vector<Case> cases = {
            {"a 925-byte slot gives the 905-byte container", std::to_string(full), 0},
            {"a slot shorter than a container", std::to_string(shortSlot), -1085},
            {"no such slot", "77", -1085},
            {"a slot number that is not a number", "five", -22},
            {"a slot number too large", "99999999999999999999", -22},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            CertProcessor p = processor(CertStorage::CT_USER);
            VrtSecContainer key;
            // The destination starts as "old" so that a failed read can be seen to leave it
            // untouched.
            key.assign(reinterpret_cast<const uint8_t *>("old"), 3);
            EXPECT_EQ(c.result, p.getPrivateKey(key, kKeyBase, c.fqcn, DEVICE_PATH, "", "right"));
            const std::vector<char> expected = c.result == 0 ? container : std::vector<char>{'o', 'l', 'd'};
            EXPECT_EQ(expected, toChars(key));
        }
        // A user the system does not know has no key storage.
        CertProcessor stranger = processor(CertStorage::CT_USER);
        Context nobody("no-such-user-x");
        stranger.ctx = PContext(nobody);
        VrtSecContainer key;
        // The unknown user gives -1087, distinct from the -1085 of a missing slot, although slot
        // number 0 is well formed.
        EXPECT_EQ(-1087, stranger.getPrivateKey(key, "", "0", DEVICE_PATH, "", "right"));
        // The stored-record form copies at most 120 bytes.
        StoredPrivateKey record;
        // The pattern marks bytes that the call does not write. The whole struct is compared
        // below, so a copy that stopped short would fail.
        std::memset(&record, 0x5a, sizeof record);
        CertProcessor p = processor(CertStorage::CT_USER);
        EXPECT_EQ(0, p.getStoredPrivateKey(record, kKeyBase, std::to_string(full), DEVICE_PATH, "", "right"));
        // The form has no length of its own: it is simply the start of the 905-byte container.
        EXPECT_EQ(0, std::memcmp(&record, container.data(), sizeof record));
    });
}

TEST(CertKeys, PasswordsOfBothKeyFormats)
{
    NEED_KEYS();
    const std::vector<char> container = containerOf("user", "right");
    std::vector<char> record = storedRecordOf("user", "right");
    ASSERT_EQ(120u, record.size());
    // A folder slot is read as 905 bytes: the record's name fills it up.
    record.resize(kContainer + 20, 'N');
    isolated([&] {
        const int userCert = addRaw(CertStorage::CT_USER, certfx::bytes("user.der"));
        // vinter has a key of its own, so this certificate is present and readable but does not
        // belong to the key under test.
        const int otherCert = addRaw(CertStorage::CT_USER, certfx::bytes("vinter.der"));
        const std::string newer = std::to_string(addKeySlot(container, "name"));
        const std::string older = std::to_string(addKeySlot(record, ""));
        struct Case {
            const char *what;
            int protocol;
            std::string fqcn;
            std::string password;
            int certIndex;
            int result;
        };
        // Slots 200 and 150 are never filled. In the newer format the key is also checked against
        // the certificate slot: a foreign certificate gives -1086 like a wrong password, an empty
        // slot -1098. The older format succeeds even with slot 200.
        const std::vector<Case> cases = {
            {"newer format, right password, its certificate", 4, newer, "right", userCert, 0},
            {"newer format, wrong password", 4, newer, "wrong", userCert, -1086},
            {"newer format, another key's certificate", 4, newer, "right", otherCert, -1086},
            {"newer format, no certificate in the slot", 4, newer, "right", 200, -1098},
            {"older format, right password", 3, older, "right", userCert, 0},
            {"older format, wrong password", 3, older, "wrong", userCert, -1086},
            {"older format ignores the certificate slot", 3, older, "right", 200, 0},
            {"no key in the slot", 4, "150", "right", userCert, -1085},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            CertProcessor p = processor(CertStorage::CT_USER);
            // The protocol tells the processor which format to expect in the slot: 4 for the
            // container, 3 for the record.
            p.protocol = c.protocol;
            EXPECT_EQ(c.result, p.checkKeyPass(kKeyBase, c.fqcn, DEVICE_PATH, "", c.password, c.certIndex));
        }
    });
}

// Adds calendar months in UTC and lets timegm bring the month back into range. November is month
// 10, and 10 + 15 = 25 becomes February two years on. A day that the new month lacks runs over: 31
// January plus 15 months gives 1 May of the next year.
int64_t plusMonths(int64_t t, int months)
{
    time_t tt = static_cast<time_t>(t);
    struct tm parts {};
    gmtime_r(&tt, &parts);
    parts.tm_mon += months;
    return static_cast<int64_t>(timegm(&parts));
}

TEST(CertKeys, PrivateKeyUsagePeriods)
{
    ASSERT_FALSE(certfx::dir().empty());
    CPFX_NEED_CHAINS();
    const CertificateViewer user(certfx::bytes("user.der"));
    // The period is optional, so it is checked before the next line dereferences it.
    ASSERT_TRUE(user.getCertValidityPeriod());
    const int64_t userFrom = user.getCertValidityPeriod()->notBefore;
    struct Case {
        const char *what;
        std::vector<char> cert;
        int result;
        long keyNotAfter; // when the result is 0
    };
    // Without the extension the key lasts 15 months from notBefore, so a certificate of 2020 ran
    // out in 2021 or 2022. With it the extension decides: a start alone leaves the end open,
    // reported as INT64_MAX. The pkupBoth and pkupAfter rows need a clock past 2026-01-01. A
    // period that has ended gives -1055, one not yet begun -1054.
    const std::vector<Case> cases = {
        {"no extension, issued now: 15 months from notBefore", certfx::bytes("user.der"), 0,
         static_cast<long>(plusMonths(userFrom, 15))},
        {"extension open at its end", certfx::bytes("pkupBefore.der"), 0, static_cast<long>(INT64_MAX)},
        {"extension ended on 2026-01-01 while the certificate is valid", certfx::bytes("pkupBoth.der"), -1055, 0},
        {"extension with only an end that has passed", certfx::bytes("pkupAfter.der"), -1055, 0},
        {"no extension, notBefore in 2020: the fallback period has ended", chainFile("leafExpired.der"), -1055, 0},
        {"no extension, notBefore in 2040", chainFile("leafNotYet.der"), -1054, 0},
        {"not a certificate", {'j', 'u', 'n', 'k'}, -1053, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // -7 is no value that a successful check reports here, so finding it afterwards shows that
        // a failed check leaves the output alone.
        long keyNotAfter = -7;
        EXPECT_EQ(c.result, CertProcessor::checkCertPrivateKey(sec(c.cert), keyNotAfter));
        EXPECT_EQ(c.result == 0 ? c.keyNotAfter : -7, keyNotAfter);
    }
    isolated([] {
        const int slot = addRaw(CertStorage::CT_USER, certfx::bytes("pkupBoth.der"));
        CertProcessor p = processor(CertStorage::CT_USER);
        long keyNotAfter = 0;
        // This form takes a slot index and reads the certificate from the user store. It gives the
        // same -1055 as the bytes did, and -1008 for the next slot, which is empty.
        EXPECT_EQ(-1055, p.checkCertPrivateKey(slot, keyNotAfter));
        EXPECT_EQ(-1008, p.checkCertPrivateKey(slot + 1, keyNotAfter));
    });
}

TEST(CertKeys, RemainingSeconds)
{
    ASSERT_FALSE(certfx::dir().empty());
    CPFX_NEED_CHAINS();
    const CertificateViewer user(certfx::bytes("user.der"));
    // Taken before the call, so the result can be equal or lower but not higher. The 5 seconds
    // below allow for a slow run between the two clock readings.
    const int64_t before = user.getCertValidityPeriod()->notAfter - static_cast<int64_t>(std::time(nullptr));
    const int left = CertProcessor::getCertRemainingSeconds(sec(certfx::bytes("user.der")));
    EXPECT_LE(left, before);
    EXPECT_GE(left, before - 5);
    // An expired certificate and bytes that are no certificate both give -1, so the result cannot
    // tell them apart.
    EXPECT_EQ(-1, CertProcessor::getCertRemainingSeconds(sec(chainFile("leafExpired.der"))));
    EXPECT_EQ(-1, CertProcessor::getCertRemainingSeconds(sec({'j', 'u', 'n', 'k'})));
    // The count runs to notAfter without regard to notBefore, so a certificate that is not yet
    // valid still has seconds left.
    EXPECT_GT(CertProcessor::getCertRemainingSeconds(sec(chainFile("leafNotYet.der"))), 0);
}

using Meta = std::vector<std::pair<int, std::vector<char>>>;

// Returns the records of a user slot in stored order, so a comparison also checks the order. A
// failed read gives an empty list too, the same as a slot without records.
Meta metaOf(int index)
{
    CertProcessor p = processor(CertStorage::CT_USER);
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    Meta out;
    if (p.getMetadataForCert(index, meta) == 0)
        for (const auto &r : meta.records)
            out.emplace_back(r.type, chars(r.value));
    return out;
}

std::vector<char> text(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

// Copies the integer in the machine's own byte order: on a little-endian one, 5 becomes 05 00 00
// 00.
std::vector<char> int32le(int32_t v)
{
    std::vector<char> out(4);
    std::memcpy(out.data(), &v, 4);
    return out;
}

void writeFileChars(const std::string &path, const std::vector<char> &bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(CertKeyBinding, AddBindsTheKeyInTheRecordOrder)
{
    NEED_KEYS();
    const std::vector<char> container = containerOf("user", "right");
    std::vector<char> record = storedRecordOf("user", "right");
    // Here the record is padded to exactly 905 bytes, so the key slot made from it carries no
    // name.
    record.resize(kContainer, 'N');
    vrt::test::TempDir files;
    // missing.der is never written; it stands for a file that cannot be read.
    const std::string der = files.file("user.der"), missing = files.file("missing.der");
    writeFileChars(der, certfx::bytes("user.der"));
    // The older format's own PEM reading: "\r\n" and "\n" line ends alike.
    const std::vector<char> pemBytes = certfx::bytes("user.pem");
    const std::string pem(pemBytes.begin(), pemBytes.end());
    std::string crlf;
    // Puts a carriage return before each line feed and leaves the other characters alone, so the
    // two PEM files differ in nothing but their line ends.
    for (char c : pem)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFileChars(files.file("lf.pem"), text(pem));
    writeFileChars(files.file("crlf.pem"), text(crlf));
    isolated([&] {
        const int key = addKeySlot(container, "name");
        const std::string fqcn = std::to_string(key);
        CertProcessor p = processor(CertStorage::CT_USER);

        // A wrong password stores nothing.
        EXPECT_EQ(-1086, p.Add(der, "", DEVICE_PATH, fqcn, kKeyBase, "My key", "wrong", ""));
        // The password is proved before the certificate is stored, so a failure leaves no slot to
        // clean up.
        EXPECT_TRUE(listed(CertStorage::CT_USER).empty());

        // The key slot is passed as a number here and as text in the other calls. Both of the
        // records below, the text of type 4 and the number of type 0, are still written.
        const int slot = p.Add(der, "", DEVICE_PATH, key, kKeyBase, "My key", "right", "");
        ASSERT_GE(slot, 0);
        // The records stand in the order 2, 4, 0, 1, 3: storage type, key slot as text, key slot
        // as number, key base, name. The vectors are compared in sequence, so a change of order
        // fails even if the values are right.
        EXPECT_EQ((Meta{{2, int32le(DEVICE_PATH)},
                        {4, text(fqcn)},
                        {0, int32le(key)},
                        {1, text(kKeyBase)},
                        {3, text("My key")}}),
                  metaOf(slot));

        // Binding to the stored slot "1a" reads no file and stores nothing.
        std::filesystem::create_directories("/root/.vrt/cert/user/001a");
        // The server certificate carries the same key.
        writeFileChars("/root/.vrt/cert/user/001a/cert", certfx::bytes("server.der"));
        // Slot indexes are hexadecimal, so "1a" is 26 and its folder 001a. The path leads to no
        // file, so success shows that the stored certificate was used, and its key is the same as
        // the user's, so the key check passes.
        EXPECT_EQ(26, p.Add(missing, "", DEVICE_PATH, fqcn, kKeyBase, "Again", "right", "1a"));
        // The name is the last record written, so back() finds it.
        EXPECT_EQ(text("Again"), metaOf(26).back().second);
        // The first import and slot 26; the binding changed metadata and added no slot.
        EXPECT_EQ(2u, listed(CertStorage::CT_USER).size());

        struct Case {
            const char *what;
            std::string path;
            int storageType;
            std::string name;
            std::string certIndexHex;
            int result;
        };
        // A storage type of -1 asks for no key binding, which turns the error for the unreadable
        // file from -1056 into -14. Thirteen f digits make 52 bits, too many for an int. "33" is
        // well formed but that slot is empty, so the file is imported and finds its equal in the
        // first slot.
        const std::vector<Case> cases = {
            {"a slot index that is not hexadecimal", der, DEVICE_PATH, "n", "g1", -22},
            {"a slot index too large", der, DEVICE_PATH, "n", "fffffffffffff", -22},
            {"an unreadable file with a key binding", missing, DEVICE_PATH, "n", "", -1056},
            {"an unreadable file without a key binding", missing, -1, "n", "", -14},
            {"a missing slot imports the file (an equal certificate's slot)", der, DEVICE_PATH, "n", "33", slot},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.result, p.Add(c.path, "", c.storageType, fqcn, kKeyBase, c.name, "right", c.certIndexHex));
        }

        // Without a key binding the certificate is stored bare.
        EXPECT_EQ(0, p.Del(slot));
        // The earlier slot was deleted first, since an equal certificate would have led back to it
        // and its key records. With -1 as the storage type the key, name and password arguments
        // leave no trace.
        const int bare = p.Add(der, "", -1, fqcn, kKeyBase, "ignored", "right", "");
        ASSERT_GE(bare, 0);
        EXPECT_TRUE(metaOf(bare).empty());
        EXPECT_EQ(0, p.Del(bare));

        // The older format proves the key on the certificate itself.
        const int older = addKeySlot(record, "");
        CertProcessor q = processor(CertStorage::CT_USER);
        // Protocol 3 makes this processor use the older format, whose key slot was made from the
        // padded record.
        q.protocol = 3;
        for (const char *file : {"lf.pem", "crlf.pem"}) {
            SCOPED_TRACE(file);
            const int s = q.Add(files.file(file), "", DEVICE_PATH, std::to_string(older), kKeyBase, "Old", "right", "");
            EXPECT_GE(s, 0);
            // Each pass deletes its slot, so the second file is imported afresh and is not matched
            // to the first one's certificate.
            EXPECT_EQ(0, q.Del(s));
        }
        EXPECT_EQ(-1086,
                  q.Add(files.file("lf.pem"), "", DEVICE_PATH, std::to_string(older), kKeyBase, "Old", "bad", ""));
        writeFileChars(files.file("other.der"), certfx::bytes("vinter.der"));
        // vinter.der is another key's certificate, and in DER instead of PEM. With the right
        // password it gives -1056, where the wrong password gave -1086.
        EXPECT_EQ(-1056,
                  q.Add(files.file("other.der"), "", DEVICE_PATH, std::to_string(older), kKeyBase, "Old", "right", ""));
    });
}

// Each call replaces both files whole, so the profiles of an earlier call are gone. The accounts
// go in as raw XML. The folder /root/.vrt is made here, but /etc/vrt has to exist already.
void writeProfiles(const std::string &accounts)
{
    std::filesystem::create_directories("/root/.vrt");
    std::ofstream("/etc/vrt/defconfig") << "<CONFIG>\n</CONFIG>\n";
    std::ofstream("/root/.vrt/cfg") << "<CONFIG><ACCOUNTS>" + accounts + "</ACCOUNTS></CONFIG>\n";
}

VrtSecContainer secret(const std::string &s)
{
    VrtSecContainer out;
    out.assign(reinterpret_cast<const uint8_t *>(s.data()), s.size());
    return out;
}

TEST(CertKeyBinding, DeletionGuards)
{
    ASSERT_FALSE(certfx::dir().empty());
    CPFX_NEED_CHAINS();
    isolated([] {
        std::vector<int> slots;
        for (const char *n : {"user.der", "server.der", "rsauser.der"})
            slots.push_back(addRaw(CertStorage::CT_USER, certfx::bytes(n)));
        // Slot 10 ("a"), named by a profile.
        std::filesystem::create_directories("/root/.vrt/cert/user/000a");
        writeFileChars("/root/.vrt/cert/user/000a/cert", certfx::bytes("pkupBoth.der"));
        // CERT holds a slot index in hexadecimal, so "a" names slot 10. The second profile's "zz"
        // is no such number, and it must not keep the first from guarding its slot.
        writeProfiles("<ACCOUNT><NAME>p</NAME><CERT>a</CERT><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>"
                      "<ACCOUNT><NAME>q</NAME><CERT>zz</CERT><AUTH_TYPE>0</AUTH_TYPE></ACCOUNT>");
        CertProcessor p = processor(CertStorage::CT_USER);
        EXPECT_EQ(-1204, p.Del(10));
        const std::vector<int> still = listed(CertStorage::CT_USER);
        // The refusal came before anything was removed: slot 10 is still listed, once.
        EXPECT_EQ(1, std::count(still.begin(), still.end(), 10));
        // The same profile still names slot a, but with AUTH_TYPE 1 instead of 0, and it no longer
        // holds the slot back.
        writeProfiles("<ACCOUNT><NAME>p</NAME><CERT>a</CERT><AUTH_TYPE>1</AUTH_TYPE></ACCOUNT>");
        EXPECT_EQ(0, p.Del(10));

        // A CRL slot shares only its number with the user certificate slot
        // whose saved key password stays.
        const int crl = addRaw(CertStorage::CT_CRL, certfx::bytes("crlOld.der"));
        // The two stores number their slots separately. The check that follows means something
        // only if both indexes are equal, so this is asserted first.
        ASSERT_EQ(slots[0], crl);
        Config("/root/.vrt/cfg").SaveKeyContainerPassword(slots[0], secret("saved"), false);
        CertProcessor crls = processor(CertStorage::CT_CRL);
        EXPECT_EQ(0, crls.Del(crl));
        VrtSecContainer kept;
        // Each look goes through a new Config on the same path, so the password must come from the
        // file and not from an object that still remembers it.
        EXPECT_TRUE(Config("/root/.vrt/cfg").GetKeyContainerPassword(slots[0], kept, false));
        EXPECT_EQ(0, p.Del(slots[0]));
        // Deleting the user certificate takes its saved password with it, so a later certificate
        // in the same slot does not inherit it.
        EXPECT_FALSE(Config("/root/.vrt/cfg").GetKeyContainerPassword(slots[0], kept, false));

        // By filters: nothing left gives -1039; otherwise every slot goes.
        CertProcessor::FilterList none{{UserInterface::FT_SUBJECT_CN, "Nobody"}};
        EXPECT_EQ(-1039, p.Del(none));
        // Of the certificates still stored, only rsauser was issued by Rsa Root. slots[0] and slot
        // 10 were deleted above, so server.der in slots[1] is what remains.
        CertProcessor::FilterList rsa{{UserInterface::FT_ISSUER_CN, "Rsa Root"}};
        EXPECT_EQ(0, p.Del(rsa));
        EXPECT_EQ(std::vector<int>{slots[1]}, listed(CertStorage::CT_USER));
    });
}

TEST(CertKeyBinding, AccessServerCertificatePresence)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        // The PEM form is stored and the DER form is looked up below, so a match has to rest on
        // the certificate and not on the stored bytes.
        ASSERT_GE(addRaw(CertStorage::CT_AS, certfx::bytes("server.pem")), 0);
        EXPECT_TRUE(CertProcessor::checkIfUserHasCert(sec(certfx::bytes("server.der")), "root"));
        EXPECT_TRUE(CertProcessor::checkIfCertPresent(sec(certfx::bytes("server.der")), "root"));
        EXPECT_TRUE(CertProcessor::checkIfCertPresent(sec(certfx::bytes("server.der"))));
        // user.der has the same key as the stored server certificate, so a shared key is not
        // enough to count as present.
        EXPECT_FALSE(CertProcessor::checkIfCertPresent(sec(certfx::bytes("user.der")), "root"));
        EXPECT_FALSE(CertProcessor::checkIfUserHasCert(sec(certfx::bytes("server.der")), "no-such-user-x"));
        CertProcessor p = processor(CertStorage::CT_AS);
        // A client certificate is no access server's.
        EXPECT_LT(p.Add(sec(certfx::bytes("user.der"))), 0);
        // An equal certificate is already stored, and adding it again still counts as success,
        // with a slot index and not an error.
        EXPECT_GE(p.Add(sec(certfx::bytes("server.der"))), 0);
    });
}

} // namespace

#undef NEED_KEYS

} // namespace cert_keys_test
