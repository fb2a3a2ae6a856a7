// Adding, changing and deleting profiles in the engine user's XML
// configuration. A certificate profile also stores its user certificate and
// binds it to the key container through the certificate processor.
#include "certs/cert_keys_internal.h"
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "hui/helpers.h"
#include "hui/hui.h"
#include "log/log.h"
#include "messages/error_codes.h"
#include "hui/result_codes.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace UserInterface {

namespace {

using Bit = _Account::Bit;

constexpr int kAddressTooLong = -1099;
// Returned when a modify command gives a storage type and container to bind but the stored profile
// names no certificate.
constexpr int kCertNotBound = -1205;
// Bounds the server address, which checkTexts copies into the array of this size. The proxy
// address is held to the same limit.
constexpr size_t kMaxAddress = sizeof(_session_params::serverAddress);

// Characters that would break the configuration's XML or the quoting of
// the front ends.
constexpr char kForbidden[] = "\"<>'";
// The proxy authentication value may hold no backslash either, and the address set below adds the
// space instead.
constexpr char kForbiddenAuth[] = "\"<>'\\";
constexpr char kForbiddenAddress[] = "\"<>' ";

bool anyParam(const HUI::ParameterBag &bag, int id) { return bag.isParamExists(id); }

// What commands 6 and 8 read from their bags beside the record itself.
struct AccountInput {
    std::string name;
    std::string newName;
    // Lets readText keep the first name when a bag holds several. See the firstName argument
    // there.
    bool nameSeen = false;
    std::string certFile;
    std::string certIndex;
    bool certFileGiven = false;
    bool certIndexGiven = false;
    std::string device;
    std::string container;
    std::string fqcn;
    // Kept apart from the record's password because a login password in the same bag can overwrite
    // that one, while the certificate processor still needs the key password.
    std::string keyPassword; // the record's secret as given
    std::string pin;
    // -1 means that no storage type was given. Binding a key to a certificate already in the store
    // needs a type and a container.
    int storageType = -1;
    bool serverPortGiven = false;
    bool loginGiven = false;
    bool authTypeGiven = false;
    bool versionGiven = false;
    bool proxyOff = false;
    bool save = false;
    bool makeDefault = false;

    // Runs on each way out of the handlers, early returns and exceptions included, so these two
    // copies are wiped without a call at every return.
    ~AccountInput()
    {
        detail::wipe(keyPassword);
        detail::wipe(pin);
    }
};

bool parseLocalAddress(const std::string &text, uint32_t &out)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    out = ntohl(a.s_addr);
    return true;
}

bool setSecret(VrtPasswd &secret, const std::string &value)
{
    return secret.assign(reinterpret_cast<const uint8_t *>(value.data()), value.size());
}

