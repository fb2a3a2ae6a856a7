#include "log/server_record.h"
#include "log/record_format.h"
#include "vrtcore_settings.h"

#include <pwd.h>
#include <unistd.h>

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

    // The claim is read from the line as the file will hold it, so neither
    // a header with extra "|" nor an empty one can move it.
    std::string line = header + text;
    size_t start = userFieldStart(line);
    if (start == std::string::npos || start >= line.size() || line[start] != '<')
        return true;
    // The reader takes the fourth field up to the next "|".
    size_t end = line.find('|', start);
    size_t close = line.find('>', start + 1);
    if (close == std::string::npos || (end != std::string::npos && close > end))
        return true;
    std::string claimed = line.substr(start + 1, close - start - 1);
    if (senderKnown && isUser(claimed, senderUid))
        return true;
    std::string mark = "(uid " + (senderKnown ? std::to_string(senderUid) : std::string("unknown")) + ") ";
    if (start < header.size())
        header.insert(start, mark);
    else
        text.insert(start - header.size(), mark);
    return true;
}

} // namespace vrt::log::detail
