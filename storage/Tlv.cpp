/*
 * Reads, builds and searches ASN.1 elements encoded as tag, length and value. A CTlv owns one
 * identifier and a copy of its value; children are not objects but encoded bytes inside that
 * value, so AddChildFields appends encodings, and GetChildField and FindField decode them again.
 * The static Initialize measures an element within given bounds and underlies parsing, child
 * iteration and the path search. The asn1New functions build typed elements that the caller owns,
 * and their counterparts turn contents back into numbers, text and times.
 */
#include "Tlv.h"

#include "Etc.h"
#include "linux.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Path queries scan every level to the end of the buffer and try each
// match in turn, so a crafted buffer of many tiny elements could make one
// query run for hours; past this many measured elements it reports no match.
// Certificates and key files need a few thousand.
constexpr unsigned long kFindFieldBudget = 1ul << 22;

constexpr unsigned long kMaxLengthBytes = 8;
// The first identifier octet and at most four that follow it.
constexpr unsigned int kMaxTagBytes = 5;

// The name attributes the name converters know; lookups take the first row
// that agrees.
struct SNameItem {
    const char *name;
    const char *oid;
    // String type used when writing: 0x0C UTF8String, 0x13 PrintableString, 0x16 IA5String, 0x12
    // NumericString.
    unsigned char tag;
};
const SNameItem stNI[] = {
    {"CN", "2.5.4.3", 0x0C},
    {"SN", "2.5.4.4", 0x0C},
    {"C", "2.5.4.6", 0x13},
    {"L", "2.5.4.7", 0x0C},
    {"ST", "2.5.4.8", 0x0C},
    {"S", "2.5.4.8", 0x0C},
    {"STREET", "2.5.4.9", 0x0C},
    {"O", "2.5.4.10", 0x0C},
    {"OU", "2.5.4.11", 0x0C},
    {"T", "2.5.4.12", 0x0C},
    {"Title", "2.5.4.12", 0x0C},
    {"G", "2.5.4.42", 0x0C},
    {"GivenName", "2.5.4.42", 0x0C},
    {"I", "2.5.4.43", 0x0C},
    {"Initials", "2.5.4.43", 0x0C},
    {"E", "1.2.840.113549.1.9.1", 0x16},
    {"Email", "1.2.840.113549.1.9.1", 0x16},
    {"EA", "1.2.840.113549.1.9.1", 0x16},
    {"DC", "0.9.2342.19200300.100.1.25", 0x0C},
    {"ОГРН", "1.2.643.100.1", 0x12},
    {"OGRN", "1.2.643.100.1", 0x12},
    {"СНИЛС", "1.2.643.100.3", 0x12},
    {"SNILS", "1.2.643.100.3", 0x12},
    {"ИНН", "1.2.643.3.131.1.1", 0x12},
    {"INN", "1.2.643.3.131.1.1", 0x12},
};
constexpr char kCommonNameOID[] = "2.5.4.3";

// Identifier octets as one number: a low-tag byte alone, or in the
// high-tag-number form the octets up to the first with bit 7 clear, at most
// four of them.
unsigned int idFromOctets(const unsigned char *tag, unsigned long available)
{
    if (!available)
        return 0;
    // All five low bits set announce the long form: 5F 20 gives 0x5F20, while 30 gives 0x30 at
    // once.
    unsigned int id = tag[0];
    if ((tag[0] & 0x1F) != 0x1F)
        return id;
    for (unsigned long i = 1; i < available && i < 4; ++i) {
        id = (id << 8) | tag[i];
        if (!(tag[i] & 0x80))
            break;
    }
    return id;
}

// Identifier and length of the element at pos; valuePos is where its value
// starts. Nothing at or past end is read.
bool measureHeader(const unsigned char *b, unsigned long pos, unsigned long end, unsigned long &valuePos, unsigned long &length,
                   bool &indefinite)
{
    if (pos >= end)
        return false;
    unsigned long p = pos;
    if ((b[p++] & 0x1F) == 0x1F) {
        // High tag number: at least one more octet, more while bit 7 is set.
        unsigned int more = 0;
        unsigned char c;
        do {
            if (p >= end || more == kMaxTagBytes - 1)
                return false;
            c = b[p++];
            ++more;
        } while (c & 0x80);
    }
    if (p >= end)
        return false;
    // Below 0x80 the octet is the length itself, 0x80 alone means indefinite, and otherwise its
    // low seven bits count the length octets: 82 01 2C is 300. The length is not compared with end
    // here; the callers do that.
    unsigned char first = b[p++];
    indefinite = false;
    length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        unsigned long n = first & 0x7F;
        if (n == 0) {
            indefinite = true;
        } else {
            if (n > kMaxLengthBytes || n > end - p)
                return false;
            for (unsigned long i = 0; i < n; ++i)
                length = (length << 8) | b[p++];
        }
    }
    valuePos = p;
    return true;
}

// Contents of an indefinite-length element up to its end-of-contents
// octets. Nested indefinite elements only deepen a counter, so no input can
// exhaust the stack.
bool measureIndefinite(const unsigned char *b, unsigned long contents, unsigned long end, unsigned long &length)
{
    unsigned long p = contents;
    unsigned long depth = 1;
    for (;;) {
        // End-of-contents closes the innermost open element; only the one that brings depth to
        // zero ends the loop.
        if (end - p >= 2 && b[p] == 0 && b[p + 1] == 0) {
            p += 2;
            if (--depth == 0)
                break;
            continue;
        }
        unsigned long valuePos, len;
        bool indefinite;
        if (!measureHeader(b, p, end, valuePos, len, indefinite))
            return false;
        if (indefinite) {
            ++depth;
            p = valuePos;
            continue;
        }
        // Compared by subtraction, since valuePos + len could wrap with a length of eight octets.
        if (len > end - valuePos)
            return false;
        p = valuePos + len;
    }
    // The closing two octets are left out: 02 01 05 00 00 gives 3.
    length = p - 2 - contents;
    return true;
}

