// The profiles model in a fresh home: root's home, /etc/vrt and /tmp are
// tmpfs of the test's own (inside namespaces of its own), the GUI engine is
// the singleton the model uses, its VPN service a scripted datagram peer, and
// the profiles are written by the engine's own commands. The model under
// test records every command it sends and may refuse some.
#pragma once

#include "Executor.h"
#include "models/ProfilesModel.h"

#include "datagram_peer.h"
#include "pki_maker.h"
#include "scripted_front_end.h"
#include "test_util.h"

#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "hui/codes.h"
#include "settings/entropy_seed_settings.h"

#include <gtest/gtest.h>

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace profileshome {

using UserInterface::HUI;

constexpr char kCfg[] = "/root/.vrt/cfg";

inline std::string le32(int32_t v)
{
    return std::string(reinterpret_cast<const char *>(&v), 4);
}

inline std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using vrt::test::bagOf;

// Two self-signed GOST user certificates, "Profile User A" and "B", made
// once per build.
inline const std::string &certificates()
{
    static const std::string dir = vrt::test::sharedFixtureDir("profiles-model", [](const std::string &d) {
        vrt::test::PkiMaker m{d};
        vrt::test::writeTextFile(m.f("ca.cnf"), "[req]\ndistinguished_name = dn\n[dn]\n"
                                                "[v3_root]\nbasicConstraints = CA:FALSE\n"
                                                "keyUsage = critical,digitalSignature\n");
        for (const char *n : {"a", "b"}) {
            m.key(n);
            m.selfSigned(n, n, std::string("Profile User ") + char(std::toupper(n[0])));
        }
        return m.ok;
    });
    return dir;
}

// Stores certificate `name` ("a" or "b") in root's user certificates with
// these key records; its slot, or -1.
inline int storeCertificate(const std::string &name, const std::vector<CertMetadata::Record> &records)
{
    std::ifstream in(certificates() + "/" + name + ".der", std::ios::binary);
    const std::string der{std::istreambuf_iterator<char>(in), {}};
    SecContainer bytes(reinterpret_cast<const uint8_t *>(der.data()),
                       reinterpret_cast<const uint8_t *>(der.data()) + der.size());
    CertStorage *storage = CertStorage::Open("root", CertStorage::CT_USER);
    if (!storage)
        return -1;
    PContext ctx;
    const int slot = storage->Add(bytes, &ctx);
    if (slot >= 0 && !records.empty()) {
        CertMetadata meta(records);
        EXPECT_EQ(storage->SetMeta(meta, slot, &ctx), 0);
    }
    CertStorage::Close(storage);
    return slot;
}

inline CertMetadata::Record record(int32_t type, const std::string &value)
{
    CertMetadata::Record r;
    r.type = type;
    r.value.assign(reinterpret_cast<const uint8_t *>(value.data()), value.size());
    return r;
}

// The profile as the configuration holds it now.
inline _Account stored(const std::string &name)
{
    _Account a(name);
    Config(kCfg).GetAccount(a);
    return a;
}

inline std::vector<std::string> connectionNames(const std::string &profile)
{
    std::vector<std::string> names;
    for (const auto &c : stored(profile).connections)
        names.push_back(c.name);
    return names;
}

inline std::string defaultProfileName()
{
    VrtParamsStruct params;
    Config(kCfg).GetParams(params);
    return params.def_account;
}

struct Sent {
    int command;
    HUI::ParameterBag bag;
    // The ids of the bag in the order added, strings first.
    std::vector<int> textIds() const
    {
        std::vector<int> ids;
        for (const auto &p : bag.strings)
            ids.push_back(p.id);
        return ids;
    }
    std::vector<int> numberIds() const
    {
        std::vector<int> ids;
        for (const auto &p : bag.numbers)
            ids.push_back(p.id);
        return ids;
    }
    std::optional<std::string> text(int id) const
    {
        for (const auto &p : bag.strings)
            if (p.id == id)
                return p.value;
        return std::nullopt;
    }
    std::optional<int> number(int id) const
    {
        for (const auto &p : bag.numbers)
            if (p.id == id)
                return p.value;
        return std::nullopt;
    }
};

class RecordingModel : public ProfilesModel {
public:
    std::vector<Sent> sent;
    // A result to answer instead of the engine, or nothing to let it run.
    std::function<std::optional<int>(int, const HUI::ParameterBag &)> refuse;
    long timesSent(int command) const
    {
        return std::count_if(sent.begin(), sent.end(), [&](const Sent &s) { return s.command == command; });
    }
    std::vector<int> commands() const
    {
        std::vector<int> numbers;
        for (const auto &s : sent)
            numbers.push_back(s.command);
        return numbers;
    }

protected:
    int sendCommand(int number, HUI::ParameterBag &bag) override
    {
        sent.push_back({number, bag});
        if (refuse)
            if (const auto result = refuse(number, bag))
                return *result;
        return ProfilesModel::sendCommand(number, bag);
    }
};

// The engine singleton over a scripted VPN service, as the GUI user root.
class Home {
public:
    Home()
    {
        mkdir("/root/.vrt", 0700);
        std::ofstream(kCfg) << "<CONFIG>\n</CONFIG>\n";
        // Saving a profile tells the service its parameters.
        service.script(COMMAND_UPDATE_PARAMS_TYPE, {{REPLY_FINISH_TYPE, le32(0)}});
        Executor::Options o;
        o.engine.commandPeer = service.name();
        o.engine.configPeer = configService.name();
        o.engine.semaphore = "/vrt_sem_profiles_" + std::to_string(getpid());
        o.engine.semaphoreAttempts = 1;
        o.engine.semaphorePause = std::chrono::milliseconds(1);
        o.tlsPeer = tlsService.name();
        o.tlsOwn = "";
        o.flags = Executor::kNoWorker;
        engine = Executor::instance(o);
        engine->username = "root";
        // A login profile takes its seed from here; without one the engine
        // would ask the window for entropy.
        EntropySeedSettings seed("root");
        seed.data.seed = std::string(40, 's');
        seed.data.timestamp = 1;
        EXPECT_TRUE(seed.saveConfig());
    }
    ~Home()
    {
        const std::string semaphore = "/vrt_sem_profiles_" + std::to_string(getpid());
        Executor::deleteInstance();
        sem_unlink(semaphore.c_str());
    }

    // Runs an engine command as another front end would: 0 expected.
    void run(int command, HUI::ParameterBag bag)
    {
        ASSERT_EQ(engine->SendCommand(command, bag), 0) << "command " << command;
    }

    vrt::test::DatagramPeer service;
    vrt::test::DatagramPeer configService;
    vrt::test::DatagramPeer tlsService;
    Executor *engine = nullptr;
};

// The secrets a profile keeps: key password, PIN and proxy password.
struct Secrets {
    std::string keyPassword = "key-secret";
    std::string pin = "1234";
    std::string proxyPassword = "proxy-secret";
};

// A certificate profile (slot `slot`, with `address` unless empty) with its
// key password and PIN saved and a proxy with Basic authentication.
inline void storeWithSecrets(Home &home, const std::string &name, const std::string &slot,
                             const std::string &address, const Secrets &secrets = {})
{
    HUI::ParameterBag bag = bagOf({{UserInterface::PT_ACCOUNT_NAME, name},
                                   {UserInterface::PT_CERT_INDEX, slot},
                                   {UserInterface::PT_KEY_PASSWORD, secrets.keyPassword},
                                   {UserInterface::PT_PIN, secrets.pin},
                                   {UserInterface::PT_PROXY_IP, "192.0.2.8"},
                                   {UserInterface::PT_PROXY_AUTH, "basic"},
                                   {UserInterface::PT_PROXY_LOGIN, "proxyuser"},
                                   {UserInterface::PT_PROXY_PASSWORD, secrets.proxyPassword}},
                                  {{UserInterface::PT_AUTH_TYPE, 0},
                                   {UserInterface::PT_SAVE_PASSWORD, 1},
                                   {UserInterface::PT_PROXY_PORT, 3128}});
    if (!address.empty())
        bag.strings.emplace_back(UserInterface::PT_SERVER_ADDRESS, address);
    home.run(6, bag);
}

inline bool canRun()
{
    return getuid() == 0 && vrt::test::canIsolate();
}

// Runs `body(home)` in the fresh home.
inline void inFreshHome(const std::function<void(Home &)> &body)
{
    ASSERT_FALSE(certificates().empty());
    EXPECT_EQ(vrt::test::runIsolated({"/root", "/etc/vrt", "/tmp"},
                                     [&] {
                                         Home home;
                                         body(home);
                                     }),
              0)
        << "the part in the fresh home failed";
}

// The test's body in the fresh home; skipped without root or namespaces.
#define PROFILES_IN_FRESH_HOME(...)                                      \
    do {                                                                 \
        if (!profileshome::canRun())                                     \
            GTEST_SKIP() << "needs root and mount namespaces";           \
        profileshome::inFreshHome(__VA_ARGS__);                          \
    } while (0)

} // namespace profileshome
