/*
 * Loads PKCS#11 modules, opens sessions on the tokens they report and presents the data objects
 * stored there as key containers. GetDevices makes the devices, which share one counted module
 * record until the last of them is destroyed. Two container formats live side by side, told apart
 * by the application text: a label-named pair of public info and private key, and a single private
 * key object named by its identifier in hex. Key operations pass through ProcessPINCode first,
 * which logs in once and keeps refused PINs in static lists. ReadContainerNext builds a cursor
 * whose address is the cookie that GetContainerInfo then reads.
 */
#include "DevicePKCS11.h"

#include "Application.h"
#include "Etc.h"
#include "SHA1.h"
#include "StorageErrors.h"
#include "Tlv.h"
#include "linux.h"

#include <p11-kit/pkcs11.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <strings.h>

// These are static, so devices of different modules share them and they outlive a single device: a
// PIN refused by a token stays refused after the token is enumerated again in the same process.
CStringA CDevicePKCS11::s_astrApplication;
CStringA CDevicePKCS11::s_astrApplication2;
CStringList CDevicePKCS11::s_listRefusedDefaults;
CStringList CDevicePKCS11::s_listRefusedPINs;
// A plain flag: it must still read true after the other statics are destroyed.
bool CDevicePKCS11::s_bModulesGone = false;

namespace {

// The first two texts are written to tokens as CKA_APPLICATION and searched for by exact match.
// Changing either one hides the containers already stored under it.
constexpr char kPKCS15Application[] = "ООО «Halderin», PKCS#15 v1.0";
constexpr char kOwnApplication[] = "Duskhold";
constexpr char kNoLabel[] = "...без имени...";
// This vendor's module must not be finalized when it reported no token.
constexpr char kNoFinalizeWithoutTokenModule[] = "libjcPKCS11-2.so";
// Handles taken per search. DestroyObjects also uses it as its loop condition, since a full batch
// means that more objects may be waiting.
constexpr CK_ULONG kBatch = 5;

// Attributes carry addresses, not values, so the booleans need storage that outlives the templates
// pointing at them.
CK_BBOOL g_true = CK_TRUE;
CK_BBOOL g_false = CK_FALSE;

// Only the pointer is stored, so the value must stay alive and unchanged until the PKCS#11 call
// that uses the attribute has returned. The const_cast is needed because CK_ATTRIBUTE has one
// pointer type for both reading and writing; templates for searching and creating are only read.
CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const void *value, CK_ULONG length)
{
    return CK_ATTRIBUTE{type, const_cast<void *>(value), length};
}

CK_ATTRIBUTE Attr(CK_ATTRIBUTE_TYPE type, const CStringA &text)
{
    // The length leaves out the terminating NUL, so a label is stored and matched as its bare
    // bytes.
    return Attr(type, static_cast<const char *>(text), static_cast<CK_ULONG>(text.GetLength()));
}

// A fixed-width, blank-padded text of the token information.
CStringA FixedText(const unsigned char *text, unsigned int width, bool utf8)
{
    // Token fields fill their whole width without a terminator, so a plain strlen could run into
    // the next field. With strnlen a field padded by NULs works too: a 32-byte label of "Token"
    // and 27 blanks, or one cut short by a NUL, both give "Token".
    unsigned int n = static_cast<unsigned int>(strnlen(reinterpret_cast<const char *>(text), width));
    CStringA out = utf8 ? CEtc::txtUtf8ToText(reinterpret_cast<const char *>(text), n)
                        : CStringA(reinterpret_cast<const char *>(text), static_cast<int>(n));
    out.Trim();
    return out;
}

// The bytes of an own-format container's object identifier.
struct SObjectID {
    // Turns the hex name of an own-format container back into raw bytes, the reverse of
    // ObjectName: "4142" gives the two bytes 41 42. The buffer belongs to this object and must
    // outlive the template that points at it, which is why the struct cannot be copied.
    unsigned char *data = nullptr;
    unsigned int length = 0;
    explicit SObjectID(const CStringA &name) { data = CEtc::txtHexToBuffer(name, static_cast<unsigned int>(name.GetLength()), length); }
    ~SObjectID() { delete[] data; }
    SObjectID(const SObjectID &) = delete;
    SObjectID &operator=(const SObjectID &) = delete;
};

void WipeString(CStringA &text)
{
    // The characters are overwritten before the string lets go of its buffer, because freeing
    // alone would leave the PIN in the heap. The explicit_bzero call is not dropped by the
    // optimizer as a plain memset before a free could be.
    int n = text.GetLength();
    if (n > 0)
        explicit_bzero(text.GetBuffer(n), static_cast<size_t>(n));
    text.Empty();
}

} // namespace

// One loaded module, shared by the devices made from it: the last of them
// to go finalizes and unloads it.
struct CDevicePKCS11::SModule {
    void *handle = nullptr;
    CK_FUNCTION_LIST *functions = nullptr;
    // Number of devices whose m_pModule points here. GetDevices counts up as it attaches a device,
    // and the destructor of CDevicePKCS11 counts down.
    unsigned int devices = 0;
    // False when the module was already initialized when it was loaded: the
    // same library reached through another name, or one the host program
    // uses. Finalizing it would end every session of that other user.
    bool finalize = true;
};

// The state of one container listing. Its address travels as the unsigned long cookie of
// ReadContainerNext, and it owns its items together with the buffers they have not yet handed over
// to a container.
struct SReadPKCS11 {
    struct CItem {
        CStringA name;
        unsigned char *info = nullptr;
        unsigned int infoLength = 0;
        unsigned int type = 0;
        // The certificate found in the listing's single pass over the
        // certificates; without that pass, looked up per container.
        unsigned char *certificate = nullptr;
        unsigned int certificateLength = 0;
        // True with a null certificate means that the token surely has none for this container;
        // false means that nobody knows yet and ReadExtData must search.
        bool certificateKnown = false;
        ~CItem()
        {
            delete[] info;
            delete[] certificate;
        }
    };
    CList<CItem *> items;
    POSITION current = nullptr;
    ~SReadPKCS11()
    {
        for (POSITION pos = items.GetHeadPosition(); pos;)
            delete items.GetNext(pos);
    }
};

