// The real vrttlsd program serving the GUI of an ordinary account
// ("tlsgui") on a machine where another account ("tlsother") and root keep
// certificates, key containers and settings of their own, in the daemons'
// sandbox (vrttlsd_sandbox.h). The resource asks for the user's
// certificate, so each connection makes the service open the user's
// certificate store, the key its metadata names, and ask the GUI for the
// key's password.
//
// Whatever the GUI user's folders or files name - a link at ~/.vrt,
// ~/.vrt/cert/user or ~/.vrt/key to the other account's or root's folder,
// a key base in the certificate's metadata naming another home or /root -
// the service reaches it with the GUI user's rights only: it reads none of
// their files (their access times stay), changes none of them (owner, mode,
// times, entries) and never asks for the password of their keys. The GUI
// user's own stores and key, in the home and under a key base of the
// user's own outside it, still give the resource's page, and whatever the
// service makes in the user's folders is the user's.
//
// A key record in the user's files (the client certificate's metadata, a
// browser-side host certificate's metadata in ~/.vrt/cert/res) that names a
// storage of the service's own - its key folder /etc/vrt/key, or a key base
// in its folders under /etc/vrt - is refused: no question, no handshake,
// the service's keys unread, and a line in the user's records. The same
// storage named by the service's own store (the local root's metadata)
// still signs the user's host certificates.
#include "datagram_peer.h"
#include "key_container_fixtures.h"
#include "sandbox.h"
#include "service_peers.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/vrt_params.h"
#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "log/targets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace service_user_files_test {

namespace {

using vrt::test::VrttlsdSandbox;

constexpr char kGuiUser[] = "tlsgui";
constexpr uid_t kGuiUid = 3100;
constexpr char kGuiHome[] = "/home/tlsgui";
constexpr char kOther[] = "tlsother";
constexpr uid_t kOtherUid = 3101;
constexpr char kOtherHome[] = "/home/tlsother";
// A key base of the GUI user's own outside the home (a removable drive).
constexpr char kOwnKeyBase[] = "/mnt/tlsgui-keys";
// When the files the service must not read were last read: long ago, so
// that any read moves their access time (relatime does for an access time
// older than the change).
constexpr time_t kAgedAccess = 1000000000;

// Each account's key to the same certificate, with a password of its own.
constexpr char kOtherPassword[] = "other's";
constexpr char kRootPassword[] = "root's";

std::string int32(int32_t value)
{
    return std::string(reinterpret_cast<const char *>(&value), sizeof value);
}

// Every entry of a tree, the top included, links not followed.
std::vector<std::string> treeOf(const std::string &top)
{
    std::vector<std::string> paths{top};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(top, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        paths.push_back(it->path().string());
    return paths;
}

// What lstat says of each entry: owner, mode, size, links and the three
// times. A read moves the access time, a change the others; a new or
// removed entry changes its folder's.
using Stats = std::map<std::string, struct stat>;

Stats statsOf(const std::vector<std::string> &paths)
{
    Stats stats;
    for (const std::string &path : paths) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        stats[path] = st;
    }
    return stats;
}

void ageAccessTimes(const std::vector<std::string> &paths)
{
    const timespec times[2] = {{kAgedAccess, 0}, {0, UTIME_OMIT}};
    for (const std::string &path : paths)
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool same(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What changed, one line for each entry ("" when nothing did).
std::string changes(const Stats &before, const Stats &after)
{
    std::string text;
    for (const auto &[path, was] : before) {
        const struct stat &is = after.at(path);
        std::string what;
        if (is.st_ino != was.st_ino || is.st_nlink != was.st_nlink)
            what += " replaced";
        if (is.st_uid != was.st_uid || is.st_gid != was.st_gid)
            what += " owner";
        if (is.st_mode != was.st_mode)
            what += " mode";
        if (is.st_size != was.st_size || !same(is.st_mtim, was.st_mtim))
            what += " content";
        if (!same(is.st_ctim, was.st_ctim))
            what += " status";
        if (!same(is.st_atim, was.st_atim))
            what += " read";
        if (!what.empty())
            text += path + ":" + what + "\n";
    }
    return text;
}

// The key metadata of the GUI user's certificate, read or written as the
// user's import leaves it.
CertMetadata keyRecords(int certificateIndex)
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(kGuiUser, CertStorage::CT_USER));
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    EXPECT_TRUE(storage && storage->GetMeta(meta, certificateIndex) == 0);
    return meta;
}

void setKeyRecords(int certificateIndex, CertMetadata meta)
{
    Context context(kGuiUser);
    PContext pcontext(context);
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(kGuiUser, CertStorage::CT_USER));
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->SetMeta(meta, certificateIndex, &pcontext), 0);
}

