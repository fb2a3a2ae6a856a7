// The configuration commands that change the system's root-certificate and
// CRL stores, a user's store of access-server certificates, and the list
// of user CRL distribution points.
#include "CfgHandler.h"

#include "config/secret_text.h"

#include "UserFile.h"

#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "hui/codes.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "vrtcore_settings.h"

#include <libintl.h>

#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <stdexcept>

namespace vrtd {

using UserInterface::Message;
using nlohmann::json;

namespace {

const char *tr(const char *text)
{
    // The text domain is named on each call, so the lookup does not depend on the process's
    // default domain, and an untranslated text comes back unchanged. Some results serve as format
    // strings: a translation must keep their placeholders.
    return dgettext(vrt::messages::kTextDomain, text);
}

// A number that names a slot or a list position: one outside the int range
// names none, and must not wrap around to one that exists.
bool fitsInt(const json &value, int &out)
{
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and get
    // a branch of their own. Read as int64_t, 18446744073709551615 would become -1 and pass this
    // range check.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(v);
        return true;
    }
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return false;
        out = static_cast<int>(v);
        return true;
    }
    if (value.is_number_float()) {
        // The fraction is cut toward zero: 2.9 gives 2 and -0.5 gives 0. The range is checked
        // before the cast, because converting a double that does not fit an int is undefined. NaN
        // would pass both comparisons, hence isfinite.
        const double v = std::trunc(value.get<double>());
        if (!std::isfinite(v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
            return false;
        out = static_cast<int>(v);
        return true;
    }
    return false;
}

// A list position that is out of range for every list.
constexpr int kNoPosition = 0;

} // namespace

int CfgHandler::intOf(const json &value)
{
    int number;
    if (fitsInt(value, number))
        return number;
    // Without this test an oversized number would reach get<int>() below, which converts without a
    // range check. What is left for that call is not a number; a string or an array makes it throw
    // the library's type error.
    if (value.is_number())
        throw std::out_of_range("number out of range");
    return value.get<int>();
}

void CfgHandler::replyLogged(int code, const std::string &text)
{
    // The text goes in as an argument and not as the format, so a percent sign in it is printed as
    // it is.
    vrt::log::info("%s") % text;
    reply(Message(code, text.c_str(), text.size() + 1));
}

int CfgHandler::ProcessCertCmd(const CfgCommand &command)
{
    switch (command.type) {
    case CFG_ADD_ROOT_CERT:
        return addRootCert(command);
    case CFG_DELETE_ROOT_CERT:
        return deleteCert(command, false);
    case CFG_DELETE_SERVER_CERT:
        return deleteCert(command, true);
    case CFG_APPEND_CDPS:
        return appendCdps(command);
    case CFG_REMOVE_CDPS:
        return removeCdps(command);
    case CFG_MODIFY_CDPS:
        return modifyCdps(command);
    default:
        // ProcessCmd sends every type it does not handle itself here, so this is where an unknown
        // type ends, whichever group it was meant for.
        replyError(tr("Unsupported command"));
        return -1;
    }
}

// Changes the store behind crlManager's context, so it relies on the command lock that run holds.
// Data that is not a string throws before anything is touched, and process turns that into an
// error text. Only a negative result is a failure here.
int CfgHandler::addRootCert(const CfgCommand &command)
{
    const VrtSecContainer bytes = vrt::config::base64Decode(command.data.get<std::string>());
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(crlManager.getContext());
    processor.certType = CertStorage::CT_CA;
    const int result = processor.Add(SecContainer(bytes.data(), bytes.data() + bytes.size()));
    if (result < 0)
        replyLogged(REPLY_ADD_ROOT_CERT_ERROR, tr("Failed to add root certificate"));
    else
        replyLogged(REPLY_ADD_ROOT_CERT_SUCCESS, tr("Root certificate added"));
    return result;
}

// One routine for two stores: the server certificates are in the context of the command's user,
// the root certificates in the one crlManager holds. The type and the context have to be switched
// together, or the index would be applied to the wrong store.
int CfgHandler::deleteCert(const CfgCommand &command, bool serverCert)
{
    const int index = intOf(command.data);
    // Declared before the processor, which may be given its address: locals are destroyed in
    // reverse order, so the context outlives the processor.
    Context userContext(command.user);
    UserInterface::CertProcessor processor;
    processor.ctx = serverCert ? PContext(&userContext) : PContext(crlManager.getContext());
    processor.certType = serverCert ? CertStorage::CT_AS : CertStorage::CT_CA;
    const int result = processor.Del(index);
    if (serverCert) {
        if (result < 0)
            replyLogged(REPLY_DEL_AS_CERT_ERROR, tr("Failed to delete server certificate"));
        else
            replyLogged(REPLY_DEL_AS_CERT_SUCCESS, tr("Server certificate deleted"));
    } else {
        if (result < 0)
            replyLogged(REPLY_DEL_ROOT_CERT_ERROR, tr("Failed to delete root certificate"));
        else
            replyLogged(REPLY_DEL_ROOT_CERT_SUCCESS, tr("Root certificate deleted"));
    }
    return result;
}

// Runs on a long command's thread without the command lock, as takesLong lists its type. The read
// is bounded by a size limit and a time-out, and gets the stop event so that a shutdown need not
// wait for it.
int CfgHandler::importCrl(const CfgCommand &command, const Sender &sender)
{
    const std::string path = command.data.get<std::string>();
    std::string content;
    // The file is read with the rights of the process that named it: the
    // service must not read for a user what the user may not read.
    if (!readFileAs(sender.credentials.uid, sender.credentials.gid, path, vrt::settings::kHttpMaxBody,
                    options.fileReadTimeout, content, stopEvent)) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": Cannot open file")) % path;
        reply(Message(REPLY_ADD_CRL_ERROR));
        return -1;
    }
    // The read may take long and runs beside other commands; the store
    // changes with theirs, one at a time.
    std::lock_guard<std::mutex> lock(commandLock);
    // The content already read is handed over, so the path is not opened a second time with the
    // service's own rights.
    if (!crlManager.importUserCrlContent(content, path, command.user)) {
        reply(Message(REPLY_ADD_CRL_ERROR));
        return -1;
    }
    reply(Message(REPLY_ADD_CRL_SUCCESS));
    return 0;
}

