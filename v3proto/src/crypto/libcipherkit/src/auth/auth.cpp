// The mutual authentication engine of the older protocol.
#include "auth/auth.h"

#include "auth/certchain.h"
#include "ck_assert.h"
#include "core/x509_impl.h"
#include "log_impl.h"
#include "random/random.h"

#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <algorithm>
#include <cstring>

extern "C" {

// Derives the session keys of a mutual handshake and proves them to the peer. Init loads the
// user's key and opens two running hashes, which CalcHash feeds with the same messages. CreateDH
// then signs a fresh ephemeral public key, and CheckValidationValue uses the matching private key
// to unwrap the transit key, decrypt the common key record and test the peer's value. Only on a
// match does it store the keys that CreateValidationValue, GenerateKI and Decode work from, so
// those three come after it. Destroy replaces the secrets with random bytes.
const uint8_t DHkey_header[36] = {
    0x06, 0x20, 0x00, 0x00,                   // public-key blob, version 0x20
    0x23, 0x2E, 0x00, 0x00,                   // algorithm id 0x2E23
    'M',  'A',  'G',  '1',                    // magic
    0x00, 0x02, 0x00, 0x00,                   // 512-bit key
    0x30, 0x12, 0x06, 0x07, 0x2A, 0x85, 0x03, // SEQUENCE { 1.2.643.2.2.36.0,
    0x02, 0x02, 0x24, 0x00, 0x06, 0x07, 0x2A, //            1.2.643.2.2.30.1 }
    0x85, 0x03, 0x02, 0x02, 0x1E, 0x01};

const uint8_t tkey_header[16] = {0x01, 0x20, 0x00, 0x00, 0x1E, 0x66, 0x00, 0x00,
                                 0xFD, 0x51, 0x4A, 0x37, 0x1E, 0x66, 0x00, 0x00};

const uint8_t tkey_tail[11] = {0x30, 0x09, 0x06, 0x07, 0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01};

} // extern "C"

