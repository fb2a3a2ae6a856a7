// The real VPN service working for a second local account whose files name
// the GUI user's or root's, as root in the daemons' sandbox: a key base of
// another home or /root in a certificate's key record, links at ~/.vrt,
// ~/.vrt/cert/user, ~/.vrt/key and ~/.vrt/cert/as, a hard link and another
// owner's file inside the account's own folders. The service works on them
// with the account's rights: the connect, the deletion of a server
// certificate (configuration command 17) and the server certificate that
// the connect's question adds leave every other account's and root's files
// as they were (owner, mode and content) and open none of them, and a key
// the account may not read asks no password. The account's own key base,
// in its home and on a folder outside it that it owns, still connects.
#include "datagram_peer.h"
#include "hui/codes.h"
#include "hui/frames.h"
#include "config/cfg_command.h"
#include "sandbox.h"
#include "settings/general_settings.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vrtd_user_files_test {

namespace {

using vrt::test::PeerFrame;
using vrt::test::finishCode;
using vrt::test::textOf;
using vrt::test::toldEstablished;
using vrt::test::readText;
using vrt::test::UserPeer;
using vrt::test::VrtdSandbox;

constexpr int kWait = 120;
constexpr char kOther[] = "other";
constexpr uid_t kOtherUid = 1001;
constexpr char kOtherHome[] = "/home/other";
constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
const std::string kWorkerHome = std::string("/home/") + VrtdSandbox::kUser;



std::string connectPayload()
{
    UserInterface::ConnectRequest request;
    request.user = kOther;
    request.profile = VrtdSandbox::kAccount;
    request.password = VrtdSandbox::kKeyPassword;
    const UserInterface::Message connect = request.toMessage();
    return std::string(reinterpret_cast<const char *>(connect.payload()), connect.payloadSize());
}

void run(const std::string &command)
{
    ASSERT_EQ(vrt::test::runCommand({"/bin/sh", "-c", command}).status, 0) << command;
}

// A certificate's key record as the key binding writes it: the key slot,
// the storage type (the folder storage unless another is given) and, when
// given, the key base.
std::string keyRecord(int slot, const std::string &base, int32_t storageType = 1)
{
    std::string out;
    const auto record = [&out](int32_t type, const std::string &value) {
        const uint32_t length = static_cast<uint32_t>(value.size());
        out.append(reinterpret_cast<const char *>(&type), 4);
        out.append(reinterpret_cast<const char *>(&length), 4);
        out += value;
    };
    record(0, std::string(reinterpret_cast<const char *>(&slot), 4));
    record(2, std::string(reinterpret_cast<const char *>(&storageType), 4));
    if (!base.empty())
        record(1, base);
    return out;
}

// The account's certificate (slot 0) names its key in slot 0 of the
// storage of `storageType` under `base`.
void nameKeyBase(const std::string &base, int32_t storageType = 1)
{
    const std::string meta = std::string(kOtherHome) + "/.vrt/cert/user/0000/meta";
    std::ofstream(meta, std::ios::binary | std::ios::trunc) << keyRecord(0, base, storageType);
    ASSERT_EQ(chown(meta.c_str(), kOtherUid, kOtherUid), 0);
}

// The account's folder `relative` replaced by a link to `target`.
void linkFolder(const std::string &relative, const std::string &target)
{
    const std::string path = std::string(kOtherHome) + "/" + relative;
    std::filesystem::remove_all(path);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
}

// The GUI user's and root's files, and any `more` (another owner's file
// planted in the account's folder), as they stand; then every open of a
// file of theirs from now on.
class Bystanders {
public:
    explicit Bystanders(std::vector<std::string> more = {}) : roots(std::move(more))
    {
        roots.push_back(kWorkerHome);
        roots.push_back("/root");
        for (const std::string &root : roots)
            before[root] = vrt::test::treeState(root);
        watch = std::make_unique<vrt::test::OpenWatch>(roots);
    }
    void expectUntouched()
    {
        ASSERT_TRUE(watch->ok());
        const std::vector<std::string> opened = watch->opened();
        EXPECT_TRUE(opened.empty()) << "opened: " << opened.front();
        for (const std::string &root : roots)
            EXPECT_EQ(vrt::test::treeState(root), before[root]) << root;
    }

private:
    std::vector<std::string> roots;
    std::map<std::string, std::map<std::string, std::string>> before;
    std::unique_ptr<vrt::test::OpenWatch> watch;
};

struct Outcome {
    bool established = false;
    bool askedSecret = false;  // a key password, a PIN or an entropy update
    bool askedServer = false;
    int32_t finish = 0;
};

// The account's connect to its end: up, failed, or a question for a secret
// (which the account then ends with a disconnect). The server question is
// answered with `acceptServer`.
Outcome connect(UserPeer &peer, bool acceptServer)
{
    Outcome o;
    const size_t from = peer.frames().size();
    EXPECT_TRUE(peer.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE, connectPayload()));
    bool answered = false, finished = false;
    vrt::test::waitUntil(
        [&] {
            const std::vector<PeerFrame> frames = peer.frames();
            for (size_t i = from; i < frames.size(); ++i) {
                const PeerFrame &f = frames[i];
                if (f.code == REPLY_SUCCESS_TYPE && textOf(f).find("established") != std::string::npos)
                    o.established = true;
                if (f.code == REPLY_INCORRECT_KEYPASS_ACT_TYPE || f.code == REPLY_NEED_KEYPASS_UPD_ACT_TYPE ||
                    f.code == REPLY_INCORRECT_STORAGEPIN_ACT_TYPE || f.code == REPLY_NEED_KEYENTROPY_UPD_ACT_TYPE)
                    o.askedSecret = true;
                if (f.code == REPLY_NEED_AS_CERT_ACT_TYPE) {
                    o.askedServer = true;
                    if (!answered)
                        peer.send(VrtdSandbox::kCommandSocket,
                                  acceptServer ? COMMAND_ACCEPT_SERVER_TYPE : COMMAND_REJECT_SERVER_TYPE,
                                  connectPayload());
                    answered = true;
                }
                if (f.code == REPLY_FINISH_TYPE && finishCode(f) != 0) {
                    o.finish = finishCode(f);
                    finished = true;
                }
            }
            return o.established || o.askedSecret || finished;
        },
        kWait);
    if (o.established || o.askedSecret) {
        const size_t before = peer.frames().size();
        EXPECT_TRUE(peer.send(VrtdSandbox::kCommandSocket, COMMAND_DISCONNECT_TYPE));
        // Ended: the disconnect's finish, and the connect's when it waited.
        EXPECT_TRUE(vrt::test::waitUntil(
            [&] {
                const std::vector<PeerFrame> frames = peer.frames();
                int finishes = 0;
                for (size_t i = before; i < frames.size(); ++i)
                    finishes += frames[i].code == REPLY_FINISH_TYPE;
                return finishes >= (o.askedSecret ? 2 : 1) && VrtdSandbox::network().tunnels.empty();
            },
            kWait));
    }
    return o;
}