// Takes over an already open session, which the destructor closes. The module record is not passed
// in; GetDevices attaches it afterwards.
CDevicePKCS11::CDevicePKCS11(CK_FUNCTION_LIST &functions, unsigned long session, const char *label, const char *manufacturer,
                             const char *model, const char *serial, const char *module)
    : CDevice(TypePKCS11), m_pFunctions(&functions), m_hSession(session), m_strModel(model), m_strSerial(serial),
      m_strModule(module)
{
    m_dwFlags = 0;
    // An application text set before the first device is made is kept, and only an empty one gets
    // the built-in value. The own-format text is set again for each device.
    if (s_astrApplication.IsEmpty())
        s_astrApplication = kPKCS15Application;
    s_astrApplication2 = kOwnApplication;
    // Model and serial number together identify the token. This text is also the key for refused
    // default PINs and goes into RefusalKey, so changing its form would make earlier refusals
    // unrecognizable.
    m_strID.Format("%s-%s", model, serial);
    m_strName.Format("%s [%s]", static_cast<const char *>(m_strID), label && *label ? label : kNoLabel);
    theApp.Trace(CApplication::TraceProgress, theApp.TraceTab(+1), "%s", manufacturer);
    theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "Модель:         %s", model);
    theApp.Trace(CApplication::TraceCalls, theApp.m_nTraceTab, "Серийный номер: %s", serial);
    theApp.Trace(CApplication::TraceCalls, theApp.TraceTab(-1), "Название:       %s", label);
}

// To be called once the modules can no longer be entered, as at process exit. Devices destroyed
// after it release their own memory but make no call into a module.
void CDevicePKCS11::ForgetModules() { s_bModulesGone = true; }

CDevicePKCS11::~CDevicePKCS11()
{
    ClearListContainers();
    // Here the logout, the closing of the session, C_Finalize and dlclose are all skipped; only
    // the count is kept so that the shared record is still freed by its last device.
    if (s_bModulesGone) {
        if (m_pModule && --m_pModule->devices == 0)
            delete m_pModule;
        return;
    }
    Logout();
    m_pFunctions->C_CloseSession(m_hSession);
    CStringA lower = m_strModel;
    lower.MakeLower();
    // This vendor's module breaks its other sessions when finalized.
    if (lower.Find("esmart") >= 0 && m_pModule)
        m_pModule->finalize = false;
    // The order matters: the session is closed before the module is finalized, and dlclose comes
    // after C_Finalize because the function table and its code lie inside the library. With three
    // devices the count goes 2, 1, 0, and only the third one unloads.
    if (m_pModule && --m_pModule->devices == 0) {
        if (m_pModule->finalize)
            m_pModule->functions->C_Finalize(nullptr);
        dlclose(m_pModule->handle);
        delete m_pModule;
    }
}

// Keeps the CKR code readable in the low bits of the error: CKR_DEVICE_ERROR (0x30) becomes
// kErrorPKCS11Base | 0x30. CKR_OK must stay plain 0, since callers test for success by zero.
unsigned int CDevicePKCS11::CKR_ToError(unsigned long rv) { return rv == CKR_OK ? 0 : kErrorPKCS11Base | static_cast<unsigned int>(rv); }

// Appends the tokens not yet in the list and returns how many were added. A module that fails to
// load or initialize is traced and passed over, so one broken library does not hide the tokens of
// the others.
int CDevicePKCS11::GetDevices(CList<CDevice *> &list)
{
    // Modules named without a folder are the vendors' defaults: most
    // machines have only some of them, which is said once, as a detail.
    static bool s_missingSaid = false;
    CStringA missing;
    int appended = 0;
    for (POSITION pos = theApp.m_listPKCS11.GetHeadPosition(); pos;) {
        const CStringA &name = theApp.m_listPKCS11.GetNext(pos);
        if (name.IsEmpty())
            continue;
        // dlopen is not bound to set errno, so an old value is cleared first. If it is still 0
        // after a failure, the code reported is 2, the number of ENOENT.
        errno = 0;
        void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            unsigned int code = errno ? static_cast<unsigned int>(errno) : 2;
            if (name.Find('/') < 0) {
                // Builds a quoted list: the first name gives 'a.so', the second makes it 'a.so',
                // 'b.so'. The closing quote is added below, so the separator only has to open the
                // next one.
                missing += missing.IsEmpty() ? "'" : ", '";
                missing += name;
                missing += '\'';
                continue;
            }
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab,
                         "Ошибка загрузки динамической библиотеки '%s', код ошибки: %u (0x%08X)", static_cast<const char *>(name), code,
                         code);
            continue;
        }
        CK_FUNCTION_LIST *functions = nullptr;
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        if (!getList || getList(&functions) != CKR_OK || !functions) {
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Библиотека '%s' не является корректной библиотекой интерфейса PKCS#11",
                         static_cast<const char *>(name));
            dlclose(handle);
            continue;
        }
        // The result is needed again further down: only CKR_OK means that this call initialized
        // the module and may later finalize it. An already initialized module is used all the
        // same.
        CK_RV rv = functions->C_Initialize(nullptr);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab,
                         "Ошибка инициализации PKCS#11 интерфеса библиотеки '%s', код ошибки CKR: %u (0x%08X)",
                         static_cast<const char *>(name), static_cast<unsigned int>(rv), static_cast<unsigned int>(rv));
            dlclose(handle);
            continue;
        }
        // Finds the last slash to cut the folder off. For "/usr/lib/x.so" it stops at 8 and Mid(9)
        // gives "x.so"; with no slash it stays -1 and Mid(0) keeps the whole name.
        int slash = -1;
        for (int k = name.Find('/'); k >= 0; k = name.Find('/', k + 1))
            slash = k;
        CStringA moduleFile = name.Mid(slash + 1);

        // The first call only asks for the number of slots holding a token, the second fills the
        // array and may lower the count. If a token is plugged in between and the array is too
        // small, the call fails and the module counts as having no tokens this time.
        CK_ULONG count = 0;
        CK_SLOT_ID *slots = nullptr;
        if (functions->C_GetSlotList(CK_TRUE, nullptr, &count) == CKR_OK && count > 0) {
            slots = new (std::nothrow) CK_SLOT_ID[count];
            if (!slots || functions->C_GetSlotList(CK_TRUE, slots, &count) != CKR_OK)
                count = 0;
        } else {
            count = 0;
        }
        // Made only when the first new token turns up. While it is null, no device depends on the
        // library, and the end of this loop pass may unload it.
        SModule *module = nullptr;
        for (CK_ULONG k = 0; k < count; ++k) {
            CK_TOKEN_INFO info;
            CK_SESSION_HANDLE session = 0;
            if (functions->C_GetTokenInfo(slots[k], &info) != CKR_OK ||
                functions->C_OpenSession(slots[k], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
                continue;
            CStringA label = FixedText(info.label, sizeof info.label, true);
            CStringA manufacturer = FixedText(info.manufacturerID, sizeof info.manufacturerID, true);
            CStringA model = FixedText(info.model, sizeof info.model, true);
            CStringA serial = FixedText(info.serialNumber, sizeof info.serialNumber, false);
            // One token can be reached through two modules or may be in the list from an earlier
            // call. Equal model and serial number mean the same token, so the session just opened
            // is closed again and the first device stays in use.
            bool known = false;
            for (POSITION p = list.GetHeadPosition(); p && !known;) {
                CDevice *device = list.GetNext(p);
                if (device->GetType() != TypePKCS11)
                    continue;
                auto *token = static_cast<CDevicePKCS11 *>(device);
                known = token->m_strModel == model && token->m_strSerial == serial;
            }
            if (known) {
                functions->C_CloseSession(session);
                continue;
            }
            // The last field records whether this code did the initializing, so that the last
            // device knows whether it may call C_Finalize.
            if (!module)
                module = new (std::nothrow) SModule{handle, functions, 0, rv == CKR_OK};
            auto *device = module ? new (std::nothrow) CDevicePKCS11(*functions, session, label, manufacturer, model, serial, moduleFile)
                                  : nullptr;
            if (!device) {
                functions->C_CloseSession(session);
                continue;
            }
            // The pointer and the count change together: from here on the device's destructor
            // takes one off the count, which is only right after it has been added.
            device->m_pModule = module;
            ++module->devices;
            if (!list.AddTail(device)) {
                delete device;
                continue;
            }
            ++appended;
        }
        delete[] slots;
        if (module && module->devices == 0) {
            delete module;
            module = nullptr;
        }
        if (!module) {
            // No device took the module over, so it is released here, with C_Finalize only if the
            // call above initialized it. The exception holds for one library name and only when no
            // token was reported; with a token present it is finalized like the rest.
            if (rv == CKR_OK && !(name == kNoFinalizeWithoutTokenModule && count == 0))
                functions->C_Finalize(nullptr);
            dlclose(handle);
        }
    }
    if (!missing.IsEmpty() && !s_missingSaid) {
        s_missingSaid = true;
        theApp.Trace(CApplication::TraceDetails, theApp.m_nTraceTab, "Не найдены библиотеки PKCS#11: %s", static_cast<const char *>(missing));
    }
    return appended;
}

