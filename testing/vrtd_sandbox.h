// The real VPN service at work in the daemons' sandbox, for the end-to-end
// tests of the service and of its clients (the command engine, the GUI, the
// profile imports). Made inside the body of runSandboxed (root, own mount
// and network namespaces):
//
//   runSandboxed([](Sandbox &) {
//       VrtdSandbox vrtd;               // own /home, /root, /boot, /opt, /etc
//       vrtd.installClient();           // the integrity check passes
//       vrtd.startStandIn();            // the access server on 127.0.0.1
//       vrtd.makeUser();                // kUser with the account kAccount
//       vrtd.makeAccount(name, uid);    // another account with the same
//       vrtd.startVrtd();               // the service from the build tree
//       ... DatagramPeer or HUI as kUser (runAs(kUid, kUid, ...)) ...
//       vrtd.stopVrtd();                // `vrtd stop`, or terminateVrtd()
//   });
//
// The account connects in certificate mode: the connect request names
// kUser and kAccount and carries kKeyPassword; the stand-in hands out
// client 10.77.0.2, server 10.77.0.1, route 10.77.0.0/24 and answers pings
// to 10.77.0.1. The service's log is log() (kLogFile). Whatever is still
// running when the object goes is killed and reaped.
//
// /home, /root, /boot and /opt are tmpfs of the sandbox's own, and /etc
// becomes a copy of the machine's on a tmpfs: libquillan renames the
// resolver file /etc/resolv.conf while a tunnel is up, and the service has
// no setting to send it elsewhere. The build-tree programs come from the
// definitions of the vrt_vrtd_sandbox library (CMake).
#pragma once

#include "test_util.h"

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vrt::test {

class VrtdSandbox {
public:
    // The user who connects: a session in utmp, home /home/<kUser>.
    static constexpr char kUser[] = "worker";
    static constexpr uid_t kUid = 1000;
    // Their account (certificate mode, newer protocol) and its key password.
    static constexpr char kAccount[] = "work";
    static constexpr char kKeyPassword[] = "worker-key";
    // Where the stand-in listens (its port: standInPort()).
    static constexpr char kStandInAddress[] = "127.0.0.1";
    static constexpr char kLogFile[] = "/var/log/vrt.log";
    static constexpr char kCommandSocket[] = "/tmp/vrtcmdm.soc";
    // The service's program as the installation lists it; installClient()
    // records its checksum, so a change of it fails the next check.
    static constexpr char kInstalledProgram[] = "/opt/vrt/bin/vrtd";
    static constexpr char kStartLine[] = "Varmonde Terminal Service is starting";

    VrtdSandbox();
    ~VrtdSandbox();
    VrtdSandbox(const VrtdSandbox &) = delete;
    VrtdSandbox &operator=(const VrtdSandbox &) = delete;

    // An installation of the test's own whose integrity check passes, so
    // the service takes commands. Fails the test (fatally) when it cannot.
    void installClient();
    // The account database: root, daemon, kUser, then `moreLines`.
    void writeAccounts(const std::string &moreLines = {});

    // The stand-in on kStandInAddress with the fixture PKI; false when it
    // did not come up (standInOutput() says why). With `block` its tunnel
    // configuration asks for the blocking of unprotected networks.
    bool startStandIn(bool block = false);
    uint16_t standInPort() const { return port; }
    std::string standInOutput() const;
    // The stand-in drops its newest connection, as a lost link would.
    void dropStandInConnection() const;

    // kUser in the account database and utmp, with the account kAccount
    // (the stand-in as its server, its CA trusted, the user's certificate
    // and key container in the user's storages). After startStandIn. A
    // `serverPort` other than 0 names another server on kStandInAddress
    // (a stalled or broken one of the test's own). The account lists that
    // server `servers` times, so that a lost connection fails over.
    bool makeUser(uint16_t serverPort = 0, int servers = 1);
    // Another account `user` (already in the account database, see
    // writeAccounts) with the same files as kUser's: the account kAccount,
    // its own certificate and key container (kKeyPassword) and stores, in
    // its home (root's too). No session.
    bool makeAccount(const std::string &user, uid_t uid, uint16_t serverPort = 0, int servers = 1);
    // The one session in utmp is `user`'s (makeUser gives kUser's): only
    // the logged-in user's connection comes up.
    void logIn(const std::string &user);

    // The service from the build tree: daemon mode as init starts it (no
    // argument), or {"debug"} in the foreground, with `environment` added
    // to serviceEnvironment() (a FakeClock's). True once it logged its
    // start line.
    bool startVrtd(const std::vector<std::string> &args = {}, const std::vector<std::string> &environment = {});
    pid_t vrtdPid() const { return service; }
    // `vrtd stop`: the service's exit status (0 for a clean stop).
    int stopVrtd();
    // SIGTERM, or another signal: the service's exit status.
    int terminateVrtd(int signal = SIGTERM);
    // `signal` to the service's thread `thread` alone, as a fault of that
    // thread raises it: the service's exit status.
    int crashVrtd(int signal, pid_t thread);
    // SIGKILL, as a crash of the machine's service manager would: nothing
    // of the service's stop runs.
    void killVrtd();
    // `vrtd stop` as a user types it, whatever runs: its status and output.
    CommandResult stopCommand() const;
    // The service's program with `args`, run to its end beside the one
    // started (a second instance): its status and output.
    CommandResult runAnother(const std::vector<std::string> &args) const;
    std::string vrtdOutput() const;

    std::string log() const;
    bool waitForLog(const std::string &text, int seconds = 60) const;
    // The records of the programs of the account `uid` (the GUI's, a tool's)
    // that the service's log server keeps apart beside its log.
    std::string userLog(uid_t uid) const;
    bool waitForUserLog(uid_t uid, const std::string &text, int seconds = 60) const;

    // The environment the service programs run with.
    static std::vector<std::string> serviceEnvironment();
    // What a sanitizer reported in the service programs ("" for nothing).
    static std::string sanitizerReports();

    // What a blocking tunnel changes on the machine, as it is now: the
    // nftables table, the hook in the filter table's OUTPUT chain (whose
    // chain the TLS service keeps: createRedirectionChain makes it), the
    // tun interfaces and the resolver file.
    struct Network {
        bool blockingTable = false;
        int hooks = 0;
        std::vector<std::string> tunnels;
        std::string resolver;
    };
    static Network network();
    static bool createRedirectionChain();

private:
    pid_t standIn = -1;
    pid_t service = -1;
    uint16_t port = 0;
};

} // namespace vrt::test