// Configuration command 17 for the account's server certificate slot 0:
// the reply code (success 69, failure 70), or 0 when none came.
int32_t deleteServerCertificate(UserPeer &peer)
{
    const size_t from = peer.frames().size();
    EXPECT_TRUE(peer.send(kConfigSocket, CFG_DELETE_SERVER_CERT,
                          CfgCommand(CFG_DELETE_SERVER_CERT, kOther, 0).toJson().dump()));
    int32_t reply = 0;
    vrt::test::waitUntil(
        [&] {
            const std::vector<PeerFrame> frames = peer.frames();
            for (size_t i = from; i < frames.size(); ++i) {
                if (frames[i].code == REPLY_DEL_AS_CERT_SUCCESS || frames[i].code == REPLY_DEL_AS_CERT_ERROR)
                    reply = frames[i].code;
                if (frames[i].code == REPLY_FINISH_TYPE)
                    return true;
            }
            return false;
        },
        kWait);
    return reply;
}

void askForServerCertificates(bool ask)
{
    std::ofstream(GeneralSettings::kPath, std::ios::trunc)
        << "{\"cert_check_against_crl\": false, \"cert_ask_for_adding\": " << (ask ? "true" : "false") << "}";
}

// The service's warnings so far that a place the account named is not used
// for it (kept with the account's records, or in the service's log).
size_t refusals(const VrtdSandbox &vrtd)
{
    const std::string text = vrtd.log() + vrtd.userLog(kOtherUid);
    const std::string needle = "is not used for uid " + std::to_string(kOtherUid);
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The sandbox with the GUI user (worker), root and the second account,
// each with the files of a working account, and the service running.
class VrtdUserFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root for the sandbox";
    }

    static void start(VrtdSandbox &vrtd)
    {
        vrtd.writeAccounts(std::string(kOther) + ":x:" + std::to_string(kOtherUid) + ":" +
                           std::to_string(kOtherUid) + "::" + kOtherHome + ":/bin/sh\n");
        ASSERT_NO_FATAL_FAILURE(vrtd.installClient());
        ASSERT_TRUE(vrtd.startStandIn()) << vrtd.standInOutput();
        ASSERT_TRUE(vrtd.makeUser()) << readText("/tmp/make_fixture.out");
        ASSERT_TRUE(vrtd.makeAccount("root", 0)) << readText("/tmp/make_fixture.out");
        // The second account is the one at the machine: a connect that
        // loaded someone else's key would come up.
        vrtd.logIn(kOther);
        ASSERT_TRUE(vrtd.startVrtd()) << vrtd.vrtdOutput() << vrtd.log();
    }

    // `body` with the service at work and a peer of the second account;
    // the service stops in order after it.
    static void inService(const std::function<void(VrtdSandbox &, UserPeer &)> &body)
    {
        EXPECT_EQ(vrt::test::runSandboxed([&](vrt::test::Sandbox &) {
                      VrtdSandbox vrtd;
                      ASSERT_NO_FATAL_FAILURE(start(vrtd));
                      UserPeer other(kOtherUid, kOtherUid);
                      body(vrtd, other);
                      if (!HasFatalFailure()) {
                          EXPECT_EQ(vrtd.terminateVrtd(), 0) << vrtd.log();
                      }
                  }),
                  0);
    }

    // The second account's files anew, as make_fixture makes them.
    static void freshAccount(VrtdSandbox &vrtd)
    {
        std::filesystem::remove_all(kOtherHome);
        ASSERT_TRUE(vrtd.makeAccount(kOther, kOtherUid)) << readText("/tmp/make_fixture.out");
        askForServerCertificates(false);
    }
};