// Takes no end, so the identifier must already have passed measureHeader or come from a CTlv's own
// tag.
unsigned int identifierSize(const unsigned char *tag)
{
    if ((tag[0] & 0x1F) != 0x1F)
        return 1;
    unsigned int n = 1;
    while (n < kMaxTagBytes) {
        if (!(tag[n++] & 0x80))
            break;
    }
    return n;
}

// One octet up to 127, otherwise a count octet and the fewest octets that hold the number: 200
// takes 2, 300 takes 3.
unsigned int lengthSize(unsigned int length)
{
    if (length < 0x80)
        return 1;
    unsigned int k = 1;
    while (k < 4 && (length >> (8 * k)))
        ++k;
    return 1 + k;
}

// Swaps nibbles, then pairs, then neighbouring bits: 0x01 becomes 0x10, 0x40, 0x80. BIT STRINGs
// number bits from the top of an octet, masks from the bottom.
unsigned char reverseBits(unsigned char b)
{
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// True when bytes equal the hexadecimal text hex[0, hexLength) exactly;
// compared in place, nothing decoded into a buffer.
bool equalsHex(const unsigned char *bytes, unsigned long length, const char *hex, unsigned long hexLength)
{
    // Empty hex text equals only empty contents.
    if (hexLength % 2 || hexLength / 2 != length)
        return false;
    for (unsigned long i = 0; i < length; ++i) {
        int hi = hexDigit(hex[2 * i]), lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0 || bytes[i] != ((hi << 4) | lo))
            return false;
    }
    return true;
}

// One step of a path.
struct SStep {
    bool parent = false; // ".."
    bool anyTag = false;
    unsigned int tag = 0;
    enum Selector { None, Index, Self, Child } selector = None;
    // Counts from 1, so 0 matches nothing.
    unsigned long index = 0;
    bool childAnyTag = false;
    unsigned int childTag = 0;
    // Points into the path text, where no NUL ends it, hence the separate length.
    const char *hex = nullptr; // =HEX of Self and Child
    unsigned long hexLength = 0;
};

// Accepts * or one to eight hex digits, the most a 32-bit tag holds.
bool parseTagToken(const char *s, unsigned long n, bool &any, unsigned int &tag)
{
    any = false;
    tag = 0;
    if (n == 1 && s[0] == '*') {
        any = true;
        return true;
    }
    if (n == 0 || n > 8)
        return false;
    for (unsigned long i = 0; i < n; ++i) {
        int d = hexDigit(s[i]);
        if (d < 0)
            return false;
        tag = (tag << 4) | static_cast<unsigned int>(d);
    }
    return true;
}

bool allDecimal(const char *s, unsigned long n)
{
    if (!n)
        return false;
    for (unsigned long i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Splits a step in place: 30[06=550403] gives tag 30, key 06 and six hex digits. The ] must be the
// last character. An empty step, such as a trailing / leaves, is refused by parseTagToken, so that
// path finds nothing.
bool parseStep(const char *s, unsigned long n, SStep &step)
{
    if (n == 2 && s[0] == '.' && s[1] == '.') {
        step.parent = true;
        return true;
    }
    const char *open = static_cast<const char *>(memchr(s, '[', n));
    unsigned long tokenLength = open ? static_cast<unsigned long>(open - s) : n;
    if (!parseTagToken(s, tokenLength, step.anyTag, step.tag))
        return false;
    if (!open)
        return true;
    if (s[n - 1] != ']')
        return false;
    const char *sel = open + 1;
    unsigned long selLength = n - tokenLength - 2;
    const char *eq = static_cast<const char *>(memchr(sel, '=', selLength));
    unsigned long keyLength = eq ? static_cast<unsigned long>(eq - sel) : selLength;
    if (eq) {
        step.hex = eq + 1;
        step.hexLength = selLength - keyLength - 1;
    }
    if (keyLength == 1 && sel[0] == '.') {
        step.selector = SStep::Self;
        return true;
    }
    // A key of decimal digits only is an index, so 30[06] means the sixth 30, not one with a child
    // 06. A child tag without =HEX needs a letter in it, as in 30[0C], or is *.
    if (!eq && allDecimal(sel, keyLength)) {
        step.selector = SStep::Index;
        step.index = 0;
        for (unsigned long i = 0; i < keyLength; ++i) {
            step.index = step.index * 10 + static_cast<unsigned long>(sel[i] - '0');
            // Checked after each digit, so the product cannot overflow.
            if (step.index > 0xFFFFFFFFul)
                return false;
        }
        return true;
    }
    step.selector = SStep::Child;
    return parseTagToken(sel, keyLength, step.childAnyTag, step.childTag);
}

// An element matched one level up, kept for ".." steps.
struct SFindLevel {
    unsigned long tagOffset;
    unsigned long valueOffset;
    unsigned long valueLength;
    // Levels live in the stack frames of the running findFrom calls, so the links are valid only
    // during the search.
    const SFindLevel *up;
};

struct SFindQuery {
    const unsigned char *buffer;
    unsigned long end;
    // Shared by all levels of the recursion, so backtracking cannot multiply the work.
    unsigned long budget;
    unsigned long tagOffset = 0;
    unsigned long valueOffset = 0;
    unsigned long valueLength = 0;
    // Tells FindField that an element with no contents is acceptable.
    bool endedWithParent = false;

    bool spend()
    {
        if (!budget)
            return false;
        --budget;
        return true;
    }
};

// Matches the first step against the elements from pos on and calls itself for the rest of the
// path, so the depth is bounded by the number of steps, not by the data. A match whose rest fails
// is not final: the scan goes on to the next one. up is the chain of elements matched so far.
bool findFrom(SFindQuery &q, unsigned long pos, const char *path, const SFindLevel *up)
{
    const char *slash = strchr(path, '/');
    unsigned long stepLength = slash ? static_cast<unsigned long>(slash - path) : strlen(path);
    const char *rest = slash ? slash + 1 : nullptr;
    SStep step;
    if (!parseStep(path, stepLength, step))
        return false;

    if (step.parent) {
        if (!up)
            return false;
        if (!rest) {
            q.tagOffset = up->tagOffset;
            q.valueOffset = up->valueOffset;
            q.valueLength = up->valueLength;
            q.endedWithParent = true;
            return true;
        }
        // Restarts at the parent itself, with the parent's own parent as the level above: 06/../04
        // finds a 04 that stands after a 06 at the same level.
        return findFrom(q, up->tagOffset, rest, up->up);
    }

    unsigned long matches = 0;
    unsigned long p = pos;
    while (p < q.end) {
        if (!q.spend())
            return false;
        unsigned long vo, vl;
        long size = CTlv::Initialize(q.buffer, p, q.end, vo, vl);
        // A broken element ends the level, since the start of the next one is unknown.
        if (size <= 0)
            return false;
        if (step.anyTag || idFromOctets(q.buffer + p, vo - p) == step.tag) {
            // Counts elements with this tag, not those that pass, since TT[n] refers to the
            // former.
            ++matches;
            bool pass = false;
            unsigned long restPos = vo;
            switch (step.selector) {
            case SStep::None:
                pass = true;
                break;
            case SStep::Index:
                pass = matches == step.index;
                break;
            case SStep::Self:
                pass = !step.hex || equalsHex(q.buffer + vo, vl, step.hex, step.hexLength);
                break;
            case SStep::Child: {
                unsigned long c = vo, childEnd = vo + vl;
                while (c < childEnd && !pass) {
                    if (!q.spend())
                        return false;
                    unsigned long cvo, cvl;
                    long csize = CTlv::Initialize(q.buffer, c, childEnd, cvo, cvl);
                    // A broken child only rules out this element; the outer scan goes on.
                    if (csize <= 0)
                        break;
                    if ((step.childAnyTag || idFromOctets(q.buffer + c, cvo - c) == step.childTag) &&
                        (!step.hex || equalsHex(q.buffer + cvo, cvl, step.hex, step.hexLength))) {
                        pass = true;
                        restPos = c;
                    } else {
                        c += static_cast<unsigned long>(csize);
                    }
                }
                break;
            }
            }
            if (pass) {
                if (!rest) {
                    q.tagOffset = p;
                    q.valueOffset = vo;
                    q.valueLength = vl;
                    q.endedWithParent = false;
                    return true;
                }
                SFindLevel level{p, vo, vl, up};
                if (findFrom(q, restPos, rest, &level))
                    return true;
                if (!q.budget)
                    return false;
            }
        }
        p += static_cast<unsigned long>(size);
    }
    return false;
}

// Letter case folded for the name keys: ASCII and Cyrillic.
wchar_t foldCase(wchar_t c)
{
    if (c >= L'A' && c <= L'Z')
        return static_cast<wchar_t>(c + 0x20);
    // А to Я lie 0x20 below their small forms; Ё lies 0x50 below, so it has its own case. The
    // result does not depend on the locale.
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<wchar_t>(c + 0x20);
    if (c == 0x0401)
        return 0x0451;
    return c;
}

bool equalNoCase(const CStringW &a, const CStringW &b)
{
    if (a.GetLength() != b.GetLength())
        return false;
    for (int i = 0; i < a.GetLength(); ++i)
        if (foldCase(a.GetAt(i)) != foldCase(b.GetAt(i)))
            return false;
    return true;
}

// Accepts a name or a dotted OID; null means that the table has no such row.
const SNameItem *findNameItem(const CStringW &key)
{
    for (const SNameItem &item : stNI)
        if (equalNoCase(key, CStringW(item.name)) || equalNoCase(key, CStringW(item.oid)))
            return &item;
    return nullptr;
}

CStringA narrow(const CStringW &text) { return CStringA(static_cast<const wchar_t *>(text), text.GetLength()); }

} // namespace

