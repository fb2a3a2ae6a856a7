#include "DeviceSCard.h"

#include "Application.h"
#include "Etc.h"
#include "StorageErrors.h"
#include "StorageSettings.h"
#include "linux.h"

#include <cstring>
#include <initializer_list>
#include <new>
#include <sys/random.h>

SCARDCONTEXT CDeviceSCard::s_hContext = 0;
CStringList CDeviceSCard::s_listRefusedDefaults;

namespace {

constexpr long kSCardResetCard = static_cast<long>(0x80100068u); // SCARD_W_RESET_CARD
constexpr long kSCardNoReaders = static_cast<long>(0x8010002Eu); // SCARD_E_NO_READERS_AVAILABLE
constexpr unsigned long kStateUnpowered = 0x400;                 // SCARD_STATE_UNPOWERED
// Command buffer: header, Lc, 256 data bytes, Le.
constexpr unsigned int kCommandBuffer = 262;
constexpr unsigned int kMaxCommandData = 256;
constexpr unsigned int kReceiveBuffer = 258;

const unsigned char kAtrRutokenECP1[] = {0x3B, 0x8B, 0x01, 0x52, 0x75, 0x74, 0x6F, 0x6B, 0x65, 0x6E, 0x20, 0x44, 0x53, 0x20, 0xC1};
const unsigned char kAtrRutokenECP2[] = {0x3B, 0x8B, 0x01, 0x52, 0x75, 0x74, 0x6F, 0x6B, 0x65, 0x6E, 0x44, 0x53, 0x42, 0x54, 0xD7};
const unsigned char kAtrRutokenLite[] = {0x3B, 0x8B, 0x01, 0x52, 0x75, 0x74, 0x6F, 0x6B, 0x65, 0x6E, 0x6C, 0x69, 0x74, 0x65, 0xC2};
const unsigned char kAtrRutoken3a[] = {0x3B, 0x88, 0x80, 0x01, 0x52, 0x74, 0x53, 0x43, 0x77, 0x81, 0x83, 0x20, 0x6A};
const unsigned char kAtrRutoken3b[] = {0x3B, 0x9C, 0x97, 0x80, 0x11, 0x40, 0x52, 0x75, 0x74, 0x6F,
                                       0x6B, 0x65, 0x6E, 0x45, 0x43, 0x50, 0x73, 0x63, 0xC0};
const unsigned char kAtrRutokenS[] = {0x3B, 0x6F, 0x00, 0xFF, 0x00, 0x56, 0x72, 0x75, 0x54, 0x6F,
                                      0x6B, 0x6E, 0x73, 0x30, 0x20, 0x00, 0x00, 0x90, 0x00};
const unsigned char kAtrETokenA[] = {0x3B, 0xD5, 0x18, 0x00, 0x81, 0x31, 0xFE, 0x7D, 0x80, 0x73, 0xC8, 0x21, 0x10, 0xF4};
const unsigned char kAtrETokenB[] = {0x3B, 0xD5, 0x18, 0x00, 0x81, 0x31, 0x3A, 0x7D, 0x80, 0x73, 0xC8, 0x21, 0x10, 0x30};
const unsigned char kAtrJaCarta[] = {0x3B, 0xDC, 0x18, 0xFF, 0x81, 0x91, 0xFE, 0x1F, 0xC3, 0x80, 0x73,
                                     0xC8, 0x21, 0x13, 0x66, 0x01, 0x06, 0x11, 0x59, 0x00, 0x01, 0x28};
const unsigned char kAtrEsmart[] = {0x3B, 0xBE, 0x96, 0x00, 0x00, 0x42, 0x06, 0x21, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00};
const unsigned char kAtrEsmartGOST[] = {0x3B, 0x7C, 0x95, 0x00, 0x00, 0x45, 0x53, 0x4D, 0x41,
                                        0x52, 0x54, 0x47, 0x4F, 0x53, 0x54, 0x31, 0x30};

const unsigned char kAidEToken[] = {0xA0, 0x00, 0x00, 0x03, 0x12, 0x02, 0x02};
const unsigned char kAidLaser[] = {0xA0, 0x00, 0x00, 0x01, 0x64, 0x4C, 0x41, 0x53, 0x45, 0x52, 0x00, 0x01};
const unsigned char kAidGOST2[] = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x00, 0x01, 0x01};
const unsigned char kAidGOST[] = {0xA0, 0x00, 0x00, 0x04, 0x48, 0x01, 0x01, 0x01, 0x06, 0x02};

