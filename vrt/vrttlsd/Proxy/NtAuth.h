// The NTLM messages the TLS service sends to an upstream proxy: the
// negotiate message (type 1) and the authenticate message (type 3) with the
// NTLM2 session response, computed by the older protocol's crypto provider.
#pragma once

#include "secrets/sec_container.h"

#include <functional>
#include <string>
#include <utility>

namespace proxy {

// Reads the 8-byte server challenge of a challenge message (type 2). False
// when the message is shorter than 40 bytes or is not of type 2.
bool read_ntlm_challenge(const std::string &message, unsigned char *serverChallenge8);

class nt_auth {
public:
    // Appends the 24-byte LM and NT responses of one authenticate message.
    using responder = std::function<void(const std::string &password, const unsigned char *serverChallenge8,
                                         std::string &lmResponse, std::string &ntResponse)>;

    nt_auth(std::string scheme, std::string host, std::string domain, std::string login,
            const VrtSecContainer &password);
    virtual ~nt_auth();
    nt_auth(const nt_auth &) = delete;
    nt_auth &operator=(const nt_auth &) = delete;

    // Base64 of the next message: the negotiate message for an empty
    // challenge, otherwise the authenticate message answering the base64
    // challenge. Throws utils::LogException<std::runtime_error> "Cannot
    // parse NTLM challenge blob" for a challenge that is not a sound type 2
    // message.
    std::string get_outgoing_blob(const std::string &challenge);

    // UTF-8 to UTF-16LE; empty when the text is not UTF-8.
    static std::string to_utf16le(const std::string &text);

    // Replaces the provider's responses, whose client challenge is random,
    // with a fixed computation (known-answer tests).
    void set_responder(responder respond) { respond_ = std::move(respond); }

    // The local host name, read when the object is made.
    std::string workstation;

private:
    std::string scheme_;
    std::string host_;
    std::string login_;
    VrtSecContainer password_;
    std::string domain_;
    responder respond_;
};

} // namespace proxy