// Each way the account's files can name another's: its connect fails
// without a password question, and the others' files stay as they were,
// unread.
TEST_F(VrtdUserFiles, AConnectThroughAnotherAccountsFilesReadsAndChangesNone)
{
    const std::string workerKey = kWorkerHome + "/.vrt/key/0000/key";
    const std::string otherKey = std::string(kOtherHome) + "/.vrt/key/0000/key";
    const struct {
        const char *what;
        std::function<void()> plant;
        std::vector<std::string> alsoUntouched;
    } cases[] = {
        {"a key base naming the GUI user's home", [&] { nameKeyBase(kWorkerHome); }, {}},
        {"a key base naming /root", [] { nameKeyBase("/root"); }, {}},
        {"~/.vrt a link to the GUI user's", [&] { linkFolder(".vrt", kWorkerHome + "/.vrt"); }, {}},
        {"~/.vrt a link to root's", [] { linkFolder(".vrt", "/root/.vrt"); }, {}},
        {"~/.vrt/cert/user and ~/.vrt/key links to the GUI user's",
         [&] {
             linkFolder(".vrt/cert/user", kWorkerHome + "/.vrt/cert/user");
             linkFolder(".vrt/key", kWorkerHome + "/.vrt/key");
         },
         {}},
        {"~/.vrt/key a link to root's", [] { linkFolder(".vrt/key", "/root/.vrt/key"); }, {}},
        {"a hard link to the GUI user's key in the account's own key slot",
         [&] {
             ASSERT_EQ(unlink(otherKey.c_str()), 0);
             ASSERT_EQ(link(workerKey.c_str(), otherKey.c_str()), 0);
         },
         {}},
        {"root's file in the account's own key slot",
         [&] {
             ASSERT_EQ(chown(otherKey.c_str(), 0, 0), 0);
             ASSERT_EQ(chmod(otherKey.c_str(), 0600), 0);
         },
         {std::string(kOtherHome) + "/.vrt/key/0000"}},
    };
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
            ASSERT_NO_FATAL_FAILURE(c.plant());
            Bystanders bystanders(c.alsoUntouched);
            const size_t told = refusals(vrtd);
            const Outcome o = connect(other, false);
            EXPECT_FALSE(o.established);
            EXPECT_FALSE(o.askedSecret) << "a password question for a key the account may not read";
            EXPECT_LT(o.finish, 0);
            bystanders.expectUntouched();
            // The service says why it left the place alone.
            EXPECT_GT(refusals(vrtd), told) << vrtd.log() << vrtd.userLog(kOtherUid);
        }
    });
}

