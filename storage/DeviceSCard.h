// Smart cards and USB tokens in PC/SC readers, driven directly with APDUs.
// One device stands for one reader holding a recognised card. The card is
// treated as a small file system of 16-bit identifiers under the master
// file; two command sets speak to it (the Рутокен ISO set with FCP
// templates, and the eToken set with CLA 0x80 and simple TLV records), and
// the token classes of other makers replace the six file primitives.
//
// The device refresh of the interface does not list these devices; they
// are reached through Initialize and GetDevices.
#pragma once

#include "Device.h"
#include "SCardAPI.h"

#include <functional>

class CDeviceSCard : public CDevice {
public:
    enum ESCards : unsigned int {
        SCardEToken = 0x0001,
        SCardJaCarta = 0x0002,
        SCardRutokenS = 0x0100,
        SCardRutokenECP = 0x0200,
        SCardRutokenMask = 0x0300, // the ISO command set
        SCardEsmart = 0x1000,
        SCardEsmartGOST = 0x2000,
    };
    // State flags.
    static constexpr unsigned int FlagLoggedIn = 0x10000;
    static constexpr unsigned int FlagTransaction = 0x20000;

    // Kinds of an item a select found.
    enum : unsigned short { ItemUnknown = 0, ItemFolder = 1, ItemFile = 2, ItemObject = 3 };
    // Select modes.
    enum : unsigned int { SelectChild = 0, SelectPath = 1, SelectID = 2 };
    // Container part codes of GetFileID.
    enum : unsigned int { PartPrimary = 1, PartMasks = 2, PartHeader = 4, PartMasks2 = 8, PartPrimary2 = 16, PartName = 32 };

    static constexpr unsigned int kMaxPath = 6;
    static constexpr unsigned int kOwnFormatFiles = 32;
    static constexpr unsigned int kMaxATRs = 7;
    static constexpr unsigned int kCardTypes = 8;
    // The longest PIN the device remembers (the PIN prompt's buffer).
    static constexpr unsigned int kMaxPIN = 256;

    struct SATR {
        const unsigned char *bytes;
        unsigned int length;
    };
    struct SCardTypeInfo {
        const char *name;
        unsigned int kind;
        SATR atrs[kMaxATRs];
    };
    static const SCardTypeInfo s_stCTI[kCardTypes];

    // Applets selected by name at recognition.
    enum EApplet : unsigned int { AppletEToken, AppletLaser, AppletGOST2, AppletGOST, AppletCount };
    struct SApplet {
        const unsigned char *aid;
        unsigned int length;
        const char *trace;
    };
    static const SApplet s_stApplets[AppletCount];

    CDeviceSCard(const char *reader, ESCards kind, long card, unsigned long protocol);
    ~CDeviceSCard() override;

    static bool Initialize();
    static void Finalize();
    static int GetDevices(CList<CDevice *> &list);
    static unsigned int ProcessSCard(const SCARD_READERSTATE &state, long card, unsigned long protocol, CDevice *&device);
    // One short APDU; on 0 the response (status word last) and its length.
    static unsigned int SendCommand(long card, unsigned long protocol, unsigned char cla, unsigned char ins, unsigned char p1,
                                    unsigned char p2, const unsigned char *data, unsigned int dataLength, unsigned char *response,
                                    unsigned int &responseLength);

