// The real vrttlsd program's local roots in the daemons' sandbox
// (vrttlsd_sandbox.h), on an installation older versions left: in the one
// "CaTLSCertStorage" every account trusted, a root whose key is in the
// first GUI user's resource keys (the oldest layout) and a root whose key
// is in the service's key folder (the layout that followed), and a host
// certificate the first signed in that user's store.
//
// At its start the service takes both out of the shared store, the second
// with its key; the user's key file is left as it was. Two accounts whose
// seed files hold the same 40 bytes are then the GUI's user one after the
// other: each gets a root of its own (keys unlike, though the generator was
// seeded alike), its copy in the account's folder, and one notice in its
// window that says where the copy is and that older roots must go. Each
// account's client, trusting its own copy alone, accepts its own host
// certificates (`openssl verify -purpose sslserver`, as that account) for a
// bank-like name, an IP address and "localhost", and refuses the other
// account's as the certificate of an unknown issuer. The roots have one
// subject but are told apart by key (subject and authority key
// identifiers): with both roots in one store each host certificate
// verifies by its own. HTTPS through the service's proxy port verifies
// under the account's own root, and under both (`openssl s_client` and
// curl). The first account back at the GUI keeps its root and is not told
// again.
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
#include "config/vrt_params.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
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

// What a store of the local CA holds (the shared one, or an account's
// folder), read through the core library's store: the service's own store
// functions would start a command handler in the test's process, which
// would take the service's socket name.
struct StoredRoot {
    Certificate certificate;
    int32_t keyStorageType = -1;
};

constexpr char kSharedRoots[] = "/etc/vrt/cert/tlsca";

std::string accountRoots(const Account &account)
{
    return std::string(kSharedRoots) + "/accounts/" + std::to_string(account.uid);
}

std::vector<StoredRoot> storedCertificates(const std::string &folder = kSharedRoots)
{
    VrtParamsStruct folders;
    folders.tls_ca_cert_dir = folder;
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(
        CertStorage::Open("root", CertStorage::CT_TLSCA, folders));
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

// The host certificates in `account`'s store, by subject.
std::map<std::string, Certificate> hostCertificates(const Account &account)
{
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(account.name, CertStorage::CT_RES));
    EXPECT_NE(storage, nullptr);
    std::list<int> indexes;
    std::map<std::string, Certificate> hosts;
    if (!storage || storage->List(indexes) < 0)
        return hosts;
    for (const int index : indexes) {
        std::vector<char> der;
        if (storage->getPublicContainer(der, index) >= 0) {
            const Certificate host(der);
            hosts[host.getSubjectName()] = host;
        }
    }
    return hosts;
}