// The account's certificate names a storage of the service's: the
// service's key folder (/etc/vrt/key, type 9), with or without a key base,
// or a key base in the service's own folders (/etc/vrt). Each holds a copy
// of the account's own key as root's, so that a connect that read it would
// come up. The connect
// fails without a question, nothing of the service's is opened, and the
// account's records say why.
TEST_F(VrtdUserFiles, AKeyRecordNamingTheServicesStoragesIsRefused)
{
    const std::string otherKey = std::string(kOtherHome) + "/.vrt/key/0000/key";
    const int32_t tlsCa = 9;
    const struct {
        const char *what;
        std::string base;
        int32_t type;
        std::string told;
    } cases[] = {
        {"the service's key folder", "", tlsCa, "key storage (ks type: 9) is not used for uid "},
        {"the service's key folder under a key base", "/etc/vrt", tlsCa,
         "key storage (ks type: 9) is not used for uid "},
        {"a key base in the service's folders", "/etc/vrt", 1, "is not used for uid "},
    };
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
            // Root's copies of the account's key, in root-only folders.
            for (const std::string slot : {"/etc/vrt/key/0000", "/etc/vrt/.vrt/key/0000"}) {
                std::filesystem::create_directories(slot);
                std::filesystem::copy_file(otherKey, slot + "/key", std::filesystem::copy_options::overwrite_existing);
                ASSERT_EQ(chmod((slot + "/key").c_str(), 0600), 0);
            }
            run("chown -R 0:0 /etc/vrt/key /etc/vrt/.vrt && chmod 0700 /etc/vrt/key /etc/vrt/.vrt");
            ASSERT_NO_FATAL_FAILURE(nameKeyBase(c.base, c.type));
            Bystanders bystanders({"/etc/vrt/key", "/etc/vrt/.vrt"});
            const std::string records = vrtd.userLog(kOtherUid);
            const Outcome o = connect(other, false);
            EXPECT_FALSE(o.established);
            EXPECT_FALSE(o.askedSecret) << "a question for a key of the service's";
            EXPECT_LT(o.finish, 0);
            bystanders.expectUntouched();
            const std::string now = vrtd.userLog(kOtherUid);
            EXPECT_NE(now.substr(std::min(records.size(), now.size())).find(c.told + std::to_string(kOtherUid)),
                      std::string::npos)
                << now << vrtd.log();
        }
    });
}

