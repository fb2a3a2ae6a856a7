/*
 * Carries out the file-system steps of CDeviceSCard with select, read, write, create and delete
 * commands, and reads the tagged answers through ParseFCP and ParseListing. Two folders under the
 * application path have no fixed identifiers: GetFolderID finds them by name or picks free
 * numbers, and caches them in m_wPKCS15Folder and m_wOuterFolder, where 0xFFFF means not yet
 * known. Path building, creation and deletion all rely on that cache, and ReadContainerNext renews
 * it when an enumeration starts. Reading, listing and deleting act on the card's current
 * selection, so a select has to come before them.
 */
#include "DeviceJaCartaPKI.h"

#include "Container.h"
#include "StorageErrors.h"
#include "StorageSettings.h"
#include "linux.h"

#include <cstring>
#include <new>

namespace {

constexpr unsigned int kAnswer = 258;
// Offsets travel in P1 and P2 here, so the whole 255 bytes of command data are left for content.
constexpr unsigned int kWritePiece = 255;
// A listed entry takes at least four bytes, so 256 bytes of answer hold 64 at most and this
// capacity is not reached.
constexpr unsigned int kMaxListed = 128;
constexpr unsigned short SW_OK = 0x9000;
constexpr unsigned short SW_NOT_FOUND = 0x6A82;
constexpr unsigned short SW_SECURITY = 0x6982;
constexpr unsigned short SW_EXISTS = 0x6A89;
constexpr unsigned short SW_BLOCKED = 0x6983;
const unsigned short kAppPath[] = {0x3F00, 0x3000, 0x3002, 0x5000};

void put16(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

unsigned short get16(const unsigned char *p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

} // namespace

// Each name is sixteen bytes, zero-filled after the ones given. scardCreateFile stores all sixteen
// and FindByName sends all sixteen, so a change here makes existing folders impossible to find.
const unsigned char CDeviceJaCartaPKI::s_abtFolderName[16] = {0x19, 0x54, 0x54, 0x4A};
const unsigned char CDeviceJaCartaPKI::s_abtFolderName_x[16] = {0x19, 0x54};
const unsigned char CDeviceJaCartaPKI::s_abtCProFolderName[16] = {0x0E, 0xE0, 0x00, 0x0B, 0x01, 0xCC};

CDeviceJaCartaPKI::CDeviceJaCartaPKI(const char *reader, long card, unsigned long protocol)
    : CDeviceSCard(reader, SCardJaCarta, card, protocol)
{
    m_wCurrentFolder = m_wFirstFolder = 0x0003;
}

const char *CDeviceJaCartaPKI::GetDefaultPINCode(bool primary) const
{
    return primary ? kSCardJaCartaPKIUserPIN : kSCardJaCartaPKIAdminPIN;
}

bool CDeviceJaCartaPKI::genNextFolderIDMemory(unsigned short &folder)
{
    if (folder == 0xFFFF)
        return false;
    ++folder;
    return true;
}

// For PKCS#15 the last element comes from GetFolderID, which may send commands and move the card's
// selection if the cache is not filled. The capacity check at the top covers the longest path,
// five elements.
unsigned int CDeviceJaCartaPKI::GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const
{
    if (!path || capacity <= 4)
        return 0;
    if (CContainer::IsPKCS15(type)) {
        GetFolderID();
        if (capacity < 5)
            return 0;
        memcpy(path, kAppPath, sizeof kAppPath);
        path[4] = m_wPKCS15Folder;
        return 5;
    }
    if (type == CContainer::TypeCryptoPro) {
        memcpy(path, kAppPath, sizeof kAppPath);
        return 4;
    }
    if (type == CContainer::TypeVQR) {
        memcpy(path, kAppPath, sizeof kAppPath);
        path[4] = 0x0001;
        return 5;
    }
    return 0;
}

unsigned short CDeviceJaCartaPKI::GetFileID(unsigned int type, unsigned short, unsigned int part) const
{
    if (CContainer::IsPKCS15(type))
        return part == PartPrimary ? 0x5C15 : 0x5CCE;
    switch (part) {
    case PartPrimary:
        return 0xF002;
    case PartMasks:
        return 0xF001;
    case PartMasks2:
        return 0xF004;
    case PartPrimary2:
        return 0xF005;
    case PartName:
        return 0xF006;
    default: // the header, and codes the layout does not know
        return 0xF003;
    }
}

// Walks a template of tag, length and value fields. 62 0B 80 02 01 20 83 02 F0 03 87 01 01 gives
// size 288, identifier 0xF003 and a file. Without a known kind the result is ERROR_INVALID_DATA,
// yet an identifier already met stays in id, and FindByName depends on that. When tag 0x83 is
// absent, id keeps the caller's value.
unsigned int CDeviceJaCartaPKI::ParseFCP(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                         unsigned short &size)
{
    kind = ItemUnknown;
    size = 0;
    if (!answer || length < 2 || (answer[0] != 0x62 && answer[0] != 0x6F) || answer[1] + 2u != length)
        return ERROR_INVALID_DATA;
    // The condition guarantees a tag and a length byte, so length - i - 2 below cannot wrap. A
    // single byte left at the end is ignored.
    for (unsigned int i = 2; i + 2 <= length;) {
        const unsigned int tag = answer[i], n = answer[i + 1];
        const unsigned char *v = answer + i + 2;
        if (n > length - i - 2)
            return ERROR_INVALID_DATA; // a field running past the template
        if (tag == 0x83 && n == 2)
            id = get16(v);
        else if (tag == 0x80 && n == 2)
            size = get16(v);
        else if (tag == 0x87 && n >= 1) {
            if (v[0] == 0x01)
                kind = ItemFile;
            else if (v[0] == 0x38)
                kind = ItemFolder;
            else if (v[0] == 0x08 || v[0] == 0x39)
                kind = ItemObject;
        }
        i += 2 + n;
    }
    return kind == ItemUnknown ? static_cast<unsigned int>(ERROR_INVALID_DATA) : 0u;
}

// D1 02 00 00 D2 02 00 03 yields one identifier, 0x0003. Fields with other tags are stepped over,
// the leading one included, and entries beyond capacity are dropped without an error.
unsigned int CDeviceJaCartaPKI::ParseListing(const unsigned char *answer, unsigned int length, unsigned short *ids, unsigned int &count,
                                             unsigned int capacity)
{
    count = 0;
    if (!answer || length <= 5 || answer[0] != 0xD1 || answer[1] != 0x02)
        return ERROR_FILE_NOT_FOUND; // no listing: an empty folder
    for (unsigned int i = 0; i + 2 <= length;) {
        const unsigned int tag = answer[i], n = answer[i + 1];
        if (n > length - i - 2)
            return ERROR_INVALID_DATA;
        if (tag == 0xD2) {
            if (n < 2)
                return ERROR_INVALID_DATA;
            if (count < capacity && ids)
                ids[count++] = get16(answer + i + 2);
        }
        i += 2 + n;
    }
    return 0;
}

// Lists the folder selected at the moment. With acceptMore, status 0x61xx, by which a card says
// that more data is waiting, counts as success and the entries already received are used.
unsigned int CDeviceJaCartaPKI::ListFolder(unsigned short *ids, unsigned int &count, unsigned int capacity, bool acceptMore) const
{
    count = 0;
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = Send(0x80, 0x30, 0x00, 0x00, nullptr, 0, answer, length, sw);
    if (result)
        return result;
    if (sw != SW_OK && !(acceptMore && (sw >> 8) == 0x61))
        return ERROR_FILE_NOT_FOUND;
    return ParseListing(answer, length - 2, ids, count, capacity);
}

// Returns 0xFFFF when the folder is missing or a command fails. The name is looked up from the
// application folder, so that one is selected first; on success the selection has moved on.
unsigned short CDeviceJaCartaPKI::FindByName(const unsigned char *name) const
{
    unsigned short id = 0xFFFF, kind, size;
    if (scardSelectFile(kAppPath, 4, SelectPath, id, kind, size))
        return 0xFFFF;
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (Send(0x80, 0xA4, 0x04, 0x0C, name, 16, answer, length, sw) || sw != SW_OK)
        return 0xFFFF;
    unsigned short found = 0xFFFF;
    ParseFCP(answer, length - 2, found, kind, size); // only the identifier counts
    return found;
}

// Fills whichever cached identifier is unknown, in three stages: by name, then the lowest free
// number, then a fixed value. Picking a number creates nothing on the card; scardCreateFile later
// recognises the folder by it. With both known, no command is sent.
void CDeviceJaCartaPKI::GetFolderID() const
{
    if (m_wPKCS15Folder == 0xFFFF)
        m_wPKCS15Folder = FindByName(s_abtFolderName);
    if (m_wOuterFolder == 0xFFFF)
        m_wOuterFolder = FindByName(s_abtFolderName_x);
    unsigned short id, kind, size;
    // The name searches may have moved the selection, and ListFolder lists what is selected, so
    // the application folder is selected again.
    if ((m_wPKCS15Folder == 0xFFFF || m_wOuterFolder == 0xFFFF) && scardSelectFile(kAppPath, 4, SelectPath, id, kind, size) == 0) {
        unsigned short used[kMaxListed];
        unsigned int count = 0;
        if (ListFolder(used, count, kMaxListed, false) == 0) {
            // The outer folder is served first. With 1 and 3 in use and neither folder found, it
            // gets 2 and the PKCS#15 folder gets 4.
            for (unsigned int n = 1; n <= 0xFFFE && (m_wPKCS15Folder == 0xFFFF || m_wOuterFolder == 0xFFFF); ++n) {
                // ISO 7816 reserves both values: 0x3F00 is the root and 0x3FFF stands for the
                // current path.
                if (n == 0x3F00 || n == 0x3FFF)
                    continue;
                bool inUse = false;
                for (unsigned int i = 0; i < count && !inUse; ++i)
                    inUse = used[i] == n;
                if (inUse || n == m_wOuterFolder || n == m_wPKCS15Folder)
                    continue;
                if (m_wOuterFolder == 0xFFFF)
                    m_wOuterFolder = static_cast<unsigned short>(n);
                else
                    m_wPKCS15Folder = static_cast<unsigned short>(n);
            }
        }
    }
    // Reached still unknown when the select or the listing failed. An empty application folder
    // ends here too, since ParseListing reports it as ERROR_FILE_NOT_FOUND.
    if (m_wPKCS15Folder == 0xFFFF)
        m_wPKCS15Folder = 2;
    if (m_wOuterFolder == 0xFFFF)
        m_wOuterFolder = 1;
}

unsigned long CDeviceJaCartaPKI::ReadContainerNext(unsigned long cookie) const
{
    CTransaction transaction(*this);
    // Cookie 0 starts a new enumeration. Identifiers cached earlier may no longer match the card,
    // so they are looked up afresh before the base class builds paths from them.
    if (cookie == 0) {
        m_wPKCS15Folder = m_wOuterFolder = 0xFFFF;
        GetFolderID();
    }
    return CDeviceSCard::ReadContainerNext(cookie);
}

unsigned int CDeviceJaCartaPKI::SelectByID(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const
{
    return scardSelectFile(&want, 1, SelectID, id, kind, size);
}

// SelectID uses only the last path element, SelectPath the whole path. SelectChild has no card
// command of its own: it lists the current folder and selects the entry after path[0], or the
// first one when no path is given.
unsigned int CDeviceJaCartaPKI::scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                                unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    if (mode == SelectChild) {
        unsigned short ids[kMaxListed];
        unsigned int listed = 0;
        unsigned int result = ListFolder(ids, listed, kMaxListed, true);
        // Damaged listings keep their own error; every other failure reads as no further child.
        if (result)
            return result == ERROR_INVALID_DATA ? result : static_cast<unsigned int>(ERROR_FILE_NOT_FOUND);
        unsigned int at = 0;
        // With children 3, 5 and 7, a previous child 5 leads to 7. After 7, or after an identifier
        // no longer listed, the index reaches or passes the end and the walk stops.
        if (count && path) {
            while (at < listed && ids[at] != path[0])
                ++at;
            ++at;
        }
        if (at >= listed)
            return ERROR_FILE_NOT_FOUND;
        return SelectByID(ids[at], id, kind, size);
    }
    if (!path || count == 0 || count > kMaxPath)
        return ERROR_INVALID_PARAMETER;
    unsigned char data[2 * kMaxPath];
    unsigned int n = 0;
    if (mode == SelectPath) {
        for (unsigned int i = 0; i < count; ++i)
            put16(data + 2 * i, path[i]);
        n = 2 * count;
    } else {
        put16(data, path[count - 1]);
        n = 2;
    }
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = Send(0x80, 0xA4, mode == SelectPath ? 0x08 : 0x00, 0x0C, data, n, answer, length, sw);
    if (result)
        return result;
    if (sw == SW_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    return ParseFCP(answer, length - 2, id, kind, size);
}

// Reads the selected file. The offset goes into P1 and P2, so 300 becomes 01 2C; the wanted length
// is not sent, and the parameter stays unnamed.
unsigned int CDeviceJaCartaPKI::scardReadFile(unsigned char *&data, unsigned short &size) const
{
    return ReadInPieces(data, size, kAnswer, true,
                        [this](unsigned int offset, unsigned int, unsigned char *answer, unsigned int &length,
                               unsigned short &sw) {
                            return Send(0x00, 0xB0, static_cast<unsigned char>(offset >> 8),
                                        static_cast<unsigned char>(offset), nullptr, 0, answer, length, sw);
                        });
}

// Null data makes a folder, anything else a file whose content is written right after creation.
// The properties go to the card as one template: size, identifier, a name for the known folders,
// access attributes and a closing field.
unsigned int CDeviceJaCartaPKI::scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic)
{
    if (size > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    const bool folder = data == nullptr;
    const unsigned char *name = nullptr;
    // The name is chosen by identifier, so the cached identifiers must be filled before these
    // folders are created. Without its name a folder would not be found by FindByName later.
    if (folder && id == m_wOuterFolder)
        name = s_abtFolderName_x;
    else if (folder && id == m_wPKCS15Folder) {
        // The outer folder first (it may be there already); a card selects a
        // folder it creates, and the PKCS#15 folder stands beside it.
        scardCreateFile(m_wOuterFolder, nullptr, 0, isPublic);
        unsigned short found, kind, size;
        scardSelectFile(kAppPath, 4, SelectPath, found, kind, size);
        name = s_abtFolderName;
    } else if (folder && id == 0x0003)
        name = s_abtCProFolderName;
    const unsigned char c = isPublic ? 0x00 : 0x20;
    // Sized for the longest case, a named folder: header 2, size 4, identifier 4, name 18,
    // attributes 14, last field 3, together 45 bytes. Files carry no name and only eight attribute
    // bytes.
    unsigned char fcp[2 + 4 + 4 + 18 + 14 + 3];
    unsigned int n = 2;
    fcp[0] = 0x62;
    fcp[n++] = 0x80, fcp[n++] = 0x02, put16(fcp + n, folder ? 0 : size), n += 2;
    fcp[n++] = 0x83, fcp[n++] = 0x02, put16(fcp + n, id), n += 2;
    if (name) {
        fcp[n++] = 0x84, fcp[n++] = 16;
        memcpy(fcp + n, name, 16);
        n += 16;
    }
    fcp[n++] = 0x86;
    if (folder) {
        const unsigned char attributes[12] = {0x00, c, 0x00, c, 0x00, c, 0x00, c, 0x00, c, 0x00, static_cast<unsigned char>(isPublic ? 0xFF : 0x20)};
        fcp[n++] = sizeof attributes;
        memcpy(fcp + n, attributes, sizeof attributes);
        n += sizeof attributes;
    } else {
        // Only the first pair follows isPublic; the other three stay at 0x20 even for a public
        // file.
        const unsigned char attributes[8] = {0x00, c, 0x00, 0x20, 0x00, 0x20, 0x00, 0x20};
        fcp[n++] = sizeof attributes;
        memcpy(fcp + n, attributes, sizeof attributes);
        n += sizeof attributes;
    }
    fcp[n++] = 0x8A, fcp[n++] = 0x01, fcp[n++] = 0x04;
    // Filled in last because name and attributes vary: 43 for a named folder, 21 for a file.
    fcp[1] = static_cast<unsigned char>(n - 2);
    unsigned char answer[kAnswer];
    unsigned int length = 2;
    unsigned short sw = 0;
    unsigned int result = Send(0x00, 0xE0, folder ? 0x38 : 0x01, 0x00, fcp, n, answer, length, sw);
    if (result)
        return result;
    if (sw == SW_EXISTS)
        return ERROR_FILE_EXISTS;
    if (sw == SW_SECURITY) {
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    }
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    // No select comes between creation and writing, so this relies on the card leaving the new
    // file selected. 600 bytes go as 255, 255 and 90 at offsets 0, 255 and 510; the first failure
    // ends the loop.
    for (unsigned int offset = 0; !folder && offset < size && result == 0;) {
        const unsigned int piece = size - offset < kWritePiece ? size - offset : kWritePiece;
        length = 2;
        result = Send(0x00, 0xD6, static_cast<unsigned char>(offset >> 8), static_cast<unsigned char>(offset), data + offset, piece, answer,
                      length, sw);
        if (result == 0 && sw == SW_SECURITY) {
            ClearLoggedIn();
            result = ERROR_ACCESS_DENIED;
        } else if (result == 0 && sw != SW_OK) {
            result = ERROR_INVALID_FUNCTION;
        }
        offset += piece;
    }
    return result;
}

// Selecting first supplies both the target and its kind, which decides P1. The cached folder
// identifiers are kept, so a folder created again before the next enumeration gets the same
// number.
unsigned int CDeviceJaCartaPKI::scardDeleteFile(unsigned short id)
{
    unsigned short found, kind, size;
    if (unsigned int result = SelectByID(id, found, kind, size))
        return result;
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (unsigned int result = Send(0x00, 0xE4, kind == ItemFile ? 0x00 : 0x01, 0x00, nullptr, 0, answer, length, sw))
        return result;
    if (sw == SW_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (sw == SW_SECURITY) {
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    }
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    if (id == m_wPKCS15Folder && m_wOuterFolder != 0xFFFF) {
        // The PKCS#15 folder does not stand alone: its outer folder goes too.
        if (SelectByID(m_wOuterFolder, found, kind, size) == 0) {
            length = sizeof answer;
            Send(0x00, 0xE4, 0x01, 0x00, nullptr, 0, answer, length, sw);
        }
    }
    return 0;
}

// Any session is closed first, even if the PIN is then refused for its length. The second
// parameter is ignored, so one verify command serves both roles.
unsigned int CDeviceJaCartaPKI::scardLogin(const char *pin, bool) const
{
    CTransaction transaction(*this);
    scardLogout();
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    static const unsigned char root[] = {0x3F, 0x00, 0x00, 0x20};
    Send(0x80, 0xA4, 0x08, 0x00, root, sizeof root, answer, length, sw);
    const size_t n = pin ? strlen(pin) : 0;
    // The command's length field is one byte, so a longer PIN is reported as wrong without being
    // sent and uses up no try.
    if (n > 0xFF)
        return ERROR_SCARD_WRONG_PIN;
    length = 2;
    unsigned int result = Send(0x00, 0x20, 0x00, 0x00, reinterpret_cast<const unsigned char *>(pin ? pin : ""), static_cast<unsigned int>(n),
                               answer, length, sw);
    if (result)
        return result;
    if (sw == SW_BLOCKED)
        return ERROR_SCARD_PIN_BLOCKED;
    // The low byte of 0x63xx carries details such as the tries left, so only the high byte is
    // compared.
    if ((sw >> 8) == 0x63)
        return ERROR_SCARD_WRONG_PIN;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    RememberPIN(pin);
    m_dwState |= FlagLoggedIn;
    return 0;
}

// Flag and PIN are cleared whatever the exchange returns, so a failed logout still leaves the
// device counted as logged out.
unsigned int CDeviceJaCartaPKI::scardLogout() const
{
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned int result = SendCommand(m_hCard, m_dwProtocol, 0x80, 0x28, 0xFF, 0xFF, nullptr, 0, answer, length);
    ClearLoggedIn();
    ForgetPIN();
    return result;
}
