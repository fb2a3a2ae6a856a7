#include "certs/crl_manager.h"

#include "certs/cert_chain.h"
#include "certs/cert_processor.h"
#include "certs/cert_processor_internal.h"
#include "certs/cert_storage.h"
#include "certs/certificate_viewer.h"
#include "config/cert_metadata.h"
#include "config/vrt_params.h"
#include "easy_net/http.h"
#include "easy_net/http_client.h"
#include "log/log.h"
#include "log/server.h"
#include "messages/catalogue.h"
#include "settings/safe_file.h"
#include "utils/unique_fd.h"
#include "utils/user_rights.h"
#include "vrtcore_settings.h"

#include <crypto/p7b.h>
#include <crypto/x509cert.h>

#include <bounded_read.h>

#include <dirent.h>
#include <fcntl.h>
#include <libintl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

using UserInterface::CertProcessor;
using UserInterface::CertProps;
using UserInterface::VrtDn;
namespace detail = UserInterface::detail;

const char *tr(const char *text) { return dgettext(vrt::messages::kTextDomain, text); }

constexpr int32_t kMetaUrl = 1;
constexpr int32_t kMetaMark = 3;
const char kCdpMark[] = "cdp";
// The administrators' list is small; anything larger is not that file.
constexpr size_t kCdpsFileLimit = 1 << 20;

SecContainer secOf(const std::string &s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    return SecContainer(p, p + s.size());
}

std::string textOf(const SecContainer &s) { return std::string(s.begin(), s.end()); }

void dropNeighbourRepeats(std::list<std::string> &list)
{
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

struct StorageCloser {
    void operator()(CertStorage *s) const { CertStorage::Close(s); }
};
using Storage = std::unique_ptr<CertStorage, StorageCloser>;

// The CRL counts only when a CA certificate of its issuer's name in the CA
// storage signed it: a downloaded file may come from anywhere on the way.
bool signedByStoredCa(PContext &ctx, const SecContainer &crl)
{
    const VrtDn issuer = CertProcessor::parseCrl(crl).issuer;
    CertProcessor ca;
    ca.ctx = ctx;
    ca.certType = CertStorage::CT_CA;
    if (ca.fillRootList() < 0)
        return false;
    const std::vector<char> crlBytes(crl.begin(), crl.end());
    for (const std::string &root : ca.roots) {
        auto bundle = detail::loadBundle(std::vector<char>(root.begin(), root.end()));
        if (!bundle || bundle->getCerts().empty())
            continue;
        const auto &cert = bundle->getCerts().front();
        crypto::Description subject, certIssuer;
        if (cert->info(subject, certIssuer) && VrtDn(subject) == issuer && detail::crlSignedBy(crlBytes, *cert))
            return true;
    }
    return false;
}

// thisUpdate of the CRL stored for the same issuer is later than the new one's.
bool olderThanStored(CertStorage &storage, const SecContainer &crl)
{
    const CrlViewer viewer(crl.data(), static_cast<unsigned int>(crl.size()));
    const int index = storage.Find(viewer);
    SecContainer stored;
    if (index < 0 || storage.getContainer(stored, index) != 0)
        return false;
    return CertProcessor::parseCrl(stored).notBefore > CertProcessor::parseCrl(crl).notBefore;
}

// Raises the reason a CRL may not replace what the storage holds: the checks
// of every CRL that reaches the storage, downloaded or imported.
void checkBeforeStoring(PContext &ctx, CertStorage &storage, const SecContainer &crl)
{
    if (!signedByStoredCa(ctx, crl))
        throw std::runtime_error(tr("the CRL is not signed by a stored CA certificate"));
    if (olderThanStored(storage, crl))
        throw std::runtime_error(tr("the CRL is older than the stored CRL of its issuer"));
}

// What the certificates of the storages name is read from their slot
// folders directly: as CertStorage keeps them, but without making any
// folder, and telling a missing storage (it names nothing) from one that
// could not be read.
constexpr size_t kCertFileLimit = vrt::bounded::kCertificate;
// As many slots as a storage gives out.
constexpr size_t kSlotLimit = 1000;
// The access-server storage of an account other than root.
const char kAccountAsFolder[] = ".vrt/cert/as";

// Who reads a storage: root for another account (`guarded`) takes no
// folder or file below that account's home that is not the account's or
// root's; a link below a storage's start is never followed.
struct Reader {
    bool guarded = false;
    uid_t owner = 0;
};

bool ownedRight(const struct stat &st, const Reader &reader)
{
    return !reader.guarded || st.st_uid == reader.owner || st.st_uid == 0;
}

// Why `name` below `dir` could not be opened as a folder.
std::string folderFailure(int dir, const std::string &name, int error)
{
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return "it is a link";
        if (!S_ISDIR(st.st_mode))
            return "it is not a folder";
    }
    return std::strerror(error);
}

