// The certificate commands: imports into the user's stores and through the
// VPN service's configuration socket (a scripted peer here), deletions by
// index and by filter, and the format test of a file before an import.
// Store tests run as root in a fresh home with /etc/vrt of their own.
#include "cert_fixtures.h"
#include "certs/cert_storage.h"
#include "config/secret_text.h"
#include "datagram_peer.h"
#include "hui/codes.h"
#include "hui/hui.h"
#include "hui_front_end.h"
#include "hui_home.h"
#include "scripted_front_end.h"
#include "test_util.h"
#include "vrtcore_settings.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace hui_certs_test {

using namespace UserInterface;
using vrt::test::bagOf;
using vrt::test::DatagramPeer;
using vrt::test::ScriptedFrontEnd;

namespace {

using StorePtr = std::unique_ptr<CertStorage, void (*)(CertStorage *)>;

// Opens one store with a context for this engine and binds CertStorage::Close as the deleter, so
// the handle is closed when the pointer goes out of scope. The pointer is null when the store does
// not open; unique_ptr does not call its deleter then.
StorePtr openStore(ScriptedFrontEnd &engine, CertStorage::CertType type)
{
    PContext ctx(engine);
    return StorePtr(CertStorage::Open(ctx, type), CertStorage::Close);
}

// Entry indices of a store in ascending order. A store that does not open also gives an empty
// list, so an empty result does not tell the two cases apart.
std::list<int> slots(ScriptedFrontEnd &engine, CertStorage::CertType type)
{
    std::list<int> out;
    if (auto store = openStore(engine, type))
        store->List(out);
    // Sorted here so that callers can compare with a literal list such as {0, 1, 3, 4} and take
    // front() and back() as the lowest and highest index, whatever order List fills in.
    out.sort();
    return out;
}

// Writes a fixture's bytes straight into a store without going through SendCommand, so the
// deletion test does not depend on the import command. The result is Add's own; callers read a
// value of 0 or more as success. The store has to open, as the pointer is used at once.
int storeFixture(ScriptedFrontEnd &engine, CertStorage::CertType type, const std::string &name)
{
    const std::vector<char> der = certfx::bytes(name);
    PContext ctx(engine);
    // The temporary StorePtr lives to the end of this statement, so the store is closed only after
    // Add has returned and a later openStore starts from a closed one.
    return openStore(engine, type)->Add(huihome::secOf(std::string(der.begin(), der.end())), &ctx);
}

std::string base64Of(const std::vector<char> &bytes)
{
    return vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// The lines between the markers of a PEM file, joined.
std::string pemBody(const std::string &name)
{
    const std::vector<char> pem = certfx::bytes(name);
    std::string text(pem.begin(), pem.end()), body;
    // The search needs five dashes followed by a newline, so it skips the dashes that open the
    // BEGIN line and finds those that end it. With "-----BEGIN CERTIFICATE-----\n" at the start of
    // the file the match is at 22, and adding the 6 matched characters gives 28, the first Base64
    // character. The marker line must end in a bare newline.
    const size_t from = text.find("-----\n") + 6;
    const size_t to = text.find("-----END");
    // Dropping the line breaks leaves one unbroken Base64 string, the form in which the command's
    // "data" is compared.
    for (char c : text.substr(from, to - from))
        if (c != '\n')
            body += c;
    return body;
}

// One datagram the engine sent. The command type travels twice, as the frame's code and as "type"
// in the JSON, and the two are kept apart so that a test can check both.
struct SentCommand {
    int type = 0;
    nlohmann::json json;
};

std::vector<SentCommand> sent(const DatagramPeer &peer)
{
    std::vector<SentCommand> out;
    // A payload that is not JSON makes parse throw, which fails the running test rather than
    // passing as an empty command.
    for (const auto &f : peer.frames())
        out.push_back({f.code, nlohmann::json::parse(f.payload)});
    return out;
}

using StoreBody = std::function<void(ScriptedFrontEnd &, DatagramPeer &config, const std::string &fixtures)>;

// Root in a fresh home and /etc/vrt; the configuration socket answers each
// command with `answer`.
void withStores(int answer, const StoreBody &body)
{
    // GTEST_SKIP returns from this function only, so the body does not run but the calling test
    // would go on. Each test therefore has withStores as its last statement.
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fixtures = certfx::dir();
    if (fixtures.empty())
        GTEST_SKIP() << "no GOST fixtures";
    huihome::inFreshHome(
        [&](ScriptedFrontEnd &engine) {
            // The peer is created before the body and destroyed after it, so the commands of the
            // body find it listening, and the body can read the frames it collected.
            DatagramPeer config(vrt::settings::kVpnConfigSocket);
            // Only these five types get a scripted reply. The answer goes out as a little-endian
            // integer in the finishing reply and comes back as SendCommand's result.
            for (int type : {CFG_ADD_ROOT_CERT, CFG_DELETE_ROOT_CERT, CFG_IMPORT_CRL, CFG_DELETE_CRL,
                             CFG_DELETE_SERVER_CERT})
                config.script(type, {{REPLY_FINISH_TYPE, hui_test::le32(answer)}});
            body(engine, config, fixtures);
        },
        {"/etc/vrt"});
}

} // namespace

// Command 9 for the kinds "ca" and "crl". A CA file is read and judged by the engine, then sent as
// Base64; for a CRL only the path is sent. Refusals are local and send nothing: -22 for unusable
// parameters, -1098 for a path that gives no readable file, -1800 for a file that is not accepted
// as a CA. A PEM file is judged by its first block, so a leaf followed by its CA is refused.
TEST(HuiCerts, RootCertificatesAndCrlsGoThroughTheService)
{
    // The scripted answer differs from each local refusal in the table (-22, -1098, -1800), so a
    // result of -1213 can only have come through the service.
    withStores(-1213, [](ScriptedFrontEnd &engine, DatagramPeer &config, const std::string &fx) {
        // Nobody writes to this FIFO, so a plain blocking open for reading would hang the test.
        // The engine has to turn it down without waiting for a writer.
        ASSERT_EQ(mkfifo("/root/fifo.pem", 0600), 0);
        const std::string vrootDer = base64Of(certfx::bytes("vroot.der"));
        struct Case {
            const char *what;
            std::vector<std::pair<int, std::string>> texts;
            int result;
            int type; // 0: nothing sent
            std::string user;
            nlohmann::json data;
        } cases[] = {
            {"DER root", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/vroot.der"}}, -1213, CFG_ADD_ROOT_CERT,
             "root", vrootDer},
            {"no kind means ca", {{PT_CERT_PATH, fx + "/vroot.der"}}, -1213, CFG_ADD_ROOT_CERT, "root", vrootDer},
            {"PEM after a text: its first block only",
             {{PT_USER_NAME, "root"}, {PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/rootLeading.pem"}},
             -1213,
             CFG_ADD_ROOT_CERT,
             "root",
             pemBody("vroot.pem")},
            {"DER bundle of a CA and a leaf: the whole file",
             {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/caLeaf.p7b"}},
             -1213,
             CFG_ADD_ROOT_CERT,
             "root",
             base64Of(certfx::bytes("caLeaf.p7b"))},
            {"leaf, then its CA", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/leafThenCa.pem"}}, -1800, 0, "", {}},
            {"a leaf", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/user.der"}}, -1800, 0, "", {}},
            {"a bundle without a CA", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/server.p7b"}}, -1800, 0, "", {}},
            {"a CRL is no CA", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/crlOld.der"}}, -1800, 0, "", {}},
            {"missing file", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, fx + "/none.der"}}, -1098, 0, "", {}},
            {"a FIFO", {{PT_STORE_KIND, "ca"}, {PT_CERT_PATH, "/root/fifo.pem"}}, -1098, 0, "", {}},
            {"CRL: the path, unread",
             {{PT_STORE_KIND, "crl"}, {PT_CERT_PATH, "/nowhere/list.crl"}},
             -1213,
             CFG_IMPORT_CRL,
             "root",
             "/nowhere/list.crl"},
            {"CRL for root",
             {{PT_USER_NAME, "root"}, {PT_STORE_KIND, "crl"}, {PT_CERT_PATH, fx + "/crlOld.der"}},
             -1213,
             CFG_IMPORT_CRL,
             "root",
             fx + "/crlOld.der"},
            {"kind in capitals", {{PT_STORE_KIND, "CA"}, {PT_CERT_PATH, fx + "/vroot.der"}}, -22, 0, "", {}},
            {"unknown kind", {{PT_STORE_KIND, "tls"}, {PT_CERT_PATH, fx + "/vroot.der"}}, -22, 0, "", {}},
            {"no path", {{PT_STORE_KIND, "ca"}}, -22, 0, "", {}},
            {"empty path", {{PT_STORE_KIND, "crl"}, {PT_CERT_PATH, ""}}, -22, 0, "", {}},
        };
        // Running total of frames over all cases, not per case. The four accepted CA imports bring
        // it to 4, the six refusals after them must leave it there, and the two CRL imports take
        // it to 6.
        size_t expectedFrames = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            HUI::ParameterBag bag;
            for (const auto &[id, value] : c.texts)
                bag.strings.emplace_back(static_cast<ParameterType>(id), value);
            EXPECT_EQ(engine.SendCommand(9, bag), c.result);
            if (c.type == 0) {
                EXPECT_EQ(config.frames().size(), expectedFrames);
                continue;
            }
            // Counts this case's frame first and then waits for that total, so back() below is
            // this case's command and not the previous one. The assertion also keeps back() from
            // being called on an empty list.
            ASSERT_TRUE(config.waitForFrames(++expectedFrames));
            const SentCommand last = sent(config).back();
            EXPECT_EQ(last.type, c.type);
            EXPECT_EQ(last.json["type"], c.type);
            EXPECT_EQ(last.json["user"], c.user);
            EXPECT_EQ(last.json["data"], c.data);
        }
        // The PEM text sent is the certificate's DER in Base64, as for a DER file.
        EXPECT_EQ(sent(config)[2].json["data"], vrootDer);
        EXPECT_TRUE(slots(engine, CertStorage::CT_CA).empty()) << "the engine wrote the system store itself";
    });
}

// Command 9 for the kinds "user" and "as" writes the engine's own stores and returns the entry's
// index. From a .p7b file it takes the certificate that suits the kind, and gives -1 if there is
// none. The service must stay unused throughout.
TEST(HuiCerts, UserAndServerCertificatesLandInTheUsersStores)
{
    withStores(0, [](ScriptedFrontEnd &engine, DatagramPeer &config, const std::string &fx) {
        struct Case {
            const char *what;
            const char *kind;
            std::string path;
            int result; // 0: a new entry
        } cases[] = {
            {"the bundle's client certificate", "user", fx + "/bundle.p7b", 0},
            {"no client certificate in the bundle", "user", fx + "/server.p7b", -1},
            {"a PEM file", "user", fx + "/dated.pem", 0},
            {"the bundle's server certificate", "as", fx + "/server.p7b", 0},
            {"no server certificate in the bundle", "as", fx + "/bundle.p7b", -1},
            {"a DER server certificate", "as", fx + "/anyEku.der", 0},
        };
        size_t users = 0, servers = 0;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            auto bag = bagOf({{PT_STORE_KIND, c.kind}, {PT_CERT_PATH, c.path}});
            const int r = engine.SendCommand(9, bag);
            if (c.result == 0) {
                EXPECT_GE(r, 0);
                // The conditional picks the counter itself, so the increment lands on users or
                // servers. Both stores are counted after each case, which shows an import that
                // went to the wrong store as well as a failed one that left an entry behind.
                ++(std::string(c.kind) == "user" ? users : servers);
            } else {
                EXPECT_EQ(r, c.result);
            }
            EXPECT_EQ(slots(engine, CertStorage::CT_USER).size(), users);
            EXPECT_EQ(slots(engine, CertStorage::CT_AS).size(), servers);
        }
        // The bundle's certificate is the user's one, stored alone; an
        // import of a certificate the store holds gives its entry.
        const std::list<int> userSlots = slots(engine, CertStorage::CT_USER);
        SecContainer first;
        ASSERT_EQ(openStore(engine, CertStorage::CT_USER)->getContainer(first, userSlots.front()), 0);
        const std::vector<char> der = certfx::bytes("user.der");
        // Both strings are built from iterators because DER contains zero bytes; building them
        // from a C string would cut the comparison at the first one.
        EXPECT_EQ(std::string(first.begin(), first.end()), std::string(der.begin(), der.end()));
        auto same = bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, fx + "/caLeaf.p7b"}});
        EXPECT_EQ(engine.SendCommand(9, same), userSlots.front());
        auto own = bagOf({{PT_USER_NAME, "root"}, {PT_STORE_KIND, "user"}, {PT_CERT_PATH, fx + "/dated.pem"}});
        EXPECT_EQ(engine.SendCommand(9, own), userSlots.back());

        // A capital extension is no bundle's: the file goes to the store as
        // it is, not its client certificate.
        auto upper = bagOf({{PT_STORE_KIND, "user"}, {PT_CERT_PATH, fx + "/bundle.P7B"}});
        // Only the difference is checked, not whether the store takes the file. Had the name been
        // treated as a bundle's, its client certificate would be found already stored and the
        // result would be userSlots.front().
        const int asFile = engine.SendCommand(9, upper);
        EXPECT_NE(asFile, userSlots.front());
        EXPECT_TRUE(config.frames().empty());
    });
}

// Command 10 in its two forms, by index and by name filter. The steps share one store and build on
// each other, so their order matters. The service answers -57, which tells its results from those
// of the deletions the engine does itself.
TEST(HuiCerts, DeletionsByIndexAndByFilter)
{
    withStores(-57, [](ScriptedFrontEnd &engine, DatagramPeer &config, const std::string &) {
        for (const char *name : {"user.der", "server.der", "anyEku.der", "pkupBoth.der", "pkupAfter.der",
                                 "pkupBefore.der"})
            ASSERT_GE(storeFixture(engine, CertStorage::CT_USER, name), 0) << name;
        // Pins which fixture has which index, since the cases below name plain numbers: user 0,
        // server 1, anyEku 2, pkupBoth 3, pkupAfter 4, pkupBefore 5.
        ASSERT_EQ(slots(engine, CertStorage::CT_USER), (std::list<int>{0, 1, 2, 3, 4, 5}));
        ASSERT_EQ(openStore(engine, CertStorage::CT_USER)->Del(2), 0);

        // Entry 2 is gone: 5 is deleted all the same, and 2's error is the
        // result.
        auto both = bagOf({{PT_STORE_KIND, "user"}}, {{PT_CERT_INDEX, 2}, {PT_CERT_INDEX, 5}});
        EXPECT_NE(engine.SendCommand(10, both), 0);
        EXPECT_EQ(slots(engine, CertStorage::CT_USER), (std::list<int>{0, 1, 3, 4}));

        struct Case {
            const char *what;
            std::vector<std::pair<int, std::string>> texts;
            std::vector<std::pair<int, int>> numbers;
            int result;
            std::list<int> left;
        } cases[] = {
            {"filter without a kind", {{PT_SERVER_CN, "Pkup Both"}}, {}, -22, {0, 1, 3, 4}},
            {"kind without a filter", {{PT_STORE_KIND, "user"}}, {}, -22, {0, 1, 3, 4}},
            {"a number that is no index", {{PT_STORE_KIND, "user"}}, {{PT_CERT_INDEX, 0}, {PT_KEY_INDEX, 1}}, -22,
             {0, 1, 3, 4}},
            {"a filter that matches nothing", {{PT_STORE_KIND, "user"}, {PT_SERVER_CN, "Nobody"}}, {}, -1039,
             {0, 1, 3, 4}},
            {"unknown kind", {{PT_STORE_KIND, "users"}}, {{PT_CERT_INDEX, 0}}, -22, {0, 1, 3, 4}},
            {"by subject name", {{PT_STORE_KIND, "user"}, {PT_SERVER_CN, "Pkup Both"}}, {}, 0, {0, 1, 4}},
            {"issuer and subject must both match",
             {{PT_STORE_KIND, "user"}, {PT_ISSUER_CN, "Viewer Root"}, {PT_SERVER_CN, "Pkup After"}},
             {},
             -1039,
             {0, 1, 4}},
            {"by issuer and subject name",
             {{PT_STORE_KIND, "user"}, {PT_ISSUER_CN, "Viewer Inter"}, {PT_SERVER_CN, "Pkup After"}},
             {},
             0,
             {0, 1}},
            {"by index, own user named", {{PT_USER_NAME, "root"}, {PT_STORE_KIND, "user"}}, {{PT_CERT_INDEX, 1}}, 0,
             {0}},
        };
        // The rows run in order on the same store, and each "left" carries on from the row before:
        // {0, 1, 3, 4} loses 3 to "Pkup Both", 4 to "Pkup After" and 1 to its index, leaving {0}.
        // Moving a row means recomputing the lists after it.
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            HUI::ParameterBag bag;
            for (const auto &[id, value] : c.texts)
                bag.strings.emplace_back(static_cast<ParameterType>(id), value);
            for (const auto &[id, value] : c.numbers)
                bag.numbers.push_back({id, value});
            EXPECT_EQ(engine.SendCommand(10, bag), c.result);
            // Checked after refusals too: a bag with certificate index 0 and a key index must be
            // refused as a whole, not after entry 0 has already been deleted.
            EXPECT_EQ(slots(engine, CertStorage::CT_USER), c.left);
        }

        // Root deletes from the root store itself; the index without a kind
        // means that store.
        std::filesystem::create_directories("/etc/vrt/cert/ca");
        ASSERT_EQ(storeFixture(engine, CertStorage::CT_CA, "vroot.der"), 0);
        auto root = bagOf({}, {{PT_CERT_INDEX, 0}});
        EXPECT_EQ(engine.SendCommand(10, root), 0);
        EXPECT_TRUE(slots(engine, CertStorage::CT_CA).empty());
        // No deletion so far has used the service, so the three frames awaited below belong to the
        // CRL and server certificate commands alone.
        EXPECT_TRUE(config.frames().empty());

        // CRLs and server certificates: the service deletes, one command per
        // index, and its result comes back.
        auto crls = bagOf({{PT_STORE_KIND, "crl"}}, {{PT_CERT_INDEX, 1}, {PT_CERT_INDEX, 4}});
        // The service answers -57 to index 1 already, yet index 4 must still be sent; the frame
        // list below shows both.
        EXPECT_EQ(engine.SendCommand(10, crls), -57);
        auto server = bagOf({{PT_STORE_KIND, "as"}}, {{PT_CERT_INDEX, 3}});
        EXPECT_EQ(engine.SendCommand(10, server), -57);
        ASSERT_TRUE(config.waitForFrames(3));
        const auto commands = sent(config);
        const std::vector<std::pair<int, int>> expected{
            {CFG_DELETE_CRL, 1}, {CFG_DELETE_CRL, 4}, {CFG_DELETE_SERVER_CERT, 3}};
        ASSERT_EQ(commands.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(commands[i].type, expected[i].first);
            EXPECT_EQ(commands[i].json["user"], "root");
            EXPECT_EQ(commands[i].json["data"], expected[i].second);
        }
    });
}