std::string publicKeyOf(const Certificate &certificate)
{
    std::unique_ptr<X509, decltype(&X509_free)> x509(certificate.getX509(), X509_free);
    unsigned char *der = nullptr;
    const int size = x509 ? i2d_PUBKEY(X509_get0_pubkey(x509.get()), &der) : -1;
    std::string key = size > 0 ? std::string(reinterpret_cast<char *>(der), static_cast<size_t>(size)) : "";
    OPENSSL_free(der);
    return key;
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
    ASSERT_EQ(::chmod(hostFile.c_str(), 0644), 0);
    const vrt::test::CommandResult verified = vrt::test::runCommand(
        as(account, {"openssl", "verify", "-CAfile", rootFile, "-verify_hostname", resource, hostFile}));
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

// The notices about a new local root that the GUI received.
std::vector<std::string> rootNotices(vrt::test::UserPeer &gui)
{
    std::vector<std::string> notices;
    for (const vrt::test::PeerFrame &frame : gui.frames())
        if (frame.code == 33 && frame.payload.find("was made for your account") != std::string::npos)
            notices.push_back(frame.payload);
    return notices;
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

std::string slotName(int index)
{
    char slot[8];
    std::snprintf(slot, sizeof slot, "%04x", index);
    return slot;
}

// The names each account's host certificates are made for.
const std::vector<std::string> kHosts = {VrttlsdSandbox::kResource, "bank.test", "127.0.0.1", "localhost"};

void sharedRootsThenTwoGuiUsers(VrttlsdSandbox &tls)
{
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kFirst.name, kFirst.uid));
    ASSERT_NO_FATAL_FAILURE(tls.addAccount(kSecond.name, kSecond.uid));
    VrttlsdSandbox::Options options;
    options.guiUser = kFirst.name;
    options.seed = std::string(40, '\x5a');
    options.moreResourceHosts = {"bank.test", "127.0.0.1", "localhost"};
    ASSERT_NO_FATAL_FAILURE(tls.prepare(options));
    ASSERT_NO_FATAL_FAILURE(tls.prepareGuiUser(kSecond.name));
    // The older roots are made here, with OpenSSL drawing from the
    // service's random source.
    ASSERT_TRUE(vrt::test::seedConnectionRandom());

    // The oldest layout: its root's key in the first user's folder, and a
    // host certificate that root signed in the first user's store.
    Certificate oldest;
    SecContainer oldestKey;
    const int oldestIndex = local_ca::olderLayoutRoot(kFirst.name, oldest, oldestKey);
    ASSERT_GE(oldestIndex, 0);
    const crypto_utils::IssuedCertificate oldHost =
        crypto_utils::issue(VrttlsdSandbox::kResource, crypto_utils::drawSerialNumber(), oldest, oldestKey);
    ASSERT_TRUE(oldHost.certificate.hasCertificate());
    {
        std::unique_ptr<CertStorage, keytest::StorageCloser> hosts(CertStorage::Open(kFirst.name, CertStorage::CT_RES));
        ASSERT_NE(hosts, nullptr);
        const std::vector<char> &der = oldHost.certificate.getDer();
        ASSERT_GE(hosts->Add(keytest::sec(std::string(der.begin(), der.end())), nullptr), 0);
    }
    const std::string oldKeyFile = std::string("/home/") + kFirst.name + "/.vrt/key/res/" + slotName(oldestIndex) + "/key";
    const FileState oldKeyBefore = stateOf(oldKeyFile);
    ASSERT_EQ(oldKeyBefore.st.st_uid, kFirst.uid);
    // The layout that followed: one root for all, its key the service's.
    Certificate shared;
    SecContainer sharedKey;
    const int sharedIndex = local_ca::olderLayoutRoot("", shared, sharedKey);
    ASSERT_GE(sharedIndex, 0);
    const vrt::test::Bytes sharedKeyFile = vrt::test::readFile("/etc/vrt/key/" + slotName(sharedIndex) + "/key");
    ASSERT_FALSE(sharedKeyFile.empty());
    // Whether a slot of the service's key folder still holds that key (its
    // slot may serve a new key now).
    const auto sharedKeyKept = [&sharedKeyFile] {
        for (const auto &slot : std::filesystem::directory_iterator("/etc/vrt/key"))
            if (vrt::test::readFile(slot.path().string() + "/key") == sharedKeyFile)
                return true;
        return false;
    };
    ASSERT_EQ(storedCertificates().size(), 2u);

    vrt::test::DatagramPeer vpn(service_test::kVpn);
    vpn.script(72, {{66, "0"}});
    vpn.script(73, {{74, "0"}});
    std::unique_ptr<vrt::test::UserPeer> gui = startGui(kFirst);
    ASSERT_TRUE(tls.startVrttlsd()) << tls.vrttlsdOutput();
    // The account's GUI turn that began after `from` in the log, up to its
    // refreshed certificates.
    const auto online = [&tls](const Account &account, std::size_t from) {
        const std::string line = std::string("Frontend is online (username: \"") + account.name + "\")";
        return vrt::test::waitUntil(
            [&] {
                const std::string log = tls.log();
                const std::size_t at = log.find(line, from);
                return at != std::string::npos && log.find("User certs refreshed", at) != std::string::npos;
            },
            120);
    };
    ASSERT_TRUE(online(kFirst, 0)) << tls.log();

    // The shared store is empty: both old roots left it, the service's
    // key of the second with it; the user's key file is as it was.
    EXPECT_TRUE(storedCertificates().empty()) << tls.log();
    EXPECT_FALSE(sharedKeyKept());
    EXPECT_NE(tls.log().find("has no key in the service's key folder (key storage type 10, index " +
                             std::to_string(oldestIndex) + ")"),
              std::string::npos)
        << tls.log();
    EXPECT_NE(tls.log().find("The local root of serial number " + shared.getSerialNumber() +
                             " was trusted for every account"),
              std::string::npos)
        << tls.log();
    EXPECT_TRUE(same(stateOf(oldKeyFile), oldKeyBefore)) << oldKeyFile;

    vrt::test::TempDir scratch;
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    std::map<std::string, Certificate> roots;
    std::map<std::string, std::map<std::string, Certificate>> hosts;
    // The account's own root: in its store of the service's, its copy in
    // its folder, and the one notice that says where the copy is.
    const auto ownRoot = [&](const Account &account, vrt::test::UserPeer &window) {
        SCOPED_TRACE(account.name);
        struct stat st {};
        ASSERT_EQ(::lstat(accountRoots(account).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        const std::vector<StoredRoot> stored = storedCertificates(accountRoots(account));
        ASSERT_EQ(stored.size(), 1u) << tls.log();
        const Certificate root = stored.front().certificate;
        EXPECT_EQ(root.getSubjectName(), crypto_utils::kLocalRootName);
        EXPECT_EQ(stored.front().keyStorageType, TLS_CA);
        const std::string copy = std::string("/home/") + account.name + "/.vrt/cert/VarmondeTLSClientRoot.pem";
        const FileState copied = stateOf(copy);
        EXPECT_EQ(copied.st.st_uid, account.uid);
        EXPECT_EQ(copied.st.st_mode & 0777, 0644u);
        EXPECT_EQ(std::string(copied.bytes.begin(), copied.bytes.end()), root.getPem());
        ASSERT_TRUE(vrt::test::waitUntil([&] { return !rootNotices(window).empty(); }, 20));
        const std::vector<std::string> notices = rootNotices(window);
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("(serial number " + root.getSerialNumber() + ") was made for your account: "
                                  "import it from \"" + copy + "\""),
                  std::string::npos)
            << notices[0];
        EXPECT_NE(notices[0].find("remove from them any older \"VarmondeTLSClientRoot\""), std::string::npos);
        roots[account.name] = root;
        hosts[account.name] = hostCertificates(account);
        ASSERT_NO_FATAL_FAILURE(httpsThroughTheService(account, scratch, copy, tls.log()));
    };
    ASSERT_NO_FATAL_FAILURE(ownRoot(kFirst, *gui));

    // The first GUI quits, the second account's comes.
    // The account's GUI quits: the service has seen it go once the log
    // says so after `from`.
    const auto quit = [&tls, &gui] {
        const std::size_t from = tls.log().size();
        gui.reset();
        ASSERT_EQ(::unlink(kFrontendPidFile), 0);
        ASSERT_TRUE(vrt::test::waitUntil(
            [&] { return tls.log().find("Frontend is offline", from) != std::string::npos; }, 30))
            << tls.log();
    };
    ASSERT_NO_FATAL_FAILURE(quit());
    std::size_t from = tls.log().size();
    gui = startGui(kSecond);
    ASSERT_TRUE(online(kSecond, from)) << tls.log();
    ASSERT_NO_FATAL_FAILURE(ownRoot(kSecond, *gui));

    // The same seed at each turn, yet two keys.
    EXPECT_TRUE(publicKeyOf(roots[kFirst.name]) != publicKeyOf(roots[kSecond.name]))
        << "both accounts' roots have one key";
    EXPECT_FALSE(publicKeyOf(roots[kFirst.name]).empty());
    EXPECT_TRUE(storedCertificates().empty());

    // Each account's client, trusting its own root alone, accepts its own
    // host certificates and refuses the other account's.
    for (const Account &client : {kFirst, kSecond}) {
        for (const Account &issuedFor : {kFirst, kSecond}) {
            for (const std::string &host : kHosts) {
                SCOPED_TRACE(std::string(client.name) + " verifies " + issuedFor.name + "'s " + host);
                const auto found = hosts[issuedFor.name].find(host);
                ASSERT_NE(found, hosts[issuedFor.name].end()) << tls.log();
                const std::string file = scratch.file(std::string(issuedFor.name) + "-" + host + ".pem");
                ASSERT_NO_FATAL_FAILURE(writePem(file, {found->second}));
                const bool address = host == "127.0.0.1";
                const vrt::test::CommandResult verified = vrt::test::runCommandCapturingErrors(
                    as(client, {"openssl", "verify", "-purpose", "sslserver", "-CAfile",
                                std::string("/home/") + client.name + "/.vrt/cert/VarmondeTLSClientRoot.pem",
                                address ? "-verify_ip" : "-verify_hostname", host, file}));
                const std::string said = verified.output + verified.errors;
                EXPECT_EQ(verified.status == 0, client.uid == issuedFor.uid) << said;
                // Refused as another root's certificate, which it is: not
                // as one whose signature is wrong.
                if (client.uid != issuedFor.uid) {
                    EXPECT_NE(said.find("unable to get local issuer certificate"), std::string::npos) << said;
                    EXPECT_EQ(said.find("signature failure"), std::string::npos) << said;
                }
            }
        }
    }

    // Both roots have one subject and are told apart by key: each root's
    // subject key identifier is the authority key identifier of each of its
    // hosts, and the two differ.
    const auto keyIdentifier = [&scratch](const Certificate &certificate, const char *header) {
        const std::string file = scratch.file("described.pem"), pem = certificate.getPem();
        vrt::test::writeFile(file, vrt::test::Bytes(pem.begin(), pem.end()));
        return vrt::test::opensslTextField(vrt::test::runOpenssl({"x509", "-in", file, "-noout", "-text"}).output,
                                           header);
    };
    std::map<std::string, std::string> rootIds;
    for (const Account &account : {kFirst, kSecond}) {
        SCOPED_TRACE(account.name);
        const std::string id = keyIdentifier(roots[account.name], "X509v3 Subject Key Identifier:");
        EXPECT_EQ(id.size(), 59u) << id;
        for (const auto &host : hosts[account.name])
            EXPECT_EQ(keyIdentifier(host.second, "X509v3 Authority Key Identifier:"), id) << host.first;
        rootIds[account.name] = id;
    }
    EXPECT_NE(rootIds[kFirst.name], rootIds[kSecond.name]);

    // A store that holds both roots, in either order: each account's host
    // certificates verify by the root that signed them, and HTTPS through
    // the service verifies for the GUI's user of the moment.
    const std::string bothRoots[] = {scratch.file("both.pem"), scratch.file("both-reversed.pem")};
    ASSERT_NO_FATAL_FAILURE(writePem(bothRoots[0], {roots[kFirst.name], roots[kSecond.name]}));
    ASSERT_NO_FATAL_FAILURE(writePem(bothRoots[1], {roots[kSecond.name], roots[kFirst.name]}));
    for (const std::string &both : bothRoots) {
        SCOPED_TRACE(both);
        for (const Account &issuedFor : {kFirst, kSecond}) {
            for (const std::string &host : kHosts) {
                SCOPED_TRACE(std::string(issuedFor.name) + "'s " + host);
                const std::string file = scratch.file(std::string(issuedFor.name) + "-" + host + ".pem");
                const vrt::test::CommandResult verified = vrt::test::runCommand(
                    as(issuedFor, {"openssl", "verify", "-purpose", "sslserver", "-CAfile", both,
                                   host == "127.0.0.1" ? "-verify_ip" : "-verify_hostname", host, file}));
                EXPECT_EQ(verified.status, 0) << verified.output;
            }
        }
        ASSERT_NO_FATAL_FAILURE(httpsThroughTheService(kSecond, scratch, both, tls.log()));
    }

    // The first account is back: its root is kept, and nothing more is said.
    ASSERT_NO_FATAL_FAILURE(quit());
    from = tls.log().size();
    gui = startGui(kFirst);
    ASSERT_TRUE(online(kFirst, from)) << tls.log();
    const std::vector<StoredRoot> kept = storedCertificates(accountRoots(kFirst));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().certificate, roots[kFirst.name]);
    EXPECT_TRUE(rootNotices(*gui).empty());

    const std::string log = tls.log();
    EXPECT_EQ(log.find("Cannot get private key"), std::string::npos) << log;
    EXPECT_EQ(tls.stopVrttlsd(), 0) << log;
    EXPECT_TRUE(same(stateOf(oldKeyFile), oldKeyBefore)) << oldKeyFile;
}

TEST(TlsServiceLocalRoot, SharedRootsGiveWayAndEachGuiUserGetsARootOfItsOwn)
{
    const std::string unavailable = service_test::otherAccountUnavailable();
    if (!unavailable.empty())
        GTEST_SKIP() << unavailable;
    const vrt::test::TlsPki &pki = *vrt::test::tlsPki();
    EXPECT_EQ(vrt::test::runWithVrttlsd(pki, sharedRootsThenTwoGuiUsers), 0)
        << "the part in the sandbox failed (its messages are above)";
}

} // namespace

} // namespace service_local_root_test