// The slot number is not kept in the device, so it is asked from the session. Bits are only added
// to nFlags, and those the caller has set stay.
unsigned int CDevicePKCS11::GetInfo(edo_DeviceInfo_S &info) const
{
    CK_SESSION_INFO session;
    CK_RV rv = m_pFunctions->C_GetSessionInfo(m_hSession, &session);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    CK_TOKEN_INFO token;
    rv = m_pFunctions->C_GetTokenInfo(session.slotID, &token);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    if (token.flags & CKF_WRITE_PROTECTED)
        info.nFlags |= 0x0001;
    // Either gap is enough: a token that was never initialized, or one that is initialized but has
    // no user PIN yet.
    if (!(token.flags & CKF_TOKEN_INITIALIZED) || !(token.flags & CKF_USER_PIN_INITIALIZED))
        info.nFlags |= 0x4000;
    if (token.flags & CKF_USER_PIN_LOCKED)
        info.nFlags |= 0x8000;
    return 0;
}

unsigned int CDevicePKCS11::Login(const char *pin, bool) const
{
    // Refused without asking the token. ProcessPINCode tests the same flag first and so does not
    // run into this error.
    if (m_dwFlags & FlagLoggedIn)
        return kErrorPKCS11Base | CKR_USER_ALREADY_LOGGED_IN;
    CK_ULONG length = pin ? static_cast<CK_ULONG>(strlen(pin)) : 0;
    CK_RV rv = m_pFunctions->C_Login(m_hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR *>(const_cast<char *>(pin ? pin : "")), length);
    switch (rv) {
    case CKR_OK:
    case CKR_USER_ALREADY_LOGGED_IN: // another session of this process logged the token in
        m_dwFlags |= FlagLoggedIn;
        return 0;
    // These answers all become one code, on which ProcessPINCode relies: it is the only result
    // that makes it ask for another PIN and record the refused one. A locked PIN has a code of its
    // own, so no further attempt follows.
    case CKR_ARGUMENTS_BAD:
    case CKR_PIN_INCORRECT:
    case CKR_PIN_INVALID:
    case CKR_PIN_LEN_RANGE:
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Неверный ПИН-код\n");
        return ERROR_SCARD_WRONG_PIN;
    case CKR_PIN_LOCKED:
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "ПИН-код заблокирован\n");
        return ERROR_SCARD_PIN_BLOCKED;
    case CKR_USER_PIN_NOT_INITIALIZED:
        theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "ПИН-код не инициализирован\n");
        return CKR_ToError(rv);
    default:
        return CKR_ToError(rv);
    }
}

unsigned int CDevicePKCS11::Logout() const
{
    // Does nothing unless Login has set the flag, so repeated calls are harmless. The flag is
    // cleared whatever C_Logout returns, and the next key operation asks for the PIN again.
    if (m_dwFlags & FlagLoggedIn) {
        m_pFunctions->C_Logout(m_hSession);
        m_dwFlags &= ~FlagLoggedIn;
    }
    return 0;
}

const char *CDevicePKCS11::GetDefaultPINCode(bool) const
{
    // An entry for the exact model wins over the general one. The returned pointer leads into the
    // map's own string and must not be freed or kept across changes to the map. Null means that
    // there is no default to try.
    auto *pair = theApp.m_mapDefaultPINs.PLookup(m_strModel);
    if (!pair)
        pair = theApp.m_mapDefaultPINs.PLookup("~default~");
    return pair ? static_cast<const char *>(pair->value) : nullptr;
}

// A token close to locking its PIN is not offered a guess.
bool CDevicePKCS11::PINTriesLow() const
{
    CK_SESSION_INFO session;
    CK_TOKEN_INFO token;
    // When the token's state cannot be read, the answer is true: not knowing how many tries are
    // left is handled like having few.
    if (m_pFunctions->C_GetSessionInfo(m_hSession, &session) != CKR_OK || m_pFunctions->C_GetTokenInfo(session.slotID, &token) != CKR_OK)
        return true;
    return (token.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED)) != 0;
}