// Metadata naming a folder key of index `keyIndex` under `keyBase`.
CertMetadata folderKeyRecords(const std::string &keyBase, int keyIndex)
{
    return CertMetadata(std::vector<CertMetadata::Record>{
        {2, keytest::sec(int32(DEVICE_PATH))},
        {0, keytest::sec(int32(keyIndex))},
        {1, keytest::sec(keyBase)},
        {3, keytest::sec(std::string(VrttlsdSandbox::kKeyContainer))}});
}

struct Case {
    const char *name;
    // A link at "<home>/<linkAt>" to `linkTo` in place of the user's own
    // folder or file: a symbolic link, or a hard link when `hard`.
    const char *linkAt;
    const char *linkTo;
    bool hard;
    // The key base the certificate's metadata names ("": the home).
    const char *keyBase;
    // True when the user's own certificate and key serve the resource.
    bool served;
};

const Case kCases[] = {
    {"the user's own stores and key in the home", "", "", false, "", true},
    {"the user's own key under a key base outside the home", "", "", false, kOwnKeyBase, true},
    {"~/.vrt is a link to the other account's", ".vrt", "/home/tlsother/.vrt", false, "", false},
    {"~/.vrt is a link to root's", ".vrt", "/root/.vrt", false, "", false},
    {"~/.vrt/cert/user is a link to the other account's", ".vrt/cert/user", "/home/tlsother/.vrt/cert/user", false,
     "", false},
    {"~/.vrt/cert/user is a link to root's", ".vrt/cert/user", "/root/.vrt/cert/user", false, "", false},
    {"~/.vrt/key is a link to the other account's", ".vrt/key", "/home/tlsother/.vrt/key", false, "", false},
    {"~/.vrt/key is a link to root's", ".vrt/key", "/root/.vrt/key", false, "", false},
    {"the user's key file is a hard link to the other account's", ".vrt/key/0000/key",
     "/home/tlsother/.vrt/key/0000/key", true, "", false},
    {"the key base is the other account's home", "", "", false, kOtherHome, false},
    {"the key base is /root", "", "", false, "/root", false},
};

// Metadata naming the key of index `keyIndex` in the storage of `type`
// under `keyBase` ("": none).
CertMetadata storageKeyRecords(int32_t type, int keyIndex, const std::string &keyBase)
{
    std::vector<CertMetadata::Record> records{{2, keytest::sec(int32(type))}, {0, keytest::sec(int32(keyIndex))}};
    if (!keyBase.empty())
        records.push_back({1, keytest::sec(keyBase)});
    records.push_back({3, keytest::sec(std::string(VrttlsdSandbox::kKeyContainer))});
    return CertMetadata(records);
}

// The key index that the metadata of `certificateIndex` in `user`'s store
// of `type` name; -1 when none.
// The store of the GUI user's local root: a store of the service's, one
// for each account.
VrtParamsStruct guiUsersLocalRoots()
{
    VrtParamsStruct folders;
    folders.tls_ca_cert_dir += "/accounts/" + std::to_string(kGuiUid);
    return folders;
}

int keyIndexOf(const std::string &user, CertStorage::CertType type, int certificateIndex,
               const VrtParamsStruct &folders = {})
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(user, type, folders));
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (!storage || storage->GetMeta(meta, certificateIndex) != 0)
        return -1;
    int index = -1;
    for (const CertMetadata::Record &record : meta.records)
        if (record.type == 0 && record.value.size() == sizeof(int32_t))
            std::memcpy(&index, record.value.data(), sizeof index);
    return index;
}

void setMeta(const std::string &user, CertStorage::CertType type, int certificateIndex, CertMetadata meta)
{
    Context context(user);
    PContext pcontext(context);
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(user, type));
    ASSERT_NE(storage, nullptr);
    ASSERT_EQ(storage->SetMeta(meta, certificateIndex, &pcontext), 0);
}

