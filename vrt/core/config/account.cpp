/*
 * Copies connection records and reads the transport from text. Copy construction and assignment
 * list the members by hand, so a new member must be added to both.
 */
#include "config/account.h"

#include <algorithm>
#include <cctype>

namespace {

// strncpy over the whole field: bytes after the first zero become zero.
void copyAddress(char (&to)[128], const char (&from)[128])
{
    // The size test comes first, so a field without a zero byte is never read past its end.
    size_t n = 0;
    while (n < sizeof to && from[n] != '\0') {
        to[n] = from[n];
        ++n;
    }
    std::fill(to + n, to + sizeof to, '\0');
}

} // namespace

ConnectionConfigStruct::ConnectionConfigStruct(const ConnectionConfigStruct &other)
    : _session_params(other), _proxy_params(other), serverAddressText(other.serverAddressText), name(other.name),
      tcpPort(other.tcpPort), udpPort(other.udpPort), note(other.note), tcp(other.tcp)
{
    copyAddress(serverAddress, other.serverAddress);
}

ConnectionConfigStruct &ConnectionConfigStruct::operator=(const ConnectionConfigStruct &other)
{
    if (this != &other) {
        static_cast<_session_params &>(*this) = other;
        static_cast<_proxy_params &>(*this) = other;
        // Follows the base assignments so that the zero-filled form is what remains.
        copyAddress(serverAddress, other.serverAddress);
        serverAddressText = other.serverAddressText;
        name = other.name;
        tcpPort = other.tcpPort;
        udpPort = other.udpPort;
        note = other.note;
        tcp = other.tcp;
    }
    return *this;
}

// "3.7 tcp" becomes "3.7 TCP" and selects TCP; "udp" or " tcp" selects UDP, with the text still
// upper-cased.
bool ConnectionConfigStruct::setConnTypeFromStr(std::string &text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    tcp = text == "TCP" || text == "3.7 TCP";
    return tcp;
}
