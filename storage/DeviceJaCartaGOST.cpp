/*
 * Reaches key containers on a smart card applet that keeps them as numbered objects with
 * attributes instead of files. ReadContainerNext with a zero cookie lists the objects, groups them
 * by container name and fills a map of records holding the handles of their part and key objects.
 * GetContainerInfo, ReadKeyData, WriteKeyData and DeleteContainer work from those records, so an
 * enumeration has to come first, and starting a new one frees the earlier records and cookies.
 * Data passes through GetValue and SetValue, which pair a length attribute with a value attribute
 * and rest on the two raw attribute commands. Key access asks for the PIN inside a transaction,
 * and creating containers or writing certificates is refused without contacting the card.
 */
#include "DeviceJaCartaGOST.h"

#include "Application.h"
#include "Container.h"
#include "Etc.h"
#include "StorageErrors.h"
#include "StorageSettings.h"
#include "Tlv.h"
#include "linux.h"

#include <cstring>
#include <new>

namespace {

// Room for 256 data bytes and the two status bytes of a short answer. Longer values need the
// buffer that cardObjectGetAttribute sizes for itself.
constexpr unsigned int kReceiveBuffer = 258;
// The longest command data the applet takes in the extended form.
constexpr unsigned int kMaxExtendedData = 32759;
// The layout is 2 + 4 + 2 bytes, in answers to a read as well as in the data of a write.
constexpr unsigned int kAttributeHeader = 8; // handle, type, value length

// Part identifiers as the applet stores them.
constexpr unsigned short kPartMasks = 0x01F0, kPartPrimary = 0x02F0, kPartHeader = 0x03F0, kPartMasks2 = 0x04F0,
                         kPartPrimary2 = 0x05F0, kPartName = 0x06F0;
// Slots of the part objects and of the key objects.
enum { SlotMasks = 0, SlotPrimary = 1, SlotHeader = 2, SlotMasks2 = 3, SlotPrimary2 = 4, SlotName = 5 };
// Numbered apart from the part slots, because headers and names have no key object. The second
// masks are slot 3 among the parts but 2 among the keys, so the two enums must not be mixed.
enum { KeyMasks = 0, KeyPrimary = 1, KeyMasks2 = 2, KeyPrimary2 = 3 };

// The own-format identifiers 0xBEEF ... 0xBF0E with their bytes reversed.
bool isOwnFormatPart(unsigned short part)
{
    // The card's EF BE is read as 0xEFBE and swapped here to 0xBEEF, the first identifier of the
    // range.
    unsigned short id = static_cast<unsigned short>(part << 8 | part >> 8);
    return id >= 0xBEEF && id < 0xBEEF + CDeviceSCard::kOwnFormatFiles;
}

// The length must be that of the whole allocation. explicit_bzero is used because a plain memset
// before delete may be optimised away. A null pointer is accepted, and the caller's pointer ends
// up null.
void wipeDelete(unsigned char *&data, unsigned int length)
{
    if (data) {
        explicit_bzero(data, length);
        delete[] data;
    }
    data = nullptr;
}

// Attribute types travel low byte first, unlike handles and lengths, which go high byte first:
// 0x01020304 becomes 04 03 02 01.
void putType(unsigned char *out, unsigned int type)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(type >> (8 * i));
}

// The first complete element of a value; 0 when there is none.
unsigned int firstElement(const unsigned char *value, unsigned int length)
{
    unsigned long vo = 0, vl = 0;
    // A total of zero or less, or one running past the buffer, counts as no element, so callers
    // can copy the returned number of bytes without a further check.
    long total = value && length ? CTlv::Initialize(value, 0, length, vo, vl) : 0;
    return total > 0 && static_cast<unsigned long>(total) <= length ? static_cast<unsigned int>(total) : 0;
}

} // namespace

CDeviceJaCartaGOST::CContInfoCP::CContInfoCP(unsigned int type, const char *name) : m_strName(name), m_dwType(type) {}

