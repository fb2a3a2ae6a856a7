#include "vrtd_sandbox.h"

#include "gost_pki.h"
#include "login_records.h"
#include "integrity/installation.h"
#include "integrity/storage.h"
#include "log/targets.h"
#include "pki_maker.h"
#include "sandbox.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vrt::test {

namespace {

constexpr char kStandInPortFile[] = "/run/v4_standin.port";
constexpr char kStandInOutput[] = "/tmp/v4_standin.out";
constexpr char kVrtdOutput[] = "/tmp/vrtd.out";
constexpr char kPidFile[] = "/var/run/vrtd.pid";
constexpr char kEtcCopy[] = "/run/vrt-sandbox-etc";
// The sanitizer's reports of the service programs, one file per process.
constexpr char kSanitizerLog[] = "/var/log/vrtd-sanitizer";

// Missing parent folders are made first because ofstream does not create them. An existing file is
// replaced whole, and a failed write is not reported.
void put(const std::string &path, const std::string &text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
}

void stop(pid_t &pid, int signal)
{
    // The guard matters: kill() with 0 signals the caller's own process group and with -1 every
    // process it may reach. Resetting the pid after the wait makes a second call do nothing, so a
    // stop can be followed by the destructor.
    if (pid <= 0)
        return;
    kill(pid, signal);
    childExitStatus(pid);
    pid = -1;
}

// /etc as a copy on a tmpfs of its own: what the service writes there
// (the resolver file, renamed in place) stays in the sandbox. Without it
// nothing else may run.
void copyEtc()
{
    // The order is fixed: the tmpfs is mounted aside and filled while /etc still shows the
    // machine's files, and only then bound over it. Binding first would hide the source of the
    // copy. The result of mkdir is ignored because a missing folder makes the mount fail.
    mkdir(kEtcCopy, 0755);
    if (mount("tmpfs", kEtcCopy, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
        runCommand({"cp", "-a", "/etc/.", kEtcCopy}).status != 0 ||
        mount(kEtcCopy, "/etc", nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("vrtd sandbox: cannot put /etc on a tmpfs");
}

// The user's certificate for the shared user key, valid from now: the
// service refuses a key whose usage period (taken from the validity) ended.
// "" when openssl could not make it.
std::string userCertificate(const v4test::CredPki &pki)
{
    // The fixture is a small CA database plus two openssl runs: a request for the shared user key,
    // then its signing by the base CA. index.txt and serial must exist before "openssl ca" runs,
    // and -batch keeps it from asking questions. The policy names commonName alone, so the
    // certificate's subject keeps CN=Vpn Worker and drops O=Org.
    const std::string dir = sharedFixtureDir("vrtd-sandbox-user", [&pki](const std::string &d) {
        writeTextFile(d + "/index.txt", "");
        writeTextFile(d + "/serial", "7A01\n");
        writeTextFile(d + "/ca.cnf", "[ca]\ndefault_ca = CA_default\n[CA_default]\ndir = " + d +
                                         "\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\ncertificate = " +
                                         pki.base->caPem + "\nprivate_key = " + pki.base->caKey +
                                         "\nserial = $dir/serial\ndefault_md = md_gost12_256\npolicy = any\n"
                                         "unique_subject = no\n[any]\ncommonName = supplied\n"
                                         "[user_ext]\nbasicConstraints = CA:FALSE\n"
                                         "keyUsage = digitalSignature, keyEncipherment\n"
                                         "extendedKeyUsage = clientAuth\n");
        return runOpenssl({"req", "-new", "-key", pki.base->userKey, "-subj", "/CN=Vpn Worker/O=Org", "-out",
                           d + "/user.csr"})
                       .status == 0 &&
               runOpenssl({"ca", "-config", d + "/ca.cnf", "-batch", "-notext", "-in", d + "/user.csr", "-out",
                           d + "/user.pem", "-extensions", "user_ext", "-days", "365"})
                       .status == 0;
    });
    return dir.empty() ? dir : dir + "/user.pem";
}

// The service's exit status, with what a sanitizer reported about it on
// the test's output when it did not end cleanly.
int ended(int status)
{
    if (status != 0)
        std::fprintf(stderr, "the service ended with %d\n%s", status, VrtdSandbox::sanitizerReports().c_str());
    return status;
}

} // namespace

// The /etc copy precedes everything that writes below /etc, so /etc/vrt, the name service setup
// and the accounts land in the copy. Each failed mount throws, as continuing would write to the
// machine's own folders.
VrtdSandbox::VrtdSandbox()
{
    // Reaps the daemon that the service's start forks off.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (runCommand({"ip", "link", "set", "lo", "up"}).status != 0)
        throw std::runtime_error("vrtd sandbox: cannot bring lo up");
    copyEtc();
    // The users' files (root's own too) and the installation go nowhere
    // else.
    for (const char *folder : {"/home", "/boot", "/opt", "/root"})
        if (mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV,
                  std::strcmp(folder, "/root") == 0 ? "mode=0700" : "mode=0755") != 0)
            throw std::runtime_error(std::string("vrtd sandbox: cannot mount ") + folder);
    mkdir("/etc/vrt", 0755);
    // Restricting lookups to files makes getpwnam() answer from the passwd file written next, not
    // from other name services of the machine.
    overlayFile("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
    writeAccounts();
}

// The service goes before the server it may be connected to. Pids that were never set or were
// already stopped are skipped.
VrtdSandbox::~VrtdSandbox()
{
    stop(service, SIGKILL);
    stop(standIn, SIGKILL);
}

// The text is built whole on each call, so lines passed earlier must be passed again to stay. Each
// extra line needs its own newline. The uid doubles as the group id:
// "worker:x:1000:1000::/home/worker:/bin/sh".
void VrtdSandbox::writeAccounts(const std::string &moreLines)
{
    const std::string id = std::to_string(kUid);
    overlayFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                               "daemon:x:1:1::/usr/sbin:/usr/sbin/nologin\n" +
                                   std::string(kUser) + ":x:" + id + ":" + id + "::/home/" + kUser + ":/bin/sh\n" +
                                   moreLines);
}

// The files are put in place before the checksums are computed, and the closing check() must find
// 0 differences. A failed ASSERT returns from this function only, so the caller goes on unless it
// looks for a fatal failure.
void VrtdSandbox::installClient()
{
    put(kInstalledProgram, std::string(5000, 'd'));
    vrt::integrity::Container client("client");
    client.addList({kInstalledProgram});
    ASSERT_TRUE(vrt::integrity::compute(client));
    vrt::integrity::XmlStorage orig;
    orig.add(client).store("/etc/vrt/.orig.csum");
    ASSERT_TRUE(orig.good());
    put("/etc/vrt/defconfig", "<CONFIG>\n</CONFIG>\n");
    put("/opt/halderin/storage/etc/libstorage.ini", "");
    put("/boot/grub/grub.cfg", "menuentry");
    ASSERT_TRUE(vrt::integrity::compute());
    ASSERT_EQ(vrt::integrity::check(), 0);
    mkdir("/etc/vrt/key", 0755);
}

bool VrtdSandbox::startStandIn(bool block)
{
    const v4test::CredPki *pki = v4test::credPki();
    if (!pki) {
        std::ofstream(kStandInOutput, std::ios::app) << "openssl has no GOST\n";
        return false;
    }
    std::remove(kStandInPortFile);
    std::vector<std::string> args = {"v4_standin", pki->serverPem, pki->serverKey, kStandInPortFile};
    if (block)
        args.push_back("block");
    standIn = spawnProgram(VRTD_SANDBOX_STANDIN, args, {}, kStandInOutput);
    if (standIn <= 0 || !waitUntil([] { return !readText(kStandInPortFile).empty(); }, 60))
        return false;
    // atoi() gives 0 for text that is no number, which counts as a failure here; 0 also means "no
    // server" to makeUser and makeAccount.
    port = static_cast<uint16_t>(std::atoi(readText(kStandInPortFile).c_str()));
    return port != 0;
}

std::string VrtdSandbox::standInOutput() const
{
    return readText(kStandInOutput);
}

void VrtdSandbox::dropStandInConnection() const
{
    if (standIn > 0)
        kill(standIn, SIGUSR1);
}

namespace {

// The account's files through make_fixture, in its home (made, 0700, when
// missing).
bool makeFixture(const std::string &user, uid_t uid, const std::string &certificate, uint16_t server, int servers)
{
    // The pointer is used unchecked: callers get here only with a certificate path that is not
    // empty, which they cannot have without the PKI.
    const v4test::CredPki *pki = v4test::credPki();
    const passwd *entry = getpwnam(user.c_str());
    if (!entry || !entry->pw_dir)
        return false;
    const std::string home = entry->pw_dir;
    mkdir(home.c_str(), 0700);
    // A home that already exists makes mkdir fail harmlessly, while one that could not be made is
    // caught here.
    if (chown(home.c_str(), uid, uid) != 0)
        return false;
    const pid_t maker =
        spawnProgram(VRTD_SANDBOX_MAKE_FIXTURE,
                     {"make_fixture", std::to_string(server), certificate, pki->base->userKey, pki->bundle("ca"),
                      pki->serverPem, user, std::to_string(servers)},
                     {}, "/tmp/make_fixture.out");
    return maker > 0 && childExitStatus(maker) == 0;
}

} // namespace

bool VrtdSandbox::makeAccount(const std::string &user, uid_t uid, uint16_t serverPort, int servers)
{
    const v4test::CredPki *pki = v4test::credPki();
    const std::string certificate = pki ? userCertificate(*pki) : std::string();
    const uint16_t server = serverPort ? serverPort : port;
    return !certificate.empty() && server != 0 && makeFixture(user, uid, certificate, server, servers);
}

bool VrtdSandbox::makeUser(uint16_t serverPort, int servers)
{
    const v4test::CredPki *pki = v4test::credPki();
    const std::string certificate = pki ? userCertificate(*pki) : std::string();
    const uint16_t server = serverPort ? serverPort : port;
    if (certificate.empty() || server == 0)
        return false;
    // The session is written only once certificate and server are known, so an early failure
    // leaves the sessions as they were.
    logIn(kUser);
    return makeFixture(kUser, kUid, certificate, server, servers);
}

void VrtdSandbox::logIn(const std::string &user)
{
    writeSessions({user});
}

std::vector<std::string> VrtdSandbox::serviceEnvironment()
{
    std::vector<std::string> environment = {std::string("LD_LIBRARY_PATH=") + VRTD_SANDBOX_STORAGE_DIR};
    // A thread still running when the service ends is a fault of its stop:
    // ThreadSanitizer reports it and the exit status becomes 66. Its
    // reports go to a file of the sandbox's own (sanitizerReports()).
    if (underThreadSanitizer()) {
        // Options already set are kept in front, joined by a colon; an unset or empty variable
        // adds no stray colon.
        const char *options = std::getenv("TSAN_OPTIONS");
        environment.push_back(std::string("TSAN_OPTIONS=") + (options && *options ? std::string(options) + ":" : "") +
                              "report_thread_leaks=1:suppressions=" VRT_TSAN_SUPPRESSIONS ":log_path=" + kSanitizerLog);
    }
    return environment;
}

std::string VrtdSandbox::sanitizerReports()
{
    // The sanitizer appends the process id to log_path, so files are matched by prefix, such as
    // vrtd-sanitizer.4711. The reports are joined in directory order, which is unspecified.
    std::string reports;
    for (const auto &entry : std::filesystem::directory_iterator(std::filesystem::path(kSanitizerLog).parent_path()))
        if (entry.path().filename().string().rfind(std::filesystem::path(kSanitizerLog).filename().string(), 0) == 0)
            reports += readText(entry.path().string());
    return reports;
}

bool VrtdSandbox::startVrtd(const std::vector<std::string> &args, const std::vector<std::string> &environment)
{
    std::vector<std::string> argv = {"vrtd"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> variables = serviceEnvironment();
    variables.insert(variables.end(), environment.begin(), environment.end());
    // A service started again logs its start line after the earlier one's.
    const size_t earlier = log().size();
    const pid_t started = spawnProgram(VRTD_SANDBOX_VRTD, argv, variables, kVrtdOutput);
    if (started <= 0)
        return false;
    if (args.empty()) {
        // The parent ends once the daemon runs; the daemon names itself in
        // the pid file.
        if (childExitStatus(started) != 0 || !waitUntil([] { return !readText(kPidFile).empty(); }, 60))
            return false;
        // The daemon is not a direct child, but the subreaper setting of the constructor hands it
        // to this process once its parent ends, so its exit status can be waited for.
        service = static_cast<pid_t>(std::atoi(readText(kPidFile).c_str()));
    } else {
        service = started;
    }
    // The search starts at the old log length: with 1200 bytes logged before, a start line at 300
    // does not count. On a timeout the pid stays stored, so the service can still be stopped.
    return waitUntil([&] { return log().find(kStartLine, earlier) != std::string::npos; }, 60);
}

int VrtdSandbox::stopVrtd()
{
    if (service <= 0)
        return -1;
    const pid_t stopper = spawnProgram(VRTD_SANDBOX_VRTD, {"vrtd", "stop"}, serviceEnvironment(), kVrtdOutput);
    const int stopped = stopper > 0 ? childExitStatus(stopper) : -1;
    const int status = ended(childExitStatus(service));
    service = -1;
    // A failed stop command takes precedence: 1 from the command and 0 from the service give 1,
    // while 0 and 66 give 66.
    return stopped != 0 ? stopped : status;
}

int VrtdSandbox::terminateVrtd(int signal)
{
    if (service <= 0)
        return -1;
    kill(service, signal);
    const int status = ended(childExitStatus(service));
    // Forgetting the reaped pid keeps a later stop from signalling an unrelated process that got
    // the same number.
    service = -1;
    return status;
}

int VrtdSandbox::crashVrtd(int signal, pid_t thread)
{
    return crashThread(service, thread, signal);
}

void VrtdSandbox::killVrtd()
{
    // The exit status is dropped and no sanitizer reports are printed, since a killed service
    // cannot end cleanly.
    stop(service, SIGKILL);
}

VrtdSandbox::Network VrtdSandbox::network()
{
    Network now;
    // The newline in the pattern ends the name, so a table whose name merely begins with quillan
    // does not match.
    now.blockingTable = runCommand({"nft", "list", "tables"}).output.find("table inet quillan\n") != std::string::npos;
    const std::string output = runCommand({"iptables", "-t", "filter", "-S", "OUTPUT"}).output;
    for (size_t at = output.find("-j VQR-REDIRECTOR"); at != std::string::npos;
         at = output.find("-j VQR-REDIRECTOR", at + 1))
        ++now.hooks;
    const std::string links = runCommand({"ip", "-o", "link", "show"}).output;
    for (size_t at = links.find(": vrt"); at != std::string::npos; at = links.find(": vrt", at + 1))
        now.tunnels.push_back(links.substr(at + 2, links.find(':', at + 2) - at - 2));
    now.resolver = readText("/etc/resolv.conf");
    return now;
}

bool VrtdSandbox::createRedirectionChain()
{
    // iptables refuses to create a chain that exists, so a second call returns false.
    return runCommand({"iptables", "-t", "filter", "-N", "VQR-REDIRECTOR"}).status == 0;
}

CommandResult VrtdSandbox::stopCommand() const
{
    // The stored pid is left alone and the service is not waited for, unlike in stopVrtd().
    return runCommand({VRTD_SANDBOX_VRTD, "stop"});
}

CommandResult VrtdSandbox::runAnother(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {VRTD_SANDBOX_VRTD};
    argv.insert(argv.end(), args.begin(), args.end());
    // The call blocks until the program ends and stores no pid, so the arguments must be ones with
    // which it ends by itself.
    return runCommand(argv);
}

std::string VrtdSandbox::vrtdOutput() const
{
    return readText(kVrtdOutput);
}

std::string VrtdSandbox::log() const
{
    return readText(kLogFile);
}

bool VrtdSandbox::waitForLog(const std::string &text, int seconds) const
{
    return waitForFileText(kLogFile, text, seconds);
}

std::string VrtdSandbox::userLog(uid_t uid) const
{
    return readText(vrt::log::targets::userFilePath(kLogFile, uid));
}

bool VrtdSandbox::waitForUserLog(uid_t uid, const std::string &text, int seconds) const
{
    return waitForFileText(vrt::log::targets::userFilePath(kLogFile, uid), text, seconds);
}

} // namespace vrt::test
