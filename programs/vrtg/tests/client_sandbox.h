// The client program's world in the daemons' sandbox, opened one way for
// its end-to-end tests: made inside the body of runSandboxed, it runs the
// real VPN service with the access-server stand-in behind it, the real TLS
// service serving the sandbox's user (that user's TLS settings, key and
// stores: what the client shows is that user's), and an X server of its own.
// The client itself runs as the user, with userEnvironment().
//
//   runSandboxed([](Sandbox &) {
//       ClientSandbox sandbox;
//       ASSERT_NO_FATAL_FAILURE(sandbox.open());
//       ... the client as VrtdSandbox::kUid on sandbox.display() ...
//       sandbox.close();
//   });
#pragma once

#include "vrtd_sandbox.h"
#include "vrttlsd_sandbox.h"
#include "xvfb_server.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vrtg::test {

class ClientSandbox {
public:
    struct Options {
        // The installation is registered with the VPN service, so that the
        // service vouches for the client; without it the client shows its
        // attention window.
        bool registered = true;
        // The real TLS service, with the fixture servers and resources.
        bool tlsService = true;
    };

    // Why the sandbox of `options` cannot be opened here; empty when it can.
    static std::string unavailable(const Options &options);
    static std::string unavailable() { return unavailable(Options{}); }

    ClientSandbox();
    ~ClientSandbox();
    ClientSandbox(const ClientSandbox &) = delete;
    ClientSandbox &operator=(const ClientSandbox &) = delete;

    // The services and the X server; a piece that does not come up is a
    // fatal failure of the test (its output in the message).
    void open(const Options &options);
    void open() { open(Options{}); }
    // Stops the services that open() started; each must stop cleanly.
    void close();

    vrt::test::VrtdSandbox &vrtd() { return vpn; }
    // Only once open() has started the TLS service.
    vrt::test::VrttlsdSandbox &tls() { return *tlsd; }
    std::string display() const;
    // What a desktop session gives the user's programs: the user's home and
    // names, a runtime folder of the user's own, the X platform and the
    // storage library where the build keeps it. DISPLAY is the process's.
    // The sandbox's user's, or another account's (`user`, `uid`).
    static std::vector<std::string> userEnvironment(const std::string &user, uid_t uid);
    static std::vector<std::string> userEnvironment()
    {
        return userEnvironment(vrt::test::VrtdSandbox::kUser, vrt::test::VrtdSandbox::kUid);
    }

private:
    // Gone in reverse: the X server, then the services, whose objects kill
    // what still runs.
    vrt::test::VrtdSandbox vpn;
    std::unique_ptr<vrt::test::VrttlsdSandbox> tlsd;
    std::unique_ptr<vrt::test::XvfbServer> x;
};

} // namespace vrtg::test