// The refusal list holds a digest instead of the PIN text. The token's identifier is hashed along
// with the PIN and also stands in front, so a PIN refused by one token may still be tried on
// another.
CStringA CDevicePKCS11::RefusalKey(const CStringA &pin) const
{
    unsigned char digest[kSHA1DigestSize];
    hashSHA1(reinterpret_cast<const unsigned char *>(static_cast<const char *>(pin)), static_cast<unsigned int>(pin.GetLength()),
             reinterpret_cast<const unsigned char *>(static_cast<const char *>(m_strID)), static_cast<unsigned int>(m_strID.GetLength()),
             digest);
    CStringA hex;
    CEtc::txtBufferToHex(digest, sizeof digest, hex);
    return m_strID + "/" + hex;
}

// Tries the default PIN first, then the one from GetPINCode, and returns 0 at once when already
// logged in. Each PIN a token has refused is remembered, so that listing the containers again does
// not use up its remaining tries.
unsigned int CDevicePKCS11::ProcessPINCode() const
{
    if (m_dwFlags & FlagLoggedIn)
        return 0;
    // Starts as "wrong PIN" so that the question below is also reached when no default was tried.
    // If the default fails for another reason, such as a locked PIN, that code is returned and
    // nobody is asked.
    unsigned int result = ERROR_SCARD_WRONG_PIN;
    if ((theApp.m_dwFlags & CApplication::FlagDefaultPIN) && !CEtc::listFindString(s_listRefusedDefaults, m_strID, true) &&
        !PINTriesLow()) {
        const char *pin = GetDefaultPINCode(true);
        if (pin) {
            result = Login(pin, true);
            if (result == ERROR_SCARD_WRONG_PIN)
                s_listRefusedDefaults.AddTail(m_strID);
        }
    }
    if (result == ERROR_SCARD_WRONG_PIN) {
        CStringA pin;
        int hook = GetPINCode(m_strName, pin);
        // A non-zero result means that no PIN was supplied; it becomes the error code as it is,
        // and the token is not contacted.
        if (hook != 0) {
            result = static_cast<unsigned int>(hook);
        } else {
            // Computed before the login because the same key serves both the look-up and the
            // record of a refusal.
            CStringA key = RefusalKey(pin);
            if (CEtc::listFindString(s_listRefusedPINs, key, true)) {
                theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "'%s': этот ПИН-код уже был отвергнут, повторно не предъявляется",
                             static_cast<const char *>(m_strName));
                result = ERROR_SCARD_WRONG_PIN;
            } else {
                result = Login(pin, true);
                if (result == ERROR_SCARD_WRONG_PIN)
                    s_listRefusedPINs.AddTail(key);
            }
        }
        WipeString(pin);
    }
    return result;
}

namespace {

// C_FindObjectsInit / C_FindObjects / C_FindObjectsFinal for up to max objects.
CK_RV FindObjects(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_ATTRIBUTE *tmpl, CK_ULONG count, CK_OBJECT_HANDLE *found,
                  CK_ULONG max, CK_ULONG &n)
{
    n = 0;
    CK_RV rv = f->C_FindObjectsInit(session, tmpl, count);
    if (rv != CKR_OK)
        return rv;
    rv = f->C_FindObjects(session, found, max, &n);
    if (rv != CKR_OK)
        n = 0;
    // A session can run only one search at a time, so a started search must be ended even when
    // C_FindObjects failed; otherwise the next C_FindObjectsInit would be refused. The earlier
    // error takes precedence over the one from ending.
    CK_RV final = f->C_FindObjectsFinal(session);
    return rv != CKR_OK ? rv : final;
}

// Reads the attributes in two calls: lengths, then values into new[]
// buffers the caller frees. A length of 0 leaves the value null. Lengths the
// module reports as unavailable or beyond reason fail the read.
CK_RV ReadAttributes(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *attrs, CK_ULONG count)
{
    // A null pValue makes C_GetAttributeValue report the length only. Whatever the caller left in
    // these fields is overwritten, so it must not own a buffer there.
    for (CK_ULONG k = 0; k < count; ++k) {
        attrs[k].pValue = nullptr;
        attrs[k].ulValueLen = 0;
    }
    CK_RV rv = f->C_GetAttributeValue(session, object, attrs, count);
    if (rv != CKR_OK)
        return rv;
    for (CK_ULONG k = 0; k < count; ++k) {
        // The length comes from the module and is checked before anything is allocated. On refusal
        // the buffers of the attributes before this one are freed; those after it are still null.
        if (attrs[k].ulValueLen == CK_UNAVAILABLE_INFORMATION || attrs[k].ulValueLen > CDevicePKCS11::kMaxAttributeLength) {
            for (CK_ULONG j = 0; j < k; ++j) {
                delete[] static_cast<unsigned char *>(attrs[j].pValue);
                attrs[j].pValue = nullptr;
            }
            return CKR_ATTRIBUTE_VALUE_INVALID;
        }
        if (attrs[k].ulValueLen)
            attrs[k].pValue = new (std::nothrow) unsigned char[attrs[k].ulValueLen];
        if (attrs[k].ulValueLen && !attrs[k].pValue) {
            for (CK_ULONG j = 0; j < k; ++j) {
                delete[] static_cast<unsigned char *>(attrs[j].pValue);
                attrs[j].pValue = nullptr;
            }
            return CKR_HOST_MEMORY;
        }
    }
    // The second call overwrites ulValueLen, so the first lengths are kept for comparison. There
    // is room for four attributes, and the callers here ask for one or two; a caller asking for
    // more needs a larger array.
    CK_ULONG lengths[4] = {};
    for (CK_ULONG k = 0; k < count && k < 4; ++k)
        lengths[k] = attrs[k].ulValueLen;
    rv = f->C_GetAttributeValue(session, object, attrs, count);
    for (CK_ULONG k = 0; rv == CKR_OK && k < count && k < 4; ++k)
        if (attrs[k].ulValueLen != lengths[k])
            rv = CKR_ATTRIBUTE_VALUE_INVALID; // the object changed between the two calls
    // On failure every value ends up null, so callers need to free only after success, and
    // FreeValue after a failed read does no harm.
    if (rv != CKR_OK) {
        for (CK_ULONG k = 0; k < count; ++k) {
            delete[] static_cast<unsigned char *>(attrs[k].pValue);
            attrs[k].pValue = nullptr;
            attrs[k].ulValueLen = 0;
        }
    }
    return rv;
}

// Works on null values too, which lets callers hand a buffer on, set pValue to null and still call
// this for every attribute. Pass secret for key bytes, which are then overwritten before the
// memory is freed.
void FreeValue(CK_ATTRIBUTE &attr, bool secret = false)
{
    if (secret && attr.pValue)
        explicit_bzero(attr.pValue, attr.ulValueLen);
    delete[] static_cast<unsigned char *>(attr.pValue);
    attr.pValue = nullptr;
    attr.ulValueLen = 0;
}

} // namespace

