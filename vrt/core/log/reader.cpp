/*
 * Turns the lines of a log stream into records and keeps those the filters let through. getLogs
 * drives the work: each line goes to the virtual parse, which LegacyReader overrides to read its
 * own format, and then to filter. output prints what getLogs returns. The stream is shared state
 * and is read to its end, so a later call finds no lines unless the caller resets it.
 */
#include "log/reader.h"
#include "log/log.h"

#include <algorithm>
#include <cstring>
#include <locale>

namespace vrt::log {
namespace {

// The local time a partly or wholly parsed broken-down time stands for:
// what strptime filled in before it stopped is kept.
time_t parseLocal(const std::string &text, const char *format)
{
    struct tm t;
    // Fields strptime never reaches stay zero: a date alone means midnight, and text that matches
    // nothing becomes 1899-12-31, before the default start of 0.
    std::memset(&t, 0, sizeof t);
    (void)strptime(text.c_str(), format, &t);
    t.tm_isdst = 0;
    return mktime(&t);
}

std::string trimLine(const std::string &s)
{
    // This isspace overload takes a plain char, so bytes above 127 need no cast.
    std::locale loc;
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(s[b], loc))
        ++b;
    while (e > b && std::isspace(s[e - 1], loc))
        --e;
    return s.substr(b, e - b);
}

} // namespace

bool Reader::Filters::parseTime(const std::string &text, time_t &when)
{
    if (text.empty())
        return false;
    struct tm t;
    std::memset(&t, 0, sizeof t);
    // On failure `when` is untouched, so a filter keeps its earlier limit.
    if (!strptime(text.c_str(), "%d.%m.%Y:%H:%M:%S", &t))
        return false;
    t.tm_isdst = 0;
    when = mktime(&t);
    return true;
}

bool Reader::Filters::setStartTime(const std::string &text)
{
    return parseTime(text, start);
}

bool Reader::Filters::setEndTime(const std::string &text)
{
    return parseTime(text, end);
}

bool Reader::Filters::addPriority(const std::string &name)
{
    int code = get_priority_code(name.c_str());
    if (code < 0)
        return false;
    priorities.insert(code);
    return true;
}

std::string Reader::Record::getDateTime() const
{
    struct tm t;
    char buf[64];
    // buf is unspecified when strftime returns 0, so that case must not reach the return below.
    if (!localtime_r(&when, &t) || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t) == 0)
        return {};
    return buf;
}

Reader::Reader(std::istream &input, const Filters &f) : in(input), filters(f) {}

Reader::~Reader() = default;

std::vector<Reader::Record> Reader::getLogs() const
{
    std::vector<Record> out;
    std::string line;
    while (std::getline(in, line)) {
        // Fresh for each line, because a parse that fails may already have set some fields.
        Record r;
        if (parse(line, r) && filter(r))
            out.push_back(r);
    }
    return out;
}

int Reader::output(std::ostream &out) const
{
    for (const Record &r : getLogs()) {
        out << r.getDateTime() << " | " << get_priority_name(r.priority) << " | " << r.user << " | " << r.text
            << '\n';
        out.flush();
    }
    return 0;
}

bool Reader::filter(const Record &r) const
{
    if (r.when < filters.start || r.when > filters.end)
        return false;
    if (!filters.priorities.empty() && !filters.priorities.count(r.priority))
        return false;
    if (filters.user.empty() || filters.user == "root")
        return true;
    return r.user == filters.user;
}

bool Reader::parse(const std::string &line, Record &r) const
{
    std::vector<std::string> pieces;
    size_t from = 0;
    for (;;) {
        size_t bar = line.find('|', from);
        pieces.push_back(trimLine(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from)));
        if (bar == std::string::npos)
            break;
        from = bar + 1;
    }
    if (pieces.size() < 4)
        return false;
    // The fraction is cut off first: "10:20:30.123456" is read as "10:20:30". Without a dot, the
    // whole field is used.
    r.when = parseLocal(pieces[0].substr(0, pieces[0].find('.')), "%Y-%m-%d %H:%M:%S");
    r.priority = get_priority_code(pieces[2].c_str());
    std::string &text = pieces[3];
    size_t close = text.find('>');
    if (!text.empty() && text[0] == '<' && close != std::string::npos) {
        r.user = text.substr(1, close - 1);
        // Skips the bracket and the space after it: in "<bob> hi" close is 4, so six characters go
        // and "hi" stays.
        text.erase(0, std::min(text.size(), close + 2));
    } else {
        r.user = "system";
    }
    r.text = text;
    return true;
}

LegacyReader::~LegacyReader() = default;

// For "01.05.2024 10:20:30 app: [ 5 ] D <bob> hi" the second space ends the time, 'D' gives
// priority 7, the user is "bob" and the text "hi".
bool LegacyReader::parse(const std::string &line, Record &r) const
{
    size_t first = line.find(' ');
    if (first == std::string::npos)
        return false;
    size_t second = line.find(' ', first + 1);
    if (second == std::string::npos)
        return false;
    r.when = parseLocal(line.substr(0, second), "%d.%m.%Y %H:%M:%S");
    std::string rest = line.substr(second + 1);
    size_t colon = rest.find(": ");
    if (rest.size() < 3 || colon == std::string::npos)
        return false;
    size_t pos = colon + 2;
    while (pos < rest.size() && rest[pos] == ' ')
        ++pos;
    size_t open = rest.find("[ ", pos);
    if (open != std::string::npos) {
        size_t close = rest.find(" ]", open + 2);
        if (close == std::string::npos)
            return false;
        // Leaves pos just after the bracket, so the search below finds the space before the kind
        // letter.
        pos = close + 2;
    }
    size_t space = rest.find(' ', pos);
    // A line that ends before its kind letter says nothing.
    if (space == std::string::npos || space + 1 >= rest.size())
        return false;
    char kind = rest[space + 1];
    r.priority = kind == '!' ? 3 : kind == 'D' ? 7 : 6;
    size_t lt = rest.find('<', space);
    size_t gt = lt == std::string::npos ? std::string::npos : rest.find('>', lt + 1);
    if (gt == std::string::npos) {
        r.user = "system";
        // The check above ensures space + 2 is at most the size, where substr gives an empty
        // string.
        r.text = rest.substr(space + 2);
    } else {
        r.user = rest.substr(lt + 1, gt - lt - 1);
        // substr throws past the end, so the clamp is needed when the line stops at '>'.
        r.text = rest.substr(std::min(rest.size(), gt + 2));
    }
    return true;
}

} // namespace vrt::log
