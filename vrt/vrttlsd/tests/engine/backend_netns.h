// The engine's pass with the service's own services, as root in network and
// mount namespaces of the test's own: the loopback interface up with the
// resources' addresses on it, their names in a private /etc/hosts, the
// settings, stores, key folders and pid files on fresh tmpfs, and the
// access servers played by the GOST web-service stand-in behind a relay on
// port 443 of their addresses. Root is the GUI's user, and its GUI runs.
#pragma once

#include "backend_fakes.h"
#include "cmd_handler_double.h"
#include "local_ca_fixture.h"

#include "Engine/SessionStart.h"

#include "crypto/hlcrypt_random.h"
#include "ipc/unix_socket.h"
#include "private_network.h"
#include "vrtcore_settings.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace backend_test {

using vrt::test::HostAddress;
using vrt::test::relayFrom;

// Runs `body` as root, the GUI's user, in namespaces of its own with the
// hosts on the loopback interface. Skips without root, namespaces or the
// programs the road needs.
inline void inPrivateNetwork(const std::vector<HostAddress> &hosts, const std::function<void()> &body)
{
    const passwd *root = ::getpwuid(0);
    if (!vrt::test::canIsolate() || !root)
        GTEST_SKIP() << "needs root and namespaces";
    const std::string missing = vrt::test::missingNetworkProgram();
    if (!missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    for (const char *program : {"/usr/sbin/iptables", "/usr/bin/curl", "/usr/bin/setpriv"})
        if (::access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is not installed";
    const std::string home = root->pw_dir;
    // Only the service's own folders of the home are replaced: the stand-in's
    // python lives in the home too.
    const int status = vrt::test::runIsolated(
        {"/etc/vrt", "/tmp", "/var/run", home + "/.vrt", home + "/.vqr"},
        [&] {
            ASSERT_TRUE(vrt::test::privateHosts(hosts, "/etc/vrt"));
            for (const char *dir : {"/etc/vrt/cert", "/etc/vrt/cert/ca", "/etc/vrt/cert/tlsca"})
                ::mkdir(dir, 0755);
            writeSeed(crypto::gost_seed_len);
            vrt::test::writeFile(engine::kFrontendPidFile, {'1'});
            vrt::test::writeFile(engine::kVpnDaemonPidFile, {'1'});
            vrt::test::setGuiAnswers({});
            vrt::test::clearSentFrames();
            vrt::test::setFrontendUserName("root");
            // Root's GUI runs: its socket holds the GUI's name, where the
            // engine looks for it while the GUI is its frontend.
            UnixSocket gui(vrt::settings::kGuiCommandSocket);
            body();
        },
        01777, true);
    EXPECT_EQ(status, 0);
}

// The root user's public settings naming one access server for updates.
inline bool saveUpdateServer(std::uint64_t id, const std::string &host)
{
    PublicSettings pub("root");
    TlsServer server;
    server.tlsServerId = id;
    server.host = host;
    pub.data.servers = {server};
    return pub.saveConfig();
}

// The service's own services; the storage library, which the daemon shell
// loads, is not loaded in the test programs: its key folder is only noted.
class ServicesWithoutStorageLibrary : public engine::EngineServices {
public:
    using engine::EngineServices::EngineServices;
    bool addKeyFolder(const std::string &folder) override
    {
        keyFolder = folder;
        return true;
    }
    std::string keyFolder;
};

// A plain HTTP origin: python's http.server on `port` of `address`.
inline std::unique_ptr<vrt::test::BackgroundProcess> plainOrigin(const std::string &address, int port,
                                                                 const std::string &folder, const std::string &log)
{
    auto origin = std::make_unique<vrt::test::BackgroundProcess>(
        std::vector<std::string>{"python3.11", "-u", "-m", "http.server", "--bind", address, "--directory", folder,
                                 std::to_string(port)},
        log);
    EXPECT_TRUE(origin->waitForOutput("Serving HTTP")) << origin->output();
    return origin;
}

// curl as root with a group of its own: the engine's diversions apply to the
// GUI user's programs, never to the service's own group. Its exit status
// and what it fetched.
inline vrt::test::CommandResult curlAsUser(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"setpriv", "--regid", "65534", "--clear-groups", "curl", "-sS", "--max-time", "30"};
    argv.insert(argv.end(), args.begin(), args.end());
    return vrt::test::runCommand(argv);
}

// The texts of the TLS error messages sent to the GUI so far. The notice
// of the account's new local root, on the same channel at the first pass,
// is no failure of a session and is left out.
inline std::vector<std::string> tlsErrorTexts()
{
    std::vector<std::string> texts;
    for (const auto &frame : vrt::test::sentFrames())
        if (frame.code == engine::kTlsErrorMessageCode &&
            frame.payload.find("was made for your account") == std::string::npos)
            texts.push_back(frame.payload);
    return texts;
}

// The local root the engine issued, as a PEM file for curl.
inline std::string localRootFile(const std::string &path)
{
    std::ofstream(path) << local_ca::storedRoot().getPem();
    return path;
}

} // namespace backend_test
