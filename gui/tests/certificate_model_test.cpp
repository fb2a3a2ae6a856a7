// The certificate model's rows over real stores: names, status texts with
// key and certificate expiry, storage indexes, key metadata, root and
// revocation answers.
#include "cert_model_session.h"
#include "models/CertificateModel.h"
#include "models/CrlCheck.h"

#include "certs/vrt_dn.h"
#include "messages/formatted.h"
#include "pki_maker.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace certificate_model_test {

namespace {

using namespace certtest;

TEST(CertificateModelFormat, DistinguishedNames)
{
    // Fills each part that the expected text names, to pin down the order and the label of each.
    // The order of the assignments plays no part in it.
    UserInterface::VrtDn full;
    full.commonName = "Иван";
    full.surname = "Петров";
    full.givenName = "Иван Ильич";
    full.title = "t";
    full.email = "e@x";
    full.streetAddress = "s";
    full.locality = "l";
    full.stateOrProvince = "st";
    full.country = "RU";
    full.organization = "o";
    full.orgUnit = "ou";
    full.snils = "1";
    full.ogrn = "2";
    full.inn = "3";
    full.innle = "4";
    full.ogrnip = "5";
    full.description = "d";
    UserInterface::VrtDn cnAndO;
    cnAndO.commonName = "Model";
    cnAndO.organization = "Org";
    UserInterface::VrtDn onlyO;
    onlyO.organization = "Org";
    // CN is written even when empty, so a name with only an organization gives "CN=, O=Org" and an
    // empty name gives "CN=". The other parts vanish together with their comma when they are
    // empty.
    const struct {
        UserInterface::VrtDn name;
        const char *text;
    } cases[] = {
        {cnAndO, "CN=Model, O=Org"},
        {onlyO, "CN=, O=Org"},
        {UserInterface::VrtDn(), "CN="},
        {full, "CN=Иван, SN=Петров, G=Иван Ильич, t=t, E=e@x, STREET=s, L=l, ST=st, C=RU, O=o, OU=ou, SNILS=1, "
               "OGRN=2, INN=3, INNLE=4, OGRNIP=5, DESCRIPTION=d"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CertificateModel::formatDn(c.name), QString::fromUtf8(c.text));
}

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// Local noon `days` days from today, as openssl's UTC time text.
std::string noonIn(int days)
{
    // Noon is taken in local time and then turned into UTC: at three hours ahead of UTC it is
    // written as 090000Z. Noon also keeps its calendar day when the clocks shift by an hour, so
    // the day counts in the texts stay the same.
    return QDateTime(QDate::currentDate().addDays(days), QTime(12, 0))
        .toUTC()
        .toString(QStringLiteral("yyyyMMddHHmmss'Z'"))
        .toStdString();
}

// User certificates under the fixture's intermediate CA, valid until local
// noon `certDays` from today, with a private key usage period until noon
// `keyDays` from today: DER bytes, empty when openssl failed.
std::vector<char> datedUser(const vrt::test::TempDir &dir, int certDays, int keyDays)
{
    // Static, so each call gets its own serial number, extension section and file names, even in
    // the same folder. The start value is 80 in decimal, and its decimal digits are put behind 0x
    // further down: the first certificate is "dated80" with serial 0x80. The numbers stay distinct
    // that way.
    static int serial = 0x50;
    const std::string pki = vrt::test::certModelPki();
    // The issuer's certificate and key and the user's key must lie in the working folder, because
    // issuedDated is given bare names.
    for (const char *f : {"inter.pem", "inter.key", "user.key"})
        std::filesystem::copy_file(pki + "/" + f, dir.file(f), std::filesystem::copy_options::overwrite_existing);
    const std::string ext = "ext" + std::to_string(serial);
    // openssl's database starts empty on every call, so earlier certificates with the same subject
    // are forgotten.
    vrt::test::writeTextFile(dir.file("index.txt"), "");
    // The key usage period goes in by its OID as a hand-built sequence of two implicitly tagged
    // times: tag 0 for the start and tag 1 for the end. It starts yesterday at noon, so it has
    // begun at whatever hour the test runs.
    vrt::test::writeTextFile(
        dir.file("ca.cnf"),
        "[ca]\ndefault_ca = CA_default\n[CA_default]\ndatabase = " + dir.file("index.txt") +
            "\nnew_certs_dir = " + dir.path() + "\nserial = " + dir.file("serial") +
            "\ndefault_md = default\npolicy = pol\nunique_subject = no\n[pol]\ncommonName = optional\n"
            "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n[" + ext +
            "]\nbasicConstraints = CA:FALSE\nkeyUsage = critical,digitalSignature\nextendedKeyUsage = clientAuth\n"
            "authorityKeyIdentifier = keyid\n2.5.29.16 = ASN1:SEQUENCE:pkup\n[pkup]\nnb = IMPLICIT:0,GENTIME:" +
            noonIn(-1) + "\nna = IMPLICIT:1,GENTIME:" + noonIn(keyDays) + "\n");
    vrt::test::PkiMaker m{dir.path()};
    const std::string name = "dated" + std::to_string(serial);
    // The serial is raised here and not before, since the section and file names above were built
    // from the same value. The certificate too is valid from yesterday's noon.
    m.issuedDated(name, "user", "Model Dated", ext, "inter", "inter", "0x" + std::to_string(serial++), noonIn(-1),
                  noonIn(certDays));
    return m.ok ? readBytes(dir.file(name + ".der")) : std::vector<char>();
}

TEST(CertificateModelRows, StatusTextsByKeyAndCertificateExpiry)
{
    inSession([] {
        // Without the CAs the chain would fail and its error would stand where the expiry texts
        // are expected.
        installChainCas();
        vrt::test::TempDir dir;
        const QString valid = text(vrt::messages::cert_status(0));
        // The limit is 14 days, inclusive. On the user tab a key with 14 days left is named before
        // a certificate with 3; with 15 days left the key is no longer mentioned and the
        // certificate's text appears. The servers' tab does not look at the key. At 15 and 30 days
        // neither limit is reached and the valid text is shown.
        const struct {
            int certDays, keyDays;
            QString user; // the user tab's text
            QString server; // the same certificate on the servers' tab
        } cases[] = {
            {3, 14, "Private key expires in 14 day(s)", "Certificate expires in 3 day(s)"},
            {3, 15, "Certificate expires in 3 day(s)", "Certificate expires in 3 day(s)"},
            {14, 30, "Certificate expires in 14 day(s)", "Certificate expires in 14 day(s)"},
            {15, 30, valid, valid},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << c.certDays << " and " << c.keyDays << " days");
            // Both stores are emptied for each case, so the new certificate gets slot 0 and is the
            // only row.
            emptyStore(CertStorage::CT_USER);
            emptyStore(CertStorage::CT_AS);
            const std::vector<char> cert = datedUser(dir, c.certDays, c.keyDays);
            ASSERT_FALSE(cert.empty());
            ASSERT_EQ(addRaw(CertStorage::CT_USER, cert), 0);
            ASSERT_EQ(addRaw(CertStorage::CT_AS, cert), 0);
            Recorder engine(dir.path());
            CertificateModel users(&engine);
            users.refresh();
            ASSERT_EQ(users.count(), 1);
            EXPECT_EQ(users.getCertStatusAsString(0), c.user);
            // The view reads the status through the role and other callers through the getter;
            // both must give the same text.
            EXPECT_EQ(users.data(users.index(0, 0), CertificateModel::Status).toString(), c.user);
            CertificateModel servers(&engine);
            // The type picks the store, so it is set before refresh() reads the rows.
            servers.setType(CertificateModel::AS);
            servers.refresh();
            ASSERT_EQ(servers.count(), 1);
            EXPECT_EQ(servers.getCertStatusAsString(0), c.server);
        }
    });
}

TEST(CertificateModelRows, RowsRolesAndRevocation)
{
    inSession([] {
        installChainCas();
        crlsAre({"rootCrl", "interCrl9a"});
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("user.der")), 0);
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("plain.der")), 1);
        // Three bytes that are no certificate still take slot 2. The slot serves below for the
        // answers about something that cannot be decoded.
        ASSERT_EQ(addRaw(CertStorage::CT_USER, {'b', 'a', 'd'}), 2);
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CertificateModel model(&engine);
        EXPECT_EQ(model.count(), 0); // nothing before the first refresh
        EXPECT_EQ(model.refresh(), 0);
        // The text is read as a hexadecimal storage index, with or without leading zeros: "0000"
        // is slot 0 and "1" is slot 1. The result is a row, which need not equal the slot.
        const int user = model.getIndexInList("0000");
        const int plain = model.getIndexInList("1");
        ASSERT_GE(user, 0);
        ASSERT_GE(plain, 0);
        EXPECT_EQ(model.columnCount(), 3);

        EXPECT_EQ(model.getCertSubjectCN(user), "Model User");
        EXPECT_EQ(model.getCertSerialNumber(user), "20");
        EXPECT_EQ(model.getCertIndexBySubjectCN("Model Plain"), plain);
        EXPECT_EQ(model.getCertIndexBySubjectCN("Nobody"), -1);
        EXPECT_EQ(model.getCertIndexInStorage(plain), 1);
        // A row that does not exist gives -1, the same answer as a name that is not found.
        EXPECT_EQ(model.getCertIndexInStorage(99), -1);
        const QModelIndex at = model.index(user, 0);
        EXPECT_EQ(model.data(at, CertificateModel::CommonNameData).toString(), "Model User");
        EXPECT_EQ(model.data(at, CertificateModel::SerialData).toString(), "20");
        // The user certificate is revoked by interCrl9a, yet this role reports 0: it tells how the
        // CRL itself checks out, not whether the certificate is listed in it.
        EXPECT_EQ(model.data(at, CertificateModel::StatusCRL).toString(), text(vrt::messages::crl_status(0)));
        // Column 0 has nothing for the table role, and the role is also kept out of the names
        // given to QML.
        EXPECT_FALSE(model.data(at, CertificateModel::TableDataRole).isValid());
        EXPECT_EQ(model.roleNames().value(CertificateModel::StatusCRL), "statusCRL");
        EXPECT_FALSE(model.roleNames().contains(CertificateModel::TableDataRole));

        const QVariantMap row = model.get(user);
        EXPECT_EQ(row.value("subject").toString(), "CN=Model User");
        EXPECT_EQ(row.value("issuer").toString(), "CN=Model Inter");
        EXPECT_EQ(row.value("index").toString(), "0000");
        EXPECT_EQ(row.value("serialNumber").toString(), "20");
        // Only the length of the date text is checked.
        EXPECT_EQ(row.value("to").toString().size(), 10);
        EXPECT_TRUE(model.get(7).isEmpty());

        // The revoked user, a certificate without distribution points, the
        // slot that holds no certificate, a row outside the rows.
        EXPECT_EQ(model.certIsRevoked(user), CertificateModel::CertIsRevokedResult_Revoked);
        EXPECT_EQ(model.certIsRevoked(plain), CertificateModel::CertIsRevokedResult_NotRevoked);
        EXPECT_EQ(model.certIsRevoked(model.getIndexInList("2")), CertificateModel::CertIsRevokedResult_Failed);
        EXPECT_EQ(model.certIsRevoked(-1), CertificateModel::CertIsRevokedResult_Failed);
        // certIsRevoked answered above with the CRL check still off. The status text takes
        // revocation into account only once the check is on.
        model.setCheckOnCrl(true);
        EXPECT_EQ(model.getCertStatusAsString(user), text(vrt::messages::cert_status(-1030)));
        // The issuer's CRL is gone and the model has not been refreshed. The answer must still
        // change, from revoked to CRL invalid.
        crlsAre({"rootCrl"});
        EXPECT_EQ(model.certIsRevoked(user), CertificateModel::CertIsRevokedResult_CrlInvalid);

        // The arguments are storage indexes: slot 0 chains up to the installed CAs, slot 2 cannot
        // be decoded. Once the CA store is emptied, slot 0 must turn false without a refresh.
        EXPECT_TRUE(model.isRootCertInstalled(0));
        EXPECT_FALSE(model.isRootCertInstalled(2));
        emptyStore(CertStorage::CT_CA);
        EXPECT_FALSE(model.isRootCertInstalled(0));

        CertificateModel roots(&engine);
        roots.setType(CertificateModel::CA);
        EXPECT_EQ(roots.columnCount(), 2);
    });
}

