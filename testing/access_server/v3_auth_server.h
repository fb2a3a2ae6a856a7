// The access server's side of the older protocol's mutual authentication,
// played with libhlcrypt's primitives: the running transcript, VKO, the
// CryptoPro key wrap of the transit key, the common key record, the PRF of
// the validation values and the frame cipher state of each direction. The
// libcipherkit tests drive the authentication object against it, the
// libv3proto tests the EAP node. Also the PKI it runs with: GOST R
// 34.10-2001 keys (CryptoPro A) of a root, an intermediate CA, the server and
// the client, made once per build by the openssl command.
#pragma once

#include "test_util.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct enc_info;

namespace v3server {

using vrt::test::Bytes;

inline std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }
inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts);

// ---- primitives ----

// GOST R 34.11-2012-256 for version 1, GOST R 34.11-94 (CryptoPro) else.
Bytes versionHash(int version, const Bytes &data);
Bytes hmac(int version, const Bytes &key, const Bytes &data);
// A = HMAC(K, seed); block n = HMAC(K, previous block || seed).
Bytes prf(int version, const Bytes &key, const Bytes &seed, size_t n);
Bytes gost89(uint32_t mode, const Bytes &key, const Bytes &iv, const Bytes &in, bool decrypt = false);
Bytes gost89Mac(const Bytes &key, const Bytes &data);
// VKO GOST R 34.10-2001 of a private key (little-endian) and the peer's
// public key, hashed as the version says.
Bytes vko(int version, const Bytes &priv, const Bytes &peerPub, const Bytes &ukm);
bool verifySignature(const Bytes &pub, const Bytes &digest, const Bytes &signature);
// CryptoPro key wrap (RFC 4357 6.3 with the 6.5 diversification).
Bytes wrap(const Bytes &kek, const Bytes &ukm, const Bytes &cek, Bytes *mac);
// The 64-byte public key of a DER certificate.
Bytes publicKeyOf(const std::string &der);

extern const uint8_t kFrameSbox[64];

// The server's frame state of one direction from the 48-byte key
// information: the key, then the iv at ivOffset (32 the client's outgoing
// frames, 40 its incoming ones).
std::unique_ptr<enc_info> serverState(const Bytes &ki, size_t ivOffset);

// Makes the process's GOST generator ready from a fixed seed when it is not.
void readyGenerator();

// A private-key record of the client's store (the sealed key and its seed).
std::string sealKeyRecord(const Bytes &key, const Bytes &seed, const std::string &password);

// ---- the server side of one exchange ----

enum class Tamper { None, ServerValue, TransitMac, TransitShort };

struct Auth3 {
    Bytes serverValue, transitKey, commonKey;
};

class AuthServer {
public:
    AuthServer(int version, const Bytes &serverPrivateKey);

    int version;
    Bytes serverKey;
    Bytes serverRandom = vrt::test::randomBytes(32, 501), common = vrt::test::randomBytes(32, 502),
          transit = vrt::test::randomBytes(32, 503), ukm = vrt::test::randomBytes(8, 504);
    Bytes transcript; // every hashed message so far, both ways
    Bytes commonRecord;

    void hash(const Bytes &message) { transcript.insert(transcript.end(), message.begin(), message.end()); }

    // Whether the client's DH value (the 36-byte header, then its 64-byte
    // ephemeral key) is signed by the key of its certificate.
    bool checkClientDh(const Bytes &dh, const Bytes &signature, const std::string &certificate) const;
    // The key material and value of AUTH3 for the client's ephemeral key,
    // over the transcript so far.
    Auth3 auth3(const Bytes &clientEphemeral, Tamper tamper = Tamper::None);
    // The value the client must answer once AUTH3 (as hashed) is added.
    Bytes clientValue(const Bytes &auth3Hashed) const;
    // The 48 bytes of key information both ends derive.
    Bytes keyInfo(const Bytes &clientRandom) const;
    // A list sealed as the server seals the network lists.
    Bytes seal(const Bytes &plain) const;
};

// ---- the PKI ----

struct AuthPki {
    std::string dir;
    std::string path(const std::string &n) const { return dir + "/" + n; }
    Bytes der(const std::string &n) const { return vrt::test::readFile(path(n + ".der")); }
    std::string derStr(const std::string &n) const { return str(der(n)); }
    // The private key of "root", "inter", "server" or "client", little-endian.
    Bytes privateKey(const std::string &keyName) const;
    // A DER PKCS#7 bundle of the named certificates, in this order.
    Bytes bundle(const std::vector<std::string> &names) const;
};

// root /CN=V3 Root; inter /CN=V3 Inter; server /CN=server.v3 (serverAuth)
// and client /CN=client.v3 (clientAuth) issued by inter; rootCrl and
// interCrl revoking nobody. Null when the openssl command has no GOST.
const AuthPki *authPki();

} // namespace v3server