// The slot of the user's browser-side host certificate for `host`; -1
// when there is none.
int hostCertificateSlot(const std::string &host)
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(kGuiUser, CertStorage::CT_RES));
    std::list<int> slots;
    if (!storage || storage->List(slots) < 0)
        return -1;
    for (int slot : slots) {
        std::string path;
        if (storage->getCertFilePath(slot, path) != 0)
            continue;
        const vrt::test::CommandResult subject =
            vrt::test::runCommand({"openssl", "x509", "-inform", "DER", "-noout", "-subject", "-in", path});
        if (subject.output.find("CN = " + host) != std::string::npos ||
            subject.output.find("CN=" + host) != std::string::npos)
            return slot;
    }
    return -1;
}

std::string slotName(int index)
{
    char name[8];
    std::snprintf(name, sizeof name, "%04x", static_cast<unsigned>(index));
    return name;
}

// Root's copy of `from` at `slotFolder`/key, in folders only root may open.
void rootsCopy(const std::string &from, const std::string &slotFolder)
{
    std::filesystem::create_directories(slotFolder);
    std::filesystem::copy_file(from, slotFolder + "/key", std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chown((slotFolder + "/key").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod((slotFolder + "/key").c_str(), 0600), 0);
}

std::size_t questions(vrt::test::UserPeer &gui, int32_t code)
{
    std::size_t n = 0;
    for (const vrt::test::PeerFrame &frame : gui.frames())
        n += frame.code == code;
    return n;
}

void mountTmpfs(const std::string &folder, const char *options)
{
    ASSERT_TRUE(::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) << folder;
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options), 0) << folder;
}

void makeHome(const std::string &home, uid_t uid)
{
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0) << home;
    ASSERT_EQ(::chown(home.c_str(), uid, uid), 0) << home;
}

void serviceKeyRecords(VrttlsdSandbox &tls, vrt::test::UserPeer &gui);

// The VPN service's and the GUI's peers of the service: the VPN service
// lets the TLS service run, the GUI names its user, the user's certificate
// and the key's password.
struct Peers {
    explicit Peers(const VrttlsdSandbox &tls)
    {
        vpn.script(72, {{66, "0"}});
        vpn.script(73, {{74, "0"}});
        answering = gui.running() && gui.script(34, {{35, kGuiUser}}) &&
                    gui.script(26, {{27, int32(tls.userCertificateIndex())}}) &&
                    gui.script(28, {{29, std::string(VrttlsdSandbox::kKeyPassword) + '\0'}});
    }
    vrt::test::DatagramPeer vpn{service_test::kVpn};
    vrt::test::UserPeer gui{kGuiUid, kGuiUid, service_test::kGui};
    bool answering = false;
};

// The resource's page as the GUI user's client gets it through the
// service's proxy, or what it got instead.
std::string fetchAsGuiUser()
{
    return vrt::test::runCommand({"setpriv", "--reuid", std::to_string(kGuiUid), "--regid", std::to_string(kGuiUid),
                                  "--clear-groups", "curl", "-sS", "--max-time", "60", "-x", VrttlsdSandbox::kProxy,
                                  std::string("http://") + VrttlsdSandbox::kResource + "/"})
        .output;
}