// The engine against scripted services, as the user running the tests.
class HuiCertsEngine : public hui_test::FrontEndTest {};

// A user other than root may not name root in an import or a deletion: each attempt gives -22 and
// sends nothing. Without a name the command runs for the caller, and the service is told who that
// is.
TEST_F(HuiCertsEngine, AnotherUsersCertificatesAreForRootOnly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run a command as another user";
    configService.script(CFG_DELETE_ROOT_CERT, {{REPLY_FINISH_TYPE, hui_test::le32(0)}});
    HUI::Options o = options();
    // This engine gets a semaphore name of its own instead of the fixture's. A named semaphore
    // outlives its users, so the test unlinks it itself once the thread is done.
    o.semaphore = semName + "_nobody";
    // Each refusal is one bit of the result. The engine runs on a thread
    // with the other user's ids: the fixture's peers run.
    const int status = vrt::test::runOnThreadAs(65534, 65534, [&] {
        hui_test::FrontEnd engine(o);
        int failures = 0;
        // Each bag is complete apart from the forbidden name, because a missing path gives -22 as
        // well and would hide why the command was refused.
        const std::vector<HUI::ParameterBag> refused{
            bagOf({{PT_USER_NAME, "root"}, {PT_STORE_KIND, "ca"}, {PT_CERT_PATH, "/etc/hostname"}}),
            bagOf({{PT_USER_NAME, "root"}, {PT_STORE_KIND, "crl"}, {PT_CERT_PATH, "/etc/hostname"}}),
            bagOf({{PT_USER_NAME, "root"}, {PT_STORE_KIND, "user"}, {PT_CERT_PATH, "/etc/hostname"}}),
        };
        // Bits 1, 2 and 4 stand for the three imports, 8 for the deletion in root's name and 16
        // for the user's own. A status of 9, for instance, means that the "ca" import and the
        // deletion for root did not give -22.
        for (size_t i = 0; i < refused.size(); ++i) {
            HUI::ParameterBag bag = refused[i];
            if (engine.SendCommand(9, bag) != -22)
                failures |= 1 << i;
        }
        auto del = bagOf({{PT_USER_NAME, "root"}, {PT_STORE_KIND, "ca"}}, {{PT_CERT_INDEX, 0}});
        if (engine.SendCommand(10, del) != -22)
            failures |= 8;
        // Their own root certificate deletion goes to the service.
        auto own = bagOf({{PT_STORE_KIND, "ca"}}, {{PT_CERT_INDEX, 7}});
        // For root the same kind of deletion is done in the store directly; for this user it has
        // to reach the service, whose scripted answer is 0.
        if (engine.SendCommand(10, own) != 0)
            failures |= 16;
        return failures;
    });
    sem_unlink(o.semaphore.c_str());
    EXPECT_EQ(status, 0);
    // Exactly one frame proves that the four refused commands sent nothing, and makes the access
    // to element 0 below valid.
    ASSERT_EQ(configService.frames().size(), 1u);
    const auto command = nlohmann::json::parse(configService.frames()[0].payload);
    EXPECT_EQ(configService.frames()[0].code, CFG_DELETE_ROOT_CERT);
    EXPECT_EQ(command["user"], "nobody");
    EXPECT_EQ(command["data"], 7);
}

