/*
 * Drives the smart card with ISO 7816 commands: it selects, reads, creates and wipes files and
 * checks the PIN. IsGOST() chooses between two card layouts that differ in folder path, file
 * numbering and access attributes. m_wSelectedFolder follows the card's current position and
 * decides what a child search returns and whether a login must select the application folder
 * first. Marker files are not deleted but filled with zeros behind a leading 0x01, so selecting,
 * reading, creating and deleting all have to know that form.
 */
#include "DeviceEsmart.h"

#include "Container.h"
#include "StorageErrors.h"
#include "StorageSettings.h"
#include "linux.h"

#include <cstring>
#include <new>

namespace {

// 256 data bytes, the most a short command can return, plus the two status bytes.
constexpr unsigned int kAnswer = 258;
constexpr unsigned int kReadAnswer = 256;
// A short command gives its data length in one byte, so 255 is the most one write can carry.
constexpr unsigned int kWritePiece = 255;
constexpr unsigned int kWipePiece = 32;
constexpr unsigned short SW_OK = 0x9000;
constexpr unsigned short SW_NOT_FOUND = 0x6A82;
constexpr unsigned short SW_SECURITY = 0x6982;
constexpr unsigned short SW_EXISTS = 0x6A89;
constexpr unsigned short SW_WRONG_LENGTH = 0x6700;

// The folders 0x8F01 and 0x7F01 in a row, as a select by path from the root expects; the root
// itself is left out.
const unsigned char kAppPathGOST[] = {0x8F, 0x01, 0x7F, 0x01};

void put16(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

} // namespace

CDeviceEsmart::CDeviceEsmart(const char *reader, ESCards kind, long card, unsigned long protocol) : CDeviceSCard(reader, kind, card, protocol)
{
    // The first container number. It sits in the third hex digit from the left on GOST cards and
    // in the second on the others; the lowest digit is left for the file part.
    m_wCurrentFolder = m_wFirstFolder = kind == SCardEsmartGOST ? 0xF010 : 0xF100;
}

const char *CDeviceEsmart::GetDefaultPINCode(bool) const { return kSCardEsmartPIN; }

bool CDeviceEsmart::genNextFolderIDMemory(unsigned short &folder)
{
    // Advances the container number by one. Past the end, as in 0xFF00 + 0x100 = 0x10000, the call
    // fails and folder keeps its value.
    unsigned int next = folder + (IsGOST() ? 0x10u : 0x100u);
    if (next > 0xFFFF)
        return false;
    folder = static_cast<unsigned short>(next);
    return true;
}

// The container argument is unused: all containers share one application folder and are told apart
// by file ids, so the path is the same for each.
unsigned int CDeviceEsmart::GetPathContainer(unsigned int, unsigned short *path, unsigned int capacity) const
{
    if (!path || capacity <= 4)
        return 0;
    if (IsGOST()) {
        path[0] = 0x8F01;
        path[1] = 0x7F01;
        return 2;
    }
    path[0] = 0x7F01;
    return 1;
}

// The lowest hex digit is the part number: container 0xF020 keeps its masks in 0xF021 and its
// primary key in 0xF022. The PKCS#15 type has two fixed files instead and ignores folder.
unsigned short CDeviceEsmart::GetFileID(unsigned int type, unsigned short folder, unsigned int part) const
{
    if (CContainer::IsPKCS15(type))
        return part == PartPrimary ? 0x5C15 : 0x5CCE;
    unsigned int n;
    switch (part) {
    case PartMasks:
        n = 1;
        break;
    case PartPrimary:
        n = 2;
        break;
    case PartHeader:
        n = 3;
        break;
    case PartMasks2:
        n = 4;
        break;
    case PartPrimary2:
        n = 5;
        break;
    case PartName:
        n = 6;
        break;
    default:
        n = 0;
    }
    return static_cast<unsigned short>((folder & 0xFFF0) + n);
}

unsigned int CDeviceEsmart::ParseFCP(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                     unsigned short &size)
{
    kind = ItemUnknown;
    size = 0;
    // length includes the two status bytes, so a whole answer is the two-byte header, the body and
    // two more. 62 07 82 01 01 83 02 F0 02 90 00 has 11 bytes, 7 + 4, and yields a file with id
    // 0xF002 and size 0.
    if (!answer || length < 4 || (answer[0] != 0x62 && answer[0] != 0x6F) || answer[1] + 4u != length)
        return ERROR_INVALID_DATA;
    const unsigned int end = length - 2;
    for (unsigned int i = 2; i + 2 <= end;) {
        const unsigned char tag = answer[i], n = answer[i + 1];
        const unsigned char *v = answer + i + 2;
        // An element running past the body ends the walk, and what was read before it still
        // counts. Without a valid tag 0x83 the caller's id stays as it was.
        if (i + 2 + n > end)
            break;
        if (tag == 0x82 && n >= 1) {
            if (v[0] == 0x01)
                kind = ItemFile;
            else if (v[0] == 0x38 || v[0] == 0x3F)
                kind = ItemFolder;
        } else if (tag == 0x83 && n == 2) {
            id = static_cast<unsigned short>(v[0] << 8 | v[1]);
        } else if (tag == 0x80 && (n == 1 || n == 2)) {
            size = n == 2 ? static_cast<unsigned short>(v[0] << 8 | v[1]) : v[0];
        }
        i += 2 + n;
    }
    return kind == ItemUnknown ? static_cast<unsigned int>(ERROR_INVALID_DATA) : 0u;
}

// Logs in again with the remembered PIN before sensitive files are touched, and does nothing
// without an earlier login. The login can select the application folder, so this must come before
// the select or create it serves, never between a select and its read or write.
void CDeviceEsmart::VerifyAgain(unsigned short id, bool forChange) const
{
    if (!(m_dwState & FlagLoggedIn))
        return;
    // Blanks the container digit so one comparison covers all containers: 0xF021 on a GOST card
    // and 0xF201 on another both become 0xF001.
    const unsigned short masked = id & (IsGOST() ? 0xFF0F : 0xF0FF);
    bool sensitive = id == 0x5C15 || masked == 0xF001 || masked == 0xF002;
    if (forChange)
        sensitive = sensitive || id == 0x5CCE || masked == 0xF003;
    if (!sensitive)
        return;
    CStringA pin = RememberedPIN();
    scardLogin(pin, true);
    int n = pin.GetLength();
    if (n > 0)
        explicit_bzero(pin.GetBuffer(n), static_cast<size_t>(n));
}

unsigned int CDeviceEsmart::StatusToResult(unsigned short sw) const
{
    // A security refusal means the card no longer honours the login, so the stored state is
    // dropped along with reporting it.
    if (sw == SW_SECURITY) {
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    }
    return sw == SW_OK ? 0u : static_cast<unsigned int>(ERROR_INVALID_FUNCTION);
}

// Selects in two steps: the card answers 0x61xx with the size of the file description, which a
// second command then fetches. A marker file whose content has been wiped is reported as not
// found, though id, kind and size are filled by then.
unsigned int CDeviceEsmart::SelectByID(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    VerifyAgain(want, false);
    // The position falls back to the root until the select has succeeded, so a failure never
    // leaves the old folder recorded. It follows VerifyAgain because a login sets the same field.
    m_wSelectedFolder = 0x3F00;
    unsigned char data[2];
    put16(data, want);
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (unsigned int result = Send(0x00, 0xA4, 0x00, 0x00, data, sizeof data, answer, length, sw))
        return result;
    if ((sw >> 8) != 0x61)
        return sw == SW_NOT_FOUND ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_FUNCTION;
    // The low status byte is the number of bytes waiting, with 0 standing for 256. The two status
    // bytes come on top: 0x611C asks for 30.
    length = (sw & 0xFF ? sw & 0xFF : 256) + 2u;
    if (length > sizeof answer)
        length = sizeof answer;
    if (unsigned int result = Send(0x00, 0xC0, 0x00, 0x00, nullptr, 0, answer, length, sw))
        return result;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    if (unsigned int bad = ParseFCP(answer, length, id, kind, size))
        return bad;
    m_wSelectedFolder = id;
    if (kind == ItemFile && IsMarkerFile(id)) {
        // An overwritten part file holds the marker and zeros: gone.
        length = 4;
        if (unsigned int result = Send(0x00, 0xB0, 0x00, 0x00, nullptr, 0, answer, length, sw))
            return result;
        // Two content bytes and the status were asked for. 01 00 means wiped, 01 30 means in use,
        // and fewer than two bytes also count as gone. A refused read does not hide the file.
        if (sw == SW_OK && (length - 2 < 2 || answer[1] == 0))
            return ERROR_FILE_NOT_FOUND;
    }
    return 0;
}

unsigned int CDeviceEsmart::scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                            unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    if ((mode == SelectPath || mode == SelectID) && (!path || count == 0))
        return ERROR_INVALID_PARAMETER;
    if (mode == SelectID)
        return SelectByID(path[count - 1], id, kind, size);
    if (mode == SelectPath) {
        if (path[0] == 0x3F00) {
            ++path;
            --count;
        }
        if (count == 0)
            return SelectByID(0x3F00, id, kind, size);
        // Only the application folder and the last entry are selected, which suits the flat layout
        // where files lie directly in that folder.
        if (count > 1) {
            if (IsGOST()) {
                unsigned char answer[kAnswer];
                unsigned int length = sizeof answer;
                unsigned short sw = 0;
                if (Send(0x00, 0xA4, 0x08, 0x00, kAppPathGOST, sizeof kAppPathGOST, answer, length, sw) != 0 ||
                    (sw != SW_OK && (sw >> 8) != 0x61))
                    return ERROR_FILE_NOT_FOUND;
                // The select above already stands in the requested folder, so its result is filled
                // in without asking the card again.
                if (count == 2 && path[0] == 0x8F01 && path[1] == 0x7F01) {
                    id = 0x7F01;
                    kind = ItemFolder;
                    size = 0;
                    m_wSelectedFolder = 0x7F01;
                    return 0;
                }
            } else if (unsigned int result = SelectByID(path[0], id, kind, size)) {
                return result;
            }
        }
        return SelectByID(path[count - 1], id, kind, size);
    }

