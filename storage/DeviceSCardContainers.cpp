// Key containers on cards: where each format lives on each card family,
// and the container operations over the card file system.
//
// A container's name is its path on the card, "5419/4A54/5C15": PKCS#15
// (path and key file), CryptoPro (path and container folder) and the own
// format (path and file).
#include "DeviceSCard.h"

#include "Application.h"
#include "Etc.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "linux.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

namespace {

// The own-format files: 0xBEEF, 0xBEF0, ... 0xBF0E, and the same with their
// bytes swapped for the Рутокен S.
unsigned short ownFormatID(unsigned int index) { return static_cast<unsigned short>(0xBEEF + index); }

// Part code → number of the part file.
unsigned int partNumber(unsigned int part)
{
    // The number goes into the file id that GetFileID builds, so header, number 3, becomes 0xF003
    // on an eToken. 0 means the code is no part at all, and GetFileID then answers 0xFFFF.
    switch (part) {
    case CDeviceSCard::PartPrimary:
        return 2;
    case CDeviceSCard::PartMasks:
        return 1;
    case CDeviceSCard::PartHeader:
        return 3;
    case CDeviceSCard::PartMasks2:
        return 4;
    case CDeviceSCard::PartPrimary2:
        return 5;
    case CDeviceSCard::PartName:
        return 6;
    default:
        return 0;
    }
}

// The operand is widened to int, so the cast has to drop the upper bits: 0x5C15 becomes 0x5C155C
// before the cast and 0x155C after it.
unsigned short swapBytes(unsigned short v) { return static_cast<unsigned short>(v << 8 | v >> 8); }

// Holds one level of the device's card transaction.
class CTransaction {
public:
    // Begin and end are called through a const reference so that the const read methods can use
    // this class too. Work that belongs together must stay within the object's scope, since every
    // return ends the level.
    explicit CTransaction(const CDeviceSCard &device) : m_device(device) { m_device.scardBeginTransaction(); }
    ~CTransaction() { m_device.scardEndTransaction(); }
    // A copy would end the same level a second time.
    CTransaction(const CTransaction &) = delete;
    CTransaction &operator=(const CTransaction &) = delete;

private:
    const CDeviceSCard &m_device;
};

// State of one walk over the card's containers. ReadContainerNext allocates it, hands it out as an
// unsigned long cookie and deletes it when the walk is over.
struct SCardCursor {
    unsigned int type;
    // Folder that holds the items of the current type; the item itself is not part of it.
    unsigned short path[CDeviceSCard::kMaxPath];
    unsigned int pathLength;
    // Last id found: the key file, the CryptoPro folder or the own-format file. 0 means nothing
    // has been found yet for this type, so the search starts at the beginning.
    unsigned short item;
    // Passed unchanged to the CContainer constructor by GetContainerInfo, so these bits must be
    // container flags.
    unsigned int flags;
};

// Frees a buffer that may hold key bytes. explicit_bzero is used because the compiler may drop a
// plain memset before delete[]. A null pointer is accepted, and the caller's pointer is reset so
// that it cannot be freed twice.
void wipeDelete(unsigned char *&data, unsigned int length)
{
    if (data) {
        explicit_bzero(data, length);
        delete[] data;
    }
    data = nullptr;
}

// The elements inside one DER element that spans exactly length bytes: 13
// when it does not, otherwise 0 with up to max children (count set).
unsigned int splitElements(const unsigned char *data, unsigned int length, const unsigned char **elements, unsigned int *lengths,
                           unsigned int max, unsigned int &count)
{
    // The results point into data, which must outlive them. For the 8 bytes 30 06 02 01 05 02 01
    // 07, the value starts at 2 and is 6 long, giving two elements of 3 bytes at offsets 2 and 5.
    // With a ninth byte in the buffer the outer length no longer matches and the call fails.
    count = 0;
    unsigned long vo = 0, vl = 0;
    if (!data || !length || CTlv::Initialize(data, 0, length, vo, vl) != static_cast<long>(length))
        return ERROR_INVALID_DATA;
    unsigned long end = vo + vl;
    // Elements beyond max are left unread and raise no error, so a caller that cares about the
    // number has to judge it by count.
    for (unsigned long offset = vo; offset < end && count < max;) {
        unsigned long cvo, cvl;
        long total = CTlv::Initialize(data, offset, end, cvo, cvl);
        // A zero length is refused along with errors, because the offset would otherwise never
        // advance.
        if (total <= 0)
            return ERROR_INVALID_DATA;
        // Each element keeps its own tag and length bytes, so it can be written to a file as it
        // is.
        elements[count] = data + offset;
        lengths[count] = static_cast<unsigned int>(total);
        ++count;
        offset += static_cast<unsigned long>(total);
    }
    return 0;
}

} // namespace

// Index 0 gives 0xBEEF, or 0xEFBE on a Рутокен S. The index is not checked here; callers keep it
// below kOwnFormatFiles.
unsigned short CDeviceSCard::OwnFormatFileID(unsigned int index) const
{
    unsigned short id = ownFormatID(index);
    return IsRutokenS() ? swapBytes(id) : id;
}

