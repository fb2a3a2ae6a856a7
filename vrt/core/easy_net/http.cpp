/*
 * Builds and serializes HTTP/1.1 messages in memory, splits URLs into the parts a request needs,
 * and parses messages that arrive in pieces. Parser appends incoming bytes to one buffer, and its
 * stages run as far as those bytes allow, writing the first line, headers and body into the
 * caller's Message. The headers decide how the body ends: by status, chunking, length or the close
 * of the connection, and in that last case the content appears only after finish. Exceeded bounds
 * raise exceptions, while false from complete means that more bytes are needed.
 */
#include "easy_net/http.h"

#include "messages/constant_tables.h"

#include <boost/regex.hpp>

#include <cctype>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <stdexcept>

namespace easy_net::http {

namespace {

std::string lineTooLong() {
    return "HTTP line longer than " + std::to_string(vrt::settings::kHttpMaxLine) + " bytes";
}

std::string bodyTooLarge(size_t limit) { return "HTTP body larger than " + std::to_string(limit) + " bytes"; }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// The decimal number at the start of `text`; false when there is none.
// Raises std::out_of_range past 32 bits.
bool leadingDecimal(const std::string &text, uint32_t &value) {
    size_t i = 0;
    uint64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // The bound is tested after each digit, so v is at most 4294967295 before the next
        // multiplication and the 64-bit sum cannot wrap, however many digits follow.
        v = v * 10 + static_cast<unsigned>(text[i] - '0');
        if (v > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("number out of range: " + text);
        ++i;
    }
    value = static_cast<uint32_t>(v);
    return i > 0;
}

} // namespace

bool HeaderNameLess::operator()(const std::string &a, const std::string &b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char x = lowerAscii(a[i]), y = lowerAscii(b[i]);
        // Compared as unsigned, so bytes from 0x80 up sort after ASCII whether or not char is
        // signed.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // With a common prefix the shorter name comes first. Names that differ only in ASCII case are
    // equivalent here, so the map holds one entry for them.
    return a.size() < b.size();
}

const char *const Message::LINE_BREAK = "\r\n";

std::string Message::getHeader(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// A repeated name replaces the earlier value, while the map key keeps the spelling it was first
// inserted with.
void Message::setHeader(const std::string &name, const std::string &value) { headers[name] = value; }

// Only the last coding in the list counts. For "gzip, chunked" the text up to the comma is erased,
// the blanks are trimmed from " chunked", and the rest matches.
bool Message::isChunked() const {
    std::string coding = getTransferEncoding();
    size_t comma = coding.rfind(',');
    if (comma != std::string::npos) coding.erase(0, comma + 1);
    size_t b = coding.find_first_not_of(" \t");
    size_t e = coding.find_last_not_of(" \t");
    if (b == std::string::npos) return false;
    return equalsNoCase(coding.substr(b, e - b + 1), "chunked");
}

unsigned int Message::getContentLength() const {
    uint32_t value = 0;
    if (hasHeader("Content-Length") && leadingDecimal(getHeader("Content-Length"), value)) return value;
    return static_cast<unsigned int>(content.size());
}

void Message::setContentLength(unsigned int length) { setHeader("Content-Length", std::to_string(length)); }

void Message::setContent(const std::string &body) {
    content = body;
    setContentLength(static_cast<unsigned int>(content.size()));
}

void Message::setContent(std::string &&body) {
    content = std::move(body);
    setContentLength(static_cast<unsigned int>(content.size()));
}

void Message::addContent(const std::string &more) {
    content += more;
    setContentLength(static_cast<unsigned int>(content.size()));
}

// Content-Length is written as the headers hold it, not computed here; setContent and addContent
// are what keep it in step with the body.
std::string Message::stringify() const {
    std::string out = getHeadline();
    out += LINE_BREAK;
    for (const auto &[name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += LINE_BREAK;
    }
    out += LINE_BREAK;
    out += content;
    return out;
}

std::string Message::encodeBase64(const std::string &bytes) {
    const char *alphabet = vrt::tables::kBase64Alphabet;
    std::string out;
    // Four characters for each group of three bytes, rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                     static_cast<uint8_t>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes may remain. The two bytes 0x4D 0x61 give v = 0x4D6100, hence the indexes
    // 19, 22 and 4 and then one "="; a single byte gives two characters and "==".
    size_t rest = bytes.size() - i;
    if (rest) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Request::Request(const std::string &method_, const Url &url, const std::string &body) : method(method_) {
    protocol = "HTTP/1.1";
    setUrl(url);
    // An empty body adds no Content-Length header at all, rather than one of 0.
    if (!body.empty()) setContent(body);
}

std::string Request::getHeadline() const { return method + " " + resource + " " + protocol; }

bool Request::setHeadline(const std::string &line) {
    static const boost::regex re(R"((?<method>\w+)\s+(?<resource>\S+)\s+(?<protocol>HTTP/[\d\.]+))");
    boost::smatch m;
    if (!boost::regex_match(line, m, re)) return false;
    method = m["method"];
    resource = m["resource"];
    protocol = m["protocol"];
    return true;
}

void Request::setUrl(const Url &url) {
    // The host keeps its ":port" suffix in the Host header, which is where getPort looks for it.
    setHost(url.host);
    scheme = url.scheme;
    resource = url.resource;
    if (!url.credentials.empty()) setAuthorization("Basic", url.credentials);
}

// "example.org:8080" gives 8080. Without a colon the scheme decides, and an empty scheme, as from
// a URL written without one, counts as port 80.
uint16_t Request::getPort() const {
    std::string host = getHost();
    size_t colon = host.find(':');
    if (colon == std::string::npos) return scheme == "https" ? 443 : 80;
    int port = std::stoi(host.substr(colon + 1));
    if (port < 0 || port > 65535) throw std::out_of_range("port out of range: " + host);
    return static_cast<uint16_t>(port);
}

void Request::setAuthorization(const std::string &type, const std::string &credentials) {
    setHeader("Authorization", type + " " + encodeBase64(credentials));
}

void Request::setProxyAuthorization(const std::string &type, const std::string &credentials) {
    setHeader("Proxy-Authorization", type + " " + encodeBase64(credentials));
}

Response::Response(unsigned int code, const std::string &body) : statusCode(code) {
    protocol = "HTTP/1.1";
    if (!body.empty()) setContent(body);
}

std::string Response::getHeadline() const {
    return protocol + " " + std::to_string(statusCode) + " " + statusMessage;
}

bool Response::setHeadline(const std::string &line) {
    static const boost::regex re(R"((?<protocol>HTTP/[\d\.]+)\s+(?<status_code>\d+)\s*(?<status_message>.*))");
    boost::smatch m;
    if (!boost::regex_match(line, m, re)) return false;
    uint32_t code = 0;
    // The pattern guarantees a digit, so the result needs no test. An oversized code raises here,
    // before any member has been changed.
    leadingDecimal(m["status_code"], code);
    statusCode = code;
    statusMessage = m["status_message"];
    protocol = m["protocol"];
    return true;
}

Url::Url(const std::string &text) {
    static const boost::regex re(R"(((?<scheme>http|https)://|//|/|)(?<host>[^/]+)(?<resource>/\S*)?)");
    boost::smatch m;
    if (!boost::regex_match(text, m, re)) throw std::runtime_error("invalid url format");
    scheme = m["scheme"];
    host = m["host"];
    resource = m["resource"];
    if (resource.empty()) resource = "/";
    // Runs before the credentials are cut off, so they are checked along with the host.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) throw std::runtime_error("invalid url format");
    size_t at = host.find('@');
    if (at != std::string::npos) {
        credentials = host.substr(0, at);
        host.erase(0, at + 1);
    }
}

// Only a reference to the message is kept: it must outlive the parser.
Parser::Parser(Message &message_, size_t maxBody_) : message(message_), maxBody(maxBody_) {}

bool Parser::pickLine(std::string &line, unsigned int length) {
    if (length == 0) {
        size_t pos = buffer.find("\r\n", std::max(start, scanned));
        if (pos == std::string::npos) {
            // A "\r" at the end may be the first half of the break.
            scanned = std::max(start, buffer.size() - (buffer.empty() ? 0 : 1));
            // One byte over the limit is allowed while waiting, since a line of the full length
            // may already have its "\r" in the buffer.
            if (pending() > vrt::settings::kHttpMaxLine + 1) throw std::length_error(lineTooLong());
            return false;
        }
        if (pos - start > vrt::settings::kHttpMaxLine) throw std::length_error(lineTooLong());
        line.assign(buffer, start, pos - start);
        start = pos + 2;
        scanned = start;
        return true;
    }
    // Too few bytes and a missing break both return false and consume nothing; advance tells the
    // second case by the amount pending.
    if (pending() < static_cast<size_t>(length) + 2 || buffer.compare(start + length, 2, "\r\n") != 0) return false;
    line.assign(buffer, start, length);
    start += static_cast<size_t>(length) + 2;
    scanned = start;
    return true;
}

bool Parser::pickHeadLine(std::string &line) {
    if (!pickLine(line, 0)) return false;
    headBytes += line.size() + 2;
    if (headBytes > vrt::settings::kHttpMaxHead)
        throw std::length_error("HTTP head longer than " + std::to_string(vrt::settings::kHttpMaxHead) + " bytes");
    return true;
}

void Parser::compact(bool always) {
    // With 100 bytes consumed and 300 pending nothing moves; with 300 consumed and 100 pending the
    // front is erased.
    if (start == 0 || (!always && start < pending())) return;
    buffer.erase(0, start);
    scanned -= std::min(scanned, start);
    start = 0;
}

bool Parser::complete(const char *data, unsigned int n) {
    // Bytes that arrive after completion are dropped without being buffered.
    if (stage == Done) return true;
    compact(false);
    buffer.append(data, n);
    return advance();
}

bool Parser::finish() {
    if (stage == ToClose) {
        // Removes the consumed head, so that the buffer is exactly the body when it is moved into
        // the message.
        compact(true);
        message.setContent(std::move(buffer));
        buffer.clear();
        stage = Done;
    }
    return stage == Done;
}

bool Parser::advance() {
    std::string line;
    // Lines that are no first line are skipped; all of them count against
    // the head's bound.
    while (stage == FirstLine) {
        if (!pickHeadLine(line)) return false;
        if (message.setHeadline(line)) stage = Headers;
    }
    while (stage == Headers) {
        if (!pickHeadLine(line)) return false;
        if (line.empty()) {
            // A request yields null here and takes the length branch. Without a Content-Length its
            // expected size is the content's current length, 0 for a fresh message, so it
            // completes at once.
            auto *response = dynamic_cast<Response *>(&message);
            unsigned code = response ? response->getStatusCode() : 0;
            if (response && (code / 100 == 1 || code == 204 || code == 304)) {
                stage = Done; // these statuses never carry a body
            } else if (message.isChunked()) {
                // A length sent beside chunking means nothing.
                message.setContent(std::string());
                stage = Chunked;
                // In the Chunked stage, 0 means that a size line comes next; any other value is
                // the size of the chunk whose data is awaited.
                expected = 0;
            } else if (response && !message.hasHeader("Content-Length")) {
                stage = ToClose;
            } else {
                expected = message.getContentLength();
                // Must come before the reserve below, which would otherwise allocate whatever
                // length was announced.
                if (expected > maxBody) throw std::length_error(bodyTooLarge(maxBody));
                stage = Sized;
                // One allocation for the announced body: the length is the
                // server's word, but within the caller's bound.
                compact(true);
                buffer.reserve(expected);
            }
            break;
        }
        size_t colon = line.find(':');
        // A line without a colon is skipped, though its bytes still count against the head's
        // bound.
        if (colon == std::string::npos) continue;
        // Blanks before the value are dropped, those after it are kept; "Name:" alone stores an
        // empty value.
        size_t value = line.find_first_not_of(" \t", colon + 1);
        message.setHeader(line.substr(0, colon), value == std::string::npos ? std::string() : line.substr(value));
    }
    if (stage == Sized) {
        if (pending() < expected) return false;
        // Bytes past the announced length belong to nothing: one request per
        // connection.
        compact(true);
        buffer.resize(expected);
        message.setContent(std::move(buffer));
        buffer.clear();
        stage = Done;
    }
    while (stage == Chunked) {
        if (expected == 0) {
            if (!pickLine(line, 0)) return false;
            if (line.empty()) {
                stage = Done;
                break;
            }
            uint64_t size = 0;
            size_t i = 0;
            for (; i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])); ++i) {
                char c = lowerAscii(line[i]);
                // Hexadecimal, after lowering the letter: "1A" gives 1, then 1 * 16 + 10 = 26.
                // Parsing stops at the first other character, so an extension after ";" is
                // ignored.
                size = size * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
                if (size > std::numeric_limits<uint32_t>::max()) throw std::out_of_range("chunk size out of range");
            }
            if (size == 0) {
                stage = Trailers;
                break;
            }
            // Compares with the room left instead of adding: with a bound of 100 and 90 bytes
            // held, a chunk over 10 raises. The min keeps the subtraction from wrapping below
            // zero.
            if (size > maxBody - std::min(maxBody, message.getContent().size()))
                throw std::length_error(bodyTooLarge(maxBody));
            expected = static_cast<uint32_t>(size);
        }
        if (!pickLine(line, expected)) {
            // Data that runs on past its chunk without the break never
            // becomes a chunk: hold no more of it than a body may have.
            if (pending() > maxBody + 2) throw std::length_error(bodyTooLarge(maxBody));
            return false;
        }
        // The chunk was taken by length, so it may itself contain "\r\n". Each addition also sets
        // Content-Length to the decoded size so far.
        message.addContent(line);
        expected = 0;
    }
    // Trailers are read up to the empty line and discarded, never stored as headers; they share
    // the head's byte count with the lines before the body.
    while (stage == Trailers) {
        if (!pickHeadLine(line)) return false;
        if (line.empty()) stage = Done;
    }
    if (stage == ToClose) {
        // The body stays in the buffer until finish, so its bound is checked here on every feed.
        if (pending() > maxBody) throw std::length_error(bodyTooLarge(maxBody));
        return false;
    }
    return stage == Done;
}

} // namespace easy_net::http
