// The log server's handling of one received record: the input is the
// sender (1 byte: 0 unknown, 1 root, 2 uid 1000, 3 uid 65534), then the text
// and the header separated by the first 0xff byte. Whatever arrives, the
// record stays one bounded line whose user, as the reader will see it, is
// one the sender may write for.
#include "log/reader.h"
#include "log/server_record.h"
#include "vrtcore_settings.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// "alice" is uid 1000 here; no other account exists.
bool accounts(const std::string &name, uid_t uid)
{
    return name == "alice" && uid == 1000;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uid_t uids[] = {0, 0, 1000, 65534};
    int who = data[0] & 3;
    bool known = who != 0;
    uid_t uid = uids[who];
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    size_t cut = rest.find('\xff');
    std::string text = rest.substr(0, cut);
    std::string header = cut == std::string::npos ? std::string() : rest.substr(cut + 1);

    if (!vrt::log::detail::assembleRecord(text, header, known, uid, accounts)) {
        if (!text.empty())
            abort();
        return 0;
    }
    if (text.empty() || text.size() > vrt::settings::kLogServerMaxText ||
        header.size() > vrt::settings::kLogServerMaxHeader + 32)
        abort();
    std::string line = header + text;
    if (line.find_first_of("\r\n") != std::string::npos)
        abort();

    std::istringstream none;
    vrt::log::Reader reader(none, {});
    vrt::log::Reader::Record record;
    const bool root = known && uid == 0;
    if (reader.parse(line, record)) {
        if (record.user != "system" && !root && !accounts(record.user, uid))
            abort();
        // Every other sender's record shows who sent it (the reader trims
        // the blank after the mark when nothing follows it).
        const std::string mark = "(uid " + (known ? std::to_string(uid) : std::string("unknown")) + ")";
        if (!root && record.text.compare(0, mark.size(), mark) != 0)
            abort();
    }
    return 0;
}
