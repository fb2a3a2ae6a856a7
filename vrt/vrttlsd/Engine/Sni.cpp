#include "Engine/Sni.h"

#include "Utils/Exceptions.h"

#include <algorithm>

namespace engine {

namespace {

constexpr std::size_t kRecordHeader = 5;
constexpr std::size_t kFirstRead = 2048;
constexpr uint8_t kHandshakeRecord = 0x16;
constexpr uint16_t kServerNameExtension = 0;
constexpr uint8_t kHostName = 0;

// A bounded reader over the hello: every field is read only when it lies
// wholly before `end`; a field that does not fit leaves the reader failed.
class Cursor {
public:
    Cursor(const uint8_t *data, std::size_t pos, std::size_t end) : _data(data), _pos(pos), _end(end) {}

    bool ok() const { return _ok; }
    std::size_t pos() const { return _pos; }
    bool atEnd() const { return !_ok || _pos >= _end; }

    std::size_t u8() { return number(1); }
    std::size_t u16() { return number(2); }
    std::size_t u24() { return number(3); }

    // The position after `n` bytes; the reader fails when they do not fit.
    std::size_t skip(std::size_t n)
    {
        if (!_ok || n > _end - _pos)
            _ok = false;
        else
            _pos += n;
        return _pos;
    }

private:
    std::size_t number(std::size_t width)
    {
        if (!_ok || width > _end - _pos) {
            _ok = false;
            return 0;
        }
        std::size_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | _data[_pos + i];
        _pos += width;
        return v;
    }

    const uint8_t *_data;
    std::size_t _pos;
    std::size_t _end;
    bool _ok = true;
};

// Whether the server_name extension data in [pos, end) is a list that fills
// it exactly, of entries that fill the list exactly; `name` takes the first
// host_name entry.
bool readServerNameList(const uint8_t *data, std::size_t pos, std::size_t end, std::string &name)
{
    Cursor extension(data, pos, end);
    const std::size_t listLength = extension.u16();
    if (!extension.ok() || extension.pos() + listLength != end)
        return false;
    Cursor entry(data, extension.pos(), end);
    bool found = false;
    while (!entry.atEnd()) {
        const std::size_t type = entry.u8();
        const std::size_t length = entry.u16();
        const std::size_t start = entry.pos();
        entry.skip(length);
        if (!entry.ok())
            return false;
        if (type == kHostName && !found) {
            name.assign(reinterpret_cast<const char *>(data + start), length);
            found = true;
        }
    }
    return true;
}

// Reads at most up to `capacity` bytes into `buffer` until it holds at least
// `target`. Piece by piece, so that the buffer holds exactly what has arrived,
// also when the stream fails.
void readUntil(coro::Stream<boost::asio::ip::tcp::socket> &socket, std::vector<uint8_t> &buffer, std::size_t target,
               std::size_t capacity)
{
    std::size_t n = buffer.size();
    buffer.resize(capacity);
    try {
        while (n < target)
            n += socket.readSome(buffer.data() + n, capacity - n);
    } catch (...) {
        buffer.resize(n);
        throw;
    }
    buffer.resize(n);
}

} // namespace

std::string serverNameFromRecord(const uint8_t *data, std::size_t size)
{
    Cursor record(data, 0, size);
    record.skip(3); // content type, version
    const std::size_t recordLength = record.u16();
    const std::size_t recordEnd = record.pos() + recordLength;
    if (!record.ok() || recordEnd > size)
        return {};

    // Handshake header: type (not examined), 24-bit length. The hello must
    // lie within the record.
    Cursor header(data, kRecordHeader, recordEnd);
    header.skip(1);
    const std::size_t helloLength = header.u24();
    const std::size_t helloEnd = header.pos() + helloLength;
    if (!header.ok() || helloEnd > recordEnd)
        return {};

    Cursor hello(data, header.pos(), helloEnd);
    hello.skip(2 + 32); // version, random
    const std::size_t sessionId = hello.u8();
    if (sessionId > 32)
        return {};
    hello.skip(sessionId);
    // Suites are two bytes each, and the null compression method is always
    // offered: lengths that break either are no hello's.
    const std::size_t suites = hello.u16();
    if (suites % 2 != 0)
        return {};
    hello.skip(suites);
    const std::size_t compressions = hello.u8();
    if (hello.ok() && compressions == 0)
        return {};
    hello.skip(compressions);
    if (hello.atEnd())
        return {}; // a hello without extensions
    const std::size_t extensionsLength = hello.u16();
    const std::size_t extensionsEnd = hello.pos() + extensionsLength;
    if (!hello.ok() || extensionsEnd != helloEnd)
        return {};

    // The whole extension block is checked before a name is handed out: a
    // hello whose lengths do not add up names nothing.
    Cursor extensions(data, hello.pos(), extensionsEnd);
    std::string name;
    while (!extensions.atEnd()) {
        const std::size_t type = extensions.u16();
        const std::size_t length = extensions.u16();
        const std::size_t start = extensions.pos();
        extensions.skip(length);
        if (!extensions.ok())
            return {};
        // An empty list or one without a host_name entry leaves the search
        // open for a later server_name.
        if (type == kServerNameExtension && name.empty() && !readServerNameList(data, start, start + length, name))
            return {};
    }
    return name;
}

std::string GetSNI(coro::Stream<boost::asio::ip::tcp::socket> &socket, std::vector<uint8_t> &buffer)
{
    if (buffer.size() < kRecordHeader)
        readUntil(socket, buffer, kRecordHeader, kFirstRead);

    if (buffer[0] != kHandshakeRecord)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__, "GetSNI: contentType != 0x16");

    const std::size_t recordLength = (std::size_t(buffer[3]) << 8) | buffer[4];
    if (recordLength > kMaxTlsRecordLength)
        throw utils::LogException<std::runtime_error>(__FILE__, __func__, __LINE__,
                                                      "GetSNI: record length " + std::to_string(recordLength) +
                                                          " exceeds the TLS limit");
    // The rest of the record and not a byte more: what follows belongs to
    // whoever serves the connection.
    const std::size_t whole = kRecordHeader + recordLength;
    if (buffer.size() < whole)
        readUntil(socket, buffer, whole, whole);
    return serverNameFromRecord(buffer.data(), buffer.size());
}

} // namespace engine