// The result indexes m_awParts. An unknown part gives -1, which must be tested before it is used
// as an index.
int CDeviceJaCartaGOST::CContInfoCP::GetFileIndex(unsigned short part)
{
    switch (part) {
    case kPartMasks:
        return SlotMasks;
    case kPartPrimary:
        return SlotPrimary;
    case kPartHeader:
        return SlotHeader;
    case kPartMasks2:
        return SlotMasks2;
    case kPartPrimary2:
        return SlotPrimary2;
    case kPartName:
        return SlotName;
    default:
        return -1;
    }
}

// The result indexes m_awKeys. Headers and names give -1 here although GetFileIndex knows them,
// and that is how the enumeration tells that there is no key link to read.
int CDeviceJaCartaGOST::CContInfoCP::GetFileIndexPrivate(unsigned short part)
{
    switch (part) {
    case kPartMasks:
        return KeyMasks;
    case kPartPrimary:
        return KeyPrimary;
    case kPartMasks2:
        return KeyMasks2;
    case kPartPrimary2:
        return KeyPrimary2;
    default:
        return -1;
    }
}

CDeviceJaCartaGOST::CDeviceJaCartaGOST(const char *reader, long card, unsigned long protocol)
    : CDeviceSCard(reader, SCardJaCarta, card, protocol), m_mapContInfoCPs(10)
{
}

// The map holds bare pointers, so the records have to be deleted explicitly.
CDeviceJaCartaGOST::~CDeviceJaCartaGOST() { ClearMapContInfoCPs(); }

// Records are deleted while the pairs still lead to them, and only then are the pairs dropped. Any
// cookie or record pointer obtained earlier is invalid afterwards.
void CDeviceJaCartaGOST::ClearMapContInfoCPs() const
{
    for (auto *pair = m_mapContInfoCPs.PGetFirstAssoc(); pair; pair = m_mapContInfoCPs.PGetNextAssoc(pair))
        delete pair->value;
    m_mapContInfoCPs.RemoveAll();
}

// Gives null for a null or unknown name. The record stays owned by the map and is valid only until
// the map is cleared.
const CDeviceJaCartaGOST::CContInfoCP *CDeviceJaCartaGOST::FindContInfoCP(const char *name) const
{
    CContInfoCP *record = nullptr;
    return name && m_mapContInfoCPs.Lookup(name, record) ? record : nullptr;
}

const char *CDeviceJaCartaGOST::GetDefaultPINCode(bool) const { return kSCardJaCartaGOSTPIN; }

// ---- answers

unsigned int CDeviceJaCartaGOST::ParseAttribute(const unsigned char *answer, unsigned int length, unsigned int capacity,
                                                const unsigned char *&value, unsigned int &valueLength)
{
    // On success value points into the answer and is no copy, so it must be used before that
    // buffer is released. The answer is expected without its status word.
    value = nullptr;
    valueLength = 0;
    if (!answer || length < kAttributeHeader)
        return ERROR_INVALID_DATA;
    unsigned int n = static_cast<unsigned int>(answer[6] << 8 | answer[7]);
    // An empty value counts as a failure, so success always means at least one byte. GetValue
    // reports an empty part with the same code.
    if (n == 0)
        return ERROR_OUTOFMEMORY;
    // The subtraction cannot wrap, as at least 8 bytes were checked above. A 20-byte answer can
    // hold a value of 12 bytes at most.
    if (n > length - kAttributeHeader || n > capacity)
        return ERROR_INVALID_DATA;
    value = answer + kAttributeHeader;
    valueLength = n;
    return 0;
}

// The count sits in bytes 1 and 2, followed by entries of three bytes. It is cut to the whole
// entries received: 256 bytes of data hold (256 - 3) / 3 = 84, whatever larger count is announced.
unsigned int CDeviceJaCartaGOST::ObjectCount(const unsigned char *answer, unsigned int length)
{
    if (!answer || length < 3)
        return 0;
    unsigned int count = static_cast<unsigned int>(answer[1] << 8 | answer[2]);
    unsigned int whole = (length - 3) / 3;
    return count < whole ? count : whole;
}