CTlv::CTlv() : m_abTag{}, m_nLength(0), m_pbValue(nullptr), m_nCapacity(0) {}

CTlv::CTlv(const CTlv &other) : CTlv() { *this = other; }

CTlv &CTlv::operator=(const CTlv &other)
{
    if (this != &other) {
        memcpy(m_abTag, other.m_abTag, sizeof m_abTag);
        // If this allocation fails, the tag is copied but the value is empty.
        SetValue(other.m_pbValue, other.m_nLength, false);
    }
    return *this;
}

CTlv::CTlv(unsigned int tag, const unsigned char *value, unsigned int length) : CTlv()
{
    SetID(tag);
    if (value && length)
        SetValue(value, length, false);
}

CTlv::CTlv(const unsigned char *der, unsigned int length) : CTlv() { Initialize(der, length); }

CTlv::~CTlv() { Clear(); }

void CTlv::Clear()
{
    delete[] m_pbValue;
    m_pbValue = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}

// Copies value into a buffer owned by the element. With reuseBuffer a buffer that is large enough
// is kept, even for an empty value; without it the buffer is replaced, or freed for null or empty
// input. A failed allocation loses the old value as well.
bool CTlv::SetValue(const unsigned char *value, unsigned int length, bool reuseBuffer)
{
    if (!value || !length) {
        m_nLength = 0;
        if (!reuseBuffer)
            Clear();
        return true;
    }
    if (!reuseBuffer || m_nCapacity < length) {
        unsigned char *p = new (std::nothrow) unsigned char[length];
        if (!p) {
            Clear();
            return false;
        }
        delete[] m_pbValue;
        m_pbValue = p;
        m_nCapacity = length;
    }
    // This is memmove because value may overlap a reused buffer.
    memmove(m_pbValue, value, length);
    m_nLength = length;
    return true;
}

// Grows to the exact new size, so each append may copy the whole value. On failure the old value
// stays.
bool CTlv::AppendValue(const unsigned char *data, unsigned int length)
{
    if (!length)
        return true;
    if (length > 0xFFFFFFFFu - m_nLength)
        return false;
    unsigned int total = m_nLength + length;
    if (total > m_nCapacity) {
        unsigned char *p = new (std::nothrow) unsigned char[total];
        if (!p)
            return false;
        if (m_nLength)
            memcpy(p, m_pbValue, m_nLength);
        delete[] m_pbValue;
        m_pbValue = p;
        m_nCapacity = total;
    }
    memcpy(m_pbValue + m_nLength, data, length);
    m_nLength = total;
    return true;
}

