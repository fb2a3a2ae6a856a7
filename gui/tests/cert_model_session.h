// What the certificate and CDP model tests share: a command engine that
// records the commands the models send and answers them through a test's
// handler, and a session of root's with fresh stores (tmpfs over /etc/vrt
// and root's home) in the test's own namespace.
#pragma once

#include "Executor.h"

#include "cert_model_pki.h"
#include "cert_stores.h"
#include "certs/cert_storage.h"
#include "log/log.h"
#include "test_util.h"

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <pwd.h>
#include <semaphore.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace certtest {

using Bag = UserInterface::HUI::ParameterBag;

struct Sent {
    int number;
    Bag bag;
    // The string parameters as (id, value), in bag order.
    std::vector<std::pair<int, std::string>> strings() const
    {
        std::vector<std::pair<int, std::string>> out;
        for (const auto &p : bag.strings)
            out.emplace_back(p.id, p.value);
        return out;
    }
    std::vector<std::pair<int, int>> numbers() const
    {
        std::vector<std::pair<int, int>> out;
        for (const auto &p : bag.numbers)
            out.emplace_back(p.id, p.value);
        return out;
    }
};

// An engine that sends nothing to the services: its sockets, log and
// configuration in `dir`, no worker thread.
inline Executor::Options engineOptions(const std::string &dir, const std::string &semaphore)
{
    Executor::Options o;
    o.engine.commandPeer = dir + "/cmd.soc";
    o.engine.configPeer = dir + "/cfg.soc";
    o.engine.semaphore = semaphore;
    o.engine.logPath = dir + "/vrt.log";
    o.engine.configPath = dir + "/cfg.xml";
    o.engine.loadCrypto = false;
    o.tlsPeer = dir + "/tls.soc";
    o.tlsOwn = "";
    o.flags = Executor::kNoWorker;
    return o;
}

class Recorder : public Executor {
public:
    explicit Recorder(const std::string &dir) : Executor(engineOptions(dir, semaphoreName())) { listenToTls(); }
    ~Recorder() override
    {
        stopClients();
        sem_unlink(semaphoreName().c_str());
    }

    std::vector<Sent> sent;
    // The handler's answer to each command; 0 when none is set.
    std::function<int(int, Bag &)> answer;

protected:
    int runCommand(int number, Bag &bag) override
    {
        sent.push_back({number, bag});
        return answer ? answer(number, bag) : 0;
    }

private:
    static std::string semaphoreName() { return "/vrt_certmodel_" + std::to_string(getpid()); }
};

// Waits, with the event loop running, until the model's command (and any
// command its result started) ended.
template <class Model>
bool settled(Model &model)
{
    return QTest::qWaitFor([&] { return !model.busy(); }, 60000);
}

using vrt::test::addRaw;
using vrt::test::importCa;
using vrt::test::readBytes;
using vrt::test::rootContext;
using vrt::test::sec;

inline std::string rootHome()
{
    const passwd *root = getpwuid(0);
    return root ? root->pw_dir : "/root";
}

inline SecContainer sec(const std::string &s) { return sec(std::vector<char>(s.begin(), s.end())); }

// A fixture file's bytes.
inline std::vector<char> pki(const std::string &name) { return readBytes(vrt::test::certModelPki() + "/" + name); }

inline void emptyStore(CertStorage::CertType type)
{
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, type));
    std::filesystem::remove_all(storage->baseFolder());
    std::filesystem::create_directories(storage->baseFolder());
}

// Replaces the CRL store's content with the named fixture CRLs (DER), in
// this slot order.
inline void crlsAre(const std::vector<std::string> &names)
{
    emptyStore(CertStorage::CT_CRL);
    for (const auto &n : names)
        ASSERT_GE(addRaw(CertStorage::CT_CRL, pki(n + ".der")), 0) << n;
}

inline void installChainCas()
{
    ASSERT_GE(importCa(pki("root.der")), 0);
    ASSERT_GE(importCa(pki("inter.der")), 0);
}

// Runs `body` as root's GUI session with fresh stores; skips without root,
// namespaces or GOST.
inline void inSession(const std::function<void()> &body)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root and mount namespaces";
    if (vrt::test::certModelPki().empty())
        GTEST_SKIP() << "openssl without GOST";
    // The host's network stays: CRL downloads reach servers the test started.
    const int rc = vrt::test::runIsolated({rootHome(), "/etc/vrt"}, [&] {
        for (const char *name : {"USERHELPER_UID", "PKEXEC_UID", "SUDO_USER"})
            unsetenv(name);
        setenv("USER", "root", 1);
        vrt::log::drop_targets();
        // The older protocol's library logs through the system's logger too.
        vrt::log::reset_external_logger();
        vrt::test::makeStorageFolders();
        body();
    }, 0755, false);
    EXPECT_EQ(rc, 0);
}

} // namespace certtest