// Does no bounds check of its own: index must be below what ObjectCount returned for the same
// answer.
void CDeviceJaCartaGOST::ObjectEntry(const unsigned char *answer, unsigned int index, unsigned short &handle, unsigned char &objectClass)
{
    const unsigned char *entry = answer + 3 + 3 * index;
    handle = static_cast<unsigned short>(entry[0] << 8 | entry[1]);
    objectClass = entry[2];
}

// The last two bytes identify the part and those before them, as hex text, name the container. AB
// CD 02 F0 gives the name made of AB CD and part 0x02F0. A value of two or three bytes yields a
// part but an empty name, which the enumeration skips.
void CDeviceJaCartaGOST::ParseIdentity(const unsigned char *value, unsigned int length, CStringA &name, unsigned short &part,
                                       unsigned int &type)
{
    name.Empty();
    part = 0;
    type = CContainer::TypeCryptoPro;
    if (!value || length < 2)
        return;
    part = static_cast<unsigned short>(value[length - 2] << 8 | value[length - 1]);
    type = isOwnFormatPart(part) ? CContainer::TypeVQR : CContainer::TypeCryptoPro;
    if (length > 3)
        CEtc::txtBufferToHex(value, length - 2, name);
}

// Accepts two or four bytes, high byte first, so 01 00 is 256. Other sizes are refused, and out is
// then zero.
bool CDeviceJaCartaGOST::ParseValueLength(const unsigned char *value, unsigned int length, unsigned int &out)
{
    out = 0;
    if (!value || (length != 2 && length != 4))
        return false;
    for (unsigned int i = 0; i < length; ++i)
        out = out << 8 | value[i];
    return true;
}

// ---- applet commands

unsigned int CDeviceJaCartaGOST::cardObjectGetAttribute(unsigned int type, unsigned short object, unsigned char *&value,
                                                        unsigned int &length, unsigned int capacity) const
{
    // On success the caller owns a new[] buffer. On failure value stays null and length zero, so
    // deleting it unconditionally is harmless.
    value = nullptr;
    length = 0;
    // This bound also keeps the additions of 10 below from overflowing.
    if (capacity > kMaxExtendedData)
        return ERROR_INVALID_PARAMETER;
    unsigned char command[11] = {0x80, 0x13, 0x20, 0x00, 0x06, static_cast<unsigned char>(object >> 8), static_cast<unsigned char>(object)};
    putType(command + 7, type);
    // The 10 extra bytes are the attribute header of 8 and the status word of 2.
    unsigned long received = capacity + 10;
    unsigned char *answer = new (std::nothrow) unsigned char[received];
    if (!answer)
        return ERROR_OUTOFMEMORY;
    long sent = SCardTransmit(m_hCard, m_dwProtocol == SCARD_PROTOCOL_T1 ? &g_rgSCardT1Pci : &g_rgSCardT0Pci, command, sizeof command,
                              nullptr, answer, &received);
    unsigned int result = 0;
    if (sent != SCARD_S_SUCCESS) {
        result = static_cast<unsigned int>(sent);
    } else if (received < 2 || received > capacity + 10) {
        result = ERROR_INVALID_DATA;
    } else if (answer[received - 2] != 0x90 || answer[received - 1] != 0x00) {
        // Any status but 9000 ends up here, so a refused read looks the same to callers as a
        // missing attribute.
        result = ERROR_FILE_NOT_FOUND;
    } else {
        const unsigned char *inside = nullptr;
        unsigned int n = 0;
        result = ParseAttribute(answer, static_cast<unsigned int>(received - 2), capacity, inside, n);
        if (result == 0) {
            // The value needs a buffer of its own, since inside points into the answer that is
            // wiped and freed below.
            value = new (std::nothrow) unsigned char[n];
            if (!value) {
                result = ERROR_OUTOFMEMORY;
            } else {
                memcpy(value, inside, n);
                length = n;
            }
        }
    }
    explicit_bzero(answer, capacity + 10); // key values pass through here
    delete[] answer;
    return result;
}