    // Children: the card cannot list a folder, so the known names are tried.
    const unsigned short app = IsGOST() ? 0x8F01 : 0x7F01;
    // These two folders have one known child each, so a search that continues after a previous
    // find has nothing left. The child is reported without being selected.
    if (m_wSelectedFolder == 0x3F00 || m_wSelectedFolder == 0x8F01) {
        if (count != 0)
            return ERROR_FILE_NOT_FOUND;
        id = m_wSelectedFolder == 0x3F00 ? app : 0x7F01;
        kind = ItemFolder;
        size = 0;
        return 0;
    }
    // Two fixed PKCS#15 files, then the primary key file of container numbers 1 to 15: 0xF012 to
    // 0xF0F2 on GOST cards, 0xF102 to 0xFF02 on the others. A container is therefore found by its
    // primary key alone.
    const unsigned int candidates = 2 + 15;
    auto candidate = [&](unsigned int i) -> unsigned short {
        if (i == 0)
            return 0x5C15;
        if (i == 1)
            return 0x5CCE;
        return static_cast<unsigned short>(IsGOST() ? 0xF002 + 0x10 * (i - 1) : 0xF002 + 0x100 * (i - 1));
    };
    unsigned int start = 0;
    // path[0] is the previous find, and the search resumes just behind it. An id outside the
    // candidates ends the search.
    if (count && path) {
        while (start < candidates && candidate(start) != path[0])
            ++start;
        if (start == candidates)
            return ERROR_FILE_NOT_FOUND;
        ++start;
    }
    for (unsigned int i = start; i < candidates; ++i) {
        unsigned short file = candidate(i);
        // Any failure moves on to the next number, so gaps and wiped containers are skipped.
        // Success leaves the file's id in m_wSelectedFolder, which brings the next call back to
        // this search.
        if (SelectByID(file, id, kind, size) == 0)
            return 0;
    }
    return ERROR_FILE_NOT_FOUND;
}

