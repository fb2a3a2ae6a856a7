/*
 * Builds the two NTLM messages a client sends and reads the server challenge that comes between
 * them. get_outgoing_blob keeps nothing from one call to the next: an empty challenge argument
 * asks for the first message and any other for the answer, so the caller holds the challenge. The
 * answer is a fixed 64-byte header followed by the names in UTF-16LE and the two 24-byte
 * responses, which come from the crypto provider or from a responder set in its place.
 */
#include "Proxy/NtAuth.h"

#include "Proxy/WipedText.h"
#include "Utils/Exceptions.h"

#include "crypto/cryptofactory.h"

#include <iconv.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>

namespace proxy {

namespace {

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr uint32_t kNegotiateFlags = 0x00088207;
// The negotiate flags without NEGOTIATE_OEM: names go as UTF-16LE.
constexpr uint32_t kAuthenticateFlags = 0x00088205;
constexpr size_t kChallengeMinimum = 40;
constexpr size_t kAuthenticateHeader = 64;
constexpr size_t kResponseSize = 24;

// Little-endian into bytes that must already exist: 0x1234 is stored as 34 12. Bits above the
// sixteenth are dropped, which is why get_outgoing_blob limits the total size first.
void put16(std::string &m, size_t at, size_t v)
{
    m[at] = static_cast<char>(v & 0xff);
    m[at + 1] = static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string &m, size_t at, uint32_t v)
{
    put16(m, at, v & 0xffff);
    put16(m, at + 2, v >> 16);
}

// A security buffer: length, maximum length, then the offset, written as a
// 16-bit value into its 32-bit place.
void putBuffer(std::string &m, size_t at, size_t length, size_t offset)
{
    put16(m, at, length);
    put16(m, at + 2, length);
    put16(m, at + 4, offset);
}

std::unique_ptr<V3Proto::Utils> providerUtils()
{
    return std::unique_ptr<V3Proto::Utils>(V3Proto::CryptoFactory::instance()->createUtils());
}

std::string hostName()
{
    char name[1024] = {};
    // gethostname need not terminate a truncated name; the last byte stays 0.
    if (gethostname(name, sizeof name - 1) != 0)
        return std::string();
    return name;
}

// Function and line come from the caller, so the exception names the place of the failed check and
// not this helper.
[[noreturn]] void throwChallengeError(const char *function, unsigned line)
{
    throw utils::LogException<std::runtime_error>(__FILE__, function, line, "Cannot parse NTLM challenge blob");
}

} // namespace

bool read_ntlm_challenge(const std::string &message, unsigned char *serverChallenge8)
{
    // Only the server challenge is read, inside the 40 bytes checked here.
    // The target name and information are not: proxies send their offsets
    // unchecked (squid's fake helper gives the name 0xaaaaaaae), and refusing
    // them would refuse the proxy.
    if (message.size() < kChallengeMinimum || message[8] != 2)
        return false;
    for (size_t i = 0; i < 8; ++i)
        serverChallenge8[i] = static_cast<unsigned char>(message[24 + i]);
    return true;
}

nt_auth::nt_auth(std::string scheme, std::string host, std::string domain, std::string login,
                 const VrtSecContainer &password)
    : workstation(hostName()), scheme_(std::move(scheme)), host_(std::move(host)), login_(std::move(login)),
      password_(password), domain_(std::move(domain))
{
}

nt_auth::~nt_auth() = default;

std::string nt_auth::to_utf16le(const std::string &text)
{
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string in = text;
    // UTF-16 needs at most twice the bytes of UTF-8, so the output cannot run out of room: "abc"
    // takes 6 of 10 bytes. The unused rest is cut off at the end.
    std::string out(3 * text.size() + 1, '\0');
    // With a null input pointer iconv only resets its state, so an empty text gives an empty
    // result and no error.
    char *inPtr = in.empty() ? nullptr : &in[0];
    size_t inLeft = in.size();
    char *outPtr = &out[0];
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || inLeft != 0)
        return std::string();
    out.resize(out.size() - outLeft);
    return out;
}

std::string nt_auth::get_outgoing_blob(const std::string &challenge)
{
    auto utils = providerUtils();
    if (challenge.empty()) {
        // Signature at 0, type at 8 and flags at 12; the bytes from 16 to 31 stay zero, so no
        // domain or workstation name is announced.
        std::string m(32, '\0');
        m.replace(0, 8, kSignature, 8);
        put32(m, 8, 1);
        put32(m, 12, kNegotiateFlags);
        return utils->base64_encode(reinterpret_cast<const unsigned char *>(m.data()), m.size());
    }

    unsigned char serverChallenge[8];
    if (!read_ntlm_challenge(utils->base64_decode(challenge), serverChallenge))
        throwChallengeError(__func__, __LINE__);

    const std::string domain = to_utf16le(domain_);
    const std::string user = to_utf16le(login_);
    const std::string host = to_utf16le(workstation);
    // These are byte counts after the conversion, as the length fields need them: "AB" counts 4.
    const size_t d = domain.size(), u = user.size(), w = host.size();
    const size_t total = kAuthenticateHeader + d + u + w + 2 * kResponseSize;
    // Every offset and length is a 16-bit field.
    if (total > 0xffff)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "NTLM domain, user or workstation name too long");

    std::string lm;
    WipedText nt;
    {
        WipedText password(password_);
        if (respond_)
            respond_(password.text, serverChallenge, lm, nt.text);
        else
            providerUtils()->getNTLM2SessionResponse(password.text, serverChallenge, sizeof serverChallenge, lm,
                                                     nt.text);
    }
    // The layout counts on 24 bytes for each response; another length would make the NT offset or
    // the total wrong.
    if (lm.size() != kResponseSize || nt.text.size() != kResponseSize)
        throw utils::LogException<std::logic_error>(__FILE__, __func__, __LINE__, "NTLM response of a wrong size");

    WipedText message;
    std::string &m = message.text;
    // With the full size reserved, the appends do not move the string and leave no partial copy in
    // released memory.
    m.reserve(total);
    m.assign(kAuthenticateHeader, '\0');
    m.replace(0, 8, kSignature, 8);
    put32(m, 8, 3);
    // The offsets follow the order of the appends below, not the order of the header fields. With
    // d = 8, u = 10 and w = 12, the domain is at 64, user at 72, workstation at 82, LM at 94, NT
    // at 118, and the end is 142. Change both places together.
    putBuffer(m, 12, kResponseSize, kAuthenticateHeader + d + u + w);
    putBuffer(m, 20, kResponseSize, kAuthenticateHeader + d + u + w + kResponseSize);
    putBuffer(m, 28, d, kAuthenticateHeader);
    putBuffer(m, 36, u, kAuthenticateHeader + d);
    putBuffer(m, 44, w, kAuthenticateHeader + d + u);
    // No session key is sent; its offset is the end of the message.
    putBuffer(m, 52, 0, total);
    put32(m, 60, kAuthenticateFlags);
    m += domain;
    m += user;
    m += host;
    m += lm;
    m += nt.text;
    return utils->base64_encode(reinterpret_cast<const unsigned char *>(m.data()), m.size());
}

} // namespace proxy