// The check results are remembered between repaints, but a CRL added to the
// store, one rewritten in its slot, or the store emptied and refilled is
// seen by the very next answer.
TEST(CertificateModelRows, RememberedChecksFollowTheCrlStore)
{
    inSession([] {
        installChainCas();
        crlsAre({"rootCrl"});
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("user.der")), 0);
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CertificateModel model(&engine);
        model.setCheckOnCrl(true);
        model.refresh();
        ASSERT_EQ(model.count(), 1);
        // Row and index stay in use through all the store changes below. The model is not
        // refreshed again, so it has to notice the changes itself.
        const QModelIndex at = model.index(0, 0);
        // Twice each: the first answer after the change, then the remembered
        // one; both as a model made afresh gives them.
        const auto expect = [&](const char *what, int crl, int revoked) {
            // The fresh model has remembered nothing, so its status serves as the reference. It is
            // read after the store has changed and before the old model is asked.
            CertificateModel fresh(&engine);
            fresh.setCheckOnCrl(true);
            fresh.refresh();
            const QString status = fresh.data(fresh.index(0, 0), CertificateModel::Status).toString();
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(testing::Message() << what << ", pass " << pass);
                EXPECT_EQ(model.data(at, CertificateModel::StatusCRL).toString(),
                          text(vrt::messages::crl_status(crl)));
                EXPECT_EQ(model.data(at, CertificateModel::Status).toString(), status);
                EXPECT_EQ(model.certIsRevoked(0), revoked);
            }
            return status;
        };
        // With only the root's CRL in the store, the check for the user certificate ends in -1210.
        // This status is kept, to be compared once the same state returns at the end.
        const QString before = expect("no CRL of the issuer", -1210, CertificateModel::CertIsRevokedResult_CrlInvalid);

        // The slot number is kept because the next step rewrites this very entry.
        const int slot = addRaw(CertStorage::CT_CRL, pki("interCrl9a.der"));
        ASSERT_GE(slot, 0);
        EXPECT_EQ(expect("a CRL added that revokes", 0, CertificateModel::CertIsRevokedResult_Revoked),
                  text(vrt::messages::cert_status(-1030)));

        // Rewritten in place, same slot: the newer CRL that lists nobody.
        PContext ctx(rootContext());
        std::unique_ptr<CertStorage> crls(CertStorage::Open(ctx, CertStorage::CT_CRL));
        char name[16];
        // A slot's folder is named by its number as four hexadecimal digits, so slot 1 is "0001".
        // The buffer has room for the longest int as well.
        std::snprintf(name, sizeof name, "%04x", slot);
        {
            // Written past the storage class, straight into the file, so no slot is added or
            // removed and a model that only counts entries would miss it. The inner block closes
            // the stream before the model is asked.
            const std::vector<char> bytes = pki("interCrl.der");
            std::ofstream out(crls->baseFolder() + "/" + name + "/cert", std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        EXPECT_NE(expect("the CRL replaced", 0, CertificateModel::CertIsRevokedResult_NotRevoked),
                  text(vrt::messages::cert_status(-1030)));

        // Emptied and refilled with other contents: the revoking CRL is back, and so must be the
        // revoked answer.
        crlsAre({"rootCrl", "interCrl9a"});
        expect("the store made anew", 0, CertificateModel::CertIsRevokedResult_Revoked);
        crlsAre({"rootCrl"});
        EXPECT_EQ(expect("the issuer's CRL gone", -1210, CertificateModel::CertIsRevokedResult_CrlInvalid), before);
    });
}

