// The installation check over a synthetic system tree (about 2,000 files,
// 300 MB, read from the page cache) beside the same checksums computed by a
// bare loop. Both sides read every file, compress each 1024-byte block with
// MAG128 (the last one padded) and run one GOST R 34.11-2012 (256) hash
// across the files over each file's name and its block values, with the
// value taken after each file: ours through the integrity control (which
// then compares with the stored list), the peer with libhlcrypt's MAG128 and
// OpenSSL's Streebog, as the checksum has no other implementation to stand
// beside it. The hash sees 16 bytes a block: MAG128 over the file bytes is
// the bulk of the work on both sides.
#include "integrity/installation.h"
#include "integrity/storage.h"
#include "vrtcore_settings.h"

#include <hlcrypt/hlc_checksum.h>
#include "ossl_gost.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr size_t kFiles = 2000;
constexpr size_t kFolders = 40;

class Tree {
public:
    Tree()
    {
        char pattern[] = "/tmp/vrt-integrity-bench-XXXXXX";
        if (!mkdtemp(pattern))
            return;
        root_ = pattern;
        const std::string boot = root_ + "/boot", etc = root_ + "/etc";
        mkdir(boot.c_str(), 0755);
        mkdir(etc.c_str(), 0755);
        uint64_t x = 0x9E3779B97F4A7C15ull;
        std::vector<uint64_t> buffer(300 * 1024 / 8);
        for (size_t f = 0; f < kFolders; ++f)
            mkdir((boot + "/d" + std::to_string(f)).c_str(), 0755);
        for (size_t i = 0; i < kFiles; ++i) {
            for (uint64_t &w : buffer) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                w = x;
            }
            const size_t size = 1024 + x % (299 * 1024); // 150 KiB on average
            const std::string path = boot + "/d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
            if (FILE *out = std::fopen(path.c_str(), "wb")) {
                std::fwrite(buffer.data(), 1, size, out);
                std::fclose(out);
                files_.push_back(path);
                bytes_ += size;
            }
        }
        paths.bootDir = boot;
        paths.origList = etc + "/.orig.csum";
        paths.systemList = etc + "/.system.csum";
        paths.resultList = etc + "/filelist.json";
        paths.currentList = etc + "/filelist.current";
        paths.defconfig = etc + "/defconfig";
        paths.storageIni = etc + "/libstorage.ini";
        for (const std::string &p : {paths.defconfig, paths.storageIni})
            if (FILE *out = std::fopen(p.c_str(), "wb"))
                std::fclose(out);
        vrt::integrity::XmlStorage client;
        client.add(vrt::integrity::Container("client")).store(paths.origList);
        ready_ = vrt::integrity::compute(paths);
    }
    ~Tree()
    {
        if (!root_.empty())
            nftw(root_.c_str(), [](const char *p, const struct stat *, int, FTW *) { return ::remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }

    bool ready() const { return ready_; }
    const std::vector<std::string> &files() const { return files_; }
    int64_t bytes() const { return static_cast<int64_t>(bytes_); }

    vrt::integrity::InstallPaths paths;

private:
    std::string root_;
    std::vector<std::string> files_;
    uint64_t bytes_ = 0;
    bool ready_ = false;
};

// The peers' reading: the file in 8 KiB reads, each 1 KiB block to
// `compress`, the last one padded as the integrity checksum pads it.
template <typename Compress>
void eachBlock(const std::string &path, std::vector<unsigned char> &buffer, Compress compress)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t held = 0;
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer.data() + held, 8192)) > 0) {
        held += static_cast<size_t>(n);
        size_t at = 0;
        for (; held - at >= HLC_MAG128_BLOCK; at += HLC_MAG128_BLOCK)
            compress(buffer.data() + at);
        std::memmove(buffer.data(), buffer.data() + at, held - at);
        held -= at;
    }
    if (fd >= 0)
        ::close(fd);
    if (held) {
        std::memset(buffer.data() + held, 0x5a, HLC_MAG128_BLOCK - held);
        compress(buffer.data());
    }
}

Tree &tree()
{
    static Tree t;
    return t;
}

void BM_core_integrity_check(benchmark::State &state)
{
    Tree &t = tree();
    if (!t.ready()) {
        state.SkipWithError("no synthetic tree");
        return;
    }
    for (auto _ : state)
        if (vrt::integrity::check(t.paths) != 0)
            state.SkipWithError("the check failed");
    state.SetBytesProcessed(state.iterations() * t.bytes());
}
BENCHMARK(BM_core_integrity_check)->Unit(benchmark::kMillisecond);

