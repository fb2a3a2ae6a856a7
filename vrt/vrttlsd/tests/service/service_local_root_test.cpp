// The real vrttlsd program's local root in the daemons' sandbox
// (vrttlsd_sandbox.h), on an installation an older version left: its local
// root in "CaTLSCertStorage" with the key in the first GUI user's resource
// keys, and a host certificate that root signed in that user's store.
//
// At its start the service takes that root out of its store and makes a new
// one with its key in the service's own key folder; the user's key file is
// left as it was, and what it signs verifies under nothing the service
// keeps. Then two accounts are the GUI's user one after the other: each gets
// host certificates that verify under the one new root (`openssl verify`)
// and HTTPS handshakes through the service's proxy port (`openssl s_client`
// and curl, as that account), and the root stays the same.
#include "connection_random.h"
#include "datagram_peer.h"
#include "key_container_fixtures.h"
#include "older_local_root.h"
#include "sandbox.h"
#include "service_peers.h"
#include "test_util.h"
#include "tls_pki.h"
#include "vrttlsd_sandbox.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace service_local_root_test {

namespace {

using crypto_utils::Certificate;
using vrt::test::VrttlsdSandbox;

struct Account {
    const char *name;
    uid_t uid;
};

const Account kFirst{"tlsfirst", 3200};
const Account kSecond{"tlssecond", 3201};

std::vector<std::string> as(const Account &account, std::vector<std::string> argv)
{
    const std::string id = std::to_string(account.uid);
    argv.insert(argv.begin(), {"setpriv", "--reuid", id, "--regid", id, "--clear-groups"});
    return argv;
}

// What "CaTLSCertStorage" holds, read through the core library's store:
// the service's own store functions would start a command handler in the
// test's process, which would take the service's socket name.
struct StoredRoot {
    Certificate certificate;
    int32_t keyStorageType = -1;
};

std::vector<StoredRoot> storedCertificates()
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open("root", CertStorage::CT_TLSCA));
    EXPECT_NE(storage, nullptr);
    std::list<int> indexes;
    if (!storage || storage->List(indexes) < 0)
        return {};
    std::vector<StoredRoot> stored;
    for (const int index : indexes) {
        std::vector<char> der;
        EXPECT_GE(storage->getPublicContainer(der, index), 0) << index;
        StoredRoot entry{Certificate(der)};
        CertMetadata metadata(std::vector<CertMetadata::Record>{});
        if (storage->GetMeta(metadata, index) == 0)
            for (const CertMetadata::Record &record : metadata.records)
                if (record.type == 2 && record.value.size() == 4)
                    entry.keyStorageType = static_cast<int32_t>(record.value[0] | record.value[1] << 8 |
                                                                record.value[2] << 16 | record.value[3] << 24);
        stored.push_back(entry);
    }
    return stored;
}

void writePem(const std::string &path, const std::vector<Certificate> &certificates)
{
    std::string text;
    for (const Certificate &certificate : certificates)
        text += certificate.getPem();
    vrt::test::writeFile(path, vrt::test::Bytes(text.begin(), text.end()));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0) << path;
}

// The first certificate of `openssl s_client -showcerts` output.
std::string firstPem(const std::string &output)
{
    const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
    const std::size_t from = output.find(begin);
    const std::size_t to = from == std::string::npos ? std::string::npos : output.find(end, from);
    return to == std::string::npos ? std::string() : output.substr(from, to + end.size() - from) + "\n";
}

