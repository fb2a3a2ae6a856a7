// The proxy's answers to CONNECT, as bytes arrive on the socket: where the
// header block ends, how long a body follows, and the header lines as a
// name-to-value map for the NTLM challenge.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace V3Proto {

// A small header reader. Blanks are removed from every line before it is cut
// at colons, so "Proxy-Authenticate: NTLM <token>" is kept under
// "Proxy-Authenticate" as "NTLM<token>"; a header whose value holds a colon,
// and the status line, are skipped. The caller stores the status under
// "HTTP" and sets the bad-header flag.
class HttpHeaderParser {
public:
    void parse_http_header(const std::string &text);

    std::map<std::string, std::string> headers;
    bool badHeader = false;
};

// One answer of the proxy, gathered from successive reads. The header block
// ends at the first empty line; a Content-Length body follows it. Bytes
// beyond the answer belong to what comes next (the record stream after a
// 200 answer).
class HttpAnswer {
public:
    // A header block longer than this is no proxy answer.
    static constexpr size_t maxHeaderBytes = 16384;
    // Nor a body longer than this.
    static constexpr size_t maxBodyBytes = 1 << 20;

    enum Progress { NeedMore, Complete, Malformed };

    // Takes the bytes of one read; Complete once headers and body are in.
    Progress add(const char *data, size_t len);
    Progress progress() const { return m_progress; }

    // Valid once complete: the status (0 when the status line is not
    // "HTTP/x.y NNN"), the header block with its empty line, and the bytes
    // that came after the answer.
    int status() const { return m_status; }
    const std::string &headerBlock() const { return m_header; }
    std::string statusLine() const;
    std::string takeRest();

private:
    Progress evaluate();

    std::string m_bytes;
    std::string m_header;
    size_t m_headerEnd = 0; // 0 while the block is incomplete
    size_t m_bodyLength = 0;
    int m_status = 0;
    Progress m_progress = NeedMore;
};

} // namespace V3Proto
