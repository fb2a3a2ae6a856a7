// The CRL manager: edits of the distribution-point list, the points of the
// stored certificates, downloads from python's http.server on 127.0.0.1,
// pruning and imports; each test on fresh /etc/vrt and /root folders.
#include "cert_fixtures.h"
#include "cert_processor_fixture.h"
#include "log_capture.h"

#include "certs/crl_manager.h"
#include "proxies.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <map>
#include <set>

namespace crl_manager_test {

namespace {

using namespace cpfx;

const char kCdps[] = "/etc/vrt/cdps.conf";

std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

struct ListCase {
    const char *what;
    const char *before; // null: no file
    std::function<bool(const CrlManager &)> edit;
    bool result;
    const char *after; // null: no file
};

TEST(CrlManagerList, EditsRewriteTheWholeFile)
{
    using Urls = std::set<std::string>;
    using Positions = std::set<int>;
    using ByText = std::map<std::string, std::string>;
    using ByPosition = std::map<int, std::string>;
    const std::vector<ListCase> cases = {
        {"append drops repeats within the call", nullptr,
         [](const CrlManager &m) { return m.appendUserCdps({"x", "x"}); }, true, "x\n"},
        {"append keeps listed entries once", "a\nb\n",
         [](const CrlManager &m) { return m.appendUserCdps({"b", "c", "a"}); }, true, "a\nb\nc\n"},
        {"save writes each entry on a line", "old\n",
         [](const CrlManager &m) { return m.saveUserCdps({"p", "q"}); }, true, "p\nq\n"},
        {"load drops empty lines and neighbouring repeats on the next write", "a\na\nb\na\n\n",
         [](const CrlManager &m) { return m.appendUserCdps({}); }, true, "a\nb\na\n"},
        {"remove by text and by position", "a\nb\nc\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"b"}, Positions{1}); }, true, "c\n"},
        {"remove of an unlisted text leaves the file", "a\nb\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"x"}, Positions{}); }, false, "a\nb\n"},
        {"remove from a missing file", nullptr,
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"x"}, Positions{}); }, false, nullptr},
        {"remove position 0", "a\n", [](const CrlManager &m) { return m.removeUserCdps(Urls{}, Positions{0}); },
         false, "a\n"},
        {"remove past the end", "a\nb\n",
         [](const CrlManager &m) { return m.removeUserCdps(Urls{"a"}, Positions{3}); }, false, "a\nb\n"},
        {"modify by text changes every equal entry, pairs in key order", "a\nb\na\n",
         [](const CrlManager &m) { return m.modifyUserCdps(ByText{{"a", "b"}, {"b", "c"}}); }, true, "c\nc\nc\n"},
        {"modify by text with no match still writes", nullptr,
         [](const CrlManager &m) { return m.modifyUserCdps(ByText{{"a", "b"}}); }, true, ""},
        {"modify by position", "a\nb\n", [](const CrlManager &m) { return m.modifyUserCdps(ByPosition{{2, "y"}}); },
         true, "a\ny\n"},
        {"modify past the end leaves the file", "a\nb\n",
         [](const CrlManager &m) { return m.modifyUserCdps(ByPosition{{1, "y"}, {3, "z"}}); }, false, "a\nb\n"},
    };
    isolated([&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            std::remove(kCdps);
            if (c.before)
                writeText(kCdps, c.before);
            CrlManager m("root");
            EXPECT_EQ(c.result, c.edit(m));
            struct stat st;
            const bool exists = ::stat(kCdps, &st) == 0;
            EXPECT_EQ(c.after != nullptr, exists);
            if (c.after && exists) {
                EXPECT_EQ(c.after, readText(kCdps));
            }
        }
    });
}

TEST(CrlManagerList, LoadReadsLinesAsTheyAre)
{
    isolated([] {
        CrlManager m("root");
        EXPECT_TRUE(m.loadUserCdps().empty());
        writeText(kCdps, "a\na\nb\na\n\n");
        EXPECT_EQ((std::list<std::string>{"a", "b", "a"}), m.loadUserCdps());
        // Only "\n" ends a line; a last line without it still counts.
        writeText(kCdps, "a\r\nb");
        EXPECT_EQ((std::list<std::string>{"a\r", "b"}), m.loadUserCdps());
    });
}

TEST(CrlManagerList, FailedWriteKeepsTheOldFile)
{
    isolated([] {
        writeText(kCdps, "a\n");
        ASSERT_EQ(0, mount("none", "/etc/vrt", nullptr, MS_REMOUNT | MS_RDONLY, nullptr));
        CrlManager m("root");
        EXPECT_FALSE(m.appendUserCdps({"b"}));
        EXPECT_EQ("a\n", readText(kCdps));
    });
}

