// What an upstream proxy sends the authentication clients: the first byte
// picks the decoder. 0: the rest is a challenge message (type 2), read and
// then answered. Otherwise: the rest is a Proxy-Authenticate value, split,
// and its token handed to an NTLM client that answers it.
#include "Proxy/AuthClients.h"
#include "Proxy/NtAuth.h"

#include "crypto/cryptofactory.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

proxy::Credentials credentials()
{
    proxy::Credentials c;
    c.domain = "CORP";
    c.login = "alice";
    const uint8_t password[] = {'p', 'w'};
    c.password.assign(password, sizeof password);
    return c;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

void challengeMessage(const std::string &message)
{
    if (message.empty())
        return; // an empty challenge asks for the negotiate message
    unsigned char server[8];
    const bool accepted = proxy::read_ntlm_challenge(message, server);
    if (accepted != (message.size() >= 40 && message[8] == 2))
        std::abort();

    std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
    const std::string token =
        utils->base64_encode(reinterpret_cast<const unsigned char *>(message.data()), message.size());
    proxy::nt_auth auth("NTLM", "proxy", "CORP", "alice", credentials().password);
    try {
        const std::string answer = utils->base64_decode(auth.get_outgoing_blob(token));
        // An answer comes only for a sound challenge: the header, the three
        // names and the two responses.
        if (!accepted || answer.size() < 64 + 48 || answer.compare(0, 8, std::string("NTLMSSP\0", 8)) != 0)
            std::abort();
    } catch (const std::runtime_error &) {
        if (accepted)
            std::abort();
    }
}

void authenticateValue(const std::string &value)
{
    const proxy::authenticate_value v = proxy::split_authenticate(value);
    if (value.compare(0, v.scheme.size(), v.scheme) != 0 || v.scheme.find_first_of(" \t") != std::string::npos)
        std::abort();
    if (!v.token.empty() && (blank(v.token.front()) || blank(v.token.back())))
        std::abort();
    if (v.token.size() > value.size() || (!v.has_token && !v.token.empty()))
        std::abort();

    proxy::ntlm_client client(credentials(), false);
    if (v.has_token)
        client.set_challenge(v.token);
    try {
        if (!client.get_authentication().has_value)
            std::abort();
    } catch (const std::runtime_error &) {
        // "Cannot parse NTLM challenge blob"
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    if (data[0] == 0)
        challengeMessage(rest);
    else
        authenticateValue(rest);
    return 0;
}