    const CStringA GetID() const override { return m_strReader; }
    const CStringA GetName() const override { return m_strReader; }
    CStringA GetDeviceLabel() const override { return CStringA(); }
    unsigned int GetInfo(edo_DeviceInfo_S &) const override { return 0; }
    unsigned long ReadContainerNext(unsigned long cookie) const override;
    CContainer *GetContainerInfo(unsigned long cookie) const override;
    unsigned int ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const override;
    unsigned int WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length) override;
    unsigned int CreateCProContainer(const char *name, const unsigned char *primary, unsigned int primaryLength,
                                     const unsigned char *primary2, unsigned int primary2Length, const unsigned char *masks,
                                     unsigned int masksLength, const unsigned char *masks2, unsigned int masks2Length,
                                     const unsigned char *nameRecord, unsigned int nameRecordLength, CContainer *&out) override;
    unsigned int CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out) override;
    unsigned int CreateContainer(const char *name, const unsigned char *key, unsigned int keyLength, const unsigned char *info,
                                 unsigned int infoLength, CContainer *&out) override;
    unsigned int DeleteContainer(const CContainer &container) override;
    unsigned int ReadExtData(CContainer &container) const override;
    unsigned int WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container) override;
    unsigned int Logout() const override { return scardLogout(); }

    // The card file system.
    virtual unsigned int scardSelectFile(const unsigned short *path, unsigned int count, unsigned int mode, unsigned short &id,
                                         unsigned short &kind, unsigned short &size) const;
    virtual unsigned int scardReadFile(unsigned char *&data, unsigned short &size) const;
    virtual unsigned int scardCreateFile(unsigned short id, const unsigned char *data, unsigned int size, bool isPublic);
    virtual unsigned int scardDeleteFile(unsigned short id);
    virtual unsigned int scardLogin(const char *pin, bool user) const;
    virtual unsigned int scardLogout() const;
    // The card layout.
    virtual unsigned int GetPathContainer(unsigned int type, unsigned short *path, unsigned int capacity) const;
    virtual unsigned short GetFileID(unsigned int type, unsigned short folder, unsigned int part) const;
    virtual unsigned int GetCountFoldersToDelete() const;
    virtual const char *GetDefaultPINCode(bool primary) const;
    virtual unsigned int ProcessPINCode() const;
    virtual unsigned int WriteKeyDataCProFull(const CContainer &container, const unsigned char *data, unsigned int length,
                                              const unsigned char *data2, unsigned int length2);
    virtual bool genNextFolderIDMemory(unsigned short &folder);
    // Writes data over the whole current file, whose size it already has:
    // a key replaced by one of the same size never leaves the card.
    virtual unsigned int scardUpdateFile(const unsigned char *data, unsigned int size);

    void scardBeginTransaction() const;
    void scardEndTransaction() const;

    unsigned int GetKind() const { return m_dwKind; }
    unsigned int GetState() const { return m_dwState; }
    unsigned int GetTransactionDepth() const { return m_nTransactions; }
    long GetCardHandle() const { return m_hCard; }
    unsigned long GetProtocol() const { return m_dwProtocol; }
    bool IsRutoken() const { return (m_dwKind & SCardRutokenMask) != 0; }
    bool IsRutokenS() const { return m_dwKind == SCardRutokenS; }
    unsigned short MasterFile() const { return IsRutokenS() ? 0x003F : 0x3F00; }
    // The own-format file identifiers in table order, in the card's byte order.
    unsigned short OwnFormatFileID(unsigned int index) const;

    // Readers of card answers (the status word already taken off), for the
    // command sets and the fuzz target. Each stays inside the bytes given.
    // An FCP template (Рутокен set): 0, or 13 without a kind.
    static unsigned int ParseFCP(const unsigned char *answer, unsigned int length, bool sizeLowFirst, unsigned short &id,
                                 unsigned short &kind, unsigned short &size);
    // An eToken item record: 0, or 13 without a kind.
    static unsigned int ParseItemRecord(const unsigned char *answer, unsigned int length, unsigned short &id, unsigned short &kind,
                                        unsigned short &size);
    // One eToken listing answer, status word included: appends up to
    // `capacity - count` identifiers, sets more when the card has further
    // ones; 0, 2 for an empty folder, 13 when malformed.
    static unsigned int ParseListing(const unsigned char *answer, unsigned int length, unsigned short *ids, unsigned int &count,
                                     unsigned int capacity, bool &more);
    // A container name back into identifiers; how many (0 when malformed).
    static unsigned int ParseName(const char *name, unsigned short *ids, unsigned int capacity);
    static CStringA MakeName(const unsigned short *ids, unsigned int count);

    static SCARDCONTEXT s_hContext;
    // Readers whose card refused the built-in PIN: on cards that count the
    // tries it is not tried again in this process.
    static CStringList s_listRefusedDefaults;

    // Holds one level of the device's card transaction.
    class CTransaction {
    public:
        explicit CTransaction(const CDeviceSCard &device) : m_device(device) { m_device.scardBeginTransaction(); }
        ~CTransaction() { m_device.scardEndTransaction(); }
        CTransaction(const CTransaction &) = delete;
        CTransaction &operator=(const CTransaction &) = delete;

    private:
        const CDeviceSCard &m_device;
    };

    // The elements inside one DER element that spans exactly length bytes:
    // 13 when it does not, otherwise 0 with up to max children (count set).
    static unsigned int SplitElements(const unsigned char *data, unsigned int length, const unsigned char **elements,
                                      unsigned int *lengths, unsigned int max, unsigned int &count);

