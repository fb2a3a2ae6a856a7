// Accounts: the ACCOUNT elements under ACCOUNTS, each with its own session
// parameters, credentials and CONNECTIONS.
#include "config/config.h"
#include "config/config_tree.h"
#include "config/secret_text.h"
#include "utils/utils.h"

#include <climits>
#include <unordered_map>

namespace tree = vrt::config::tree;
using Bit = _Account::Bit;

namespace {

constexpr char kAccounts[] = "ACCOUNTS";
constexpr char kAccount[] = "ACCOUNT";
constexpr char kName[] = "NAME";

// An account may carry several NAME elements, and one exact, case-sensitive match among them is
// enough.
bool hasName(XMLTag &account, const std::string &name)
{
    for (XMLTag *n : tree::childrenNamed(account, kName)) {
        if (n->value == name)
            return true;
    }
    return false;
}

// The stored account that GetAccount reads for `name`, or null; `noAccounts`
// tells that the file has no ACCOUNTS element at all.
XMLTag *findAccount(XMLTag &root, const std::string &name, bool &noAccounts)
{
    const std::vector<XMLTag *> groups = tree::childrenNamed(root, kAccounts);
    // Kept apart from a plain miss because readFromTree answers -1 for a file without ACCOUNTS and
    // -1006 for an unknown name.
    noAccounts = groups.empty();
    for (XMLTag *group : groups) {
        const std::vector<XMLTag *> accounts = tree::childrenNamed(*group, kAccount);
        // Callers that know of one account only ask for it without a name.
        if (name.empty() && accounts.size() == 1 && tree::firstChild(*accounts.front(), kName))
            return accounts.front();
        for (XMLTag *account : accounts) {
            if (hasName(*account, name))
                return account;
        }
    }
    return nullptr;
}

// A text of at least one byte.
bool text(XMLTag &parent, const char *name, std::string &field)
{
    const std::string *t = tree::childText(parent, name);
    // A missing or empty element leaves the field as it was, and false keeps the caller's presence
    // bit clear.
    if (!t || t->empty())
        return false;
    field = *t;
    return true;
}

// A number from `low` to `high`.
template <class T>
bool ranged(XMLTag &parent, const char *name, long low, long high, T &field)
{
    const std::string *t = tree::childText(parent, name);
    if (!t)
        return false;
    const long v = tree::number(*t);
    // A value out of range counts as absent: LOG_TRAFFIC 2 with the limits 0 and 1 leaves the
    // value from PARAMETERS and no presence bit. The check runs on the long, before the cast could
    // cut a large number down to one that looks valid.
    if (v < low || v > high)
        return false;
    field = static_cast<T>(v);
    return true;
}

bool serverAddress(XMLTag &parent, ConnectionConfigStruct &c)
{
    const std::string *t = tree::childText(parent, "SERVER_ADDRESS");
    if (!t || t->empty())
        return false;
    // The text is what the write side stores and what ModifyAccount compares; serverAddress is a
    // second form made from it.
    c.serverAddressText = *t;
    tree::copyServerAddress(c.serverAddress, *t);
    return true;
}

bool connectionType(XMLTag &parent, ConnectionConfigStruct &c)
{
    const std::string *t = tree::childText(parent, "CONNECTION_TYPE");
    if (!t)
        return false;
    std::string type = *t;
    c.setConnTypeFromStr(type);
    return true;
}

// A secret that decrypts to 1 to 65 bytes replaces the holder's value; a
// longer one cannot be a password of this system and is refused whole.
bool secret(XMLTag &parent, const char *name, VrtPasswd &holder)
{
    const std::string *t = tree::childText(parent, name);
    if (!t)
        return false;
    VrtSecContainer plain;
    if (vrt::config::decryptSecret(*t, plain) && !plain.empty() && plain.size() <= VrtPasswd::kCapacity)
        holder.assign(plain);
    // True tells that the element exists, not that it decrypted. A text that fails leaves the
    // holder as it was, which is why accountElement also checks the holder's size before it writes
    // a secret.
    return true;
}

// Fills the record from one ACCOUNT element and sets presence bits for what it found. Bits are
// only added, missing fields keep their value and connections are appended, so startFromGlobals
// must run first and the connection list should be empty at the start.
void readAccount(XMLTag &element, _Account &a)
{
    ConnectionConfigStruct &p = a.params;
    uint32_t &mask = a.presenceMask;
    auto mark = [&mask](bool taken, uint32_t bit) {
        if (taken)
            mask |= bit;
    };
    mark(serverAddress(element, p), Bit::ServerAddress);
    mark(ranged(element, "RAS_VERSION", LONG_MIN, LONG_MAX, p.rasVersion), Bit::RasVersion);
    mark(text(element, "CERT", a.cert), Bit::Cert);
    mark(text(element, "USER", a.user), Bit::User);
    mark(text(element, "PROXY_IP", p.proxyIp), Bit::ProxyIp);
    mark(text(element, "PROXY_AUTH", p.proxyAuth), Bit::ProxyAuth);
    mark(text(element, "PROXY_LOGIN", p.proxyLogin), Bit::ProxyLogin);
    mark(text(element, "PROXY_PASSWORD", p.proxyPassword), Bit::ProxyPassword);
    mark(text(element, "USER_LOGIN", a.userLogin), Bit::UserLogin);
    mark(text(element, "KEY_META", a.keyMeta), Bit::KeyMeta);
    mark(ranged(element, "SERVER_PORT", 1, 65535, p.serverPort), Bit::ServerPort);
    mark(ranged(element, "LOCAL_PORT", 1, 65535, p.localPort), Bit::LocalPort);
    mark(connectionType(element, p), Bit::ConnectionType);
    if (const std::string *t = tree::childText(element, "LOCAL_ADDRESS")) {
        unsigned address = 0;
        if (vrt::string2ipaddr(t->c_str(), &address, nullptr) == 0) {
            p.localAddress = address;
            mask |= Bit::LocalAddress;
        }
    }
    mark(ranged(element, "MTU", LONG_MIN, LONG_MAX, p.mtu), Bit::Mtu);
    mark(ranged(element, "LOG_TRAFFIC", 0, 1, p.logTraffic), Bit::LogTraffic);
    mark(ranged(element, "RECONNECT_ON_LOSS", 0, 1, p.reconnectOnLoss), Bit::ReconnectOnLoss);
    mark(ranged(element, "CONNECT_TRY_COUNT", 0, 98, p.connectTryCount), Bit::ConnectTryCount);
    mark(ranged(element, "CONNECT_TRY_INTERVAL", 0, LONG_MAX, p.connectTryInterval), Bit::ConnectTryInterval);
    mark(ranged(element, "DISCONNECT_ON_TIMEOUT", 0, LONG_MAX, p.disconnectOnTimeout), Bit::DisconnectOnTimeout);
    mark(ranged(element, "DISABLE_UNPROTECTED", 0, LONG_MAX, p.disableUnprotected), Bit::DisableUnprotected);
    // A port past 65535 would wrap into another port.
    mark(ranged(element, "PROXY_PORT", 0, 65535, p.proxyPort), Bit::ProxyPort);
    mark(ranged(element, "AUTH_TYPE", 0, INT_MAX, a.authType), Bit::AuthType);
    // Both password elements fill the one holder in this order, so when both decrypt the
    // KEY_PASSWORD value is the one that stays, with both bits set.
    mark(secret(element, "USER_PASSWORD", a.password), Bit::UserPassword);
    mark(secret(element, "KEY_PASSWORD", a.password), Bit::KeyPassword);
    mark(secret(element, "KEY_PIN", a.pin), Bit::KeyPin);

    for (XMLTag *list : tree::childrenNamed(element, "CONNECTIONS")) {
        for (XMLTag *conn : tree::childrenNamed(*list, "CONNECTION")) {
            // Each entry starts from a fresh record, not from the account's values. Entries get no
            // presence bits, so the helpers' results are dropped and a missing or refused field
            // keeps the default of ConnectionConfigStruct.
            ConnectionConfigStruct c;
            serverAddress(*conn, c);
            ranged(*conn, "TCP_PORT", 1, 65535, c.tcpPort);
            ranged(*conn, "UDP_PORT", 1, 65535, c.udpPort);
            connectionType(*conn, c);
            text(*conn, "NAME", c.name);
            text(*conn, "NOTE", c.note);
            text(*conn, "PROXY_IP", c.proxyIp);
            ranged(*conn, "PROXY_PORT", 0, 65535, c.proxyPort);
            text(*conn, "PROXY_AUTH", c.proxyAuth);
            text(*conn, "PROXY_LOGIN", c.proxyLogin);
            text(*conn, "PROXY_PASSWORD", c.proxyPassword);
            c.rasVersion = p.rasVersion;
            a.connections.push_back(c);
        }
    }
}

// Where reading an account starts: nothing present, the file's parameters.
void startFromGlobals(const VrtParamsStruct &globals, _Account &account)
{
    account.presenceMask = 0;
    static_cast<_session_params &>(account.params) = globals;
    // An account without RAS_VERSION reads as version 3 with the bit clear, so a caller can tell
    // this 3 from a stored one.
    account.params.rasVersion = 3;
}

// GetAccount on a loaded tree with its parameters already read; `found`
// receives the element that was read.
int readFromTree(XMLTag &root, const VrtParamsStruct &globals, _Account &account, XMLTag **found = nullptr)
{
    // The reset comes before the search, so a failed lookup also leaves the record with an empty
    // mask and the file's parameters. The name is not changed: a lone account found by an empty
    // name leaves account.name empty.
    startFromGlobals(globals, account);
    bool noAccounts = false;
    XMLTag *element = findAccount(root, account.name, noAccounts);
    if (noAccounts)
        return vrt::config::kNoAccounts;
    if (!element)
        return vrt::config::kNoSuchAccount;
    readAccount(*element, account);
    if (found)
        *found = element;
    return 0;
}

void addSecret(XMLTag &element, const char *name, const VrtPasswd &holder)
{
    VrtSecContainer plain;
    holder.getPasswdContainer(plain);
    std::string stored;
    if (vrt::config::encryptSecret(plain, stored))
        tree::addLeaf(element, name, stored);
}

XMLTag connectionElement(const ConnectionConfigStruct &c)
{
    XMLTag e("CONNECTION");
    tree::addLeaf(e, kName, c.name);
    tree::addLeaf(e, "SERVER_ADDRESS", c.serverAddressText);
    tree::addLeaf(e, "TCP_PORT", tree::decimal(c.tcpPort));
    tree::addLeaf(e, "UDP_PORT", tree::decimal(c.udpPort));
    tree::addLeaf(e, "CONNECTION_TYPE", c.tcp ? "TCP" : "UDP");
    tree::addLeaf(e, "NOTE", c.note);
    // The proxy fields are stored as a set that hangs on the address: with proxyIp empty, a port
    // of 3128 or a login in the record is not written.
    if (!c.proxyIp.empty()) {
        tree::addLeaf(e, "PROXY_IP", c.proxyIp);
        tree::addLeaf(e, "PROXY_PORT", tree::decimal(c.proxyPort));
        tree::addLeaf(e, "PROXY_AUTH", c.proxyAuth);
        tree::addLeaf(e, "PROXY_LOGIN", c.proxyLogin);
        tree::addLeaf(e, "PROXY_PASSWORD", c.proxyPassword);
    }
    return e;
}

// Builds the element that readAccount reads back. The presence mask decides what is written, so a
// value whose bit is clear is left out even if it is set; NAME, RAS_VERSION, AUTH_TYPE and
// CONNECTIONS are written in any case.
XMLTag accountElement(const _Account &a)
{
    const ConnectionConfigStruct &p = a.params;
    XMLTag e(kAccount);
    auto textIf = [&](uint32_t bit, const char *name, const std::string &value) {
        if (a.has(bit) && !value.empty())
            tree::addLeaf(e, name, value);
    };
    auto numberIf = [&](uint32_t bit, const char *name, const std::string &value) {
        if (a.has(bit))
            tree::addLeaf(e, name, value);
    };
    // Without the bit the account is written as version 4, even when rasVersion holds the 3 that
    // reading assumes.
    const uint32_t version = a.has(Bit::RasVersion) ? p.rasVersion : 4;
    tree::addLeaf(e, kName, a.name);
    tree::addLeaf(e, "RAS_VERSION", tree::unsignedText(version));
    textIf(Bit::Cert, "CERT", a.cert);
    textIf(Bit::User, "USER", a.user);
    // Only version 3 stores its server at account level. For version 4 the address lasts only if
    // it is in the connection list, which ModifyAccount sees to unless exactList is set.
    if (version == 3) {
        numberIf(Bit::ServerAddress, "SERVER_ADDRESS", p.serverAddressText);
        numberIf(Bit::ServerPort, "SERVER_PORT", tree::decimal(p.serverPort));
        tree::addLeaf(e, "CONNECTION_TYPE", a.has(Bit::ConnectionType) && p.tcp ? "TCP" : "UDP");
    }
    numberIf(Bit::LocalAddress, "LOCAL_ADDRESS", tree::addressText(p.localAddress));
    numberIf(Bit::LocalPort, "LOCAL_PORT", tree::decimal(p.localPort));
    numberIf(Bit::Mtu, "MTU", tree::unsignedText(p.mtu));
    numberIf(Bit::LogTraffic, "LOG_TRAFFIC", tree::unsignedText(p.logTraffic));
    numberIf(Bit::ConnectTryCount, "CONNECT_TRY_COUNT", tree::unsignedText(p.connectTryCount));
    numberIf(Bit::ConnectTryInterval, "CONNECT_TRY_INTERVAL", tree::unsignedText(p.connectTryInterval));
    numberIf(Bit::ReconnectOnLoss, "RECONNECT_ON_LOSS", tree::unsignedText(p.reconnectOnLoss));
    numberIf(Bit::DisconnectOnTimeout, "DISCONNECT_ON_TIMEOUT", tree::unsignedText(p.disconnectOnTimeout));
    numberIf(Bit::DisableUnprotected, "DISABLE_UNPROTECTED", tree::unsignedText(p.disableUnprotected));
    textIf(Bit::ProxyIp, "PROXY_IP", p.proxyIp);
    numberIf(Bit::ProxyPort, "PROXY_PORT", tree::decimal(p.proxyPort));
    textIf(Bit::ProxyAuth, "PROXY_AUTH", p.proxyAuth);
    textIf(Bit::ProxyLogin, "PROXY_LOGIN", p.proxyLogin);
    textIf(Bit::ProxyPassword, "PROXY_PASSWORD", p.proxyPassword);
    textIf(Bit::UserLogin, "USER_LOGIN", a.userLogin);
    if (a.has(Bit::UserPassword) && a.password.size() != 0)
        addSecret(e, "USER_PASSWORD", a.password);
    if (a.has(Bit::KeyPassword) && a.password.size() != 0)
        addSecret(e, "KEY_PASSWORD", a.password);
    if (a.has(Bit::KeyPin) && a.pin.size() != 0)
        addSecret(e, "KEY_PIN", a.pin);
    tree::addLeaf(e, "AUTH_TYPE", tree::decimal(a.has(Bit::AuthType) ? a.authType : 0));
    textIf(Bit::KeyMeta, "KEY_META", a.keyMeta);
    XMLTag list("CONNECTIONS");
    for (const ConnectionConfigStruct &c : a.connections)
        list.Add(connectionElement(c));
    e.Add(list);
    return e;
}

// Compares names as they stand, without findAccount's rule for a lone account, so an empty name is
// taken only when some account has an empty NAME.
bool nameTaken(XMLTag &root, const std::string &name)
{
    for (XMLTag *group : tree::childrenNamed(root, kAccounts)) {
        for (XMLTag *account : tree::childrenNamed(*group, kAccount)) {
            if (hasName(*account, name))
                return true;
        }
    }
    return false;
}

// Takes from `stored` every field that `account` does not hold.
void carryOver(_Account &account, const _Account &stored)
{
    ConnectionConfigStruct &p = account.params;
    const ConnectionConfigStruct &s = stored.params;
    auto absent = [&account](uint32_t bit) { return !(account.presenceMask & bit); };
    // Setting the bit matters as much as the copy, because accountElement writes by the mask. For
    // example, a record with only MTU 1300 against a stored MTU 1400 and SERVER_PORT 443 ends with
    // MTU 1300, port 443 and both bits set.
    auto take = [&](uint32_t bit, auto &&copy) {
        if ((stored.presenceMask & bit) && absent(bit)) {
            copy();
            account.presenceMask |= bit;
        }
    };
    // An absent secret normally means that the stored one stays. Its bit in clearMask tells that
    // it is to go, so it is neither copied nor marked, and accountElement writes no element for
    // it.
    auto takeSecret = [&](uint32_t bit, VrtPasswd &to, const VrtPasswd &from) {
        if (!(account.clearMask & bit))
            take(bit, [&] { to = from; });
    };

    // Version and authentication type always end up present. The fallbacks 4 and 0 are those
    // accountElement uses, and ModifyAccount relies on the version being settled before it looks
    // for 4.
    if (absent(Bit::RasVersion)) {
        p.rasVersion = (stored.presenceMask & Bit::RasVersion) ? s.rasVersion : 4;
        account.presenceMask |= Bit::RasVersion;
    }
    if (absent(Bit::AuthType)) {
        account.authType = (stored.presenceMask & Bit::AuthType) ? stored.authType : 0;
        account.presenceMask |= Bit::AuthType;
    }
    take(Bit::ServerAddress, [&] { p.serverAddressText = s.serverAddressText; });
    take(Bit::ServerPort, [&] { p.serverPort = s.serverPort; });
    take(Bit::LocalAddress, [&] { p.localAddress = s.localAddress; });
    take(Bit::LocalPort, [&] { p.localPort = s.localPort; });
    take(Bit::Mtu, [&] { p.mtu = s.mtu; });
    take(Bit::LogTraffic, [&] { p.logTraffic = s.logTraffic; });
    take(Bit::ConnectTryCount, [&] { p.connectTryCount = s.connectTryCount; });
    take(Bit::ConnectTryInterval, [&] { p.connectTryInterval = s.connectTryInterval; });
    take(Bit::ReconnectOnLoss, [&] { p.reconnectOnLoss = s.reconnectOnLoss; });
    take(Bit::DisconnectOnTimeout, [&] { p.disconnectOnTimeout = s.disconnectOnTimeout; });
    take(Bit::DisableUnprotected, [&] { p.disableUnprotected = s.disableUnprotected; });
    take(Bit::Cert, [&] { account.cert = stored.cert; });
    take(Bit::User, [&] { account.user = stored.user; });
    take(Bit::ProxyIp, [&] { p.proxyIp = s.proxyIp; });
    take(Bit::ProxyPort, [&] { p.proxyPort = s.proxyPort; });
    take(Bit::ProxyAuth, [&] { p.proxyAuth = s.proxyAuth; });
    take(Bit::ProxyLogin, [&] { p.proxyLogin = s.proxyLogin; });
    take(Bit::ProxyPassword, [&] { p.proxyPassword = s.proxyPassword; });
    take(Bit::UserLogin, [&] { account.userLogin = stored.userLogin; });
    take(Bit::LoginCert, [&] { account.loginCert = stored.loginCert; });
    take(Bit::KeyMeta, [&] { account.keyMeta = stored.keyMeta; });
    take(Bit::ConnectionType, [&] { p.tcp = s.tcp; });
    takeSecret(Bit::UserPassword, account.password, stored.password);
    takeSecret(Bit::KeyPassword, account.password, stored.password);
    takeSecret(Bit::KeyPin, account.pin, stored.pin);
}

// Removes the first account that carries the name and stops, so a second one of the same name
// stays in the file.
int removeAccount(XMLTag &root, _Account &account)
{
    for (XMLTag *group : tree::childrenNamed(root, kAccounts)) {
        for (XMLTag *element : tree::childrenNamed(*group, kAccount)) {
            if (!hasName(*element, account.name))
                continue;
            // The certificate index is copied out before Del, while its element still exists.
            // Without a CERT text, account.cert and its bit stay as the caller set them.
            if (const std::string *cert = tree::childText(*element, "CERT"); cert && !cert->empty()) {
                account.cert = *cert;
                account.presenceMask |= Bit::Cert;
            }
            group->Del(*element);
            return 0;
        }
    }
    return vrt::config::kNoSuchAccount;
}

// Every account of the tree that reads, in file order; each read as
// GetAccount reads its name: from the first account that carries the name.
void listAccounts(XMLTag &root, std::vector<_Account> &list)
{
    VrtParamsStruct globals;
    tree::readParams(root, globals);
    // The first account of each name, found in one walk instead of one walk
    // per account; an empty name keeps GetAccount's own rule.
    std::unordered_map<std::string, XMLTag *> firstByName;
    size_t count = 0;
    for (XMLTag *group : tree::childrenNamed(root, kAccounts)) {
        for (XMLTag *element : tree::childrenNamed(*group, kAccount)) {
            ++count;
            for (XMLTag *name : tree::childrenNamed(*element, kName)) {
                // emplace keeps the entry that is already there: with two accounts named "office"
                // the name stays bound to the first. All non-empty NAME elements are entered
                // because hasName accepts any of them.
                if (!name->value.empty())
                    firstByName.emplace(name->value, element);
            }
        }
    }
    // Made in place: a copy would mask every secret buffer again.
    list.reserve(count);
    // A repeated name gives one list entry per element, all read from the first account of that
    // name. With "office" twice, the list shows it twice with the same contents.
    for (XMLTag *group : tree::childrenNamed(root, kAccounts)) {
        for (XMLTag *element : tree::childrenNamed(*group, kAccount)) {
            const std::string *name = tree::childText(*element, kName);
            if (!name)
                continue;
            XMLTag *stored = nullptr;
            if (name->empty()) {
                bool noAccounts = false;
                stored = findAccount(root, *name, noAccounts);
            } else {
                stored = firstByName.at(*name);
            }
            if (!stored)
                continue;
            _Account &account = list.emplace_back(*name);
            startFromGlobals(globals, account);
            readAccount(*stored, account);
        }
    }
}

} // namespace