unsigned int CDeviceJaCartaGOST::cardObjectSetAttribute(unsigned int type, unsigned short object, const unsigned char *value,
                                                        unsigned int length)
{
    // A null value is allowed when the length is zero; the command then carries just the header.
    // The upper bound keeps header and value together within kMaxExtendedData.
    if ((!value && length) || length > kMaxExtendedData - kAttributeHeader)
        return ERROR_INVALID_PARAMETER;
    const unsigned int lc = length + kAttributeHeader;
    // Allows for the three-byte length field. The short form uses two bytes fewer, which is why n
    // and not size is the length transmitted.
    const unsigned int size = 4 + 3 + lc;
    unsigned char *command = new (std::nothrow) unsigned char[size];
    if (!command)
        return ERROR_OUTOFMEMORY;
    unsigned int n = 0;
    command[n++] = 0x80;
    command[n++] = 0x13;
    command[n++] = 0x30;
    command[n++] = 0x00;
    // 247 + 8 = 255 is the largest data length one byte can hold. A value of 248 bytes makes 256
    // and is announced as 00 01 00.
    if (length <= 247) {
        command[n++] = static_cast<unsigned char>(lc);
    } else {
        command[n++] = 0x00;
        command[n++] = static_cast<unsigned char>(lc >> 8);
        command[n++] = static_cast<unsigned char>(lc);
    }
    command[n++] = static_cast<unsigned char>(object >> 8);
    command[n++] = static_cast<unsigned char>(object);
    putType(command + n, type);
    n += 4;
    command[n++] = static_cast<unsigned char>(length >> 8);
    command[n++] = static_cast<unsigned char>(length);
    if (length)
        memcpy(command + n, value, length);
    n += length;
    unsigned char answer[kReceiveBuffer];
    unsigned long received = sizeof answer;
    long sent = SCardTransmit(m_hCard, m_dwProtocol == SCARD_PROTOCOL_T1 ? &g_rgSCardT1Pci : &g_rgSCardT0Pci, command, n, nullptr,
                              answer, &received);
    // The buffer may hold key values, so it is wiped in full before its release and before any
    // result is examined.
    explicit_bzero(command, size);
    delete[] command;
    if (sent != SCARD_S_SUCCESS)
        return static_cast<unsigned int>(sent);
    if (received < 2 || received > sizeof answer)
        return ERROR_INVALID_DATA;
    return answer[received - 2] == 0x90 && answer[received - 1] == 0x00 ? 0u : static_cast<unsigned int>(ERROR_INTERNAL_ERROR);
}

// Takes two handles because a key's length is kept on its part object while the value is on the
// linked key object. For headers and names the caller passes the same handle twice.
unsigned int CDeviceJaCartaGOST::GetValue(unsigned short lengthObject, unsigned short valueObject, unsigned char *&value,
                                          unsigned int &length) const
{
    value = nullptr;
    length = 0;
    unsigned char *size = nullptr;
    unsigned int sizeLength = 0;
    unsigned int result = cardObjectGetAttribute(AttrValueLength, lengthObject, size, sizeLength, kAttributeCapacity);
    if (result)
        return result;
    unsigned int expected = 0;
    bool known = ParseValueLength(size, sizeLength, expected);
    delete[] size;
    // Leaves room for the 10 bytes that cardObjectGetAttribute adds to the capacity.
    if (!known || expected > kMaxExtendedData - 10)
        return ERROR_INVALID_DATA;
    if (expected == 0)
        return ERROR_OUTOFMEMORY; // an empty part cannot be read
    // The announced length serves as the capacity: a longer value is rejected as invalid data,
    // while a shorter one is accepted and reported with its real length.
    return cardObjectGetAttribute(AttrValue, valueObject, value, length, expected);
}

