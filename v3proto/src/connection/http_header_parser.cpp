/*
 * Finds where the proxy's answer ends while its bytes come in over several reads, and separately
 * turns a header block into a name-to-value map. Each add appends its bytes and runs evaluate
 * until the answer is complete or refused; from then on bytes are only stored, and takeRest hands
 * over what lies past the body. The map splits lines by itself and shares no state with
 * HttpAnswer.
 */
#include "connection/http_header_parser.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace V3Proto {

// Names are kept as spelled, so lookups are case sensitive. A repeated name joins its values with
// ";", except for the two proxy names, where the value becomes a bare "NTLM" without a token.
void HttpHeaderParser::parse_http_header(const std::string &text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        std::string clean;
        for (char c : line)
            if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
                clean.push_back(c);
        std::vector<std::string> pieces(1);
        for (char c : clean) {
            if (c == ':')
                pieces.emplace_back();
            else
                pieces.back().push_back(c);
        }
        if (pieces.size() != 2)
            continue;
        const std::string &name = pieces[0];
        const std::string &value = pieces[1];
        auto it = headers.find(name);
        if (it == headers.end()) {
            headers.emplace(name, value);
        } else if (name == "Proxy-Authenticate" || name == "proxy-Authorization") {
            // Several offered methods: only NTLM is of interest here.
            it->second = "NTLM";
        } else {
            it->second += ";" + value;
        }
    }
}

namespace {

bool sameNameNoCase(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both must end together, or a name that merely begins with the other would match.
    return i == a.size() && b[i] == 0;
}

std::string trimmed(const std::string &s)
{
    // The carriage return is cut too, since getline splits at the line feed only.
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

} // namespace

HttpAnswer::Progress HttpAnswer::add(const char *data, size_t len)
{
    if (m_progress != NeedMore) {
        m_bytes.append(data, len); // already past the answer
        return m_progress;
    }
    m_bytes.append(data, len);
    m_progress = evaluate();
    return m_progress;
}

HttpAnswer::Progress HttpAnswer::evaluate()
{
    // Done once per answer: when the block has been found m_headerEnd is nonzero, and later calls
    // only compare sizes.
    if (m_headerEnd == 0) {
        size_t crlf = m_bytes.find("\r\n\r\n");
        size_t lf = m_bytes.find("\n\n");
        size_t end = std::string::npos;
        if (crlf != std::string::npos)
            end = crlf + 4;
        // The earlier ending wins, so a "\n\n" inside the body cannot move the end that "\r\n\r\n"
        // has set.
        if (lf != std::string::npos && (end == std::string::npos || lf + 2 < end))
            end = lf + 2;
        if (end == std::string::npos)
            return m_bytes.size() > maxHeaderBytes ? Malformed : NeedMore;
        if (end > maxHeaderBytes)
            return Malformed;
        m_headerEnd = end;
        m_header = m_bytes.substr(0, end);

        // "HTTP/x.y NNN": the three digits stand at offsets 9 to 11.
        if (m_header.size() >= 12 && m_header.compare(0, 5, "HTTP/") == 0 && std::isdigit((unsigned char)m_header[9]) &&
            std::isdigit((unsigned char)m_header[10]) && std::isdigit((unsigned char)m_header[11]))
            m_status = (m_header[9] - '0') * 100 + (m_header[10] - '0') * 10 + (m_header[11] - '0');

        std::istringstream lines(m_header);
        std::string line;
        std::getline(lines, line); // the status line
        while (std::getline(lines, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos || !sameNameNoCase(trimmed(line.substr(0, colon)), "Content-Length"))
                continue;
            const std::string v = trimmed(line.substr(colon + 1));
            // Nine digits at most keep the number within 32 bits, so strtoul cannot overflow
            // before the limit is checked.
            if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
                return Malformed;
            m_bodyLength = std::strtoul(v.c_str(), nullptr, 10);
            if (m_bodyLength > maxBodyBytes)
                return Malformed;
        }
    }
    // With a block of 120 bytes and a length of 30 the answer is complete at 150 bytes; without a
    // Content-Length it is complete at the empty line.
    return m_bytes.size() >= m_headerEnd + m_bodyLength ? Complete : NeedMore;
}

std::string HttpAnswer::statusLine() const
{
    size_t eol = m_header.find_first_of("\r\n");
    return m_header.substr(0, eol);
}

std::string HttpAnswer::takeRest()
{
    if (m_progress != Complete)
        return std::string();
    std::string rest = m_bytes.substr(m_headerEnd + m_bodyLength);
    // The rest is cut off here, so a second call returns nothing unless more bytes were added.
    m_bytes.resize(m_headerEnd + m_bodyLength);
    return rest;
}

} // namespace V3Proto