unsigned int CDeviceEsmart::scardReadFile(unsigned char *&data, unsigned short &size) const
{
    unsigned int result = ReadInPieces(data, size, kReadAnswer, false,
                                       [this](unsigned int offset, unsigned int, unsigned char *answer,
                                              unsigned int &length, unsigned short &sw) {
                                           // The read offset travels in the two parameter bytes,
                                           // high byte first.
                                           return Send(0x00, 0xB0, static_cast<unsigned char>(offset >> 8),
                                                       static_cast<unsigned char>(offset), nullptr, 0, answer, length,
                                                       sw);
                                       });
    // Marker files carry 0x01 before their content.
    if (result == 0 && size > 0 && data[0] == 0x01) {
        // Shifts the content over the marker in the same buffer, hence memmove. 01 30 05 becomes
        // 30 05 with size 2, and the byte left over at the end is cleared.
        memmove(data, data + 1, size - 1);
        data[--size] = 0;
    }
    return result;
}

// Creates the file, then writes it in pieces. A null data pointer asks for a folder, so an empty
// file needs a non-null pointer. An id already present is an error except for marker files, which
// are reused.
unsigned int CDeviceEsmart::scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic)
{
    const bool file = data != nullptr;
    const bool marker = file && IsMarkerFile(id);
    // The size field has two bytes, and the marker needs one of them counted too.
    if (size + (marker ? 1 : 0) > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    VerifyAgain(id, true);
    const unsigned int total = size + (marker ? 1 : 0);

    static const unsigned char kGOSTPublic[] = {0xFF, 0xFF, 0x12, 0x00, 0x12, 0xFF, 0xFF, 0x00, 0x00},
                               kGOSTPrivate[] = {0xFF, 0xFF, 0x12, 0x12, 0x12, 0xFF, 0xFF, 0x00, 0x00},
                               kGOSTFolder[] = {0xFF, 0xFF, 0x81, 0xFF, 0x10, 0x02},
                               kPublic[] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00},
                               kPrivate[] = {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01},
                               kFolder[] = {0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00};
    const unsigned char *attributes;
    // Must equal the size of the chosen array, since memcpy relies on it.
    unsigned int attributesLength;
    if (IsGOST()) {
        attributes = !file ? kGOSTFolder : isPublic ? kGOSTPublic : kGOSTPrivate;
        attributesLength = file ? 9 : 6;
    } else {
        attributes = !file ? kFolder : isPublic ? kPublic : kPrivate;
        attributesLength = 8;
    }
    // One term per element, with 9 for the longest attributes. A new element needs its bytes added
    // here.
    unsigned char fcp[2 + 4 + 3 + 4 + 2 + 9 + 3];
    unsigned int n = 2;
    if (file) {
        fcp[n++] = 0x80;
        fcp[n++] = 0x02;
        put16(fcp + n, total);
        n += 2;
    }
    fcp[n++] = 0x82;
    fcp[n++] = 0x01;
    fcp[n++] = file ? 0x01 : 0x38;
    fcp[n++] = 0x83;
    fcp[n++] = 0x02;
    put16(fcp + n, id);
    n += 2;
    fcp[n++] = IsGOST() ? 0x86 : 0x8C;
    fcp[n++] = static_cast<unsigned char>(attributesLength);
    memcpy(fcp + n, attributes, attributesLength);
    n += attributesLength;
    fcp[n++] = 0x8A;
    fcp[n++] = 0x01;
    fcp[n++] = 0x05;
    fcp[0] = 0x62;
    // Known only once all elements are in: 25 for a GOST file, whose full description takes 27
    // bytes.
    fcp[1] = static_cast<unsigned char>(n - 2);
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (unsigned int result = Send(0x00, 0xE0, 0x00, 0x00, fcp, n, answer, length, sw))
        return result;
    if (sw == SW_EXISTS && !marker)
        return ERROR_FILE_EXISTS;
    if (sw != SW_EXISTS)
        if (unsigned int bad = StatusToResult(sw))
            return bad;
    if (!file)
        return 0;
    // A part file kept after a deletion is written over in place; one too
    // small for the new content (the placeholder that marks a number as
    // taken) is made anew, as the card does not grow a file.
    bool overwrite = sw == SW_EXISTS;
    if (overwrite) {
        unsigned short found = 0, kind = 0, oldSize = 0;
        // The refused create selected nothing, and the writes below go to the current file.
        // SelectByID would not do, as it reports a wiped marker file as missing.
        unsigned int selected = SelectFCP(id, found, kind, oldSize);
        if (selected)
            return selected;
        // A size that could not be read is 0 and also leads here, so the file is then deleted and
        // made again.
        if (oldSize < total) {
            unsigned char raw[2];
            put16(raw, id);
            length = sizeof answer;
            if (unsigned int result = Send(0x00, 0xE4, 0x00, 0x00, raw, sizeof raw, answer, length, sw))
                return result;
            if (unsigned int bad = StatusToResult(sw))
                return bad;
            length = sizeof answer;
            if (unsigned int result = Send(0x00, 0xE0, 0x00, 0x00, fcp, n, answer, length, sw))
                return result;
            if (unsigned int bad = StatusToResult(sw))
                return bad;
            // The new file has exactly total bytes, so no old content is left to wipe. Writing
            // starts without a select and relies on the created file being the current one.
            overwrite = false;
        }
    }
    unsigned char piece[kWritePiece];
    unsigned int result = 0;
    for (unsigned int offset = 0; offset < total && result == 0;) {
        // 300 content bytes with a marker make 301, written as 255 and 46. The second piece starts
        // with data[254], since the marker shifts the content by one.
        unsigned int count = total - offset < kWritePiece ? total - offset : kWritePiece;
        // The marker goes in front of the content.
        for (unsigned int i = 0; i < count; ++i) {
            unsigned int at = offset + i;
            piece[i] = marker ? (at == 0 ? 0x01 : data[at - 1]) : data[at];
        }
        length = sizeof answer;
        result = Send(0x00, 0xD6, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), piece, count, answer, length, sw);
        if (result == 0)
            result = StatusToResult(sw);
        offset += count;
    }
    explicit_bzero(piece, sizeof piece);
    // Bytes of an older, longer content behind the new one become zeros.
    if (result == 0 && overwrite)
        result = WipeFrom(id, total);
    return result;
}

