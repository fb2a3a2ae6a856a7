// Input fed to a stream reader a few bytes at a time, so that the fuzz
// targets reach every split of a request across reads; the end of the
// input is an exception the target catches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fuzz {

class EndOfStream : public std::runtime_error {
public:
    EndOfStream() : std::runtime_error("end") {}
};

class StepStream {
public:
    StepStream(const std::string &bytes, std::size_t step) : _bytes(bytes), _step(step) {}
    std::size_t readSome(void *data, std::size_t size)
    {
        if (_offset == _bytes.size())
            throw EndOfStream();
        const std::size_t n = std::min({_step, size, _bytes.size() - _offset});
        std::memcpy(data, _bytes.data() + _offset, n);
        _offset += n;
        return n;
    }

private:
    const std::string &_bytes;
    std::size_t _step;
    std::size_t _offset = 0;
};

} // namespace fuzz
