// Disconnect, statistics, the event log and the default parameters, with the
// frames that carry parameters and log lines to the VPN service.
#include "hui/codes.h"
#include "hui/hui.h"
#include "hui/user_params.h"
#include "utils/user_rights.h"
#include "log/log.h"
#include "log/reader.h"
#include "log/targets.h"
#include "messages/error_codes.h"
#include "hui/result_codes.h"

#include <auth/pkiprops.h>

#include <boost/locale/encoding_utf.hpp>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace UserInterface {

namespace {


// The handlers turn a parameter bag into fixed-size blocks, send them with commandClient->Put and
// report failures as negative codes. Disconnect and statistics set the server address through
// copySessionAddress, which zeroes the field and cuts longer text to fit; a full field has no
// terminating zero, so addressOf reads it with a bound. Statistics are collected in sessions and
// results under engineLock and copied into the bag after the command. Default parameters are saved
// through Config first and then sent to the service with every listed account's block. The event
// log needs no command: its files are read directly.
void copySessionAddress(_session_params &params, const std::string &address)
{
    std::memset(params.serverAddress, 0, sizeof params.serverAddress);
    std::memcpy(params.serverAddress, address.data(), std::min(address.size(), sizeof params.serverAddress));
}

std::string addressOf(const _session_params &params)
{
    return std::string(params.serverAddress, strnlen(params.serverAddress, sizeof params.serverAddress));
}

// The login name of the process's real user; empty when it has none.
std::string realUserName()
{
    passwd entry;
    passwd *found = nullptr;
    // getpwuid_r puts the entry's strings into this buffer, so pw_name is valid only while it
    // lives; the return below copies the name out in time.
    std::vector<char> buffer(16384);
    // A zero result with found still null means that the user has no entry, which is not an error
    // for getpwuid_r.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return found->pw_name;
}

// Both fields have the same size N, and the comparison stops at the first zero or after N
// characters, so a field filled to its end without a zero is compared correctly.
template <size_t N>
bool sameText(const char (&a)[N], const char (&b)[N])
{
    return std::strncmp(a, b, N) == 0;
}

} // namespace

// Two states are the same connection when server address, account and owner all match; their other
// fields play no part.
bool HUI::SameConnection::operator()(const session_state &a, const session_state &b) const
{
    return sameText(a.serverAddress, b.serverAddress) && sameText(a.accountName, b.accountName) &&
           sameText(a.ownerName, b.ownerName);
}

// The first address or account parameter in the bag decides and the rest are not looked at. With
// neither, the command goes out with an all-zero address.
int HUI::DisconnectHandler(ParameterBag &bag)
{
    try {
        _session_params params;
        copySessionAddress(params, {});
        for (const auto &p : bag.strings) {
            if (p.id == PT_SERVER_ADDRESS) {
                copySessionAddress(params, p.value);
                break;
            }
            if (p.id == PT_ACCOUNT_NAME || p.id == PT_OWNER_ACCOUNT) {
                _Account account;
                // The service is told an address, not an account name, so the account is loaded
                // here and its saved address used. An account that does not load gives -1004, one
                // without an address -1007, and nothing is sent in either case.
                if (loadAccount(p.value, account) != 0) {
                    vrt::log::error("Failed to send disconnect command: Invalid account");
                    return -1004;
                }
                const std::string address = addressOf(account.params);
                if (address.empty()) {
                    vrt::log::error("Failed to send disconnect command: Config error");
                    return -1007;
                }
                copySessionAddress(params, address);
                break;
            }
        }
        _user_params user;
        std::memcpy(user.userName, username.data(), std::min(username.size(), sizeof user.userName));
        // The frame's layout is the session block followed at once by the user block.
        Message frame(COMMAND_DISCONNECT_TYPE);
        frame.Add(&params, sizeof params);
        frame.Add(&user, sizeof user);
        const int result = commandClient->Put(frame, kCommandWait);
        if (result < 0)
            vrt::log::error("Failed to send disconnect command");
        return result;
    } catch (const std::exception &) {
        vrt::log::error("Failed to send disconnect command");
        return -4;
    }
}

int HUI::StatsHandler(ParameterBag &bag)
{
    try {
        {
            // Results of an earlier request are dropped before the new one is sent. The lock is
            // released before Put, so code that fills these lists under the same lock is not held
            // up while the command waits.
            std::lock_guard<std::mutex> lock(engineLock);
            sessions.clear();
            results.clear();
        }
        _session_params params;
        copySessionAddress(params, {});
        // There is no break here: with several addresses the last one is used, unlike in
        // DisconnectHandler.
        for (const auto &p : bag.strings)
            if (p.id == PT_SERVER_ADDRESS)
                copySessionAddress(params, p.value);
        const int result = commandClient->Put(Message(COMMAND_STATS_TYPE, &params, sizeof params), kCommandWait);
        std::lock_guard<std::mutex> lock(engineLock);
        // A failed command is reported only when it left no results. If some were collected before
        // the failure, they are handed over and the answer is 0.
        if (result < 0 && results.empty())
            return result;
        // Replaces the numbers the caller passed in, so the bag serves as both request and answer.
        bag.numbers.assign(results.begin(), results.end());
        bag.sessions.assign(sessions.begin(), sessions.end());
        return 0;
    } catch (const std::exception &) {
        return -4;
    }
}

