// The card file system over the two command sets of CDeviceSCard: the
// Рутокен ISO set (FCP templates) and the eToken set (CLA 0x80, simple TLV
// records, a challenge-response login).
#include "DeviceSCard.h"

#include <vector>

#include "DES.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "pkcs12.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr unsigned int kAnswer = 258;
// Listings stop growing past this many identifiers.
constexpr unsigned int kMaxListing = 512;
constexpr unsigned int kETokenPiece = 249;
constexpr unsigned int kRutokenPiece = 255;
constexpr unsigned int kSaltSize = 20;
constexpr unsigned int kChallengeSize = 8;
constexpr unsigned int kLoginKeySize = 24;
constexpr unsigned int kLoginIterations = 999;
constexpr unsigned int kCryptFailed = 0x80090330u; // SEC_E_DECRYPT_FAILURE

constexpr unsigned short SW_OK = 0x9000;
constexpr unsigned short SW_NOT_FOUND = 0x6A82;
constexpr unsigned short SW_SECURITY = 0x6982;
constexpr unsigned short SW_NO_ROOM = 0x6A84;
constexpr unsigned short SW_EXISTS = 0x6A89;
constexpr unsigned short SW_ETOKEN_EXISTS = 0x6703;
constexpr unsigned short SW_BLOCKED = 0x6983;

// The eToken's salt file and the fixed folders of its private-file paths.
const unsigned char kETokenSaltPath[] = {0x66, 0x66, 0x50, 0x00, 0x00, 0x0F};