// Turns a name into ids and returns how many there are: "5419/4A54/5C15" gives 0x5419, 0x4A54,
// 0x5C15 and 3. Each group needs exactly four hex digits. A null, empty or malformed name, a
// trailing slash, or more groups than capacity gives 0, and ids may then be partly filled.
unsigned int CDeviceSCard::ParseName(const char *name, unsigned short *ids, unsigned int capacity)
{
    unsigned int count = 0;
    if (!name)
        return 0;
    const char *p = name;
    while (count < capacity) {
        unsigned int value = 0;
        for (int i = 0; i < 4; ++i) {
            // A name that ends too early stops here: its terminating zero is not a hex digit, so
            // nothing behind it is read.
            char c = p[i];
            unsigned int digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned int>(c - '0');
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned int>(c - 'A' + 10);
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned int>(c - 'a' + 10);
            else
                return 0;
            value = value << 4 | digit;
        }
        ids[count++] = static_cast<unsigned short>(value);
        // After four digits only a slash or the end of the name may follow. The ids count as valid
        // only when the end is reached.
        if (p[4] != '/')
            return p[4] ? 0 : count;
        p += 5;
    }
    return 0;
}

// Reverse of ParseName, with upper-case digits and no leading slash. A count of 0 gives an empty
// name.
CStringA CDeviceSCard::MakeName(const unsigned short *ids, unsigned int count)
{
    CStringA name;
    for (unsigned int i = 0; i < count; ++i) {
        // The longest piece is a slash, four digits and the terminating zero, 6 bytes.
        char part[8];
        snprintf(part, sizeof part, i ? "/%04hX" : "%04hX", ids[i]);
        name += part;
    }
    return name;
}

// Copies the folder path for a container type on this card and returns its length, without the id
// of the container itself. 0 means an unknown type, no buffer or too little room; the create
// methods report that as an unsupported card.
unsigned int CDeviceSCard::GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const
{
    static const unsigned short eTokenP15[] = {0x6666, 0x5000, 0x5419, 0x4A54}, eTokenCPro[] = {0x6666, 0x5000, 0xE00E, 0x0B00},
                                eTokenOwn[] = {0x6666, 0x5000, 0x5419};
    // The PKCS#15 and own-format ids are those of the other cards with their bytes swapped: 0x5419
    // is 0x1954 here.
    static const unsigned short sP15[] = {0x1954, 0x544A}, sCPro[] = {0x0000, 0x0000, 0x0200}, sOwn[] = {0x1954};
    static const unsigned short ecpP15[] = {0x5419, 0x4A54}, ecpCPro[] = {0x1000, 0x1003}, ecpOwn[] = {0x5419};
    const unsigned short *layout = nullptr;
    unsigned int count = 0;
    auto pick = [&](const unsigned short *p15, unsigned int n15, const unsigned short *cpro, unsigned int ncp, const unsigned short *own,
                    unsigned int nown) {
        if (CContainer::IsPKCS15(type))
            layout = p15, count = n15;
        else if (type == CContainer::TypeCryptoPro)
            layout = cpro, count = ncp;
        else if (type == CContainer::TypeVQR)
            layout = own, count = nown;
    };
    // Any kind other than these two gets the last layout, so a new card family needs its own
    // branch here if its folders differ.
    if (m_dwKind == SCardEToken)
        pick(eTokenP15, 4, eTokenCPro, 4, eTokenOwn, 3);
    else if (m_dwKind == SCardRutokenS)
        pick(sP15, 2, sCPro, 3, sOwn, 1);
    else
        pick(ecpP15, 2, ecpCPro, 2, ecpOwn, 1);
    if (!layout || !path || capacity < count)
        return 0;
    memcpy(path, layout, count * sizeof *path);
    return count;
}

// Gives the id of one file of a container, or 0xFFFF when the type or part has none. folder
// matters only for CryptoPro outside eToken, where file ids are derived from the folder's number.
// For PKCS#15, every part except PartPrimary maps to the certificate file.
unsigned short CDeviceSCard::GetFileID(unsigned int type, unsigned short folder, unsigned int part) const
{
    if (CContainer::IsPKCS15(type)) {
        unsigned short id = part == PartPrimary ? 0x5C15 : 0x5CCE;
        return IsRutokenS() ? swapBytes(id) : id;
    }
    unsigned int n = partNumber(part);
    if (type != CContainer::TypeCryptoPro || !n)
        return 0xFFFF;
    if (m_dwKind == SCardEToken)
        return static_cast<unsigned short>(0xF000 + n);
    // The part number goes into the high byte here: folder 0x000A has its header in 0x030A. On the
    // remaining cards it is added to the low byte, so folder 0x0100 has its header in 0x0103.
    if (m_dwKind == SCardRutokenS)
        return static_cast<unsigned short>(folder + n * 0x100);
    return static_cast<unsigned short>(folder + n);
}

// Upper limit for the folder removal in DeleteContainer. Two levels cover 5419 and 4A54, so on an
// eToken the outer 6666 and 5000 stay.
unsigned int CDeviceSCard::GetCountFoldersToDelete() const { return 2; }

// Moves folder to the next candidate and returns false when there is none. Steps of 0x100 leave
// room for file ids made by adding a part number to the folder's; eToken file ids do not depend on
// the folder, so 1 is enough there.
bool CDeviceSCard::genNextFolderIDMemory(unsigned short &folder)
{
    unsigned int step = m_dwKind == SCardEToken ? 1 : 0x100;
    if (m_dwKind == SCardRutokenS) {
        folder = 0x000A;
        return false;
    }
    // The sum is kept in an unsigned int so that the end of the range shows: 0xFF00 + 0x100 is
    // 0x10000 and is refused, where 16 bits would wrap to 0.
    unsigned int next = folder + step;
    if (next > 0xFFFF)
        return false;
    folder = static_cast<unsigned short>(next);
    return true;
}

