#include "Application.h"

#include "Device.h"
#include "DevicePKCS11.h"
#include "Etc.h"
#include "Interface.h"
#include "StorageSettings.h"

#include <console_text.h>
#include <system_log.h>

#include <cerrno>
#include <clocale>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <pwd.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

CApplication theApp;

namespace {

// A plain flag, so that it still reads false after theApp is destroyed
// (the library's ELF destructor may run after it at process exit).
bool s_instanceRunning = false;

constexpr char kListSeparators[] = ";,|";

// An elevated process (root, or set-user-id) must not take its paths from
// the environment of whoever started it.
bool runsElevated() { return geteuid() == 0 || geteuid() != getuid(); }

CStringA homeOf(uid_t uid)
{
    struct passwd pw, *result = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir)
        return CStringA(result->pw_dir);
    return CStringA();
}

CStringA userParamsFile()
{
    CStringA home;
    if (runsElevated()) {
        home = homeOf(geteuid());
    } else {
        const char *env = getenv("HOME");
        home = env && *env ? CStringA(env) : homeOf(getuid());
    }
    if (home.IsEmpty())
        return home;
    CStringA path;
    path.Format("%s%s%s%s.%s", static_cast<const char *>(home), home[home.GetLength() - 1] == '/' ? "" : "/", kUserParamsFolder,
                kParamsFileName, kParamsFileExtension);
    return path;
}