unsigned int CDeviceEsmart::scardDeleteFile(unsigned short id)
{
    VerifyAgain(id, true);
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned char raw[2];
    put16(raw, id);
    if (!IsMarkerFile(id)) {
        if (unsigned int result = Send(0x00, 0xE4, 0x00, 0x00, raw, sizeof raw, answer, length, sw))
            return result;
        // A primary key file that is already missing counts as deleted; any other missing id is
        // reported.
        if (sw == SW_NOT_FOUND)
            return (id & (IsGOST() ? 0xFF0F : 0xF0FF)) == 0xF002 ? 0u : static_cast<unsigned int>(ERROR_FILE_NOT_FOUND);
        return StatusToResult(sw);
    }
    // The file stays: everything behind the marker becomes zeros.
    return WipeFrom(id, 1);
}

// Selects without a login, without the wiped-content test and without touching m_wSelectedFolder,
// so it can be used on the way to a write. Success means only that the file is selected: when its
// description cannot be read, kind stays ItemUnknown and size 0.
unsigned int CDeviceEsmart::SelectFCP(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    size = 0;
    unsigned char raw[2], answer[kAnswer];
    put16(raw, want);
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (unsigned int result = Send(0x00, 0xA4, 0x00, 0x00, raw, sizeof raw, answer, length, sw))
        return result;
    if ((sw >> 8) != 0x61)
        return sw == SW_OK ? 0u : sw == SW_NOT_FOUND ? static_cast<unsigned int>(ERROR_FILE_NOT_FOUND) : static_cast<unsigned int>(ERROR_INVALID_FUNCTION);
    length = (sw & 0xFF ? sw & 0xFF : 256) + 2u;
    if (length > sizeof answer)
        length = sizeof answer;
    if (Send(0x00, 0xC0, 0x00, 0x00, nullptr, 0, answer, length, sw) == 0 && sw == SW_OK)
        ParseFCP(answer, length, id, kind, size);
    return 0;
}