protected:
    // Sends through this device's handle and protocol; status word in sw.
    unsigned int Send(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, const unsigned char *data,
                      unsigned int dataLength, unsigned char *response, unsigned int &responseLength, unsigned short &sw) const;
    void ClearLoggedIn() const { m_dwState &= ~FlagLoggedIn; }
    // Reads the selected file of at most size bytes in pieces of up to
    // answerSize - 2 bytes: `piece` sends one read at offset for `want`
    // bytes. 9000 takes the bytes (a short piece ends the file), 6982 is
    // ERROR_ACCESS_DENIED, and with moreBytesStatus 61xx takes them too and
    // says how much is left; other words are ERROR_INVALID_DATA. On success
    // data is a new[] buffer and size the bytes read; buffers are wiped.
    using ReadPiece = std::function<unsigned int(unsigned int offset, unsigned int want, unsigned char *answer,
                                                 unsigned int &length, unsigned short &sw)>;
    unsigned int ReadInPieces(unsigned char *&data, unsigned short &size, unsigned int answerSize, bool moreBytesStatus,
                              const ReadPiece &piece) const;
    // Whether a wrong PIN costs one of the card's counted tries (63Cx), so
    // that a refused built-in PIN must not be tried again.
    virtual bool CountsPINTries() const { return false; }
    // A copy of the PIN the card last accepted; empty when none.
    CStringA RememberedPIN() const;
    void RememberPIN(const char *pin) const;
    void ForgetPIN() const;

    // Creates the folders of path[0, count) that the card lacks.
    unsigned int CreateFolders(const unsigned short *path, unsigned int count, bool existingIsFine);
    // Replaces file id of the folder path[0, count) with data; the old
    // content stays when the new one cannot be written in its place.
    unsigned int RewriteFile(const unsigned short *folder, unsigned int count, unsigned short id, const unsigned char *data,
                             unsigned int length, bool isPublic);
    unsigned int WriteCProParts(const unsigned short *folder, unsigned int count, const unsigned char *const *elements,
                                const unsigned int *lengths, unsigned int parts);

    long m_hCard;
    mutable unsigned long m_dwProtocol;
    unsigned int m_dwKind;
    mutable unsigned int m_dwState = 0;
    mutable unsigned int m_nTransactions = 0;
    CStringA m_strReader;
    mutable unsigned short m_wCurrentFolder;
    unsigned short m_wFirstFolder;

private:
    // The remembered PIN under a random mask, wiped when replaced or freed.
    mutable unsigned char m_abPIN[kMaxPIN];
    mutable unsigned char m_abPINMask[kMaxPIN];
    mutable unsigned int m_nPIN = 0;
};

// The device of a token whose applet or model has a class of its own (the
// JaCarta applets, the ESMART tokens); null when this build has none, and
// the card is then not supported.
CDeviceSCard *NewTokenDevice(CDeviceSCard::EApplet applet, unsigned int kind, const char *reader, long card, unsigned long protocol);
