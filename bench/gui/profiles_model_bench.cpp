// The profiles model over 1,000 profiles: a reload and the map and status
// of every row (what the profiles page shows), beside the configuration's
// own ListAccounts of the same file alone. The ratio says what the model
// adds: the copies, the certificate list, the key metadata lookups and the
// engine's status check of each row.
#include "Executor.h"
#include "models/ProfilesModel.h"

#include "config/config.h"
#include "settings/personals.h"

#include "cert_stores_fixture.h"

#include <benchmark/benchmark.h>

#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kProfiles = 1000;

std::string configPath()
{
    return Personals("root", std::string()).cfgPath;
}

// Half login profiles, half certificate profiles, each with two
// connections; written once per run, in the program's own root home. The
// certificate profiles name the first stored user certificate, so their
// status walks its chain and CRLs as a user's list does.
void writeProfiles()
{
    static bool written = false;
    if (written)
        return;
    written = true;
    Config config(configPath());
    for (int i = 0; i < kProfiles; ++i) {
        _Account a("profile " + std::to_string(i));
        a.user = "root";
        a.authType = i % 2;
        a.presenceMask |= _Account::AuthType | _Account::User;
        if (a.authType == 1) {
            a.userLogin = "user" + std::to_string(i);
            a.presenceMask |= _Account::UserLogin;
        } else {
            a.cert = "0000";
            a.presenceMask |= _Account::Cert;
        }
        for (int c = 0; c < 2; ++c) {
            ConnectionConfigStruct connection;
            connection.name = "server " + std::to_string(c);
            connection.serverAddressText = "10.0." + std::to_string(i % 250) + "." + std::to_string(c + 1);
            connection.tcp = true;
            a.connections.push_back(connection);
        }
        config.AddAccount(a);
    }
}

Executor *engine()
{
    static Executor *e = [] {
        Executor::Options o;
        o.engine.semaphore = "/vrt_sem_bench_" + std::to_string(getpid());
        o.engine.commandPeer = "/tmp/vrt_bench_no_service";
        o.engine.configPeer = "/tmp/vrt_bench_no_service";
        o.tlsPeer = "/tmp/vrt_bench_no_service";
        o.tlsOwn = "";
        o.flags = Executor::kNoWorker;
        Executor *made = Executor::instance(o);
        made->username = "root";
        return made;
    }();
    return e;
}

void BM_gui_profiles_refresh_get_1k(benchmark::State &state)
{
    if (!certificateStoresReady()) {
        state.SkipWithError("no GOST fixtures or stores");
        return;
    }
    writeProfiles();
    engine();
    ProfilesModel model;
    if (model.count() != kProfiles)
        state.SkipWithError("the profiles were not written");
    for (auto _ : state) {
        model.refresh();
        for (int row = 0; row < model.count(); ++row) {
            benchmark::DoNotOptimize(model.get(row));
            benchmark::DoNotOptimize(model.data(model.index(row, 0), ProfilesModel::StatusRole));
        }
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}

void BM_ref_profiles_refresh_get_1k(benchmark::State &state)
{
    writeProfiles();
    const std::string path = configPath();
    for (auto _ : state) {
        std::vector<_Account> accounts;
        Config(path).ListAccounts(accounts);
        benchmark::DoNotOptimize(accounts.data());
    }
    state.SetItemsProcessed(state.iterations() * kProfiles);
}

// A pass takes tens of milliseconds, so the run's short minimum time would
// measure one pass, the first after another benchmark: its cold caches and
// fresh heap swing both sides by half. Both sides get a warm-up pass and
// several measured ones.
BENCHMARK(BM_gui_profiles_refresh_get_1k)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05)->MinTime(0.4);
BENCHMARK(BM_ref_profiles_refresh_get_1k)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.05)->MinTime(0.4);

} // namespace