// Finds the next container, in the order PKCS#15, CryptoPro, own format. A cookie of 0 starts the
// walk, and the returned cookie goes into GetContainerInfo and the next call. A result of 0 ends
// the walk; the cursor is deleted by then and the old cookie must not be used again. Card errors
// are not returned: a stage that fails gives way to the next one.
unsigned long CDeviceSCard::ReadContainerNext(unsigned long cookie) const
{
    CTransaction transaction(*this);
    SCardCursor *cursor = reinterpret_cast<SCardCursor *>(cookie);
    unsigned short id, kind, size;
    if (!cursor) {
        cursor = new (std::nothrow) SCardCursor();
        if (!cursor) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        cursor->type = CContainer::TypePKCS15Old;
        cursor->pathLength = GetPathContainer(cursor->type, cursor->path, kMaxPath);
        unsigned short key = GetFileID(cursor->type, 0, PartPrimary);
        // There is one fixed place for a PKCS#15 key, so this stage yields at most one container.
        // The folder is selected first because the key is then looked up by its bare id.
        if (cursor->pathLength && scardSelectFile(cursor->path, cursor->pathLength, SelectPath, id, kind, size) == 0 &&
            scardSelectFile(&key, 1, SelectID, id, kind, size) == 0) {
            // A key that is there but empty, or is not a file, is still listed, with a flag set.
            cursor->flags = kind == ItemFile && size > 0 ? 0 : 0x1;
            unsigned short certificate = GetFileID(cursor->type, 0, PartHeader);
            if (scardSelectFile(&certificate, 1, SelectID, id, kind, size) != 0 || kind != ItemFile || size == 0)
                cursor->flags |= 0x2;
            cursor->item = key;
            return reinterpret_cast<unsigned long>(cursor);
        }
    }
    // Reached both on a first call that found no PKCS#15 key and on the call after one was
    // returned. Either way that stage is done, and its item and flags must not leak into the next.
    if (cursor->type == CContainer::TypePKCS15Old) {
        cursor->flags = 0;
        cursor->item = 0;
        if (theApp.m_dwFlags & CApplication::FlagIgnoreCryptoPro) {
            // Type 0 matches neither stage below, so the walk ends with this call.
            cursor->type = 0;
        } else {
            cursor->type = CContainer::TypeCryptoPro;
            cursor->pathLength = GetPathContainer(cursor->type, cursor->path, kMaxPath);
        }
    }
    if (cursor->type == CContainer::TypeCryptoPro) {
        // A card that lists the same child again would otherwise never end.
        for (unsigned int guard = 0; cursor->pathLength && guard <= 0xFFFF; ++guard) {
            // Selected anew in each round, because the checks below move the card's selection into
            // a child folder and its files.
            if (scardSelectFile(cursor->path, cursor->pathLength, SelectPath, id, kind, size) != 0)
                break;
            unsigned short previous = cursor->item;
            // With no previous item the length is 0 and the card is asked for its first child;
            // otherwise for the one after previous. Getting the same id back also ends the list.
            if (scardSelectFile(&previous, previous ? 1 : 0, SelectChild, id, kind, size) != 0 || (previous && id == previous))
                break;
            // Stored before the folder is checked, so that the search goes on behind a folder that
            // turns out incomplete.
            cursor->item = id;
            cursor->flags = 0;
            bool complete = true;
            // A folder counts as a container only if its primary, masks and header files can all
            // be selected. One just made by CreateCProContainer, which writes no header, is
            // therefore passed over until WriteCertificate adds it.
            for (unsigned int part : {PartPrimary, PartMasks, PartHeader}) {
                unsigned short file = GetFileID(CContainer::TypeCryptoPro, cursor->item, part);
                if (scardSelectFile(&file, 1, SelectID, id, kind, size) != 0) {
                    complete = false;
                    break;
                }
            }
            if (complete)
                return reinterpret_cast<unsigned long>(cursor);
        }
        cursor->type = CContainer::TypeVQR;
        cursor->item = 0;
        cursor->flags = 0;
        cursor->pathLength = GetPathContainer(cursor->type, cursor->path, kMaxPath);
    }
    if (cursor->type == CContainer::TypeVQR && cursor->pathLength &&
        scardSelectFile(cursor->path, cursor->pathLength, SelectPath, id, kind, size) == 0) {
        unsigned int start = 0;
        // Goes on behind the file returned last: for item 0xBEF0, index 1, the scan starts at 2.
        // The position is found again from the id because the cursor keeps no index.
        if (cursor->item) {
            while (start < kOwnFormatFiles && OwnFormatFileID(start) != cursor->item)
                ++start;
            ++start; // past the item; beyond the table when it was not there
        }
        for (unsigned int i = start; i < kOwnFormatFiles; ++i) {
            unsigned short file = OwnFormatFileID(i);
            if (scardSelectFile(&file, 1, SelectID, id, kind, size) == 0) {
                cursor->item = file;
                return reinterpret_cast<unsigned long>(cursor);
            }
        }
    }
    delete cursor;
    return 0;
}

