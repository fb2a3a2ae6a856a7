// Listing the accounts of a configuration of 100 accounts with 5
// connections each, beside pugixml parsing the same file as often as a
// listing that reads the file once per account and once more for the
// global parameters of each would (2n + 1 times).
#include "config/config.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAccounts = 100;
constexpr int kConnections = 5;

// A configuration of this process's own, made once through the library.
struct Fixture {
    std::string dir, path, systemPath, templatePath;

    Fixture()
    {
        char pattern[] = "/tmp/vrt_bench_cfg_XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/cfg";
        systemPath = dir + "/system-cfg";
        templatePath = dir + "/defconfig";
        for (const std::string &p : {path, templatePath}) {
            FILE *f = fopen(p.c_str(), "w");
            fputs("<CONFIG>\n</CONFIG>\n", f);
            fclose(f);
        }
        Config config(path, systemPath, templatePath);
        for (int i = 0; i < kAccounts; ++i) {
            _Account a("account " + std::to_string(i));
            a.presenceMask = _Account::User | _Account::Cert | _Account::Mtu | _Account::RasVersion;
            a.user = "user" + std::to_string(i);
            a.cert = "00" + std::to_string(10 + i % 90);
            a.params.mtu = 1400;
            for (int c = 0; c < kConnections; ++c) {
                ConnectionConfigStruct conn;
                conn.name = "server " + std::to_string(c);
                conn.serverAddressText = "gw" + std::to_string(c) + ".example.org";
                conn.tcp = c % 2 == 0;
                a.connections.push_back(conn);
            }
            config.AddAccount(a);
        }
    }
    ~Fixture()
    {
        for (const std::string &p : {path, systemPath, templatePath})
            unlink(p.c_str());
        rmdir(dir.c_str());
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void BM_core_config_list_accounts(benchmark::State &state)
{
    Fixture &f = fixture();
    Config config(f.path, f.systemPath, f.templatePath);
    std::vector<_Account> list;
    for (auto _ : state) {
        config.ListAccounts(list);
        benchmark::DoNotOptimize(list.data());
    }
    if (list.size() != kAccounts)
        state.SkipWithError("the listing lost accounts");
}
BENCHMARK(BM_core_config_list_accounts)->Unit(benchmark::kMillisecond);

void BM_ref_config_list_accounts(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < 2 * kAccounts + 1; ++i) {
            pugi::xml_document doc;
            doc.load_file(f.path.c_str());
            benchmark::DoNotOptimize(doc.first_child());
        }
    }
}
BENCHMARK(BM_ref_config_list_accounts)->Unit(benchmark::kMillisecond);

} // namespace
