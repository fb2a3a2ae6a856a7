// The connections of a newer-protocol profile (its access server under
// several addresses, ports and transports) and the list of allowed access
// servers, both in the engine user's XML configuration.
#include "config/config_tree.h"
#include "hui/helpers.h"
#include "hui/hui.h"
#include "log/log.h"
#include "utils/user_rights.h"
#include "settings/personals.h"
#include "settings/safe_file.h"
#include "utils/utils.h"
#include "hui/result_codes.h"

#include <auth/cert.h>
#include <auth/pkiprops.h>

#include <algorithm>
#include <exception>

namespace UserInterface {

namespace {

// Edits two lists in the configuration: a profile's connections and the allowed access servers.
// The connection commands load the whole profile, change its list in memory and write it back
// through ModifyAccount, so a command refused on the way leaves the stored profile as it was. They
// take the first value given for an id, the server commands the last. A new server is described by
// typed attributes or by a certificate, and a root engine also writes it into the other accounts'
// files, under each account's rights. An exception that ends a handler is logged and becomes
// kCommandFailed.
constexpr int kNoSuchConnection = -1400;
// Answer of a modify command that gave nothing to apply. A value equal to the stored one still
// counts as a change, except for a position, which must differ from the current one.
constexpr int kNoChanges = -1500;
// A certificate file is a few kilobytes; this bounds what a wrong path costs.
constexpr size_t kMaxCertFile = 1 << 20;

// Null means the id was not given, which a plain number could not tell from a given zero. The
// pointer leads into the bag and holds only while its list is left alone.
const DigitalParameter *firstNumber(const HUI::ParameterBag &bag, int id)
{
    for (const auto &p : bag.numbers)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Tells an absent text (null) from an empty one; callers that need a value test for both.
const StringParameter *firstText(const HUI::ParameterBag &bag, int id)
{
    for (const auto &p : bag.strings)
        if (p.id == id)
            return &p;
    return nullptr;
}

// Later entries override earlier ones. The flag is only ever raised, so one flag can be passed
// through several calls to learn whether at least one id was present, even with an empty value.
std::string lastText(const HUI::ParameterBag &bag, int id, bool *given = nullptr)
{
    std::string value;
    for (const auto &p : bag.strings)
        if (p.id == id) {
            value = p.value;
            if (given)
                *given = true;
        }
    return value;
}

// The port of the transport in use: with TCP 443 and UDP 4433 stored, a TCP connection yields 443
// and a UDP one 4433.
uint16_t effectivePort(const ConnectionConfigStruct &c) { return c.tcp ? c.tcpPort : c.udpPort; }

// Two connections of one profile that would reach the same server socket.
bool sameEndpoint(const ConnectionConfigStruct &a, const ConnectionConfigStruct &b)
{
    // Addresses are compared as text, so a host name and the numeric address it resolves to count
    // as different.
    return a.serverAddressText == b.serverAddressText && effectivePort(a) == effectivePort(b);
}

// The address is held twice, as text and in the configuration's own form. Both have to change
// together, since sameEndpoint looks at the text alone.
void setAddress(ConnectionConfigStruct &c, const std::string &address)
{
    c.serverAddressText = address;
    vrt::config::tree::copyServerAddress(c.serverAddress, address);
}

// Ids 64, 65, 66 and 67 onto the connection, in that order of effect;
// true when any was given.
bool applyConnectionValues(const HUI::ParameterBag &bag, ConnectionConfigStruct &c)
{
    bool applied = false;
    // The TCP port sets both ports and the UDP port then overrides its own: 8443 with a UDP port
    // of 500 gives 8443 and 500. In the other order the given UDP port would be lost.
    if (const auto *p = firstNumber(bag, PT_TCP_PORT)) {
        c.tcpPort = static_cast<uint16_t>(p->value);
        c.udpPort = static_cast<uint16_t>(p->value);
        applied = true;
    }
    if (const auto *p = firstNumber(bag, PT_UDP_PORT)) {
        c.udpPort = static_cast<uint16_t>(p->value);
        applied = true;
    }
    if (const auto *p = firstText(bag, PT_NOTE)) {
        c.note = p->value;
        applied = true;
    }
    if (const auto *p = firstNumber(bag, PT_CONNECTION_TYPE)) {
        // Only the low byte decides, and only 1 means TCP: 1 and 257 both select TCP, while 0 and
        // 2 select UDP.
        c.tcp = (p->value & 0xff) == 1;
        applied = true;
    }
    return applied;
}

// Matches the name exactly. The iterator points into the account's own list, so inserting or
// erasing there ends its use.
std::vector<ConnectionConfigStruct>::iterator findConnection(_Account &account, const std::string &name)
{
    return std::find_if(account.connections.begin(), account.connections.end(),
                        [&](const ConnectionConfigStruct &c) { return c.name == name; });
}

} // namespace

// Every way to fail, from a missing name to a profile that does not load, gives the same code, so
// callers need only test for nonzero.
int HUI::loadProfileOfBag(const ParameterBag &bag, _Account &account)
{
    const auto *profile = firstText(bag, PT_OWNER_ACCOUNT);
    if (!profile || profile->value.empty())
        return kNoSuchProfile;
    return loadAccount(profile->value, account) == 0 ? 0 : kNoSuchProfile;
}

int HUI::addConnectionHandler(ParameterBag &bag)
{
    try {
        _Account account;
        if (loadProfileOfBag(bag, account) != 0)
            return kNoSuchProfile;
        const auto *address = firstText(bag, PT_SERVER_ADDRESS);
        if (!address || address->value.empty())
            return kInvalidParameters;
        const auto *named = firstText(bag, PT_ACCOUNT_NAME);
        ConnectionConfigStruct c;
        // An unnamed connection takes its address as its name. Two unnamed ones for the same
        // address therefore clash on the name, even with different ports.
        c.name = named && !named->value.empty() ? named->value : address->value;
        if (findConnection(account, c.name) != account.connections.end())
            return kAlreadyExists;
        setAddress(c, address->value);
        // Defaults first, so that the values from the bag replace them and what was not given
        // keeps them.
        c.tcpPort = 443;
        c.udpPort = 4433;
        c.tcp = true;
        applyConnectionValues(bag, c);
        // Compared only after the ports and transport are final, because the effective port
        // depends on both.
        for (const auto &other : account.connections)
            if (sameEndpoint(other, c))
                return kAlreadyExists;
        auto &list = account.connections;
        const auto *position = firstNumber(bag, PT_POSITION);
        // Positions count from 1. In a list of three, 1 puts the connection first and 3 puts it
        // before the present third; 0, 4 or no position appends it.
        if (position && position->value >= 1 && static_cast<size_t>(position->value) <= list.size())
            list.insert(list.begin() + (position->value - 1), c);
        else
            list.push_back(c);
        return openConfig().ModifyAccount(account, "", false);
    } catch (const std::exception &e) {
        vrt::log::error("addConnectionHandler: %s") % e.what();
        return kCommandFailed;
    }
}

int HUI::modifyConnectionHandler(ParameterBag &bag)
{
    try {
        _Account account;
        if (loadProfileOfBag(bag, account) != 0)
            return kNoSuchProfile;
        const auto *named = firstText(bag, PT_ACCOUNT_NAME);
        if (!named || named->value.empty())
            return kInvalidParameters;
        auto it = findConnection(account, named->value);
        if (it == account.connections.end())
            return kNoSuchConnection;
        // A reference into the loaded list: the edits below change the account in memory and reach
        // the file only through ModifyAccount.
        ConnectionConfigStruct &c = *it;
        bool changed = false;
        // An empty address is ignored and does not clear the stored one.
        if (const auto *address = firstText(bag, PT_SERVER_ADDRESS); address && !address->value.empty()) {
            setAddress(c, address->value);
            changed = true;
        }
        // The call stands on the left of the || on purpose: behind a `changed` that is already
        // true it would be skipped, and the ports, note and type would not be applied.
        changed = applyConnectionValues(bag, c) || changed;
        // The edited connection is left out by its address in memory; otherwise it would match
        // itself and each edit would be refused.
        for (const auto &other : account.connections)
            if (&other != &c && sameEndpoint(other, c))
                return kAlreadyExists;
        if (const auto *position = firstNumber(bag, PT_POSITION)) {
            auto &list = account.connections;
            // A position past the end means the last place: 9 in a list of four becomes 4. Below 1
            // the order stays as it is.
            const long n = std::min<long>(position->value, static_cast<long>(list.size()));
            const long current = (it - list.begin()) + 1;
            if (n >= 1 && n != current) {
                // The copy is needed because erase ends the use of both `c` and `it`. The target
                // counts in the finished list: moving A to 3 in A B C D leaves B C D, and
                // inserting at index 2 gives B C A D.
                ConnectionConfigStruct moved = c;
                list.erase(it);
                list.insert(list.begin() + (n - 1), moved);
                changed = true;
            }
        }
        if (!changed)
            return kNoChanges;
        return openConfig().ModifyAccount(account, "", false);
    } catch (const std::exception &e) {
        vrt::log::error("modifyConnectionHandler: %s") % e.what();
        return kCommandFailed;
    }
}

int HUI::delConnectionHandler(ParameterBag &bag)
{
    try {
        const auto *profile = firstText(bag, PT_OWNER_ACCOUNT);
        const auto *named = firstText(bag, PT_ACCOUNT_NAME);
        // A missing profile name is a parameter error here, whereas loadProfileOfBag would answer
        // kNoSuchProfile.
        if (!profile || profile->value.empty() || !named || named->value.empty())
            return kInvalidParameters;
        _Account account;
        if (loadAccount(profile->value, account) != 0)
            return kNoSuchProfile;
        auto it = findConnection(account, named->value);
        if (it == account.connections.end())
            return kNoSuchConnection;
        account.connections.erase(it);
        return openConfig().ModifyAccount(account, "", true);
    } catch (const std::exception &e) {
        vrt::log::error("delConnectionHandler: %s") % e.what();
        return kCommandFailed;
    }
}

int HUI::AddServerHandler(ParameterBag &bag)
{
    try {
        DistinguishedName dn;
        bool attributeGiven = false;
        dn.name = lastText(bag, PT_ACCOUNT_NAME);
        const std::string file = lastText(bag, PT_CERT_PATH);
        // Ties each id to a field of `dn` itself. The table serves twice: to fill the fields from
        // the bag, and to see which are filled once a certificate has replaced them.
        const std::pair<int, std::string *> attributes[] = {
            {PT_SERVER_CN, &dn.commonName},      {PT_SERVER_O, &dn.organization},
            {PT_SERVER_OU, &dn.organizationalUnit}, {PT_SERVER_C, &dn.country},
            {PT_SERVER_ST, &dn.stateOrProvince}, {PT_SERVER_L, &dn.locality},
            {PT_SERVER_STREET, &dn.street},
        };
        for (const auto &[id, field] : attributes)
            *field = lastText(bag, id, &attributeGiven);

        if (!file.empty()) {
            // A root engine reads the file for its user as it reads the
            // user's own: never in a folder that is a link or another's.
            vrt::settings::FileOwner owner{};
            const bool ownerKnown = vrt::settings::ownerOf(username, owner);
            std::string bytes;
            if (!vrt::settings::readRegularFile(file, bytes, kMaxCertFile, ownerKnown ? &owner : nullptr) ||
                bytes.empty())
                return kCertNotLoaded;
            std::vector<char> chars(bytes.begin(), bytes.end());
            SecContainer der;
            // PEM text is decoded first, as the certificate is built from DER bytes in either
            // case.
            if (vrt::isInPemFormat(chars)) {
                const std::vector<uint8_t> decoded = pemToDer(bytes);
                der.assign(decoded.data(), decoded.size());
            } else {
                der.assign(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
            }
            Cert cert(der);
            if (cert.state != PkiProperties::Parsed)
                return kCertNotLoaded;
            const DistinguishedName &subject = cert.properties().subject;
            // The certificate's subject replaces all that was typed, the entry's name included; a
            // subject without a common name thus ends in kCertNotLoaded below.
            dn.name = subject.commonName;
            dn.commonName = subject.commonName;
            dn.organization = subject.organization;
            dn.organizationalUnit = subject.organizationalUnit;
            dn.country = subject.country;
            dn.stateOrProvince = subject.stateOrProvince;
            dn.locality = subject.locality;
            dn.street = subject.street;
            // Starts again from false: the typed attributes are overwritten by now, so only those
            // the subject really holds may count.
            attributeGiven = false;
            for (const auto &[id, field] : attributes)
                attributeGiven = attributeGiven || !field->empty();
        }
        if (dn.name.empty() || !attributeGiven)
            return file.empty() ? kInvalidParameters : kCertNotLoaded;

        if (Personals::IsRoot()) {
            for (const std::string &user : Personals::Users()) {
                if (user == "root")
                    continue;
                // The try block is inside the loop, so one account's failure is logged and the
                // others still get the server. The command's result comes from the last AddServer
                // alone.
                try {
                    // Each account's file with that account's own rights.
                    const vrt::AccountRights rights = vrt::AccountRights::ofName(user);
                    // Lives to the end of this block, so the account's configuration is opened and
                    // written while it is in force.
                    const vrt::ActingRights acting(rights);
                    if (!acting.ok()) {
                        vrt::warnNotUsed(user, rights, 0);
                        continue;
                    }
                    Personals other(user, std::string());
                    if (other.cfgPath.empty())
                        continue;
                    // Each account gets its own copy, so nothing done to it carries over to the
                    // next one.
                    DistinguishedName copy = dn;
                    Config config = options.systemConfigPath.empty()
                                        ? Config(other.cfgPath)
                                        : Config(other.cfgPath, options.systemConfigPath, options.configTemplatePath);
                    // Each account's file in its own folder only: a link one
                    // account planted must not have root write another's.
                    vrt::settings::FileOwner owner{};
                    if (vrt::settings::ownerOf(user, owner))
                        config.actFor(owner);
                    config.AddServer(copy);
                } catch (const std::exception &e) {
                    vrt::log::error("AddServerHandler: %s: %s") % user % e.what();
                }
            }
        }
        return openConfig().AddServer(dn);
    } catch (const std::exception &e) {
        vrt::log::error("AddServerHandler: %s") % e.what();
        return kCommandFailed;
    }
}

// Removes by name from the engine user's configuration only; unlike adding, it does not go through
// the other accounts when run as root.
int HUI::DelServerHandler(ParameterBag &bag)
{
    try {
        DistinguishedName dn;
        dn.name = lastText(bag, PT_ACCOUNT_NAME);
        if (dn.name.empty())
            return kInvalidParameters;
        return openConfig().DelServer(dn);
    } catch (const std::exception &e) {
        vrt::log::error("DelServerHandler: %s") % e.what();
        return kCommandFailed;
    }
}

} // namespace UserInterface