// A certificate's CA chain is found once while the stores stay as they
// were, and found again once the CA store changes: the status of a row whose
// intermediate CA went away, then came back, is what a model made afresh
// shows, at the first answer and at the remembered one.
TEST(CertificateModelRows, RememberedChainsFollowTheCaStore)
{
    inSession([] {
        installChainCas();
        // Both CRLs are good and list no one of interest here, so the status depends on the chain
        // alone.
        crlsAre({"rootCrl", "interCrl"});
        ASSERT_EQ(addRaw(CertStorage::CT_USER, pki("user.der")), 0);
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CertificateModel model(&engine);
        model.setCheckOnCrl(true);
        model.refresh();
        ASSERT_EQ(model.count(), 1);
        const QModelIndex at = model.index(0, 0);
        // Compares the raw values with those of a fresh model instead of with fixed codes, so the
        // test need not know which error a broken chain gives. The callers check that the status
        // really differs.
        const auto expectAsFresh = [&](const char *what) {
            CertificateModel fresh(&engine);
            fresh.setCheckOnCrl(true);
            fresh.refresh();
            const QModelIndex there = fresh.index(0, 0);
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(testing::Message() << what << ", pass " << pass);
                EXPECT_EQ(model.data(at, CertificateModel::Status), fresh.data(there, CertificateModel::Status));
                EXPECT_EQ(model.data(at, CertificateModel::StatusCRL), fresh.data(there, CertificateModel::StatusCRL));
            }
            return model.data(at, CertificateModel::Status).toString();
        };
        const QString chained = expectAsFresh("both CAs");
        EXPECT_EQ(chained, text(vrt::messages::cert_status(0)));

        // The store cannot lose a single CA through these helpers, so it is emptied and the root
        // put back alone.
        emptyStore(CertStorage::CT_CA);
        ASSERT_GE(importCa(pki("root.der")), 0);
        EXPECT_NE(expectAsFresh("the intermediate CA gone"), chained);

        // The chain is complete again. A remembered failure would show here just as a remembered
        // success would have shown in the step before.
        ASSERT_GE(importCa(pki("inter.der")), 0);
        EXPECT_EQ(expectAsFresh("the intermediate CA back"), chained);
    });
}

