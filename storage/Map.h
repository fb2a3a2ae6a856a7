// String-keyed hash maps with a fixed table (17 buckets unless set
// otherwise) and assocs carved from blocks of a CPlex chain.
#pragma once

#include "String.h"

#include <new>
#include <cstring>

// One block of a chain: the next block, then the element storage.
struct CPlex {
    CPlex *pNext;
    // The elements start right behind the header as raw memory; whoever uses them runs the
    // constructors and destructors.
    void *data() { return this + 1; }
    // A new block for `count` elements of `size` bytes at the front of the
    // chain; null when memory runs out.
    static CPlex *Create(CPlex *&head, unsigned int count, unsigned int size);
    // Frees this block and those linked after it without destroying any elements, so
    // CMap::RemoveAll destroys keys and values first.
    void FreeDataChain();
};

// Sampled FNV-1: every character of short keys, about ten of long ones.
template <typename ARG_KEY> unsigned int HashKey(ARG_KEY key);
template <> unsigned int HashKey<const char *>(const char *key);
template <> unsigned int HashKey<const wchar_t *>(const wchar_t *key);

inline bool CompareElements(const CStringA &key, const char *text) { return key == text; }

template <class KEY, class ARG_KEY, class VALUE, class ARG_VALUE> class CMap {
public:
    struct CPair {
        KEY key;
        VALUE value;
    };

    // A block size of 0 becomes 10, because FindOrInsert takes an assoc from each new block
    // without checking that it holds one.
    explicit CMap(unsigned int blockSize = 10) : m_nBlockSize(blockSize ? blockSize : 10) {}
    ~CMap() { RemoveAll(); }
    CMap(const CMap &) = delete;
    CMap &operator=(const CMap &) = delete;

    unsigned int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    unsigned int GetHashTableSize() const { return m_nHashTableSize; }

    // Throws std::bad_alloc when a new key cannot be stored.
    VALUE &operator[](ARG_KEY key)
    {
        // An absent key is inserted with a value-initialised VALUE, so even reading through this
        // operator can grow the map.
        CAssoc *assoc = FindOrInsert(key);
        if (!assoc)
            throw std::bad_alloc();
        return assoc->value;
    }
    // False when a new key cannot be stored.
    bool SetAt(ARG_KEY key, ARG_VALUE value)
    {
        CAssoc *assoc = FindOrInsert(key);
        if (!assoc)
            return false;
        assoc->value = value;
        return true;
    }
    // Never inserts; on a miss the caller's value stays as it was.
    bool Lookup(ARG_KEY key, VALUE &value) const
    {
        unsigned int bucket, hash;
        CAssoc *assoc = GetAssocAt(key, bucket, hash);
        if (!assoc)
            return false;
        value = assoc->value;
        return true;
    }
    // The pair is the stored one, not a copy. It stays put until RemoveAll, since assocs never
    // move between blocks. Its value may be changed in place, but its key must keep matching the
    // stored hash.
    CPair *PLookup(ARG_KEY key) const
    {
        unsigned int bucket, hash;
        return GetAssocAt(key, bucket, hash);
    }
    // Meant for an empty map, because the old table is dropped without visiting its assocs. With
    // allocate false only the size is recorded, and the first insertion creates the table.
    void InitHashTable(unsigned int size, bool allocate = true)
    {
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        if (allocate && size)
            m_pHashTable = new (std::nothrow) CAssoc *[size]();
        // Set even when the allocation failed, so the modulo in GetAssocAt never divides by zero
        // and a later insertion can try again with the same size.
        m_nHashTableSize = size ? size : 17;
    }
    void RemoveAll()
    {
        // Keys and values were built by placement new inside raw blocks, so they are destroyed by
        // hand before the blocks go. Assocs on the free list hold no objects and are not reached
        // from any bucket.
        if (m_pHashTable) {
            for (unsigned int i = 0; i < m_nHashTableSize; ++i)
                for (CAssoc *a = m_pHashTable[i]; a; a = a->pNext) {
                    a->key.~KEY();
                    a->value.~VALUE();
                }
        }
        delete[] m_pHashTable;
        m_pHashTable = nullptr;
        m_nCount = 0;
        // The free list points into the blocks, so it is dropped together with them. The bucket
        // count survives, and the map can be filled again.
        m_pFreeList = nullptr;
        if (m_pBlocks)
            m_pBlocks->FreeDataChain();
        m_pBlocks = nullptr;
    }
    // Starts a walk in bucket order, which has nothing to do with the order of insertion.
    CPair *PGetFirstAssoc() const
    {
        if (!m_pHashTable)
            return nullptr;
        for (unsigned int i = 0; i < m_nHashTableSize; ++i)
            if (m_pHashTable[i])
                return m_pHashTable[i];
        return nullptr;
    }
    CPair *PGetNextAssoc(const CPair *pair) const
    {
        const CAssoc *assoc = static_cast<const CAssoc *>(pair);
        if (assoc->pNext)
            return assoc->pNext;
        // The bucket is worked out again from the stored hash: with 17 buckets, hash 40 lies in
        // bucket 6, so the search goes on from bucket 7.
        for (unsigned int i = assoc->nHashValue % m_nHashTableSize + 1; i < m_nHashTableSize; ++i)
            if (m_pHashTable[i])
                return m_pHashTable[i];
        return nullptr;
    }

    struct CAssoc : CPair {
        CAssoc *pNext;
        // The full hash, not the bucket number. It spares most text comparisons within a bucket
        // and lets PGetNextAssoc find its place.
        unsigned int nHashValue;
    };
    CAssoc *GetAssocAt(ARG_KEY key, unsigned int &bucket, unsigned int &hash) const
    {
        hash = HashKey<ARG_KEY>(key);
        bucket = hash % m_nHashTableSize;
        // Hash and bucket are already set at this point, because FindOrInsert goes on to use them
        // after creating the table with the same size.
        if (!m_pHashTable)
            return nullptr;
        for (CAssoc *a = m_pHashTable[bucket]; a; a = a->pNext)
            if (a->nHashValue == hash && CompareElements(a->key, key))
                return a;
        return nullptr;
    }

private:
    CAssoc *FindOrInsert(ARG_KEY key)
    {
        unsigned int bucket, hash;
        CAssoc *assoc = GetAssocAt(key, bucket, hash);
        if (assoc)
            return assoc;
        if (!m_pHashTable) {
            InitHashTable(m_nHashTableSize);
            if (!m_pHashTable)
                return nullptr;
        }
        if (!m_pFreeList) {
            CPlex *block = CPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CAssoc));
            if (!block)
                return nullptr;
            // Threaded backwards so that they are handed out in address order.
            CAssoc *a = static_cast<CAssoc *>(block->data()) + m_nBlockSize - 1;
            for (unsigned int i = 0; i < m_nBlockSize; ++i, --a) {
                a->pNext = m_pFreeList;
                m_pFreeList = a;
            }
        }
        assoc = m_pFreeList;
        // pNext links free assocs as well as bucket chains, so the free list must advance before
        // the field is reused below.
        m_pFreeList = m_pFreeList->pNext;
        new (&assoc->key) KEY(key);
        new (&assoc->value) VALUE();
        ++m_nCount;
        assoc->nHashValue = hash;
        // New assocs go to the front of their bucket.
        assoc->pNext = m_pHashTable[bucket];
        m_pHashTable[bucket] = assoc;
        return assoc;
    }

    // Null until the first insertion or an allocating InitHashTable, and again after RemoveAll.
    CAssoc **m_pHashTable = nullptr;
    unsigned int m_nHashTableSize = 17;
    unsigned int m_nCount = 0;
    CAssoc *m_pFreeList = nullptr;
    CPlex *m_pBlocks = nullptr;
    unsigned int m_nBlockSize;
};