void put16(unsigned char *p, unsigned short v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned short get16(const unsigned char *p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

// A TLV of the tag with the value's two bytes, high byte first.
CTlv *tlvNewFieldShort(unsigned int tag, unsigned short value)
{
    unsigned char bytes[2];
    put16(bytes, value);
    return new (std::nothrow) CTlv(tag, bytes, 2);
}

} // namespace

unsigned int CDeviceSCard::ParseFCP(const unsigned char *answer, unsigned int length, bool sizeLowFirst, unsigned short &id,
                                    unsigned short &kind, unsigned short &size)
{
    kind = ItemUnknown;
    size = 0;
    if (answer && length >= 2 && (answer[0] == 0x62 || answer[0] == 0x6F) && answer[1] + 2u == length) {
        CTlvList fields;
        CTlv::Parse(answer + 2, length - 2, fields);
        for (POSITION pos = fields.GetHeadPosition(); pos;) {
            const CTlv *field = fields.GetNext(pos);
            const unsigned char *v = field->GetValue();
            if (field->GetLength() != 2 || !v)
                continue;
            switch (field->GetID()) {
            case 0x82:
                if (v[0] == 0x01 && v[1] == 0x00)
                    kind = ItemFile;
                else if (v[0] == 0x38 && v[1] == 0x00)
                    kind = ItemFolder;
                break;
            case 0x83:
                id = get16(v);
                break;
            case 0x80:
                size = sizeLowFirst ? static_cast<unsigned short>(v[1] << 8 | v[0]) : get16(v);
                break;
            }
        }
        CTlv::ClearListFields(fields);
    }
    return kind == ItemUnknown ? static_cast<unsigned int>(ERROR_INVALID_DATA) : 0u;
}

unsigned int CDeviceSCard::ParseItemRecord(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                           unsigned short &size)
{
    kind = ItemUnknown;
    size = 0;
    CTlvList fields;
    if (answer && length)
        CTlv::Parse(answer, length, fields);
    for (POSITION pos = fields.GetHeadPosition(); pos;) {
        const CTlv *field = fields.GetNext(pos);
        const unsigned char *v = field->GetValue();
        unsigned int id3 = field->GetID();
        if (id3 == 0x01 && field->GetLength() == 1 && v)
            kind = v[0] == 1 ? static_cast<unsigned short>(ItemFolder) : v[0] == 2 ? static_cast<unsigned short>(ItemFile) : kind;
        else if (id3 == 0x02 && field->GetLength() == 2 && v)
            id = get16(v);
        else if (id3 == 0x03 && field->GetLength() == 2 && v)
            size = get16(v);
    }
    CTlv::ClearListFields(fields);
    return kind == ItemUnknown ? static_cast<unsigned int>(ERROR_INVALID_DATA) : 0u;
}

unsigned int CDeviceSCard::ParseListing(const unsigned char *answer, unsigned int length, unsigned short *ids, unsigned int &count,
                                        unsigned int capacity, bool &more)
{
    more = false;
    if (!answer || length < 7)
        return ERROR_INVALID_DATA;
    unsigned int l = answer[1];
    if (length < l + 7 || answer[0] != 0x0A || answer[l + 2] != 0x0B)
        return ERROR_INVALID_DATA;
    if (l == 0)
        return ERROR_FILE_NOT_FOUND;
    for (unsigned int i = 0; i + 1 < l && count < capacity; i += 2)
        ids[count++] = get16(answer + 2 + i);
    more = answer[l + 4] != 0;
    return 0;
}

unsigned int CDeviceSCard::scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                           unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    size = 0;
    if ((count && !path) || count > kMaxPath || (mode == SelectID && count != 1) || (mode == SelectChild && count > 1))
        return ERROR_INVALID_PARAMETER;
    unsigned char answer[kAnswer];
    unsigned int length;
    unsigned short sw;

    if (mode == SelectChild && !IsRutoken()) {
        unsigned short *listed = new (std::nothrow) unsigned short[kMaxListing];
        if (!listed)
            return ERROR_OUTOFMEMORY;
        unsigned int listedCount = 0;
        unsigned int result = 0;
        bool more = true;
        while (more && listedCount < kMaxListing) {
            unsigned char request[4] = {0x09, 0x02, 0x00, 0x00};
            if (listedCount)
                put16(request + 2, listed[listedCount - 1]);
            length = sizeof answer;
            result = Send(0x80, 0x01, 0x00, 0x00, request, sizeof request, answer, length, sw);
            if (result)
                break;
            if (sw != SW_OK) {
                result = ERROR_FILE_NOT_FOUND;
                break;
            }
            result = ParseListing(answer, length, listed, listedCount, kMaxListing, more);
            if (result)
                break;
        }
        unsigned short taken = 0;
        if (result == 0) {
            if (count == 0) {
                taken = listed[0];
            } else {
                unsigned int i = 0;
                while (i < listedCount && listed[i] != path[0])
                    ++i;
                if (i == listedCount)
                    result = ERROR_INVALID_PARAMETER;
                else if (i + 1 == listedCount)
                    result = ERROR_FILE_NOT_FOUND;
                else
                    taken = listed[i + 1];
            }
        }
        delete[] listed;
        if (result)
            return result;
        return scardSelectFile(&taken, 1, SelectID, id, kind, size);
    }

    unsigned char p1 = 0x00, p2 = 0x04;
    unsigned char data[2 * kMaxPath];
    unsigned int dataLength = 0;
    if (mode == SelectPath)
        p1 = 0x08;
    if (mode == SelectID && IsRutokenS() && path[0] == 0x003F)
        p2 = 0x00;
    if (mode == SelectChild) {
        if (count == 1) {
            p2 = 0x06;
            put16(data, path[0]);
            dataLength = 2;
        }
    } else {
        for (unsigned int i = 0; i < count; ++i)
            put16(data + 2 * i, path[i]);
        dataLength = 2 * count;
    }
    length = sizeof answer;
    unsigned int result = Send(0x00, 0xA4, p1, p2, dataLength ? data : nullptr, dataLength, answer, length, sw);
    if (result)
        return result;
    if (sw == SW_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    return IsRutoken() ? ParseFCP(answer, length - 2, IsRutokenS(), id, kind, size) : ParseItemRecord(answer, length - 2, id, kind, size);
}

unsigned int CDeviceSCard::ReadInPieces(unsigned char *&data, unsigned short &size, unsigned int answerSize,
                                        bool moreBytesStatus, const ReadPiece &piece) const
{
    data = nullptr;
    if (size == 0)
        return ERROR_INVALID_DATA;
    unsigned char *buffer = new (std::nothrow) unsigned char[size];
    if (!buffer)
        return ERROR_OUTOFMEMORY;
    std::vector<unsigned char> answer(answerSize);
    unsigned int offset = 0, total = size, result = 0;
    while (offset < total && result == 0) {
        const unsigned int capacity = total - offset + 2 < answerSize ? total - offset + 2 : answerSize;
        unsigned int length = capacity;
        unsigned short sw = 0;
        result = piece(offset, capacity - 2, answer.data(), length, sw);
        if (result)
            break;
        const bool more = moreBytesStatus && (sw >> 8) == 0x61;
        if (sw == SW_SECURITY) {
            ClearLoggedIn();
            result = ERROR_ACCESS_DENIED;
        } else if (sw != SW_OK && !more) {
            result = ERROR_INVALID_DATA;
        } else {
            unsigned int got = length - 2;
            if (got > total - offset)
                got = total - offset;
            memcpy(buffer + offset, answer.data(), got);
            offset += got;
            const unsigned int left = sw & 0xFF;
            if (more && left > 0) {
                if (offset + left < total)
                    total = offset + left; // the card says how much is left
            } else if (got < capacity - 2) {
                total = offset; // a short answer: the file ends here
            }
        }
    }
    explicit_bzero(answer.data(), answer.size());
    if (result) {
        explicit_bzero(buffer, size);
        delete[] buffer;
        return result;
    }
    data = buffer;
    size = static_cast<unsigned short>(total);
    return 0;
}

unsigned int CDeviceSCard::scardReadFile(unsigned char *&data, unsigned short &size) const
{
    data = nullptr;
    if (size == 0)
        return ERROR_INVALID_DATA;
    unsigned char *buffer = new (std::nothrow) unsigned char[size];
    if (!buffer)
        return ERROR_OUTOFMEMORY;
    unsigned char answer[kAnswer];
    unsigned int offset = 0, total = size, result = 0;
    while (offset < total && result == 0) {
        unsigned int capacity = total - offset + 2 < kAnswer ? total - offset + 2 : kAnswer;
        unsigned int length = capacity;
        unsigned short sw;
        if (IsRutoken()) {
            result = Send(0x00, 0xB0, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), nullptr, 0, answer,
                          length, sw);
        } else {
            unsigned char request[4] = {0x0E, 0x02};
            put16(request + 2, static_cast<unsigned short>(offset));
            result = Send(0x80, 0x18, 0x00, 0x00, request, sizeof request, answer, length, sw);
        }
        if (result)
            break;
        unsigned int got = length - 2;
        if (sw == SW_SECURITY) {
            ClearLoggedIn();
            result = ERROR_ACCESS_DENIED;
        } else if (sw == SW_OK) {
            if (got > total - offset)
                got = total - offset;
            memcpy(buffer + offset, answer, got);
            offset += got;
            if ((length < kAnswer && offset < total) || got == 0)
                total = offset; // the file ends here
        } else if ((sw >> 8) == 0x6C) {
            unsigned int le = sw & 0xFF;
            length = (le ? le : 256) + 2;
            result = Send(0x00, 0xB0, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), nullptr, 0, answer,
                          length, sw);
            if (result)
                break;
            if (sw != SW_OK) {
                result = 8;
                break;
            }
            got = length - 2;
            if (got > total - offset)
                got = total - offset;
            memcpy(buffer + offset, answer, got);
            offset += got;
            total = offset;
        } else {
            result = ERROR_INVALID_DATA;
        }
    }
    explicit_bzero(answer, sizeof answer);
    if (result) {
        explicit_bzero(buffer, size);
        delete[] buffer;
        return result;
    }
    data = buffer;
    size = static_cast<unsigned short>(total);
    return 0;
}

