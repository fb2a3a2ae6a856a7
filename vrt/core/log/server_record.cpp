#include "log/server_record.h"
#include "log/record_format.h"
#include "vrtcore_settings.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace vrt::log::detail {

bool isAccount(const std::string &name, uid_t uid)
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw;
    passwd *found = nullptr;
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    return found->pw_uid == uid;
}

namespace {

// Where the reader's fourth field starts in header + text: after the third
// "|" and the blanks that the reader trims. npos when there is none.
size_t userFieldStart(const std::string &line)
{
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        pos = line.find('|', pos);
        if (pos == std::string::npos)
            return pos;
        ++pos;
    }
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
        ++pos;
    return pos;
}

} // namespace

bool assembleRecord(std::string &text, std::string &header, bool senderKnown, uid_t senderUid, UserCheck isUser)
{
    normaliseText(text);
    normaliseText(header);
    if (text.size() > settings::kLogServerMaxText)
        text.resize(settings::kLogServerMaxText);
    if (header.size() > settings::kLogServerMaxHeader)
        header.resize(settings::kLogServerMaxHeader);
    if (text.empty())
        return false;
    if (senderKnown && senderUid == 0)
        return true;

    // The field is found in the line as the file will hold it, so neither
    // a header with extra "|" nor an empty one can move the mark. Without
    // the fourth field the mark leads the text.
    std::string line = header + text;
    size_t at = userFieldStart(line);
    if (at == std::string::npos)
        at = header.size();
    else if (at < line.size() && line[at] == '<' && senderKnown) {
        // The reader takes "<name>" and one more character as the user, in
        // the fourth field (up to the next "|").
        const size_t end = line.find('|', at);
        const size_t close = line.find('>', at + 1);
        if (close != std::string::npos && (end == std::string::npos || close < end) && close + 1 < line.size() &&
            line[close + 1] == ' ' && isUser(line.substr(at + 1, close - at - 1), senderUid))
            at = close + 2;
    }
    at = std::min(at, line.size());
    const std::string mark = "(uid " + (senderKnown ? std::to_string(senderUid) : std::string("unknown")) + ") ";
    if (at < header.size())
        header.insert(at, mark);
    else
        text.insert(at - header.size(), mark);
    return true;
}

} // namespace vrt::log::detail