unsigned int CTlv::GetID() const { return idFromOctets(m_abTag, sizeof m_abTag); }

// Writes the number's octets from the top without leading zeros, so 0x5F20 becomes 5F 20 and GetID
// gives it back. Zero still takes one octet.
void CTlv::SetID(unsigned int id)
{
    memset(m_abTag, 0, sizeof m_abTag);
    unsigned int n = 1;
    while (n < 4 && (id >> (8 * n)))
        ++n;
    for (unsigned int i = 0; i < n; ++i)
        m_abTag[i] = static_cast<unsigned char>(id >> (8 * (n - 1 - i)));
}

// Measures one element without copying. Returns its whole size, header and any end-of-contents
// octets included, or 0 when it is broken or does not fit before end. 30 03 02 01 05 gives
// valueOffset 2, valueLength 3 and returns 5; 30 80 02 01 05 00 00 gives 2 and 3 and returns 7.
// start, end and valueOffset all count from buffer.
long CTlv::Initialize(const unsigned char *buffer, unsigned long start, unsigned long end, unsigned long &valueOffset,
                      unsigned long &valueLength)
{
    valueOffset = start;
    valueLength = 0;
    if (!buffer || start >= end)
        return 0;
    unsigned long vo, vl;
    bool indefinite;
    if (!measureHeader(buffer, start, end, vo, vl, indefinite))
        return 0;
    if (indefinite) {
        if (!measureIndefinite(buffer, vo, end, vl))
            return 0;
        valueOffset = vo;
        valueLength = vl;
        return static_cast<long>(vo + vl + 2 - start);
    }
    if (vl > end - vo)
        return 0;
    valueOffset = vo;
    valueLength = vl;
    return static_cast<long>(vo + vl - start);
}

// Replaces the element by a copy of the first one in der and returns how many bytes it took, so
// callers can step on to the next; bytes behind it are ignored. On failure tag and value are
// empty.
long CTlv::Initialize(const unsigned char *der, unsigned int length)
{
    Clear();
    memset(m_abTag, 0, sizeof m_abTag);
    unsigned long vo, vl;
    long size = Initialize(der, 0, length, vo, vl);
    // Values of this class are at most 4 GiB - 1 long.
    if (size <= 0 || vl > 0xFFFFFFFFul || !SetValue(der + vo, static_cast<unsigned int>(vl), false)) {
        Clear();
        SetLastError(ENOMEM);
        return 0;
    }
    // The identifier lies before the value, so it was measured whole.
    memcpy(m_abTag, der, identifierSize(der));
    return size;
}

// With a null out only the size is returned, which callers use to allocate. The length is written
// in the shortest definite form, even if the element was read with an indefinite one: 300 bytes
// get 82 01 2C.
unsigned int CTlv::MakeBuffer(unsigned char *out) const
{
    unsigned int idLength = identifierSize(m_abTag);
    unsigned int lenLength = lengthSize(m_nLength);
    unsigned int total = idLength + lenLength + m_nLength;
    if (!out)
        return total;
    memcpy(out, m_abTag, idLength);
    unsigned char *p = out + idLength;
    if (lenLength == 1) {
        *p++ = static_cast<unsigned char>(m_nLength);
    } else {
        unsigned int k = lenLength - 1;
        *p++ = static_cast<unsigned char>(0x80 | k);
        for (unsigned int i = 0; i < k; ++i)
            *p++ = static_cast<unsigned char>(m_nLength >> (8 * (k - 1 - i)));
    }
    if (m_nLength)
        memcpy(p, m_pbValue, m_nLength);
    return total;
}

// The caller frees the result with delete[]; if the allocation fails it is null and length is 0.
unsigned char *CTlv::MakeBuffer(unsigned int &length) const
{
    length = 0;
    unsigned int size = MakeBuffer(static_cast<unsigned char *>(nullptr));
    unsigned char *out = new (std::nothrow) unsigned char[size];
    if (!out)
        return nullptr;
    length = MakeBuffer(out);
    return out;
}

// Appends the encodings of the children and deletes each of them, even one that could not be
// added, so children must come from new and are gone afterwards. The first null ends the list; the
// all-ones pointer marks a place to skip. Returning this lets calls be nested.
CTlv *CTlv::AddChildFields(CTlv *child, ...)
{
    va_list args;
    va_start(args, child);
    CTlv *const skip = reinterpret_cast<CTlv *>(~static_cast<uintptr_t>(0));
    for (CTlv *c = child; c; c = va_arg(args, CTlv *)) {
        if (c == skip)
            continue;
        unsigned int size = c->MakeBuffer(static_cast<unsigned char *>(nullptr));
        if (size <= 0xFFFFFFFFu - m_nLength) {
            unsigned char *encoded = new (std::nothrow) unsigned char[size];
            if (encoded) {
                c->MakeBuffer(encoded);
                AppendValue(encoded, size);
                delete[] encoded;
            }
        }
        delete c;
    }
    va_end(args);
    return this;
}

// Steps through the children with one reused object. Pass null to start, which also resets offset,
// then pass the returned object back. At the end, or on a broken child, the object is deleted and
// null returned, so a caller frees it only when leaving the loop early.
CTlv *CTlv::GetChildField(CTlv *reuse, unsigned int &offset) const
{
    if (!reuse) {
        offset = 0;
        reuse = new (std::nothrow) CTlv();
        if (!reuse)
            return nullptr;
    }
    unsigned long vo, vl;
    long size = offset < m_nLength ? Initialize(m_pbValue, offset, m_nLength, vo, vl) : 0;
    if (size <= 0) {
        delete reuse;
        return nullptr;
    }
    memset(reuse->m_abTag, 0, sizeof reuse->m_abTag);
    memcpy(reuse->m_abTag, m_pbValue + offset, identifierSize(m_pbValue + offset));
    if (!reuse->SetValue(m_pbValue + vo, static_cast<unsigned int>(vl), true)) {
        delete reuse;
        return nullptr;
    }
    offset += static_cast<unsigned int>(size);
    return reuse;
}