TEST(CrlManagerList, CertificatePointsComeFromTheStorages)
{
    ASSERT_FALSE(certfx::dir().empty());
    isolated([] {
        ASSERT_GE(addRaw(CertStorage::CT_USER, certfx::bytes("user.der")), 0);
        CrlManager m("root");
        const std::list<std::string> fromCerts = m.loadCertCdps({"root"});
        EXPECT_EQ(1, std::count(fromCerts.begin(), fromCerts.end(), "http://cdp.test/a.crl"));
        writeText(kCdps, "http://list.test/x.crl\nhttp://cdp.test/a.crl\n");
        const std::set<std::string> all = m.loadAllCdps({"root"});
        EXPECT_EQ(1u, all.count("http://list.test/x.crl"));
        EXPECT_EQ(1u, all.count("http://cdp.test/a.crl"));
        EXPECT_EQ(std::set<std::string>(fromCerts.begin(), fromCerts.end()).size() + 1, all.size());
        // A user the system does not know has no storages of its own.
        EXPECT_TRUE(m.loadCertCdps({"no-such-user-x"}).empty());
    });
}

// python3 -m http.server over a folder of CRLs and other files.
using CrlServer = vrt::test::FileServer;

std::vector<std::pair<int, std::string>> metaOf(int index)
{
    CertProcessor p = processor(CertStorage::CT_CRL);
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    std::vector<std::pair<int, std::string>> out;
    if (p.getMetadataForCert(index, meta) == 0)
        for (const auto &r : meta.records)
            out.emplace_back(r.type, std::string(r.value.begin(), r.value.end()));
    return out;
}

// The CRL slot whose bytes equal `bytes`, -1 if none.
std::vector<std::pair<int, SecContainer>> storedCrls()
{
    PContext ctx(rootContext());
    return CertProcessor::CRLList(ctx, false);
}

int slotHolding(const std::vector<char> &bytes)
{
    for (const auto &entry : storedCrls())
        if (chars(entry.second) == bytes)
            return entry.first;
    return -1;
}

TEST(CrlManagerUpdate, DownloadsStoreOnlySignedNewerCrls)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    server.put("inter.crl", chainFile("interCrl.der"));
    server.put("inter-copy.crl", chainFile("interCrl.pem"));
    server.put("inter-old.crl", chainFile("interCrlLapsed.der"));
    server.put("forged.crl", chainFile("interCrlForeignKey.der"));
    server.put("root.crl", chainFile("rootCrl.der"));
    server.put("junk.crl", {'n', 'o', 't', ' ', 'a', ' ', 'c', 'r', 'l'});
    const vrt::test::RefusingPort refusing;
    const std::string closed = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/x.crl";
    const std::vector<std::string> urls = {server.url("inter-copy.crl"), server.url("inter-old.crl"),
                                           server.url("inter.crl"),      server.url("forged.crl"),
                                           server.url("root.crl"),       server.url("junk.crl"),
                                           server.url("missing.crl"),    closed,
                                           "not a url"};
    isolated([&] {
        ASSERT_GE(importCa(chainFile("root.der")), 0);
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        std::string list;
        for (const auto &u : urls)
            list += u + "\n";
        writeText(kCdps, list);

        CrlManager m("root");
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vrt::log::drop_targets();
        vrt::log::add_target(capture);
        const std::list<std::string> failures = m.updateCrls({"root"});
        vrt::log::drop_targets();
        EXPECT_EQ((std::set<std::string>{server.url("inter-old.crl"), server.url("forged.crl"),
                                         server.url("junk.crl"), server.url("missing.crl"), closed, "not a url"}),
                  std::set<std::string>(failures.begin(), failures.end()));
        EXPECT_EQ(6u, failures.size());
        std::string log;
        for (const auto &r : capture->records())
            log += r.text + "\n";
        for (const char *expected : {"File not found", "invalid url format", "the downloaded file is not a CRL",
                                     "the CRL is not signed by a stored CA certificate",
                                     "the CRL is older than the stored CRL of its issuer"})
            EXPECT_NE(log.find(std::string(">: ") + expected), std::string::npos) << expected << "\n" << log;

        // Two points of one issuer share its slot; the slot holds the last
        // download, which is as new as the first.
        const int inter = slotHolding(chainFile("interCrl.der"));
        const int root = slotHolding(chainFile("rootCrl.der"));
        ASSERT_GE(inter, 0);
        ASSERT_GE(root, 0);
        EXPECT_EQ(2u, storedCrls().size());
        using Meta = std::vector<std::pair<int, std::string>>;
        EXPECT_EQ((Meta{{3, "cdp"}, {1, server.url("inter-copy.crl")}, {1, server.url("inter.crl")}}),
                  metaOf(inter));
        EXPECT_EQ((Meta{{3, "cdp"}, {1, server.url("root.crl")}}), metaOf(root));

        // The points disappear: their CRLs go before any download, an
        // imported CRL (no point) stays.
        ASSERT_GE(importCa(chainFile("root512.der")), 0);
        ASSERT_TRUE(m.importUserCrl(chains() + "/root512Crl.pem", "root"));
        writeText(kCdps, server.url("root.crl") + "\n" + server.url("missing.crl") + "\n");
        EXPECT_EQ((std::list<std::string>{server.url("missing.crl")}), m.updateCrls({"root"}));
        EXPECT_LT(slotHolding(chainFile("interCrl.der")), 0);
        EXPECT_GE(slotHolding(chainFile("rootCrl.der")), 0);
        EXPECT_GE(slotHolding(chainFile("root512Crl.pem")), 0);
    });
}