// Cookie 0 starts a listing and each later call moves on by one container. A return of 0 means the
// end or a failure, and by then the cursor is already deleted, so the old cookie must not be used
// again. A caller that stops early still holds a live cursor.
unsigned long CDevicePKCS11::ReadContainerNext(unsigned long cookie) const
{
    // Done on every step, not only the first, because the login may have been dropped in between.
    // The error is set as the last error, which tells this case from a normal end of the list.
    unsigned int error = ProcessPINCode();
    if (error) {
        delete reinterpret_cast<SReadPKCS11 *>(cookie);
        SetLastError(error);
        return 0;
    }
    auto *cursor = reinterpret_cast<SReadPKCS11 *>(cookie);
    if (cursor) {
        cursor->items.GetNext(cursor->current);
        if (!cursor->current) {
            delete cursor;
            return 0;
        }
        return cookie;
    }
    cursor = new (std::nothrow) SReadPKCS11;
    if (!cursor)
        return 0;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Pass 0 collects the public info objects of the label-named format, so a key without its info
    // object is not listed. Pass 1 collects the private key objects of the own format, which have
    // no info object. A search that cannot start skips its pass and leaves the other one to run.
    for (int pass = 0; pass < 2; ++pass) {
        const CStringA &application = pass == 0 ? s_astrApplication : s_astrApplication2;
        CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_APPLICATION, application),
                               Attr(CKA_PRIVATE, pass == 0 ? &g_false : &g_true, sizeof(CK_BBOOL))};
        if (m_pFunctions->C_FindObjectsInit(m_hSession, tmpl, 3) != CKR_OK)
            continue;
        CK_OBJECT_HANDLE object;
        CK_ULONG n = 0;
        while (m_pFunctions->C_FindObjects(m_hSession, &object, 1, &n) == CKR_OK && n == 1) {
            // The value is read in both passes, so an object whose value cannot be read is left
            // out of the list. In pass 1 it is the key itself: it is not stored in the item and is
            // wiped below.
            CK_ATTRIBUTE attrs[] = {Attr(pass == 0 ? CKA_LABEL : CKA_OBJECT_ID, nullptr, 0), Attr(CKA_VALUE, nullptr, 0)};
            if (ReadAttributes(m_pFunctions, m_hSession, object, attrs, 2) != CKR_OK)
                continue;
            CStringA name;
            bool usable = ObjectName(pass == 1, static_cast<const unsigned char *>(attrs[0].pValue), attrs[0].ulValueLen, name);
            SReadPKCS11::CItem *item = usable ? new (std::nothrow) SReadPKCS11::CItem : nullptr;
            if (item) {
                item->name = name;
                if (pass == 0) {
                    item->type = CContainer::TypePKCS15;
                    item->info = static_cast<unsigned char *>(attrs[1].pValue);
                    item->infoLength = static_cast<unsigned int>(attrs[1].ulValueLen);
                    // The item owns the info buffer now; without this the FreeValue below would
                    // free it a second time.
                    attrs[1].pValue = nullptr;
                } else {
                    item->type = CContainer::TypeVQR;
                }
                if (!cursor->items.AddTail(item))
                    delete item;
            }
            FreeValue(attrs[0]);
            FreeValue(attrs[1], pass == 1);
        }
        m_pFunctions->C_FindObjectsFinal(m_hSession);
    }
    // An empty listing spares the token a walk over its certificates.
    if (!cursor->items.IsEmpty())
        ReadCertificates(*cursor);
    cursor->current = cursor->items.GetHeadPosition();
    if (!cursor->current) {
        delete cursor;
        return 0;
    }
    return reinterpret_cast<unsigned long>(cursor);
}

// Each search on some modules walks every object on the token, so the
// certificates are read in one pass rather than searched per container. Any
// certificate that cannot be read leaves every container to its own look-up,
// which reports the error where it belongs.
void CDevicePKCS11::ReadCertificates(SReadPKCS11 &cursor) const
{
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &certificateClass, sizeof certificateClass)};
    if (m_pFunctions->C_FindObjectsInit(m_hSession, tmpl, 1) != CKR_OK)
        return;
    bool complete = true;
    CK_OBJECT_HANDLE object;
    CK_ULONG n = 0;
    CK_RV rv;
    while ((rv = m_pFunctions->C_FindObjects(m_hSession, &object, 1, &n)) == CKR_OK && n == 1) {
        CK_ATTRIBUTE attrs[] = {Attr(CKA_ID, nullptr, 0), Attr(CKA_VALUE, nullptr, 0)};
        if (ReadAttributes(m_pFunctions, m_hSession, object, attrs, 2) != CKR_OK) {
            complete = false;
            break;
        }
        // The CKA_ID of a certificate holds the container's name as text, which for the own format
        // is the hex form. Lengths are compared first, so "ab" does not match "abc". The first
        // match takes the buffer over, which ends the loop, and a container that already has a
        // certificate keeps it.
        for (POSITION pos = cursor.items.GetHeadPosition(); pos && attrs[1].pValue;) {
            SReadPKCS11::CItem *item = cursor.items.GetNext(pos);
            if (item->certificate || static_cast<CK_ULONG>(item->name.GetLength()) != attrs[0].ulValueLen ||
                (attrs[0].ulValueLen && memcmp(static_cast<const char *>(item->name), attrs[0].pValue, attrs[0].ulValueLen) != 0))
                continue;
            item->certificate = static_cast<unsigned char *>(attrs[1].pValue);
            item->certificateLength = static_cast<unsigned int>(attrs[1].ulValueLen);
            attrs[1].pValue = nullptr;
        }
        FreeValue(attrs[0]);
        FreeValue(attrs[1]);
    }
    m_pFunctions->C_FindObjectsFinal(m_hSession);
    // A partial pass cannot prove that a container has no certificate, so everything found so far
    // is dropped and certificateKnown stays false for all items.
    if (rv != CKR_OK || !complete) {
        for (POSITION pos = cursor.items.GetHeadPosition(); pos;) {
            SReadPKCS11::CItem *item = cursor.items.GetNext(pos);
            delete[] item->certificate;
            item->certificate = nullptr;
            item->certificateLength = 0;
        }
        return;
    }
    // Reached only after a complete pass, so items without a certificate are marked as well and
    // GetContainerInfo does not search for them again.
    for (POSITION pos = cursor.items.GetHeadPosition(); pos;)
        cursor.items.GetNext(pos)->certificateKnown = true;
}

