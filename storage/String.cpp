/*
 * Implements the two string classes over one set of templates that allocate, wipe and free
 * buffers. A string points either at its own buffer of length + 1 characters or at its class's
 * shared NUL, and release compares against that NUL before it frees. Assign builds the new buffer
 * first and releases the old one afterwards, while GetBuffer drops the old text at once, lets the
 * caller write, and needs ReleaseBuffer to set the real length. Conversion between the classes
 * goes through CEtc's UTF-8 routines.
 */
#include "String.h"

#include "Etc.h"
#include "linux.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <new>
#include <strings.h>

char CStringA::s_achNull[1] = {0};
wchar_t CStringW::s_atchNull[1] = {0};

namespace {

// The byte and wide strings share their buffer handling.
template <typename Ch> size_t textLength(const Ch *text);
template <> size_t textLength(const char *text) { return strlen(text); }
template <> size_t textLength(const wchar_t *text) { return wcslen(text); }

template <typename Ch> bool isSpace(Ch c);
// isspace is undefined for negative values, which bytes above 0x7F have where char is signed.
template <> bool isSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
template <> bool isSpace(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }

// Null text counts as empty whatever the length says; a negative length asks for the length up to
// the NUL, capped at the largest int. Other lengths are taken as given, so that many characters
// must be readable.
template <typename Ch> int lengthOf(const Ch *text, int length)
{
    if (!text)
        return 0;
    if (length < 0) {
        size_t n = textLength(text);
        return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
    }
    return length;
}

// length must be the string's current length, since it sets how much is wiped.
template <typename Ch> void release(Ch *data, int length, const Ch *shared)
{
    if (data && data != shared) {
        explicit_bzero(data, (static_cast<size_t>(length) + 1) * sizeof(Ch));
        delete[] data;
    }
}

// A new buffer of length+1 characters holding `text` (when given), or null.
template <typename Ch> Ch *newBuffer(const Ch *text, int length)
{
    Ch *p = new (std::nothrow) Ch[static_cast<size_t>(length) + 1];
    if (!p)
        return nullptr;
    if (text)
        memcpy(p, text, static_cast<size_t>(length) * sizeof(Ch));
    p[length] = 0;
    return p;
}

template <typename Ch> size_t boundedLength(const Ch *text, size_t max);
template <> size_t boundedLength(const char *text, size_t max) { return strnlen(text, max); }
template <> size_t boundedLength(const wchar_t *text, size_t max) { return wcsnlen(text, max); }

// Empty, GetBuffer and ReleaseBuffer of both string classes.
template <typename Ch> void emptyText(Ch *&data, int &length, Ch *shared)
{
    release(data, length, shared);
    data = shared;
    length = 0;
}

// Drops the old text and reports the full wanted length until releaseTextBuffer corrects it. A
// wanted length of zero or less yields the shared NUL, and null means that the allocation failed;
// the string is empty in both cases.
template <typename Ch> Ch *getTextBuffer(Ch *&data, int &length, Ch *shared, int wanted)
{
    emptyText(data, length, shared);
    if (wanted <= 0)
        return shared;
    Ch *p = newBuffer<Ch>(nullptr, wanted);
    if (!p)
        return nullptr;
    p[0] = 0;
    data = p;
    length = wanted;
    return p;
}

template <typename Ch> void releaseTextBuffer(Ch *data, int &length, const Ch *shared, int wanted)
{
    if (!data || data == shared)
        return;
    // A negative length looks for the NUL; otherwise the caller's figure is capped at the buffer's
    // length. release later wipes only up to the new length, so the tail has to be cleared here.
    int n = wanted < 0 ? static_cast<int>(boundedLength(data, static_cast<size_t>(length))) : (wanted < length ? wanted : length);
    // The characters behind the new end may hold the rest of a secret.
    explicit_bzero(data + n, static_cast<size_t>(length - n) * sizeof(Ch));
    length = n;
    data[n] = 0;
}

// Clamps (start, count) to a string of `length` characters.
void clampRange(int length, int &start, int &count)
{
    // Start is settled before count so that length - start cannot go negative. With length 10, (7,
    // 5) becomes (7, 3) and (12, 4) becomes (10, 0).
    if (start < 0)
        start = 0;
    if (count < 0)
        count = 0;
    if (start > length)
        start = length;
    if (count > length - start)
        count = length - start;
}

// Finds the half-open range [first, last) that survives trimming, without changing the text. With
// TrimSpaces set, ch is ignored. If every character is trimmed, first and last meet and the range
// is empty.
template <typename Ch> void trimRange(const Ch *data, int length, Ch ch, unsigned flags, int &first, int &last)
{
    auto matches = [&](Ch c) { return (flags & CStringA::TrimSpaces) ? isSpace(c) : c == ch; };
    first = 0;
    last = length;
    if (flags & CStringA::TrimLeft)
        while (first < last && matches(data[first]))
            ++first;
    if (flags & CStringA::TrimRight)
        while (last > first && matches(data[last - 1]))
            --last;
}

} // namespace