#define STORAGE_ATR(a) {a, sizeof a}

} // namespace

const CDeviceSCard::SCardTypeInfo CDeviceSCard::s_stCTI[kCardTypes] = {
    {"Рутокен ЭЦП", SCardRutokenECP, {STORAGE_ATR(kAtrRutokenECP1), STORAGE_ATR(kAtrRutokenECP2)}},
    {"Рутокен Lite", SCardRutokenECP, {STORAGE_ATR(kAtrRutokenLite)}},
    {"Рутокен ЭЦП 3.0", SCardRutokenECP, {STORAGE_ATR(kAtrRutoken3a), STORAGE_ATR(kAtrRutoken3b)}},
    {"Рутокен S", SCardRutokenS, {STORAGE_ATR(kAtrRutokenS)}},
    {"eToken Pro Java", SCardEToken, {STORAGE_ATR(kAtrETokenA), STORAGE_ATR(kAtrETokenB)}},
    {"JaCarta", SCardJaCarta, {STORAGE_ATR(kAtrJaCarta)}},
    {"ESMART Token", SCardEsmart, {STORAGE_ATR(kAtrEsmart)}},
    {"ESMART Token ГОСТ", SCardEsmartGOST, {STORAGE_ATR(kAtrEsmartGOST)}},
};

const CDeviceSCard::SApplet CDeviceSCard::s_stApplets[AppletCount] = {
    {kAidEToken, sizeof kAidEToken, "Апплет:    «eToken Java Applet»"},
    {kAidLaser, sizeof kAidLaser, "Апплет:    «Laser»"},
    {kAidGOST2, sizeof kAidGOST2, "Апплет:    «Криптотокен 2 ЭП»"},
    {kAidGOST, sizeof kAidGOST, "Апплет:    «Криптотокен»"},
};

#undef STORAGE_ATR

CDeviceSCard::CDeviceSCard(const char *reader, ESCards kind, long card, unsigned long protocol)
    : CDevice(TypeSCard), m_hCard(card), m_dwProtocol(protocol), m_dwKind(kind), m_strReader(reader)
{
    unsigned short first = kind == SCardEToken ? 0xCC00 : kind == SCardRutokenS ? 0x000A : 0x0A00;
    m_wCurrentFolder = m_wFirstFolder = first;
    explicit_bzero(m_abPIN, sizeof m_abPIN);
    explicit_bzero(m_abPINMask, sizeof m_abPINMask);
}

CDeviceSCard::~CDeviceSCard()
{
    if (m_hCard) {
        if (m_dwState & FlagTransaction)
            SCardEndTransaction(m_hCard, SCARD_LEAVE_CARD);
        SCardDisconnect(m_hCard, SCARD_UNPOWER_CARD);
    }
    ForgetPIN();
}

bool CDeviceSCard::Initialize()
{
    long result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &s_hContext);
    if (result == SCARD_S_SUCCESS)
        return true;
    s_hContext = 0;
    unsigned int code = static_cast<unsigned int>(result);
    theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab,
                 "Ошибка инициализации контекста API по работе со смарт-картами, код ошибки: %u (0x%08X)", code, code);
    return false;
}

void CDeviceSCard::Finalize()
{
    if (s_hContext) {
        SCardReleaseContext(s_hContext);
        s_hContext = 0;
    }
}