CContainer *CDevicePKCS11::GetContainerInfo(unsigned long cookie) const
{
    auto *cursor = reinterpret_cast<SReadPKCS11 *>(cookie);
    if (!cursor || !cursor->current)
        return nullptr;
    // The info and certificate buffers move into the new container and the item's pointers are
    // cleared, so one cursor position can give its full data only once. The caller owns the
    // returned container.
    SReadPKCS11::CItem *item = cursor->items.GetAt(cursor->current);
    auto *container = new (std::nothrow) CContainer(item->type, 0);
    if (!container)
        return nullptr;
    container->SetID(item->name);
    container->SetInfo(item->info, item->infoLength);
    item->info = nullptr;
    item->infoLength = 0;
    unsigned int r = 0;
    if (item->certificateKnown) {
        container->ClearExtData();
        if (item->certificate)
            container->InitExtDataPKCS15(item->certificate, item->certificateLength);
        item->certificate = nullptr;
        item->certificateLength = 0;
    } else {
        // An error here does not cost the caller the container: it is returned without a
        // certificate, and the code is left as the last error.
        r = ReadExtData(*container);
    }
    CompleteContainer(*container, r);
    SetLastError(r);
    return container;
}

bool CDevicePKCS11::ObjectName(bool own, const unsigned char *key, unsigned long keyLength, CStringA &name)
{
    name.Empty();
    // A label with a NUL inside could not be found again by its name.
    if (!key || keyLength == 0 || keyLength > kMaxAttributeLength || (!own && memchr(key, 0, keyLength)))
        return false;
    // An own identifier may hold any bytes, zeros included, because it becomes hex with two digits
    // per byte. A label is taken over byte for byte, since it is searched for again in exactly
    // that form.
    if (own)
        CEtc::txtBufferToHex(key, static_cast<unsigned int>(keyLength), name);
    else
        name = CStringA(reinterpret_cast<const char *>(key), static_cast<int>(keyLength));
    return true;
}

void CDevicePKCS11::CompleteContainer(CContainer &container, unsigned int certificateError)
{
    if (container.GetType() != CContainer::TypeVQR)
        return;
    if (!container.GetCertificate()) {
        // A search that ended well and found nothing differs from one that failed, and the flags
        // keep the two apart. When there is a certificate, the info that the own format does not
        // store is built from it.
        container.SetFlags(certificateError == 0 ? CContainer::FlagNoCertificate : CContainer::FlagCertificateUnreadable);
    } else if (!container.GetInfo()) {
        unsigned int length = 0;
        unsigned char *info = CContainer::MakeContainerInfo(container.GetID(), container.GetCertificate(),
                                                            container.GetCertificateLength(), length);
        container.SetInfo(info, length);
    }
}

// Finds the private key object by the container's format and name. On success the caller owns the
// new[] buffer in data; on every error data is null and length is 0.
unsigned int CDevicePKCS11::ReadKeyData(const CContainer &container, unsigned char *&data, unsigned int &length) const
{
    data = nullptr;
    length = 0;
    unsigned int error = ProcessPINCode();
    if (error)
        return error;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CStringA name = container.GetID();
    bool own = container.GetType() == CContainer::TypeVQR;
    SObjectID id(name);
    CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_APPLICATION, own ? s_astrApplication2 : s_astrApplication),
                           Attr(CKA_PRIVATE, &g_true, sizeof g_true),
                           own ? Attr(CKA_OBJECT_ID, id.data, id.length) : Attr(CKA_LABEL, name)};
    CK_RV rv = m_pFunctions->C_FindObjectsInit(m_hSession, tmpl, 4);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    CK_OBJECT_HANDLE object;
    CK_ULONG n = 0;
    while ((rv = m_pFunctions->C_FindObjects(m_hSession, &object, 1, &n)) == CKR_OK && n == 1) {
        CK_ATTRIBUTE value = Attr(CKA_VALUE, nullptr, 0);
        rv = ReadAttributes(m_pFunctions, m_hSession, object, &value, 1);
        // An empty or unreadable object is passed over and the search goes on, since rv is set
        // anew by the loop condition. If none is usable, the result is ERROR_FILE_NOT_FOUND, the
        // same as when no object matched.
        if (rv == CKR_OK && value.pValue) {
            data = static_cast<unsigned char *>(value.pValue);
            length = static_cast<unsigned int>(value.ulValueLen);
            break;
        }
    }
    m_pFunctions->C_FindObjectsFinal(m_hSession);
    if (data)
        return 0;
    return rv == CKR_OK ? ERROR_FILE_NOT_FOUND : CKR_ToError(rv);
}

// Replaces the value of an existing key and never creates a container: without a matching object
// it returns ERROR_FILE_NOT_FOUND.
unsigned int CDevicePKCS11::WriteKeyData(const CContainer &container, const unsigned char *data, unsigned int length)
{
    unsigned int error = ProcessPINCode();
    if (error)
        return error;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CStringA name = container.GetID();
    bool own = container.GetType() == CContainer::TypeVQR;
    SObjectID id(name);
    CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_APPLICATION, own ? s_astrApplication2 : s_astrApplication),
                           Attr(CKA_PRIVATE, &g_true, sizeof g_true),
                           own ? Attr(CKA_OBJECT_ID, id.data, id.length) : Attr(CKA_LABEL, name)};
    CK_OBJECT_HANDLE object;
    CK_ULONG n = 0;
    CK_RV rv = FindObjects(m_pFunctions, m_hSession, tmpl, 4, &object, 1, n);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    if (n == 0)
        return ERROR_FILE_NOT_FOUND;
    CK_ATTRIBUTE value = Attr(CKA_VALUE, data, length);
    rv = m_pFunctions->C_SetAttributeValue(m_hSession, object, &value, 1);
    // Only these two answers mean that the object cannot be changed in place. Success and all
    // other errors end here.
    if (rv != CKR_ATTRIBUTE_READ_ONLY && rv != CKR_ACTION_PROHIBITED)
        return CKR_ToError(rv);
    // Tokens that keep a data object's value fixed get a new object with the
    // new value; the old one goes only once the new one stands, so a failure
    // on the way leaves the key as it was.
    CK_ATTRIBUTE fresh[] = {tmpl[0], tmpl[1], tmpl[2], tmpl[3], Attr(CKA_TOKEN, &g_true, sizeof g_true), value};
    CK_OBJECT_HANDLE replacement;
    rv = m_pFunctions->C_CreateObject(m_hSession, fresh, 6, &replacement);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    // If the old object cannot be removed, the new one is withdrawn, because two keys under one
    // name would leave it open which of them a search returns.
    rv = m_pFunctions->C_DestroyObject(m_hSession, object);
    if (rv != CKR_OK)
        m_pFunctions->C_DestroyObject(m_hSession, replacement);
    return CKR_ToError(rv);
}

