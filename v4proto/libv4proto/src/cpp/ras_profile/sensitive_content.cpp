/*
 * Both public directions run through one crypt routine, which derives a key from the caller's
 * text, loads it with a fixed S-box and runs CFB over the content. No state survives a call, so
 * showing needs only the key text used for hiding, and a different text yields other bytes instead
 * of an error.
 */
#include "ras_profile/sensitive_content.h"

#include "crypto/legacy/legacy_v3proto.h"
#include "v4proto_settings.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace v4proto {

namespace {

// Leaves out the terminating zero: 33 - 1 = 32 bytes are hashed.
constexpr size_t kMixLength = sizeof settings::maskingMixText - 1;
constexpr size_t kIvLength = 8;

void crypt(const std::vector<char> &content, const std::string &keyText, std::vector<char> &out, bool hide)
{
    out.resize(content.size());
    std::vector<unsigned char> k;
    Utils::generateDeriveKey(keyText, k);
    legacyV3proto::KeyP key = legacyV3proto::load_key(k.data());
    hlc_memreset_s(k.data(), static_cast<int64_t>(k.size()));
    // Both directions must use the same S-box, or content masked earlier no longer reads back.
    key->set_sbox(legacyV3proto::SboxHashCryptoPro);
    if (content.empty())
        return;
    auto cfb = legacyV3proto::create_cfb_context(key, settings::maskingMixText);
    if (hide)
        cfb->encrypt(content.data(), out.data(), content.size());
    else
        cfb->decrypt(content.data(), out.data(), content.size());
}

} // namespace

static_assert(kIvLength <= kMixLength, "the IV is taken from the mixing text");

void Utils::generateDeriveKey(const std::string &keyText, std::vector<unsigned char> &out)
{
    auto h = legacyV3proto::create_hash_12_context(256);
    h->hash(keyText.data(), keyText.size());
    h->hash(settings::maskingMixText, kMixLength);
    const uint8_t *d = h->result();
    // The digest is copied aside first, so the old bytes of out can be wiped before the swap hands
    // their buffer over for release.
    std::vector<unsigned char> fresh(d, d + 32);
    if (!out.empty())
        hlc_memreset_s(out.data(), static_cast<int64_t>(out.size()));
    out.swap(fresh);
}

void Utils::hideSensitiveContent(const std::vector<char> &content, const std::string &keyText, std::vector<char> &out)
{
    crypt(content, keyText, out, true);
}

void Utils::showSensitiveContent(const std::vector<char> &content, const std::string &keyText, std::vector<char> &out)
{
    crypt(content, keyText, out, false);
}

} // namespace v4proto