// The account's own key, in its home and at a key base outside it that it
// owns (a removable drive's folder), still connects; so does the GUI user
// after every try of the other account.
TEST_F(VrtdUserFiles, TheAccountsOwnKeyBaseConnects)
{
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
        {
            SCOPED_TRACE("the home");
            Bystanders bystanders;
            EXPECT_TRUE(connect(other, false).established) << vrtd.log();
            bystanders.expectUntouched();
        }
        {
            SCOPED_TRACE("a folder of the account's outside the home");
            const std::string drive = "/opt/media/drive";
            std::filesystem::create_directories(drive + "/.vrt");
            run("chown -R " + std::to_string(kOtherUid) + ":" + std::to_string(kOtherUid) + " /opt/media");
            run("mv " + std::string(kOtherHome) + "/.vrt/key " + drive + "/.vrt/key");
            ASSERT_NO_FATAL_FAILURE(nameKeyBase(drive));
            Bystanders bystanders;
            EXPECT_TRUE(connect(other, false).established) << vrtd.log();
            bystanders.expectUntouched();
            struct stat st {};
            ASSERT_EQ(stat((drive + "/.vrt/key/res").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, kOtherUid);
        }
        vrtd.logIn(VrtdSandbox::kUser);
        UserPeer worker(VrtdSandbox::kUid, VrtdSandbox::kUid);
        UserInterface::ConnectRequest request;
        request.user = VrtdSandbox::kUser;
        request.profile = VrtdSandbox::kAccount;
        request.password = VrtdSandbox::kKeyPassword;
        const UserInterface::Message frame = request.toMessage();
        ASSERT_TRUE(worker.send(VrtdSandbox::kCommandSocket, COMMAND_CONNECT_TYPE,
                                std::string(reinterpret_cast<const char *>(frame.payload()),
                                            frame.payloadSize())));
        EXPECT_TRUE(vrt::test::waitUntil([&] { return toldEstablished(worker.frames()); }, kWait))
            << vrtd.log();
    });
}

// Each kind of file the account's connect makes the service read, put there
// as a sparse file far over its kind's bound (no disk, no quota): the
// connect fails without a question, the refusal is said in the account's
// records, the service's peak memory does not grow with the file, and with
// the file back the account's next connect comes up.
TEST_F(VrtdUserFiles, AFileOverItsKindsBoundIsRefusedAndCostsTheServiceNothing)
{
    const std::string home = kOtherHome;
    const struct {
        const char *what;
        std::string path;
        off_t size;
    } cases[] = {
        {"the certificate", home + "/.vrt/cert/user/0000/cert", off_t(256) << 20},
        {"the certificate, a byte over", home + "/.vrt/cert/user/0000/cert", (off_t(1) << 20) + 1},
        {"the certificate's metadata", home + "/.vrt/cert/user/0000/meta", off_t(256) << 20},
        {"the key record", home + "/.vrt/key/0000/key", off_t(256) << 20},
        {"the profiles' configuration", home + "/.vrt/cfg", off_t(256) << 20},
    };
    // Half of the large files: reading one whole costs at least all of it.
    // What the request itself costs varies with the build (a sanitizer's
    // shadow memory counts as the service's own: up to 48 MiB was seen).
    constexpr long kGrowthKb = 128 * 1024;
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
        ASSERT_TRUE(connect(other, false).established) << vrtd.log();
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            {
                const vrt::test::SparseInPlace sparse(c.path, c.size, kOtherUid);
                ASSERT_TRUE(sparse.ok());
                const size_t logged = vrtd.userLog(kOtherUid).size();
                Outcome o;
                const long growth = vrt::test::peakGrowthKb(vrtd.vrtdPid(), [&] { o = connect(other, false); });
                EXPECT_FALSE(o.established) << vrtd.log();
                EXPECT_FALSE(o.askedSecret) << vrtd.log();
                EXPECT_GE(growth, 0);
                EXPECT_LT(growth, kGrowthKb);
                const std::string lines = vrtd.userLog(kOtherUid).substr(logged);
                EXPECT_NE(lines.find("\"" + c.path + "\" is not used for uid " + std::to_string(kOtherUid) +
                                     ": it is larger than "),
                          std::string::npos)
                    << lines << vrtd.log();
            }
            EXPECT_TRUE(connect(other, false).established) << vrtd.log();
        }
    });
}