int CDeviceSCard::GetDevices(CList<CDevice *> &list)
{
    unsigned int before = list.GetCount();
    unsigned long size = 0;
    char *names = nullptr;
    long result = SCardListReaders(s_hContext, nullptr, nullptr, &size);
    if (result == SCARD_S_SUCCESS) {
        names = new (std::nothrow) char[size + 1];
        if (!names) {
            SetLastError(ERROR_OUTOFMEMORY);
            return 0;
        }
        result = SCardListReaders(s_hContext, nullptr, names, &size);
    }
    if (result != SCARD_S_SUCCESS) {
        unsigned int code = static_cast<unsigned int>(result);
        if (result == kSCardNoReaders)
            theApp.Trace(CApplication::TraceProgress, theApp.m_nTraceTab, "Нет ни одного доступного считывателя смарт-карт");
        else
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab,
                         "Ошибка получения списка считывателей смарт-карт, код ошибки: %u (0x%08X)", code, code);
        delete[] names;
        return 0;
    }
    // The daemon's multi-string, closed here whatever it sent.
    if (size == 0)
        size = 1;
    names[size] = 0;
    names[size - 1] = 0;
    for (const char *name = names; *name; name += strlen(name) + 1) {
        SCARD_READERSTATE state;
        memset(&state, 0, sizeof state);
        state.szReader = name;
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        if (SCardGetStatusChange(s_hContext, 0, &state, 1) != SCARD_S_SUCCESS || !(state.dwEventState & SCARD_STATE_PRESENT))
            continue;
        if (state.cbAtr > kSCardMaxAtrSize)
            state.cbAtr = kSCardMaxAtrSize;
        unsigned int tab = theApp.TraceTab(+1);
        theApp.Trace(CApplication::TraceProgress, tab, "%s", name);
        theApp.Trace(CApplication::TraceProgress, theApp.m_nTraceTab, "Состояние: %s%s", "вставлена",
                     (state.dwEventState & kStateUnpowered) ? "" : ", включена");
        if (theApp.m_dwTraceMask & CApplication::TraceCalls) {
            CStringA atr;
            CEtc::txtBufferToHex(state.rgbAtr, static_cast<unsigned int>(state.cbAtr), atr);
            theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "ATR:       %s", static_cast<const char *>(atr));
        }
        SCARDHANDLE card = 0;
        unsigned long protocol = 0;
        if (SCardConnect(s_hContext, name, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol) ==
            SCARD_S_SUCCESS) {
            theApp.Trace(CApplication::TraceDetails, theApp.m_nTraceTab, "Protocol:  %s", protocol == SCARD_PROTOCOL_T1 ? "T1" : "T0");
            bool locked = SCardBeginTransaction(card) == SCARD_S_SUCCESS;
            CDevice *device = nullptr;
            ProcessSCard(state, card, protocol, device);
            if (locked)
                SCardEndTransaction(card, SCARD_LEAVE_CARD);
            if (!device || !list.AddTail(device)) {
                if (device)
                    delete device; // its destructor lets the handle go
                else
                    SCardDisconnect(card, SCARD_LEAVE_CARD);
            }
        }
        theApp.TraceTab(-1);
    }
    delete[] names;
    return static_cast<int>(list.GetCount() - before);
}