void BM_ossl_integrity_check(benchmark::State &state)
{
    Tree &t = tree();
    const EVP_MD *md = bench::gostDigest("md_gost12_256");
    if (!t.ready() || !md) {
        state.SkipWithError(md ? "no synthetic tree" : "no GOST digest in OpenSSL");
        return;
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_MD_CTX *value = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(8192 + HLC_MAG128_BLOCK);
    unsigned char mag[HLC_MAG128_OUT];
    unsigned char digest[EVP_MAX_MD_SIZE];
    auto compress = [&](const unsigned char *block) {
        uint64_t length = sizeof mag;
        hlcMAG128(block, HLC_MAG128_BLOCK, mag, &length);
        EVP_DigestUpdate(ctx, mag, sizeof mag);
    };
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        for (const std::string &path : t.files()) {
            const std::string name = path.substr(path.rfind('/') + 1);
            EVP_DigestUpdate(ctx, name.data(), name.size());
            eachBlock(path, buffer, compress);
            unsigned len = 0;
            EVP_MD_CTX_copy_ex(value, ctx);
            EVP_DigestFinal_ex(value, digest, &len);
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_CTX_free(value);
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * t.bytes());
}
BENCHMARK(BM_ossl_integrity_check)->Unit(benchmark::kMillisecond);

// The same tree as a distribution folder: each of its folders carries the
// ".csum" list of the files in it, made once by the integrity library.
bool distLists(const Tree &t)
{
    static const bool made = [&t] {
        std::map<std::string, std::list<std::string>> folders;
        for (const std::string &path : t.files())
            folders[path.substr(0, path.rfind('/'))].push_back(path);
        vrt::integrity::Control independent(vrt::integrity::create_computer(),
                                            vrt::integrity::Control::Options{true, HLC_MAG128_BLOCK});
        for (const auto &[folder, paths] : folders) {
            vrt::integrity::Container list("dist");
            list.addList(paths);
            if (!independent.compute(list))
                return false;
            vrt::integrity::XmlStorage storage;
            storage.add(list).store(folder + "/list.csum");
            if (!storage.good())
                return false;
        }
        return true;
    }();
    return made;
}

// check-dist's work: every list of the folder read, every file it names
// checked on its own.
void BM_core_dist_check(benchmark::State &state)
{
    Tree &t = tree();
    if (!t.ready() || !distLists(t)) {
        state.SkipWithError("no synthetic tree");
        return;
    }
    for (auto _ : state) {
        vrt::integrity::DistControl dist(vrt::integrity::create_computer());
        dist.search.inDirectory(t.paths.bootDir);
        vrt::integrity::Container container;
        if (!dist.check(container) || container.components.size() != t.files().size())
            state.SkipWithError("the check failed");
    }
    state.SetBytesProcessed(state.iterations() * t.bytes());
}
BENCHMARK(BM_core_dist_check)->Unit(benchmark::kMillisecond);

// The same checksums in a bare loop: per file a fresh Streebog-256 over the
// identifier and the MAG128 value of each block, compared with the value
// the list holds.
void BM_ossl_dist_check(benchmark::State &state)
{
    Tree &t = tree();
    const EVP_MD *md = bench::gostDigest("md_gost12_256");
    if (!t.ready() || !md || !distLists(t)) {
        state.SkipWithError(md ? "no synthetic tree" : "no GOST digest in OpenSSL");
        return;
    }
    // The stored values, as the list gives them.
    std::vector<vrt::integrity::Checksum> expected;
    {
        vrt::integrity::Search lists(vrt::integrity::Search::Options{true, {"csum"}, {}});
        lists.inDirectory(t.paths.bootDir);
        vrt::integrity::Container container;
        vrt::integrity::XmlStorage storage;
        storage.relative = true;
        lists.fill(container, storage);
        std::map<std::string, vrt::integrity::Checksum> byPath;
        for (const auto &c : container.components)
            byPath[c.filepath()] = c.checksum;
        for (const std::string &path : t.files())
            expected.push_back(byPath[path]);
    }
    const std::string identifier = vrt::settings::kIntegrityIdentifier;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    std::vector<unsigned char> buffer(8192 + HLC_MAG128_BLOCK);
    unsigned char mag[HLC_MAG128_OUT];
    unsigned char digest[EVP_MAX_MD_SIZE];
    auto compress = [&](const unsigned char *block) {
        uint64_t length = sizeof mag;
        hlcMAG128(block, HLC_MAG128_BLOCK, mag, &length);
        EVP_DigestUpdate(ctx, mag, sizeof mag);
    };
    for (auto _ : state) {
        size_t trusted = 0;
        for (size_t i = 0; i < t.files().size(); ++i) {
            EVP_DigestInit_ex(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, identifier.data(), identifier.size());
            eachBlock(t.files()[i], buffer, compress);
            unsigned len = 0;
            EVP_DigestFinal_ex(ctx, digest, &len);
            trusted += std::memcmp(digest, expected[i].data(), 32) == 0;
        }
        benchmark::DoNotOptimize(trusted);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * t.bytes());
}
BENCHMARK(BM_ossl_dist_check)->Unit(benchmark::kMillisecond);

} // namespace
