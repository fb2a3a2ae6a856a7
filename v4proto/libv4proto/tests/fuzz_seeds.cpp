// Writes the seed corpora of the libv4proto fuzz targets (fuzz/): every file
// kind made by the project's own writers with the passwords and key material
// of fuzz/fuzz_inputs.h, each file prefixed with the byte that picks its
// reader.
//   v4proto_fuzz_seeds <folder>   (writes <folder>/v4_keys and <folder>/v4_profile)
#include "crypto/crypto_helpers.h"
#include "crypto/hlcrypt_random.h"
#include "crypto/pkey_container.h"
#include "crypto/system_random.h"
#include "fuzz_inputs.h"
#include "pki_fixtures.h"
#include "profile_writers.h"
#include "ras_profile/secure_container.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using v4test::Bytes;
using v4test::secretOf;

// Turns fixed keys and passwords into seed files, one Corpus per target folder. main starts the
// library, seeds the random source and makes the folders, in that order, before keySeeds and
// profileSeeds build their containers and profiles and hand the bytes to add. The add methods
// write the file behind its kind byte and keep the count that main prints. Without GOST in openssl
// the certificate, bundle and CRL seeds are left out, and the profiles are built with those parts
// empty.
struct Corpus {
    std::string dir;
    int count = 0;

    template <typename T>
    void add(uint8_t kind, const std::string &name, const std::vector<T> &bytes)
    {
        // One byte longer than the content, for the kind in front. Empty content still gives a
        // file of one byte.
        Bytes file(bytes.size() + 1);
        file[0] = kind;
        std::copy(bytes.begin(), bytes.end(), file.begin() + 1);
        vrt::test::writeFile(dir + "/" + name, file);
        ++count;
    }
    void add(uint8_t kind, const std::string &name, const std::string &text)
    {
        // Goes through the vector overload, so the prefix and the count are handled in one place.
        add(kind, name, std::vector<char>(text.begin(), text.end()));
    }
};

V4MaskedSecContainer masked(const Bytes &b) { return V4MaskedSecContainer(b.data(), b.size()); }

std::vector<char> pkcs15(size_t keyLength, unsigned short usage, unsigned int flags)
{
    auto c = crypto::createPcks15Container();
    V4MaskedSecContainer key = masked(v4fuzz::knownKey(keyLength)), seed = masked(v4fuzz::knownSeed());
    V4SecContainer salt;
    // Salt and creation time are constants, so they do not vary from run to run.
    salt.bytes.assign(24, 0x42);
    if (!c->generate(key, seed, secretOf(v4fuzz::kKeyPassword), salt, 1600000000, usage, flags))
        std::fprintf(stderr, "fuzz seeds: a PKCS#15 container was not made\n");
    return c->getBinary();
}

// Writes 14 files: 8 from the PKCS#15 table, then one PBKDF2 record, two top-secret files, one CSP
// container and two sealed containers.
void keySeeds(Corpus &c)
{
    using namespace v4fuzz;
    struct {
        const char *name;
        size_t keyLength;
        unsigned short usage;
        unsigned int flags;
    } containers[] = {
        {"pkcs15-905", 32, 0, 0},       {"pkcs15-1045", 32, 0x80, 1}, {"pkcs15-1046", 32, 0x40, 1},
        {"pkcs15-1077", 64, 0x80, 1},   {"pkcs15-1078", 64, 0x40, 1},
    };
    for (const auto &k : containers) {
        std::vector<char> bytes = pkcs15(k.keyLength, k.usage, k.flags);
        c.add(KeyContainer, k.name, bytes);
        // Only 32-byte keys are also written as upgrade sources, with the same bytes behind
        // another kind byte. Three of the five rows qualify, so the loop writes 5 + 3 = 8 files.
        if (k.keyLength == 32)
            c.add(UpgradeSource, std::string("upgrade-") + k.name, bytes);
    }
    auto record = crypto::createPBKDF2Container();
    V4MaskedSecContainer key = masked(knownKey(32)), seed = masked(knownSeed());
    V4SecContainer salt;
    salt.bytes.assign(32, 0x24);
    record->generate(key, seed, secretOf(kKeyPassword), salt, 0, 0, 0);
    // Shares its kind with the PKCS#15 files, so one reader gets both formats.
    c.add(KeyContainer, "pbkdf2-120", record->getBinary());

    c.add(TopSecretFile, "topsecret-312", v4test::topSecretFile(knownKey(32), kKeyPassword, 1600000000));
    c.add(TopSecretFile, "topsecret-tail", v4test::topSecretFile(knownKey(32), kKeyPassword, 1600000000, 40));
    c.add(CspContainer, "csp-445", v4test::cspContainer(knownKey(32), kKeyPassword, 1650000000, u"fuzz key"));

    c.add(SealedString, "sealed-text",
          crypto::stringSecureContainer::createContainer(kKeyPassword, kSealedId, kSealedText)->getBinary());
    c.add(SealedSeed, "sealed-seed",
          crypto::seedSecureContainer::createContainer(kKeyPassword, kSealedId, knownSeed())->getBinary());
}