unsigned int CDeviceSCard::ProcessSCard(const SCARD_READERSTATE &state, long card, unsigned long protocol, CDevice *&device)
{
    const SCardTypeInfo *row = nullptr;
    for (const SCardTypeInfo &candidate : s_stCTI) {
        for (const SATR &atr : candidate.atrs)
            if (atr.bytes && atr.length == state.cbAtr && memcmp(atr.bytes, state.rgbAtr, atr.length) == 0) {
                row = &candidate;
                break;
            }
        if (row)
            break;
    }
    if (!row)
        return ERROR_NO_MORE_ITEMS;
    theApp.Trace(CApplication::TraceProgress, theApp.m_nTraceTab, "Тип:       %s", row->name);

    const char *reader = state.szReader ? state.szReader : "";
    unsigned int result = 0;
    CDevice *made = nullptr;
    unsigned char answer[kReceiveBuffer];
    switch (row->kind) {
    case SCardEToken: {
        unsigned int length = sizeof answer;
        const SApplet &applet = s_stApplets[AppletEToken];
        result = SendCommand(card, protocol, 0x00, 0xA4, 0x04, 0x0C, applet.aid, applet.length, answer, length);
        if (result == 0 && (length < 2 || answer[length - 2] != 0x90 || answer[length - 1] != 0x00))
            result = ERROR_INTERNAL_ERROR;
        if (result == 0) {
            theApp.Trace(CApplication::TraceProgress, theApp.m_nTraceTab, "%s", applet.trace);
            made = new (std::nothrow) CDeviceSCard(reader, SCardEToken, card, protocol);
        }
        break;
    }
    case SCardJaCarta: {
        result = ERROR_NO_MORE_ITEMS;
        for (EApplet applet : {AppletLaser, AppletGOST2, AppletGOST}) {
            unsigned int length = sizeof answer;
            unsigned int sent = SendCommand(card, protocol, 0x00, 0xA4, 0x04, 0x00, s_stApplets[applet].aid, s_stApplets[applet].length,
                                            answer, length);
            if (sent != 0) {
                result = sent;
                break;
            }
            if (length >= 2 && answer[length - 2] == 0x90 && answer[length - 1] == 0x00) {
                theApp.Trace(CApplication::TraceProgress, theApp.m_nTraceTab, "%s", s_stApplets[applet].trace);
                made = NewTokenDevice(applet, SCardJaCarta, reader, card, protocol);
                result = made ? 0u : static_cast<unsigned int>(ERROR_SCARD_UNSUPPORTED);
                break;
            }
        }
        break;
    }
    case SCardRutokenS:
    case SCardRutokenECP:
        made = new (std::nothrow) CDeviceSCard(reader, static_cast<ESCards>(row->kind), card, protocol);
        break;
    default:
        made = NewTokenDevice(AppletCount, row->kind, reader, card, protocol);
        result = made ? 0u : static_cast<unsigned int>(ERROR_SCARD_UNSUPPORTED);
        break;
    }
    if (result == 0 && !made)
        result = ERROR_OUTOFMEMORY;
    if (result != 0) {
        if (!(row->kind == SCardJaCarta && result == ERROR_NO_MORE_ITEMS))
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Ошибка выбора апплета, код ошибки: %u (0x%08X)", result, result);
        delete made;
        return result;
    }
    device = made;
    return 0;
}

unsigned int CDeviceSCard::SendCommand(long card, unsigned long protocol, unsigned char cla, unsigned char ins, unsigned char p1,
                                       unsigned char p2, const unsigned char *data, unsigned int dataLength, unsigned char *response,
                                       unsigned int &responseLength)
{
    // A short APDU carries at most 256 data bytes.
    if ((data && dataLength > kMaxCommandData) || (!data && dataLength))
        return ERROR_INVALID_PARAMETER;
    unsigned char command[kCommandBuffer];
    unsigned int n = 0;
    command[n++] = cla;
    command[n++] = ins;
    command[n++] = p1;
    command[n++] = p2;
    bool withData = data && dataLength;
    if (withData) {
        command[n++] = static_cast<unsigned char>(dataLength); // 256 goes as 0x00
        memcpy(command + n, data, dataLength);
        n += dataLength;
    }
    if ((!withData || protocol != SCARD_PROTOCOL_T0) && responseLength >= 2)
        command[n++] = responseLength - 2 <= 255 ? static_cast<unsigned char>(responseLength - 2) : 0x00;

    unsigned char received[kReceiveBuffer];
    unsigned long receivedLength = sizeof received;
    long result = SCardTransmit(card, protocol == SCARD_PROTOCOL_T1 ? &g_rgSCardT1Pci : &g_rgSCardT0Pci, command, n, nullptr, received,
                                &receivedLength);
    explicit_bzero(command, n); // PINs travel in commands
    if (result != SCARD_S_SUCCESS) {
        explicit_bzero(received, sizeof received);
        return static_cast<unsigned int>(result);
    }
    unsigned int status = 0;
    if (!response || receivedLength > sizeof received || responseLength < receivedLength) {
        status = ERROR_INVALID_DATA;
    } else {
        memcpy(response, received, receivedLength);
        responseLength = static_cast<unsigned int>(receivedLength);
    }
    explicit_bzero(received, sizeof received);
    return status;
}

unsigned int CDeviceSCard::Send(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2, const unsigned char *data,
                                unsigned int dataLength, unsigned char *response, unsigned int &responseLength, unsigned short &sw) const
{
    sw = 0;
    unsigned int result = SendCommand(m_hCard, m_dwProtocol, cla, ins, p1, p2, data, dataLength, response, responseLength);
    if (result)
        return result;
    if (responseLength < 2)
        return ERROR_INVALID_DATA;
    sw = static_cast<unsigned short>(response[responseLength - 2] << 8 | response[responseLength - 1]);
    return 0;
}

