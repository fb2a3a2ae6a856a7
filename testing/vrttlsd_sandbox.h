// The real TLS service (vrttlsd) at work in the daemons' sandbox, for the
// end-to-end tests of the service and of its clients (the GUI). Made inside
// the body of runSandboxed (root, own mount and network namespaces), next to
// a VrtdSandbox or alone (a scripted peer plays the VPN service then):
//
//   runSandboxed([](Sandbox &) {
//       VrttlsdSandbox tls(*tlsPki());   // skip first when unavailable() says why
//       tls.prepare();                   // network, root's stores, key, settings
//       tls.startVrttlsd();              // the program from the build tree
//       ... curl -x kProxy, a GUI on "/tmp/vrtguicmdm.soc" ...
//       tls.stopVrttlsd();               // `vrttlsd stop`
//   });
//
// The resource kResource and the access server kServer are the GOST
// web-service stand-in (standIn()) behind relays on port 443 of
// kResourceAddress and kServerAddress, named in a private hosts file. The
// GUI's user (root, or Options::guiUser) has the client certificate
// kUserCertificate in its user store and its key container kKeyContainer
// (password kKeyPassword) in its folder key storage; the stores hold the
// server's chain and the server's own certificate. That user's TLS settings
// list the one resource and the one server, with an update record the
// stand-in calls current: the service reads the settings of the user whose
// GUI answers it, and the GUI its own user's. Whatever is still running
// when the object goes is killed.
#pragma once

#include "test_util.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vrt::test {

struct TlsPki;
class WebServiceStandIn;

class VrttlsdSandbox {
public:
    static constexpr char kServerAddress[] = "10.78.0.1";
    static constexpr char kResourceAddress[] = "10.78.0.2";
    static constexpr char kResource[] = "res.test";
    static constexpr char kServer[] = "srv.test";
    static constexpr std::uint64_t kServerId = 7;
    static constexpr std::uint16_t kProxyPort = 15197;
    static constexpr char kProxy[] = "http://127.0.0.1:15197";
    // What the service answers a request for its resources with these
    // settings (both names resolve).
    static constexpr char kRecognizedResources[] = "Proxy\\res.test:443;Config\\srv.test:80";
    // The GUI's user unless Options::guiUser names another.
    static constexpr char kUser[] = "root";
    // The common name of the user's certificate, the name of its key
    // container and the container's password.
    static constexpr char kUserCertificate[] = "TLS Client 256";
    static constexpr char kKeyContainer[] = "update key";
    static constexpr char kKeyPassword[] = "pw";
    static constexpr char kLogFile[] = "/var/log/vrttls.log";
    static constexpr char kPidFile[] = "/var/run/vrttlsd.pid";
    static constexpr char kStopLine[] = "VQR Client TLS Service stopped";
    // What the first update check logs when the stand-in says nothing changed.
    static constexpr char kNotModified[] = "Finished with status \"NotModified\"";
    // The page the stand-in serves at the resource's "/".
    static constexpr char kPage[] = "The resource's page, fetched over GOST TLS\n";

    // Why the sandbox cannot run here (no root, a network program missing,
    // no GOST in openssl); empty when it can.
    static std::string unavailable();

    explicit VrttlsdSandbox(const TlsPki &pki);
    ~VrttlsdSandbox();
    VrttlsdSandbox(const VrttlsdSandbox &) = delete;
    VrttlsdSandbox &operator=(const VrttlsdSandbox &) = delete;

    struct Options {
        // The resource's server asks for the user's certificate: the
        // service asks the GUI which one and for its key's password.
        bool resourceAsksForCertificate = false;
        // The container's password was set two years ago: the service asks
        // the GUI for a new one the first time it opens the key.
        bool keyPasswordExpired = false;
        // The user whose GUI the service serves. Root's service folders get
        // a tmpfs of their own; another user's home must already be the
        // sandbox's (VrtdSandbox::makeUser makes one on its /home), so that
        // nothing is written into a real home.
        std::string guiUser = kUser;
        // The seed file's 40 bytes for every GUI user (prepareGuiUser's
        // too); fresh random bytes for each when empty.
        std::string seed;
        // More resources in every GUI user's settings, behind the access
        // server as kResource is: names its host certificates are made for.
        std::vector<std::string> moreResourceHosts;
    };
    // The network, root's service folders, stores, key and settings, the
    // stand-in and its relays. Failures are fatal failures of the test.
    void prepare(const Options &options);
    void prepare() { prepare(Options{}); }
    // Another account that becomes the GUI's user later, after prepare:
    // its seed, stores, key and settings as prepare gives the GUI's user.
    // Its home must already be the sandbox's (addAccount).
    void prepareGuiUser(const std::string &user);
    // An ordinary account `name` with `uid` as its user and group id, known
    // inside the sandbox only, with an empty home "/home/<name>" of its own
    // on a tmpfs the first call mounts over /home.
    void addAccount(const std::string &name, uid_t uid);
    WebServiceStandIn &standIn() const { return *stand; }
    // The index of the user's certificate in root's user store.
    int userCertificateIndex() const { return certificateIndex; }

    // The program as init starts it (it becomes a daemon); true once the
    // daemon named itself in the pid file.
    bool startVrttlsd();
    pid_t vrttlsdPid() const { return daemon; }
    bool vrttlsdRunning() const;
    // `vrttlsd stop`: 0 when it ended the daemon, which removed its pid
    // file; the stopper's status, or -1 when the daemon outlived it.
    int stopVrttlsd();
    // `signal` to the daemon, as a service manager sends SIGTERM: as
    // stopVrttlsd once the daemon ended.
    int terminateVrttlsd(int signal);
    std::string vrttlsdOutput() const;
    // `signal` to the daemon's thread `thread`, as a fault of that thread
    // raises it: the daemon's exit status (128 + the signal when it died of
    // it), or -1 when it could not be sent or the daemon outlived the wait.
    int crashVrttlsd(int signal, pid_t thread);

    std::string log() const;
    // The lines about the account `uid`'s requests, kept apart from the
    // service's own.
    std::string userLog(uid_t uid) const;
    bool waitForLog(const std::string &text, int seconds = 60) const;
    // What the sanitizers reported of the daemon (which has no standard
    // error of its own); empty when nothing.
    std::string sanitizerReports() const;

private:
    void prepareUser(const std::string &user, bool keyPasswordExpired, int &index);

    const TlsPki &pki;
    std::unique_ptr<WebServiceStandIn> stand;
    std::unique_ptr<TempDir> scratch;
    std::unique_ptr<BackgroundProcess> serverRelay, resourceRelay;
    Options prepared;
    int certificateIndex = -1;
    pid_t daemon = -1;
    bool homesMounted = false;
};

// `body` against a VrttlsdSandbox made inside runSandboxed: an exception of
// the body is a failure with its text, not a crash of the sandbox, and the
// service's sanitizer reports are checked also when a failure cut the body
// short. runSandboxed's status (0 when the sandboxed part passed).
int runWithVrttlsd(const TlsPki &pki, const std::function<void(VrttlsdSandbox &)> &body);

} // namespace vrt::test
