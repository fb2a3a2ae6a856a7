#include "QueryCommand.h"

#include "ChildProcess.h"

#include "log/log.h"
#include "log/server.h"
#include "vrtcore_settings.h"

#include <unistd.h>

#include <cctype>
#include <string_view>
#include <vector>

namespace vrtd {

namespace {

struct AllowedQuery {
    const char *line;
    const char *program;
    std::vector<const char *> argv;
    // The line filter of the command line: a line passes when it holds one
    // of these texts (grep -E over alternatives without other operators).
    std::vector<std::string_view> keep;
};

const std::vector<AllowedQuery> &allowedQueries()
{
    // The tool runs as the service (root): the command line's "sudo" is not
    // needed.
    static const std::vector<AllowedQuery> queries = {
        {vrt::settings::kPasswordPolicyQuery,
         "/opt/duskhold/bin/dhpolctl",
         {"dhpolctl", "-lp", "users", nullptr},
         {"passwd_strength ", " min_passwd_size"}},
    };
    return queries;
}

const AllowedQuery *findQuery(const std::string &line)
{
    for (const AllowedQuery &query : allowedQueries())
        if (line == query.line)
            return &query;
    return nullptr;
}

// Beyond this the output is not that of the policy tool.
constexpr size_t kOutputLimit = 64 * 1024;
// The service reads the output in pieces of at most this many bytes; a
// longer line counts as several.
constexpr size_t kPieceSize = 1024 - 1;

std::vector<std::string> outputLines(const std::string &output)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        end = end == std::string::npos ? output.size() : end + 1;
        lines.push_back(output.substr(start, end - start));
        start = end;
    }
    return lines;
}

bool kept(const AllowedQuery &query, const std::string &line)
{
    std::string_view text(line);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    for (std::string_view part : query.keep)
        if (text.find(part) != std::string_view::npos)
            return true;
    return false;
}

int valueOf(const AllowedQuery &query, const std::string &output)
{
    std::string value;
    for (const std::string &line : outputLines(output)) {
        if (!kept(query, line))
            continue;
        for (size_t at = 0; at < line.size(); at += kPieceSize) {
            std::string piece;
            for (char c : line.substr(at, kPieceSize))
                if (!std::isspace(static_cast<unsigned char>(c)))
                    piece += c;
            const size_t equals = piece.find('=');
            if (equals == std::string::npos) {
                vrt::log::info("No command \"%s\"") % query.line;
                return kQueryNoValue;
            }
            value += piece.substr(equals + 1);
        }
    }
    if (value.empty())
        return kQueryNoValue;
    return std::stoi(value);
}

} // namespace

bool isAllowedQuery(const std::string &line)
{
    return findQuery(line) != nullptr;
}

int queryValue(const std::string &line, const std::string &output)
{
    const AllowedQuery *query = findQuery(line);
    return query ? valueOf(*query, output) : kQueryNoValue;
}

int runQuery(const std::string &line, std::chrono::milliseconds timeout, std::optional<uid_t> requester, int cancel)
{
    const AllowedQuery *query = findQuery(line);
    if (!query) {
        vrt::log::About(requester).info("No command \"%s\"") % line;
        return kQueryNoValue;
    }
    char *const *argv = const_cast<char *const *>(query->argv.data());
    char *const environment[] = {nullptr};
    ChildResult child = runChild(
        [&] {
            execve(query->program, argv, environment);
            return 127;
        },
        kOutputLimit, timeout, cancel);
    // The exit status says nothing about the value: only the output counts.
    if (!child.finished) {
        vrt::log::About(requester).warning("The query \"%s\" gave no answer in time") % query->line;
        return kQueryNoValue;
    }
    return valueOf(*query, child.output);
}

} // namespace vrtd