// Builds a new container object for the cursor's current item; the caller owns it. The cursor is
// only read, so the walk can go on afterwards. Null means no cookie, a path that is too long or no
// memory.
CContainer *CDeviceSCard::GetContainerInfo(unsigned long cookie) const
{
    const SCardCursor *cursor = reinterpret_cast<const SCardCursor *>(cookie);
    // ids holds kMaxPath entries and the item needs one behind the path.
    if (!cursor || cursor->pathLength >= kMaxPath)
        return nullptr;
    CContainer *container = new (std::nothrow) CContainer(cursor->type, cursor->flags);
    if (!container) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    unsigned short ids[kMaxPath];
    memcpy(ids, cursor->path, cursor->pathLength * sizeof *ids);
    ids[cursor->pathLength] = cursor->item;
    const CStringA name = MakeName(ids, cursor->pathLength + 1);
    container->SetID(name);
    // A certificate that cannot be read does not lose the container: it is returned with
    // FlagCertificateUnreadable, and the read result is left in the last error, which is 0 after a
    // good read.
    if (!(cursor->flags & CContainer::FlagNoCertificate)) {
        unsigned int result = ReadExtData(*container);
        if (!container->GetCertificate()) {
            container->SetFlags(CContainer::FlagCertificateUnreadable);
        } else if (!container->GetInfo()) {
            // Reading gave a certificate but no info, so the info is made from the certificate and
            // the name.
            unsigned int length = 0;
            unsigned char *info = CContainer::MakeContainerInfo(name, container->GetCertificate(), container->GetCertificateLength(), length);
            container->SetInfo(info, length);
        }
        SetLastError(result);
    }
    return container;
}

// Loads the certificate side of a container from the card. No PIN is asked for, which is why
// WriteCertificate creates these files as public. Old data is cleared first, so a failed read
// cannot leave the previous certificate in place.
unsigned int CDeviceSCard::ReadExtData(CContainer &container) const
{
    container.ClearExtData();
    CTransaction transaction(*this);
    unsigned short ids[kMaxPath + 1];
    // The limit is one less than the array size, which leaves a slot for the file id that
    // CryptoPro appends. At least two ids are needed, a folder and something in it.
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    unsigned int type = container.GetType();
    unsigned short id, kind, size;
    // Own-format containers have no certificate file to load, so only the file itself is checked:
    // 63 bytes give ERROR_NO_MORE_ITEMS, 64 are enough.
    if (type == CContainer::TypeVQR) {
        unsigned int result = scardSelectFile(ids, n, SelectPath, id, kind, size);
        if (result == 0 && size <= 63)
            result = ERROR_NO_MORE_ITEMS;
        return result;
    }
    // Kept before ids changes, as the CryptoPro file ids are derived from it. In PKCS#15 the last
    // id is the key file and is replaced, 5419/4A54/5C15 to 5419/4A54/5CCE. In CryptoPro it is a
    // folder, so the file id goes behind it.
    const unsigned short folder = ids[n - 1];
    if (CContainer::IsPKCS15(type))
        ids[n - 1] = GetFileID(type, 0, PartHeader);
    else if (type == CContainer::TypeCryptoPro)
        ids[n++] = GetFileID(type, folder, PartHeader);
    else
        return ERROR_INVALID_PARAMETER;
    unsigned int result = scardSelectFile(ids, n, SelectPath, id, kind, size);
    if (result == 0 && size == 0)
        result = ERROR_NO_MORE_ITEMS;
    unsigned char *header = nullptr;
    if (result == 0)
        result = scardReadFile(header, size);
    if (result)
        return result;
    unsigned int headerLength = size;
    // The file may hold Base64 text instead of binary data. The decoded buffer then takes the
    // place of the raw one, and everything below sees binary in both cases.
    if (CEtc::txtCheckBase64(header, headerLength)) {
        unsigned int decodedLength = 0;
        unsigned char *decoded = CEtc::txtBase64ToBuffer(reinterpret_cast<const char *>(header), headerLength, decodedLength);
        delete[] header;
        header = decoded;
        headerLength = decoded ? decodedLength : 0;
        if (!decoded)
            return ERROR_INVALID_DATA;
    }
    if (CContainer::IsPKCS15(type))
        return container.InitExtDataPKCS15(header, headerLength);
    // Takes the slot of the header id, so the path stays in the same folder. CryptoPro needs both
    // files: without a readable name file the call fails, although the header was read.
    ids[n - 1] = GetFileID(type, folder, PartName);
    unsigned char *nameFile = nullptr;
    result = scardSelectFile(ids, n, SelectPath, id, kind, size);
    if (result == 0 && size == 0)
        result = ERROR_NO_MORE_ITEMS;
    if (result == 0)
        result = scardReadFile(nameFile, size);
    if (result == 0)
        result = container.InitExtDataCryptoPro(nameFile, size, header, headerLength);
    delete[] nameFile;
    delete[] header;
    return result;
}

