/*
 * Decodes a received IPCP option list in one pass of six-byte steps and takes it whole or not at
 * all: a failure empties the list again.
 */
#include "ppp/ipcp_options.h"

namespace PPP {

using namespace IpcpOptionType;

namespace {

uint32_t getBig(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    return v;
}

} // namespace

bool IpcpOptions::parse(const char *data, size_t len)
{
    V3_ASSERT_MSG(m_rawOptions.empty(), "attempt to parse an already parsed options");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    size_t pos = 0;
    // Every option this client knows is six bytes long.
    while (len - pos >= 6) {
        const int type = p[pos];
        // Leaving the loop here keeps pos short of len, so the check after it rejects the list.
        if (p[pos + 1] != 6)
            break;
        switch (type) {
        case IpAddress:
        case PrimaryDns:
        case SecondaryDns:
            // The bytes 03 06 0A 00 00 01 give an IpAddress of 0x0A000001, in host order.
            addParsed(static_cast<Type>(type), 4, getBig(p + pos + 2, 4));
            break;
        case IpCompression:
            if (getBig(p + pos + 2, 2) != vanJacobsonProto) {
                m_rawOptions.clear();
                return false;
            }
            addParsed(IpCompression, 2, getBig(p + pos + 4, 2));
            break;
        default:
            m_rawOptions.clear();
            return false;
        }
        pos += 6;
    }
    if (pos != len) {
        m_rawOptions.clear();
        return false;
    }
    return true;
}

} // namespace PPP