// Only root can change a file whose every folder up to "/" belongs to root
// and is writable by nobody else (a sticky folder keeps others' hands off
// root's files too).
bool rootControlled(const char *path, bool file)
{
    struct stat st;
    if (stat(path, &st) != 0 || st.st_uid != 0)
        return false;
    if (file)
        return S_ISREG(st.st_mode) && !(st.st_mode & (S_IWGRP | S_IWOTH));
    return S_ISDIR(st.st_mode) && (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// The module a user's parameters file names, resolved, when an elevated
// process may load it; empty otherwise.
CStringA trustedModulePath(const char *module)
{
    if (!strchr(module, '/')) {
        // A bare name is searched by the loader in the system's folders only,
        // unless the environment adds folders of its own.
        const char *extra = getenv("LD_LIBRARY_PATH");
        return getauxval(AT_SECURE) || !extra || !*extra ? CStringA(module) : CStringA();
    }
    char resolved[PATH_MAX];
    if (!realpath(module, resolved) || !rootControlled(resolved, true))
        return CStringA();
    CStringA folder(resolved);
    for (int slash = folder.GetLength() - 1; slash > 0; --slash) {
        if (folder[slash] != '/')
            continue;
        folder = folder.Left(slash);
        if (!rootControlled(folder, false))
            return CStringA();
    }
    return rootControlled("/", false) ? CStringA(resolved) : CStringA();
}

// The PIN table as a trace may show it: models only.
CStringA maskPINs(const char *value)
{
    CStringA masked;
    bool inPin = false;
    for (const char *p = value; *p; ++p) {
        if (strchr(kListSeparators, *p)) {
            inPin = false;
            masked += *p;
        } else if (!inPin) {
            masked += *p;
            if (*p == '=') {
                inPin = true;
                masked += "***";
            }
        }
    }
    return masked;
}

} // namespace

CApplication::CApplication() = default;

CApplication::~CApplication()
{
    if (this == &theApp && s_instanceRunning) {
        // Process exit (on an unload the library's destructor has stopped
        // the instance already): the statics of the device units, and the
        // PKCS#11 modules loaded after this object, may be gone already.
        // Release what this object holds and call nothing of theirs.
        s_instanceRunning = false;
        CDevicePKCS11::ForgetModules();
        CDevice::ClearListDevices(m_listDevices);
    }
    m_listPaths.RemoveAll();
    m_listPKCS11.RemoveAll();
}

bool CApplication::IsInstanceRunning() { return s_instanceRunning; }

bool CApplication::InitInstance()
{
    s_instanceRunning = true;
    setlocale(LC_ALL, "");
    SetParameterValue("DefaultPINCodes", kDefaultPINCodes);
    SetParameterValue("WriteCertModels", kDefaultWriteCertModels);
    InitParameters();
    edo_Initialize();
    return true;
}

int CApplication::ExitInstance()
{
    s_instanceRunning = false;
    // The interface's own release: the devices with their containers, the
    // key folders and the PKCS#11 modules. A later start builds anew.
    edo_Finalize();
    m_dwFlags &= ~FlagDevicesBuilt;
    m_mapWriteCertModels.RemoveAll();
    m_mapDefaultPINs.RemoveAll();
    m_strPresetPIN.Empty();
    m_strErrorDescription.Empty();
    m_mapParams.RemoveAll();
    return 0;
}

void CApplication::InitParameters()
{
    m_mapParams.RemoveAll();
    CStringList candidates;
    CStringA path;
    CEtc::MakePathName(kParamsFileName, kParamsFileExtension, path);
    candidates.AddTail(path);
    if (!CEtc::listFindString(candidates, kSystemParamsFile, false))
        candidates.AddTail(CStringA(kSystemParamsFile));
    CStringA user = userParamsFile();
    POSITION userPosition = nullptr;
    if (!user.IsEmpty() && !CEtc::listFindString(candidates, user, false))
        userPosition = candidates.AddTail(user);

    bool elevated = runsElevated();
    for (POSITION pos = candidates.GetHeadPosition(); pos;) {
        POSITION here = pos;
        const CStringA &file = candidates.GetNext(pos);
        CStringA text;
        if (CEtc::fileLoadTextFileContent(file, text) == TextKindNone)
            continue;
        Trace(TraceInfo, 0, "Рабочие параметры успешно загружены из конфигурационного файла '%s'", static_cast<const char *>(file));
        m_bUserFileElevated = elevated && here == userPosition;
        InitParamValues(text, static_cast<unsigned int>(text.GetLength()), '=', '\n');
        m_bUserFileElevated = false;
    }
}

void CApplication::InitParamValues(const char *text, unsigned int length, char assign, char lineSeparator)
{
    CEtc::txtGetParamValues(text, length, assign, lineSeparator, &CApplication::mapAddParam, this);
}

void CApplication::mapAddParam(const char *section, unsigned int sectionLength, const char *key, unsigned int keyLength,
                               const char *value, unsigned int valueLength, void *application)
{
    CStringA name;
    if (section) {
        name.Append(section, static_cast<int>(sectionLength));
        name += '/';
    }
    name.Append(key, static_cast<int>(keyLength));
    CStringA text(value, static_cast<int>(valueLength));
    static_cast<CApplication *>(application)->SetParameterValue(name, text);
}

void CApplication::SetParameterValue(const char *name, const char *value)
{
    if (!name)
        return;
    if (!value)
        value = "";
    static const char *const known[] = {"PKCS#11", "Directory", "DefaultPINCodes", "DefaultPIN", "IgnoreCryptoPro", "WriteCertModels",
                                        "TraceType"};
    const char *key = nullptr;
    for (const char *k : known)
        if (strcasecmp(name, k) == 0)
            key = k;
    if (!key) {
        m_mapParams.SetAt(name, value);
        return;
    }
    const bool pins = strcmp(key, "DefaultPINCodes") == 0;
    Trace(TraceProgress, 0, "Установка значения параметра '%s': '%s'", key,
          pins ? static_cast<const char *>(maskPINs(value)) : value);

    CStringList items;
    bool isList = strcmp(key, "PKCS#11") == 0 || strcmp(key, "Directory") == 0 || pins || strcmp(key, "WriteCertModels") == 0;
    if (isList)
        CEtc::txtSplitText(value, kWholeText, kListSeparators, sizeof kListSeparators - 1, items);

    if (strcmp(key, "PKCS#11") == 0) {
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const CStringA &item = items.GetNext(pos);
            if (item.IsEmpty())
                continue;
            if (m_bUserFileElevated)
                AddUntrustedModule(item);
            else
                AddPKCS11Module(item);
        }
    } else if (strcmp(key, "Directory") == 0) {
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const CStringA &item = items.GetNext(pos);
            if (!item.IsEmpty())
                AddKeyFolder(item);
        }
    } else if (pins) {
        m_mapDefaultPINs.RemoveAll();
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const CStringA &item = items.GetNext(pos);
            if (item.IsEmpty())
                continue;
            int eq = item.Find('=');
            if (eq < 0) {
                Trace(TraceError, 0, "Ошибка формата в подстроке '%s' значения параметра 'DefaultPINCodes'", static_cast<const char *>(item));
                continue;
            }
            m_mapDefaultPINs.SetAt(item.Left(eq), item.Mid(eq + 1));
        }
    } else if (strcmp(key, "DefaultPIN") == 0) {
        m_dwFlags = CEtc::CheckValueON(value) ? (m_dwFlags | FlagDefaultPIN) : (m_dwFlags & ~FlagDefaultPIN);
    } else if (strcmp(key, "IgnoreCryptoPro") == 0) {
        m_dwFlags = CEtc::CheckValueON(value) ? (m_dwFlags | FlagIgnoreCryptoPro) : (m_dwFlags & ~FlagIgnoreCryptoPro);
    } else if (strcmp(key, "WriteCertModels") == 0) {
        m_mapWriteCertModels.RemoveAll();
        for (POSITION pos = items.GetHeadPosition(); pos;) {
            const CStringA &item = items.GetNext(pos);
            if (!item.IsEmpty())
                m_mapWriteCertModels.SetAt(item, true);
        }
    } else { // TraceType: a decimal number; anything else switches tracing off
        char *end = nullptr;
        errno = 0;
        long v = strtol(value, &end, 10);
        m_dwTraceMask = end == value || errno == ERANGE || v < INT_MIN || v > INT_MAX ? 0 : static_cast<unsigned int>(v);
    }
}

