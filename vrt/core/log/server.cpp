#include "log/server.h"
#include "ipc/served_name.h"
#include "ipc/unix_socket.h"
#include "log/record_format.h"
#include "log/server_record.h"
#include "log/targets.h"
#include "vrtcore_settings.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <vector>

namespace vrt::log {

namespace {

// Records begun and not finished: a sender's five datagrams come back to
// back, so a few per user and a short life are plenty.
constexpr size_t kPartialPerUser = 4;
constexpr size_t kPartialTotal = 64;
constexpr auto kPartialLife = std::chrono::seconds(2);
// A user's drops are summed up once none came for this long.
constexpr auto kQuietBeforeSummary = std::chrono::seconds(1);
// A flood that goes on is summed up this often.
constexpr auto kLongestSummary = std::chrono::seconds(60);
// Budgets kept before the idle ones go: the table holds accounts only (and
// the other ids), so it never refuses one; an idle budget is full again
// long before this.
constexpr size_t kBudgetsBeforePruning = 256;
constexpr auto kIdleBudget = std::chrono::seconds(60);
// Other accounts' files kept open; beyond it, one is closed (and opened
// again at its account's next record).
constexpr size_t kOpenUserFiles = 16;
// Accounts named in a summary line; the rest are counted together.
constexpr size_t kSummaryNames = 8;

bool lengthOf(const std::string &bytes, uint32_t &length)
{
    int32_t value;
    if (bytes.size() != sizeof value)
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    if (value < 0 || static_cast<size_t>(value) > settings::kIpcMaxStringLength)
        return false;
    length = static_cast<uint32_t>(value);
    return true;
}

} // namespace

Intake::Intake(std::shared_ptr<Target> t) : target(std::move(t)), serviceUid(geteuid())
{
    // Files an older service kept beside its log were readable by all.
    if (auto file = std::dynamic_pointer_cast<targets::File>(target))
        targets::restrictKeptFiles(file->path);
}

Intake::~Intake()
{
    summarise(Clock::now(), true);
}

bool Intake::isService(bool known, uid_t uid) const
{
    return known && (uid == 0 || uid == serviceUid);
}

Intake::Key Intake::keyOf(bool known, uid_t uid)
{
    if (isService(known, uid))
        return kService;
    if (!known)
        return kOtherIds;
    std::lock_guard<std::mutex> lock(accountsMutex);
    const std::optional<uid_t> account = accounts.accountOf(uid);
    return account ? static_cast<Key>(*account) : kOtherIds;
}

std::shared_ptr<Target> Intake::targetOf(Key key, bool &beside)
{
    beside = false;
    if (key == kService)
        return target;
    auto file = std::dynamic_pointer_cast<targets::File>(target);
    if (!file)
        return target; // no kept file that one account could fill
    beside = true;
    auto it = userTargets.find(key);
    if (it != userTargets.end())
        return it->second;
    if (userTargets.size() >= kOpenUserFiles)
        userTargets.erase(userTargets.begin());
    // Root's subordinate ids are not root: their file is root's alone.
    const bool other = key == kOtherIds;
    const std::optional<uid_t> reader =
        other || key == 0 ? std::nullopt : std::optional<uid_t>(static_cast<uid_t>(key));
    auto own = std::make_shared<targets::File>(
        other ? targets::otherIdsFilePath(file->path) : targets::userFilePath(file->path, static_cast<uid_t>(key)),
        targets::kKeptFileMode, reader);
    own->maxBytes = file->userMaxBytes;
    own->userMaxBytes = file->userMaxBytes;
    own->besideMaxBytes = file->besideMaxBytes;
    return userTargets.emplace(key, std::move(own)).first->second;
}

void Intake::makeRoom(const targets::File &file, Key writer, size_t bytes)
{
    if (besideCounted && besideBytes + bytes <= file.besideMaxBytes) {
        besideBytes += bytes;
        return;
    }
    // Counted anew: rotations and removals since make the running sum too
    // high, never too low. Each account's file and older file, by the
    // account's part of their names.
    struct Kept {
        size_t bytes = 0;
        timespec newest{};
        std::optional<size_t> file, older;
    };
    std::map<std::string, Kept> kept;
    size_t total = 0;
    for (const std::string &suffix : targets::keptSuffixes(file.path)) {
        struct stat st;
        if (suffix == ".1" || lstat((file.path + suffix).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool older = suffix.size() > 2 && suffix.compare(suffix.size() - 2, 2, ".1") == 0;
        Kept &account = kept[older ? suffix.substr(0, suffix.size() - 2) : suffix];
        (older ? account.older : account.file) = static_cast<size_t>(st.st_size);
        account.bytes += static_cast<size_t>(st.st_size);
        if (std::tie(st.st_mtim.tv_sec, st.st_mtim.tv_nsec) > std::tie(account.newest.tv_sec, account.newest.tv_nsec))
            account.newest = st.st_mtim;
        total += static_cast<size_t>(st.st_size);
    }
    const std::string own =
        (writer == kOtherIds ? targets::otherIdsFilePath(file.path)
                             : targets::userFilePath(file.path, static_cast<uid_t>(writer)))
            .substr(file.path.size());
    // One file of an account goes: its older one while it has one.
    const auto drop = [&](const std::string &name, Kept &account) {
        std::optional<size_t> &which = account.older ? account.older : account.file;
        const std::string path = file.path + name + (account.older ? ".1" : "");
        if (unlink(path.c_str()) == 0 || errno == ENOENT)
            total -= *which;
        account.bytes -= *which;
        which.reset();
    };
    // The writer's own older records go first. Then, while that is not
    // enough, the account that holds most loses its oldest records (a tie
    // costs the writer first, then the account that wrote last): a quiet
    // account that holds no more than the others keeps its records however
    // much another writes.
    if (total + bytes > file.besideMaxBytes) {
        if (auto it = kept.find(own); it != kept.end() && it->second.older)
            drop(it->first, it->second);
    }
    const auto rank = [&own](const auto &account) {
        return std::make_tuple(account.second.bytes, account.first == own, account.second.newest.tv_sec,
                               account.second.newest.tv_nsec);
    };
    while (total + bytes > file.besideMaxBytes) {
        auto largest = kept.end();
        for (auto it = kept.begin(); it != kept.end(); ++it)
            if ((it->second.file || it->second.older) && (largest == kept.end() || rank(*it) > rank(*largest)))
                largest = it;
        if (largest == kept.end())
            break;
        drop(largest->first, largest->second);
    }
    besideCounted = true;
    besideBytes = total + bytes;
}

void Intake::write(int32_t priority, std::string &text, std::string &header, bool known, uid_t uid)
{
    const bool service = isService(known, uid);
    // The service's own account writes as root does.
    if (!detail::assembleRecord(text, header, known, service ? 0 : uid))
        return;
    const Key key = keyOf(known, uid);
    std::lock_guard<std::mutex> lock(mutex);
    const Clock::time_point now = Clock::now();
    if (!spend(key, text.size() + header.size(), now))
        return;
    bool beside = false;
    if (std::shared_ptr<Target> to = targetOf(key, beside)) {
        if (beside)
            makeRoom(static_cast<const targets::File &>(*target), key, header.size() + text.size() + 1);
        to->write(priority, text, header);
    }
}

namespace {

std::string headerNow(long pid, int32_t priority)
{
    timespec stamp;
    clock_gettime(CLOCK_REALTIME, &stamp);
    return detail::makeHeader(stamp, pid, priority);
}

} // namespace

void Intake::deliver(int32_t priority, std::string text, std::string header, pid_t pid, uid_t uid)
{
    const bool known = pid != 0;
    // Only the service's own account may say when and in which process a
    // record was made: another's could pass for the service's.
    if (!isService(known, uid))
        header = headerNow(static_cast<long>(pid), priority);
    write(priority, text, header, known, uid);
}

void Intake::deliverText(int32_t priority, std::string text, pid_t pid, uid_t uid)
{
    std::string header = headerNow(static_cast<long>(pid), priority);
    write(priority, text, header, pid != 0, uid);
}

void Intake::deliverAbout(int32_t priority, std::string text, bool known, uid_t uid)
{
    std::string header = headerNow(static_cast<long>(getpid()), priority);
    write(priority, text, header, known, uid);
}

namespace {

std::mutex aboutMutex;
std::shared_ptr<Intake> aboutIntake;

} // namespace

About::About(std::optional<uid_t> u, std::shared_ptr<Intake> in) : uid(u), intake(std::move(in))
{
}

void About::setIntake(std::shared_ptr<Intake> intake)
{
    std::lock_guard<std::mutex> lock(aboutMutex);
    aboutIntake = std::move(intake);
}

void About::dropIntake(const Intake *intake)
{
    std::lock_guard<std::mutex> lock(aboutMutex);
    if (aboutIntake.get() == intake)
        aboutIntake.reset();
}

Message About::make(int priority, const char *format) const
{
    Writer &writer = Writer::app();
    if (uid && (*uid == 0 || *uid == geteuid()))
        return writer.makeMessage(priority, format);
    std::shared_ptr<Intake> to = intake;
    if (!to) {
        std::lock_guard<std::mutex> lock(aboutMutex);
        to = aboutIntake;
    }
    if (!to)
        return writer.makeMessage(priority, format);
    if (writer.threshold < priority)
        return Message(priority, writer.facility, format, Message::Sink());
    const uid_t about = uid.value_or(static_cast<uid_t>(-1));
    return Message(priority, writer.facility, format,
                   [to, about, known = uid.has_value()](int p, int f, std::string &&text) {
                       to->deliverAbout(p | f, std::move(text), known, about);
                   });
}

Server::Server(const std::string &path, std::shared_ptr<Target> t, unsigned wait)
    : Server(path, std::make_shared<Intake>(std::move(t)), wait)
{
}

Server::Server(const std::string &path, std::shared_ptr<Intake> in, unsigned wait)
    : socket(std::make_shared<UnixSocket>(UnixSocket::Unnamed{})),
      name(std::make_unique<vrt::ipc::ServedName>(*socket, path)), intake(std::move(in)), waitSeconds(wait),
      partial(kPartialPerUser, kPartialTotal, kPartialLife)
{
    running = true;
    thread = std::thread(&Server::run, this);
}

Server::~Server()
{
    running = false;
    if (thread.joinable()) {
        // The thread accepts cancellation only while it waits for data, so
        // it never stops in the middle of a record or of a file write.
        pthread_cancel(thread.native_handle());
        thread.join();
    }
    intake->summarise(Clock::now(), true);
    intake.reset();
    name.reset();
    socket.reset();
}

void Server::run()
{
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    const auto retry = std::chrono::duration_cast<std::chrono::microseconds>(vrt::ipc::ServedName::kRetry);
    while (running && socket) {
        if (!name->held()) {
            // Another account's socket holds the name: nothing can reach
            // this one until it is let go. The wait is where a stop
            // cancels the thread.
            pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
            socket->waitForData(static_cast<unsigned>(retry.count() / 1000000),
                                static_cast<unsigned>(retry.count() % 1000000));
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
            name->claim();
            continue;
        }
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &state);
        int r = socket->waitForData(waitSeconds, 0);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        if (r > 0) {
            receive();
        } else if (r < 0) {
            char reason[128];
            debug("Failed to receive log message: #%d (%s)") % r % strerror_r(std::abs(r), reason, sizeof reason);
        }
        intake->summarise(Clock::now(), false);
    }
}

void Server::receive()
{
    partial.expire();
    for (;;) {
        const int size = socket->nextDatagramSize();
        if (size < 0)
            return;
        // Nothing longer than the longest text is kept: the rest of a
        // datagram beyond its room is dropped by the kernel.
        const size_t room = std::min(static_cast<size_t>(size), settings::kIpcMaxStringLength);
        Container data;
        data.Init(static_cast<unsigned>(room));
        UnixSocket::Credentials who;
        std::string path;
        const int got = socket->receiveDatagram(data, who, path, MSG_DONTWAIT);
        if (got < 0)
            return;
        std::string bytes(reinterpret_cast<const char *>(data.data()), room);
        if (static_cast<size_t>(got) != room)
            bytes.append(1, '\0'); // longer than allowed: fits no stage
        take(bytes, vrt::ipc::SenderKey(path, who));
    }
}

void Server::take(const std::string &bytes, const vrt::ipc::SenderKey &sender)
{
    if (Partial *record = partial.find(sender)) {
        uint32_t length = 0;
        switch (record->stage) {
        case Partial::TextLength:
        case Partial::HeaderLength:
            if (lengthOf(bytes, length)) {
                record->length = length;
                record->stage = record->stage == Partial::TextLength ? Partial::Text : Partial::Header;
                return;
            }
            break;
        case Partial::Text:
            if (bytes.size() == record->length) {
                // More than the file keeps of a text needs no memory here.
                record->text.assign(bytes, 0, settings::kLogServerMaxText * 2);
                record->stage = Partial::HeaderLength;
                return;
            }
            break;
        case Partial::Header:
            if (bytes.size() == record->length) {
                Partial whole = std::move(*record);
                partial.erase(sender);
                intake->deliver(whole.priority, std::move(whole.text), bytes, sender.pid, sender.uid);
                return;
            }
            break;
        }
        // Out of step: the begun record is dropped, and this datagram may
        // begin the next one.
        partial.erase(sender);
    }
    if (bytes.size() != sizeof(int32_t))
        return;
    Partial record;
    std::memcpy(&record.priority, bytes.data(), sizeof record.priority);
    partial.begin(sender, std::move(record));
}

bool Intake::spend(Key key, size_t bytes, Clock::time_point now)
{
    if (budgets.size() >= kBudgetsBeforePruning && now - pruned >= std::chrono::seconds(1)) {
        pruned = now;
        for (auto it = budgets.begin(); it != budgets.end();)
            it = it->second.droppedRecords == 0 && now - it->second.refilled > kIdleBudget ? budgets.erase(it)
                                                                                       : std::next(it);
    }
    auto [it, made] = budgets.try_emplace(key);
    Budget &b = it->second;
    if (made) {
        b.records = settings::kLogServerRecordBurst;
        b.bytes = static_cast<double>(settings::kLogServerByteBurst);
    } else {
        const double seconds = std::chrono::duration<double>(now - b.refilled).count();
        b.records = std::min<double>(settings::kLogServerRecordBurst,
                                     b.records + seconds * settings::kLogServerRecordsPerSecond);
        b.bytes = std::min<double>(static_cast<double>(settings::kLogServerByteBurst),
                                   b.bytes + seconds * static_cast<double>(settings::kLogServerBytesPerSecond));
    }
    b.refilled = now;
    if (b.records >= 1 && b.bytes >= static_cast<double>(bytes)) {
        b.records -= 1;
        b.bytes -= static_cast<double>(bytes);
        return true;
    }
    ++b.droppedRecords;
    b.droppedBytes += bytes;
    if (!firstDrop)
        firstDrop = now;
    lastDrop = now;
    return false;
}

std::string Intake::nameOf(Key key)
{
    if (key == kService)
        return "the service's account";
    if (key == kOtherIds)
        return "ids of no account";
    const uid_t uid = static_cast<uid_t>(key);
    return "account " + Accounts::nameOf(uid) + " (uid " + std::to_string(uid) + ")";
}

void Intake::summarise(Clock::time_point now, bool all)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!firstDrop)
        return;
    if (!all && ((lastSummary && now - *lastSummary < kLongestSummary) ||
                 (now - *lastDrop < kQuietBeforeSummary && now - *firstDrop < kLongestSummary)))
        return;
    // Who lost most first; the service's own log gets one line of bounded
    // length however many accounts lost records.
    std::vector<std::pair<Key, Budget *>> losers;
    uint64_t records = 0, bytes = 0;
    for (auto &[key, budget] : budgets)
        if (budget.droppedRecords) {
            losers.emplace_back(key, &budget);
            records += budget.droppedRecords;
            bytes += budget.droppedBytes;
        }
    std::sort(losers.begin(), losers.end(), [](const auto &a, const auto &b) {
        return std::tie(b.second->droppedRecords, a.first) < std::tie(a.second->droppedRecords, b.first);
    });
    std::string who;
    uint64_t restRecords = 0, restBytes = 0;
    for (size_t i = 0; i < losers.size(); ++i) {
        const Budget &b = *losers[i].second;
        if (i < kSummaryNames)
            who += (boost::format("%s%s: %u records (%u bytes)") % (i ? ", " : "") % nameOf(losers[i].first) %
                    b.droppedRecords % b.droppedBytes)
                       .str();
        else {
            restRecords += b.droppedRecords;
            restBytes += b.droppedBytes;
        }
    }
    if (losers.size() > kSummaryNames)
        who += (boost::format(", %u more accounts: %u records (%u bytes)") % (losers.size() - kSummaryNames) %
                restRecords % restBytes)
                   .str();
    for (auto &loser : losers) {
        loser.second->droppedRecords = 0;
        loser.second->droppedBytes = 0;
    }
    firstDrop.reset();
    lastDrop.reset();
    lastSummary = now;
    if (!target)
        return;
    const std::string text =
        (boost::format("Log server: %u records (%u bytes) dropped, over the budget of %u records and %u bytes a "
                       "second of each account: %s") %
         records % bytes % settings::kLogServerRecordsPerSecond % settings::kLogServerBytesPerSecond % who)
            .str();
    timespec stamp;
    clock_gettime(CLOCK_REALTIME, &stamp);
    const int priority = 4 | kFacilityDefault;
    target->write(priority, text, detail::makeHeader(stamp, static_cast<long>(getpid()), priority));
}

} // namespace vrt::log
