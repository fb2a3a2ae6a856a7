// What the tests of the real service's configuration and command sockets
// share: the configuration socket, its payloads and finishes, the engine's
// channel, and a service that trusts the chain fixtures' root with that
// root's CRL at hand for the logged-in user to import.
#pragma once

#include "config/cfg_command.h"
#include "config/secret_text.h"
#include "hui/cmd_issuer.h"
#include "hui/frames.h"
#include "datagram_peer.h"
#include "test_util.h"
#include "vrtd_sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace vrtd_config_commands {

inline constexpr char kConfigSocket[] = "/tmp/vrtcfgs.soc";
// The users' policy tool the service runs for a query.
inline constexpr char kPolicyTool[] = "/opt/duskhold/bin/dhpolctl";
// The chain fixtures' root CRL, readable by every account.
inline constexpr char kRootCrl[] = "/tmp/root.crl";

inline std::vector<int32_t> finishesOf(const std::vector<vrt::test::PeerFrame> &frames)
{
    std::vector<int32_t> out;
    for (const vrt::test::PeerFrame &f : frames)
        if (f.code == REPLY_FINISH_TYPE && f.payload.size() == sizeof(int32_t)) {
            int32_t v;
            std::memcpy(&v, f.payload.data(), sizeof v);
            out.push_back(v);
        }
    return out;
}

inline std::string cfg(int type, const std::string &user, const nlohmann::json &data)
{
    return CfgCommand(type, user, data).toJson().dump();
}

// The engine's channel to the service, taking frames from root's service
// only, as the engine's is.
inline std::unique_ptr<UserInterface::CmdIssuer> channel()
{
    using UserInterface::CmdIssuer;
    return std::make_unique<CmdIssuer>(nullptr, vrt::test::VrtdSandbox::kCommandSocket, std::string(),
                                       CmdIssuer::Clock::system(),
                                       CmdIssuer::Sender{vrt::test::VrtdSandbox::kCommandSocket, 0});
}

inline std::string chainFixture(const std::string &chains, const char *name)
{
    std::ifstream in(chains + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Inside the sandbox, before the service starts: the system stores'
// folders, the root's CRL at kRootCrl, and a policy tool that answers at
// once.
inline void prepareStoresAndPolicy(const std::string &chains)
{
    for (const char *folder : {"/etc/vrt/cert/ca", "/etc/vrt/cert/crl"})
        std::filesystem::create_directories(folder);
    std::ofstream(kRootCrl, std::ios::binary) << chainFixture(chains, "rootCrl.der");
    ASSERT_EQ(chmod(kRootCrl, 0644), 0);
    std::filesystem::create_directories(std::filesystem::path(kPolicyTool).parent_path());
    std::ofstream(kPolicyTool) << "#!/bin/sh\necho 'users policy:'\necho ' passwd_strength = 3'\n"
                                  "echo ' min_passwd_size = 8'\n";
    ASSERT_EQ(chmod(kPolicyTool, 0755), 0);
}

// Root, through `root`, makes the running service trust the chain
// fixtures' root.
inline void trustChainRoot(vrt::test::DatagramPeer &root, const std::string &chains,
                           const vrt::test::VrtdSandbox &vrtd)
{
    const std::string rootCert = chainFixture(chains, "root.der");
    ASSERT_TRUE(root.send(kConfigSocket, CFG_ADD_ROOT_CERT,
                          cfg(CFG_ADD_ROOT_CERT, "root",
                              vrt::config::base64Encode(reinterpret_cast<const uint8_t *>(rootCert.data()),
                                                        rootCert.size()))));
    ASSERT_TRUE(vrt::test::waitUntil([&] { return !finishesOf(root.frames()).empty(); }, 60));
    ASSERT_EQ(finishesOf(root.frames()), std::vector<int32_t>{0}) << vrtd.log();
}

} // namespace vrtd_config_commands