unsigned int CDevicePKCS11::CreateCProContainer(const char *, const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                                const unsigned char *, unsigned int, const unsigned char *, unsigned int,
                                                const unsigned char *, unsigned int, CContainer *&out)
{
    out = nullptr;
    return ERROR_SCARD_NOT_SUPPORTED;
}

// Stores the container as two objects with the same label and application: the private key first,
// then the public info. Only when both stand is a container returned, and the caller owns it.
unsigned int CDevicePKCS11::CreateContainer(const char *name, const unsigned char *key, unsigned int keyLength, const unsigned char *info,
                                            unsigned int infoLength, CContainer *&out)
{
    out = nullptr;
    if (!name || !*name)
        return ERROR_INVALID_PARAMETER;
    unsigned int error = ProcessPINCode();
    if (error)
        return error;
    CStringA label(name);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Privacy is left out of the template so that either half of an existing container, key or
    // info, blocks the name.
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_LABEL, label), Attr(CKA_APPLICATION, s_astrApplication)};
    CK_OBJECT_HANDLE found[kBatch];
    CK_ULONG n = 0;
    if (FindObjects(m_pFunctions, m_hSession, search, 3, found, kBatch, n) == CKR_OK && n > 0)
        return ERROR_FILE_EXISTS;
    CK_ATTRIBUTE object[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_TOKEN, &g_true, sizeof g_true), Attr(CKA_LABEL, label),
                             Attr(CKA_APPLICATION, s_astrApplication),     Attr(CKA_PRIVATE, &g_true, sizeof g_true), Attr(CKA_VALUE, key, keyLength)};
    CK_OBJECT_HANDLE handle;
    CK_RV rv = m_pFunctions->C_CreateObject(m_hSession, object, 6, &handle);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    // Entries 4 and 5 of the array are overwritten by position, so its order must not change. The
    // value has to stay last: with no info the count of 5 cuts it off and an object without a
    // value is created.
    object[4] = Attr(CKA_PRIVATE, &g_false, sizeof g_false);
    object[5] = Attr(CKA_VALUE, info, infoLength);
    CK_OBJECT_HANDLE infoHandle;
    rv = m_pFunctions->C_CreateObject(m_hSession, object, info && infoLength ? 6 : 5, &infoHandle);
    if (rv != CKR_OK) {
        // A key object alone is never listed, yet blocks every retry.
        m_pFunctions->C_DestroyObject(m_hSession, handle);
        return CKR_ToError(rv);
    }
    auto *container = new (std::nothrow) CContainer(CContainer::TypePKCS15, CContainer::FlagNoCertificate);
    if (!container)
        return ERROR_OUTOFMEMORY;
    container->SetID(label);
    // The info still belongs to the caller, so the container receives a copy here rather than the
    // pointer.
    if (info && infoLength && !container->CopyInfo(info, infoLength)) {
        delete container;
        return ERROR_OUTOFMEMORY;
    }
    out = container;
    return 0;
}

// Stores only a private key object. The bytes of name become its CKA_OBJECT_ID as they are, while
// the returned container is known by their hex form.
unsigned int CDevicePKCS11::CreateVQRContainer(const char *name, const unsigned char *key, unsigned int length, CContainer *&out)
{
    out = nullptr;
    if (!name || !*name)
        return ERROR_INVALID_PARAMETER;
    unsigned int error = ProcessPINCode();
    if (error)
        return error;
    CK_ULONG nameLength = strlen(name);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    CK_ATTRIBUTE search[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_OBJECT_ID, name, nameLength),
                             Attr(CKA_APPLICATION, s_astrApplication2)};
    CK_OBJECT_HANDLE found[kBatch];
    CK_ULONG n = 0;
    if (FindObjects(m_pFunctions, m_hSession, search, 3, found, kBatch, n) == CKR_OK && n > 0)
        return ERROR_FILE_EXISTS;
    CK_ATTRIBUTE object[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_TOKEN, &g_true, sizeof g_true),
                             Attr(CKA_OBJECT_ID, name, nameLength),         Attr(CKA_APPLICATION, s_astrApplication2),
                             Attr(CKA_PRIVATE, &g_true, sizeof g_true),     Attr(CKA_VALUE, key, length)};
    CK_OBJECT_HANDLE handle;
    CK_RV rv = m_pFunctions->C_CreateObject(m_hSession, object, 6, &handle);
    if (rv != CKR_OK)
        return CKR_ToError(rv);
    // The identifier is read back so that the container carries what the token really stored,
    // which later searches must match. If that fails the return is still 0 with out left null, so
    // callers must check out as well.
    CK_ATTRIBUTE id = Attr(CKA_OBJECT_ID, nullptr, 0);
    if (ReadAttributes(m_pFunctions, m_hSession, handle, &id, 1) == CKR_OK && id.pValue) {
        auto *container = new (std::nothrow) CContainer(CContainer::TypeVQR, 0);
        if (container) {
            CStringA hex;
            CEtc::txtBufferToHex(static_cast<const unsigned char *>(id.pValue), static_cast<unsigned int>(id.ulValueLen), hex);
            container->SetID(hex);
            out = container;
        }
    }
    FreeValue(id);
    return 0;
}

unsigned long CDevicePKCS11::DestroyObjects(void *attributes, unsigned long count) const
{
    auto *tmpl = static_cast<CK_ATTRIBUTE *>(attributes);
    CK_RV rv;
    CK_ULONG n;
    // Each round searches afresh, after the previous search has ended, and destroys what it found.
    // Seven objects take two rounds, 5 and then 2; ten take three, the last finding none. An
    // object that cannot be destroyed ends the loop with its error instead of being found again
    // forever.
    do {
        CK_OBJECT_HANDLE found[kBatch];
        rv = FindObjects(m_pFunctions, m_hSession, tmpl, count, found, kBatch, n);
        for (CK_ULONG k = 0; rv == CKR_OK && k < n; ++k)
            rv = m_pFunctions->C_DestroyObject(m_hSession, found[k]);
    } while (rv == CKR_OK && n == kBatch);
    return rv;
}

