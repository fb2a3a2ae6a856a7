// Keeps the system's CRLs current: the administrators' list of distribution
// points ("/etc/vrt/cdps.conf", one URL a line), the distribution points of
// the stored certificates, and the download of each point's CRL into the
// CRL storage with the point's URL in the slot's metadata.
#pragma once

#include "vrtcore_export.h"

#include "keystorage/context.h"

#include <list>
#include <map>
#include <set>
#include <string>

class VRTCORE_API CrlManager {
public:
    // For the user of the calling process.
    CrlManager();
    explicit CrlManager(const std::string &user);
    // `ctx` points at the manager's own context.
    CrlManager(const CrlManager &) = delete;
    CrlManager &operator=(const CrlManager &) = delete;

    Context *getContext() { return &context; }

    bool saveUserCdps(const std::list<std::string> &cdps) const;
    // A missing file is an empty list.
    std::list<std::string> loadUserCdps() const;
    // By text and by 1-based position; false, and the file untouched, when a
    // text is not listed or a position is out of range.
    bool removeUserCdps(const std::set<std::string> &urls, const std::set<int> &positions) const;
    bool modifyUserCdps(const std::map<std::string, std::string> &changes) const;
    bool modifyUserCdps(const std::map<int, std::string> &changes) const;
    bool appendUserCdps(const std::list<std::string> &cdps) const;

    std::list<std::string> loadCertCdps(const std::list<std::string> &users) const;
    std::set<std::string> loadAllCdps(const std::list<std::string> &users) const;

    // Deletes the downloaded CRLs whose distribution point is not in `cdps`;
    // imported CRLs (no point recorded) stay.
    void deleteUnreferencedCrls(const std::set<std::string> &cdps);
    // Throws std::runtime_error.
    void storeCrl(const std::string &cdp, const std::string &crl);
    // The distribution points whose CRL was not downloaded and stored (each
    // logged with its reason); empty when all succeeded.
    std::list<std::string> updateCrls(const std::list<std::string> &users);

    bool importUserCrl(const std::string &path, const std::string &user) const;
    // The same for the content of the file at `path` that the caller has
    // read (a root service reads it with the rights of the user who named
    // it); `path` only names it in the log.
    bool importUserCrlContent(const std::string &content, const std::string &path, const std::string &user) const;

private:
    PContext ctx;
    Context context;
    std::string cdpsFile = "/etc/vrt/cdps.conf";
};