// One string parameter into the record; false for a value that cannot be
// taken (a local address that does not parse, a secret that does not fit).
bool readText(const StringParameter &p, _Account &a, AccountInput &in, bool firstName)
{
    ConnectionConfigStruct &c = a.params;
    switch (p.id) {
    case PT_ACCOUNT_NAME:
    case PT_OWNER_ACCOUNT:
        // With firstName set the first name in the bag wins, otherwise the last. For the names "a"
        // then "b", ModifyAccountHandler works on "a" and AddAccountHandler on "b".
        if (!firstName || !in.nameSeen)
            in.name = p.value;
        in.nameSeen = true;
        break;
    case PT_NEW_ACCOUNT_NAME:
        in.newName = p.value;
        break;
    case PT_SERVER_ADDRESS:
        c.serverAddressText = p.value;
        a.presenceMask |= Bit::ServerAddress;
        break;
    case PT_CERT_PATH:
        in.certFile = p.value;
        in.certFileGiven = true;
        a.presenceMask |= Bit::Cert;
        break;
    case PT_CERT_INDEX:
        in.certIndex = p.value;
        in.certIndexGiven = true;
        a.presenceMask |= Bit::Cert;
        break;
    case PT_KEY_DEVICE:
        in.device = p.value;
        break;
    case PT_KEY_CONTAINER:
        in.container = p.value;
        break;
    case PT_KEY_FQCN:
        in.fqcn = p.value;
        break;
    case PT_KEY_PASSWORD:
        in.keyPassword = p.value;
        // The key password and the login password share a.password, so the one read later stays in
        // the record. The order in which the handlers walk the bag therefore matters.
        if (!setSecret(a.password, p.value))
            return false;
        // The secret goes into the record either way, but it is marked present only when saving
        // was asked for. The handlers must set in.save before they read any string.
        if (in.save)
            a.presenceMask |= Bit::KeyPassword;
        break;
    case PT_PIN:
        in.pin = p.value;
        if (!setSecret(a.pin, p.value))
            return false;
        if (in.save)
            a.presenceMask |= Bit::KeyPin;
        break;
    case PT_USER_LOGIN:
        a.userLogin = p.value;
        a.presenceMask |= Bit::UserLogin;
        in.loginGiven = true;
        break;
    case PT_LOGIN_PASSWORD:
        if (!setSecret(a.password, p.value))
            return false;
        if (in.save)
            a.presenceMask |= Bit::UserPassword;
        break;
    case PT_LOCAL_ADDRESS:
        if (!parseLocalAddress(p.value, c.localAddress))
            return false;
        a.presenceMask |= Bit::LocalAddress;
        break;
    case PT_PROXY_IP:
        c.proxyIp = p.value;
        a.presenceMask |= Bit::ProxyIp;
        break;
    case PT_PROXY_AUTH:
        c.proxyAuth = p.value;
        a.presenceMask |= Bit::ProxyAuth;
        break;
    case PT_PROXY_LOGIN:
        c.proxyLogin = p.value;
        a.presenceMask |= Bit::ProxyLogin;
        break;
    case PT_PROXY_PASSWORD:
        c.proxyPassword = p.value;
        a.presenceMask |= Bit::ProxyPassword;
        break;
    default:
        break;
    }
    return true;
}

// Puts one numeric parameter into the record and marks it in presenceMask, so that a given 0
// differs from a value not given. The storage type and the proxy switch set no bit; they only
// steer the handlers through in.
void readNumber(const DigitalParameter &p, _Account &a, AccountInput &in, bool adding)
{
    ConnectionConfigStruct &c = a.params;
    const auto u32 = static_cast<uint32_t>(p.value);
    // Ports keep the low 16 bits of the value: 443 stays 443, and 65979 also becomes 443.
    const auto u16 = static_cast<uint16_t>(p.value);
    switch (p.id) {
    case PT_KEY_STORAGE_TYPE:
        in.storageType = p.value;
        break;
    case PT_SERVER_PORT:
        c.serverPort = u16;
        a.presenceMask |= Bit::ServerPort;
        in.serverPortGiven = true;
        // A new profile has no transport to choose by yet, so the port goes to both. When a
        // profile is changed, ModifyAccountHandler picks one of them once it has loaded the stored
        // profile.
        if (adding) {
            c.tcpPort = u16;
            c.udpPort = u16;
        }
        break;
    case PT_LOCAL_PORT:
        c.localPort = u16;
        a.presenceMask |= Bit::LocalPort;
        break;
    case PT_MTU:
        c.mtu = u32;
        a.presenceMask |= Bit::Mtu;
        break;
    case PT_LOG_TRAFFIC:
        c.logTraffic = u32;
        a.presenceMask |= Bit::LogTraffic;
        break;
    case PT_RECONNECT_ON_LOSS:
        c.reconnectOnLoss = u32;
        a.presenceMask |= Bit::ReconnectOnLoss;
        break;
    case PT_CONNECT_TRY_INTERVAL:
        c.connectTryInterval = u32;
        a.presenceMask |= Bit::ConnectTryInterval;
        break;
    case PT_CONNECT_TRY_COUNT:
        c.connectTryCount = u32;
        a.presenceMask |= Bit::ConnectTryCount;
        break;
    case PT_DISCONNECT_ON_TIMEOUT:
        c.disconnectOnTimeout = u32;
        a.presenceMask |= Bit::DisconnectOnTimeout;
        break;
    case PT_DISABLE_UNPROTECTED:
        c.disableUnprotected = u32;
        a.presenceMask |= Bit::DisableUnprotected;
        break;
    case PT_PROXY_ENABLED:
        // Only a 0 while adding has an effect. It is remembered rather than applied here, because
        // a proxy port later in the bag would otherwise undo part of it.
        if (adding && p.value == 0)
            in.proxyOff = true;
        break;
    case PT_PROXY_PORT:
        c.proxyPort = u16;
        a.presenceMask |= Bit::ProxyPort;
        break;
    case PT_RAS_VERSION:
        c.rasVersion = u32;
        a.presenceMask |= Bit::RasVersion;
        in.versionGiven = true;
        break;
    case PT_AUTH_TYPE:
        a.authType = p.value;
        a.presenceMask |= Bit::AuthType;
        in.authTypeGiven = true;
        break;
    case PT_CONNECTION_TYPE:
        // 1 selects TCP; for any other value ModifyAccountHandler puts the server port into
        // udpPort.
        c.tcp = p.value == 1;
        a.presenceMask |= Bit::ConnectionType;
        break;
    default:
        break;
    }
}

