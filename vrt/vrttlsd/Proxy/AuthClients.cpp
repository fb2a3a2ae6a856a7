/*
 * Produces the tokens a client sends to authenticate with the Basic, NTLM or Negotiate scheme, and
 * splits the challenge values it receives. Basic and Negotiate build their token afresh on each
 * call. NTLM is a dialogue: the first call gives the opening message, `set_challenge` stores the
 * reply, and the next call answers it.
 */
#include "Proxy/AuthClients.h"

#include "Proxy/NtAuth.h"
#include "Proxy/WipedText.h"

#include "crypto/cryptofactory.h"

namespace proxy {

namespace {

constexpr int kBasic = 1;
constexpr int kNtlm = 2;
constexpr int kNegotiate = 4;

bool blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::string trim(const std::string &text)
{
    // Text made up of blanks alone moves `begin` up to `end` and gives "". Line ends are not
    // blanks and stay.
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

authenticate_value split_authenticate(const std::string &value)
{
    authenticate_value out;
    const size_t schemeEnd = value.find_first_of(" \t");
    if (schemeEnd != std::string::npos)
        out.scheme = value.substr(0, schemeEnd);
    // "NTLM abc" gives the scheme "NTLM" and the token "abc". A space with nothing after it still
    // sets `has_token`, with an empty token.
    const size_t space = value.find(' ');
    if (space != std::string::npos) {
        out.has_token = true;
        out.token = trim(value.substr(space));
    }
    return out;
}

authorization::~authorization()
{
    // The token can reveal the password, as Basic's is merely base64 of it, so it is wiped before
    // its memory is released.
    wipe(token);
}

auth_client::auth_client(int type, const Credentials &credentials)
    : type(type), domain(credentials.domain), login(credentials.login), password(credentials.password)
{
}

auth_client::~auth_client() = default;

bool auth_client::set_challenge(const std::string &)
{
    // Refuses by default; a client that answers challenges overrides this, as ntlm_client does.
    return false;
}

basic_client::basic_client(const Credentials &credentials) : auth_client(kBasic, credentials) {}

authorization basic_client::get_authentication()
{
    VrtSecContainer text;
    // Room for the whole "domain\login:password" at once, so that no insert reallocates and copies
    // a partly written secret. Without a domain, one byte stays spare.
    text.reserve(domain.size() + 1 + login.size() + 1 + password.size());
    if (!domain.empty()) {
        text.insert(text.end(), domain.begin(), domain.end());
        text.push_back('\\');
    }
    text.insert(text.end(), login.begin(), login.end());
    text.push_back(':');
    text.insert(text.end(), password.begin(), password.end());

    std::unique_ptr<V3Proto::Utils> utils(V3Proto::CryptoFactory::instance()->createUtils());
    authorization result;
    result.has_value = true;
    result.token = utils->base64_encode(text.data(), text.size());
    return result;
}

ntlm_client::ntlm_client(const Credentials &credentials, bool use_session)
    : auth_client(kNtlm, credentials), use_session(use_session)
{
}

bool ntlm_client::set_challenge(const std::string &token)
{
    challenge = trim(token);
    // State 3 means that a challenge is stored. It is not reset after the answer, so later calls
    // also answer the stored challenge until another replaces it.
    state = 3;
    return true;
}

authorization ntlm_client::get_authentication()
{
    // Built on first use, so `target_host` has to be set before this call. The same builder serves
    // the opening message and the answer to the challenge.
    if (!builder)
        builder = std::make_unique<nt_auth>("NTLM", target_host, domain, login, password);
    authorization result;
    if (state == 3) {
        result.token = builder->get_outgoing_blob(challenge);
        // The next answer gets a new builder: a new workstation read and a
        // new client challenge.
        builder.reset();
    } else {
        result.token = builder->get_outgoing_blob(std::string());
    }
    result.has_value = true;
    return result;
}

negotiate_client::negotiate_client(const Credentials &credentials, bool use_session)
    : auth_client(kNegotiate, credentials), use_session(use_session)
{
}

authorization negotiate_client::get_authentication()
{
    // A new object and an empty input on each call: nothing carries over, and the result is an
    // opening message each time.
    nt_auth message("Negotiate", target_host, domain, login, password);
    authorization result;
    result.token = message.get_outgoing_blob(std::string());
    result.has_value = true;
    return result;
}

} // namespace proxy
