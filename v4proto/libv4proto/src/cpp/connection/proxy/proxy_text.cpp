/*
 * Encodes the Basic credentials and checks texts before they are put into a proxy request.
 */
#include "connection/proxy/proxy_text.h"

#include <hlcrypt/hlc_instance.h>
#include <openssl/evp.h>

#include <vector>

namespace v4proto::connection::proxy {

std::string base64Encode(const std::string &data)
{
    if (data.empty())
        return std::string();
    // Every started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a NUL: 4 bytes
    // need 4 * 2 + 1 = 9.
    std::vector<unsigned char> out(4 * ((data.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(data.data()),
                            static_cast<int>(data.size()));
    std::string text(reinterpret_cast<const char *>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
    hlc_memreset_s(out.data(), static_cast<int64_t>(out.size())); // Basic credentials pass through here
    return text;
}

// The explicit length 3 keeps the NUL in the set, since a plain literal would end there.
bool headerSafe(const std::string &text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

} // namespace v4proto::connection::proxy