// Called after the whole bag is read, so it overrides proxy values wherever they stood. The
// ProxyIp bit is set with an empty address so that the emptiness counts as a given value.
void turnProxyOff(_Account &a)
{
    ConnectionConfigStruct &c = a.params;
    c.proxyIp.clear();
    c.proxyAuth.clear();
    c.proxyLogin.clear();
    c.proxyPassword.clear();
    c.proxyPort = 0;
    a.presenceMask |= Bit::ProxyIp;
}

// The checks that commands 6 and 8 share, before anything is stored: 0 or
// the code of the first field that fails.
int checkTexts(_Account &a, const AccountInput &in)
{
    // Names are checked whether given or not, since an empty one passes. The fields below are
    // checked only when their presence bit is set.
    if (stringContainsOneOf(in.name, kForbidden) || stringContainsOneOf(in.newName, kForbidden))
        return -1100;
    const ConnectionConfigStruct &c = a.params;
    if ((a.presenceMask & Bit::ProxyAuth) && stringContainsOneOf(c.proxyAuth, kForbiddenAuth))
        return -1101;
    if ((a.presenceMask & Bit::ProxyLogin) && stringContainsOneOf(c.proxyLogin, kForbidden))
        return -1102;
    if ((a.presenceMask & Bit::ProxyPassword) && stringContainsOneOf(c.proxyPassword, kForbidden))
        return -1103;
    if (a.presenceMask & Bit::ServerAddress) {
        if (c.serverAddressText.size() > kMaxAddress)
            return kAddressTooLong;
        if (stringContainsOneOf(c.serverAddressText, kForbiddenAddress))
            return -1104;
        // Besides checking, this fills the fixed array from the text, so it must run before the
        // record is written. The length test above keeps the copy inside the array, and the zero
        // fill leaves no old bytes behind a shorter address.
        std::memset(a.params.serverAddress, 0, kMaxAddress);
        std::memcpy(a.params.serverAddress, c.serverAddressText.data(), c.serverAddressText.size());
    }
    if (a.presenceMask & Bit::ProxyIp) {
        if (c.proxyIp.size() > kMaxAddress)
            return kAddressTooLong;
        if (stringContainsOneOf(c.proxyIp, kForbiddenAddress))
            return -1105;
    }
    return 0;
}

// Gives the slot in the form a profile stores: lower-case hexadecimal padded to four digits, so 26
// becomes "001a". A 32-bit value needs at most eight digits, which the buffer holds.
std::string slotText(int slot)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(slot));
    return text;
}