void profileSeeds(Corpus &c)
{
    using namespace v4fuzz;
    // Begins with a comma because it is a JSON fragment meant to follow other members of an
    // object.
    const std::string marker = std::string(", \"") + kProfileMarker + "\": true";
    const std::string csp = v4test::cspContainer(knownKey(32), kKeyPassword, 1650000000, u"fuzz key");
    const v4test::Pki *pki = v4test::pki();
    // These stay empty without a PKI, and the profile writers below are then called with empty
    // parts.
    std::string chain, userPem, bundle;
    if (pki) {
        // -nocrl makes openssl build the PKCS#7 from the two certificates alone, without reading a
        // CRL.
        auto r = vrt::test::runOpenssl({"crl2pkcs7", "-nocrl", "-certfile", pki->caPem, "-certfile", pki->userPem,
                                        "-outform", "DER"});
        chain = r.output;
        std::vector<char> pem = v4test::fileChars(pki->userPem);
        userPem.assign(pem.begin(), pem.end());
        Bytes b = v4test::fileBytes(pki->bundleDer);
        bundle.assign(b.begin(), b.end());
        // With a PKI this branch adds seven files to the seven profiles below, 14 in all; without
        // one only the seven profiles are written. The CRL and the user certificate go in as both
        // PEM and DER.
        c.add(Bundle, "bundle", b);
        c.add(RevocationList, "crl-pem", v4test::fileBytes(pki->crlPem));
        c.add(RevocationList, "crl-der", v4test::derOf(pki->crlPem, "crl"));
        c.add(Certificate, "user-pem", pem);
        c.add(Certificate, "user-der", v4test::derOf(pki->userPem));
        c.add(Certificate, "ca512-der", v4test::derOf(pki->ca512Pem));
        c.add(Certificate, "g2001-der", v4test::derOf(pki->g2001APem));
    } else {
        std::fprintf(stderr, "fuzz seeds: openssl without GOST, no PKI seeds\n");
    }
    const std::string older = v4test::olderProfileJson(csp, chain, marker);
    c.add(OlderProfile, "older-key-chain", v4test::puProfile(older, kProfilePassword));
    c.add(OlderProfile, "older-key", v4test::puProfile(v4test::olderProfileJson(csp, "", marker), kProfilePassword));
    c.add(OlderProfile, "older-chain", v4test::puProfile(v4test::olderProfileJson("", chain, marker), kProfilePassword));

    const Bytes seed = knownSeed();
    const std::string root = v4test::escapeSlashes(v4test::base64(bundle));
    const std::string newer = v4test::newerProfileJson(userPem, csp, seed, root, marker);
    c.add(PlainProfile, "newer-all", newer);
    c.add(PlainProfile, "newer-keys", v4test::newerProfileJson("", csp, seed, "", marker));
    // Seals the same JSON that was just written in plain form, so both kinds of reader get equal
    // content.
    c.add(SealedProfile, "sealed-all", v4test::sealedProfile(newer, kProfilePassword));
    c.add(SealedProfile, "sealed-keys",
          v4test::sealedProfile(v4test::newerProfileJson("", csp, seed, "", marker), kProfilePassword));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    crypto::init();
    V4SecContainer seed, next;
    // Sized first, because systemRandom fills the buffer in place up to its size.
    seed.bytes.resize(crypto::gost_seed_len);
    crypto::systemRandom(seed.bytes.data(), seed.bytes.size());
    // Has to come before keySeeds and profileSeeds, so that the source is seeded when the first
    // container is made. The seed comes from the system, so what is drawn from this source differs
    // between runs.
    crypto::getConnectionRandom(false)->setCustomSeed(seed, next);

    const std::string root = argv[1];
    // Only the folder is given; count starts from its default of 0.
    Corpus keys{root + "/v4_keys"}, profiles{root + "/v4_profile"};
    // With -p, mkdir creates missing parents and accepts folders that exist already, so the
    // program can run again over an earlier corpus.
    vrt::test::runCommand({"mkdir", "-p", keys.dir, profiles.dir});
    keySeeds(keys);
    profileSeeds(profiles);
    std::printf("%d key seeds in %s, %d profile seeds in %s\n", keys.count, keys.dir.c_str(), profiles.count,
                profiles.dir.c_str());
    return 0;
}