// ---- CStringA ----------------------------------------------------------------

CStringA::CStringA() = default;

// The member initialisers have already pointed the string at the shared NUL, so the release inside
// Assign finds nothing to free.
CStringA::CStringA(const CStringA &other) { Assign(other.m_pchData, other.m_nLength); }

CStringA::CStringA(char ch, int count)
{
    if (count > 0 && (m_pchData = newBuffer<char>(nullptr, count)) != nullptr) {
        memset(m_pchData, ch, static_cast<size_t>(count));
        m_nLength = count;
    } else {
        // A failed allocation has left null in the pointer, so it goes back to the shared NUL.
        m_pchData = s_achNull;
    }
}

CStringA::CStringA(const char *text, int length) { Assign(text, lengthOf(text, length)); }

CStringA::CStringA(const wchar_t *text, int length) { operator=(static_cast<const wchar_t *>(CStringW(text, length))); }

// Left empty: the library's static texts may still be emptied by the
// release at process exit after their own destructor ran.
CStringA::~CStringA() { emptyText(m_pchData, m_nLength, s_achNull); }

bool CStringA::Assign(const char *text, int length)
{
    char *p = s_achNull;
    if (length > 0) {
        p = newBuffer(text, length);
        if (!p)
            length = 0, p = s_achNull;
    }
    // Released only after the copy, so text may lie inside the old buffer.
    release(m_pchData, m_nLength, s_achNull);
    m_pchData = p;
    m_nLength = length;
    return p != s_achNull || length == 0;
}

// Builds the joined text in a fresh buffer, so each append copies the whole string. If the
// allocation fails the old text stays.
bool CStringA::Grow(const char *text, int length)
{
    if (length <= 0)
        return true;
    char *p = newBuffer<char>(nullptr, m_nLength + length);
    if (!p)
        return false;
    if (m_nLength)
        memcpy(p, m_pchData, static_cast<size_t>(m_nLength));
    memcpy(p + m_nLength, text, static_cast<size_t>(length));
    release(m_pchData, m_nLength, s_achNull);
    m_nLength += length;
    p[m_nLength] = 0;
    m_pchData = p;
    return true;
}

CStringA &CStringA::operator=(const CStringA &other)
{
    if (this != &other)
        Assign(other.m_pchData, other.m_nLength);
    return *this;
}

CStringA &CStringA::operator=(const char *text)
{
    // The text may lie inside this string's own buffer.
    if (text && m_pchData && text >= m_pchData && text <= m_pchData + m_nLength) {
        CStringA copy(text);
        return *this = copy;
    }
    Assign(text, lengthOf(text, -1));
    return *this;
}

// Two passes: the first call, without a buffer, gives the number of UTF-8 bytes, and the second
// fills a buffer of that size. A count of zero or a failed allocation leaves the string empty.
CStringA &CStringA::operator=(const wchar_t *text)
{
    unsigned count = text ? static_cast<unsigned>(wcslen(text)) : 0;
    unsigned bytes = CEtc::txtUnicodeToUtf8(text, count, nullptr, 0);
    char *p = bytes ? GetBuffer(static_cast<int>(bytes)) : nullptr;
    if (!p) {
        Empty();
        return *this;
    }
    ReleaseBuffer(static_cast<int>(CEtc::txtUnicodeToUtf8(text, count, p, bytes)));
    return *this;
}