// A certificate that this command stored in a new slot: removed again when
// the profile that was to name it is not written, so the store keeps no
// certificate that nothing refers to.
struct StoredCertificate {
    Context &engine;
    int protocol;
    // Negative means there is nothing to remove. The handlers set it after storing a certificate
    // file and put it back to -1 once the profile is written; an error code kept here is negative
    // too and removes nothing.
    int slot = -1;
    ~StoredCertificate()
    {
        if (slot < 0)
            return;
        // The slot is new, so whatever a stale profile names, nothing else
        // can refer to it.
        PContext ctx(&engine);
        CertStorage *storage = CertStorage::Open(ctx, CertStorage::CT_USER);
        if (!storage || storage->Del(slot) != 0)
            vrt::log::error("The certificate of slot %d stays in the store") % slot;
        if (storage)
            CertStorage::Close(storage);
    }

    // Stores the certificate file, or binds the key to the stored slot
    // `index`: the slot, -17 when the certificate is bound to that key
    // already, or another negative code.
    int add(const std::string &file, const std::string &index, const AccountInput &in) const
    {
        CertProcessor processor;
        processor.ctx = PContext(&engine);
        processor.certType = CertStorage::CT_USER;
        processor.protocol = protocol;
        return processor.Add(file, in.pin, in.storageType, in.fqcn, in.device, in.container, in.keyPassword,
                             index);
    }
};

} // namespace

// Goes through the same handler as a set-parameter command, with a bag holding just the name.
// DelAccountHandler passes an empty name to drop the default.
int HUI::makeDefaultProfile(const std::string &name)
{
    ParameterBag bag;
    bag.strings.emplace_back(PT_OWNER_ACCOUNT, name);
    return SetParamHandler(bag, false, false);
}

// Works in stages: read the bag, check the texts, store or bind the certificate, then write the
// profile. Everything that can be refused cheaply comes before the certificate store is touched.
int HUI::AddAccountHandler(ParameterBag &bag)
{
    try {
        _Account a;
        AccountInput in;
        a.user = username;
        a.presenceMask |= Bit::User;
        // Both flags come from the presence of the parameter; its value is not read here.
        in.save = anyParam(bag, PT_SAVE_PASSWORD);
        in.makeDefault = anyParam(bag, PT_SET_DEFAULT);
        // The new profile's own connection is TCP unless the bag says
        // otherwise.
        a.params.tcp = true;
        for (const auto &p : bag.strings)
            if (!readText(p, a, in, false))
                return kInvalidParameters;
        for (const auto &p : bag.numbers)
            readNumber(p, a, in, true);
        if (in.proxyOff)
            turnProxyOff(a);
        a.name = in.name;
        if (a.name.empty())
            return kInvalidParameters;
        if (const int r = checkTexts(a, in))
            return r;
        if (a.user.empty())
            return kInvalidParameters;
        const int version = in.versionGiven ? static_cast<int>(a.params.rasVersion) : 4;

        // Any version but 3 uses protocol 4 for the certificate. Declared before the branches so
        // that every return below, and an exception, passes through its destructor.
        StoredCertificate stored{*this, version == 3 ? 3 : 4};
        if (a.authType == 0) {
            // A certificate file takes precedence over an index when both are given. With neither,
            // the profile is added without a certificate.
            if (in.certFileGiven) {
                const int r = stored.add(in.certFile, "", in);
                if (r < 0 && r != kAlreadyExists)
                    return r;
                // kAlreadyExists is not treated as a failure, but it carries no slot number: the
                // certificate field stays empty, and the negative slot keeps the destructor from
                // removing anything.
                a.cert = r < 0 ? std::string() : slotText(r);
                stored.slot = r;
            } else if (in.certIndexGiven) {
                // Without both a storage type and a container the index is only noted in the
                // profile and no key is bound.
                if (in.storageType != -1 && !in.container.empty()) {
                    const int r = stored.add("", in.certIndex, in);
                    if (r < 0 && r != kAlreadyExists)
                        return r;
                }
                a.cert = in.certIndex;
            }
        } else if (a.authType == 1) {
            if (version == 3)
                return kInvalidParameters;
            if (const int r = fillSeedInfo(a, version))
                return r;
        }

        // Version 4 profiles also get a connection entry of their own, copied from the parameters.
        // For the address "gw1" with no name set it is called "ras_gw1".
        if (version == 4 && !a.params.serverAddressText.empty()) {
            ConnectionConfigStruct own = a.params;
            if (own.name.empty())
                own.name = "ras_" + own.serverAddressText;
            // Without a given port the copy uses 443 for both transports and TCP, whatever
            // connection type the bag named. The profile's own parameters are not changed.
            if (!in.serverPortGiven) {
                own.tcpPort = 443;
                own.udpPort = 443;
                own.tcp = true;
            }
            a.connections.push_back(own);
        }
        if (const int r = openConfig().AddAccount(a))
            return r;
        // The written profile now refers to the certificate, so it must stay. If making the
        // profile the default fails next, that code is returned but profile and certificate
        // remain.
        stored.slot = -1;
        if (in.makeDefault)
            return makeDefaultProfile(a.name);
        return 0;
    } catch (const std::exception &e) {
        vrt::log::error("AddAccountHandler: %s") % e.what();
        return kCommandFailed;
    }
}

