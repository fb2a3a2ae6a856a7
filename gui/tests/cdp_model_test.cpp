// The CRL distribution point model over real stores: the URLs of
// certificates, stored CRLs and the user's list, its commands, and a CRL
// download from python's http.server that finishes while the column waits.
#include "cert_model_session.h"
#include "models/CdpModel.h"

#include "certs/crl_manager.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "proxies.h"

#include <QCoreApplication>
#include <QUrl>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace cdp_model_test {

namespace {

using namespace certtest;

// Runs CdpModel against real certificate and CRL stores inside an isolated root session, with a
// Recorder in place of the command engine. Each test fills the stores or the user's list through
// CrlManager, creates the model on the Recorder, and reads rows back by URL through cell().
// Commands run off the GUI thread, so a test waits with settled() before it looks at the recorded
// commands or at messages about their results. The Recorder carries nothing out: a test that needs
// a command's effect produces it itself, through the answer handler or by calling CrlManager.
const std::string kInter = "http://crl.model.test/inter.crl";
const std::string kRoot = "http://crl.model.test/root.crl";
const std::string kServer = "http://crl.model.test/server.crl";
const std::string kOwn = "http://user.test/own.crl";

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// Looks the row up by URL, so that checks do not depend on the sort position. Gives -1 when no row
// has the URL.
int rowOf(const CdpModel &model, const std::string &url)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.get(row) == text(url))
            return row;
    return -1;
}

QVariant cell(const CdpModel &model, const std::string &url, int role)
{
    return model.data(model.index(rowOf(model, url), 0), role);
}

TEST(CdpModel, RowsFromCertificatesCrlsAndTheUsersList)
{
    inSession([] {
        installChainCas();
        ASSERT_GE(addRaw(CertStorage::CT_USER, pki("user.der")), 0);
        ASSERT_GE(addRaw(CertStorage::CT_AS, pki("server.der")), 0);
        CrlManager manager("root");
        const std::vector<char> rootCrl = pki("rootCrl.der");
        // The CRL is handed over as a string built from the byte range, which keeps the NUL bytes
        // that DER data may contain.
        manager.storeCrl(kRoot, std::string(rootCrl.begin(), rootCrl.end()));
        ASSERT_TRUE(manager.saveUserCdps({kInter, kOwn}));

        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CdpModel model(&engine);
        EXPECT_EQ(model.rowCount(), 0); // filled once the event loop runs
        QCoreApplication::processEvents();
        // Four distinct URLs remain: inter, root and server from the certificates, and the user's
        // own. The user's list names inter too, but that adds no row.
        ASSERT_EQ(model.rowCount(), 4);
        EXPECT_EQ(model.columnCount(), 1);
        EXPECT_EQ(model.get(0), text(kInter)); // ascending byte order
        EXPECT_EQ(model.get(3), text(kOwn));
        // Row 4 is one past the end and gives an empty string.
        EXPECT_EQ(model.get(4), "");

        // The text of status -1210 is expected for the three URLs that have no stored CRL.
        const QString noCrl = text(vrt::messages::crl_status(-1210));
        const struct {
            const std::string &url;
            int producer;
            const char *issuer;
            QString status;
        } rows[] = {
            {kInter, 0, "CN=Model Inter", noCrl}, // named by certificates and listed by the user: one row
            {kRoot, 1, "CN=Model Root", text(vrt::messages::crl_status(0))}, // its CRL is stored
            {kServer, 1, "CN=Model Inter", noCrl},
            {kOwn, 0, "Not specified", noCrl},
        };
        for (const auto &r : rows) {
            SCOPED_TRACE(r.url);
            EXPECT_EQ(cell(model, r.url, CdpModel::Producer).toInt(), r.producer);
            EXPECT_EQ(cell(model, r.url, CdpModel::Issuer).toString(), r.issuer);
            EXPECT_EQ(cell(model, r.url, CdpModel::Url).toString(), text(r.url));
            EXPECT_EQ(cell(model, r.url, CdpModel::StatusCRL).toString(), r.status);
            EXPECT_FALSE(cell(model, r.url, CdpModel::TableDataRole).isValid());
            // Producer 0 marks a URL in the user's list, even if certificates name it too, as with
            // the inter URL. Producer 1 marks one that comes from certificates alone.
            EXPECT_EQ(model.isUserAddedCdp(rowOf(model, r.url)), r.producer == 0);
        }
        EXPECT_TRUE(model.isCdpAlreadyAdded(text(kServer))); // only a certificate names it
        EXPECT_FALSE(model.isCdpAlreadyAdded("http://elsewhere.test/x.crl"));
        EXPECT_FALSE(model.isUserAddedCdp(-1));
        EXPECT_FALSE(model.data(model.index(9, 0), CdpModel::Url).isValid());
        // The role has a published name, although data() gave no value for it in the loop above.
        EXPECT_EQ(model.roleNames().value(CdpModel::TableDataRole), "tabledata");
    });
}