CStringA &CStringA::operator+=(const CStringA &other)
{
    if (&other == this) {
        CStringA copy(other);
        Grow(copy.m_pchData, copy.m_nLength);
    } else {
        Grow(other.m_pchData, other.m_nLength);
    }
    return *this;
}

CStringA &CStringA::operator+=(const char *text) { return Append(text, -1); }

CStringA &CStringA::operator+=(char ch)
{
    Grow(&ch, 1);
    return *this;
}

CStringA &CStringA::Append(const char *text, int length)
{
    length = lengthOf(text, length);
    if (text && m_pchData && text >= m_pchData && text <= m_pchData + m_nLength) {
        CStringA copy(text, length);
        Grow(copy.m_pchData, copy.m_nLength);
    } else {
        Grow(text, length);
    }
    return *this;
}

CStringA operator+(const CStringA &a, const CStringA &b)
{
    CStringA r(a);
    r += b;
    return r;
}

CStringA operator+(const CStringA &a, char ch)
{
    CStringA r(a);
    r += ch;
    return r;
}

CStringA operator+(const CStringA &a, const char *text)
{
    CStringA r(a);
    r += text;
    return r;
}

bool operator==(const CStringA &a, const char *text) { return strcmp(a, text ? text : "") == 0; }

// Compares length and bytes, so NULs inside the text count, unlike the comparison with a C string,
// which stops at the first one.
bool operator==(const CStringA &a, const CStringA &b)
{
    return a.m_nLength == b.m_nLength && memcmp(static_cast<const char *>(a), static_cast<const char *>(b), static_cast<size_t>(a.m_nLength)) == 0;
}

int CStringA::Compare(const char *text) const { return strcmp(*this, text ? text : ""); }

int CStringA::CompareNoCase(const char *text) const { return strcasecmp(*this, text ? text : ""); }

int CStringA::Find(char ch, int start) const
{
    if (start < 0 || start >= m_nLength)
        return -1;
    const void *p = memchr(m_pchData + start, ch, static_cast<size_t>(m_nLength - start));
    return p ? static_cast<int>(static_cast<const char *>(p) - m_pchData) : -1;
}

// Unlike in the search for a character, start may equal the length, so an empty text is found
// there.
int CStringA::Find(const char *text, int start) const
{
    if (!text || start < 0 || start > m_nLength)
        return -1;
    const char *p = strstr(m_pchData + start, text);
    return p ? static_cast<int>(p - m_pchData) : -1;
}

CStringA CStringA::Mid(int start, int count) const
{
    clampRange(m_nLength, start, count);
    return CStringA(m_pchData + start, count);
}

// The wiped tail also supplies the new terminating NUL. "abcdef" with (1, 2) moves "def" to index
// 1, the length becomes 4, and indexes 4 and 5 are cleared. An empty range returns before anything
// is written, so the shared NUL is not touched.
int CStringA::Delete(int start, int count)
{
    clampRange(m_nLength, start, count);
    if (count == 0)
        return 0;
    memmove(m_pchData + start, m_pchData + start + count, static_cast<size_t>(m_nLength - start - count));
    m_nLength -= count;
    explicit_bzero(m_pchData + m_nLength, static_cast<size_t>(count));
    return count;
}

CStringA &CStringA::Trim(char ch, unsigned flags)
{
    int first, last;
    trimRange(m_pchData, m_nLength, ch, flags, first, last);
    if (first != 0 || last != m_nLength) {
        // The tail goes first: deleting at the front would shift the text and make last wrong.
        Delete(last, m_nLength - last);
        Delete(0, first);
    }
    return *this;
}

// Works byte by byte with the current locale's tolower; in the C locale only A to Z change, so
// UTF-8 letters beyond ASCII stay as they are.
CStringA &CStringA::MakeLower()
{
    for (int i = 0; i < m_nLength; ++i)
        m_pchData[i] = static_cast<char>(tolower(static_cast<unsigned char>(m_pchData[i])));
    return *this;
}

void CStringA::Empty()
{
    emptyText(m_pchData, m_nLength, s_achNull);
}

char *CStringA::GetBuffer(int length)
{
    return getTextBuffer(m_pchData, m_nLength, s_achNull, length);
}

void CStringA::ReleaseBuffer(int length)
{
    releaseTextBuffer(m_pchData, m_nLength, s_achNull, length);
}

