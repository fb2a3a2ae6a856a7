/*
 * Carries out the file-system steps of CDeviceSCard as commands of the applet, nearly all of them
 * through Command. The card keeps a current selection: scardSelectFile moves it, scardReadFile
 * reads whatever is selected, and scardDeleteFile first selects its target. Item answers pass
 * through ParseItem, which turns them into an identifier, a kind and a size. scardLogin and
 * scardLogout keep the login flag and the remembered PIN in step with the card, and a security
 * status during creation or deletion clears that flag.
 */
#include "DeviceJaCartaGOST2.h"

#include "Container.h"
#include "StorageErrors.h"
#include "StorageSettings.h"
#include "linux.h"

#include <cstring>
#include <new>

namespace {

// Room for 256 bytes of data and the two-byte status word, which is why parsers get length - 2.
constexpr unsigned int kAnswer = 258;
// With the four bytes of offset and length in front, a full piece makes 255 bytes of command data,
// the most a one-byte length can express.
constexpr unsigned int kWritePiece = 251;
constexpr unsigned short SW_OK = 0x9000;
constexpr unsigned short SW_NOT_FOUND = 0x6714;
constexpr unsigned short SW_SECURITY = 0x6719;
constexpr unsigned short SW_EXISTS = 0x6718;

void put16(unsigned char *p, unsigned int v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

} // namespace

CDeviceJaCartaGOST2::CDeviceJaCartaGOST2(const char *reader, long card, unsigned long protocol)
    : CDeviceSCard(reader, SCardJaCarta, card, protocol)
{
    m_wCurrentFolder = m_wFirstFolder = 0xCC00;
}

const char *CDeviceJaCartaGOST2::GetDefaultPINCode(bool) const { return kSCardJaCartaGOSTPIN; }

// Counts up in memory without asking the card. At 0xFFFF it refuses and leaves the value alone, so
// numbering does not wrap round to 0.
bool CDeviceJaCartaGOST2::genNextFolderIDMemory(unsigned short &folder)
{
    if (folder == 0xFFFF)
        return false;
    ++folder;
    return true;
}

// Returns how many path elements were written, 0 for a type without a layout or a null path.
// Callers must offer room for at least five elements, although two at most are filled in here.
unsigned int CDeviceJaCartaGOST2::GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const
{
    static const unsigned short p15[] = {0x5419, 0x4A54}, cpro[] = {0xE00E, 0x0B00}, own[] = {0x5419};
    const unsigned short *layout = nullptr;
    unsigned int count = 0;
    if (CContainer::IsPKCS15(type))
        layout = p15, count = 2;
    else if (type == CContainer::TypeCryptoPro)
        layout = cpro, count = 2;
    else if (type == CContainer::TypeVQR)
        layout = own, count = 1;
    if (!layout || !path || capacity <= 4)
        return 0;
    memcpy(path, layout, count * sizeof *path);
    return count;
}

// PKCS#15 containers know just two files, so each part other than the primary one maps to 0x5CCE.
// The folder plays no role in either layout.
unsigned short CDeviceJaCartaGOST2::GetFileID(unsigned int type, unsigned short, unsigned int part) const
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

// Class and instruction are fixed, so p1 and p2 choose the operation. On entry length is the
// capacity of answer, afterwards the bytes received with the status word; it must be set again
// before each further command.
unsigned int CDeviceJaCartaGOST2::Command(unsigned char p1, unsigned char p2, const unsigned char *data, unsigned int dataLength,
                                          unsigned char *answer, unsigned int &length, unsigned short &sw) const
{
    return Send(0x80, 0x4C, p1, p2, data, dataLength, answer, length, sw);
}

// Needs at least nine bytes: identifier in bytes 0 and 1, kind in byte 2, size in bytes 5 and 6,
// high byte first. An answer starting F0 03 01 with 01 20 at bytes 5 and 6 gives file 0xF003 of
// 288 bytes. A short answer leaves id and size untouched.
unsigned int CDeviceJaCartaGOST2::ParseItem(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                            unsigned short &size)
{
    kind = ItemUnknown;
    if (!answer || length <= 8)
        return ERROR_INVALID_DATA;
    id = static_cast<unsigned short>(answer[0] << 8 | answer[1]);
    if (answer[2] == 1)
        kind = ItemFile;
    else if (answer[2] == 2 || answer[2] == 3)
        kind = ItemFolder;
    size = static_cast<unsigned short>(answer[5] << 8 | answer[6]);
    return kind == ItemUnknown ? static_cast<unsigned int>(ERROR_INVALID_DATA) : 0u;
}

// The wanted identifier is taken by value, so a caller may pass the same variable as want and id.
// The root, 0x3F00, has a command of its own that carries no data.
unsigned int CDeviceJaCartaGOST2::SelectByID(unsigned short want, unsigned short &id, unsigned short &kind, unsigned short &size) const
{
    unsigned char data[2];
    put16(data, want);
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = want == 0x3F00 ? Command(0x80, 0x01, nullptr, 0, answer, length, sw)
                                         : Command(0x80, 0x03, data, sizeof data, answer, length, sw);
    if (result)
        return result;
    if (sw == SW_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    return ParseItem(answer, length - 2, id, kind, size);
}

// SelectID looks only at the last path element, SelectPath sends the whole path, and any other
// mode asks for a child of the current folder. In that last mode path[0], if given, goes to the
// applet; without it the other form of the command is sent.
unsigned int CDeviceJaCartaGOST2::scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                                  unsigned short &kind, unsigned short &size) const
{
    kind = ItemUnknown;
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result;
    if (mode == SelectID) {
        if (!path || count == 0)
            return ERROR_INVALID_PARAMETER;
        return SelectByID(path[count - 1], id, kind, size);
    }
    if (mode == SelectPath) {
        if (!path || count == 0 || count > kMaxPath)
            return ERROR_INVALID_PARAMETER;
        unsigned char data[2 * kMaxPath];
        for (unsigned int i = 0; i < count; ++i)
            put16(data + 2 * i, path[i]);
        result = Command(0x80, 0x02, data, 2 * count, answer, length, sw);
    } else {
        unsigned char data[2];
        if (count && path)
            put16(data, path[0]);
        result = count && path ? Command(0x70, 0x00, data, sizeof data, answer, length, sw)
                               : Command(0x70, 0x01, nullptr, 0, answer, length, sw);
    }
    if (result)
        return result;
    if (sw == SW_NOT_FOUND)
        return ERROR_FILE_NOT_FOUND;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    result = ParseItem(answer, length - 2, id, kind, size);
    if (result || mode == SelectPath)
        return result;
    // The child was found: it becomes the selection.
    return SelectByID(id, id, kind, size);
}

// Reads the selected file, so a select must come first. Each request holds offset and wanted
// length as two bytes each: offset 256 and length 100 go out as 01 00 00 64.
unsigned int CDeviceJaCartaGOST2::scardReadFile(unsigned char *&data, unsigned short &size) const
{
    return ReadInPieces(data, size, kAnswer, false,
                        [this](unsigned int offset, unsigned int want, unsigned char *answer, unsigned int &length,
                               unsigned short &sw) {
                            unsigned char request[4];
                            put16(request, offset);
                            put16(request + 2, want);
                            return Command(0x60, 0x00, request, sizeof request, answer, length, sw);
                        });
}

// Null data makes a folder; non-null data makes a file in three steps: announce the size, send the
// pieces, finish. The identifier travels only in the finishing command, so a clash is reported as
// ERROR_FILE_EXISTS after the content has been sent. The size limit comes from its two-byte field.
unsigned int CDeviceJaCartaGOST2::scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic)
{
    if (size > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    unsigned char answer[kAnswer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned char finish[4] = {static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id), 0x0D,
                               static_cast<unsigned char>(isPublic ? 0xB7 : 0xB6)};
    // Shared by both endings, folder and file. A security status also drops the login flag, so the
    // device stops counting itself as logged in.
    auto last = [&](unsigned short status) -> unsigned int {
        if (status == SW_SECURITY) {
            ClearLoggedIn();
            return ERROR_ACCESS_DENIED;
        }
        if (status == SW_EXISTS)
            return ERROR_FILE_EXISTS;
        return status == SW_OK ? 0u : static_cast<unsigned int>(ERROR_INVALID_FUNCTION);
    };
    unsigned int result;
    if (!data) { // a folder
        result = Command(0x40, 0x00, finish, sizeof finish, answer, length, sw);
        if (result)
            return result;
        if (unsigned int bad = last(sw))
            return bad;
        // Success leaves the new folder selected; the outputs of this select are not needed.
        unsigned short found, kind, foundSize;
        return SelectByID(id, found, kind, foundSize);
    }
    unsigned char request[4 + kWritePiece];
    put16(request, size);
    result = Command(0x10, 0x00, request, 2, answer, length, sw);
    if (result)
        return result;
    if (sw != SW_OK)
        return ERROR_INVALID_FUNCTION;
    // 600 bytes go as 251, 251 and 98 at offsets 0, 251 and 502. Size 0 sends no piece and goes
    // straight to the finishing command.
    for (unsigned int offset = 0; offset < size && result == 0;) {
        unsigned int piece = size - offset < kWritePiece ? size - offset : kWritePiece;
        put16(request, offset);
        request[2] = 0x00;
        request[3] = static_cast<unsigned char>(piece);
        memcpy(request + 4, data + offset, piece);
        length = sizeof answer;
        result = Command(0x20, 0x01, request, 4 + piece, answer, length, sw);
        if (result == 0 && sw != SW_OK)
            result = ERROR_INVALID_FUNCTION;
        offset += piece;
    }
    explicit_bzero(request, sizeof request); // key parts pass through here
    if (result)
        return result;
    length = sizeof answer;
    result = Command(0x30, 0x01, finish, sizeof finish, answer, length, sw);
    return result ? result : last(sw);
}

unsigned int CDeviceJaCartaGOST2::scardDeleteFile(unsigned short id)
{
    unsigned short found, kind, size;
    if (unsigned int result = SelectByID(id, found, kind, size))
        return result;
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    // The delete command names no item and acts on the selection, hence the select above.
    if (unsigned int result = Command(0x50, 0x00, nullptr, 0, answer, length, sw))
        return result;
    if (sw == SW_SECURITY) {
        ClearLoggedIn();
        return ERROR_ACCESS_DENIED;
    }
    return sw == SW_OK ? 0u : static_cast<unsigned int>(ERROR_INVALID_FUNCTION);
}

// A PIN longer than 32 bytes is cut to 32, and a null PIN is sent as an empty one. An earlier
// login is closed first.
unsigned int CDeviceJaCartaGOST2::scardLogin(const char *pin, bool user) const
{
    CTransaction transaction(*this);
    if (m_dwState & FlagLoggedIn)
        scardLogout();
    size_t n = pin ? strlen(pin) : 0;
    if (n > 32)
        n = 32;
    unsigned char data[34];
    data[0] = user ? 0x02 : 0x04;
    data[1] = static_cast<unsigned char>(n);
    if (n)
        memcpy(data + 2, pin, n);
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = Send(0x80, 0x0A, 0x10, 0x00, data, static_cast<unsigned int>(n + 2), answer, length, sw);
    // Wiped before the result is looked at, so the PIN leaves the stack buffer on failure as well.
    explicit_bzero(data, sizeof data);
    if (result)
        return result;
    switch (sw) {
    case 0x6702:
    case 0x6704:
        return ERROR_SCARD_WRONG_PIN;
    case 0x6703:
        return ERROR_SCARD_PIN_BLOCKED;
    case SW_OK: {
        // Remembers the PIN as it was sent, after the cut, so that a repeated login presents the
        // same bytes.
        char taken[33];
        memcpy(taken, pin ? pin : "", n);
        taken[n] = 0;
        RememberPIN(taken);
        explicit_bzero(taken, sizeof taken);
        m_dwState |= FlagLoggedIn;
        return 0;
    }
    default:
        return ERROR_INVALID_FUNCTION;
    }
}

// The login flag and the remembered PIN are dropped even when the exchange with the card fails.
unsigned int CDeviceJaCartaGOST2::scardLogout() const
{
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned int result = SendCommand(m_hCard, m_dwProtocol, 0x80, 0x38, 0x10, 0x00, nullptr, 0, answer, length);
    ClearLoggedIn();
    ForgetPIN();
    return result;
}