// Finding nothing to destroy counts as success, so deleting a container that is already gone
// returns 0.
unsigned int CDevicePKCS11::DeleteContainer(const CContainer &container)
{
    unsigned int error = ProcessPINCode();
    if (error)
        return error;
    CStringA name = container.GetID();
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    if (container.GetType() == CContainer::TypeVQR) {
        SObjectID id(name);
        CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_APPLICATION, s_astrApplication2),
                               Attr(CKA_PRIVATE, &g_true, sizeof g_true), Attr(CKA_OBJECT_ID, id.data, id.length)};
        return CKR_ToError(DestroyObjects(tmpl, 4));
    }
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE certificates[] = {Attr(CKA_CLASS, &certificateClass, sizeof certificateClass), Attr(CKA_ID, name)};
    DestroyObjects(certificates, 2);
    // Without CKA_PRIVATE in the template both halves match, the key and the info. The result of
    // this step alone is returned; a failure to remove the certificates does not stop it.
    CK_ATTRIBUTE data[] = {Attr(CKA_CLASS, &dataClass, sizeof dataClass), Attr(CKA_LABEL, name), Attr(CKA_APPLICATION, s_astrApplication)};
    return CKR_ToError(DestroyObjects(data, 3));
}

unsigned int CDevicePKCS11::ReadExtData(CContainer &container) const
{
    container.ClearExtData();
    CStringA name = container.GetID();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE tmpl[] = {Attr(CKA_CLASS, &certificateClass, sizeof certificateClass), Attr(CKA_ID, name)};
    CK_OBJECT_HANDLE object;
    CK_ULONG n = 0;
    CK_RV rv = FindObjects(m_pFunctions, m_hSession, tmpl, 2, &object, 1, n);
    // No certificate is not an error: rv is CKR_OK here, so the result is 0 and the container
    // simply stays without one. CompleteContainer relies on that to choose its flag.
    if (rv != CKR_OK || n == 0)
        return CKR_ToError(rv);
    CK_ATTRIBUTE value = Attr(CKA_VALUE, nullptr, 0);
    rv = ReadAttributes(m_pFunctions, m_hSession, object, &value, 1);
    if (rv == CKR_OK && value.pValue) {
        container.InitExtDataPKCS15(static_cast<unsigned char *>(value.pValue), static_cast<unsigned int>(value.ulValueLen));
        return 0;
    }
    return CKR_ToError(rv);
}

unsigned int CDevicePKCS11::WriteCertificate(const unsigned char *data, unsigned int length, CContainer &container)
{
    bool dummy = false;
    // Only the presence of the model in the map counts, not its value. For these models the PIN is
    // required before a certificate is written; for others the write is tried without it.
    if (theApp.m_mapWriteCertModels.Lookup(m_strModel, dummy)) {
        unsigned int error = ProcessPINCode();
        if (error)
            return error;
    }
    // Text in Base64 is decoded first. If decoding gives nothing, the data stays as it came, and
    // the check below decides whether it is a certificate.
    unsigned char *decoded = nullptr;
    if (CEtc::txtCheckBase64(data, length)) {
        unsigned int n = 0;
        decoded = CEtc::txtBase64ToBuffer(reinterpret_cast<const char *>(data), length, n);
        if (decoded) {
            data = decoded;
            length = n;
        }
    }
    // Tried aside first: data that holds no certificate leaves the
    // container and the token as they were.
    CContainer probe(container.GetType(), 0);
    probe.SetID(container.GetID());
    probe.UpdateExtData(data, length);
    unsigned int refused = !probe.GetCertificate() ? ERROR_OUTOFMEMORY
                           : !CContainer::IsCertificate(probe.GetCertificate(), probe.GetCertificateLength()) ? ERROR_INVALID_DATA
                                                                                                             : ERROR_SUCCESS;
    if (refused) {
        delete[] decoded;
        if (refused == ERROR_INVALID_DATA)
            theApp.Trace(CApplication::TraceError, theApp.m_nTraceTab, "Контейнер '%s' на '%s': данные не являются сертификатом X.509",
                         container.GetName(), static_cast<const char *>(m_strName));
        return refused;
    }
    container.UpdateExtData(data, length);
    delete[] decoded;
    if (!container.GetCertificate())
        return ERROR_OUTOFMEMORY;
    // Taken from the container, because data may have pointed into the decoded buffer that has
    // just been freed.
    const unsigned char *certificate = container.GetCertificate();
    unsigned int certificateLength = container.GetCertificateLength();
    CStringA name = container.GetID();
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_ATTRIBUTE old[] = {Attr(CKA_CLASS, &certificateClass, sizeof certificateClass), Attr(CKA_ID, name)};
    // Objects with this CKA_ID go first, so that the token does not end up with two certificates
    // for one container, where ReadExtData would take whichever comes first.
    DestroyObjects(old, 2);
    unsigned long tagOffset = 0, valueOffset = 0, valueLength = 0;
    const unsigned char *subject = nullptr;
    CK_ULONG subjectLength = 0;
    // The subject is passed with its own tag and length, as CKA_SUBJECT expects DER: with the tag
    // at 100, the value at 102 and 50 bytes of value, 52 bytes are taken from offset 100. If the
    // field is not found or would run past the certificate, the attribute is sent empty.
    if (CTlv::FindField(certificate, 0, certificateLength, "30/30/30[4]", tagOffset, valueOffset, valueLength, nullptr) &&
        valueOffset + valueLength <= certificateLength) {
        subject = certificate + tagOffset;
        subjectLength = valueOffset + valueLength - tagOffset;
    }
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    CK_ULONG category = 1;
    CK_ATTRIBUTE object[] = {Attr(CKA_CLASS, &certificateClass, sizeof certificateClass),
                             Attr(CKA_TOKEN, &g_true, sizeof g_true),
                             Attr(CKA_ID, name),
                             Attr(CKA_LABEL, name),
                             Attr(CKA_VALUE, certificate, certificateLength),
                             Attr(CKA_PRIVATE, &g_false, sizeof g_false),
                             Attr(CKA_CERTIFICATE_TYPE, &x509, sizeof x509),
                             Attr(CKA_CERTIFICATE_CATEGORY, &category, sizeof category),
                             Attr(CKA_SUBJECT, subject, subjectLength)};
    CK_OBJECT_HANDLE handle;
    CK_RV rv = m_pFunctions->C_CreateObject(m_hSession, object, 9, &handle);
    if (rv == CKR_OK) {
        // Done only after the token has accepted the certificate. Info that is already present is
        // kept, and a container without any gets it built from the certificate.
        if (!container.GetInfo()) {
            unsigned int infoLength = 0;
            unsigned char *info = CContainer::MakeContainerInfo(name, certificate, certificateLength, infoLength);
            container.SetInfo(info, infoLength);
        }
        container.ClearFlags(CContainer::FlagNoCertificate);
    }
    return CKR_ToError(rv);
}