// The model checks its rows over one reading of the stores, which decodes
// each CRL and chain once and keeps which CRLs a stored CA signed; every
// answer must be the one a processor that reads the stores itself gives.
// Rows of one issuer share that reading: only the user certificate is on
// interCrl9a. Forged (another key under the issuer's name) and corrupt CRLs,
// newer than the genuine ones or alone, and the two storing orders of CRLs
// of equal time.
TEST(CertificateModelRows, AnswersOverOneReadingAreThoseOfTheStores)
{
    inSession([] {
        installChainCas();
        // The names are stored in this order, so the storage index of a certificate is also its
        // place in this array. The lookup of `bytes` below depends on it.
        const char *const rows[] = {"user", "server", "tokenUser", "plain"};
        for (const char *name : rows)
            ASSERT_GE(addRaw(CertStorage::CT_USER, pki(std::string(name) + ".der")), 0) << name;
        // The empty store comes first, then genuine CRLs with and without revocations, then
        // corrupt and foreign ones, alone and beside genuine ones. The last two rows hold the same
        // five CRLs in different order, with interCrl9a before and after interCrl9b.
        const std::vector<std::vector<std::string>> stores = {
            {},
            {"rootCrl", "interCrl"},
            {"rootCrl", "interCrl9a"},
            {"rootCrlRevokesInter", "interCrl"},
            {"rootCrl", "interCrlCorrupt"},
            {"rootCrl", "interCrlForeign"},
            {"rootCrl", "interCrl9a", "interCrlForeign", "interCrlCorrupt"},
            {"interCrlForeign", "rootCrl", "interCrl5", "interCrl9a", "interCrl9b"},
            {"rootCrl", "interCrl9b", "interCrl5", "interCrl9a", "interCrlForeign"},
        };
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        std::set<int> revocations;
        for (const auto &crls : stores) {
            std::string what;
            for (const auto &c : crls)
                what += c + " ";
            SCOPED_TRACE(what);
            crlsAre(crls);
            // A new model for each set of CRLs, so its first pass has nothing remembered from the
            // set before.
            CertificateModel model(&engine);
            model.setCheckOnCrl(true);
            model.refresh();
            ASSERT_EQ(model.count(), 4);
            // The reference: a processor that is handed no shared reading and goes to the stores
            // for each check.
            UserInterface::CertProcessor bare;
            bare.ctx = PContext(rootContext());
            bare.certType = CertStorage::CT_USER;
            for (int row = 0; row < model.count(); ++row) {
                SCOPED_TRACE(model.getCertSubjectCN(row).toStdString());
                // Goes from row to storage index to fixture name, because rows may be ordered
                // differently from slots.
                const SecContainer bytes = sec(pki(std::string(rows[model.getCertIndexInStorage(row)]) + ".der"));
                int status = bare.extendedVerify(bytes, true, true);
                const int revoked = crlcheck::verifyCert_crl_check_fix(bare, bytes);
                // When the full check ends between -1214 and -1210, the result of the separate CRL
                // check takes its place. If extendedVerify gives -1210 and that check gives 0, the
                // expected text is the one for 0. Other codes stay as they are.
                if (status <= -1210 && status >= -1214)
                    status = revoked;
                revocations.insert(revoked);
                // Twice: the answers worked out, then the remembered ones.
                for (int pass = 0; pass < 2; ++pass) {
                    const QModelIndex at = model.index(row, 0);
                    EXPECT_EQ(model.data(at, CertificateModel::Status).toString(),
                              text(vrt::messages::cert_status(status)));
                    EXPECT_EQ(model.data(at, CertificateModel::StatusCRL).toString(),
                              text(vrt::messages::crl_status(crlcheck::verifyCrlStatus(bare, bytes))));
                    // certIsRevoked has several answers and the check has many codes, so only
                    // "revoked or not" is compared.
                    EXPECT_EQ(model.certIsRevoked(row) == CertificateModel::CertIsRevokedResult_Revoked,
                              revoked == -1030);
                }
            }
        }
        // The table reached a revoked row, a clean one and a missing CRL.
        EXPECT_TRUE(revocations.count(-1030) && revocations.count(0) && revocations.count(-1210));
    });
}