// Where a storage lies: `start` opened as it is (a home folder, a folder of
// the system: links there are the administrator's), then each folder of
// `below` in turn. `shown` names it in the log.
struct Place {
    std::string start;
    std::string below;
    std::string shown;
};

Place placeOf(const std::string &home, const std::string &folder, const Reader &reader)
{
    const bool absolute = !folder.empty() && folder[0] == '/';
    const std::string full = absolute ? folder : home + "/" + folder;
    if (!reader.guarded)
        return {full, "", full};
    if (absolute)
        return {"/", folder.substr(1), full};
    return {home, folder, full};
}

// The storage's folder, or -1: missing (`why` empty) or refused (`why`).
int openPlace(const Place &place, const Reader &reader, std::string &why)
{
    why.clear();
    vrt::UniqueFd fd(open(place.start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno != ENOENT)
            why = std::strerror(errno);
        return -1;
    }
    size_t at = 0;
    while (at < place.below.size()) {
        size_t end = place.below.find('/', at);
        if (end == std::string::npos)
            end = place.below.size();
        const std::string part = place.below.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        vrt::UniqueFd next(
            part == ".." ? -1 : openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.ok()) {
            if (part == "..")
                why = "it names a parent folder";
            else if (errno != ENOENT)
                why = folderFailure(fd.get(), part, errno);
            return -1;
        }
        struct stat st {};
        if (fstat(next.get(), &st) != 0) {
            why = std::strerror(errno);
            return -1;
        }
        if (!ownedRight(st, reader)) {
            why = "another account owns it";
            return -1;
        }
        fd = std::move(next);
    }
    return fd.release();
}