unsigned int CDeviceEsmart::WipeFrom(unsigned short id, unsigned int offset)
{
    // To the last byte the card holds, and a failed overwrite is reported.
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0, found = 0, kind = 0, size = 0;
    unsigned int end = 0xFFFF;
    if (unsigned int selected = SelectFCP(id, found, kind, size))
        return selected;
    // With the size unknown, the end stays at 0xFFFF and the card's refusals locate it.
    if (kind == ItemFile)
        end = size;
    static const unsigned char zeros[kWipePiece] = {};
    unsigned int piece = kWipePiece;
    while (offset < end) {
        unsigned int count = end - offset < piece ? end - offset : piece;
        length = 2;
        if (unsigned int result =
                Send(0x00, 0xD6, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), zeros, count, answer, length, sw))
            return result;
        // The low byte tells how many bytes still fit from this offset, so the next turn writes
        // just those.
        if ((sw >> 8) == 0x6C) {
            end = offset + (sw & 0xFF);
        } else if (sw == SW_WRONG_LENGTH) {
            // Past the end with this piece: go on byte by byte to find it.
            if (count == 1)
                break;
            // For a 40-byte file of unknown size wiped from offset 1, the first piece covers bytes
            // 1 to 32 and the second is refused. Bytes 33 to 39 then go singly, and the refusal at
            // 40 ends the loop as a success.
            piece = 1;
        } else if (sw == SW_OK) {
            offset += count;
        } else {
            return StatusToResult(sw);
        }
    }
    return 0;
}