SecContainer intRecord(int32_t v)
{
    // Lowest byte first, whatever the machine's own order: 10 becomes 0A 00 00 00 and 258 becomes
    // 02 01 00 00. The cast to unsigned comes first so that shifting a negative value is well
    // defined.
    const uint32_t u = static_cast<uint32_t>(v);
    const unsigned char b[4] = {static_cast<unsigned char>(u), static_cast<unsigned char>(u >> 8),
                                static_cast<unsigned char>(u >> 16), static_cast<unsigned char>(u >> 24)};
    return SecContainer(b, b + 4);
}

TEST(CertificateModelRows, StorageIndexesAndKeyMetadata)
{
    inSession([] {
        PContext ctx(rootContext());
        std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, CertStorage::CT_USER));
        // The same certificate twelve times: the store does not merge duplicates, and each copy
        // gets the next slot, 0 to 11.
        for (int i = 0; i <= 11; ++i)
            ASSERT_EQ(storage->Add(sec(pki("plain.der")), &ctx), i);
        // Slots 0 to 9 are freed again. What remains is 10 and 11, where the hexadecimal text
        // differs from the decimal one and the slot from the row.
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(storage->Del(i), 0);
        // Record 2 holds the kind of key: 1 gives a name beginning with "System", 2 one beginning
        // with "PKCS#11 Device".
        CertMetadata system(std::vector<CertMetadata::Record>{{2, intRecord(1)}, {0, intRecord(10)}});
        ASSERT_EQ(storage->SetMeta(system, 10, &ctx), 0);
        // Record 3 is there twice, and the later one must win: the name below ends in "container",
        // not "old". The records are also not sorted by id.
        CertMetadata token(std::vector<CertMetadata::Record>{
            {2, intRecord(2)}, {1, sec(std::string("slot"))}, {3, sec(std::string("old"))},
            {3, sec(std::string("container"))}, {0, intRecord(3)}});
        ASSERT_EQ(storage->SetMeta(token, 11, &ctx), 0);

        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CertificateModel model(&engine);
        model.refresh();
        ASSERT_EQ(model.count(), 2);
        const int ten = model.getIndexInList("000a");
        // A capital letter without leading zeros is accepted as well: "B" is slot 11.
        const int eleven = model.getIndexInList("B");
        ASSERT_GE(ten, 0);
        ASSERT_GE(eleven, 0);
        EXPECT_NE(ten, eleven);
        // Two texts are no numbers, one is empty, and "0009" reads well but its slot was deleted.
        // All of them give -1.
        for (const char *bad : {"xyz", "", "0009", "-"})
            EXPECT_EQ(model.getIndexInList(bad), -1) << bad;
        EXPECT_EQ(model.get(ten).value("index").toString(), "000a");

        // For a system key the name ends in the certificate's own slot, while a device key ends in
        // its container.
        EXPECT_EQ(model.getKeyNameForCert(ten), "System/000a");
        EXPECT_EQ(model.getKeyNameForCert(eleven), "PKCS#11 Device/container");
        EXPECT_TRUE(model.certHasKey(ten));
        EXPECT_TRUE(model.certHasKey(eleven));
        // With two rows, row 5 does not exist: the name is empty and no key is reported.
        EXPECT_EQ(model.getKeyNameForCert(5), "");
        EXPECT_FALSE(model.certHasKey(5));
        // One key record alone binds no key.
        CertMetadata typeOnly(std::vector<CertMetadata::Record>{{2, intRecord(1)}});
        // The new metadata replaces the old in slot 10, so record 0 is gone. The model is not
        // refreshed, yet its answer has to follow.
        ASSERT_EQ(storage->SetMeta(typeOnly, 10, &ctx), 0);
        EXPECT_FALSE(model.certHasKey(ten));
    });
}

} // namespace

} // namespace certificate_model_test