// Returns the key in the form WriteKeyData takes: the file's bytes for PKCS#15 and the own format,
// a sequence of primary and masks for CryptoPro. Second-key files are not read. On success the
// caller owns data; on failure it stays null.
unsigned int CDeviceSCard::ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const
{
    data = nullptr;
    length = 0;
    if (unsigned int pin = ProcessPINCode())
        return pin;
    CTransaction transaction(*this);
    unsigned short ids[kMaxPath + 1];
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    const unsigned int type = container.GetType();
    const bool cpro = type == CContainer::TypeCryptoPro;
    const unsigned short folder = ids[n - 1];
    if (cpro)
        ids[n++] = GetFileID(type, folder, PartPrimary);
    unsigned short id, kind, size;
    unsigned int result = scardSelectFile(ids, n, SelectPath, id, kind, size);
    if (result == 0 && size == 0)
        result = ERROR_NO_MORE_ITEMS;
    unsigned char *primary = nullptr;
    if (result == 0)
        result = scardReadFile(primary, size);
    if (result)
        return result;
    unsigned int primarySize = size;
    // A single file holds the whole key, so its buffer goes to the caller and must not be wiped
    // here.
    if (!cpro) {
        data = primary;
        length = primarySize;
        return 0;
    }
    unsigned long vo, vl;
    // Only the total length of the element is used. The file may be longer than the element, and
    // the bytes behind it are left out of the sequence.
    long primaryTLV = CTlv::Initialize(primary, 0, primarySize, vo, vl);
    unsigned char *masks = nullptr;
    unsigned int masksSize = 0;
    ids[n - 1] = GetFileID(type, folder, PartMasks);
    // A primary file that is no valid element ends the work before the masks are read. An empty
    // masks file leaves masks null and is refused as invalid data below.
    result = primaryTLV > 0 ? scardSelectFile(ids, n, SelectPath, id, kind, size) : ERROR_INVALID_DATA;
    if (result == 0 && size > 0) {
        result = scardReadFile(masks, size);
        masksSize = size;
    }
    long masksTLV = result == 0 && masks ? CTlv::Initialize(masks, 0, masksSize, vo, vl) : 0;
    if (result == 0 && masksTLV <= 0)
        result = ERROR_INVALID_DATA;
    if (result == 0) {
        const unsigned char *parts[] = {primary, masks};
        const unsigned int sizes[] = {static_cast<unsigned int>(primaryTLV), static_cast<unsigned int>(masksTLV)};
        data = CContainer::MakeSequence(parts, sizes, 2, length);
        if (!data)
            result = ERROR_OUTOFMEMORY;
    }
    // Both buffers are wiped on success and failure alike, over the full file size and not just
    // the element's length.
    wipeDelete(primary, primarySize);
    wipeDelete(masks, masksSize);
    return result;
}

// Makes the missing folders of a path from the outermost inwards. Levels that can be selected are
// skipped whatever existingIsFine says; the flag matters only when the card reports a folder as
// existing while it is being created.
unsigned int CDeviceSCard::CreateFolders(const unsigned short *path, unsigned int count, bool existingIsFine)
{
    unsigned short id, kind, size;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned int result = scardSelectFile(path, i + 1, SelectPath, id, kind, size);
        if (result == 0)
            continue;
        if (result != ERROR_FILE_NOT_FOUND)
            return result;
        // A folder is created inside the current one. The first level has no parent selected by an
        // earlier round, so the master file is selected for it.
        if (i == 0) {
            unsigned short master = MasterFile();
            if ((result = scardSelectFile(&master, 1, SelectID, id, kind, size)) != 0)
                return result;
        }
        // Null data with length 0 asks for a folder instead of a file.
        result = scardCreateFile(path[i], nullptr, 0, true);
        if (result && !(existingIsFine && result == ERROR_FILE_EXISTS))
            return result;
    }
    return 0;
}

// Replaces the content of one file, or creates it. The same non-zero size is updated in place; any
// other size goes through delete and create.
unsigned int CDeviceSCard::RewriteFile(const unsigned short *folder, unsigned int count, unsigned short file, const unsigned char *data,
                                       unsigned int length, bool isPublic)
{
    unsigned short id, kind, size;
    unsigned int result = scardSelectFile(folder, count, SelectPath, id, kind, size);
    if (result)
        return result;
    result = scardSelectFile(&file, 1, SelectID, id, kind, size);
    if (result == 0 && kind == ItemFile && size == length && length > 0)
        return scardUpdateFile(data, length);
    // A new size needs a new file: keep the old content to put back should
    // the card refuse the new one.
    unsigned char *old = nullptr;
    // A missing file, or one that could not be selected, leaves nothing to save.
    unsigned short oldSize = result == 0 && kind == ItemFile ? size : 0;
    if (oldSize) {
        if ((result = scardReadFile(old, oldSize)) != 0)
            return result;
        // Reading left the file selected, while the delete and create below work in the folder.
        if ((result = scardSelectFile(folder, count, SelectPath, id, kind, size)) != 0) {
            wipeDelete(old, oldSize);
            return result;
        }
    }
    result = scardDeleteFile(file);
    if (result == 0) {
        result = scardCreateFile(file, data, length, isPublic);
        // Putting the old content back does not change the result. If a 72-byte key is refused in
        // place of a 70-byte one, the 70 bytes are written again and the caller still gets the
        // error of the failed create.
        if (result && old && scardSelectFile(folder, count, SelectPath, id, kind, size) == 0) {
            scardDeleteFile(file); // whatever part of the new one the card took
            scardCreateFile(file, old, oldSize, isPublic);
        }
    }
    wipeDelete(old, oldSize);
    return result;
}

// Writes key elements to their files, each private. folder is the full path, and its last id is
// both the container's folder and the base for the file ids. The first error stops the loop, and
// parts written before it stay as written.
unsigned int CDeviceSCard::WriteCProParts(const unsigned short *folder, unsigned int count, const unsigned char *const *elements,
                                          const unsigned int *lengths, unsigned int parts)
{
    // Must match the order of the elements in the caller's data: first key, its masks, second key,
    // its masks. This is not the order of the file numbers.
    static const unsigned int order[] = {PartPrimary, PartMasks, PartPrimary2, PartMasks2};
    m_wCurrentFolder = folder[count - 1];
    for (unsigned int i = 0; i < parts && i < 4; ++i) {
        unsigned short file = GetFileID(CContainer::TypeCryptoPro, folder[count - 1], order[i]);
        if (unsigned int result = RewriteFile(folder, count, file, elements[i], lengths[i], false))
            return result;
    }
    return 0;
}

