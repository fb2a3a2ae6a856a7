// The building blocks of the 120-byte stored private-key record: the record
// key by PBKDF2 over HMAC GOST R 34.11-2012-512, and the sealing and opening
// of one part (an imit of the plain bytes under the record key with S-box 0,
// and CFB from the IV). Included by the one source file of each library that
// seals records, after its binding header (see README.md).
#include <hlcrypt/hlc_hmac.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_pkcs5.h>

#include <cstring>

namespace {

// PBKDF2 into dk, a holder of the wanted length. `checked` applies the
// library's bounds (at least 1000 iterations, a salt of 8 to 32 bytes).
hlcStatus_t recordDerive(const uint8_t *password, size_t passwordLen, const uint8_t *salt, size_t saltLen,
                         uint64_t iterations, bool checked, genkey_t *dk)
{
    // Empty inputs still need a valid address.
    static const uint8_t none = 0;
    binstr_t pass{passwordLen, const_cast<uint8_t *>(passwordLen && password ? password : &none)};
    binstr_t s{salt ? saltLen : 0, const_cast<uint8_t *>(saltLen && salt ? salt : &none)};
    hlcPKCS5Request_t req{};
    req.kdf_id = HLC_PKCS5_KDF_PBKDF2;
    req.prf_id = HLC_HMAC_GOST2012_512;
    req.iterations = iterations > 1 ? iterations : 1;
    req.password = &pass;
    req.salt = &s;
    req.enc_scheme = HLC_PKCS5_ENC_PBES2;
    req.enc_cipher = hlcID_GOST89_MODE_CFB;
    req.mac_scheme = HLC_PKCS5_MAC_PBMAC1;
    req.mac_alg = hlcID_GOST89_MODE_MAC;
    return checked ? hlcPKCS5DeriveKey(&req, dk) : hlcPKCS5DeriveKeyNoCheck(&req, dk);
}

// Seals len plain bytes (a multiple of 8) under the 32-byte record key: the
// imit of the plain bytes into imitOut, the CFB ciphertext into enc (which
// may be plain itself).
void recordSealPart(const uint8_t *recordKey, const uint8_t *iv, const uint8_t *plain, size_t len, uint8_t *enc,
                    uint8_t *imitOut)
{
    GOSTLAYER_NS::KeyP k = GOSTLAYER_NS::load_key(recordKey);
    k->set_sbox(GOSTLAYER_NS::SboxHashCryptoPro);
    auto imit = GOSTLAYER_NS::create_imit_context(k);
    imit->imit(plain, len, 0);
    imit->result(imitOut);
    GOSTLAYER_NS::create_cfb_context(k, iv)->encrypt(plain, enc, len);
}

// Decrypts len bytes into plainOut (which may be enc itself) and compares
// their imit with imitIn; false on a mismatch. plainOut holds the decrypted
// bytes either way.
bool recordOpenPart(const uint8_t *recordKey, const uint8_t *iv, const uint8_t *enc, size_t len,
                    const uint8_t *imitIn, uint8_t *plainOut)
{
    GOSTLAYER_NS::KeyP k = GOSTLAYER_NS::load_key(recordKey);
    k->set_sbox(GOSTLAYER_NS::SboxHashCryptoPro);
    GOSTLAYER_NS::create_cfb_context(k, iv)->decrypt(enc, plainOut, len);
    auto imit = GOSTLAYER_NS::create_imit_context(k);
    imit->imit(plainOut, len, 0);
    uint8_t mac[8];
    imit->result(mac);
    uint8_t diff = 0;
    for (size_t i = 0; i < sizeof mac; ++i)
        diff |= static_cast<uint8_t>(mac[i] ^ imitIn[i]);
    hlc_memreset_s(mac, sizeof mac);
    return diff == 0;
}

} // namespace
