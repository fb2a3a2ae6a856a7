// The frame cipher session: one state for the frames sent to the server and
// one for the frames received from it.
#include "crypto_auth/crypto_auth.h"

#include <hlcrypt/hlc_instance.h>

#include <cstring>

namespace {

// Encrypts and decrypts protocol frames with separate cipher states for the two directions. init
// has to succeed before the first frame: it takes the mutual key material from the authentication
// object, and the helper reads its key words as little-endian.
void keyWords(const uint8_t *p, uint32_t *w)
{
    for (int i = 0; i < 8; ++i)
        w[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 |
               uint32_t(p[4 * i + 3]) << 24;
}

} // namespace

Session::Session(V3Proto::Auth &a) : auth(&a)
{
    std::memset(&outgoing, 0, sizeof outgoing);
    std::memset(&incoming, 0, sizeof incoming);
}

Session::~Session()
{
    hlc_memreset_s(&outgoing, sizeof outgoing);
    hlc_memreset_s(&incoming, sizeof incoming);
}

bool Session::init()
{
    CryptoAuth *cryptoAuth = dynamic_cast<CryptoAuth *>(auth);
    if (!cryptoAuth)
        return false;
    MutualKeyInfo ki;
    if (!cryptoAuth->GenerateKI(&ki))
        return false;
    // Layout as used here: bytes 0 to 31 are the key, 32 to 39 belong to the outgoing state, 40 to
    // 47 to the incoming one, 48 to 79 are the mask, and the part from 80 on is common to both.
    const uint8_t *b = ki.data();
    uint32_t key[8], mask[8];
    keyWords(b, key);
    keyWords(b + 48, mask);
    CRYPTO::InitEncryptKey(&outgoing, key, mask, b + 32, b + 80);
    CRYPTO::InitEncryptKey(&incoming, key, mask, b + 40, b + 80);
    hlc_memreset_s(key, sizeof key);
    hlc_memreset_s(mask, sizeof mask);
    return true;
}

bool Session::encryptFrame(std::string &frame)
{
    const size_t n = frame.size();
    // EncryptFrame gets the payload length, but the buffer is 16 bytes longer: a frame of 100
    // bytes leaves as 116.
    frame.resize(n + 16, '\0');
    std::lock_guard<std::mutex> lock(outgoingMutex);
    CRYPTO::EncryptFrame(&outgoing, reinterpret_cast<uint8_t *>(&frame[0]), n);
    return true;
}

bool Session::decryptFrame(std::string &frame)
{
    long r = CRYPTO::DecryptFramePayload(&incoming, frame.empty() ? nullptr : &frame[0], frame.size());
    // A negative result empties the frame and returns false; zero is a valid frame without
    // payload.
    frame.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return r >= 0;
}
