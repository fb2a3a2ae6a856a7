/*
 * Each node carries one unsigned long, and a POSITION is the node's own address, so stepping,
 * reading and removing need no search. The string list keeps the address of a heap copy in that
 * word, and RemoveAt hands the word to the virtual DeleteData to release it.
 */
#include "List.h"

#include <new>

CBaseList::~CBaseList() { RemoveAll(); }

void CBaseList::DeleteData(unsigned long) {}

unsigned long CBaseList::GetNext(POSITION &position) const
{
    // The position must not be null. It moves on before the data is returned, so the caller may
    // remove the node just read; after the last node it is null.
    CNode *node = reinterpret_cast<CNode *>(position);
    position = reinterpret_cast<POSITION>(node->pNext);
    return node->data;
}

unsigned long CBaseList::GetAt(POSITION position) const { return reinterpret_cast<CNode *>(position)->data; }

unsigned long CBaseList::GetTail() const { return m_pNodeTail->data; }

CBaseList::CNode *CBaseList::NewNode(CNode *prev, CNode *next, unsigned long element)
{
    CNode *node = new (std::nothrow) CNode{next, prev, element};
    if (!node)
        return nullptr;
    if (prev)
        prev->pNext = node;
    else
        m_pNodeHead = node;
    if (next)
        next->pPrev = node;
    else
        m_pNodeTail = node;
    ++m_nCount;
    return node;
}

POSITION CBaseList::AddTail(unsigned long element) { return reinterpret_cast<POSITION>(NewNode(m_pNodeTail, nullptr, element)); }

void CBaseList::RemoveAt(POSITION position)
{
    CNode *node = reinterpret_cast<CNode *>(position);
    if (!node)
        return;
    if (node->pPrev)
        node->pPrev->pNext = node->pNext;
    else
        m_pNodeHead = node->pNext;
    if (node->pNext)
        node->pNext->pPrev = node->pPrev;
    else
        m_pNodeTail = node->pPrev;
    --m_nCount;
    // Saved because the node is gone when DeleteData runs.
    unsigned long data = node->data;
    delete node;
    DeleteData(data);
}

void CBaseList::RemoveAll()
{
    while (m_pNodeTail)
        RemoveAt(reinterpret_cast<POSITION>(m_pNodeTail));
}

// Emptied here because in the base destructor virtual calls no longer reach this class's
// DeleteData, and the copies would leak.
CStringList::~CStringList() { RemoveAll(); }

POSITION CStringList::AddTail(const CStringA &text)
{
    CStringA *copy = new (std::nothrow) CStringA(text);
    if (!copy)
        return nullptr;
    POSITION position = CBaseList::AddTail(reinterpret_cast<unsigned long>(copy));
    if (!position)
        delete copy;
    return position;
}

void CStringList::DeleteData(unsigned long element) { delete reinterpret_cast<CStringA *>(element); }