int HUI::EventsHandler(ParameterBag &bag)
{
    try {
        vrt::log::Reader::Filters filters;
        for (const auto &p : bag.strings) {
            switch (p.id) {
            case PT_USER_NAME:
                filters.user = p.value;
                break;
            case PT_LOG_PRIORITY:
                // A priority or time that cannot be taken ends the command with -22 before any
                // file is opened.
                if (!filters.addPriority(p.value))
                    return -22;
                break;
            case PT_LOG_START:
                if (!filters.setStartTime(p.value))
                    return -22;
                break;
            case PT_LOG_END:
                if (!filters.setEndTime(p.value))
                    return -22;
                break;
            default:
                break;
            }
        }
        // Only root reads other users' records: anyone else sees their own,
        // whatever filter they asked for.
        if (getuid() != 0) {
            filters.user = realUserName();
            // A process whose user has no login name is refused, since it has no name to limit the
            // records to.
            if (filters.user.empty())
                return -22;
        }
        // These are used only when the bag names no priority; a priority that is given replaces
        // the set and is not added to it.
        if (filters.priorities.empty())
            filters.priorities = {2, 3, 6};
        // The service's log, then the records of other accounts' programs
        // that its log server keeps apart: the caller's own, which the
        // account alone may read besides root (root: all).
        std::vector<std::string> files = {options.logPath};
        if (getuid() != 0) {
            files.push_back(vrt::log::targets::userFilePath(options.logPath, getuid()));
        } else {
            // Suffixes that end in ".1" are left out: of ".1000" and ".1000.1" only the first is
            // read.
            for (const std::string &suffix : vrt::log::targets::keptSuffixes(options.logPath))
                if (suffix != ".1" && suffix.compare(suffix.size() - 2, 2, ".1") != 0)
                    files.push_back(options.logPath + suffix);
        }
        // The service's logs are the system's own: read with the process's
        // own rights, whoever the engine works for.
        const vrt::OwnRights own;
        // The files are printed one after another, the service's log first; their records are not
        // merged by time.
        for (const std::string &file : files) {
            std::ifstream in(file);
            vrt::log::Reader(in, filters).output(std::cout);
        }
        return 0;
    } catch (const std::exception &) {
        return -4;
    }
}