int Config::GetAccount(_Account &account)
{
    tree::Loaded file(path_, owner_);
    VrtParamsStruct globals;
    tree::readParams(file.root(), globals);
    return readFromTree(file.root(), globals, account);
}

void Config::ListAccounts(std::vector<_Account> &list)
{
    // Cleared before the file is opened, so a load that throws leaves an empty list rather than
    // old accounts.
    list.clear();
    tree::Loaded file(path_, owner_);
    listAccounts(file.root(), list);
}

void Config::ListAccounts(std::vector<_Account> &list, VrtParamsStruct &params)
{
    list.clear();
    tree::Loaded file(path_, owner_);
    // listAccounts reads PARAMETERS once more into a record of its own, so earlier values in the
    // caller's params do not leak into the accounts.
    tree::readParams(file.root(), params);
    listAccounts(file.root(), list);
}

int Config::AddAccount(_Account &account)
{
    tree::Loaded file(path_, owner_);
    XMLTag &group = tree::firstOrCreate(file.root(), kAccounts);
    if (nameTaken(file.root(), account.name))
        return vrt::config::kAlreadyExists;
    group.Add(accountElement(account));
    file.store();
    return 0;
}

int Config::ModifyAccount(_Account &account, const std::string &newName, bool exactList)
{
    // One tree, one store: the old account is replaced only when the new one
    // is written with it, so no failure can lose it.
    tree::Loaded file(path_, owner_);
    XMLTag &root = file.root();
    VrtParamsStruct globals;
    tree::readParams(root, globals);

    _Account stored(account.name);
    XMLTag *storedElement = nullptr;
    // A file without ACCOUNTS is reported as -1006 here too, not as -1.
    if (readFromTree(root, globals, stored, &storedElement) != 0)
        return vrt::config::kNoSuchAccount;
    if (!newName.empty()) {
        // The account's own present name also counts as taken, so a rename to the same name gives
        // -17; leave newName empty to keep the name.
        _Account other(newName);
        if (readFromTree(root, globals, other) == 0)
            return vrt::config::kAlreadyExists;
    }

    carryOver(account, stored);
    if (!exactList) {
        ConnectionConfigStruct &p = account.params;
        if (p.name.empty())
            p.name = "ras_" + p.serverAddressText;
        // An empty list means that the caller did not supply one, so the stored list stays. With
        // exactList set, an empty list is written as empty instead.
        if (account.connections.empty())
            account.connections = stored.connections;
        // accountElement writes no server address for version 4, so an address missing from the
        // list would be lost; the account's parameters are then added as one more connection.
        if (p.rasVersion == 4 && !p.serverAddressText.empty()) {
            bool listed = false;
            for (const ConnectionConfigStruct &c : account.connections)
                listed = listed || c.serverAddressText == p.serverAddressText;
            if (!listed)
                account.connections.push_back(p);
        }
    }

    for (XMLTag *group : tree::childrenNamed(root, kAccounts))
        group->Del(*storedElement);
    if (!newName.empty())
        account.name = newName;
    // Only after the old element is gone can this test be made, or the account would clash with
    // itself. It now catches a second account of the same name, and returning before store()
    // leaves the file as it was.
    if (nameTaken(root, account.name))
        return vrt::config::kAlreadyExists;
    tree::firstOrCreate(root, kAccounts).Add(accountElement(account));
    file.store();
    return 0;
}

int Config::DelAccount(_Account &account)
{
    tree::Loaded file(path_, owner_);
    // Makes sure that the file stored below has an ACCOUNTS element, so a later GetAccount answers
    // -1006 and not -1.
    tree::firstOrCreate(file.root(), kAccounts);
    const int result = removeAccount(file.root(), account);
    file.store();
    return result;
}
