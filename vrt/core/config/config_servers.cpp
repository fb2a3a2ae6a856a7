// Allowed servers (the subjects of accepted access-server certificates) and
// the key slots' saved passwords and PINs.
#include "config/config.h"
#include "config/config_tree.h"
#include "config/secret_text.h"
#include "utils/utils.h"

namespace tree = vrt::config::tree;

namespace {

constexpr char kServers[] = "SERVERS";
constexpr char kServer[] = "SERVER";
constexpr char kNameElement[] = "NAME";
constexpr char kCert[] = "CERT";

// The stored name fields of a distinguished name, in the order a SERVER
// element holds them after its NAME.
struct DnField {
    // Pairs an element name with a pointer to the member it fills, so AddServer and ListServers
    // walk the same table and one new row serves both.
    const char *element;
    std::string DistinguishedName::*field;
};
constexpr DnField kDnFields[] = {
    {"CN", &DistinguishedName::commonName},   {"C", &DistinguishedName::country},
    {"O", &DistinguishedName::organization},  {"OU", &DistinguishedName::organizationalUnit},
    {"L", &DistinguishedName::locality},      {"ST", &DistinguishedName::stateOrProvince},
    {"STREET", &DistinguishedName::street},
};

// NAME alone identifies a server, by exact comparison. An entry without NAME matches nothing, not
// even an empty name.
bool sameServer(XMLTag &server, const std::string &name)
{
    const std::string *n = tree::childText(server, kNameElement);
    return n && *n == name;
}

// The element names of one kind of saved secret, so that the same methods serve both kinds: a PIN
// lies in SAVED_PINS, SAVED_PIN, KEY_PIN.
struct SecretKind {
    const char *group;
    const char *entry;
    const char *value;
};
constexpr SecretKind kPasswordKind{"SAVED_PASSWORDS", "SAVED_PASSWORD", "KEY_PASSWORD"};
constexpr SecretKind kPinKind{"SAVED_PINS", "SAVED_PIN", "KEY_PIN"};

const SecretKind &kindOf(bool pin)
{
    return pin ? kPinKind : kPasswordKind;
}

bool hasCert(XMLTag &entry, const std::string &cert)
{
    for (XMLTag *c : tree::childrenNamed(entry, kCert)) {
        if (c->value == cert)
            return true;
    }
    return false;
}

} // namespace

int Config::AddServer(DistinguishedName &dn)
{
    tree::Loaded file(path_, owner_);
    tree::firstOrCreate(file.root(), kServers);
    // The search covers all SERVERS groups and comes before the test for an empty name, so an
    // empty name gives -17 if a stored NAME is empty too, and -14 otherwise.
    for (XMLTag *group : tree::childrenNamed(file.root(), kServers)) {
        for (XMLTag *server : tree::childrenNamed(*group, kServer)) {
            if (sameServer(*server, dn.name))
                return vrt::config::kAlreadyExists;
        }
    }
    if (dn.name.empty())
        return vrt::config::kUnknownError;
    XMLTag server(kServer);
    tree::addLeaf(server, kNameElement, dn.name);
    for (const DnField &f : kDnFields) {
        // Empty fields get no element, and ListServers then leaves them at their default.
        if (!(dn.*f.field).empty())
            tree::addLeaf(server, f.element, dn.*f.field);
    }
    // Not null, because firstOrCreate made the group above if there was none.
    tree::firstChild(file.root(), kServers)->Add(server);
    file.store();
    return 0;
}

int Config::DelServer(DistinguishedName &dn)
{
    tree::Loaded file(path_, owner_);
    bool removed = false;
    for (XMLTag *group : tree::childrenNamed(file.root(), kServers)) {
        for (XMLTag *server : tree::childrenNamed(*group, kServer)) {
            if (sameServer(*server, dn.name)) {
                group->Del(*server);
                removed = true;
                // Ends the search in this group only; the next SERVERS group is still searched, so
                // one match per group goes.
                break;
            }
        }
    }
    if (!removed)
        return vrt::config::kEntryNotFound;
    file.store();
    return 0;
}