// The record starts empty and takes only what the bag gives, marked in presenceMask. The stored
// profile is loaded to fill in what the decisions below depend on: authentication type, version,
// transport, login and certificate.
int HUI::ModifyAccountHandler(ParameterBag &bag)
{
    try {
        _Account a;
        AccountInput in;
        in.save = anyParam(bag, PT_SAVE_PASSWORD);
        in.makeDefault = anyParam(bag, PT_SET_DEFAULT);
        for (const auto &p : bag.numbers)
            readNumber(p, a, in, false);
        // The key values first, then the rest: the login password (id 58)
        // then wins over the key password for the one secret.
        for (const auto &p : bag.strings)
            if (p.id == PT_KEY_DEVICE || p.id == PT_KEY_CONTAINER || p.id == PT_KEY_FQCN ||
                p.id == PT_KEY_PASSWORD || p.id == PT_PIN)
                if (!readText(p, a, in, true))
                    return kInvalidParameters;
        for (const auto &p : bag.strings)
            if (!(p.id == PT_KEY_DEVICE || p.id == PT_KEY_CONTAINER || p.id == PT_KEY_FQCN ||
                  p.id == PT_KEY_PASSWORD || p.id == PT_PIN))
                if (!readText(p, a, in, true))
                    return kInvalidParameters;
        // Changing the login changes what the saved password belongs to.
        if (in.loginGiven && anyParam(bag, PT_LOGIN_PASSWORD))
            a.presenceMask |= Bit::UserPassword;
        a.user = username;
        a.name = in.name;
        if (a.name.empty())
            return kInvalidParameters;
        _Account stored;
        if (loadAccount(a.name, stored) != 0)
            return kNoSuchProfile;
        // Taken over only to choose the branch below; unlike the version, it is not marked as
        // present.
        if (!in.authTypeGiven)
            a.authType = stored.authType;
        if (!in.versionGiven) {
            a.params.rasVersion = stored.params.rasVersion;
            a.presenceMask |= Bit::RasVersion;
        }
        const int version = static_cast<int>(a.params.rasVersion);

        // Every text is checked before a certificate is stored: a refused
        // command leaves the store as it was.
        if (const int r = checkTexts(a, in))
            return r;
        // The port reaches a transport only when the address is given too. With port 4443 and a
        // stored TCP profile, tcpPort becomes 4443 and udpPort is not set. The bit is tested
        // because a.params.tcp means nothing unless the bag set it.
        if ((a.presenceMask & Bit::ServerAddress) && in.serverPortGiven) {
            const bool tcp = (a.presenceMask & Bit::ConnectionType) ? a.params.tcp : stored.params.tcp;
            if (tcp)
                a.params.tcpPort = a.params.serverPort;
            else
                a.params.udpPort = a.params.serverPort;
        }

        StoredCertificate storedCert{*this, version == 3 ? 3 : 4};
        if (a.authType == 1) {
            if (version == 3)
                return kInvalidParameters;
            if (!in.loginGiven)
                a.userLogin = stored.userLogin;
            // Seed data is fetched only when the profile moves from a certificate to this type.
            // That needs a login, from the bag or the stored profile, and the certificate with its
            // secrets is marked for clearing.
            if (stored.authType == 0) {
                a.clearMask |= Bit::KeyPassword | Bit::KeyPin | Bit::Cert;
                if (a.userLogin.empty())
                    return kInvalidParameters;
                a.presenceMask |= Bit::UserLogin;
                if (const int r = fillSeedInfo(a, version))
                    return r;
            }
        } else if (a.authType == 0) {
            if (stored.authType == 1) {
                a.clearMask |= Bit::UserLogin | Bit::UserPassword;
                // The emptied key data is marked present so that the emptiness is passed on as a
                // change.
                a.keyMeta.clear();
                a.presenceMask |= Bit::KeyMeta;
            }
            const bool bindKey = in.storageType != -1 && !in.container.empty();
            if (!in.certFileGiven && !in.certIndexGiven) {
                a.cert = stored.cert;
                if (bindKey) {
                    if (a.cert.empty())
                        return kCertNotBound;
                    // The certificate was in the store before this command, so storedCert.slot
                    // stays -1 and a later failure does not delete it.
                    const int r = storedCert.add("", a.cert, in);
                    if (r < 0 && r != kAlreadyExists)
                        return r;
                }
            } else {
                if (in.certFileGiven) {
                    // Here a new certificate file must come with a container; AddAccountHandler
                    // has no such check of its own.
                    if (in.container.empty())
                        return kInvalidParameters;
                    const int r = storedCert.add(in.certFile, "", in);
                    if (r < 0 && r != kAlreadyExists)
                        return r;
                    a.cert = r < 0 ? std::string() : slotText(r);
                    storedCert.slot = r;
                } else {
                    a.cert = in.certIndex;
                    if (bindKey) {
                        const int r = storedCert.add("", in.certIndex, in);
                        if (r < 0 && r != kAlreadyExists)
                            return r;
                    }
                }
                // The saved secrets open the old certificate's key.
                if (a.cert != stored.cert)
                    a.clearMask |= Bit::KeyPassword | Bit::KeyPin;
            }
        }

        Config config = openConfig();
        if (const int r = config.ModifyAccount(a, in.newName, false))
            return r;
        storedCert.slot = -1;
        // After a rename the old name no longer fits, so the default setting and the reload below
        // use the new one.
        const std::string current = in.newName.empty() ? in.name : in.newName;
        if (in.makeDefault)
            if (const int r = makeDefaultProfile(current))
                return r;
        // Read back because the record in hand holds only the changes, while UpdateParameters is
        // given the whole profile. A failed reload skips the update but not the success code, as
        // the profile is already written.
        _Account written;
        if (loadAccount(current, written) == 0)
            UpdateParameters(written.params);
        return 0;
    } catch (const std::exception &e) {
        vrt::log::error("ModifyAccountHandler: %s") % e.what();
        return kCommandFailed;
    }
}

int HUI::DelAccountHandler(ParameterBag &bag)
{
    try {
        std::string name;
        // The last name in the bag wins, as in AddAccountHandler.
        for (const auto &p : bag.strings)
            if (p.id == PT_ACCOUNT_NAME || p.id == PT_OWNER_ACCOUNT)
                name = p.value;
        if (name.empty())
            return kInvalidParameters;
        Config config = openConfig();
        VrtParamsStruct params;
        config.GetParams(params);
        if (params.def_account == name) {
            // The default is dropped before the profile goes, so that it does not name a deleted
            // one. A failure here is shown to the user and the deletion still goes ahead.
            if (const int r = makeDefaultProfile(""))
                displayMessage(vrt::messages::titled_error_string(r), 4);
        }
        _Account a(name);
        // Any failure code from the configuration is reported as a missing profile.
        return config.DelAccount(a) == 0 ? 0 : kNoSuchProfile;
    } catch (const std::exception &e) {
        vrt::log::error("DelAccountHandler: %s") % e.what();
        return kCommandFailed;
    }
}

} // namespace UserInterface