void CApplication::AddUntrustedModule(const char *module)
{
    CStringA trusted = trustedModulePath(module);
    if (trusted.IsEmpty()) {
        Trace(TraceError, 0,
              "Модуль PKCS#11 '%s' из пользовательского конфигурационного файла отклонён: файл и его папки должны принадлежать root "
              "и быть закрыты для записи группе и остальным",
              module);
        return;
    }
    AddPKCS11Module(trusted);
}

bool CApplication::GetParameterValue(const char *name, CStringA &value) const
{
    return name && m_mapParams.Lookup(name, value);
}

bool CApplication::AddKeyFolder(const char *path)
{
    if (!path || !*path || CEtc::listFindString(m_listPaths, path, false))
        return false;
    return m_listPaths.AddTail(CStringA(path)) != nullptr;
}

bool CApplication::AddPKCS11Module(const char *module)
{
    if (!module || !*module || CEtc::listFindString(m_listPKCS11, module, false))
        return false;
    return m_listPKCS11.AddTail(CStringA(module)) != nullptr;
}

void CApplication::Trace(unsigned int level, unsigned int indentation, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    TraceV(level, indentation, format, args);
    va_end(args);
}

void CApplication::TraceV(unsigned int level, unsigned int indentation, const char *format, va_list args)
{
    unsigned int active = level & m_dwTraceMask;
    if (!active || !format)
        return;
    CStringA formatted;
    formatted.FormatV(format, args);
    // A line's own end is the trace's to write.
    std::string message(static_cast<const char *>(formatted), static_cast<size_t>(formatted.GetLength()));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (message.empty())
        return;
    CStringA line;
    if (indentation > kMaxTraceTab)
        indentation = kMaxTraceTab;
    line = CStringA('\t', static_cast<int>(indentation));
    if (active & TraceWarning)
        line += "Warning! ";
    else if (active & TraceError)
        line += "Error! ";
    // The texts name devices, containers and files, which anyone may have
    // named: on the terminal their control characters would act on it.
    line += vrt::console::printableText(message).c_str();
    if (m_dwTraceMask & (TraceInfo | TraceWarning | TraceError)) {
        CStringA out = line + "\r\n";
        fwrite(static_cast<const char *>(out), 1, static_cast<size_t>(out.GetLength()), stdout);
        fflush(stdout);
    }
    int priority = (active & TraceInfo) ? LOG_INFO : (active & TraceWarning) ? LOG_WARNING : (active & TraceError) ? LOG_ERR : LOG_DEBUG;
    // Never waits on the system log: the trace runs under the callers'
    // locks. Never destroyed, since the devices' statics may trace at exit,
    // and not on the heap either: a service unloads this library, and a
    // heap object would outlive the only pointer to it.
    alignas(vrt::systemlog::Sender) static unsigned char place[sizeof(vrt::systemlog::Sender)];
    static vrt::systemlog::Sender *const systemLog = new (place) vrt::systemlog::Sender(kSyslogIdent, true);
    systemLog->write(priority, static_cast<const char *>(line));
}

unsigned int CApplication::TraceTab(int delta)
{
    unsigned int current = m_nTraceTab;
    long next = static_cast<long>(m_nTraceTab) + delta;
    m_nTraceTab = next < 0 ? 0 : next > static_cast<long>(kMaxTraceTab) ? kMaxTraceTab : static_cast<unsigned int>(next);
    return current;
}