void Config::ListServers(std::vector<DistinguishedName> &list)
{
    tree::Loaded file(path_, owner_);
    for (XMLTag *group : tree::childrenNamed(file.root(), kServers)) {
        for (XMLTag *server : tree::childrenNamed(*group, kServer)) {
            DistinguishedName dn;
            if (const std::string *n = tree::childText(*server, kNameElement))
                dn.name = *n;
            for (const DnField &f : kDnFields) {
                if (const std::string *t = tree::childText(*server, f.element))
                    dn.*f.field = *t;
            }
            list.push_back(dn);
        }
    }
}

// A negative slot index has no "%04x" text: its entry could never be found
// again, so it is refused rather than stored under an empty CERT.
bool Config::SaveKeyContainerPassword(int index, const VrtSecContainer &secret, bool pin)
{
    if (index < 0)
        return false;
    const SecretKind &kind = kindOf(pin);
    // Entries are keyed by the slot as four hex digits: slot 26 is stored as CERT "001a".
    const std::string cert = vrt::indexToString(index);
    tree::Loaded file(path_, owner_);
    XMLTag &group = tree::firstOrCreate(file.root(), kind.group);
    // All old entries of the slot go first, so the group keeps one entry for it and no stale one
    // is read back.
    for (XMLTag *entry : tree::childrenNamed(group, kind.entry)) {
        if (hasCert(*entry, cert))
            group.Del(*entry);
    }
    std::string stored;
    // Returns before store(), so the old entries removed above stay in the file when encryption
    // fails.
    if (!vrt::config::encryptSecret(secret, stored))
        return false;
    XMLTag entry(kind.entry);
    tree::addLeaf(entry, kCert, cert);
    tree::addLeaf(entry, kind.value, stored);
    group.Add(entry);
    file.store();
    return true;
}

bool Config::GetKeyContainerPassword(int index, VrtSecContainer &out, bool pin)
{
    if (index < 0)
        return false;
    const SecretKind &kind = kindOf(pin);
    const std::string cert = vrt::indexToString(index);
    tree::Loaded file(path_, owner_);
    XMLTag *group = tree::firstChild(file.root(), kind.group);
    if (!group)
        return false;
    for (XMLTag *entry : tree::childrenNamed(*group, kind.entry)) {
        const std::string *c = tree::childText(*entry, kCert);
        const std::string *value = tree::childText(*entry, kind.value);
        // The first entry with both the slot and a value decides: if it does not decrypt, later
        // entries are not tried.
        if (c && *c == cert && value)
            return vrt::config::decryptSecret(*value, out);
    }
    return false;
}

void Config::DeleteKeyContainerPassword(int index, bool pin)
{
    if (index < 0)
        return;
    const SecretKind &kind = kindOf(pin);
    const std::string cert = vrt::indexToString(index);
    {
        // The block ends this load before the call below opens the same file again, so the two do
        // not overlap and the second starts from what was stored here.
        tree::Loaded file(path_, owner_);
        if (XMLTag *group = tree::firstChild(file.root(), kind.group)) {
            for (XMLTag *entry : tree::childrenNamed(*group, kind.entry)) {
                if (hasCert(*entry, cert)) {
                    group->Del(*entry);
                    file.store();
                    break;
                }
            }
        }
    }
    // Runs even when no password entry was found; with pin true the method does not call itself
    // again, so it goes one level deep.
    if (!pin)
        DeleteKeyContainerPassword(index, true);
}

void Config::DeleteKeyContainerPasswords()
{
    tree::Loaded file(path_, owner_);
    bool removed = false;
    for (const SecretKind *kind : {&kPasswordKind, &kPinKind}) {
        for (XMLTag *group : tree::childrenNamed(file.root(), kind->group)) {
            file.root().Del(*group);
            removed = true;
        }
    }
    // Both kinds go in one store, and a file with nothing saved is not rewritten.
    if (removed)
        file.store();
}