// Replaces the key of an existing container. CryptoPro data is a sequence of 2 or 4 elements that
// is split over the part files; the other formats store data unchanged in one file. File sizes on
// the card are 16-bit, hence the 0xFFFF limit.
unsigned int CDeviceSCard::WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length)
{
    if (!data || !length || length > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    unsigned short ids[kMaxPath + 1];
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    const unsigned int type = container.GetType();
    if (type == CContainer::TypeCryptoPro) {
        // Checked before the card is touched: a bad key costs no PIN try.
        const unsigned char *elements[4];
        unsigned int lengths[4], count;
        if (unsigned int bad = splitElements(data, length, elements, lengths, 4, count))
            return bad;
        if (count < 2)
            return ERROR_INVALID_DATA;
        if (count == 3)
            return ERROR_INVALID_PARAMETER; // a second key without its masks
        if (unsigned int pin = ProcessPINCode())
            return pin;
        CTransaction transaction(*this);
        return WriteCProParts(ids, n, elements, lengths, count);
    }
    if (!CContainer::IsPKCS15(type) && type != CContainer::TypeVQR)
        return ERROR_INVALID_PARAMETER;
    if (unsigned int pin = ProcessPINCode())
        return pin;
    CTransaction transaction(*this);
    // The last id is the key file, so the folder is the one before it: 4A54 in 5419/4A54/5C15.
    if (CContainer::IsPKCS15(type))
        m_wCurrentFolder = ids[n - 2];
    return RewriteFile(ids, n - 1, ids[n - 1], data, length, false);
}

// Takes the two CryptoPro keys as separate sequences, each of primary and masks, and writes them
// as one list. Without data2 the second key's files are left alone. For PKCS#15 the call is the
// same as WriteKeyData and data2 is ignored.
unsigned int CDeviceSCard::WriteKeyDataCProFull(const CContainer &container, const unsigned char *data, unsigned int length,
                                                const unsigned char *data2, unsigned int length2)
{
    const unsigned int type = container.GetType();
    if (type != CContainer::TypeCryptoPro) {
        if (!CContainer::IsPKCS15(type))
            return ERROR_INVALID_PARAMETER; // the own format has no key parts
        return WriteKeyData(container, data, length);
    }
    unsigned short ids[kMaxPath + 1];
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    const unsigned char *elements[4];
    unsigned int lengths[4], count = 0, count2 = 0;
    if (unsigned int bad = splitElements(data, length, elements, lengths, 2, count))
        return bad;
    if (count < 2)
        return ERROR_INVALID_DATA;
    if (data2 && length2) {
        // The first sequence has filled exactly slots 0 and 1, since it was limited to 2 and fewer
        // were refused. The second pair goes right behind it, and the total passed on is 2 or 4.
        if (unsigned int bad = splitElements(data2, length2, elements + 2, lengths + 2, 2, count2))
            return bad;
        if (count2 < 2)
            return ERROR_INVALID_DATA;
    }
    if (unsigned int pin = ProcessPINCode())
        return pin;
    CTransaction transaction(*this);
    return WriteCProParts(ids, n, elements, lengths, count + count2);
}

// Creates an own-format container in the file that name gives as four hex digits, in the unswapped
// form on every card. out is set only on full success.
unsigned int CDeviceSCard::CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out)
{
    out = nullptr;
    if (!key || !length || length > 0xFFFF || !name || strlen(name) != 4)
        return ERROR_INVALID_PARAMETER;
    char text[5] = {name[0], name[1], name[2], name[3], 0};
    if (IsRutokenS()) {
        // Exchanges the two byte pairs of the text: "BEF0" becomes "F0BE", which parses to the
        // same value as OwnFormatFileID gives for it.
        text[0] = name[2], text[1] = name[3], text[2] = name[0], text[3] = name[1];
    }
    unsigned short value;
    if (ParseName(text, &value, 1) != 1)
        return ERROR_INVALID_PARAMETER;
    bool listed = false;
    // Starts at 1, so 0xBEEF, the first id of the table, is not accepted as a name.
    for (unsigned int i = 1; i < kOwnFormatFiles && !listed; ++i)
        listed = OwnFormatFileID(i) == value;
    if (!listed)
        return ERROR_INVALID_PARAMETER;
    // Allocated before the PIN and the card are used, so running out of memory leaves the card
    // unchanged.
    CContainer *container = new (std::nothrow) CContainer(CContainer::TypeVQR, 0);
    if (!container)
        return ERROR_OUTOFMEMORY;
    unsigned int result = ProcessPINCode();
    if (result == 0) {
        CTransaction transaction(*this);
        unsigned short path[kMaxPath + 1];
        unsigned int n = GetPathContainer(CContainer::TypeVQR, path, kMaxPath);
        if (!n)
            result = ERROR_SCARD_UNSUPPORTED;
        if (result == 0) {
            // From here n counts the file as well: the first n - 1 ids are folders and all n make
            // up the name.
            path[n++] = value;
            result = CreateFolders(path, n - 1, true);
        }
        unsigned short id, kind, size;
        if (result == 0) {
            m_wCurrentFolder = path[n - 2];
            // CreateFolders may end with another folder selected, and the file must go into the
            // last one.
            result = scardSelectFile(path, n - 1, SelectPath, id, kind, size);
        }
        if (result == 0)
            result = scardCreateFile(value, key, length, false);
        if (result == 0)
            container->SetID(MakeName(path, n));
    }
    if (result) {
        delete container;
        return result;
    }
    out = container;
    return 0;
}

