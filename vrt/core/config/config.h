// The account and connection configuration: accounts, global parameters,
// allowed servers and saved key-container secrets in a user's XML file, and
// the random-source choice of the system file. Every operation loads the
// file, edits it and stores it within the one call; nothing is cached. File
// problems pass to the caller as the XML file's std::runtime_error ("file
// not found", "file busy", "open failed", "write failed", "locked").
#pragma once

#include "config/account.h"
#include "config/vrt_params.h"
#include "secrets/sec_container.h"
#include "settings/safe_file.h"
#include "vrtcore_export.h"

#include <auth/pkiprops.h>

#include <optional>
#include <string>
#include <vector>

namespace vrt::config {

// Results of the operations, from the system-wide code space.
constexpr int kNoAccounts = -1;         // no ACCOUNTS element to search
constexpr int kUnknownError = -14;      // a server entry without a name
constexpr int kAlreadyExists = -17;
constexpr int kNoSuchAccount = -1006;
constexpr int kEntryNotFound = -1039;

} // namespace vrt::config

class VRTCORE_API SystemConfig {
public:
    static constexpr char kPath[] = "/etc/vrt/cfg";
    static constexpr char kTemplatePath[] = "/etc/vrt/defconfig";
    // Every program reads the system file; only root writes it.
    static constexpr int kMode = 0644;

    // Makes the system file from the template when it does not exist.
    SystemConfig();
    // The same with other files (tests).
    SystemConfig(const std::string &path, const std::string &templatePath);

    // 1 only when the system file's RNG is "TARNVIK" (any case) and the
    // hardware module can be used; 0 otherwise.
    int GetRngType();

protected:
    std::string systemPath_;
};

class VRTCORE_API Config : public SystemConfig {
public:
    explicit Config(const std::string &path);
    // With another system file and template (tests).
    Config(const std::string &path, const std::string &systemPath, const std::string &templatePath);

    void cfgInit(const std::string &path);
    // The file is the account `owner`'s: a root process works on it only
    // in that account's folder (see openUserFile).
    void actFor(const vrt::settings::FileOwner &owner) { owner_ = owner; }

    // PARAMETERS into a record that holds the defaults (or earlier values):
    // fields whose element is missing or out of range keep their value.
    void GetParams(VrtParamsStruct &params);
    void SetParams(VrtParamsStruct &params);

    // 0, -1006 (no account of that name), -1 (no ACCOUNTS at all).
    int GetAccount(_Account &account);
    // Every readable account, in file order.
    void ListAccounts(std::vector<_Account> &list);
    // The same, and PARAMETERS as GetParams reads them, from one reading of
    // the file.
    void ListAccounts(std::vector<_Account> &list, VrtParamsStruct &params);
    // 0 or -17 (the name exists).
    int AddAccount(_Account &account);
    // Replaces the stored account `account.name` (renamed to `newName` when
    // that is not empty), taking the stored value of every field the record
    // does not hold. -1006 (no such account) or -17 (`newName` is taken);
    // the stored account stays as it was on every failure.
    int ModifyAccount(_Account &account, const std::string &newName, bool exactList);
    // 0 or -1006; the file is rewritten either way. The removed account's
    // certificate index comes back in `account.cert`.
    int DelAccount(_Account &account);

    // 0, -17 (the name is listed) or -14 (empty name).
    int AddServer(DistinguishedName &dn);
    // 0 or -1039.
    int DelServer(DistinguishedName &dn);
    // Appends the listed servers to `list`.
    void ListServers(std::vector<DistinguishedName> &list);

    // A key slot's saved password (`pin` false) or PIN. Slot indexes are 0
    // or more; a negative one is refused.
    bool SaveKeyContainerPassword(int index, const VrtSecContainer &secret, bool pin);
    bool GetKeyContainerPassword(int index, VrtSecContainer &out, bool pin);
    // Deleting a password deletes the slot's PIN as well.
    void DeleteKeyContainerPassword(int index, bool pin);
    void DeleteKeyContainerPasswords();

private:
    std::string path_;
    std::optional<vrt::settings::FileOwner> owner_;
};
