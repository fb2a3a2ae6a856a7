// Writes the seed corpora of the libcipherkit fuzz targets (fuzz/): key
// records, old-format containers, certificate bundles, CRLs, base64 texts
// and frame sequences, each made by the project's own writers with the
// password, key material and session of fuzz/fuzz_inputs.h.
//   cipherkit_fuzz_seeds <folder>   (writes <folder>/ck_records and <folder>/ck_frames)
#include "ck_test_util.h"
#include "core/keyfactory.h"
#include "crypto_auth/utils.h"
#include "frame/frame_cipher.h"
#include "fuzz_inputs.h"
#include "old_container_writer.h"
#include "pki_fixtures.h"

#include <hlcrypt/hlc_random.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using vrt::test::Bytes;

// Collects the seeds of one target's folder. The folder has to exist before the first add, and
// count is raised once per add whatever became of the write, so it tells how many seeds were made.
struct Corpus {
    std::string dir;
    int count = 0;

    void add(const std::string &name, const Bytes &bytes)
    {
        vrt::test::writeFile(dir + "/" + name, bytes);
        ++count;
    }
    // Puts the kind byte in front of the payload, so 100 bytes become a file of 101 and an empty
    // payload still gives one byte. The other overload does the writing and counting, which keeps
    // count at one per file.
    void add(uint8_t kind, const std::string &name, const Bytes &bytes)
    {
        Bytes file(bytes.size() + 1);
        file[0] = kind;
        std::copy(bytes.begin(), bytes.end(), file.begin() + 1);
        add(name, file);
    }
};

SecContainer secret(const std::string &s) { return pkifx::sec(s); }

// Takes the record's memory as it lies, padding included, so T has to be a flat, trivially
// copyable struct. A member that held a pointer would put an address in the seed instead of its
// data.
template <typename T>
Bytes bytesOf(const T &record)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&record);
    return Bytes(p, p + sizeof record);
}

// A record goes into the corpus only if its encryption reports success; a failed one is left out
// without a message and shows only as a lower count.
void recordSeeds(Corpus &c)
{
    using namespace ckfuzz;
    std::vector<uint8_t> k = knownKey(), s = knownSeed();
    MaskedSecContainer<32> key(k.data());
    MaskedSecContainer<40> seed(s.data());
    StoredPrivateKey record;
    if (KeyFactory::encryptKey(key, seed, &record, secret(kPassword)))
        c.add(Record120, "record-120", bytesOf(record));
    StoredPrivateKeyLegacy legacy;
    if (KeyFactory::encryptKeyLegacy(key, seed, &legacy, secret(kPassword)))
        c.add(Record96, "record-96", bytesOf(legacy));

    cktest::OldContainer old;
    old.privateKey.assign(k.begin(), k.end());
    // The tail length is also part of the name: 0 gives old-container-312 and 24 gives
    // old-container-336, so the two files cannot overwrite each other.
    for (size_t tail : {0u, 24u}) {
        std::string file = old.build(kPassword, tail);
        c.add(OldContainer, "old-container-" + std::to_string(312 + tail), Bytes(file.begin(), file.end()));
    }

    const pkifx::Hierarchy &h = pkifx::hierarchy();
    // Without a usable hierarchy just these four seeds are missing; the function goes on to the
    // base64 texts and the program still ends with 0.
    if (h.ok) {
        c.add(CertificateChain, "bundle-chain", h.bundle({"root", "inter", "server"}));
        c.add(CertificateChain, "bundle-root", h.bundle({"root"}));
        c.add(CrlChain, "crl", h.der("crl"));
        c.add(CrlChain, "crl-nocn", h.der("crlNoCN"));
    } else {
        std::fprintf(stderr, "fuzz seeds: openssl without GOST, no PKI seeds\n");
    }

    Utils u;
    Bytes some = vrt::test::randomBytes(100, 5);
    std::string text = u.base64_encode(some.data(), some.size());
    c.add(Base64Text, "base64", Bytes(text.begin(), text.end()));
    // insert throws when the position lies past the end of the string. 100 bytes need more than
    // 130 base64 characters, so 40 is well inside; a much shorter input above would break this
    // line.
    text.insert(40, "\r\n");
    c.add(Base64Text, "base64-lines", Bytes(text.begin(), text.end()));
}