// Creates a CryptoPro container in a new folder. The name argument is not used: the container is
// named after the path it gets. The first key and its masks are required; the second key, its
// masks and the name record are optional.
unsigned int CDeviceSCard::CreateCProContainer(const char *, const unsigned char *primary, unsigned int primaryLength,
                                               const unsigned char *primary2, unsigned int primary2Length, const unsigned char *masks,
                                               unsigned int masksLength, const unsigned char *masks2, unsigned int masks2Length,
                                               const unsigned char *nameRecord, unsigned int nameRecordLength, CContainer *&out)
{
    out = nullptr;
    if (!primary || !primaryLength || !masks || !masksLength)
        return ERROR_INVALID_PARAMETER;
    // files, lengths and the parts table further down share one index, so a change in order must
    // be made in all three.
    const unsigned char *files[] = {masks, masks2, primary2, primary, nameRecord};
    const unsigned int lengths[] = {masksLength, masks2Length, primary2Length, primaryLength, nameRecordLength};
    for (unsigned int length : lengths)
        if (length > 0xFFFF)
            return ERROR_INVALID_PARAMETER;
    unsigned int result = ProcessPINCode();
    if (result)
        return result;
    CContainer *container = new (std::nothrow) CContainer(CContainer::TypeCryptoPro, CContainer::FlagNoCertificate);
    if (!container)
        return ERROR_OUTOFMEMORY;
    {
        CTransaction transaction(*this);
        unsigned short path[kMaxPath + 1];
        unsigned int n = GetPathContainer(CContainer::TypeCryptoPro, path, kMaxPath);
        if (!n)
            result = ERROR_SCARD_UNSUPPORTED;
        unsigned short id, kind, size;
        if (result == 0) {
            path[n++] = m_wFirstFolder;
            if (!IsRutokenS()) {
                // The first folder number the card does not have yet; bounded
                // by the 16-bit number space.
                for (unsigned int tries = 0;; ++tries) {
                    // Success means the number is taken and the next one is tried, for example
                    // 0x0200 after 0x0100. Only ERROR_FILE_NOT_FOUND marks a free number; any
                    // other error ends the search and is returned.
                    unsigned int found = scardSelectFile(path, n, SelectPath, id, kind, size);
                    if (found == ERROR_FILE_NOT_FOUND)
                        break;
                    if (found) {
                        result = found;
                        break;
                    }
                    if (tries >= 0xFFFF || !genNextFolderIDMemory(path[n - 1])) {
                        result = ERROR_SCARD_NO_ROOM;
                        break;
                    }
                }
            }
        }
        if (result == 0)
            result = CreateFolders(path, n, false);
        if (result == 0) {
            m_wCurrentFolder = path[n - 1];
            result = scardSelectFile(path, n, SelectPath, id, kind, size);
        }
        static const unsigned int parts[] = {PartMasks, PartMasks2, PartPrimary2, PartPrimary, PartName};
        for (unsigned int i = 0; i < 5 && result == 0; ++i) {
            if (!files[i] || !lengths[i])
                continue; // an optional part the caller did not give
            // Only the name file is public, as ReadExtData reads it without a PIN. Keys and masks
            // are private.
            result = scardCreateFile(GetFileID(CContainer::TypeCryptoPro, path[n - 1], parts[i]), files[i], lengths[i],
                                     parts[i] == PartName);
        }
        if (result == 0)
            container->SetID(MakeName(path, n));
    }
    if (result) {
        delete container;
        return result;
    }
    out = container;
    return 0;
}