void CStringA::Format(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// Measures first with a copy of args, because a va_list cannot be read twice. The old text is
// dropped before the second pass, so no argument may point into this string.
void CStringA::FormatV(const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n <= 0) {
        Empty();
        return;
    }
    char *p = GetBuffer(n + 1);
    if (!p)
        return;
    vsnprintf(p, static_cast<size_t>(n) + 1, format, args);
    // GetBuffer set the length to n + 1; the scan for the NUL brings it to n.
    ReleaseBuffer(-1);
}

// ---- CStringW ----------------------------------------------------------------

CStringW::CStringW() = default;

CStringW::CStringW(const CStringW &other) { Assign(other.m_pchData, other.m_nLength); }

CStringW::CStringW(wchar_t ch, int count)
{
    if (count > 0 && (m_pchData = newBuffer<wchar_t>(nullptr, count)) != nullptr) {
        for (int i = 0; i < count; ++i)
            m_pchData[i] = ch;
        m_nLength = count;
    } else {
        m_pchData = s_atchNull;
    }
}

CStringW::CStringW(const wchar_t *text, int length) { Assign(text, lengthOf(text, length)); }

// No UTF-8 sequence decodes to more characters than it has bytes, so n wide characters are enough;
// the converter's return value sets the real length.
CStringW::CStringW(const char *utf8, int length)
{
    int n = lengthOf(utf8, length);
    if (n <= 0)
        return;
    wchar_t *p = GetBuffer(n);
    if (!p)
        return;
    ReleaseBuffer(static_cast<int>(CEtc::txtUtf8ToUnicode(utf8, static_cast<unsigned>(n), p, static_cast<unsigned>(n))));
}

CStringW::~CStringW() { release(m_pchData, m_nLength, s_atchNull); }

bool CStringW::Assign(const wchar_t *text, int length)
{
    wchar_t *p = s_atchNull;
    if (length > 0) {
        p = newBuffer(text, length);
        if (!p)
            length = 0, p = s_atchNull;
    }
    release(m_pchData, m_nLength, s_atchNull);
    m_pchData = p;
    m_nLength = length;
    return true;
}

CStringW &CStringW::operator=(const CStringW &other)
{
    if (this != &other)
        Assign(other.m_pchData, other.m_nLength);
    return *this;
}

// The temporary copy is made before the old buffer is released, so text may point into this
// string.
CStringW &CStringW::operator=(const wchar_t *text)
{
    CStringW copy(text);
    return *this = copy;
}

CStringW CStringW::Mid(int start, int count) const
{
    clampRange(m_nLength, start, count);
    return CStringW(m_pchData + start, count);
}

int CStringW::Delete(int start, int count)
{
    clampRange(m_nLength, start, count);
    if (count == 0)
        return 0;
    memmove(m_pchData + start, m_pchData + start + count, static_cast<size_t>(m_nLength - start - count) * sizeof(wchar_t));
    m_nLength -= count;
    explicit_bzero(m_pchData + m_nLength, static_cast<size_t>(count) * sizeof(wchar_t));
    return count;
}

CStringW &CStringW::Trim(wchar_t ch, unsigned flags)
{
    int first, last;
    trimRange(m_pchData, m_nLength, ch, flags, first, last);
    if (first != 0 || last != m_nLength) {
        Delete(last, m_nLength - last);
        Delete(0, first);
    }
    return *this;
}

void CStringW::Empty()
{
    emptyText(m_pchData, m_nLength, s_atchNull);
}

wchar_t *CStringW::GetBuffer(int length)
{
    return getTextBuffer(m_pchData, m_nLength, s_atchNull, length);
}

void CStringW::ReleaseBuffer(int length)
{
    releaseTextBuffer(m_pchData, m_nLength, s_atchNull, length);
}

void CStringW::Format(const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

// There is no measuring pass as in CStringA: the text is written into a buffer of fixed size, and
// ReleaseBuffer then sets the length from the NUL.
void CStringW::FormatV(const wchar_t *format, va_list args)
{
    wchar_t *p = GetBuffer(static_cast<int>(kSwprintfLimit));
    if (!p)
        return;
    // Longer output is cut at the limit (the buffer stays NUL-terminated).
    vswprintf(p, format, args);
    ReleaseBuffer(-1);
}