namespace CIPHERKIT {

namespace {

// 16 header bytes, 8 of UKM, 32 of wrapped key, 4 of MAC and 11 of trailer make 71.
// CheckValidationValue takes its offsets 16, 24 and 56 from this layout.
constexpr size_t kTransitKeyLen = 71;
// Once decrypted, 32 bytes of common key followed by 64 bytes of frame S-box.
constexpr size_t kCommonKeyLen = 96;
constexpr size_t kValidationLen = 12;

uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The contents are replaced but the size stays, so a container that held data is not empty
// afterwards. An empty one has nothing to fill and is left alone.
void overwrite(SecContainer &c)
{
    if (!c.empty())
        system_random(c.data(), c.size());
}

template <int N>
void overwrite(FixedSecContainer<N> &c)
{
    system_random(c.data(), N);
}

// The S-box is set right after loading because it is part of the cipher: the same 32 bytes under
// another table give other output. The unwrap, the common key record and Decode go through here;
// the frame S-box received from the peer is not used in this file's own decryptions.
Crypto::KeyP cryptoProKey(const uint8_t *bytes)
{
    Crypto::KeyP k = Crypto::load_key(bytes);
    k->set_sbox(Crypto::SboxCryptoProA);
    return k;
}

// Collects the differences of the whole range instead of stopping at the first one, so the running
// time does not tell how many leading bytes of a validation value were right.
bool equalBytes(const uint8_t *a, const uint8_t *b, size_t n)
{
    uint8_t d = 0;
    for (size_t i = 0; i < n; ++i)
        d |= static_cast<uint8_t>(a[i] ^ b[i]);
    return d == 0;
}

} // namespace

// Either hash gives 32 bytes. The validation seeds copy exactly that many from result(), so a
// digest of another length would need those buffers changed too.
boost::shared_ptr<Crypto::Hash_Context> createVersionHash(V3Proto::ProtoVersion version)
{
    CK_CHECK_TEXT(version >= 0 && version <= 2, "version <= 2");
    return version == V3Proto::ProtoVersion1 ? Crypto::create_hash_12_context(256)
                                             : Crypto::create_hash_context(Crypto::SboxHashCryptoPro);
}

bool PRF_GOST(const void *key, u_int keyLen, const void *seed, u_int seedLen, V3Proto::ProtoVersion version,
              void *out, u_int outLen)
{
    CK_CHECK_TEXT(version >= 0 && version <= 2, "version <= 2");
    const Crypto::HashFunctionType type =
        version == V3Proto::ProtoVersion1 ? Crypto::HashGost2012_256 : Crypto::HashGost94;
    // This first context computes A, the HMAC of the seed alone. It never goes to the output; it
    // only starts the chain.
    auto h = Crypto::create_hmac_context(key, keyLen, Crypto::SboxHashCryptoPro, type);
    if (!h) {
        Log::err("PRF_GOST: create hmac context failed");
        return false;
    }
    if (!h->hash(seed, seedLen)) {
        Log::err("PRF_GOST: hash failed");
        return false;
    }
    uint8_t *dst = static_cast<uint8_t *>(out);
    // Each round yields 32 bytes and the last one is cut to fit. For outLen 48 the rounds copy 32
    // and 16 bytes, for 12 a single round copies 12, and for 0 the loop is skipped and the call
    // succeeds.
    for (u_int done = 0; done < outLen;) {
        auto next = Crypto::create_hmac_context(key, keyLen, Crypto::SboxHashCryptoPro, type);
        if (!next) {
            Log::err("PRF_GOST: create hmac context 2 failed");
            return false;
        }
        const uint8_t *chain = h->result();
        if (!chain) {
            Log::err("PRF_GOST: result failed");
            return false;
        }
        // The chain value goes in before the seed; the order is part of the function, and swapping
        // the two would give keys the peer does not share.
        if (!next->hash(chain, 32)) {
            Log::err("PRF_GOST: hash 2 failed");
            return false;
        }
        if (!next->hash(seed, seedLen)) {
            Log::err("PRF_GOST: hash 3 failed");
            return false;
        }
        // The chain value was read from the old context, so that context is replaced only after
        // the new one has taken it in. The new result is both this round's output and the next
        // round's chain value.
        h = next;
        const uint8_t *block = h->result();
        if (!block) {
            Log::err("PRF_GOST: result 2 failed");
            return false;
        }
        u_int n = std::min<u_int>(32, outLen - done);
        std::memcpy(dst + done, block, n);
        done += n;
    }
    return true;
}

uint32_t calculate_mac(const void *data32, const void *iv8, const Crypto::KeyP &key)
{
    uint8_t buf[32];
    std::memcpy(buf, data32, sizeof buf);
    const uint8_t *iv = static_cast<const uint8_t *>(iv8);
    // The imitation value chains blocks by XOR from a zero state, so XORing the vector into the
    // first 8 bytes has the same effect as starting from it. It is done on a copy, which leaves
    // the caller's data unchanged.
    for (int i = 0; i < 8; ++i)
        buf[i] ^= iv[i];
    auto imit = Crypto::create_imit_context(key);
    imit->imit(buf, sizeof buf, 0);
    uint8_t value[8];
    imit->result(value);
    uint32_t mac = le32(value);
    hlc_memreset_s(buf, sizeof buf);
    hlc_memreset_s(value, sizeof value);
    return mac;
}

bool unwrapCryptoPro(const uint8_t *kek, const uint8_t *ukm, const uint8_t *wrapped32, const uint8_t *mac4,
                     uint8_t *out32)
{
    // KEK diversification (RFC 4357, 6.5): eight CFB passes of the key under
    // itself, the IV made of the sums of the key words the UKM bits pick.
    uint8_t k[32];
    std::memcpy(k, kek, sizeof k);
    for (int i = 0; i < 8; ++i) {
        uint32_t s1 = 0, s2 = 0;
        for (int j = 0; j < 8; ++j) {
            uint32_t w = le32(k + 4 * j);
            // Bit j of the UKM byte sends key word j to s1 when set and to s2 when clear, with
            // sums modulo 2^32. For 0x05, words 0 and 2 add up in s1 and the other six in s2.
            if (ukm[i] >> j & 1)
                s1 += w;
            else
                s2 += w;
        }
        uint8_t iv[8];
        // Both sums are written least significant byte first, s1 in bytes 0 to 3 and s2 in bytes 4
        // to 7, the same byte order in which le32 read the words.
        for (int b = 0; b < 4; ++b) {
            iv[b] = static_cast<uint8_t>(s1 >> (8 * b));
            iv[4 + b] = static_cast<uint8_t>(s2 >> (8 * b));
        }
        // The key is loaded before the encryption overwrites k in place, so a pass encrypts the
        // current key under itself and leaves the key for the next pass.
        auto cfb = Crypto::create_cfb_context(cryptoProKey(k), iv);
        cfb->encrypt(k, k, sizeof k);
        hlc_memreset_s(iv, sizeof iv);
    }
    Crypto::KeyP divKek = cryptoProKey(k);
    hlc_memreset_s(k, sizeof k);
    uint8_t plain[32];
    Crypto::create_ecb_context(divKek)->decrypt(wrapped32, plain, sizeof plain);
    // The MAC is taken over the decrypted key, with the UKM as its initial vector and under the
    // diversified KEK, not the one passed in.
    bool ok = calculate_mac(plain, ukm, divKek) == le32(mac4);
    // out32 is written only when the MAC matches; after a false return it holds whatever the
    // caller had there.
    if (ok)
        std::memcpy(out32, plain, sizeof plain);
    hlc_memreset_s(plain, sizeof plain);
    return ok;
}

// ---- the engine ----

Auth::Auth()
    : userKey(RandomUseWeak), keyInfo(nullptr), frameSbox(), serverHashClosed(false), clientHashClosed(false),
      version(V3Proto::ProtoVersion0)
{
}

// serverChain and frameSbox are handled here because Destroy does not touch them: they outlive an
// explicit Destroy and go only with the object.
Auth::~Auth()
{
    Destroy();
    serverHash.reset();
    clientHash.reset();
    overwrite(serverChain);
    hlc_memreset_s(frameSbox, sizeof frameSbox);
}

void Auth::Destroy()
{
    overwrite(clientRandom);
    overwrite(serverRandom);
    overwrite(ephemeralKey);
    overwrite(commonKeyRecord);
    // userKey keeps its bytes masked, so it is given new random content through assign, where the
    // plain containers are overwritten directly.
    uint8_t junk[32];
    system_random(junk, sizeof junk);
    userKey.assign(junk, sizeof junk);
    hlc_memreset_s(junk, sizeof junk);
    overwrite(transitKey);
    overwrite(commonKey);
}

bool Auth::Init(const InitialKeyInfo &info, const SecContainer &password, MaskedSecContainer<40> &seed,
                V3Proto::ProtoVersion v)
{
    CK_CHECK_TEXT(v >= 0 && v <= 2, "version <= 2");
    version = v;
    // Only the address is kept. The caller's info must outlive the later VerifyServerCertchain and
    // GenerateKI calls, which read certificates through it.
    keyInfo = &info;
    if (!info.getUserKey(password, &userKey, &seed)) {
        Log::err("Auth::Init: could not get user's private key");
        return false;
    }
    // Random bytes replace the keys of an earlier handshake, so nothing old can be used before
    // CheckValidationValue has stored new ones.
    overwrite(commonKeyRecord);
    overwrite(commonKey);
    overwrite(transitKey);
    serverHash = createVersionHash(version);
    CK_ASSERT_TEXT(serverHash, "server_hash", "Auth::Init: could not create server hash");
    clientHash = createVersionHash(version);
    CK_ASSERT_TEXT(clientHash, "client_hash", "Auth::Init: could not create client hash");
    // Reopening both hashes belongs with creating them: a closed flag left over from an earlier
    // run would make CalcHash pass over the new context.
    serverHashClosed = false;
    clientHashClosed = false;
    return true;
}

// The two hashes close at different times. CheckValidationValue closes clientHash, while
// serverHash goes on taking messages until CreateValidationValue. A negative length is ignored,
// and a hash failure is logged but not returned, the result being 0 in every case.
int Auth::CalcHash(const void *data, int len)
{
    if (len < 0)
        return 0;
    if (!serverHashClosed && serverHash && !serverHash->hash(data, static_cast<size_t>(len)))
        Log::err("Auth::CalcHash: server hash failed");
    if (!clientHashClosed && clientHash && !clientHash->hash(data, static_cast<size_t>(len)))
        Log::err("Auth::CalcHash: client hash failed");
    return 0;
}

void Auth::GenerateClientRandom(SecContainer *out)
{
    // The old value goes first, so a failed generation cannot leave the previous handshake's
    // random in place. In that case out is not written.
    overwrite(clientRandom);
    uint8_t buf[32];
    int32_t renewed = 0;
    if (random_generate(nullptr, buf, sizeof buf, &renewed, nullptr) != HLC_STATUS_OK) {
        Log::err("Auth::CreateDH: could not create client random");
        return;
    }
    clientRandom.assign(buf, sizeof buf);
    if (out)
        out->assign(buf, sizeof buf);
    hlc_memreset_s(buf, sizeof buf);
}

void Auth::SetServerRandom(const SecContainer &random)
{
    overwrite(serverRandom);
    serverRandom.assign(random.data(), random.size());
}

int Auth::SetServerCertchain(const SecContainer &chain)
{
    serverChain.assign(chain.data(), chain.size());
    return 0;
}

// Turns the result of CertChain::Verify into this class's codes: 1 for success and negative
// numbers otherwise. A revoked certificate (3) becomes -1015, and results without a case of their
// own, such as 8 for a path that ends at no root, become -1017.
int Auth::VerifyServerCertchain()
{
    if (!keyInfo)
        return -1017;
    auto chain = std::make_shared<CertChain>(serverChain, CertChain::Certificates);
    switch (chain->Verify(keyInfo->getCA_chain(), keyInfo->getCRL_chain())) {
    case 0:
        return 1;
    case 2:
        return -1013;
    case 3:
        return -1015;
    case 4:
        return -1016;
    default:
        return -1017;
    }
}

int Auth::CreateDH(SecContainer *dhValue, SecContainer *signature)
{
    auto sig = Crypto::create_sig_context();
    if (!sig) {
        Log::err("Auth::CreateDH: could not create sig ctx");
        return -1;
    }
    // Each call makes a new ephemeral key. CheckValidationValue needs the private half of the
    // value that was sent, so calling this again after sending would make the unwrap fail.
    overwrite(ephemeralKey);
    uint8_t priv[32];
    int32_t renewed = 0;
    if (random_generate(nullptr, priv, sizeof priv, &renewed, nullptr) != HLC_STATUS_OK) {
        Log::err("Auth::CreateDH: could not create priv key");
        return -1;
    }
    ephemeralKey.assign(priv, sizeof priv);
    hlc_memreset_s(priv, sizeof priv);
    uint8_t pub[64];
    if (!sig->generate_key_pair(pub, ephemeralKey.data())) {
        Log::err("Auth::CreateDH: could not generate key pair");
        return -1;
    }
    SecContainer value;
    // 36 header bytes and 64 of public key make a 100-byte value. The signature below covers the
    // header as well, not just the key.
    value.append(DHkey_header, sizeof DHkey_header);
    value.append(pub, sizeof pub);
    hlc_memreset_s(pub, sizeof pub);

    auto h = createVersionHash(version);
    if (!h) {
        Log::err("Auth::CreateDH: could not create hash ctx");
        return -1;
    }
    if (!h->hash(value.data(), value.size())) {
        Log::err("Auth::CreateDH: could not hash");
        return -1;
    }
    // The private key is unmasked into a temporary container just for the signing call and cleared
    // before the result is looked at, so the failure path drops it too.
    SecContainer plainKey;
    userKey.body(plainKey);
    uint8_t s[64];
    bool signedOk = plainKey.size() == 32 && sig->sign(plainKey.data(), h, s);
    plainKey.clear();
    if (!signedOk) {
        Log::err("Auth::CreateDH: could not sign");
        return -1;
    }
    // Turns the whole 64-byte signature round, so byte 0 changes places with byte 63 and the two
    // 32-byte halves swap as well.
    std::reverse(s, s + sizeof s);
    // The outputs are filled only after every step has succeeded. A null pointer means the caller
    // does not want that one.
    if (dhValue)
        dhValue->assign(value.data(), value.size());
    if (signature)
        signature->assign(s, sizeof s);
    return 0;
}

int Auth::CheckValidationValue(const SecContainer &ck, const SecContainer &tk, const SecContainer &sv)
{
    // This picks out the single server certificate and its key without following its path to a
    // root; that is the task of VerifyServerCertchain, which has to be called first.
    CertChain chain(serverChain, CertChain::Certificates);
    std::shared_ptr<Cert> server = chain.getServerCert();
    if (!server)
        return -1;
    uint8_t serverPub[64];
    if (!server->getX509cert() || !server->getX509cert()->public_key(serverPub)) {
        Log::err("Auth::CheckValidationValue: could not get public key from server cert");
        return -1;
    }
    if (tk.size() != kTransitKeyLen) {
        Log::err("Auth::CheckValidationValue: wrong size of transit key");
        return -1;
    }
    // The clientHashClosed test allows one completed check per Init, since the finished hash
    // cannot take the record a second time.
    if (ck.size() != kCommonKeyLen || sv.size() != kValidationLen || !clientHash || clientHashClosed)
        return -1;

    auto sig = Crypto::create_sig_context();
    if (!sig) {
        Log::err("Auth::CheckValidationValue: could not create sig ctx");
        return -1;
    }
    sig->setProtoVer(version);
    const uint8_t *ukm = tk.data() + 16;
    // The KEK is agreed from the certificate's public key and our ephemeral private key, with the
    // UKM mixed in, so the peer needs the certificate's private key to reach the same KEK.
    Crypto::KeyP kek = sig->make_key(serverPub, ephemeralKey.data(), ukm);
    if (!kek) {
        Log::err("Auth::CheckValidationValue: could not make new key");
        return -1;
    }
    uint8_t kekBytes[32], transit[32];
    kek->dump_unmasked(kekBytes);
    bool unwrapped = unwrapCryptoPro(kekBytes, ukm, tk.data() + 24, tk.data() + 56, transit);
    hlc_memreset_s(kekBytes, sizeof kekBytes);
    if (!unwrapped) {
        Log::err("Auth::CheckValidationValue: tkey imit");
        return -1;
    }

    uint8_t plain[kCommonKeyLen];
    // The unwrapped transit key decrypts all 96 bytes, twelve 8-byte blocks. The first 32 are the
    // common key and the rest the frame S-box.
    Crypto::create_ecb_context(cryptoProKey(transit))->decrypt(ck.data(), plain, sizeof plain);

    // The hash takes the record as received, still encrypted. CreateValidationValue does the same
    // with its stored copy.
    if (!clientHash->hash(ck.data(), ck.size())) {
        Log::err("Auth::CheckValidationValue: could not hash");
        hlc_memreset_s(plain, sizeof plain);
        hlc_memreset_s(transit, sizeof transit);
        return -1;
    }
    uint8_t seed[15 + 32];
    std::memcpy(seed, "server finished", 15);
    std::memcpy(seed + 15, clientHash->result(), 32);
    uint8_t expected[kValidationLen];
    bool prf = PRF_GOST(plain, 32, seed, sizeof seed, version, expected, sizeof expected);
    // Closed whether or not the value matches, so a second guess against the same handshake
    // returns -1 until Init starts a new one.
    clientHashClosed = true;
    bool match = prf && equalBytes(expected, sv.data(), kValidationLen);
    // Plain keys reach the members only behind this test. After a mismatch they keep the random
    // bytes from Init, and the locals are wiped on either path.
    if (match) {
        commonKey.assign(plain, 32);
        std::memcpy(frameSbox, plain + 32, sizeof frameSbox);
        transitKey.assign(transit, sizeof transit);
        commonKeyRecord.assign(ck.data(), kCommonKeyLen);
    } else if (prf) {
        Log::err("EAP: incorrect validation value");
    }
    hlc_memreset_s(plain, sizeof plain);
    hlc_memreset_s(transit, sizeof transit);
    hlc_memreset_s(expected, sizeof expected);
    return match ? 0 : -1;
}

int Auth::CreateValidationValue(SecContainer *out)
{
    if (!serverHash || serverHashClosed || !out)
        return -1;
    // The record was stored by a successful CheckValidationValue. Called earlier, this would hash
    // the random filling from Init, and the peer would refuse the value.
    if (!serverHash->hash(commonKeyRecord.data(), kCommonKeyLen)) {
        Log::err("Auth::CreateValidationValue: could not hash");
        return -1;
    }
    uint8_t seed[15 + 32];
    // 15 bytes of label without the terminating zero, then the 32-byte digest: 47 in all. The
    // label keeps this value apart from the one checked for the server.
    std::memcpy(seed, "client_finished", 15);
    std::memcpy(seed + 15, serverHash->result(), 32);
    out->clear();
    out->resize(kValidationLen);
    if (!PRF_GOST(commonKey.data(), 32, seed, sizeof seed, version, out->data(), kValidationLen)) {
        Log::err("Auth::CreateValidationValue: PRF_GOST failed");
        return -1;
    }
    serverHashClosed = true;
    return 0;
}

bool Auth::GenerateKI(MutualKeyInfo *ki)
{
    if (!ki || !keyInfo)
        return false;
    // The order is client random, server random, label. With a 32-byte server random the seed has
    // 32 + 32 + 10 = 74 bytes; the terminating zero of the label is left out.
    SecContainer seed;
    seed.append(clientRandom.data(), 32);
    seed.append(serverRandom);
    seed.append(reinterpret_cast<const uint8_t *>("mutual key"), 10);
    uint8_t keys[48];
    if (!PRF_GOST(commonKey.data(), 32, seed.data(), static_cast<u_int>(seed.size()), version, keys, sizeof keys))
        return false;
    uint8_t mask[32];
    int32_t renewed = 0;
    if (random_generate(nullptr, mask, sizeof mask, &renewed, nullptr) != HLC_STATUS_OK) {
        Log::err("Auth::GenerateKI: could not create random mask");
        hlc_memreset_s(keys, sizeof keys);
        return false;
    }
    // Layout of the 144 bytes: 48 from the PRF at 0, the 32-byte random mask at 48 and the frame
    // S-box at 80.
    uint8_t all[144];
    std::memcpy(all, keys, 48);
    std::memcpy(all + 48, mask, 32);
    std::memcpy(all + 80, frameSbox, 64);
    ki->assign(all, sizeof all);
    hlc_memreset_s(keys, sizeof keys);
    hlc_memreset_s(mask, sizeof mask);
    hlc_memreset_s(all, sizeof all);

    SecContainer cert = keyInfo->getUserCertRaw();
    CryptoGostImpl::X509Impl x509(cert.data(), static_cast<unsigned long>(cert.size()));
    if (!x509.valid()) {
        Log::err("Auth::GenerateKI: x509 instance failed");
        return false;
    }
    uint8_t pub[64];
    if (!x509.public_key(pub)) {
        Log::err("Auth::GenerateKI: could not get public key from cert");
        return false;
    }
    return true;
}

void Auth::Decode(SecContainer *data)
{
    if (!data || data->empty())
        return;
    // Decrypts in place with the transit key, which is meaningful only after CheckValidationValue
    // has returned 0; until then transitKey holds random bytes.
    Crypto::create_ecb_context(cryptoProKey(transitKey.data()))->decrypt(data->data(), data->data(), data->size());
}

} // namespace CIPHERKIT