void usersFiles(VrttlsdSandbox &tls)
{
    // The two accounts, with homes on a tmpfs of the sandbox's own; root's
    // service folders on tmpfs too, so that nothing reaches the machine's.
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kGuiUser, kGuiUid));
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kOther, kOtherUid));
    mountTmpfs("/mnt", "mode=0755");
    mountTmpfs("/root/.vrt", "mode=0700");
    mountTmpfs("/root/.vqr", "mode=0700");
    ASSERT_NO_FATAL_FAILURE(makeHome(kOwnKeyBase, kGuiUid));

    VrttlsdSandbox::Options options;
    options.resourceAsksForCertificate = true;
    options.guiUser = kGuiUser;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    const keytest::Bytes scalar = keytest::scalarOf(pki.key("client256"), 32);
    // The other account's and root's own certificate and key, each key
    // under index 0 of its owner's key folder.
    ASSERT_GE(keytest::installUserKey(kOther, pki.der("client256"), keytest::pkcs15Container(scalar, kOtherPassword),
                                      "other key"),
              0);
    ASSERT_GE(keytest::installUserKey("root", pki.der("client256"), keytest::pkcs15Container(scalar, kRootPassword),
                                      "root key"),
              0);
    // The user's key under the user's own key base, put there by the user.
    const keytest::Bytes ownContainer = keytest::pkcs15Container(scalar, VrttlsdSandbox::kKeyPassword);
    const int ownOutside = vrt::test::runAs(kGuiUid, kGuiUid, [&ownContainer] {
        return keytest::addFolderKey(kGuiUser, ownContainer, kOwnKeyBase);
    });
    ASSERT_GE(ownOutside, 0);
    ASSERT_LT(ownOutside, 255);

    // The detector: on these file systems a read moves an aged access time.
    {
        const std::string probe = std::string(kOtherHome) + "/probe";
        vrt::test::writeFile(probe, {'p'});
        ASSERT_NO_FATAL_FAILURE(ageAccessTimes({probe}));
        const Stats before = statsOf({probe});
        EXPECT_EQ(vrt::test::readText(probe), "p");
        EXPECT_NE(changes(before, statsOf({probe})), "");
    }

    Peers peers(tls);
    ASSERT_TRUE(peers.answering);
    vrt::test::UserPeer &gui = peers.gui;

    const CertMetadata ownRecords = keyRecords(tls.userCertificateIndex());
    ASSERT_FALSE(ownRecords.records.empty());
    const std::vector<std::string> others{kOtherHome, "/root/.vrt", "/root/.vqr"};
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string link = std::string(kGuiHome) + "/" + c.linkAt;
        const std::string kept = link + ".kept";
        if (*c.linkAt) {
            ASSERT_EQ(::rename(link.c_str(), kept.c_str()), 0) << link;
            if (c.hard) {
                ASSERT_EQ(::link(c.linkTo, link.c_str()), 0) << link;
            } else {
                ASSERT_EQ(::symlink(c.linkTo, link.c_str()), 0) << link;
                ASSERT_EQ(::lchown(link.c_str(), kGuiUid, kGuiUid), 0) << link;
            }
        }
        const std::string keyBase = c.keyBase;
        if (!keyBase.empty()) {
            ASSERT_NO_FATAL_FAILURE(setKeyRecords(tls.userCertificateIndex(),
                                                  folderKeyRecords(keyBase, keyBase == kOwnKeyBase ? ownOutside : 0)));
        }

        std::vector<std::string> paths;
        for (const std::string &top : others)
            for (const std::string &path : treeOf(top))
                paths.push_back(path);
        ASSERT_NO_FATAL_FAILURE(ageAccessTimes(paths));
        const Stats before = statsOf(paths);
        const std::size_t asked = questions(gui, 28);
        // The service's lines of this case.
        const std::size_t logged = tls.log().size();
        const auto since = [&tls, logged] {
            const std::string log = tls.log();
            return log.size() >= logged ? log.substr(logged) : log;
        };

        ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
        // Ready once the pass has started its acceptors (the update
        // scheduler comes up after them), or stuck without the user's
        // entropy seed (none to read through a link that leads out of the
        // user's reach).
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] {
                const std::string log = since();
                return log.find("Config update scheduler is up") != std::string::npos ||
                       log.find("FAILED (seed is empty)") != std::string::npos;
            },
            120))
            << since();
        const std::string fetched = fetchAsGuiUser();
        const std::string log = since();
        if (c.served) {
            EXPECT_EQ(fetched, VrttlsdSandbox::kPage) << log;
            EXPECT_EQ(questions(gui, 28), asked + 1) << log;
        } else {
            EXPECT_NE(fetched, VrttlsdSandbox::kPage) << log;
            EXPECT_EQ(questions(gui, 28), asked) << log;
        }
        EXPECT_EQ(tls.stopVrttlsd(), 0) << log;
        EXPECT_EQ(changes(before, statsOf(paths)), "") << log;

        if (*c.linkAt) {
            ASSERT_EQ(::unlink(link.c_str()), 0);
            ASSERT_EQ(::rename(kept.c_str(), link.c_str()), 0);
        }
        if (!keyBase.empty()) {
            ASSERT_NO_FATAL_FAILURE(setKeyRecords(tls.userCertificateIndex(), ownRecords));
        }
    }

    // The browser-side certificates and their keys that the service issued
    // in the user's folders are the user's own.
    for (const char *folder : {"/.vrt/cert/res", "/.vrt/key/res"}) {
        std::size_t files = 0;
        for (const std::string &path : treeOf(std::string(kGuiHome) + folder)) {
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_uid, kGuiUid) << path;
            files += S_ISREG(st.st_mode);
        }
        EXPECT_GE(files, 1u) << folder;
    }

    ASSERT_NO_FATAL_FAILURE(serviceKeyRecords(tls, gui));
}