// What the GUI user `account` meets at the resource through the service's
// proxy port: a handshake that verifies under the root in `rootFile` alone
// (s_client), the host certificate it was shown verified under that root
// again, and the page over HTTPS (curl).
void httpsThroughTheService(const Account &account, const vrt::test::TempDir &scratch, const std::string &rootFile,
                            const std::string &log)
{
    SCOPED_TRACE(account.name);
    const std::string proxy = "127.0.0.1:" + std::to_string(VrttlsdSandbox::kProxyPort);
    const std::string resource = VrttlsdSandbox::kResource;
    const vrt::test::CommandResult handshake = vrt::test::runCommand(
        as(account, {"openssl", "s_client", "-proxy", proxy, "-connect", resource + ":443", "-servername", resource,
                     "-CAfile", rootFile, "-verify_hostname", resource, "-verify_return_error", "-showcerts"}));
    EXPECT_NE(handshake.output.find("Verify return code: 0 (ok)"), std::string::npos) << handshake.output << log;
    const std::string host = firstPem(handshake.output);
    ASSERT_FALSE(host.empty()) << handshake.output;
    const std::string hostFile = scratch.file(std::string(account.name) + "-host.pem");
    vrt::test::writeFile(hostFile, vrt::test::Bytes(host.begin(), host.end()));
    const vrt::test::CommandResult verified =
        vrt::test::runCommand({"openssl", "verify", "-CAfile", rootFile, "-verify_hostname", resource, hostFile});
    EXPECT_EQ(verified.status, 0) << verified.output;

    const vrt::test::CommandResult fetched = vrt::test::runCommand(
        as(account, service_test::curl("https://" + resource + "/", {"--cacert", rootFile})));
    EXPECT_EQ(fetched.output, VrttlsdSandbox::kPage) << log;
}

constexpr char kFrontendPidFile[] = "/tmp/vrtg.pid";

// The GUI of `account` starts: its pid file, its socket, its answer to the
// service's question for its user.
std::unique_ptr<vrt::test::UserPeer> startGui(const Account &account)
{
    ::unlink(kFrontendPidFile);
    vrt::test::writeFile(kFrontendPidFile, {'1'});
    EXPECT_EQ(::chown(kFrontendPidFile, account.uid, account.uid), 0);
    auto gui = std::make_unique<vrt::test::UserPeer>(account.uid, account.uid, service_test::kGui);
    EXPECT_TRUE(gui->running());
    EXPECT_TRUE(gui->script(34, {{35, account.name}}));
    return gui;
}

struct FileState {
    struct stat st {};
    vrt::test::Bytes bytes;
};

FileState stateOf(const std::string &path)
{
    FileState state;
    EXPECT_EQ(::lstat(path.c_str(), &state.st), 0) << path;
    state.bytes = vrt::test::readFile(path);
    return state;
}

bool same(const FileState &a, const FileState &b)
{
    return a.st.st_ino == b.st.st_ino && a.st.st_uid == b.st.st_uid && a.st.st_mode == b.st.st_mode &&
           a.st.st_mtim.tv_sec == b.st.st_mtim.tv_sec && a.st.st_mtim.tv_nsec == b.st.st_mtim.tv_nsec &&
           a.st.st_ctim.tv_sec == b.st.st_ctim.tv_sec && a.st.st_ctim.tv_nsec == b.st.st_ctim.tv_nsec &&
           a.bytes == b.bytes;
}

