/*
 * Turns the option part of an LCP Configure packet into a list, all or nothing. The loop steps
 * over type, length and value and passes each accepted option to addParsed; the first bad one
 * empties m_rawOptions and ends the parse, so no partial list stays there. Empty input succeeds
 * with an empty list.
 */
#include "ppp/lcp_options.h"

namespace PPP {

using namespace LcpOptionType;

namespace {

uint32_t bigEndianAt(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool LcpOptions::parse(const char *data, size_t len)
{
    V3_ASSERT_MSG(m_rawOptions.empty(), "attempt to parse an already parsed options");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    size_t pos = 0;
    while (pos < len) {
        // A lone trailing byte cannot hold both type and length. Leaving the loop lets the test of
        // pos against len reject it: with a 4-byte option and one stray byte, pos is 4 and len is
        // 5.
        if (len - pos < 2)
            break;
        const int type = p[pos];
        const int length = p[pos + 1];
        int size;
        switch (type) {
        case MaximumReceiveUnit:
        case AuthenticationProtocol:
            size = 2;
            break;
        case AsyncControlCharacterMap:
        case MagicNumber:
            size = 4;
            break;
        case ProtocolFieldCompression:
        case AddressControlFieldCompression:
            // The length byte is not examined: two bytes in all.
            addParsed(static_cast<Type>(type), 0, 0);
            pos += 2;
            continue;
        default:
            m_rawOptions.clear();
            return false;
        }
        if (length != size + 2 || len - pos < static_cast<size_t>(length)) {
            m_rawOptions.clear();
            return false;
        }
        // The bytes 01 04 05 DC have size 2 and give 0x05DC, a unit of 1500.
        const uint32_t value = bigEndianAt(p + pos + 2, size);
        if (type == AuthenticationProtocol && value != 0xC023 && value != 0xC227) {
            m_rawOptions.clear();
            return false;
        }
        addParsed(static_cast<Type>(type), size, value);
        pos += static_cast<size_t>(length);
    }
    if (pos != len) {
        m_rawOptions.clear();
        return false;
    }
    return true;
}

} // namespace PPP
