/*
 * Finds, adds and converts elements of an XML configuration tree, and fills the client's
 * parameters from it. The lookups scan a parent's direct children only, and the pointers they
 * return lead into the tree itself, so they last no longer than the elements do. readParams builds
 * on them: it fetches an element's text, converts it and applies the check, if there is one,
 * before storing. An absent or refused element leaves its field alone, which keeps a default or an
 * earlier group's value.
 */
#include "config/config_tree.h"

#include "messages/formatted.h"
#include "utils/utils.h"

#include <cstdlib>

namespace vrt::config::tree {

XMLTag *firstChild(XMLTag &parent, const std::string &name)
{
    for (XMLTag &child : parent.children) {
        if (child.name == name)
            return &child;
    }
    return nullptr;
}

std::vector<XMLTag *> childrenNamed(XMLTag &parent, const std::string &name)
{
    std::vector<XMLTag *> out;
    for (XMLTag &child : parent.children) {
        if (child.name == name)
            out.push_back(&child);
    }
    return out;
}

XMLTag &firstOrCreate(XMLTag &parent, const std::string &name)
{
    if (XMLTag *found = firstChild(parent, name))
        return *found;
    // The lookup came first, so an existing child is never doubled. back() is the new child
    // because Add puts it at the end.
    parent.Add(XMLTag(name));
    return parent.children.back();
}

const std::string *childText(XMLTag &parent, const std::string &name)
{
    const XMLTag *child = firstChild(parent, name);
    return child ? &child->value : nullptr;
}

long number(const std::string &text)
{
    // "12ab" gives 12, text without digits gives 0, and a number too large for long is held at its
    // limit.
    return strtol(text.c_str(), nullptr, 10);
}

std::string decimal(long value)
{
    return std::to_string(value);
}

std::string unsignedText(uint32_t value)
{
    return std::to_string(value);
}

// Does not look for an existing child: a second call with the same name makes a second element,
// while childText keeps returning the first.
void addLeaf(XMLTag &parent, const std::string &name, const std::string &value)
{
    parent.Add(XMLTag(name, value));
}

void readParams(XMLTag &root, VrtParamsStruct &params)
{
    // With SERVER_PORT 5000 in the first group and 6000 in the second the result is 6000; if the
    // second has none, 5000 stays.
    for (XMLTag *group : childrenNamed(root, "PARAMETERS")) {
        if (const std::string *t = childText(*group, "SERVER_ADDRESS"); t && !t->empty())
            copyServerAddress(params.serverAddress, *t);
        if (const std::string *t = childText(*group, "SERVER_PORT")) {
            const long v = number(*t);
            // The range is checked on the long, before narrowing: 65536 cast to uint16_t would
            // become port 0.
            if (v >= 0 && v <= 65535)
                params.serverPort = static_cast<uint16_t>(v);
        }
        if (const std::string *t = childText(*group, "LOCAL_ADDRESS")) {
            // Parsed into a local, so text that is refused cannot disturb the stored address.
            unsigned address = 0;
            if (vrt::string2ipaddr(t->c_str(), &address, nullptr) == 0)
                params.localAddress = address;
        }
        if (const std::string *t = childText(*group, "LOCAL_PORT")) {
            const long v = number(*t);
            if (v >= 0 && v <= 65535)
                params.localPort = static_cast<uint16_t>(v);
        }
        if (const std::string *t = childText(*group, "MTU"))
            params.mtu = static_cast<uint32_t>(number(*t));
        // Anything but 1 switches logging off, whereas a RECONNECT_ON_LOSS of 2 is ignored.
        if (const std::string *t = childText(*group, "LOG_TRAFFIC"))
            params.logTraffic = number(*t) == 1 ? 1 : 0;
        if (const std::string *t = childText(*group, "CONNECT_TRY_COUNT")) {
            const long v = number(*t);
            if (v >= 0 && v < 99)
                params.connectTryCount = static_cast<uint32_t>(v);
        }
        if (const std::string *t = childText(*group, "CONNECT_TRY_INTERVAL")) {
            const long v = number(*t);
            if (v >= 0)
                params.connectTryInterval = static_cast<uint32_t>(v);
        }
        if (const std::string *t = childText(*group, "RECONNECT_ON_LOSS")) {
            const long v = number(*t);
            if (v >= 0 && v < 2)
                params.reconnectOnLoss = static_cast<uint32_t>(v);
        }
        if (const std::string *t = childText(*group, "DISCONNECT_ON_TIMEOUT")) {
            const long v = number(*t);
            if (v >= 0)
                params.disconnectOnTimeout = static_cast<uint32_t>(v);
        }
        if (const std::string *t = childText(*group, "DISABLE_UNPROTECTED")) {
            const long v = number(*t);
            if (v >= 0)
                params.disableUnprotected = static_cast<uint32_t>(v);
        }
        // Empty text counts here and clears the account, unlike an empty SERVER_ADDRESS.
        if (const std::string *t = childText(*group, "DEF_ACCOUNT"))
            params.def_account = *t;
        if (const std::string *t = childText(*group, "KEY"))
            params.key = *t;
    }
}

void copyServerAddress(char (&field)[128], const std::string &text)
{
    size_t n = 0;
    for (; n < sizeof field && n < text.size(); ++n)
        field[n] = text[n];
    for (; n < sizeof field; ++n)
        field[n] = '\0';
}

std::string serverAddressOf(const char (&field)[128])
{
    size_t n = 0;
    // The size bound must come first, since a 128-byte address has no zero byte to stop at.
    while (n < sizeof field && field[n] != '\0')
        ++n;
    return std::string(field, n);
}

std::string addressText(uint32_t address)
{
    return vrt::messages::ip_address(address);
}

} // namespace vrt::config::tree
