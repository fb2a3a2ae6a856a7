// The option list of a control protocol's Configure packets: an ordered map
// from option type to a value of 0, 2 or 4 bytes. Serialised in ascending
// type order as type, length (value size + 2) and the value big-endian.
#pragma once

#include "v3_assert.h"

#include <cstdint>
#include <map>
#include <string>

namespace PPP {

struct SubprotoOption {
    int size = 0; // 0, 2 or 4 bytes on the wire
    uint32_t value = 0;

    bool operator==(const SubprotoOption &o) const { return size == o.size && value == o.value; }
    bool operator!=(const SubprotoOption &o) const { return !(*this == o); }
};

template <typename Type, int TypeSize>
class SubprotoOptions {
public:
    static_assert(TypeSize == 1 || TypeSize == 2, "option type fields are 1 or 2 bytes");
    using Map = std::map<Type, SubprotoOption>;

    // Programming errors only: the node builds its own lists.
    void add(Type type, int size, uint32_t value)
    {
        V3_ASSERT_MSG(m_rawOptions.find(type) == m_rawOptions.end(), "cannot add duplicate subproto option %d",
                   static_cast<int>(type));
        m_rawOptions[type] = SubprotoOption{size, value};
    }
    void add_empty(Type type) { add(type, 0, 0); }

    bool has(Type type) const { return m_rawOptions.find(type) != m_rawOptions.end(); }
    const SubprotoOption *find(Type type) const
    {
        auto it = m_rawOptions.find(type);
        return it == m_rawOptions.end() ? nullptr : &it->second;
    }
    bool empty() const { return m_rawOptions.empty(); }
    void clear() { m_rawOptions.clear(); }
    const Map &options() const { return m_rawOptions; }

    std::string serialize() const
    {
        std::string out;
        for (const auto &o : m_rawOptions) {
            const int size = o.second.size;
            V3_ASSERT_MSG(size <= 257, "option size %d is too big", size);
            V3_ASSERT_MSG(size == 0 || size == 2 || size == 4, "options of size %d are not supported", size);
            putBig(&out, static_cast<uint32_t>(o.first), TypeSize);
            out.push_back(static_cast<char>(size + 2));
            putBig(&out, o.second.value, size);
        }
        return out;
    }

    static bool optionMapsEqual(const SubprotoOptions &a, const SubprotoOptions &b)
    {
        return a.m_rawOptions == b.m_rawOptions;
    }

protected:
    // Keeps the first occurrence of a type: a received list may repeat one.
    void addParsed(Type type, int size, uint32_t value) { m_rawOptions.emplace(type, SubprotoOption{size, value}); }

    static void putBig(std::string *out, uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; --i)
            out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }

    Map m_rawOptions;
};

} // namespace PPP