// Configuration command 17 deletes the account's own server certificate,
// and through a link nobody else's; a hard link in the account's own slot
// to another's certificate loses its name there, the certificate stays.
TEST_F(VrtdUserFiles, DeletingAServerCertificateRemovesOnlyTheAccountsOwn)
{
    const std::string workerServer = kWorkerHome + "/.vrt/cert/as/0000/cert";
    const std::string otherServer = std::string(kOtherHome) + "/.vrt/cert/as/0000/cert";
    const struct {
        const char *what;
        std::function<void()> plant;
        int32_t reply;
    } cases[] = {
        {"the account's own", [] {}, REPLY_DEL_AS_CERT_SUCCESS},
        {"~/.vrt a link to the GUI user's", [&] { linkFolder(".vrt", kWorkerHome + "/.vrt"); },
         REPLY_DEL_AS_CERT_ERROR},
        {"~/.vrt a link to root's", [] { linkFolder(".vrt", "/root/.vrt"); }, REPLY_DEL_AS_CERT_ERROR},
        {"~/.vrt/cert/as a link to the GUI user's", [&] { linkFolder(".vrt/cert/as", kWorkerHome + "/.vrt/cert/as"); },
         REPLY_DEL_AS_CERT_ERROR},
        {"~/.vrt/cert a link to root's", [] { linkFolder(".vrt/cert", "/root/.vrt/cert"); },
         REPLY_DEL_AS_CERT_ERROR},
        {"a hard link to the GUI user's certificate in the account's own slot",
         [&] {
             ASSERT_EQ(unlink(otherServer.c_str()), 0);
             ASSERT_EQ(link(workerServer.c_str(), otherServer.c_str()), 0);
         },
         REPLY_DEL_AS_CERT_SUCCESS},
    };
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
            ASSERT_NO_FATAL_FAILURE(c.plant());
            Bystanders bystanders;
            EXPECT_EQ(deleteServerCertificate(other), c.reply) << vrtd.log();
            bystanders.expectUntouched();
            if (c.reply == REPLY_DEL_AS_CERT_SUCCESS) {
                struct stat st {};
                EXPECT_NE(lstat(otherServer.c_str(), &st), 0) << "the account's slot stays";
            }
        }
    });
}

// The server certificate that the account accepts at the connect's
// question goes to its own store, as its own; through a link it goes
// nowhere (the connection still goes on, as after any store failure).
TEST_F(VrtdUserFiles, AnAcceptedServerCertificateGoesToTheAccountsOwnStoreOnly)
{
    const std::string otherStore = std::string(kOtherHome) + "/.vrt/cert/as";
    const struct {
        const char *what;
        std::function<void()> plant;
        bool stored;
    } cases[] = {
        {"the account's own store", [&] { std::filesystem::remove_all(otherStore + "/0000"); }, true},
        {"~/.vrt/cert/as a link to the GUI user's (its home closed to others)",
         [&] { linkFolder(".vrt/cert/as", kWorkerHome + "/.vrt/cert/as"); }, false},
        {"~/.vrt/cert/as a link to the GUI user's, its home open to reading",
         [&] {
             ASSERT_EQ(chmod(kWorkerHome.c_str(), 0755), 0);
             ASSERT_EQ(chmod((kWorkerHome + "/.vrt").c_str(), 0755), 0);
             std::filesystem::remove_all(kWorkerHome + "/.vrt/cert/as/0000");
             linkFolder(".vrt/cert/as", kWorkerHome + "/.vrt/cert/as");
         },
         false},
        {"~/.vrt/cert/as a link to root's", [] { linkFolder(".vrt/cert/as", "/root/.vrt/cert/as"); }, false},
    };
    inService([&](VrtdSandbox &vrtd, UserPeer &other) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            ASSERT_NO_FATAL_FAILURE(freshAccount(vrtd));
            askForServerCertificates(true);
            ASSERT_NO_FATAL_FAILURE(c.plant());
            Bystanders bystanders;
            const Outcome o = connect(other, true);
            EXPECT_TRUE(o.askedServer) << vrtd.log();
            EXPECT_TRUE(o.established) << vrtd.log();
            bystanders.expectUntouched();
            // Through a link the store is another's (unchanged,
            // as the bystanders' check says).
            struct stat st {};
            const bool stored = !std::filesystem::is_symlink(otherStore) &&
                                lstat((otherStore + "/0000/cert").c_str(), &st) == 0;
            EXPECT_EQ(stored, c.stored);
            if (stored) {
                EXPECT_EQ(st.st_uid, kOtherUid);
                EXPECT_TRUE(S_ISREG(st.st_mode));
            }
        }
    });
}

} // namespace

} // namespace vrtd_user_files_test