// Frames of the fuzz session with payloads of the given lengths, in order.
std::vector<Bytes> frames(const std::vector<size_t> &lengths)
{
    ckfuzz::FrameSession s = ckfuzz::frameSession();
    std::unique_ptr<enc_info> out(new enc_info);
    // Plain new leaves the struct's fields undefined, so it is cleared before the key is set up.
    std::memset(out.get(), 0, sizeof *out);
    CRYPTO::InitEncryptKey(out.get(), s.key, s.mask, s.iv, s.sbox);
    std::vector<Bytes> result;
    for (size_t L : lengths) {
        // Read before EncryptFrame is called, because the payload pattern depends on this number
        // as well as on the byte's position.
        uint64_t n = out->counter + 1;
        // EncryptFrame is told only the payload length L, but the buffer is 16 bytes longer and is
        // stored whole. A payload of 0 bytes thus makes a frame of 16.
        Bytes f(L + 16);
        for (size_t i = 0; i < L; ++i)
            f[i] = ckfuzz::payloadByte(n, i);
        CRYPTO::EncryptFrame(out.get(), f.data(), L);
        result.push_back(f);
    }
    return result;
}

// Writes each chosen frame behind its length in two bytes, high byte first: a 1500-byte payload
// makes a frame of 1516 bytes, stored as 05 EC and then the frame. A frame must stay below 65536
// bytes to fit the prefix. The order may repeat an index, but each must be below all.size().
Bytes sequence(const std::vector<Bytes> &all, const std::vector<size_t> &order)
{
    Bytes input;
    for (size_t i : order) {
        const Bytes &f = all[i];
        input.push_back(static_cast<uint8_t>(f.size() >> 8));
        input.push_back(static_cast<uint8_t>(f.size()));
        input.insert(input.end(), f.begin(), f.end());
    }
    return input;
}

void frameSeeds(Corpus &c)
{
    // All frames come from one session, so an index is also the frame's place in the order of
    // encryption. Changing a length here changes what the index lists below mean.
    std::vector<Bytes> all = frames({40, 0, 1, 7, 8, 100, 1500, 3, 64, 16, 9, 200, 5, 33, 2, 12, 80, 1});
    c.add("in-order", sequence(all, {0, 1, 2, 3, 4, 5}));
    c.add("reordered", sequence(all, {5, 0, 3, 1, 4, 2}));
    c.add("replayed", sequence(all, {0, 1, 1, 2, 0, 3}));
    // The last frame, 17, arrives first. Those after it lie 16, 15, 17, 1 and 14 places behind it,
    // so the sequence covers distances on both sides of 16.
    c.add("window-edge", sequence(all, {17, 1, 2, 0, 16, 3}));
    // Index 1 is the one frame with a 0-byte payload; it comes twice and is followed by payloads
    // of 16 and 1500 bytes.
    c.add("empty-payloads", sequence(all, {1, 1, 9, 6}));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    if (hlcInit() != HLC_STATUS_OK)
        return 3;
    random_seed_t seed, next;
    // A fixed pattern, 0x5a, 0x5d and so on, takes the place of a random seed. It is installed
    // before any record is encrypted, so that the writers draw from it.
    for (size_t i = 0; i < sizeof seed.bytes; ++i)
        seed.bytes[i] = static_cast<uint8_t>(0x5a ^ (i * 7));
    random_set_custom_seed(nullptr, &seed, &next);
    attachLog("libcipherkit-fuzz-seeds.txt");

    const std::string root = argv[1];
    Corpus records{root + "/ck_records"}, frameInputs{root + "/ck_frames"};
    // With -p, mkdir creates missing parents and accepts folders that are already there, so the
    // program can be run again over an old corpus.
    vrt::test::runCommand({"mkdir", "-p", records.dir, frameInputs.dir});
    recordSeeds(records);
    frameSeeds(frameInputs);
    std::printf("%d record seeds in %s, %d frame seeds in %s\n", records.count, records.dir.c_str(),
                frameInputs.count, frameInputs.dir.c_str());
    detachLog();
    return 0;
}
