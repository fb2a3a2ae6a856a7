#include "vrttlsd_sandbox.h"

#include "entropy_seed.h"
#include "key_container_fixtures.h"
#include "pki_maker.h"
#include "private_network.h"
#include "sandbox.h"
#include "tls_pki.h"
#include "web_stand_in.h"

#include "log/targets.h"
#include "settings/general_settings.h"
#include "settings/global_settings.h"
#include "settings/public_settings.h"
#include "settings/user_settings.h"

#include <crypto/hlcrypt_random.h>

#include <gtest/gtest.h>

#include <linux/magic.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace vrt::test {

namespace {

constexpr char kOutput[] = "/tmp/vrttlsd.out";
// The pid files the service watches: the GUI's and the VPN service's. A
// real VPN service of the sandbox names itself in its own.
constexpr char kFrontendPidFile[] = "/tmp/vrtg.pid";
constexpr char kVpnPidFile[] = "/var/run/vrtd.pid";
// A sanitizer's report of the daemon would go to its standard error, which
// a daemon closes: under a sanitizer build the reports go to files of the
// sandbox ("<prefix>.<pid>") instead, whatever else the caller's options say.
constexpr char kSanitizerLogName[] = "vrttlsd-sanitizer";
constexpr char kSanitizerLog[] = "/var/log/vrttlsd-sanitizer";

// Puts log_path after the caller's own options, since a sanitizer takes the last value of a
// repeated option. With ASAN_OPTIONS set to "detect_leaks=0" the result is
// "ASAN_OPTIONS=detect_leaks=0:log_path=/var/log/vrttlsd-sanitizer"; an unset or empty variable
// adds no leading colon.
std::string withSanitizerLog(const char *variable)
{
    const char *options = std::getenv(variable);
    return std::string(variable) + "=" + (options && *options ? std::string(options) + ":" : "") +
           "log_path=" + kSanitizerLog;
}

// Gives no pid for an empty text or one that std::stol rejects by throwing, so a caller can poll
// while the file is still being written. A newline after the number does no harm, as stol stops at
// the first character that is no digit.
std::optional<pid_t> pidFromFile()
{
    const std::string text = readText(VrttlsdSandbox::kPidFile);
    if (text.empty())
        return std::nullopt;
    try {
        return static_cast<pid_t>(std::stol(text));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// The daemon is no child of the test: a process that ended is a zombie of
// whoever adopted it, or gone.
bool alive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    // The state follows the name, which may hold anything but ends at the
    // last parenthesis.
    const std::size_t nameEnd = stat.rfind(')');
    // In "41 (a) b) S 1" the last parenthesis is followed by a space and then the state, hence the
    // offset of 2. The npos test has to come first, because npos + 2 would wrap round to 1. A
    // process that is gone leaves no text to search and counts as not alive.
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z';
}

// A file already there is kept, so the pid of a real VPN service is not overwritten. The callers
// write "1", the pid of a process that exists as long as its pid namespace does.
void putIfAbsent(const std::string &path, const std::string &text)
{
    if (::access(path.c_str(), F_OK) != 0)
        std::ofstream(path) << text;
}

// A certificate into the system's store or `user`'s, as the GUI's import
// leaves it.
void store(const std::string &user, CertStorage::CertType type, const std::string &derFile)
{
    // The closer releases the storage also when an assertion below returns early. Such a return
    // leaves only this function, which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    std::unique_ptr<CertStorage, keytest::StorageCloser> storage(CertStorage::Open(user, type));
    ASSERT_NE(storage, nullptr);
    ASSERT_GE(storage->Add(keytest::sec(readFile(derFile)), nullptr), 0) << derFile;
}

} // namespace

std::string VrttlsdSandbox::unavailable()
{
    if (!canIsolate())
        return "needs root for the sandbox (network and mount namespaces of its own)";
    const std::string missing = missingNetworkProgram();
    if (!missing.empty())
        return missing + " is not installed";
    if (!tlsPki())
        return "openssl has no GOST support";
    return {};
}

VrttlsdSandbox::VrttlsdSandbox(const TlsPki &pki) : pki(pki) {}

VrttlsdSandbox::~VrttlsdSandbox()
{
    // The alive() test also keeps the initial -1 away from kill(), where it would mean every
    // process the caller may signal.
    if (alive(daemon))
        ::kill(daemon, SIGKILL);
}

void VrttlsdSandbox::prepare(const Options &options)
{
    ASSERT_TRUE(privateHosts({{kResource, kResourceAddress}, {kServer, kServerAddress}}, "/etc/vrt"));
    // Kept before prepareUser runs, which takes the seed and the further resource hosts from here,
    // both now and in later prepareGuiUser calls.
    prepared = options;
    const std::string &user = options.guiUser;
    const passwd *account = ::getpwnam(user.c_str());
    ASSERT_NE(account, nullptr) << "no account " << user;
    const std::string home = account->pw_dir;
    if (account->pw_uid == 0) {
        // Only the service's own folders of the home are replaced: the
        // stand-in's python lives in the home too.
        for (const std::string &dir : {home + "/.vrt", home + "/.vqr"}) {
            ::mkdir(dir.c_str(), 0700);
            ASSERT_EQ(::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700"), 0) << dir;
        }
    } else {
        // statfs describes the file system that holds the folder, so a home passes whether it is a
        // mount itself or a plain folder on the tmpfs addAccount puts over /home.
        struct statfs where {};
        ASSERT_EQ(::statfs(home.c_str(), &where), 0) << home;
        ASSERT_EQ(where.f_type, TMPFS_MAGIC) << home << " is not on the sandbox's tmpfs";
    }
    // Parents stand before their children in the list, because mkdir makes one level only. A
    // folder that already exists is accepted.
    for (const char *dir : {"/etc/vrt/key", "/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca",
                            "/etc/vrt/cert/crl"})
        ASSERT_TRUE(::mkdir(dir, 0755) == 0 || errno == EEXIST) << dir;
    putIfAbsent(kFrontendPidFile, "1");
    putIfAbsent(kVpnPidFile, "1");

    for (const char *name : {"root256", "inter256"})
        ASSERT_NO_FATAL_FAILURE(store(user, CertStorage::CT_CA, pki.der(name)));
    // The global settings are the system's, root's whoever the user is.
    GlobalSettings global("root");
    global.data.use_nontransparent_proxy = true;
    // The port has to agree with the one spelled out in kProxy, which clients of the proxy are
    // given.
    global.data.port = kProxyPort;
    global.data.simple_mode = false;
    global.data.auto_update = true;
    ASSERT_TRUE(global.saveConfig());
    GeneralSettings general;
    // The crl folder made above stays empty here, so checking against revocation lists and
    // fetching them are both switched off.
    general.data.cert_check_against_crl = false;
    general.data.crl_auto_update = false;
    ASSERT_TRUE(general.saveConfig());
    ASSERT_NO_FATAL_FAILURE(prepareUser(user, options.keyPasswordExpired, certificateIndex));

    stand = std::make_unique<WebServiceStandIn>(pki.pem("server256"), pki.key("server256"));
    ASSERT_TRUE(stand->started());
    stand->put("/", kPage);
    // 304 is HTTP's "Not Modified", the answer that goes with the "current" update record
    // prepareUser writes and with the log line in kNotModified.
    stand->setCheckStatus(304);
    scratch = std::make_unique<TempDir>();
    serverRelay = relayFrom(kServerAddress, stand->tlsPort(), scratch->file("server-relay.log"));
    ASSERT_TRUE(serverRelay->running());
    int resourcePort = stand->tlsPort();
    if (options.resourceAsksForCertificate) {
        // The user's certificate verifies against the chain of its issuer.
        const std::string clientCas = scratch->file("client-cas.pem");
        writeTextFile(clientCas, readText(pki.pem("inter256")) + readText(pki.pem("root256")));
        resourcePort = stand->startClientAuthFront(clientCas);
        ASSERT_NE(resourcePort, 0);
    }
    resourceRelay = relayFrom(kResourceAddress, resourcePort, scratch->file("resource-relay.log"));
    ASSERT_TRUE(resourceRelay->running());
}

void VrttlsdSandbox::prepareUser(const std::string &user, bool keyPasswordExpired, int &index)
{
    writeSeed(crypto::gost_seed_len, user, prepared.seed);
    ASSERT_NO_FATAL_FAILURE(store(user, CertStorage::CT_AS, pki.der("server256")));
    keytest::seedGenerator();
    const keytest::Bytes scalar = keytest::scalarOf(pki.key("client256"), 32);
    ASSERT_EQ(scalar.size(), 32u);
    // 2 * 366 days are 63244800 seconds, which is more than two calendar years even when one of
    // them is a leap year. Otherwise the container gets a time of 0.
    const time_t passwordSet = keyPasswordExpired ? std::time(nullptr) - 2 * 366 * 24 * 3600 : 0;
    index = keytest::installUserKey(user, pki.der("client256"),
                                    keytest::pkcs15Container(scalar, kKeyPassword, passwordSet), kKeyContainer);
    ASSERT_GE(index, 0);
    PublicSettings pub(user);
    TlsServer server;
    // The same id links the server, each resource and the update record below; a resource with
    // another id would belong to no server in these settings.
    server.tlsServerId = kServerId;
    server.name = kServer;
    server.host = kServer;
    pub.data.servers = {server};
    ASSERT_TRUE(pub.saveConfig());
    UserSettings userSettings(user);
    Resource resource;
    resource.id = 1;
    // The type the service itself writes for an entry of "resources".
    resource.type = 1;
    resource.name = kResource;
    resource.host = kResource;
    resource.remotePort = 443;
    resource.tlsServerId = kServerId;
    userSettings.data.resources = {resource};
    // The first resource is reused as a template, so type, port 443 and server id carry over. The
    // id is the current count plus one: with one resource in the list the next hosts get 2 and 3.
    for (const std::string &host : prepared.moreResourceHosts) {
        resource.id = userSettings.data.resources.size() + 1;
        resource.name = resource.host = host;
        userSettings.data.resources.push_back(resource);
    }
    userSettings.data.updateUserInfo = {{kServerId, kUserCertificate, "current"}};
    ASSERT_TRUE(userSettings.saveConfig());
}

void VrttlsdSandbox::prepareGuiUser(const std::string &user)
{
    // The index is dropped, so userCertificateIndex() goes on describing the user of prepare().
    // The password is never an expired one here, whatever the options of prepare() said.
    int index = -1;
    prepareUser(user, false, index);
}

void VrttlsdSandbox::addAccount(const std::string &name, uid_t uid)
{
    // Mounted once only: a second tmpfs over /home would hide the homes of accounts added before.
    if (!homesMounted) {
        ASSERT_EQ(::mount("tmpfs", "/home", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0) << std::strerror(errno);
        homesMounted = true;
    }
    const std::string id = std::to_string(uid);
    const std::string home = "/home/" + name;
    // The new text starts from what /etc/passwd holds now, so accounts of earlier calls stay
    // known. For "ann" with uid 1001 the added line is "ann:x:1001:1001::/home/ann:/bin/sh".
    overlayFile("/etc/passwd", readText("/etc/passwd") + name + ":x:" + id + ":" + id + "::" + home + ":/bin/sh\n");
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0) << home;
    ASSERT_EQ(::chown(home.c_str(), uid, uid), 0) << home;
}

bool VrttlsdSandbox::startVrttlsd()
{
    // The program returns once its daemon has taken the pid file.
    const pid_t started = spawnProgram(VRTTLSD_SANDBOX_PROGRAM, {"vrttlsd"},
                                       {std::string("LD_LIBRARY_PATH=") + VRTTLSD_SANDBOX_STORAGE_DIR,
                                        withSanitizerLog("ASAN_OPTIONS"), withSanitizerLog("UBSAN_OPTIONS"),
                                        withSanitizerLog("TSAN_OPTIONS") + ":report_thread_leaks=1:suppressions=" VRT_TSAN_SUPPRESSIONS},
                                       kOutput);
    if (started <= 0 || childExitStatus(started) != 0)
        return false;
    // Leaving the pid file without a readable number for 60 seconds counts as a failed start, even
    // though the program itself returned 0.
    std::optional<pid_t> named;
    if (!waitUntil([&] { return (named = pidFromFile()).has_value(); }, 60))
        return false;
    daemon = *named;
    return alive(daemon);
}

bool VrttlsdSandbox::vrttlsdRunning() const
{
    return alive(daemon);
}

int VrttlsdSandbox::stopVrttlsd()
{
    const CommandResult stop = runCommand({VRTTLSD_SANDBOX_PROGRAM, "stop"});
    // On this and the next failure the pid is kept, so the destructor can still kill a daemon that
    // did not stop.
    if (stop.status != 0)
        return stop.status;
    if (!waitUntil([&] { return !alive(daemon); }, 60))
        return -1;
    // Forgotten as soon as the daemon has ended, since the system may give its pid to another
    // process. A pid file left behind still makes the stop a failure.
    daemon = -1;
    return ::access(kPidFile, F_OK) == 0 ? -1 : 0;
}

int VrttlsdSandbox::terminateVrttlsd(int signal)
{
    // kill() takes 0 as the caller's process group and -1 as every process it may signal, so a
    // daemon that was never started must not get this far.
    if (daemon <= 0 || ::kill(daemon, signal) != 0)
        return -1;
    if (!waitUntil([&] { return !alive(daemon); }, 60))
        return -1;
    daemon = -1;
    return ::access(kPidFile, F_OK) == 0 ? -1 : 0;
}

int VrttlsdSandbox::crashVrttlsd(int signal, pid_t thread)
{
    // The daemon's starter has ended: the sandbox, its subreaper, reaps it.
    return crashThread(daemon, thread, signal);
}

std::string VrttlsdSandbox::vrttlsdOutput() const
{
    return readText(kOutput);
}

std::string VrttlsdSandbox::log() const
{
    return readText(kLogFile);
}

std::string VrttlsdSandbox::userLog(uid_t uid) const
{
    return readText(vrt::log::targets::userFilePath(kLogFile, uid));
}

bool VrttlsdSandbox::waitForLog(const std::string &text, int seconds) const
{
    return waitForFileText(kLogFile, text, seconds);
}

std::string VrttlsdSandbox::sanitizerReports() const
{
    std::string reports;
    // rfind with position 0 matches at the start of the name only: "vrttlsd-sanitizer.4711" is
    // read, "old-vrttlsd-sanitizer.1" is not. The reports of all pids are joined in the order the
    // directory gives them.
    for (const auto &entry : std::filesystem::directory_iterator("/var/log"))
        if (entry.path().filename().string().rfind(kSanitizerLogName, 0) == 0)
            reports += readText(entry.path().string());
    return reports;
}

int runWithVrttlsd(const TlsPki &pki, const std::function<void(VrttlsdSandbox &)> &body)
{
    return runSandboxed([&](Sandbox &) {
        // Made outside the try block so that it still exists for the report check after an
        // exception. The check runs before the destructor; leaks are reported at a normal exit, so
        // a body that wants them covered has to stop the daemon itself.
        VrttlsdSandbox tls(pki);
        try {
            body(tls);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "exception: " << e.what();
        }
        EXPECT_EQ(tls.sanitizerReports(), "");
    });
}

} // namespace vrt::test