// Creates the PKCS#15 container at its fixed place, so the name argument is not used. No
// certificate is written, hence FlagNoCertificate; info, if given, is only copied into the
// returned object.
unsigned int CDeviceSCard::CreateContainer(const char *, const unsigned char *key, unsigned int keyLength, const unsigned char *info,
                                           unsigned int infoLength, CContainer *&out)
{
    out = nullptr;
    if (!key || !keyLength || keyLength > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    unsigned int result = ProcessPINCode();
    if (result)
        return result;
    CContainer *container = new (std::nothrow) CContainer(CContainer::TypePKCS15, CContainer::FlagNoCertificate);
    if (!container)
        return ERROR_OUTOFMEMORY;
    // The same type ReadContainerNext assigns, so a new container and a listed one are treated
    // alike.
    container->SetType(CContainer::TypePKCS15Old);
    {
        CTransaction transaction(*this);
        unsigned short path[kMaxPath + 1];
        unsigned int n = GetPathContainer(CContainer::TypePKCS15Old, path, kMaxPath);
        if (!n)
            result = ERROR_SCARD_UNSUPPORTED;
        unsigned short id, kind, size;
        if (result == 0) {
            // The last id is the key file and not a folder, so CreateFolders gets one id less.
            path[n++] = GetFileID(CContainer::TypePKCS15Old, 0, PartPrimary);
            result = CreateFolders(path, n - 1, false);
        }
        if (result == 0) {
            m_wCurrentFolder = path[n - 2];
            result = scardSelectFile(path, n - 1, SelectPath, id, kind, size);
        }
        if (result == 0)
            result = scardCreateFile(path[n - 1], key, keyLength, false);
        if (result == 0) {
            container->SetID(MakeName(path, n));
            if (info && infoLength && !container->CopyInfo(info, infoLength))
                result = ERROR_OUTOFMEMORY;
        }
    }
    if (result) {
        delete container;
        return result;
    }
    out = container;
    return 0;
}

// Deletes a container's files and, for PKCS#15, the folders this leaves empty. The own format
// keeps its folder, which on eToken and the default layout is also the parent of the PKCS#15
// folder.
unsigned int CDeviceSCard::DeleteContainer(const CContainer &container)
{
    unsigned short ids[kMaxPath + 1];
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    const unsigned int type = container.GetType();
    if (!CContainer::IsPKCS15(type) && type != CContainer::TypeCryptoPro && type != CContainer::TypeVQR)
        return ERROR_INVALID_PARAMETER;
    if (unsigned int pin = ProcessPINCode())
        return pin;
    CTransaction transaction(*this);
    unsigned short id, kind, size;
    if (type == CContainer::TypeCryptoPro) {
        unsigned int result = scardSelectFile(ids, n, SelectPath, id, kind, size);
        if (result)
            return result;
        // Results are ignored because optional parts may be absent. The folder stays:
        // ReadContainerNext passes over it once the files are gone, and the number search in
        // CreateCProContainer still sees it as taken.
        for (unsigned int part : {PartPrimary, PartMasks, PartHeader, PartMasks2, PartPrimary2, PartName}) {
            unsigned short file = GetFileID(type, ids[n - 1], part);
            if (file != 0xFFFF)
                scardDeleteFile(file);
        }
        return 0;
    }
    unsigned int result = scardSelectFile(ids, n - 1, SelectPath, id, kind, size);
    if (result == 0)
        result = scardDeleteFile(ids[n - 1]);
    // Once the key file is gone the container counts as deleted. Nothing below changes the result,
    // as the certificate may never have existed and the folders may still be in use.
    if (result || type == CContainer::TypeVQR)
        return result;
    scardDeleteFile(GetFileID(type, 0, PartHeader));
    // Folders left empty go too, innermost first; one that still holds
    // files stops the removal.
    unsigned int folders = GetCountFoldersToDelete();
    // A folder is deleted from its parent, whose path is the first f ids. For 5419/4A54/5C15, n is
    // 3: f = 1 selects 5419 and deletes 4A54, then f = 0 selects the master file and deletes 5419.
    // The test j + 2 <= n keeps f from going below 0.
    for (unsigned int j = 0; j < folders && j + 2 <= n; ++j) {
        unsigned int f = n - 2 - j;
        unsigned int selected;
        if (f == 0) {
            unsigned short master = MasterFile();
            selected = scardSelectFile(&master, 1, SelectID, id, kind, size);
        } else {
            selected = scardSelectFile(ids, f, SelectPath, id, kind, size);
        }
        if (selected || scardDeleteFile(ids[f]))
            break;
    }
    return 0;
}

// Stores a certificate for an existing container and brings the object in line with it. The object
// is updated before the card is written, so after a card error it already holds the new
// certificate.
unsigned int CDeviceSCard::WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container)
{
    const unsigned int type = container.GetType();
    // The own format has no certificate file on a card.
    if (!data || !length || length > 0xFFFF || (!CContainer::IsPKCS15(type) && type != CContainer::TypeCryptoPro))
        return ERROR_INVALID_PARAMETER;
    unsigned short ids[kMaxPath + 1];
    unsigned int n = ParseName(container.GetID(), ids, kMaxPath);
    if (n < 2)
        return ERROR_INVALID_PARAMETER;
    if (unsigned int pin = ProcessPINCode())
        return pin;
    container.UpdateExtData(data, length);
    if (!container.GetCertificate())
        return ERROR_OUTOFMEMORY;
    CTransaction transaction(*this);
    unsigned short id, kind, size;
    unsigned int result;
    if (CContainer::IsPKCS15(type)) {
        m_wCurrentFolder = ids[n - 2];
        result = scardSelectFile(ids, n - 1, SelectPath, id, kind, size);
        unsigned short file = GetFileID(type, 0, PartHeader);
        if (result == 0) {
            // The result is ignored because a first certificate has no file to delete. The old one
            // is not kept for putting back, unlike in RewriteFile.
            scardDeleteFile(file);
            result = scardCreateFile(file, container.GetCertificate(), container.GetCertificateLength(), true);
        }
        if (result == 0)
            container.ClearFlags(CContainer::FlagCertificateUnreadable);
        return result;
    }
    result = scardSelectFile(ids, n, SelectPath, id, kind, size);
    unsigned short file = GetFileID(type, ids[n - 1], PartHeader);
    if (result == 0) {
        m_wCurrentFolder = ids[n - 1];
        scardDeleteFile(file);
        // CryptoPro stores data exactly as the caller gave it, while the PKCS#15 branch writes the
        // certificate held by the container after UpdateExtData.
        result = scardCreateFile(file, data, length, true);
    }
    if (result)
        return result;
    container.ClearFlags(CContainer::FlagCertificateUnreadable);
    // Info that is already there is kept; it is made from the certificate only when the container
    // has none.
    if (!container.GetInfo()) {
        unsigned int infoLength = 0;
        unsigned char *info =
            CContainer::MakeContainerInfo(container.GetID(), container.GetCertificate(), container.GetCertificateLength(), infoLength);
        container.SetInfo(info, infoLength);
    }
    container.ClearFlags(CContainer::FlagNoCertificate);
    return 0;
}
