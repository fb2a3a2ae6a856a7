// The storage library's own byte (UTF-8) and wide strings. Every copy owns
// its buffer; an empty string points at a shared static NUL that is never
// freed. Buffers are wiped before they are released, since PINs live in them.
#pragma once

#include <cstdarg>

// Two value-type strings, CStringA for UTF-8 bytes and CStringW for wide characters, share one
// buffer scheme and convert into each other through their constructors. After GetBuffer the caller
// writes the text and calls ReleaseBuffer before relying on the length. A failed allocation raises
// no exception: it leaves the string empty or, when appending, unchanged. Pointers from the
// conversion operators last only until the string is next changed.
class CStringA {
public:
    CStringA();
    CStringA(const CStringA &other);
    CStringA(char ch, int count);
    // A length of -1 means up to the NUL; an explicit length may take in NULs.
    CStringA(const char *text, int length = -1);
    CStringA(const wchar_t *text, int length = -1);
    virtual ~CStringA();

    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    operator const char *() const { return m_pchData ? m_pchData : s_achNull; }
    // There is no range check: index may run from 0 to the length, where the terminating NUL
    // stands.
    char GetAt(int index) const { return m_pchData[index]; }
    char operator[](int index) const { return m_pchData[index]; }

    CStringA &operator=(const CStringA &other);
    CStringA &operator=(const char *text);
    CStringA &operator=(const wchar_t *text);
    CStringA &operator+=(const CStringA &other);
    CStringA &operator+=(const char *text);
    CStringA &operator+=(char ch);
    CStringA &Append(const char *text, int length = -1);

    friend CStringA operator+(const CStringA &a, const CStringA &b);
    friend CStringA operator+(const CStringA &a, char ch);
    friend CStringA operator+(const CStringA &a, const char *text);
    friend bool operator==(const CStringA &a, const char *text);
    friend bool operator==(const CStringA &a, const CStringA &b);

    int Compare(const char *text) const;
    int CompareNoCase(const char *text) const;
    int Find(char ch, int start = 0) const;
    int Find(const char *text, int start = 0) const;
    CStringA Mid(int start, int count) const;
    CStringA Mid(int start) const { return Mid(start, m_nLength); }
    CStringA Left(int count) const { return Mid(0, count); }
    int Delete(int start, int count = 1);

    // TrimSpaces only chooses what is cut; without TrimLeft or TrimRight nothing is trimmed.
    enum { TrimLeft = 1, TrimRight = 2, TrimSpaces = 4 };
    CStringA &Trim(char ch, unsigned flags);
    CStringA &Trim() { return Trim(0, TrimLeft | TrimRight | TrimSpaces); }
    CStringA &MakeLower();
    void Empty();

    // Discards the current text; the result has room for length characters and a NUL.
    char *GetBuffer(int length);
    void ReleaseBuffer(int length = -1);

    // The implicit this counts as argument 1, so the format is argument 2.
    void Format(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char *format, va_list args);

    static char s_achNull[1];

private:
    bool Assign(const char *text, int length);
    bool Grow(const char *text, int length);

    // Characters without the terminating NUL; an owned buffer holds one more.
    int m_nLength = 0;
    char *m_pchData = s_achNull;
};

// Wide counterpart of CStringA with fewer operations: no appending, searching or comparing.
class CStringW {
public:
    CStringW();
    CStringW(const CStringW &other);
    CStringW(wchar_t ch, int count);
    CStringW(const wchar_t *text, int length = -1);
    CStringW(const char *utf8, int length = -1);
    virtual ~CStringW();

    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    operator const wchar_t *() const { return m_pchData ? m_pchData : s_atchNull; }
    wchar_t GetAt(int index) const { return m_pchData[index]; }

    CStringW &operator=(const CStringW &other);
    CStringW &operator=(const wchar_t *text);

    CStringW Mid(int start, int count) const;
    int Delete(int start, int count = 1);
    CStringW &Trim(wchar_t ch, unsigned flags);
    CStringW &Trim() { return Trim(0, CStringA::TrimLeft | CStringA::TrimRight | CStringA::TrimSpaces); }
    void Empty();

    wchar_t *GetBuffer(int length);
    void ReleaseBuffer(int length = -1);

    void Format(const wchar_t *format, ...);
    void FormatV(const wchar_t *format, va_list args);

    static wchar_t s_atchNull[1];

private:
    bool Assign(const wchar_t *text, int length);

    int m_nLength = 0;
    wchar_t *m_pchData = s_atchNull;
};
