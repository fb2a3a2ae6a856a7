// Doubly linked lists with opaque positions. A position stays valid until
// its own node is removed; positions are the device and container handles
// the library hands to its callers.
#pragma once

#include "String.h"

struct __POSITION {};
typedef __POSITION *POSITION;

class CBaseList {
public:
    CBaseList() = default;
    virtual ~CBaseList();
    CBaseList(const CBaseList &) = delete;
    CBaseList &operator=(const CBaseList &) = delete;

    unsigned int GetCount() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    POSITION GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
    POSITION GetTailPosition() const { return reinterpret_cast<POSITION>(m_pNodeTail); }
    unsigned long GetNext(POSITION &position) const;
    unsigned long GetAt(POSITION position) const;
    unsigned long GetTail() const;
    // Null when no node could be allocated.
    POSITION AddTail(unsigned long element);
    void RemoveAt(POSITION position);
    void RemoveAll();

protected:
    // Runs for every element that leaves the list; the base list owns nothing.
    virtual void DeleteData(unsigned long element);

private:
    struct CNode {
        CNode *pNext;
        CNode *pPrev;
        unsigned long data;
    };
    CNode *NewNode(CNode *prev, CNode *next, unsigned long element);

    unsigned int m_nCount = 0;
    CNode *m_pNodeHead = nullptr;
    CNode *m_pNodeTail = nullptr;
};

// Typed view of a list that never owns its elements.
template <typename T> class CList : public CBaseList {
public:
    ~CList() override { RemoveAll(); }
    T GetNext(POSITION &position) const { return fromData(CBaseList::GetNext(position)); }
    T GetAt(POSITION position) const { return fromData(CBaseList::GetAt(position)); }
    T GetTail() const { return fromData(CBaseList::GetTail()); }
    POSITION AddTail(T element) { return CBaseList::AddTail(toData(element)); }

private:
    template <typename U = T> static unsigned long toData(U v) { return (unsigned long)(v); }
    template <typename U = T> static U fromData(unsigned long v) { return (U)(v); }
};

// A list of strings that owns a copy of each.
class CStringList : public CBaseList {
public:
    ~CStringList() override;
    POSITION AddTail(const CStringA &text);
    CStringA &GetNext(POSITION &position) const { return *reinterpret_cast<CStringA *>(CBaseList::GetNext(position)); }
    CStringA &GetAt(POSITION position) const { return *reinterpret_cast<CStringA *>(CBaseList::GetAt(position)); }
    CStringA &GetTail() const { return *reinterpret_cast<CStringA *>(CBaseList::GetTail()); }

protected:
    void DeleteData(unsigned long element) override;
};