// With reset the bag is ignored and freshly constructed parameters are saved. Otherwise the stored
// ones are loaded and only those named in the bag change. An account update that fails is logged
// and shown, but the answer is still 0.
int HUI::SetParamHandler(const ParameterBag &bag, bool reset, bool)
{
    try {
        Config config = openConfig();
        VrtParamsStruct params;
        std::string password;
        std::string pin;
        bool profileNamed = false;
        int authType = 0;
        if (!reset) {
            config.GetParams(params);
            for (const auto &p : bag.strings) {
                // Only the first account parameter counts. An empty value is accepted and leaves
                // no default account.
                if ((p.id == PT_ACCOUNT_NAME || p.id == PT_OWNER_ACCOUNT) && !profileNamed) {
                    profileNamed = true;
                    params.def_account = p.value;
                    if (!p.value.empty()) {
                        _Account account;
                        // Checked before SetParams, so naming an account that does not load leaves
                        // the saved parameters untouched.
                        if (loadAccount(p.value, account) != 0)
                            return -1006;
                        authType = account.authType;
                    }
                } else if (p.id == PT_PASSWORD) {
                    password = p.value;
                } else if (p.id == PT_KEY) {
                    params.key = p.value;
                } else if (p.id == PT_PIN) {
                    pin = p.value;
                }
            }
            for (const auto &p : bag.numbers) {
                switch (p.id) {
                case PT_SERVER_PORT: params.serverPort = static_cast<uint16_t>(p.value); break;
                case PT_LOCAL_PORT: params.localPort = static_cast<uint16_t>(p.value); break;
                case PT_MTU: params.mtu = static_cast<uint32_t>(p.value); break;
                case PT_LOG_TRAFFIC: params.logTraffic = static_cast<uint32_t>(p.value); break;
                case PT_RECONNECT_ON_LOSS: params.reconnectOnLoss = static_cast<uint32_t>(p.value); break;
                case PT_CONNECT_TRY_INTERVAL: params.connectTryInterval = static_cast<uint32_t>(p.value); break;
                case PT_CONNECT_TRY_COUNT: params.connectTryCount = static_cast<uint32_t>(p.value); break;
                case PT_DISCONNECT_ON_TIMEOUT: params.disconnectOnTimeout = static_cast<uint32_t>(p.value); break;
                case PT_DISABLE_UNPROTECTED: params.disableUnprotected = static_cast<uint32_t>(p.value); break;
                default: break;
                }
            }
        }
        config.SetParams(params);
        if (!params.def_account.empty()) {
            // The change starts from the account's name alone; each secret added below also sets
            // its bit in presenceMask.
            _Account change(params.def_account);
            // A password is taken only together with an account named in this call, because
            // authType, which decides between the user and the key password, is known only from
            // loading that account. A PIN needs no such choice and goes to the default account
            // even when none was named.
            if (profileNamed && !password.empty()) {
                change.password.assign(reinterpret_cast<const uint8_t *>(password.data()), password.size());
                change.presenceMask |= authType == 1 ? _Account::UserPassword : _Account::KeyPassword;
            }
            if (!pin.empty()) {
                change.pin.assign(reinterpret_cast<const uint8_t *>(pin.data()), pin.size());
                change.presenceMask |= _Account::KeyPin;
            }
            // The local copies are overwritten as soon as change holds the secrets; change itself
            // must keep them until ModifyAccount has run and is wiped right after it.
            std::fill(password.begin(), password.end(), '\0');
            std::fill(pin.begin(), pin.end(), '\0');
            const int result = config.ModifyAccount(change, std::string(), false);
            change.password.wipe();
            change.pin.wipe();
            if (result != 0) {
                const std::string text = vrt::messages::error_string(result);
                vrt::log::error("<%s> %s") % username % text;
                displayMessage(text, 4);
            }
        }
        // The results of these sends are not examined, so saved parameters still give 0 when the
        // service cannot be reached.
        UpdateParameters(params);
        std::vector<_Account> accounts;
        config.ListAccounts(accounts);
        for (auto &account : accounts)
            UpdateParameters(account.params);
        return 0;
    } catch (const std::exception &) {
        return -4;
    }
}

int HUI::UpdateParameters(_session_params &params)
{
    // The copy keeps only the _session_params part of a larger object such as VrtParamsStruct, so
    // the bytes sent match sizeof block.
    _session_params block = params;
    return commandClient->Put(Message(COMMAND_UPDATE_PARAMS_TYPE, &block, sizeof block), kCommandWait);
}

int HUI::AppendLog(int priority, std::string text)
{
    const int32_t level = priority;
    // One byte more than the 64 that can be copied, and zeroed, so the name is always terminated:
    // a name of 70 characters is sent as its first 64.
    char user[65] = {};
    std::memcpy(user, username.data(), std::min(username.size(), sizeof user - 1));
    Message frame(COMMAND_APPEND_LOG_TYPE);
    frame.Add(&level, sizeof level);
    frame.Add(user, sizeof user);
    // The extra byte carries the terminating zero of the text into the frame.
    frame.Add(text.c_str(), static_cast<unsigned>(text.size() + 1));
    return commandClient->Put(frame, kCommandWait);
}

// Fields come in a fixed order, empty ones are left out and each ends with "; ": a common name
// "gate" and a country "RU" give "CN = gate; C = RU; ".
std::string HUI::formatAsInfo(const DistinguishedName &name) const
{
    std::string country = name.country;
    // A zero byte is the sign of two-byte text, as plain letters contain none: the bytes 00 52 00
    // 55 become "RU".
    if (country.find('\0') != std::string::npos) {
        // A country written as UTF-16BE text.
        std::u16string wide;
        // The condition i + 1 < size drops an odd last byte instead of reading past the end.
        for (size_t i = 0; i + 1 < country.size(); i += 2)
            wide.push_back(static_cast<char16_t>((uint8_t(country[i]) << 8) | uint8_t(country[i + 1])));
        try {
            // The stop mode throws on text that is not valid UTF-16, such as a lone surrogate. The
            // country is then emptied, so it is left out while the other fields are still shown.
            country = boost::locale::conv::utf_to_utf<char>(wide, boost::locale::conv::stop);
        } catch (const std::exception &) {
            country.clear();
        }
    }
    const std::pair<const char *, const std::string *> fields[] = {
        {"CN = ", &name.commonName},      {"O = ", &name.organization}, {"OU = ", &name.organizationalUnit},
        {"C = ", &country},               {"ST = ", &name.stateOrProvince}, {"L = ", &name.locality},
        {"STREET = ", &name.street},
    };
    std::string text;
    for (const auto &field : fields)
        if (!field.second->empty())
            text += std::string(field.first) + *field.second + "; ";
    return text;
}

} // namespace UserInterface