// The counterpart of GetValue with the same pair of handles. The length is written first, and the
// value is sent only once the card has accepted it.
unsigned int CDeviceJaCartaGOST::SetValue(unsigned short lengthObject, unsigned short valueObject, const unsigned char *value,
                                          unsigned int length)
{
    if (length > 0xFFFF)
        return ERROR_INVALID_PARAMETER;
    const unsigned char size[2] = {static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    unsigned int result = cardObjectSetAttribute(AttrValueLength, lengthObject, size, sizeof size);
    if (result == 0)
        result = cardObjectSetAttribute(AttrValue, valueObject, value, length);
    return result;
}

unsigned int CDeviceJaCartaGOST::scardLogin(const char *pin, bool user) const
{
    CTransaction transaction(*this);
    // Logging out also forgets the remembered PIN, so a failed attempt does not leave the previous
    // login in place.
    if (m_dwState & FlagLoggedIn)
        scardLogout();
    size_t n = pin ? strlen(pin) : 0;
    // A PIN beyond 32 bytes is cut, not refused: data holds two leading bytes plus 32. A null PIN
    // is sent as one of zero length.
    if (n > 32)
        n = 32;
    unsigned char data[34];
    data[0] = user ? 0x01 : 0x00;
    data[1] = static_cast<unsigned char>(n);
    if (n)
        memcpy(data + 2, pin, n);
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    unsigned int result = Send(0x80, 0x10, 0x20, 0x00, data, static_cast<unsigned int>(n + 2), answer, length, sw);
    // Wiped before the result is looked at, so the PIN leaves the stack on the failing paths too.
    explicit_bzero(data, sizeof data);
    if (result)
        return result;
    // Transport succeeded; the outcome is now in the status word. Only 9000 marks the device as
    // logged in and remembers the PIN.
    switch (sw) {
    case 0x00A0:
    case 0x00A2:
        return ERROR_SCARD_WRONG_PIN;
    case 0x00A4:
    case 0x6983:
        return ERROR_SCARD_PIN_BLOCKED;
    case 0x9000: {
        // The PIN as the card took it, cut like the command.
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

// The local login state and the PIN are dropped even when the command fails; its result is still
// returned.
unsigned int CDeviceJaCartaGOST::scardLogout() const
{
    unsigned char answer[2];
    unsigned int length = sizeof answer;
    unsigned int result = SendCommand(m_hCard, m_dwProtocol, 0x80, 0x15, 0x20, 0x00, nullptr, 0, answer, length);
    ClearLoggedIn();
    ForgetPIN();
    return result;
}

// ---- containers

unsigned long CDeviceJaCartaGOST::ReadContainerNext(unsigned long cookie) const
{
    // With this flag set the enumeration ends at once, for a running cookie as well, and the map
    // is left as it was.
    if (theApp.m_dwFlags & CApplication::FlagIgnoreCryptoPro)
        return 0;
    // A cookie is the address of a map pair. It is meaningful only while the map is unchanged,
    // that is, until an enumeration starts again with zero.
    if (cookie)
        return reinterpret_cast<unsigned long>(m_mapContInfoCPs.PGetNextAssoc(reinterpret_cast<CMapContInfo::CPair *>(cookie)));

    ClearMapContInfoCPs();
    CTransaction transaction(*this);
    unsigned char answer[kReceiveBuffer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (Send(0x80, 0x12, 0x10, 0x00, nullptr, 0, answer, length, sw) == 0 && sw == 0x9000) {
        // The status word is taken off so that it cannot be counted as part of an entry.
        const unsigned int count = ObjectCount(answer, length - 2);
        for (unsigned int i = 0; i < count; ++i) {
            unsigned short handle = 0;
            unsigned char objectClass = 0;
            ObjectEntry(answer, i, handle, objectClass);
            if (objectClass != kPartObjectClass)
                continue;
            unsigned char *identity = nullptr;
            unsigned int identityLength = 0;
            // An object whose identity cannot be read is passed over, and the rest of the list is
            // still processed.
            if (cardObjectGetAttribute(AttrPartIdentity, handle, identity, identityLength, kAttributeCapacity) != 0)
                continue;
            CStringA name;
            unsigned short part = 0;
            unsigned int type = 0;
            ParseIdentity(identity, identityLength, name, part, type);
            delete[] identity;
            if (name.IsEmpty())
                continue;
            CContInfoCP *record = nullptr;
            // Each part of a container is a separate object carrying the same name. The first one
            // met creates the record and sets its type; the following ones only add handles.
            if (!m_mapContInfoCPs.Lookup(name, record)) {
                record = new (std::nothrow) CContInfoCP(type, name);
                if (!record || !m_mapContInfoCPs.SetAt(name, record)) {
                    // Reached with a null record or with one the map did not take, which would
                    // otherwise have no owner.
                    delete record;
                    continue;
                }
            }
            // An own-format container uses slot 0 for its part as well as its key, the slot named
            // Masks in both enums.
            const bool own = isOwnFormatPart(part);
            int slot = own ? 0 : CContInfoCP::GetFileIndex(part);
            if (slot < 0)
                continue;
            record->m_awParts[slot] = handle;
            int key = own ? 0 : CContInfoCP::GetFileIndexPrivate(part);
            if (key < 0)
                continue;
            unsigned char *link = nullptr;
            unsigned int linkLength = 0;
            // The link is stored low byte first, unlike handles in the listing: 34 12 is object
            // 0x1234. If it cannot be read the key slot stays unset, and key access tests for
            // that.
            if (cardObjectGetAttribute(AttrKeyObject, handle, link, linkLength, kAttributeCapacity) == 0 && linkLength == 2)
                record->m_awKeys[key] = static_cast<unsigned short>(link[0] | link[1] << 8);
            delete[] link;
        }
    }
    return reinterpret_cast<unsigned long>(m_mapContInfoCPs.PGetFirstAssoc());
}

CContainer *CDeviceJaCartaGOST::GetContainerInfo(unsigned long cookie) const
{
    const auto *pair = reinterpret_cast<const CMapContInfo::CPair *>(cookie);
    if (!pair || !pair->value)
        return nullptr;
    const CContInfoCP &record = *pair->value;
    const bool cpro = record.m_dwType == CContainer::TypeCryptoPro;
    // A record without its keys is not offered as a container: masks are required for both types,
    // and CryptoPro needs the primary key too.
    if (!record.m_awKeys[KeyMasks] || (cpro && !record.m_awKeys[KeyPrimary]))
        return nullptr;
    CContainer *container = new (std::nothrow) CContainer(record.m_dwType, 0);
    if (!container) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    container->SetID(record.m_strName);
    // Without a header part there is nothing to read, so the container is returned at once, marked
    // as having no certificate.
    if (cpro && !record.m_awParts[SlotHeader]) {
        container->SetFlags(CContainer::FlagNoCertificate);
        return container;
    }
    unsigned int result = ReadExtData(*container);
    // A failed read does not lose the container: it is still returned, with this flag, and the
    // reason is left in the last error.
    if (!container->GetCertificate()) {
        container->SetFlags(CContainer::FlagCertificateUnreadable);
    } else if (!container->GetInfo()) {
        unsigned int length = 0;
        // The stored data had a certificate but no container info, so the info is made from the
        // name and the certificate.
        unsigned char *info =
            CContainer::MakeContainerInfo(record.m_strName, container->GetCertificate(), container->GetCertificateLength(), length);
        container->SetInfo(info, length);
    }
    // Set at the very end so that the calls above cannot replace the code.
    SetLastError(result);
    return container;
}

unsigned int CDeviceJaCartaGOST::ReadExtData(CContainer &container) const
{
    container.ClearExtData();
    const CContInfoCP *record = FindContInfoCP(container.GetName());
    // Checked before the transaction, so a container without a header costs no card traffic.
    if (!record || !record->m_awParts[SlotHeader])
        return ERROR_INTERNAL_ERROR;
    CTransaction transaction(*this);
    unsigned char *header = nullptr, *name = nullptr;
    unsigned int headerLength = 0, nameLength = 0;
    unsigned int result = GetValue(record->m_awParts[SlotHeader], record->m_awParts[SlotHeader], header, headerLength);
    if (result)
        return result;
    result = GetValue(record->m_awParts[SlotName], record->m_awParts[SlotName], name, nameLength);
    // The container is filled only when both parts were read. If the name failed, result keeps the
    // error from GetValue.
    if (name)
        result = container.InitExtDataCryptoPro(name, nameLength, header, headerLength);
    delete[] name;
    delete[] header;
    return result;
}

// On success the caller owns data and has to wipe it. An own-format key is returned as stored; a
// CryptoPro key is assembled from two objects into one sequence, primary first and masks second,
// the order in which WriteKeyData takes them apart.
unsigned int CDeviceJaCartaGOST::ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const
{
    data = nullptr;
    length = 0;
    CTransaction transaction(*this);
    if (unsigned int pin = ProcessPINCode())
        return pin;
    const CContInfoCP *record = FindContInfoCP(container.GetName());
    if (!record)
        return ERROR_INTERNAL_ERROR;
    if (record->m_dwType != CContainer::TypeCryptoPro)
        return GetValue(record->m_awParts[SlotMasks], record->m_awKeys[KeyMasks], data, length);
    if (!record->m_awKeys[KeyMasks] || !record->m_awKeys[KeyPrimary])
        return ERROR_INTERNAL_ERROR;
    unsigned char *primary = nullptr, *masks = nullptr;
    unsigned int primaryLength = 0, masksLength = 0;
    unsigned int result = GetValue(record->m_awParts[SlotPrimary], record->m_awKeys[KeyPrimary], primary, primaryLength);
    if (result == 0)
        result = GetValue(record->m_awParts[SlotMasks], record->m_awKeys[KeyMasks], masks, masksLength);
    if (result == 0) {
        // Only the first element of each value is used, and bytes after it are ignored. Elements
        // of 36 and 40 bytes make a sequence content of 76.
        unsigned int p = firstElement(primary, primaryLength), m = firstElement(masks, masksLength);
        if (!p || !m) {
            result = ERROR_INVALID_DATA;
        } else {
            unsigned char *both = new (std::nothrow) unsigned char[p + m];
            if (!both) {
                result = ERROR_OUTOFMEMORY;
            } else {
                memcpy(both, primary, p);
                memcpy(both + p, masks, m);
                CTlv sequence(0x30, both, p + m);
                explicit_bzero(both, p + m);
                delete[] both;
                data = sequence.MakeBuffer(length);
                if (!data)
                    result = ERROR_OUTOFMEMORY;
                // The element's own copy of the keys goes with it.
                unsigned char *own = const_cast<unsigned char *>(sequence.GetValue());
                if (own)
                    explicit_bzero(own, p + m);
            }
        }
    }
    // Runs for success and failure alike; a value that was not read is null here and is skipped.
    wipeDelete(primary, primaryLength);
    wipeDelete(masks, masksLength);
    return result;
}

// Own-format data goes to the card unchanged. CryptoPro data is split into two to four elements:
// primary, masks, then optionally the second primary and second masks.
unsigned int CDeviceJaCartaGOST::WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length)
{
    if (!data || !length)
        return ERROR_INVALID_PARAMETER;
    CTransaction transaction(*this);
    if (unsigned int pin = ProcessPINCode())
        return pin;
    const CContInfoCP *record = FindContInfoCP(container.GetName());
    if (!record)
        return ERROR_INTERNAL_ERROR;
    if (record->m_dwType != CContainer::TypeCryptoPro)
        return SetValue(record->m_awParts[SlotMasks], record->m_awKeys[KeyMasks], data, length);
    if (!record->m_awKeys[KeyMasks] || !record->m_awKeys[KeyPrimary])
        return ERROR_INTERNAL_ERROR;
    const unsigned char *e[4] = {};
    unsigned int l[4] = {};
    unsigned int count = 0;
    if (unsigned int bad = SplitElements(data, length, e, l, 4, count))
        return bad;
    // Tested before the first write, so incomplete data changes nothing on the card.
    if (count < 2)
        return ERROR_INVALID_DATA;
    // The writes form a chain in which a failure stops those after it. Each length goes to the
    // part object and each value to its key object, as GetValue expects them.
    unsigned int result = SetValue(record->m_awParts[SlotPrimary], record->m_awKeys[KeyPrimary], e[0], l[0]);
    if (result == 0)
        result = SetValue(record->m_awParts[SlotMasks], record->m_awKeys[KeyMasks], e[1], l[1]);
    // With two elements the second key pair on the card is left alone; with three only its primary
    // is written.
    if (result == 0 && count > 2)
        result = SetValue(record->m_awParts[SlotPrimary2], record->m_awKeys[KeyPrimary2], e[2], l[2]);
    if (result == 0 && count > 3)
        result = SetValue(record->m_awParts[SlotMasks2], record->m_awKeys[KeyMasks2], e[3], l[3]);
    return result;
}

unsigned int CDeviceJaCartaGOST::DeleteContainer(const CContainer &container)
{
    // Other types are refused before a PIN is asked for or the card is used.
    if (container.GetType() != CContainer::TypeVQR)
        return ERROR_SCARD_UNSUPPORTED;
    CTransaction transaction(*this);
    if (unsigned int pin = ProcessPINCode())
        return pin;
    const CContInfoCP *record = FindContInfoCP(container.GetName());
    if (!record)
        return ERROR_INTERNAL_ERROR;
    // The handle goes high byte first. Slot 0 is enough, since the enumeration files an own-format
    // part there.
    const unsigned char handle[2] = {static_cast<unsigned char>(record->m_awParts[SlotMasks] >> 8),
                                     static_cast<unsigned char>(record->m_awParts[SlotMasks])};
    unsigned char answer[kReceiveBuffer];
    unsigned int length = sizeof answer;
    unsigned short sw = 0;
    if (unsigned int result = Send(0x80, 0x12, 0x30, 0x00, handle, sizeof handle, answer, length, sw))
        return result;
    // The map is not changed here; the record goes away when the next enumeration rebuilds it.
    return sw == 0x9000 ? 0u : static_cast<unsigned int>(ERROR_FILE_NOT_FOUND);
}

// Nothing is created on this applet, and nothing is sent to find that out.
unsigned int CDeviceJaCartaGOST::CreateCProContainer(const char *, const unsigned char *, unsigned int, const unsigned char *,
                                                     unsigned int, const unsigned char *, unsigned int, const unsigned char *,
                                                     unsigned int, const unsigned char *, unsigned int, CContainer *&out)
{
    // Cleared so that a caller does not find a stale pointer after the refusal.
    out = nullptr;
    return ERROR_SCARD_UNSUPPORTED;
}

unsigned int CDeviceJaCartaGOST::CreateVQRContainer(const char *, const unsigned char *, unsigned int, CContainer *&out)
{
    out = nullptr;
    return ERROR_SCARD_UNSUPPORTED;
}

unsigned int CDeviceJaCartaGOST::CreateContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                                 CContainer *&out)
{
    out = nullptr;
    return ERROR_SCARD_UNSUPPORTED;
}

unsigned int CDeviceJaCartaGOST::WriteCertificate(const unsigned char *, unsigned int, CContainer &) { return ERROR_SCARD_UNSUPPORTED; }

// Refused as a whole, whereas WriteKeyData can replace the keys of a container already on the
// card.
unsigned int CDeviceJaCartaGOST::WriteKeyDataCProFull(const CContainer &, const unsigned char *, unsigned int, const unsigned char *,
                                                      unsigned int)
{
    return ERROR_SCARD_UNSUPPORTED;
}