TEST(CrlManagerUpdate, FailuresAreLoggedWithTheirPoint)
{
    CPFX_NEED_CHAINS();
    CrlServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    isolated([&] {
        writeText(kCdps, server.url("missing.crl") + "\n");
        namespace vl = vrt::log;
        vl::drop_targets();
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::add_target(capture);
        CrlManager m("root");
        EXPECT_EQ((std::list<std::string>{server.url("missing.crl")}), m.updateCrls({"root"}));
        vl::drop_targets();
        bool logged = false;
        for (const auto &r : capture->records())
            logged |= r.text == "Failed to download the CRL <" + server.url("missing.crl") + ">: File not found";
        EXPECT_TRUE(logged);
    });
}

TEST(CrlManagerStore, SystemCrlFilesStayRootsForAnyUser)
{
    CPFX_NEED_CHAINS();
    isolated([] {
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        CrlManager m("nobody");
        const std::vector<char> crl = chainFile("interCrl.der");
        m.storeCrl("http://cdp.test/i.crl", std::string(crl.begin(), crl.end()));
        const int slot = slotHolding(crl);
        ASSERT_GE(slot, 0);
        char path[64];
        std::snprintf(path, sizeof path, "/etc/vrt/cert/crl/%04x/", slot);
        for (const char *file : {"cert", "meta"}) {
            struct stat st;
            ASSERT_EQ(0, ::stat((std::string(path) + file).c_str(), &st)) << file;
            EXPECT_EQ(0u, st.st_uid) << file;
            EXPECT_EQ(0u, st.st_mode & 022) << file;
        }
    });
}

// An import passes the checks of a download: only a CRL that a stored CA
// signed and that is not older than the one stored for its issuer.
TEST(CrlManagerImport, ImportsReplaceByIssuerAndRefuseWhatADownloadWould)
{
    CPFX_NEED_CHAINS();
    vrt::test::TempDir tmp;
    writeText(tmp.file("junk.crl"), "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n");
    ASSERT_EQ(0, mkfifo(tmp.file("fifo.crl").c_str(), 0600));
    isolated([&] {
        ASSERT_GE(importCa(chainFile("inter.der")), 0);
        namespace vl = vrt::log;
        vl::drop_targets();
        auto capture = std::make_shared<vrt::test::CaptureTarget>();
        vl::add_target(capture);
        CrlManager m("root");
        const std::string lapsed = chains() + "/interCrlLapsed.pem";
        EXPECT_TRUE(m.importUserCrl(lapsed, "alice"));
        const int first = slotHolding(chainFile("interCrlLapsed.pem"));
        ASSERT_GE(first, 0);
        EXPECT_TRUE(metaOf(first).empty());
        EXPECT_TRUE(m.importUserCrl(chains() + "/interCrl.pem", "alice"));
        EXPECT_EQ(first, slotHolding(chainFile("interCrl.pem")));

        const struct {
            std::string path, reason;
        } refused[] = {
            {chains() + "/interCrlForeignKey.pem", "the CRL is not signed by a stored CA certificate"},
            {chains() + "/root512Crl.pem", "the CRL is not signed by a stored CA certificate"},
            {lapsed, "the CRL is older than the stored CRL of its issuer"},
            {tmp.file("junk.crl"), "File content is not valid"},
            {tmp.file("absent.crl"), "Cannot open file"},
            {tmp.file("fifo.crl"), "Cannot open file"},
        };
        for (const auto &r : refused)
            EXPECT_FALSE(m.importUserCrl(r.path, "alice")) << r.path;
        EXPECT_EQ(1u, storedCrls().size());
        EXPECT_EQ(first, slotHolding(chainFile("interCrl.pem"))) << "the newer CRL stays";
        vl::drop_targets();
        std::vector<std::string> lines;
        for (const auto &r : capture->records())
            lines.push_back(r.text);
        auto has = [&](const std::string &line) { return std::count(lines.begin(), lines.end(), line) == 1; };
        EXPECT_TRUE(has("User \"alice\" imported CRL (issuer: \"Chain Inter\") from file \"" + lapsed + "\""));
        for (const auto &r : refused)
            EXPECT_TRUE(has("Cannot import CRL from file \"" + r.path + "\": " + r.reason)) << r.path;
    });
}

} // namespace

} // namespace crl_manager_test
