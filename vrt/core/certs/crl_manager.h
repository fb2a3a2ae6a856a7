// Keeps the system's CRLs current: the administrators' list of distribution
// points ("/etc/vrt/cdps.conf", one URL a line), the distribution points of
// the stored certificates, and the download of each point's CRL into the
// CRL storage with the point's URL in the slot's metadata.
#pragma once

#include "vrtcore_export.h"

#include "keystorage/context.h"
#include "vrtcore_settings.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <sys/types.h>

class VRTCORE_API CrlManager {
public:
    // For the user of the calling process.
    CrlManager();
    explicit CrlManager(const std::string &user);
    // `ctx` points at the manager's own context.
    CrlManager(const CrlManager &) = delete;
    CrlManager &operator=(const CrlManager &) = delete;

    Context *getContext() { return &context; }

    // What an update may cost. Each download takes at most `pointTime`.
    // The system's points (the list's, the CA storage's and root's) come
    // first, all of them; then the accounts' points in turns of one point
    // per account, each account's downloads taking at most `accountTime` in
    // all, a download cut short where its account's time ends: one account
    // whose certificates name points that stall or drip delays the others
    // by no more. A point that one account's time cut short is tried again
    // in the turn of the next account that names it, in that account's
    // time; a point that failed of itself is not tried again. The points
    // an account's time did not reach wait for its next update, which
    // begins with them; one line in its records says how many. `stop`,
    // asked before each download and while it waits, ends the update early
    // (the service is stopping).
    struct Limits {
        std::chrono::milliseconds pointTime{vrt::settings::kHttpExchangeMs};
        std::chrono::milliseconds accountTime{vrt::settings::kCrlAccountBudgetMs};
        std::function<bool()> stop;
    };
    void setLimits(Limits value) { limits = std::move(value); }

    bool saveUserCdps(const std::list<std::string> &cdps) const;
    // A missing file is an empty list.
    std::list<std::string> loadUserCdps() const;
    // By text and by 1-based position; false, and the file untouched, when a
    // text is not listed or a position is out of range.
    bool removeUserCdps(const std::set<std::string> &urls, const std::set<int> &positions) const;
    bool modifyUserCdps(const std::map<std::string, std::string> &changes) const;
    bool modifyUserCdps(const std::map<int, std::string> &changes) const;
    bool appendUserCdps(const std::list<std::string> &cdps) const;

    // The points that the certificates of the CA storage and of the
    // access-server and user storages of `users` name. A root process reads
    // another account's storages with that account's rights, follows no
    // link below its home and takes only folders and files of that account
    // or root's: a storage that fails this is read as far as it can be and
    // its reason logged with that account's records.
    std::list<std::string> loadCertCdps(const std::list<std::string> &users) const;
    std::set<std::string> loadAllCdps(const std::list<std::string> &users) const;

    // Deletes the downloaded CRLs whose distribution point is not in `cdps`;
    // imported CRLs (no point recorded) stay.
    void deleteUnreferencedCrls(const std::set<std::string> &cdps);
    // Throws std::runtime_error.
    void storeCrl(const std::string &cdp, const std::string &crl);
    // The update that `users` asked for (the VPN service: one account):
    // downloads and stores the CRL of every point of loadAllCdps(users),
    // within the Limits. It removes no CRL: one that no certificate of
    // `users` names may be another account's or the system's. Its lines
    // about the points go with the records of the first of `users`
    // (vrt::log::About): the service's own log for root. Returns the points
    // whose CRL was not downloaded and stored (each failure logged with its
    // reason, those left for the next update included); empty when all
    // succeeded.
    std::list<std::string> updateCrls(const std::list<std::string> &users);
    // The update of every account, `everyAccount` listing them all
    // (Personals::SurveyUsers()), `unknown` naming what of the accounts
    // could not be looked at (a home that could not be examined, the
    // password database not read to its end). Before the downloads it
    // deletes the downloaded CRLs whose point nothing names any more: not
    // the list, no certificate of the system (the TLS service's CA
    // certificates too), and none of the accounts' (their resource
    // certificates too). It deletes none when any of those could not be
    // read whole, or `unknown` is not empty, and says so in one line. The
    // line about a point goes to the service's log when the list, the
    // system or root names it, else with the records of the first account
    // that does. Returns what updateCrls returns.
    std::list<std::string> updateAllCrls(const std::list<std::string> &everyAccount,
                                         const std::list<std::string> &unknown = {});

    bool importUserCrl(const std::string &path, const std::string &user) const;
    // The same for the content of the file at `path` that the caller has
    // read (a root service reads it with the rights of the user who named
    // it); `path` only names it in the log.
    bool importUserCrlContent(const std::string &content, const std::string &path, const std::string &user) const;

private:
    // The list file's entries; `error` the reason it could not be read (0
    // when it was, or is missing: an empty list).
    std::list<std::string> readUserCdps(int &error) const;

    PContext ctx;
    Context context;
    std::string cdpsFile = "/etc/vrt/cdps.conf";
    Limits limits;
};
