// A stream over fixed pieces of bytes for the HTTP parser's tests and
// benchmarks: each readSome returns at most the rest of the current piece,
// and reading past the last piece fails as a closed connection does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testing_http {

class EndOfStream : public std::runtime_error {
public:
    EndOfStream() : std::runtime_error("end of stream") {}
};

class PieceStream {
public:
    explicit PieceStream(std::vector<std::string> pieces) : _pieces(std::move(pieces)) {}

    std::size_t readSome(void *data, std::size_t size)
    {
        while (_piece < _pieces.size() && _offset == _pieces[_piece].size()) {
            ++_piece;
            _offset = 0;
        }
        if (_piece == _pieces.size())
            throw EndOfStream();
        const std::string &piece = _pieces[_piece];
        const std::size_t n = std::min(size, piece.size() - _offset);
        std::memcpy(data, piece.data() + _offset, n);
        _offset += n;
        ++reads;
        return n;
    }

    // Bytes not yet read.
    std::string rest() const
    {
        std::string out;
        for (std::size_t i = _piece; i < _pieces.size(); ++i)
            out += _pieces[i].substr(i == _piece ? _offset : 0);
        return out;
    }

    int reads = 0;

private:
    std::vector<std::string> _pieces;
    std::size_t _piece = 0;
    std::size_t _offset = 0;
};

} // namespace testing_http