TEST(CdpModel, CommandsAndTheirFailures)
{
    inSession([] {
        CrlManager manager("root");
        ASSERT_TRUE(manager.saveUserCdps({kOwn}));
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        // Additions reach the list as the service would write them.
        engine.answer = [&](int number, Bag &bag) {
            // Command 23 is the one addCdpUrl sends. Writing its URL to the user's list here lets
            // the refresh after the command find a second row.
            if (number == 23)
                manager.appendUserCdps({bag.strings.front().value});
            return 0;
        };
        CdpModel model(&engine);
        std::vector<std::pair<QString, QString>> messages;
        QObject::connect(&model, &CdpModel::showMessage,
                         [&](QString title, QString message) { messages.emplace_back(title, message); });
        // An explicit refresh fills the rows at once, with no need to run the event loop first.
        model.refresh();
        ASSERT_EQ(model.rowCount(), 1);

        model.addCdpUrl(text(kOwn));
        EXPECT_TRUE(engine.sent.empty()); // a duplicate never reaches the service
        EXPECT_EQ(messages.back(), std::make_pair(QString("Adding CDP url"), QString("Address already exist")));
        model.addCdpUrl("http://new.test/a.crl");
        EXPECT_TRUE(model.busy()) << "the command runs off the GUI thread";
        // The Recorder appends to sent on the command's thread, so the list may be read only after
        // this wait.
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 23);
        EXPECT_EQ(engine.sent[0].strings(), (std::vector<std::pair<int, std::string>>{{69, "http://new.test/a.crl"}}));
        EXPECT_EQ(model.rowCount(), 2); // refreshed

        // The row number stays good for both commands below, because each is refused and the list
        // does not change.
        const int own = rowOf(model, kOwn);
        // Emptied so that the edit is entry 0 and the removal entry 1.
        engine.sent.clear();
        engine.answer = [](int, Bag &) { return -1; };
        model.set(own, "http://user.test/renamed.crl");
        ASSERT_TRUE(settled(model));
        model.remove(own);
        ASSERT_TRUE(settled(model));
        // With two rows, neither 7 nor -1 is a valid row. Both calls are dropped without a
        // command, so the model is not busy and the count stays at two.
        model.set(7, "http://x.test/");
        model.remove(-1);
        EXPECT_FALSE(model.busy());
        ASSERT_EQ(engine.sent.size(), 2u);
        EXPECT_EQ(engine.sent[0].number, 25);
        // An edit sends the old URL and then the new one under the same id 69, so their order
        // alone tells them apart. The removal afterwards still names the old URL, since the rename
        // failed.
        EXPECT_EQ(engine.sent[0].strings(),
                  (std::vector<std::pair<int, std::string>>{{69, kOwn}, {69, "http://user.test/renamed.crl"}}));
        EXPECT_EQ(engine.sent[1].number, 24);
        EXPECT_EQ(engine.sent[1].strings(), (std::vector<std::pair<int, std::string>>{{69, kOwn}}));
        const QString failure = text(vrt::messages::titled_error_string(-1));
        // At least three messages: the duplicate address, the failed edit and the failed removal.
        ASSERT_GE(messages.size(), 3u);
        EXPECT_EQ(messages[messages.size() - 2], std::make_pair(QString("Editing CDP url"), failure));
        EXPECT_EQ(messages.back(), std::make_pair(QString("Remove CDP"), failure));

        engine.sent.clear();
        const size_t shown = messages.size();
        // The model takes a file URL and sends the plain local path, with the space kept. The
        // handler still answers -1, so this import fails, and the file need not exist because
        // nothing opens it here.
        model.importCrlFromFile(QUrl::fromLocalFile("/tmp/some list.crl").toString());
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 9);
        EXPECT_EQ(engine.sent[0].strings(),
                  (std::vector<std::pair<int, std::string>>{{10, "/tmp/some list.crl"}, {9, "crl"}, {8, "root"}}));
        EXPECT_EQ(messages.size(), shown); // a failed import is silent
    });
}