// A slot's name as CertStorage gives it ("%04x" of its index).
bool isSlotName(const std::string &name)
{
    if (name.size() < 4 || name.size() > 8 || (name.size() > 4 && name[0] == '0'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The slot names of the storage folder `dir`, in index order; false (with
// the names found up to then) when they could not all be listed.
bool slotNames(int dir, std::vector<std::string> &names, std::string &why)
{
    const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    DIR *listing = copy < 0 ? nullptr : fdopendir(copy);
    if (!listing) {
        why = std::strerror(errno);
        if (copy >= 0)
            close(copy);
        return false;
    }
    bool whole = true;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(listing);
        if (!entry) {
            if (errno != 0) {
                why = std::strerror(errno);
                whole = false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (!isSlotName(name))
            continue;
        if (names.size() >= kSlotLimit) {
            why = "it holds more than " + std::to_string(kSlotLimit) + " slots";
            whole = false;
            break;
        }
        names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return whole;
}

// The bytes of the certificate in slot `slot` of `dir`: false when the slot
// holds none (`why` empty) or it was refused (`why`).
bool readSlotCert(int dir, const std::string &slot, const Reader &reader, std::vector<char> &out, std::string &why)
{
    why.clear();
    vrt::UniqueFd folder(openat(dir, slot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) {
        if (errno != ENOENT)
            why = folderFailure(dir, slot, errno);
        return false;
    }
    struct stat st {};
    if (fstat(folder.get(), &st) != 0 || !ownedRight(st, reader)) {
        why = "another account owns its folder";
        return false;
    }
    // Non-blocking: a fifo planted there must not hold the reader.
    vrt::UniqueFd file(openat(folder.get(), "cert", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.ok()) {
        if (errno == ELOOP)
            why = "its certificate is a link";
        else if (errno != ENOENT)
            why = std::strerror(errno);
        return false;
    }
    if (fstat(file.get(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode))
        why = "its certificate is not a regular file";
    else if (!ownedRight(st, reader))
        why = "another account owns its certificate";
    else if (reader.guarded && st.st_nlink != 1)
        why = "its certificate has other links";
    if (!why.empty())
        return false;
    // The size is checked here, before anything is read.
    if (const int result = vrt::bounded::readBounded(file.get(), kCertFileLimit, out)) {
        if (result == vrt::bounded::kTooLarge)
            why = "its certificate is larger than " + std::to_string(kCertFileLimit) + " bytes";
        else if (result == vrt::bounded::kChanged)
            why = "its certificate changed while it was read";
        else
            why = std::strerror(result);
        return false;
    }
    return true;
}

// A part of a storage that was not read, and why.
struct Gap {
    std::string where;
    std::string why;
};

// What the certificates of some storages name, and the parts not read.
struct Scan {
    std::list<std::string> cdps;
    std::vector<Gap> gaps;
};

// Reads the storage at `place`: every certificate it could read, and the
// first part it could not (a missing storage names nothing and lacks
// nothing).
void scanStorage(const Place &place, const Reader &reader, Scan &scan)
{
    std::string why;
    vrt::UniqueFd dir(openPlace(place, reader, why));
    if (!dir.ok()) {
        if (!why.empty())
            scan.gaps.push_back({place.shown, why});
        return;
    }
    std::vector<std::string> slots;
    bool noted = false;
    if (!slotNames(dir.get(), slots, why)) {
        scan.gaps.push_back({place.shown, why});
        noted = true;
    }
    std::vector<char> bytes;
    for (const std::string &slot : slots) {
        if (!readSlotCert(dir.get(), slot, reader, bytes, why)) {
            if (!why.empty() && !noted) {
                scan.gaps.push_back({place.shown + "/" + slot, why});
                noted = true;
            }
            continue;
        }
        const CertificateViewer viewer(bytes.data(), static_cast<unsigned int>(bytes.size()));
        for (const auto &cdp : viewer.getCrlDistributionPoints())
            scan.cdps.push_back(cdp);
    }
}

bool lookupAccount(const std::string &user, uid_t &uid, std::string &home)
{
    if (user.empty())
        return false;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    home = found->pw_dir ? found->pw_dir : "";
    return true;
}

// One account's storages as read for the CRL update.
struct AccountScan {
    std::string name;
    std::optional<uid_t> uid; // empty: no such account, no storages
    Scan tunnel;              // access-server and user certificates
    Scan resources;           // resource certificates (when asked for)
};

// Reads the certificates of the account `user`: a root process does so
// with that account's rights (the kernel judges each step as it would the
// account's own) and takes nothing of another owner's there.
AccountScan scanAccount(const std::string &user, bool withResources)
{
    AccountScan out;
    out.name = user;
    uid_t uid = 0;
    std::string home;
    if (!lookupAccount(user, uid, home))
        return out;
    out.uid = uid;
    const VrtParamsStruct folders;
    Reader reader;
    reader.guarded = geteuid() == 0 && uid != 0;
    reader.owner = uid;
    const vrt::UserRights rights(uid);
    if (!rights.ok()) {
        out.tunnel.gaps.push_back({home, "the account's rights could not be taken"});
        return out;
    }
    scanStorage(placeOf(home, uid == 0 ? folders.as_cert_dir : kAccountAsFolder, reader), reader, out.tunnel);
    scanStorage(placeOf(home, folders.user_cert_dir, reader), reader, out.tunnel);
    if (withResources)
        scanStorage(placeOf(home, folders.res_cert_dir, reader), reader, out.resources);
    return out;
}

// A storage of the system's own, read as the process.
Scan scanSystem(const std::string &folder)
{
    Scan scan;
    scanStorage(Place{folder, "", folder}, Reader{}, scan);
    return scan;
}

// The parts of an account's storages that were not read, logged with that
// account's records; what was read still counts. A process that is not root
// (the GUI) reads what its account may: another account's private folder
// is no news there.
void logGaps(const std::optional<uid_t> &uid, const std::string &name, const std::vector<Gap> &gaps)
{
    if (geteuid() != 0)
        return;
    for (const Gap &gap : gaps)
        vrt::log::About(uid).warning("The certificates of \"%s\" in \"%s\" are not read for the CRLs: %s") % name %
            gap.where % gap.why;
}

// Whose a point to download is: whose records its lines go with (0: the
// service's own), and whose time in the update it takes: the system's
// (none), or that of every account whose certificates name it.
struct Source {
    std::optional<uid_t> lines;
    bool system = false;
    std::set<uid_t> accounts;
};

// An account whose points take its time: its name, and whose records the
// line about what its time did not reach goes with.
struct Account {
    std::string name;
    std::optional<uid_t> lines;
};

struct Points {
    std::map<std::string, Source> sources;
    std::map<uid_t, Account> accounts;
};

// The points of the system's: its lines with the records of `lines`.
void addSystemPoints(Points &points, const std::list<std::string> &cdps, const std::optional<uid_t> &lines)
{
    for (const auto &cdp : cdps) {
        Source &source = points.sources[cdp];
        if (source.system)
            continue;
        source = Source{lines, true, {}};
    }
}

// The points of an account's certificates (root's are the system's); the
// lines of a point go with the first that named it.
void addAccountPoints(Points &points, const std::list<std::string> &cdps, const AccountScan &account,
                      const std::optional<uid_t> &lines)
{
    if (!account.uid || *account.uid == 0) {
        addSystemPoints(points, cdps, lines);
        return;
    }
    points.accounts.emplace(*account.uid, Account{account.name, lines});
    for (const auto &cdp : cdps) {
        Source &source = points.sources.emplace(cdp, Source{lines, false, {}}).first->second;
        if (!source.system)
            source.accounts.insert(*account.uid);
    }
}

// Where each account's next update begins: after the last point its time
// in an update reached, so that the points past it are not always the ones
// left. One entry per account.
std::mutex resumeLock;
std::map<uid_t, std::string> resumeAfter;

using Clock = std::chrono::steady_clock;

// Downloads and stores the CRL of each point within `limits` (see
// CrlManager::Limits); the points not downloaded and stored.
std::list<std::string> downloadPoints(CrlManager &manager, const Points &points, const CrlManager::Limits &limits)
{
    std::list<std::string> failures;
    const easy_net::HttpClient client;
    const auto stopped = [&] { return limits.stop && limits.stop(); };
    // One download in at most `allowed`; false when it failed.
    const auto fetch = [&](const std::string &cdp, const std::optional<uid_t> &lines, Clock::duration allowed) {
        const vrt::log::About about(lines);
        try {
            easy_net::HttpClient::Limits exchange;
            const long long allowedMs = std::chrono::ceil<std::chrono::milliseconds>(allowed).count();
            exchange.totalMs = static_cast<unsigned>(std::clamp<long long>(allowedMs, 1, UINT_MAX));
            exchange.stop = limits.stop;
            const easy_net::http::Url url(cdp);
            const easy_net::http::Response response =
                client.perform(easy_net::http::Request("GET", url, ""), exchange);
            if (!response.isOk())
                throw std::runtime_error(response.getStatusMessage());
            const std::string &body = response.getContent();
            CrlViewer crl;
            if (body.size() > UINT32_MAX || !crl.load(body.data(), static_cast<unsigned int>(body.size())))
                throw std::runtime_error(tr("the downloaded file is not a CRL"));
            manager.storeCrl(cdp, body);
            about.info(tr("Download the CRL <%s>: '%s'")) % cdp % crl.getLaconicIssuer();
            return true;
        } catch (const std::exception &e) {
            about.error(tr("Failed to download the CRL <%s>: %s")) % cdp % e.what();
            return false;
        }
    };

    // Each account's points in its turn order: after where its last
    // update's time ended, then from the start.
    struct Share {
        std::vector<std::string> queue;
        size_t next = 0;
        Clock::duration spent{};
    };
    std::map<uid_t, Share> shares;
    std::vector<std::string> system;
    for (const auto &[cdp, source] : points.sources) {
        if (source.system)
            system.push_back(cdp);
        for (uid_t uid : source.accounts)
            shares[uid].queue.push_back(cdp);
    }
    {
        std::lock_guard<std::mutex> lock(resumeLock);
        for (auto &[uid, share] : shares) {
            const auto after = resumeAfter.find(uid);
            if (after != resumeAfter.end())
                std::rotate(share.queue.begin(),
                            std::upper_bound(share.queue.begin(), share.queue.end(), after->second),
                            share.queue.end());
        }
    }

    // How each point's download went. A point whose time an account's share
    // ended (not its own time, nor a failure of its own) is not settled: the
    // next account that names it tries it again in its own time, so that no
    // account's points eat another's share. A point that failed of itself
    // is tried once, whoever names it.
    enum class Outcome { stored, failed, cutShort, left };
    std::map<std::string, Outcome> outcomes;
    const auto settled = [&](const std::string &cdp) {
        const auto found = outcomes.find(cdp);
        return found != outcomes.end() && (found->second == Outcome::stored || found->second == Outcome::failed);
    };
    const auto attempt = [&](const std::string &cdp, Clock::duration allowed) {
        const bool ownTime = allowed >= limits.pointTime;
        const Clock::time_point start = Clock::now();
        if (outcomes.count(cdp))
            failures.remove(cdp);
        Outcome outcome = Outcome::stored;
        if (!fetch(cdp, points.sources.at(cdp).lines, ownTime ? limits.pointTime : allowed)) {
            const bool cut = !ownTime && Clock::now() - start >= allowed && !stopped();
            outcome = cut ? Outcome::cutShort : Outcome::failed;
            failures.push_back(cdp);
        }
        outcomes[cdp] = outcome;
    };
    for (const std::string &cdp : system) {
        if (stopped())
            break;
        attempt(cdp, limits.pointTime);
    }
    for (bool more = true; more && !stopped();) {
        more = false;
        for (auto &[uid, share] : shares) {
            // A point another account's turn settled costs nothing.
            while (share.next < share.queue.size() && settled(share.queue[share.next]))
                ++share.next;
            if (share.next >= share.queue.size() || share.spent >= limits.accountTime || stopped())
                continue;
            const Clock::time_point start = Clock::now();
            attempt(share.queue[share.next++], limits.accountTime - share.spent);
            share.spent += Clock::now() - start;
            more = true;
        }
    }

    std::lock_guard<std::mutex> lock(resumeLock);
    size_t untried = 0;
    for (const std::string &cdp : system)
        if (!outcomes.count(cdp)) {
            outcomes[cdp] = Outcome::left;
            failures.push_back(cdp);
            ++untried;
        }
    for (auto &[uid, share] : shares) {
        size_t left = 0;
        for (size_t i = share.next; i < share.queue.size(); ++i) {
            const std::string &cdp = share.queue[i];
            if (settled(cdp))
                continue;
            // Its own share did not reach it: it begins the account's next
            // update, whatever another account's turn made of it.
            ++left;
            if (outcomes.emplace(cdp, Outcome::left).second)
                failures.push_back(cdp);
        }
        if (left == 0) {
            resumeAfter.erase(uid);
            continue;
        }
        if (share.next > 0)
            resumeAfter[uid] = share.queue[share.next - 1];
        if (stopped()) {
            untried += left;
            continue;
        }
        const Account &account = points.accounts.at(uid);
        vrt::log::About(account.lines)
                .warning(tr("The CRLs of %zu distribution points of \"%s\" are left to the next update: the "
                            "account's time in this update is spent")) %
            left % account.name;
    }
    if (untried > 0)
        vrt::log::info(tr("The CRL update stopped: %zu distribution points were not tried")) % untried;
    return failures;
}

// The points of the CA storage and of the tunnel storages of `users`, the
// lines about what was not read of the system's with the records of
// `systemLines` (0: the service's own).
std::list<std::string> certificatePoints(const std::list<std::string> &users, const std::optional<uid_t> &systemLines)
{
    Scan ca = scanSystem(VrtParamsStruct().ca_cert_dir);
    logGaps(systemLines, "the system", ca.gaps);
    std::list<std::string> cdps = std::move(ca.cdps);
    for (const auto &user : users) {
        AccountScan account = scanAccount(user, false);
        logGaps(account.uid, account.name, account.tunnel.gaps);
        cdps.splice(cdps.end(), account.tunnel.cdps);
    }
    dropNeighbourRepeats(cdps);
    return cdps;
}

} // namespace

CrlManager::CrlManager() : ctx(&context) {}

CrlManager::CrlManager(const std::string &user) : ctx(&context), context(user) {}

bool CrlManager::saveUserCdps(const std::list<std::string> &cdps) const
{
    std::string text;
    for (const auto &cdp : cdps)
        text += cdp + "\n";
    // Written beside the old file and renamed over it: a failed write keeps
    // the old list.
    const auto result = vrt::settings::replaceFile(cdpsFile, text, 0644, nullptr);
    if (result.stage != vrt::settings::ReplaceFileResult::done) {
        vrt::log::error("Cannot write \"%s\": %s") % cdpsFile % std::strerror(result.error);
        return false;
    }
    return true;
}

std::list<std::string> CrlManager::loadUserCdps() const
{
    int error = 0;
    return readUserCdps(error);
}

std::list<std::string> CrlManager::readUserCdps(int &error) const
{
    std::list<std::string> list;
    std::string text;
    error = 0;
    if (!vrt::settings::readRegularFile(cdpsFile, text, kCdpsFileLimit, nullptr)) {
        error = errno == ENOENT ? 0 : errno;
        return list;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            list.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    dropNeighbourRepeats(list);
    return list;
}

bool CrlManager::removeUserCdps(const std::set<std::string> &urls, const std::set<int> &positions) const
{
    std::vector<std::string> list;
    for (auto &entry : loadUserCdps())
        list.push_back(std::move(entry));
    for (const auto &url : urls) {
        auto it = std::find(list.begin(), list.end(), url);
        if (it == list.end())
            return false;
        it->clear();
    }
    for (int p : positions) {
        if (p <= 0 || static_cast<size_t>(p) > list.size())
            return false;
        list[static_cast<size_t>(p) - 1].clear();
    }
    std::list<std::string> kept;
    for (auto &entry : list)
        if (!entry.empty())
            kept.push_back(std::move(entry));
    return saveUserCdps(kept);
}

bool CrlManager::modifyUserCdps(const std::map<std::string, std::string> &changes) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &change : changes)
        std::replace(list.begin(), list.end(), change.first, change.second);
    return saveUserCdps(list);
}

bool CrlManager::modifyUserCdps(const std::map<int, std::string> &changes) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &change : changes) {
        if (change.first <= 0 || static_cast<size_t>(change.first) > list.size())
            return false;
        *std::next(list.begin(), change.first - 1) = change.second;
    }
    return saveUserCdps(list);
}

bool CrlManager::appendUserCdps(const std::list<std::string> &cdps) const
{
    std::list<std::string> list = loadUserCdps();
    for (const auto &cdp : cdps)
        if (std::find(list.begin(), list.end(), cdp) == list.end())
            list.push_back(cdp);
    return saveUserCdps(list);
}

std::list<std::string> CrlManager::loadCertCdps(const std::list<std::string> &users) const
{
    return certificatePoints(users, 0);
}

std::set<std::string> CrlManager::loadAllCdps(const std::list<std::string> &users) const
{
    std::set<std::string> all;
    for (const auto &cdp : loadUserCdps())
        all.insert(cdp);
    for (const auto &cdp : loadCertCdps(users))
        all.insert(cdp);
    return all;
}

void CrlManager::deleteUnreferencedCrls(const std::set<std::string> &cdps)
{
    std::list<int> indexes;
    {
        Storage storage(CertStorage::Open(ctx, CertStorage::CT_CRL));
        if (!storage || storage->List(indexes) < 0)
            return;
        for (auto it = indexes.begin(); it != indexes.end();) {
            CertMetadata meta{std::vector<CertMetadata::Record>{}};
            std::string cdp;
            if (storage->GetMeta(meta, *it) == 0) {
                for (const auto &record : meta.records) {
                    if (record.type == kMetaUrl) {
                        cdp = textOf(record.value);
                        break;
                    }
                }
            }
            if (cdp.empty() || cdps.count(cdp))
                it = indexes.erase(it);
            else
                ++it;
        }
    }
    CertProcessor processor;
    processor.ctx = ctx;
    processor.certType = CertStorage::CT_CRL;
    for (int index : indexes)
        processor.Del(index);
}

void CrlManager::storeCrl(const std::string &cdp, const std::string &crl)
{
    Storage storage(CertStorage::Open(ctx, CertStorage::CT_CRL));
    if (!storage)
        throw std::runtime_error(tr("unable to store CRL"));
    const SecContainer bytes = secOf(crl);
    checkBeforeStoring(ctx, *storage, bytes);
    vrt::CertChain chain(ctx, bytes, CertStorage::CT_CRL);
    const int index = chain.Store();
    if (index < 0)
        throw std::runtime_error(tr("failed to store CRL"));
    CertMetadata meta{std::vector<CertMetadata::Record>{}};
    storage->GetMeta(meta, index);
    auto has = [&](int32_t type, const std::string &value) {
        return std::any_of(meta.records.begin(), meta.records.end(), [&](const CertMetadata::Record &r) {
            return r.type == type && textOf(r.value) == value;
        });
    };
    if (!has(kMetaMark, kCdpMark))
        meta.records.push_back({kMetaMark, secOf(kCdpMark)});
    if (!has(kMetaUrl, cdp))
        meta.records.push_back({kMetaUrl, secOf(cdp)});
    if (storage->SetMeta(meta, index, &ctx) != 0)
        throw std::runtime_error(tr("failed to set CDP metadata"));
}

std::list<std::string> CrlManager::updateCrls(const std::list<std::string> &users)
{
    // Every line of the run is the asker's: it may ask again at once.
    std::optional<uid_t> asker = 0;
    uid_t uid = 0;
    std::string home;
    if (!users.empty())
        asker = lookupAccount(users.front(), uid, home) ? std::optional<uid_t>(uid) : std::nullopt;
    Points points;
    addSystemPoints(points, loadUserCdps(), asker);
    Scan ca = scanSystem(VrtParamsStruct().ca_cert_dir);
    logGaps(asker, "the system", ca.gaps);
    addSystemPoints(points, ca.cdps, asker);
    for (const auto &user : users) {
        const AccountScan account = scanAccount(user, false);
        logGaps(account.uid, account.name, account.tunnel.gaps);
        addAccountPoints(points, account.tunnel.cdps, account, asker);
    }
    return downloadPoints(*this, points, limits);
}

std::list<std::string> CrlManager::updateAllCrls(const std::list<std::string> &everyAccount,
                                                 const std::list<std::string> &unknown)
{
    Points points;
    std::set<std::string> named;
    // Whose certificates were not all read: their CRLs, whatever they are,
    // must stay.
    std::vector<std::string> unread(unknown.begin(), unknown.end());
    int listError = 0;
    const std::list<std::string> listed = readUserCdps(listError);
    if (listError != 0) {
        vrt::log::warning("The list of distribution points \"%s\" is not read: %s") % cdpsFile %
            std::strerror(listError);
        unread.push_back("the list \"" + cdpsFile + "\"");
    }
    addSystemPoints(points, listed, 0);
    const VrtParamsStruct folders;
    Scan ca = scanSystem(folders.ca_cert_dir);
    Scan tlsCa = scanSystem(folders.tls_ca_cert_dir);
    for (const Scan *system : {&ca, &tlsCa}) {
        logGaps(0, "the system", system->gaps);
        named.insert(system->cdps.begin(), system->cdps.end());
    }
    if (!ca.gaps.empty() || !tlsCa.gaps.empty())
        unread.push_back("the system's certificates");
    addSystemPoints(points, ca.cdps, 0);
    for (const auto &user : everyAccount) {
        const AccountScan account = scanAccount(user, true);
        for (const Scan *scan : {&account.tunnel, &account.resources}) {
            logGaps(account.uid, account.name, scan->gaps);
            named.insert(scan->cdps.begin(), scan->cdps.end());
        }
        if (!account.tunnel.gaps.empty() || !account.resources.gaps.empty())
            unread.push_back("the certificates of \"" + account.name + "\"");
        addAccountPoints(points, account.tunnel.cdps, account, account.uid);
    }
    for (const auto &point : points.sources)
        named.insert(point.first);
    if (unread.empty()) {
        deleteUnreferencedCrls(named);
    } else {
        std::string whose;
        for (size_t i = 0; i < unread.size() && i < 8; ++i)
            whose += (i ? ", " : "") + unread[i];
        if (unread.size() > 8)
            whose += " and " + std::to_string(unread.size() - 8) + " more";
        vrt::log::warning("No CRL is deleted this time, for not all was read of %s") % whose;
    }
    return downloadPoints(*this, points, limits);
}

bool CrlManager::importUserCrl(const std::string &path, const std::string &user) const
{
    // A regular file only: a fifo or a device named by the user must not
    // hold the caller, nor an endless one fill its memory.
    vrt::settings::FileOwner owner{};
    const bool ownerKnown = vrt::settings::ownerOf(user, owner);
    std::string content;
    if (!vrt::settings::readRegularFile(path, content, vrt::settings::kHttpMaxBody,
                                        ownerKnown ? &owner : nullptr)) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": Cannot open file")) % path;
        return false;
    }
    return importUserCrlContent(content, path, user);
}

bool CrlManager::importUserCrlContent(const std::string &content, const std::string &path, const std::string &user) const
{
    CrlViewer crl;
    if (content.size() > UINT32_MAX || !crl.load(content.data(), static_cast<unsigned int>(content.size()))) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": File content is not valid")) % path;
        return false;
    }
    PContext own(ctx.ctx);
    const SecContainer bytes = secOf(content);
    try {
        Storage storage(CertStorage::Open(own, CertStorage::CT_CRL));
        if (!storage)
            throw std::runtime_error(tr("unable to store CRL"));
        checkBeforeStoring(own, *storage, bytes);
    } catch (const std::exception &e) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": %s")) % path % e.what();
        return false;
    }
    vrt::CertChain chain(own, bytes, CertStorage::CT_CRL);
    if (chain.Store() < 0) {
        vrt::log::error(tr("Cannot import CRL from file \"%s\": Cannot save CRL to storage")) % path;
        return false;
    }
    vrt::log::info(tr("User \"%s\" imported CRL (issuer: \"%s\") from file \"%s\"")) % user %
        crl.getLaconicIssuer() % path;
    return true;
}