// Any result other than 0 is answered as an error here, while deleteCert counts only negative
// ones.
int CfgHandler::deleteCrl(const CfgCommand &command)
{
    const int index = intOf(command.data);
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(crlManager.getContext());
    processor.certType = CertStorage::CT_CRL;
    const int result = processor.Del(index);
    reply(Message(result != 0 ? REPLY_DELETE_CRL_ERROR : REPLY_DELETE_CRL_SUCCESS));
    return result;
}

int CfgHandler::appendCdps(const CfgCommand &command)
{
    // The whole list is converted before the store is touched: data that is not an array, or one
    // element that is not a string, throws, and none of the addresses is added.
    const auto cdps = command.data.get<std::list<std::string>>();
    if (!crlManager.appendUserCdps(cdps)) {
        replyError(tr("Failed to append user CDPs"));
        return -1;
    }
    for (const std::string &cdp : cdps)
        vrt::log::info(tr("User %s added CDP %s")) % command.user % cdp;
    return 0;
}

// Sorts the elements into addresses (strings) and positions (numbers) and skips other types; the
// sets drop duplicates. A number no int can hold becomes kNoPosition: [2, 2, 4294967298] gives the
// positions {0, 2}, where a wrapped value would have named position 2 again.
int CfgHandler::removeCdps(const CfgCommand &command)
{
    std::set<std::string> addresses;
    std::set<int> numbers;
    if (command.data.is_array()) {
        for (const json &element : command.data) {
            int number;
            if (element.is_string())
                addresses.insert(element.get<std::string>());
            else if (element.is_number())
                numbers.insert(fitsInt(element, number) ? number : kNoPosition);
        }
    }
    if (crlManager.removeUserCdps(addresses, numbers))
        return 0;
    replyError(tr("Failed to remove user CDPs"));
    return kEntryNotFound;
}

// Each usable element is a pair of an old entry, given by position or address, and its new
// address; other shapes are skipped. For a repeated key the last pair counts.
int CfgHandler::modifyCdps(const CfgCommand &command)
{
    std::map<int, std::string> byNumber;
    std::map<std::string, std::string> byAddress;
    if (command.data.is_array()) {
        for (const json &element : command.data) {
            if (!element.is_array() || element.size() != 2 || !element[1].is_string())
                continue;
            const json &key = element[0];
            int number;
            if (key.is_number())
                byNumber[fitsInt(key, number) ? number : kNoPosition] = element[1].get<std::string>();
            else if (key.is_string())
                byAddress[key.get<std::string>()] = element[1].get<std::string>();
        }
    }
    // Positions take precedence: with [[1, "a"], ["b", "c"]] only the change of position 1 is
    // passed on. When no usable pair is left, neither branch runs and the command ends as entry
    // not found.
    if (!byNumber.empty()) {
        if (crlManager.modifyUserCdps(byNumber)) {
            for (const auto &[number, address] : byNumber)
                vrt::log::info(tr("User %s modified CDP №%d to %s")) % command.user % number % address;
            return 0;
        }
    } else if (!byAddress.empty()) {
        if (crlManager.modifyUserCdps(byAddress)) {
            for (const auto &[old, address] : byAddress)
                vrt::log::info(tr("User %s modified CDP from %s to %s")) % command.user % old % address;
            return 0;
        }
    }
    replyError(tr("Failed to modify user CDP"));
    return kEntryNotFound;
}

} // namespace vrtd