// The lowercase extension .p7b selects the bundle check; other names are tried as a certificate or
// a CRL, which is why bundle.P7B fails with the other message. A DER bundle passes without a
// client certificate, an armoured one does not. A path that gives no file to read is refused
// without a log line.
TEST_F(HuiCertsEngine, CheckCertFormat)
{
    const std::string fx = certfx::dir();
    if (fx.empty())
        GTEST_SKIP() << "no GOST fixtures";
    // As no one writes to it, a blocking open would never return; the check must refuse the FIFO
    // instead of waiting.
    ASSERT_EQ(mkfifo(dir.file("waiting.cer").c_str(), 0600), 0);
    // Readable but not decodable, so this file must be reported in the log, unlike the missing
    // one.
    writeText(dir.file("junk.cer"), "not a certificate\n");
    hui_test::FrontEnd engine(options());
    struct Case {
        std::string path;
        bool importable;
        const char *log; // expected error line, or null
    } cases[] = {
        {fx + "/user.pem", true, nullptr},
        {fx + "/userLeading.pem", true, nullptr},
        {fx + "/user.der", true, nullptr},
        {fx + "/user.b64", true, nullptr},
        {fx + "/crlOld.der", true, nullptr},
        {fx + "/crlNew.pem", true, nullptr},
        {fx + "/bundle.p7b", true, nullptr},
        {fx + "/server.p7b", true, nullptr}, // a DER bundle needs no client certificate
        {fx + "/empty.p7b", false, "Failed to read certificate .p7b"},
        {fx + "/armoured.p7b", true, nullptr},
        {fx + "/armouredServer.p7b", false, "Failed to read certificate .p7b"},
        {fx + "/userPem.p7b", false, "Failed to read certificate .p7b"},
        {fx + "/bundle.P7B", false, "Failed to read certificate or crl"},
        {dir.file("junk.cer"), false, "Failed to read certificate or crl"},
        {dir.file("missing.cer"), false, nullptr},
        {dir.file("waiting.cer"), false, nullptr},
        {dir.path(), false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // A new capture for each case, started before the call, so that a message logged for an
        // earlier path cannot satisfy this one.
        hui_test::LogLines log;
        EXPECT_EQ(engine.checkCertFormat(c.path), c.importable);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else if (!c.importable) {
            // A refusal with no expected line must leave the log empty. For importable files the
            // log is not checked.
            EXPECT_EQ(log.text(), "");
        }
    }
}

} // namespace hui_certs_test
