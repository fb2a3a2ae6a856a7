/*
 * Turns secrets into text that a configuration can hold, and back. encryptSecret runs the cipher
 * and then encodes its bytes; decryptSecret decodes first and then runs the cipher. Both work on a
 * local container and hand over the result only after the cipher succeeds.
 */
#include "config/secret_text.h"

#include "crypt/hlcrypt_wrapper.h"
#include "messages/constant_tables.h"

namespace vrt::config {

std::string base64Encode(const uint8_t *data, size_t len)
{
    const char *alphabet = vrt::tables::kBase64Alphabet;
    std::string out;
    // Rounds up to whole groups of three: 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
    out.reserve((len + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= len; i += 3) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        // No mask is needed, as v has only 24 bits.
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One byte left: 0x4D gives the indexes 19 and 16, so "TQ==".
    if (len - i == 1) {
        const uint32_t v = uint32_t(data[i]) << 16;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (len - i == 2) {
        const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

VrtSecContainer base64Decode(const std::string &text)
{
    VrtSecContainer out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = sextet(c);
        if (v < 0)
            break;
        // For "TWE=", T and W make 19 * 64 + 22 = 1238 with 12 bits; 1238 >> 4 is the byte 77 and
        // 6 stays. E makes 6 * 64 + 4 = 388 with 10 bits, and 388 >> 2 is 97.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
            // Keeps only the bits not yet written, so acc never holds more than 12.
            acc &= (1u << bits) - 1;
        }
    }
    return out;
}

bool encryptSecret(const VrtSecContainer &clear, std::string &text)
{
    VrtSecContainer cipher;
    if (HLCryptWrapper::gost15_encrypt_cfb_simple(clear, cipher) != 0)
        return false;
    text = base64Encode(cipher.data(), cipher.size());
    return true;
}

bool decryptSecret(const std::string &text, VrtSecContainer &out)
{
    VrtSecContainer plain;
    // The decoder reports no error: damaged text gives the bytes before the bad character, and
    // true says only that the cipher ran.
    if (HLCryptWrapper::gost15_decrypt_cfb_simple(base64Decode(text), plain) != 0)
        return false;
    out = plain;
    return true;
}

} // namespace vrt::config