unsigned int CDeviceSCard::scardUpdateFile(const unsigned char *data, unsigned int size)
{
    unsigned char answer[2];
    for (unsigned int offset = 0; offset < size;) {
        unsigned int length = sizeof answer;
        unsigned short sw;
        unsigned int result;
        unsigned int piece;
        if (IsRutoken()) {
            piece = size - offset < kRutokenPiece ? size - offset : kRutokenPiece;
            result = Send(0x00, 0xD6, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), data + offset, piece,
                          answer, length, sw);
        } else {
            piece = size - offset < kETokenPiece ? size - offset : kETokenPiece;
            unsigned char request[6 + kETokenPiece] = {0x0E, 0x02};
            put16(request + 2, static_cast<unsigned short>(offset));
            request[4] = 0x10;
            request[5] = static_cast<unsigned char>(piece);
            memcpy(request + 6, data + offset, piece);
            result = Send(0x80, 0x15, 0x00, 0x00, request, piece + 6, answer, length, sw);
            explicit_bzero(request, sizeof request);
        }
        if (result)
            return result;
        if (sw == SW_SECURITY) {
            ClearLoggedIn();
            return ERROR_ACCESS_DENIED;
        }
        if (sw != SW_OK)
            return ERROR_INVALID_FUNCTION;
        offset += piece;
    }
    return 0;
}