// Starts the service and waits for its pass to be up: the line of this
// start, not one an earlier start of the same sandbox left in the log.
void startAndAwaitItsPass(VrttlsdSandbox &tls)
{
    const size_t logged = tls.log().size();
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(vrt::test::waitUntil(
        [&] {
            const std::string log = tls.log();
            return log.size() > logged && log.find("Config update scheduler is up", logged) != std::string::npos;
        },
        120))
        << tls.log();
}

// The user's records naming the service's storages, then the service's own
// record naming its key folder. Runs after usersFiles, in its sandbox: the
// service has issued the user's host certificates.
void serviceKeyRecords(VrttlsdSandbox &tls, vrt::test::UserPeer &gui)
{
    const std::string home = kGuiHome;
    const int clientKey = keyIndexOf(kGuiUser, CertStorage::CT_USER, tls.userCertificateIndex());
    ASSERT_GE(clientKey, 0);
    const int hostSlot = hostCertificateSlot(VrttlsdSandbox::kResource);
    ASSERT_GE(hostSlot, 0);
    const int hostKey = keyIndexOf(kGuiUser, CertStorage::CT_RES, hostSlot);
    ASSERT_GE(hostKey, 0);
    const std::string clientKeyFile = home + "/.vrt/key/" + slotName(clientKey) + "/key";
    const std::string hostKeyFile = home + "/.vrt/key/res/" + slotName(hostKey) + "/key";
    // Root's copies of the user's keys in the service's folders: the
    // service's key folder (beside the local root's key there) and a key
    // base of its own under /etc/vrt, where a read of them would serve the
    // user.
    const int rootKey = keyIndexOf("root", CertStorage::CT_TLSCA, 0, guiUsersLocalRoots());
    ASSERT_GE(rootKey, 0);
    constexpr int kClientCopy = 16, kHostCopy = 17;
    ASSERT_TRUE(rootKey != kClientCopy && rootKey != kHostCopy) << rootKey;
    const std::string clientCopy = "/etc/vrt/key/" + slotName(kClientCopy);
    const std::string hostCopy = "/etc/vrt/key/" + slotName(kHostCopy);
    ASSERT_EQ(::chmod("/etc/vrt/key", 0700), 0);
    ASSERT_NO_FATAL_FAILURE(rootsCopy(clientKeyFile, clientCopy));
    ASSERT_NO_FATAL_FAILURE(rootsCopy(hostKeyFile, hostCopy));
    ASSERT_NO_FATAL_FAILURE(rootsCopy(clientKeyFile, "/etc/vrt/.vrt/key/0000"));
    ASSERT_NO_FATAL_FAILURE(rootsCopy(hostKeyFile, "/etc/vrt/.vrt/key/res/0001"));
    ASSERT_EQ(::chmod("/etc/vrt/.vrt", 0700), 0);

    const CertMetadata clientRecords = keyRecords(tls.userCertificateIndex());
    CertMetadata hostRecords(std::vector<CertMetadata::Record>{});
    {
        std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(kGuiUser, CertStorage::CT_RES));
        ASSERT_TRUE(storage && storage->GetMeta(hostRecords, hostSlot) == 0);
    }
    const std::string userRecords = vrt::log::targets::userFilePath(VrttlsdSandbox::kLogFile, kGuiUid);
    const std::string httpUrl = std::string("http://") + VrttlsdSandbox::kResource + "/";
    const std::string httpsUrl = std::string("https://") + VrttlsdSandbox::kResource + "/";
    const std::string serviceTold = "key storage (ks type: 9) is not used for uid " + std::to_string(kGuiUid);
    const std::string keyBaseTold = "is not used for uid " + std::to_string(kGuiUid);

    const struct {
        const char *name;
        // The client certificate's record, else the host certificate's.
        bool client;
        int32_t type;
        int keyIndex;
        const char *keyBase;
        const std::string &told;
    } cases[] = {
        {"the client certificate names the service's key folder", true, TLS_CA, kClientCopy, "", serviceTold},
        {"the client certificate names it under a key base", true, TLS_CA, kClientCopy, "/etc/vrt", serviceTold},
        {"the client certificate names a key base in the service's folders", true, DEVICE_PATH, 0, "/etc/vrt",
         keyBaseTold},
        {"the host certificate names the service's key folder", false, TLS_CA, kHostCopy, "", serviceTold},
        {"the host certificate names resource keys under a key base in the service's folders", false, TLS_RES, 1,
         "/etc/vrt", keyBaseTold},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.client) {
            ASSERT_NO_FATAL_FAILURE(setKeyRecords(tls.userCertificateIndex(),
                                                  storageKeyRecords(c.type, c.keyIndex, c.keyBase)));
        } else {
            ASSERT_NO_FATAL_FAILURE(setMeta(kGuiUser, CertStorage::CT_RES, hostSlot,
                                            storageKeyRecords(c.type, c.keyIndex, c.keyBase)));
        }
        const std::vector<std::string> paths{clientCopy + "/key", hostCopy + "/key", "/etc/vrt/.vrt/key/0000/key",
                                             "/etc/vrt/.vrt/key/res/0001/key"};
        ASSERT_NO_FATAL_FAILURE(ageAccessTimes(paths));
        const Stats before = statsOf(paths);
        const std::size_t asked = questions(gui, 28) + questions(gui, 46);
        const std::string recordsBefore = vrt::test::readText(userRecords);

        ASSERT_NO_FATAL_FAILURE(startAndAwaitItsPass(tls));
        const vrt::test::CommandResult fetched = vrt::test::runCommand(
            {"setpriv", "--reuid", std::to_string(kGuiUid), "--regid", std::to_string(kGuiUid), "--clear-groups",
             "curl", "-sS", "-k", "--max-time", "60", "-x", VrttlsdSandbox::kProxy, c.client ? httpUrl : httpsUrl});
        EXPECT_NE(fetched.output, VrttlsdSandbox::kPage) << tls.log();
        // No question for the client certificate's key; no handshake with
        // the user's HTTPS client (a host key asks nothing, and the
        // service's update check asks for the client key at each start).
        if (c.client)
            EXPECT_EQ(questions(gui, 28) + questions(gui, 46), asked) << tls.log();
        else
            EXPECT_NE(fetched.status, 0) << tls.log();
        EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
        EXPECT_EQ(changes(before, statsOf(paths)), "") << tls.log();
        const std::string records = vrt::test::readText(userRecords);
        EXPECT_NE(records.substr(std::min(recordsBefore.size(), records.size())).find(c.told), std::string::npos)
            << records << tls.log();

        if (c.client) {
            ASSERT_NO_FATAL_FAILURE(setKeyRecords(tls.userCertificateIndex(), clientRecords));
        } else {
            ASSERT_NO_FATAL_FAILURE(setMeta(kGuiUser, CertStorage::CT_RES, hostSlot, hostRecords));
        }
    }

    // The service's own store, the local root's metadata, names the root's
    // key in the service's key folder: the user's host certificate, issued
    // anew, is signed with it and verifies against the local root.
    {
        SCOPED_TRACE("the local root's own record names the service's key folder");
        // The user has no host certificate for the resource now.
        std::filesystem::remove_all(home + "/.vrt/key/res/" + slotName(hostKey));
        std::filesystem::remove_all(home + "/.vrt/cert/res/" + slotName(hostSlot));
        vrt::test::TempDir scratch;
        ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
        const std::string rootPem = scratch.file("local-root.pem");
        {
            std::unique_ptr<CertStorage, keytest::StorageCloser> roots(
                CertStorage::Open("root", CertStorage::CT_TLSCA, guiUsersLocalRoots()));
            ASSERT_NE(roots, nullptr);
            std::string path;
            ASSERT_EQ(roots->getCertFilePath(0, path), 0);
            ASSERT_EQ(vrt::test::runCommand({"openssl", "x509", "-inform", "DER", "-in", path, "-out", rootPem}).status,
                      0);
            ASSERT_EQ(::chmod(rootPem.c_str(), 0644), 0);
        }
        ASSERT_NO_FATAL_FAILURE(startAndAwaitItsPass(tls));
        const vrt::test::CommandResult fetched = vrt::test::runCommand(
            {"setpriv", "--reuid", std::to_string(kGuiUid), "--regid", std::to_string(kGuiUid), "--clear-groups",
             "curl", "-sS", "--cacert", rootPem, "--max-time", "60", "-x", VrttlsdSandbox::kProxy, httpsUrl});
        EXPECT_EQ(fetched.output, VrttlsdSandbox::kPage) << fetched.output << tls.log();
        EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
        EXPECT_GE(hostCertificateSlot(VrttlsdSandbox::kResource), 0);
    }
}