TEST(CdpModel, LoadingShownUntilTheDownloadEnds)
{
    vrt::test::FileServer server;
    ASSERT_TRUE(server.ready()) << server.process->output();
    // inSession skips the test when the fixtures are missing, but it runs later, so reading one
    // here needs its own check.
    if (!vrt::test::certModelPki().empty())
        server.put("inter.crl", pki("interCrl.der"));
    const std::string served = server.url("inter.crl");
    // Nothing is put on the server under this name, so its download has to fail.
    const std::string missing = server.url("missing.crl");
    inSession([&] {
        installChainCas();
        CrlManager manager("root");
        ASSERT_TRUE(manager.saveUserCdps({served, missing}));
        vrt::test::TempDir dir;
        Recorder engine(dir.path());
        CdpModel model(&engine);
        std::vector<std::pair<QString, QString>> messages;
        QObject::connect(&model, &CdpModel::showMessage,
                         [&](QString title, QString message) { messages.emplace_back(title, message); });
        model.refresh();
        const QString loading = "Loading...";

        // The service refuses the download: no completion will come.
        engine.answer = [](int, Bag &) { return -14; };
        model.loadCrls();
        // This waits for the command that asks for the download, not for the download itself.
        // After the refusal the model must leave the loading state by itself.
        ASSERT_TRUE(settled(model));
        EXPECT_FALSE(model.isLoading());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages.back().second, text(vrt::messages::titled_error_string(-14)));
        EXPECT_NE(cell(model, served, CdpModel::StatusCRL).toString(), loading);

        // The download starts; every row says so until the service reports.
        engine.answer = nullptr;
        engine.sent.clear();
        // With no handler set the Recorder answers 0, which the model takes as a started download.
        // It stays in the loading state although nothing is being fetched yet.
        model.loadCrls();
        ASSERT_TRUE(settled(model));
        ASSERT_EQ(engine.sent.size(), 1u);
        EXPECT_EQ(engine.sent[0].number, 22);
        EXPECT_TRUE(engine.sent[0].bag.strings.empty() && engine.sent[0].bag.numbers.empty());
        for (const auto &url : {served, missing}) {
            EXPECT_EQ(cell(model, url, CdpModel::StatusCRL).toString(), loading);
            EXPECT_EQ(cell(model, url, CdpModel::Url).toString(), text(url));
        }
        // Performs the real download that the Recorder did not, and returns the URLs that failed.
        // The model is not told, so its rows change only after the signal below.
        const std::list<std::string> failed = manager.updateCrls({"root"});
        // The root CA's own distribution point names a host that does not
        // exist: it fails as well.
        EXPECT_EQ(std::count(failed.begin(), failed.end(), missing), 1);
        EXPECT_EQ(std::count(failed.begin(), failed.end(), served), 0);
        // Plays the service's completion report. The checks follow without running the event loop,
        // so the model has to handle the signal during the emit.
        emit engine.crlLoadingComplete();
        EXPECT_FALSE(model.isLoading());
        EXPECT_EQ(cell(model, served, CdpModel::StatusCRL).toString(), text(vrt::messages::crl_status(0)));
        // The served URL holds the test server's own address, which no fixture certificate names,
        // so the issuer comes from the CRL just stored.
        EXPECT_EQ(cell(model, served, CdpModel::Issuer).toString(), "CN=Model Inter");
        EXPECT_EQ(cell(model, missing, CdpModel::StatusCRL).toString(), text(vrt::messages::crl_status(-1210)));
        // Still just the refusal from the first attempt: the URL that failed shows in its status
        // and raises no message.
        EXPECT_EQ(messages.size(), 1u);
    });
}

} // namespace

} // namespace cdp_model_test