unsigned int CDeviceEsmart::scardLogin(const char *pin, bool user) const
{
    CTransaction transaction(*this);
    size_t n = pin ? strlen(pin) : 0;
    // Refused before anything is sent, so an overlong PIN costs none of the card's tries.
    if (n > 8)
        return ERROR_SCARD_WRONG_PIN;
    unsigned char padded[8];
    // The card receives eight bytes whatever the PIN's length; unused places hold 0xFF. A null PIN
    // is sent as an empty one.
    memset(padded, 0xFF, sizeof padded);
    if (n)
        memcpy(padded, pin, n);
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    // The PIN belongs to the application folder, so that must be current. The select's outcome is
    // not examined here; the status of the PIN command decides the result.
    if (m_wSelectedFolder != 0x7F01) {
        static const unsigned char app[] = {0x7F, 0x01};
        if (IsGOST())
            Send(0x00, 0xA4, 0x08, 0x00, kAppPathGOST, sizeof kAppPathGOST, answer, length, sw);
        else
            Send(0x00, 0xA4, 0x00, 0x00, app, sizeof app, answer, length, sw);
        m_wSelectedFolder = 0x7F01;
    }
    const unsigned char p2 = IsGOST() ? (user ? 0x83 : 0x81) : (user ? 0x81 : 0x01);
    length = 2;
    unsigned int result = Send(0x00, 0x20, 0x00, p2, padded, sizeof padded, answer, length, sw);
    // Wiped before the result is looked at, so every return below is covered.
    explicit_bzero(padded, sizeof padded);
    if (result)
        return result;
    if (sw == 0x6983)
        return ERROR_SCARD_PIN_BLOCKED;
    if ((sw >> 8) == 0x63)
        return ERROR_SCARD_WRONG_PIN;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    // Kept so VerifyAgain can repeat the login without asking the user.
    RememberPIN(pin);
    m_dwState |= FlagLoggedIn;
    return 0;
}

unsigned int CDeviceEsmart::scardLogout() const
{
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned int result = IsGOST() ? SendCommand(m_hCard, m_dwProtocol, 0x00, 0x20, 0xFF, 0x83, nullptr, 0, answer, length)
                                   : SendCommand(m_hCard, m_dwProtocol, 0x80, 0x2E, 0x00, 0x01, nullptr, 0, answer, length);
    // The login state is dropped even when the command failed, so later calls do not count on it.
    ClearLoggedIn();
    return result;
}