// Sorts the encoded children by their bytes, as DER asks of a SET OF when ascending: 02 01 05 goes
// before 02 01 07. Offsets are sorted first and the value is rebuilt from them; if memory runs out
// the old order stays.
void CTlv::OrderChildFields(bool ascending)
{
    struct SChild {
        unsigned int offset;
        unsigned int size;
    };
    std::vector<SChild> children;
    unsigned int pos = 0;
    try {
        while (pos < m_nLength) {
            unsigned long vo, vl;
            long size = Initialize(m_pbValue, pos, m_nLength, vo, vl);
            if (size <= 0)
                break;
            children.push_back({pos, static_cast<unsigned int>(size)});
            pos += static_cast<unsigned int>(size);
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    if (children.size() < 2)
        return;
    const unsigned char *v = m_pbValue;
    auto less = [v](const SChild &a, const SChild &b) {
        int c = memcmp(v + a.offset, v + b.offset, std::min(a.size, b.size));
        return c < 0 || (c == 0 && a.size < b.size);
    };
    if (ascending)
        std::stable_sort(children.begin(), children.end(), less);
    else
        std::stable_sort(children.begin(), children.end(), [&less](const SChild &a, const SChild &b) { return less(b, a); });
    // Sized by m_nCapacity, because that field is kept when this buffer takes over.
    unsigned char *sorted = new (std::nothrow) unsigned char[m_nCapacity];
    if (!sorted)
        return;
    unsigned int out = 0;
    for (const SChild &c : children) {
        memcpy(sorted + out, m_pbValue + c.offset, c.size);
        out += c.size;
    }
    memcpy(sorted + out, m_pbValue + pos, m_nLength - pos); // bytes that are no complete child keep their place at the end
    delete[] m_pbValue;
    m_pbValue = sorted;
}

// A path is a sequence of '/'-separated steps (a leading '/' is ignored):
//   ..          back to the element matched one level up; the next step
//               scans from it at its own level; last, it selects it
//   TT or *     an element of tag TT (hex, as GetID gives it) or any tag
//   TT[n]       the n-th element of that tag at this level, from 1
//   TT[.=HEX]   one whose contents are HEX ([.] alone: any)
//   TT[CC=HEX]  one with a child of tag CC (contents HEX when given); the
//               rest of the path is then searched from that child
// Every level is scanned to the end of the whole buffer, not of the
// enclosing element. A found element with no contents counts as not found,
// except one selected by a final "..".
bool CTlv::FindField(const unsigned char *buffer, unsigned long start, unsigned long end, const char *path, unsigned long &tagOffset,
                     unsigned long &valueOffset, unsigned long &valueLength, void *)
{
    if (!buffer || !path || start >= end)
        return false;
    if (*path == '/')
        ++path;
    SFindQuery q{buffer, end, kFindFieldBudget};
    if (!findFrom(q, start, path, nullptr))
        return false;
    if (!q.endedWithParent && q.valueLength == 0)
        return false;
    // Written only on success; the offsets count from buffer, not from start.
    tagOffset = q.tagOffset;
    valueOffset = q.valueOffset;
    valueLength = q.valueLength;
    return true;
}

// Returns a new element, owned by the caller, with its own copy of the value; changing it does not
// change this one.
CTlv *CTlv::FindField(const char *path) const
{
    unsigned long tagOffset, valueOffset, valueLength;
    if (!FindField(m_pbValue, 0, m_nLength, path, tagOffset, valueOffset, valueLength, nullptr))
        return nullptr;
    CTlv *found = new (std::nothrow) CTlv();
    if (!found)
        return nullptr;
    if (!found->Initialize(m_pbValue + tagOffset, static_cast<unsigned int>(m_nLength - tagOffset))) {
        delete found;
        return nullptr;
    }
    return found;
}

// Drops leading zero bytes but keeps one for the value 0. bytes[0] stays free for the zero octet
// that keeps a number with its top bit set positive: 128 becomes 02 02 00 80.
CTlv *CTlv::asn1NewFieldInteger(unsigned long value)
{
    unsigned char bytes[9];
    unsigned int n = 0;
    for (int shift = 56; shift >= 0; shift -= 8) {
        unsigned char b = static_cast<unsigned char>(value >> shift);
        if (n || b || shift == 0)
            bytes[1 + n++] = b;
    }
    unsigned char *start = bytes + 1;
    if (start[0] & 0x80) {
        bytes[0] = 0;
        start = bytes;
        ++n;
    }
    return new (std::nothrow) CTlv(0x02, start, n);
}

// Treats bytes as an unsigned number and writes it big-endian. Leading zeros are kept, and a zero
// octet goes in front when the top bit is set: little-endian 34 F2 becomes 00 F2 34. Without input
// the INTEGER has no contents.
CTlv *CTlv::asn1NewFieldInteger(const unsigned char *bytes, unsigned int length, bool littleEndian)
{
    CTlv *tlv = new (std::nothrow) CTlv(0x02, nullptr, 0);
    if (!tlv || !bytes || !length || length == 0xFFFFFFFFu)
        return tlv;
    unsigned char msb = littleEndian ? bytes[length - 1] : bytes[0];
    unsigned int pad = (msb & 0x80) ? 1 : 0;
    unsigned char *v = new (std::nothrow) unsigned char[length + pad];
    if (!v)
        return tlv;
    v[0] = 0;
    for (unsigned int i = 0; i < length; ++i)
        v[pad + i] = littleEndian ? bytes[length - 1 - i] : bytes[i];
    tlv->SetValue(v, length + pad, false);
    delete[] v;
    return tlv;
}

// Bit 0 of the mask becomes the first bit of the string, so each byte is reversed, lowest byte
// first. The first content octet counts the unused bits at the end: mask 3 gives C0 with six
// unused, encoded as 03 02 06 C0. Mask 0 gives 03 01 00.
CTlv *CTlv::asn1NewFieldBitString(unsigned long mask)
{
    unsigned char v[9];
    unsigned int n = 0;
    for (unsigned long m = mask; m && n < 8; m >>= 8)
        v[1 + n++] = reverseBits(static_cast<unsigned char>(m));
    while (n && !v[n])
        --n;
    unsigned char unused = 0;
    if (n)
        for (unsigned char last = v[n]; !(last & 1); last >>= 1)
            ++unused;
    v[0] = unused;
    return new (std::nothrow) CTlv(0x03, v, n + 1);
}

// Copies whole octets in the order given; unusedBits is written as it is.
CTlv *CTlv::asn1NewFieldBitString(const unsigned char *bytes, unsigned int length, unsigned char unusedBits)
{
    CTlv *tlv = new (std::nothrow) CTlv(0x03, nullptr, 0);
    if (!tlv || !bytes || !length || length == 0xFFFFFFFFu)
        return tlv;
    unsigned char *v = new (std::nothrow) unsigned char[length + 1];
    if (!v)
        return tlv;
    v[0] = unusedBits;
    memcpy(v + 1, bytes, length);
    tlv->SetValue(v, length + 1, false);
    delete[] v;
    return tlv;
}

// utc picks UTCTime with a two-digit year, otherwise GeneralizedTime with four digits.
// asn1Time2time_t reads two digits as 1950 to 2049, so only those years survive a round trip as
// UTCTime.
CTlv *CTlv::asn1NewFieldTime(time_t time, bool utc)
{
    CTlv *tlv = new (std::nothrow) CTlv(utc ? 0x17 : 0x18, nullptr, 0);
    if (!tlv)
        return nullptr;
    struct tm t;
    if (!gmtime_r(&time, &t))
        return tlv;
    char text[32];
    int year = t.tm_year + 1900;
    int n = utc ? snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)
                : snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (n > 0 && n < static_cast<int>(sizeof text))
        tlv->SetValue(reinterpret_cast<const unsigned char *>(text), static_cast<unsigned int>(n), false);
    return tlv;
}

// The dotted text is read to its terminating NUL; the work buffer is sized
// from that text itself, whatever length the caller gave.
CTlv *CTlv::asn1NewFieldOID(const char *text, unsigned int)
{
    CTlv *tlv = new (std::nothrow) CTlv(0x06, nullptr, 0);
    if (!tlv || !text)
        return tlv;
    size_t textLength = strlen(text);
    // Each arc of d digits takes at most d/2 + 2 bytes; 10 suffice for any 64-bit value.
    std::vector<unsigned long> arcs;
    std::vector<unsigned char> out;
    try {
        unsigned long arc = 0;
        bool digits = false;
        // The terminating NUL is visited too, so that the last arc is stored.
        for (size_t i = 0; i <= textLength; ++i) {
            char c = text[i];
            if (c >= '0' && c <= '9') {
                arc = arc * 10 + static_cast<unsigned long>(c - '0');
                digits = true;
            } else if (c == '.' || c == '\0') {
                if (digits)
                    arcs.push_back(arc);
                arc = 0;
                digits = false;
            }
        }
        // Text with fewer than two numbers leaves the OBJECT IDENTIFIER without contents.
        if (arcs.size() < 2)
            return tlv;
        out.reserve(textLength + 10);
        for (size_t i = 1; i < arcs.size(); ++i) {
            // The first two arcs share one number: 1.2.643 starts with 40 * 1 + 2 = 42, hex 2A.
            // Then 643 = 5 * 128 + 3 gives 85 03.
            unsigned long value = i == 1 ? 40 * arcs[0] + arcs[1] : arcs[i];
            unsigned char groups[10];
            unsigned int n = 0;
            // Seven-bit groups come out lowest first, so they are collected and then written
            // backwards, with bit 7 set on all but the last. The do-while gives an arc of 0 its
            // one octet.
            do {
                groups[n++] = static_cast<unsigned char>(value & 0x7F);
                value >>= 7;
            } while (value);
            while (n--)
                out.push_back(static_cast<unsigned char>(groups[n] | (n ? 0x80 : 0)));
        }
    } catch (const std::bad_alloc &) {
        return tlv;
    }
    tlv->SetValue(out.data(), static_cast<unsigned int>(out.size()), false);
    return tlv;
}

// Writes the low 16 bits of each character, high byte first: A becomes 00 41. kWholeText means up
// to the NUL.
CTlv *CTlv::asn1NewFieldBMPString(const wchar_t *text, unsigned int count)
{
    CTlv *tlv = new (std::nothrow) CTlv(0x1E, nullptr, 0);
    if (!tlv || !text)
        return tlv;
    if (count == kWholeText)
        count = static_cast<unsigned int>(wcslen(text));
    // 2 * count has to fit in an unsigned int.
    if (!count || count > 0x7FFFFFFFu)
        return tlv;
    unsigned char *v = new (std::nothrow) unsigned char[2 * count];
    if (!v)
        return tlv;
    for (unsigned int i = 0; i < count; ++i) {
        v[2 * i] = static_cast<unsigned char>(static_cast<unsigned int>(text[i]) >> 8);
        v[2 * i + 1] = static_cast<unsigned char>(text[i]);
    }
    tlv->SetValue(v, 2 * count, false);
    delete[] v;
    return tlv;
}

// Builds a Name from text like CN=Test, O="A, B". The first pass cuts it into key=value pairs at
// commas and semicolons outside quotes; the second turns each pair into a SET holding a SEQUENCE
// of OID and string, in text order. Parts without = are dropped.
CTlv *CTlv::asn1NewFieldName(const char *text, unsigned int length)
{
    CTlv *name = new (std::nothrow) CTlv(0x30, nullptr, 0);
    if (!name || !text)
        return name;
    CStringW src(text, length == kWholeText ? -1 : static_cast<int>(length));
    CStringList pairs;
    CStringW key;
    std::wstring quoted;
    bool haveKey = false, haveQuoted = false;
    int n = src.GetLength(), segment = 0;
    try {
        // A ';' is taken to follow the text.
        for (int i = 0; i <= n; ++i) {
            wchar_t c = i < n ? src.GetAt(i) : L';';
            // Only the first = of a part ends the key; later ones belong to the value.
            if (c == L'=' && !haveKey) {
                key = src.Mid(segment, i - segment);
                key.Trim();
                haveKey = true;
                segment = i + 1;
            } else if (c == L'"' && haveKey && !haveQuoted) {
                quoted.clear();
                for (++i; i < n; ++i) {
                    wchar_t q = src.GetAt(i);
                    if (q == L'"') {
                        // A doubled quote stands for one quote character; a single one ends the
                        // quoted text.
                        if (i + 1 >= n || src.GetAt(i + 1) != L'"')
                            break;
                        ++i;
                    }
                    quoted += q;
                }
                haveQuoted = true;
                segment = i + 1;
            } else if (c == L'"' && !haveKey) {
                segment = i + 1;
            } else if (c == L',' || c == L';') {
                CStringW value;
                if (haveQuoted) {
                    value = CStringW(quoted.c_str(), static_cast<int>(quoted.size()));
                } else {
                    value = src.Mid(segment, i - segment);
                    value.Trim();
                }
                if (haveKey)
                    pairs.AddTail(narrow(key) + "=" + narrow(value));
                key.Empty();
                quoted.clear();
                haveKey = haveQuoted = false;
                segment = i + 1;
            }
        }
    } catch (const std::bad_alloc &) {
        return name;
    }
    for (POSITION pos = pairs.GetHeadPosition(); pos;) {
        const CStringA &pair = pairs.GetNext(pos);
        int eq = pair.Find('=');
        CStringA keyText = pair.Left(eq);
        keyText.Trim();
        CStringA valueText = pair.Mid(eq + 1);
        const SNameItem *item = findNameItem(CStringW(static_cast<const char *>(keyText)));
        // An unknown key is taken as a dotted OID itself, with a UTF8String value.
        const char *oid = item ? item->oid : static_cast<const char *>(keyText);
        unsigned char tag = item ? item->tag : 0x0C;
        CStringA value;
        // UTF-8 is trimmed as wide characters so that blanks outside ASCII can be recognised; the
        // other types are trimmed by byte. Quoted values are trimmed too.
        if (tag == 0x0C) {
            CStringW wide(static_cast<const char *>(valueText), valueText.GetLength());
            wide.Trim();
            value = narrow(wide);
        } else {
            value = valueText;
            value.Trim();
        }
        CTlv *type = asn1NewFieldOID(oid, kWholeText);
        CTlv *string = new (std::nothrow)
            CTlv(tag, reinterpret_cast<const unsigned char *>(static_cast<const char *>(value)), static_cast<unsigned int>(value.GetLength()));
        CTlv *attribute = new (std::nothrow) CTlv(0x30, nullptr, 0);
        CTlv *set = new (std::nothrow) CTlv(0x31, nullptr, 0);
        // Checked together before nesting, because a null argument would end AddChildFields' list
        // early and leave later children undeleted.
        if (!type || !string || !attribute || !set) {
            delete type;
            delete string;
            delete attribute;
            delete set;
            continue;
        }
        // Works from the inside out: each call copies its children into the parent and deletes
        // them, so only name is left.
        name->AddChildFields(set->AddChildFields(attribute->AddChildFields(type, string, nullptr), nullptr), nullptr);
    }
    return name;
}

// Drops the one zero octet that only marks a number as positive: 00 80 gives 80, while 00 7F
// stays. The result points into value and is no copy.
const unsigned char *CTlv::asn1Integer2bytes(const unsigned char *value, unsigned int length, unsigned int &outLength)
{
    if (value && length >= 2 && value[0] == 0 && (value[1] & 0x80)) {
        outLength = length - 1;
        return value + 1;
    }
    outLength = length;
    return value;
}

// Sign-extends big-endian contents: FF gives -1 and 00 FF gives 255. Nine octets are taken only
// with a leading 00. Empty or longer input gives 0, the same as an encoded 0.
long CTlv::asn1Integer2int64(const unsigned char *value, unsigned int length)
{
    if (!value || !length || length > 9 || (length == 9 && value[0] != 0))
        return 0;
    unsigned long v = (value[0] & 0x80) ? ~0ul : 0ul;
    for (unsigned int i = 0; i < length; ++i)
        v = (v << 8) | value[i];
    return static_cast<long>(v);
}

// Undoes the mask form of asn1NewFieldBitString: skips the count of unused bits and reads at most
// eight octets, so 06 C0 gives 3.
long CTlv::asn1BitString2int64(const unsigned char *value, unsigned int length)
{
    unsigned long mask = 0;
    for (unsigned int i = 1; value && i < length && i <= 8; ++i)
        mask |= static_cast<unsigned long>(reverseBits(value[i])) << (8 * (i - 1));
    return static_cast<long>(mask);
}

void CTlv::asn1OID2str(const unsigned char *value, unsigned int length, CStringA &text)
{
    text.Empty();
    // Built aside and handed over once: the text's own appends copy the
    // whole string each time.
    std::string dotted;
    try {
        unsigned long sub = 0;
        unsigned int bytes = 0;
        bool first = true;
        char number[48];
        for (unsigned int i = 0; value && i < length; ++i) {
            sub = (sub << 7) | (value[i] & 0x7F);
            ++bytes;
            // A subidentifier longer than 8 bytes is cut into separate arcs.
            if ((value[i] & 0x80) && bytes < 8 && i + 1 < length)
                continue;
            if (first) {
                // The first number carries two arcs, and the second is below 40 only under arcs 0
                // and 1: 2A is 42, so 1.2, and 55 is 85, so 2.5.
                unsigned long a = sub < 40 ? 0 : sub < 80 ? 1 : 2;
                snprintf(number, sizeof number, "%lu.%lu", a, sub - 40 * a);
                first = false;
            } else {
                snprintf(number, sizeof number, ".%lu", sub);
            }
            dotted += number;
            sub = 0;
            bytes = 0;
        }
    } catch (const std::bad_alloc &) {
        return;
    }
    text = CStringA(dotted.c_str(), static_cast<int>(dotted.size()));
}

// Turns the contents of a Name into text such as CN=Test, O=Firm, with one attribute for each SET.
// A SET without an OID is skipped, and a broken element ends the loop with the text collected so
// far. The result is text's own buffer, valid until text changes.
const char *CTlv::asn1Name2str(const unsigned char *value, unsigned int length, unsigned int format, CStringA &text)
{
    text.Empty();
    // The type is not printed then, so looking up its name is skipped.
    if (format & NameValuesOnly)
        format |= NameOIDs;
    unsigned long pos = 0;
    while (value && pos < length) {
        unsigned long vo, vl;
        long size = Initialize(value, pos, length, vo, vl);
        if (size <= 0)
            break;
        unsigned long rdnEnd = vo + vl;
        pos += static_cast<unsigned long>(size);
        unsigned long to, typeOffset, typeLength;
        if (!FindField(value, vo, rdnEnd, "30/06", to, typeOffset, typeLength, nullptr))
            continue;
        CStringA type;
        asn1OID2str(value + typeOffset, static_cast<unsigned int>(typeLength), type);
        if ((format & NameCommonOnly) && !(type == kCommonNameOID))
            continue;
        if (!(format & NameOIDs)) {
            for (const SNameItem &item : stNI)
                if (type == item.oid) {
                    type = item.name;
                    break;
                }
        }
        CStringA shown;
        unsigned long vto, vvo, vvl;
        // FindField fails for a string with no contents, so such an attribute is shown with
        // nothing after the =.
        if (FindField(value, vo, rdnEnd, "30/*[2]", vto, vvo, vvl, nullptr)) {
            CTlv element(value + vto, static_cast<unsigned int>(rdnEnd - vto));
            asn1GetString(element, shown);
        }
        // Quoted the way asn1NewFieldName reads it, with inner quotes doubled: a,"b" becomes
        // "a,""b""".
        if (shown.Find('"') >= 0 || shown.Find(',') >= 0 || shown.Find(';') >= 0) {
            CStringA quoted("\"");
            for (int i = 0; i < shown.GetLength(); ++i) {
                if (shown[i] == '"')
                    quoted += '"';
                quoted += shown[i];
            }
            quoted += '"';
            shown = quoted;
        }
        if (!text.IsEmpty())
            text += ", ";
        if (!(format & NameValuesOnly)) {
            text += type;
            text += '=';
        }
        text += shown;
    }
    return text;
}

// Reads the digits up to the seconds and takes them as UTC; a zone or fraction behind them is
// ignored. Two-digit years 00 to 49 mean 2000 to 2049, and 50 to 99 mean 1950 to 1999. Input that
// is too short gives -1.
time_t CTlv::asn1Time2time_t(const unsigned char *value, unsigned int length, bool utc)
{
    unsigned int need = utc ? 12 : 14;
    if (!value || length < need)
        return -1;
    auto two = [value](unsigned int at) { return (value[at] - '0') * 10 + (value[at + 1] - '0'); };
    struct tm t = {};
    unsigned int p = 0;
    if (utc) {
        int yy = two(0);
        t.tm_year = (yy < 50 ? 2000 + yy : 1900 + yy) - 1900;
        p = 2;
    } else {
        t.tm_year = two(0) * 100 + two(2) - 1900;
        p = 4;
    }
    t.tm_mon = two(p) - 1;
    t.tm_mday = two(p + 2);
    t.tm_hour = two(p + 4);
    t.tm_min = two(p + 6);
    t.tm_sec = two(p + 8);
    return timegm(&t);
}

// Chooses the conversion by tag and returns false with empty text for other tags. A BMPString is
// read as big-endian pairs, leaving out an odd last byte, and reaches text through the wide
// string's UTF-8 conversion.
bool CTlv::asn1GetString(const CTlv &element, CStringA &text)
{
    text.Empty();
    const char *v = reinterpret_cast<const char *>(element.GetValue());
    unsigned int n = element.GetLength();
    switch (element.GetID()) {
    case 0x0C:
        text = CStringW(v, v ? static_cast<int>(n) : 0);
        return true;
    case 0x12:
    case 0x13:
    case 0x16:
    case 0x1C:
        text = CStringA(v, v ? static_cast<int>(n) : 0);
        return true;
    case 0x1E: {
        unsigned int count = n / 2;
        if (!count)
            return true;
        wchar_t *wide = new (std::nothrow) wchar_t[count];
        if (!wide)
            return false;
        const unsigned char *b = element.GetValue();
        for (unsigned int i = 0; i < count; ++i)
            wide[i] = static_cast<wchar_t>(b[2 * i] << 8 | b[2 * i + 1]);
        text = CStringA(wide, static_cast<int>(count));
        delete[] wide;
        return true;
    }
    default:
        return false;
    }
}

// Adds elements from the front of buffer until the end or the first that fails, and returns how
// many bytes were taken; a result below length means that something was left. The elements stay
// allocated until ClearListFields deletes them.
unsigned int CTlv::Parse(const unsigned char *buffer, unsigned int length, CTlvList &list)
{
    unsigned int pos = 0;
    while (buffer && pos < length) {
        CTlv *tlv = new (std::nothrow) CTlv();
        if (!tlv)
            break;
        long size = tlv->Initialize(buffer + pos, length - pos);
        if (size <= 0 || !list.AddTail(tlv)) {
            delete tlv;
            break;
        }
        pos += static_cast<unsigned int>(size);
    }
    return pos;
}

// The sum is kept in an unsigned long so that a total beyond 32 bits is noticed. An empty list
// gives null and length 0, like a failed allocation; the caller frees the result with delete[].
unsigned char *CTlv::GetBuffer(const CTlvList &list, unsigned int &length)
{
    length = 0;
    unsigned long total = 0;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        total += list.GetNext(pos)->MakeBuffer(static_cast<unsigned char *>(nullptr));
    if (!total || total > 0xFFFFFFFFul)
        return nullptr;
    unsigned char *out = new (std::nothrow) unsigned char[total];
    if (!out)
        return nullptr;
    unsigned int at = 0;
    for (POSITION pos = list.GetHeadPosition(); pos;)
        at += list.GetNext(pos)->MakeBuffer(out + at);
    length = at;
    return out;
}

// The list holds pointers, so the elements are deleted before the list is emptied, and none of
// them may be used afterwards.
void CTlv::ClearListFields(CTlvList &list)
{
    for (POSITION pos = list.GetHeadPosition(); pos;)
        delete list.GetNext(pos);
    list.RemoveAll();
}