void olderRootThenTwoGuiUsers(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kFirst.name, kFirst.uid));
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kSecond.name, kSecond.uid));
    VrttlsdSandbox::Options options;
    options.guiUser = kFirst.name;
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));
    ASSERT_NO_FATAL_FAILURE(tls.prepareGuiUser(kSecond.name));
    // The older root is made here, with OpenSSL drawing from the service's
    // random source.
    ASSERT_TRUE(vrt::test::seedConnectionRandom());

    // The older installation: its root's key in the first user's folder,
    // and a host certificate that root signed in the first user's store.
    Certificate oldRoot;
    SecContainer oldKey;
    const int oldIndex = local_ca::olderLayoutRoot(kFirst.name, oldRoot, oldKey);
    ASSERT_GE(oldIndex, 0);
    const crypto_utils::IssuedCertificate oldHost =
        crypto_utils::issue(VrttlsdSandbox::kResource, crypto_utils::drawSerialNumber(), oldRoot, oldKey);
    ASSERT_TRUE(oldHost.certificate.hasCertificate());
    {
        std::unique_ptr<CertStorage, keytest::StorageCloser> hosts(CertStorage::Open(kFirst.name, CertStorage::CT_RES));
        ASSERT_NE(hosts, nullptr);
        const std::vector<char> &der = oldHost.certificate.getDer();
        ASSERT_GE(hosts->Add(keytest::sec(std::string(der.begin(), der.end())), nullptr), 0);
    }
    char slot[8];
    std::snprintf(slot, sizeof slot, "%04x", oldIndex);
    const std::string oldKeyFile = std::string("/home/") + kFirst.name + "/.vrt/key/res/" + slot + "/key";
    const FileState oldKeyBefore = stateOf(oldKeyFile);
    ASSERT_EQ(oldKeyBefore.st.st_uid, kFirst.uid);

    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    std::unique_ptr<vrt::test::UserPeer> gui = startGui(kFirst);
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    const auto online = [&tls](const Account &account) {
        const std::string line = std::string("Frontend is online (username: \"") + account.name + "\")";
        return tls.waitForLog(line, 120) &&
               vrt::test::waitUntil(
                   [&] {
                       const std::string log = tls.log();
                       const std::size_t at = log.find(line);
                       return at != std::string::npos && log.find("User certs refreshed", at) != std::string::npos;
                   },
                   120);
    };
    ASSERT_TRUE(online(kFirst)) << tls.log();

    // The old root gave way to a new one whose key is the service's: the
    // store, the service's one trust anchor of the browser-side
    // certificates, holds that root alone.
    std::vector<StoredRoot> stored = storedCertificates();
    ASSERT_EQ(stored.size(), 1u) << tls.log();
    const Certificate root = stored.front().certificate;
    EXPECT_EQ(root.getSubjectName(), crypto_utils::kLocalRootName);
    EXPECT_NE(root.getSerialNumber(), oldRoot.getSerialNumber());
    EXPECT_EQ(stored.front().keyStorageType, TLS_CA);
    EXPECT_TRUE(tls.log().find("has no key in the service's key folder (key storage type 10, index " +
                               std::to_string(oldIndex) + ")") != std::string::npos)
        << tls.log();
    EXPECT_TRUE(same(stateOf(oldKeyFile), oldKeyBefore)) << oldKeyFile;

    vrt::test::TempDir scratch;
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const std::string rootFile = scratch.file("root.pem");
    ASSERT_NO_FATAL_FAILURE(writePem(rootFile, {root}));
    // The store holds the new root alone: what the old key signs (the first
    // user's host certificate of before) verifies under nothing in it.
    {
        const std::string signedByOld = scratch.file("old-host.pem");
        ASSERT_NO_FATAL_FAILURE(writePem(signedByOld, {oldHost.certificate}));
        const vrt::test::CommandResult verified =
            vrt::test::runCommand({"openssl", "verify", "-CAfile", rootFile, signedByOld});
        EXPECT_NE(verified.status, 0) << verified.output;
    }
    ASSERT_NO_FATAL_FAILURE(httpsThroughTheService(kFirst, scratch, rootFile, tls.log()));

    // The first GUI quits, the second account's comes: its host
    // certificates come from the same root.
    gui.reset();
    ASSERT_EQ(::unlink(kFrontendPidFile), 0);
    ASSERT_TRUE(tls.waitForLog("Frontend is offline", 30)) << tls.log();
    gui = startGui(kSecond);
    ASSERT_TRUE(online(kSecond)) << tls.log();
    ASSERT_NO_FATAL_FAILURE(httpsThroughTheService(kSecond, scratch, rootFile, tls.log()));
    stored = storedCertificates();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().certificate, root);

    const std::string log = tls.log();
    EXPECT_EQ(log.find("Cannot get private key"), std::string::npos) << log;
    EXPECT_EQ(tls.stopVrttlsd(), 0) << log;
    EXPECT_TRUE(same(stateOf(oldKeyFile), oldKeyBefore)) << oldKeyFile;
}

TEST(TlsServiceLocalRoot, AnOlderRootGivesWayAndEveryGuiUserGetsHostsOfTheNewOne)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, olderRootThenTwoGuiUsers), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_local_root_test