unsigned int CDeviceSCard::scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic)
{
    bool file = data != nullptr;
    if (size > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    unsigned int result;
    unsigned short sw = 0;
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    if (IsRutoken()) {
        const bool s = IsRutokenS();
        const unsigned char g = s ? 0x01 : 0x02;
        unsigned char attributes[40] = {};
        unsigned int attributesLength = s ? 40 : 15;
        attributes[0] = isPublic ? 0x42 : 0x43;
        attributes[1] = isPublic ? 0x00 : g;
        attributes[2] = g;
        attributes[7] = g;
        if (s) {
            attributes[8] = isPublic ? (file ? 0x00 : 0x02) : 0x02;
            attributes[12] = 0x02;
            attributes[32] = 0x02;
        }
        unsigned char sizeBytes[2];
        put16(sizeBytes, static_cast<unsigned short>(size));
        if (s) {
            unsigned char t = sizeBytes[0];
            sizeBytes[0] = sizeBytes[1];
            sizeBytes[1] = t;
        }
        const unsigned char descriptor[2] = {static_cast<unsigned char>(file ? 0x01 : 0x38), 0x00};
        const unsigned char lifeCycle = 0x05;
        CTlv fcp(0x62, nullptr, 0);
        fcp.AddChildFields(new (std::nothrow) CTlv(0x80, sizeBytes, 2), new (std::nothrow) CTlv(0x82, descriptor, 2),
                           tlvNewFieldShort(0x83, id), new (std::nothrow) CTlv(0x8A, &lifeCycle, 1),
                           new (std::nothrow) CTlv(0x86, attributes, attributesLength), nullptr);
        unsigned int recordLength = 0;
        unsigned char *record = fcp.MakeBuffer(recordLength);
        if (!record)
            return ERROR_OUTOFMEMORY;
        result = Send(0x00, 0xE0, 0x00, 0x00, record, recordLength, answer, length, sw);
        delete[] record;
    } else {
        const unsigned char kindByte = file ? 0x02 : 0x01;
        unsigned char access[8];
        access[0] = isPublic ? 0x00 : 0x11;
        for (int i = 1; i <= 4; ++i)
            access[i] = file ? 0x11 : 0x00;
        access[5] = access[6] = access[7] = 0xFF;
        unsigned char record[4 + 3 + 4 + 4 + 10];
        unsigned int n = 0;
        record[n++] = 0x01, record[n++] = 1, record[n++] = kindByte;
        record[n++] = 0x02, record[n++] = 2, put16(record + n, id), n += 2;
        record[n++] = 0x03, record[n++] = 2, put16(record + n, static_cast<unsigned short>(size)), n += 2;
        record[n++] = 0x04, record[n++] = 8, memcpy(record + n, access, 8), n += 8;
        result = Send(0x80, 0x16, 0x01, 0x00, record, n, answer, length, sw);
        if (result)
            return result;
        if (sw == SW_ETOKEN_EXISTS)
            return ERROR_FILE_EXISTS;
        if (sw == SW_OK && file && !isPublic) {
            // The new private file is reachable only after the PIN again.
            CStringA pin = RememberedPIN();
            scardLogin(pin, true);
            if (int n2 = pin.GetLength())
                explicit_bzero(pin.GetBuffer(n2), static_cast<size_t>(n2));
            unsigned char fullPath[2 * kMaxPath];
            unsigned int p = 0;
            put16(fullPath + p, 0x6666), p += 2;
            put16(fullPath + p, 0x5000), p += 2;
            if (id == 0x5C15) {
                put16(fullPath + p, 0x5419), p += 2;
                put16(fullPath + p, 0x4A54), p += 2;
            } else if (id >= 0xF001 && id <= 0xF006) {
                put16(fullPath + p, 0xE00E), p += 2;
                put16(fullPath + p, 0x0B00), p += 2;
                put16(fullPath + p, m_wCurrentFolder), p += 2;
            } else {
                put16(fullPath + p, 0x5419), p += 2;
            }
            put16(fullPath + p, id), p += 2;
            length = sizeof answer;
            result = Send(0x00, 0xA4, 0x08, 0x0C, fullPath, p, answer, length, sw);
        }
    }
    if (result)
        return result;
    switch (sw) {
    case SW_OK:
        break;
    case SW_SECURITY:
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    case SW_NO_ROOM:
        return ERROR_SCARD_NO_ROOM;
    case SW_EXISTS:
        ClearLoggedIn();
        return ERROR_FILE_EXISTS;
    default:
        return ERROR_INVALID_FUNCTION;
    }
    return file ? scardUpdateFile(data, size) : 0;
}

unsigned int CDeviceSCard::scardDeleteFile(unsigned short id)
{
    unsigned char data[2], answer[2];
    put16(data, id);
    unsigned int length = sizeof answer;
    unsigned short sw;
    if (unsigned int result = Send(0x00, 0xE4, 0x00, 0x00, data, 2, answer, length, sw))
        return result;
    switch (sw) {
    case SW_OK:
        return 0;
    case SW_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case SW_SECURITY:
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

unsigned int CDeviceSCard::scardLogin(const char *pin, bool user) const
{
    if (!pin)
        pin = "";
    size_t pinLength = strlen(pin);
    scardBeginTransaction();
    scardLogout();
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = 0;
    if (IsRutoken()) {
        length = 2;
        result = pinLength > 256 ? ERROR_INVALID_PARAMETER
                                 : Send(0x00, 0x20, 0x00, user ? 0x02 : 0x01, reinterpret_cast<const unsigned char *>(pin),
                                        static_cast<unsigned int>(pinLength), answer, length, sw);
    } else {
        unsigned char *salt = nullptr;
        unsigned short saltSize = kSaltSize;
        length = 2;
        result = Send(0x00, 0xA4, 0x08, 0x0C, kETokenSaltPath, sizeof kETokenSaltPath, answer, length, sw);
        if (result == 0 && sw != SW_OK)
            result = sw == SW_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_FUNCTION;
        if (result == 0)
            result = scardReadFile(salt, saltSize);
        unsigned char challenge[kChallengeSize];
        if (result == 0) {
            length = kChallengeSize + 2;
            result = Send(0x80, 0x17, 0x00, 0x00, nullptr, 0, answer, length, sw);
            if (result == 0 && (sw != SW_OK || length != kChallengeSize + 2))
                result = sw != SW_OK ? ERROR_INVALID_FUNCTION : ERROR_INVALID_DATA;
            if (result == 0)
                memcpy(challenge, answer, kChallengeSize);
        }
        unsigned char key[kLoginKeySize];
        unsigned char response[2 + kChallengeSize] = {0x10, 0x08};
        if (result == 0) {
            int derived = pkcs12DeriveKey(reinterpret_cast<const unsigned char *>(pin), static_cast<unsigned int>(pinLength), salt,
                                          saltSize, kLoginIterations, kPKCS12HashSHA1, kPKCS12MACKey, key, sizeof key);
            if (derived)
                result = static_cast<unsigned int>(derived);
            else if (!DESEncrypt(key, sizeof key, challenge, kChallengeSize, response + 2))
                result = kCryptFailed;
        }
        if (result == 0) {
            length = 2;
            result = Send(0x80, 0x11, 0x00, user ? 0x11 : 0x21, response, sizeof response, answer, length, sw);
        }
        explicit_bzero(key, sizeof key);
        explicit_bzero(response, sizeof response);
        if (salt) {
            explicit_bzero(salt, saltSize);
            delete[] salt;
        }
    }
    if (result == 0) {
        if (sw == SW_BLOCKED) {
            result = ERROR_SCARD_PIN_BLOCKED;
        } else if (sw == SW_OK) {
            RememberPIN(pin);
            m_dwState |= FlagLoggedIn;
        } else if ((sw >> 8) == 0x63) {
            result = ERROR_SCARD_WRONG_PIN;
        } else {
            result = ERROR_INVALID_FUNCTION;
        }
    }
    scardEndTransaction();
    return result;
}

unsigned int CDeviceSCard::scardLogout() const
{
    scardBeginTransaction();
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw;
    unsigned int result = IsRutoken() ? Send(0x80, 0x40, 0x00, 0x00, nullptr, 0, answer, length, sw)
                                      : Send(0x80, 0x09, 0x01, 0x00, nullptr, 0, answer, length, sw);
    ClearLoggedIn();
    scardEndTransaction();
    return result;
}
