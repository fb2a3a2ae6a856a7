// Password and entropy ages of newer key containers.
#include "keystorage/key_storage.h"

#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "messages/text_format.h"

#include <crypto/pkey_container.h>

#include <climits>
#include <mutex>

namespace {

// Ages are counted in calendar months, not in days, so the same setting lasts a few days more or
// less depending on the start date.
constexpr int kPasswordMonths = 6;
constexpr int kEntropyMonths = 18;
constexpr long kSecondsPerDay = 86400;
// Both limits are inclusive and compare whole days: 7 days and 23 hours left count as 7 and are
// critical, 14 days and some hours are a warning, 15 days are valid.
constexpr int kWarningDays = 14;
constexpr int kCriticalDays = 7;

std::mutex g_clockLock;
std::function<time_t()> g_clock;

time_t now()
{
    // The clock runs with the lock held, so a clock given to setClock must not call setClock
    // itself: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_clockLock);
    return g_clock ? g_clock() : time(nullptr);
}

} // namespace

void KeyStorage::setClock(std::function<time_t()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockLock);
    // An empty function brings back the system time.
    g_clock = std::move(clock);
}

long KeyStorage::passwdEntropyRemainingSeconds(const long &when, bool entropy)
{
    const time_t start = static_cast<time_t>(when);
    struct tm fields {};
    if (!gmtime_r(&start, &fields))
        return kRemainingUndetermined;
    // tm_mon runs from 0 to 11, so the sum is at most 29 and one of the two steps below brings it
    // back into a year. September (8) plus 18 gives 26, which becomes March (2) two years on.
    fields.tm_mon += entropy ? kEntropyMonths : kPasswordMonths;
    if (fields.tm_mon > 23) {
        fields.tm_year += 2;
        fields.tm_mon -= 24;
    }
    if (fields.tm_mon > 11) {
        fields.tm_year += 1;
        fields.tm_mon -= 12;
    }
    // The fields are UTC: converting them as local time would shift the
    // expiry by the zone's offset. A day past the month's end carries over.
    fields.tm_isdst = 0;
    // For example, 31 August plus 6 months is 31 February here, which timegm turns into 2 or 3
    // March.
    const time_t end = timegm(&fields);
    if (end == static_cast<time_t>(-1))
        return kRemainingUndetermined;
    // Zero or less means that the time has run out.
    return static_cast<long>(end - now());
}

int KeyStorage::passwdEntropyRemainingDays(const long &when, bool entropy)
{
    const long seconds = passwdEntropyRemainingSeconds(when, entropy);
    if (seconds == kRemainingUndetermined)
        return INT_MIN;
    // The division drops the fraction toward zero: an hour left and an hour past expiry both give
    // 0, so ask for the seconds to tell them apart.
    return static_cast<int>(seconds / kSecondsPerDay);
}

// The result is the password's status; the entropy's goes out through `entropyStatus`. After
// UNDETERMINED none of the three outputs has been set, and a day count is written only while time
// is left, so callers should give them starting values.
KeyStorage::keyPassExpStatus KeyStorage::getPasswdExpStatus(const std::vector<char> &keyBlob,
                                                            const std::vector<char> &password, int &passwordDays,
                                                            keyPassExpStatus &entropyStatus, int &entropyDays)
{
    if (keyBlob.size() < 905)
        return UNDETERMINED;
    std::shared_ptr<crypto::pkeyContainer> container = crypto::createPcks15Container();
    if (!container || !container->load(keyBlob))
        return UNDETERMINED;
    V4SecContainer secret;
    secret.bytes.assign(password.begin(), password.end());
    long passwordTime = 0;
    unsigned int entropyTime = 0;
    if (container->passwordSetTime(secret, passwordTime, entropyTime) != crypto::Success)
        return UNDETERMINED;

    // Times whose calendar cannot be worked out leave the status open.
    const long entropyWhen = static_cast<long>(entropyTime);
    const long passwordLeft = passwdEntropyRemainingSeconds(passwordTime, false);
    const long entropyLeft = entropyTime ? passwdEntropyRemainingSeconds(entropyWhen, true) : 0;
    if (passwordLeft == kRemainingUndetermined || entropyLeft == kRemainingUndetermined)
        return UNDETERMINED;

    // Tested before the time left, which is 0 for a key without an entropy time and would
    // otherwise read as expired. `entropyDays` stays as it was.
    if (entropyTime == 0) {
        entropyStatus = VALID;
    } else if (entropyLeft <= 0) {
        entropyStatus = EXPIRED;
    } else {
        entropyDays = static_cast<int>(entropyLeft / kSecondsPerDay);
        // Entropy has no warning steps here: it is valid until it has expired.
        entropyStatus = VALID;
    }
    if (passwordLeft <= 0)
        return EXPIRED;
    const int days = static_cast<int>(passwordLeft / kSecondsPerDay);
    passwordDays = days;
    if (days <= kCriticalDays)
        return CRITICAL;
    if (days <= kWarningDays)
        return WARNING;
    return VALID;
}

// `days` is used for VALID, WARNING and CRITICAL only; the other statuses have texts without a
// count.
void KeyStorage::MsgKeyPasswdStatusToLog(keyPassExpStatus status, int days, const std::string &keyName,
                                         bool entropy)
{
    namespace msg = vrt::messages;
    std::string text = std::string(msg::detail::tr("Key")) + "#" + keyName + ": ";
    // The text always goes in as an argument: a key name is the user's and
    // may hold format directives.
    switch (status) {
    case VALID:
        text += entropy ? msg::key_entropy_remaining_days(days) : msg::key_password_remaining_days(days);
        vrt::log::info("%s") % text;
        break;
    case WARNING:
        text += entropy ? msg::key_entropy_warning(days) : msg::key_password_warning(days);
        vrt::log::warning("%s").facility(vrt::log::kFacilityMarked) % text;
        break;
    case CRITICAL:
        text += entropy ? msg::key_entropy_critical(days) : msg::key_password_critical(days);
        vrt::log::warning("%s").facility(vrt::log::kFacilityMarked) % text;
        break;
    case EXPIRED:
        text += msg::titled_error_string(entropy ? 1125 : 1122);
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
        break;
    default:
        text += entropy ? msg::key_entropy_status_undefined() : msg::key_password_status_undefined();
        vrt::log::error("%s").facility(vrt::log::kFacilityMarked) % text;
        break;
    }
}