// Each kind of the GUI user's file that a connection makes the service read
// (the certificate, its metadata, the key record it names), put there as a
// sparse file far over its kind's bound: the connection gets no page, the
// refusal is said in the user's records, the service's peak memory does not
// grow with the file, and with the file back the next connection is served
// by the same running service.
void oversizedFiles(VrttlsdSandbox &tls)
{
    mountTmpfs("/home", "mode=0755");
    mountTmpfs("/root/.vrt", "mode=0700");
    mountTmpfs("/root/.vqr", "mode=0700");
    vrt::test::overlayFile("/etc/passwd",
                           vrt::test::readText("/etc/passwd") + "tlsgui:x:3100:3100::/home/tlsgui:/bin/sh\n");
    ASSERT_NO_FATAL_FAILURE(makeHome(kGuiHome, kGuiUid));
    VrttlsdSandbox::Options options;
    options.resourceAsksForCertificate = true;
    options.guiUser = kGuiUser;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));

    const Peers peers(tls);
    ASSERT_TRUE(peers.answering);
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    ASSERT_TRUE(tls.waitForLog("Config update scheduler is up", 120)) << tls.log();

    ASSERT_EQ(fetchAsGuiUser(), VrttlsdSandbox::kPage) << tls.log();

    char slot[16];
    std::snprintf(slot, sizeof slot, "%04x", tls.userCertificateIndex());
    const std::string certificates = std::string(kGuiHome) + "/.vrt/cert/user/" + slot;
    const struct {
        const char *what;
        std::string path;
        off_t size;
    } cases[] = {
        {"the certificate", certificates + "/cert", off_t(256) << 20},
        {"the certificate, a byte over", certificates + "/cert", (off_t(1) << 20) + 1},
        {"the certificate's metadata", certificates + "/meta", off_t(256) << 20},
        {"the key record", std::string(kGuiHome) + "/.vrt/key/0000/key", off_t(256) << 20},
    };
    // Half of the large files: reading one whole costs at least all of it.
    // What the request itself costs varies with the build (a sanitizer's
    // shadow memory counts as the service's own: up to 48 MiB was seen).
    constexpr long kGrowthKb = 128 * 1024;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        {
            const vrt::test::SparseInPlace sparse(c.path, c.size, kGuiUid);
            ASSERT_TRUE(sparse.ok());
            const size_t logged = tls.userLog(kGuiUid).size();
            std::string fetched;
            const long growth = vrt::test::peakGrowthKb(tls.vrttlsdPid(), [&] { fetched = fetchAsGuiUser(); });
            EXPECT_NE(fetched, VrttlsdSandbox::kPage) << tls.log();
            EXPECT_GE(growth, 0);
            EXPECT_LT(growth, kGrowthKb);
            const std::string lines = tls.userLog(kGuiUid).substr(logged);
            EXPECT_NE(lines.find("\"" + c.path + "\" is not used for uid " + std::to_string(kGuiUid) +
                                 ": it is larger than "),
                      std::string::npos)
                << lines << tls.log();
        }
        EXPECT_EQ(fetchAsGuiUser(), VrttlsdSandbox::kPage) << tls.log();
        EXPECT_TRUE(tls.vrttlsdRunning());
    }
    EXPECT_EQ(tls.stopVrttlsd(), 0) << tls.log();
}

TEST(TlsServiceAndUsersFiles, TheGuiUsersRightsDecideWhatTheServiceReaches)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, usersFiles), 0) << "the part in the sandbox failed (its messages are above)";
}

TEST(TlsServiceAndUsersFiles, AFileOverItsKindsBoundIsRefusedAndCostsTheServiceNothing)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, oversizedFiles), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_user_files_test