void CDeviceSCard::scardBeginTransaction() const
{
    if (!(m_dwState & FlagTransaction)) {
        long result = SCardBeginTransaction(m_hCard);
        if (result == kSCardResetCard) {
            unsigned long protocol = m_dwProtocol;
            result = SCardReconnect(m_hCard, SCARD_SHARE_SHARED, m_dwProtocol, SCARD_LEAVE_CARD, &protocol);
            if (result == SCARD_S_SUCCESS) {
                m_dwProtocol = protocol;
                result = SCardBeginTransaction(m_hCard);
            }
        }
        if (result == SCARD_S_SUCCESS)
            m_dwState |= FlagTransaction;
    }
    ++m_nTransactions;
}

void CDeviceSCard::scardEndTransaction() const
{
    if (m_nTransactions)
        --m_nTransactions;
    if (m_nTransactions == 0 && (m_dwState & FlagTransaction)) {
        SCardEndTransaction(m_hCard, SCARD_LEAVE_CARD);
        m_dwState &= ~FlagTransaction;
    }
}

const char *CDeviceSCard::GetDefaultPINCode(bool primary) const
{
    switch (m_dwKind) {
    case SCardEToken:
        return primary ? kSCardETokenUserPIN : kSCardETokenAdminPIN;
    case SCardRutokenS:
    case SCardRutokenECP:
        return primary ? kSCardRutokenUserPIN : kSCardRutokenAdminPIN;
    default:
        return nullptr;
    }
}

unsigned int CDeviceSCard::ProcessPINCode() const
{
    if (m_dwState & FlagLoggedIn)
        return 0;
    unsigned int result = ERROR_SCARD_WRONG_PIN;
    const bool counted = CountsPINTries();
    if ((theApp.m_dwFlags & CApplication::FlagDefaultPIN) && !(counted && CEtc::listFindString(s_listRefusedDefaults, m_strReader, true))) {
        if (const char *pin = GetDefaultPINCode(true)) {
            result = scardLogin(pin, true);
            if (counted && result == ERROR_SCARD_WRONG_PIN)
                s_listRefusedDefaults.AddTail(m_strReader);
        }
    }
    if (result == ERROR_SCARD_WRONG_PIN) {
        CStringA pin;
        int answer = GetPINCode(GetName(), pin);
        result = answer == 0 ? scardLogin(pin, true) : static_cast<unsigned int>(answer);
        int n = pin.GetLength();
        if (n > 0)
            explicit_bzero(pin.GetBuffer(n), static_cast<size_t>(n));
        pin.Empty();
    }
    return result;
}

void CDeviceSCard::RememberPIN(const char *pin) const
{
    ForgetPIN();
    size_t n = pin ? strlen(pin) : 0;
    if (n > kMaxPIN)
        return; // longer than any card takes: nothing to verify again with
    if (getrandom(m_abPINMask, n, 0) != static_cast<ssize_t>(n))
        for (size_t i = 0; i < n; ++i) // no kernel randomness: still not the clear PIN
            m_abPINMask[i] = static_cast<unsigned char>(0xA5 ^ (i * 0x3D));
    for (size_t i = 0; i < n; ++i)
        m_abPIN[i] = static_cast<unsigned char>(pin[i]) ^ m_abPINMask[i];
    m_nPIN = static_cast<unsigned int>(n);
}

CStringA CDeviceSCard::RememberedPIN() const
{
    CStringA pin;
    if (!m_nPIN)
        return pin;
    char *out = pin.GetBuffer(static_cast<int>(m_nPIN));
    if (!out)
        return pin;
    for (unsigned int i = 0; i < m_nPIN; ++i)
        out[i] = static_cast<char>(m_abPIN[i] ^ m_abPINMask[i]);
    pin.ReleaseBuffer(static_cast<int>(m_nPIN));
    return pin;
}

void CDeviceSCard::ForgetPIN() const
{
    explicit_bzero(m_abPIN, sizeof m_abPIN);
    explicit_bzero(m_abPINMask, sizeof m_abPINMask);
    m_nPIN = 0;
}
