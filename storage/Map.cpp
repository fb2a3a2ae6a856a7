/*
 * Supplies the parts of the map that do not depend on its value type: raw memory blocks linked
 * into a chain, and the hashes of narrow and wide string keys.
 */
#include "Map.h"

#include <cwchar>

CPlex *CPlex::Create(CPlex *&head, unsigned int count, unsigned int size)
{
    void *p = ::operator new(sizeof(CPlex) + static_cast<size_t>(count) * size, std::nothrow);
    if (!p)
        return nullptr;
    CPlex *block = static_cast<CPlex *>(p);
    block->pNext = head;
    head = block;
    return block;
}

void CPlex::FreeDataChain()
{
    CPlex *block = this;
    while (block) {
        CPlex *next = block->pNext;
        ::operator delete(static_cast<void *>(block));
        block = next;
    }
}

namespace {

template <typename Ch> unsigned int sampledFnv1(const Ch *key, size_t length)
{
    unsigned int h = 0x811C9DC5u;
    // A 9-character key gives step 1 and is read in full; 10 characters give step 2 and five
    // samples, 100 give step 11 and ten.
    size_t step = length / 10 + 1;
    for (size_t i = 0; i < length; i += step)
        h = (h * 16777619u) ^ static_cast<unsigned int>(static_cast<int>(key[i]));
    return h;
}

} // namespace

template <> unsigned int HashKey<const char *>(const char *key)
{
    // Null hashes like the empty string, whose loop never runs.
    if (!key)
        return 0x811C9DC5u;
    // Bytes are taken as signed: 0x80 and up XOR as 0xFFFFFF80 and above.
    const signed char *p = reinterpret_cast<const signed char *>(key);
    return sampledFnv1(p, strlen(key));
}

template <> unsigned int HashKey<const wchar_t *>(const wchar_t *key)
{
    if (!key)
        return 0x811C9DC5u;
    return sampledFnv1(key, wcslen(key));
}
