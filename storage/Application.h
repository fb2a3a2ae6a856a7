// The storage library's one application object: flags, trace, parameter
// tables, the device list of the interface and the extra key folders and
// PKCS#11 modules. The library takes no locks: calls into it must not overlap.
#pragma once

#include "List.h"
#include "Map.h"
#include "String.h"

#include <cstdarg>

class CDevice;

class CApplication {
public:
    enum : unsigned int {
        FlagDevicesBuilt = 0x2,
        FlagDefaultPIN = 0x4,
        FlagIgnoreCryptoPro = 0x8,
    };
    // Trace levels: bits of the trace mask.
    enum : unsigned int {
        TraceInfo = 0x01,
        TraceWarning = 0x02,
        TraceError = 0x04,
        TraceProgress = 0x10,
        TraceCalls = 0x20,
        TraceDetails = 0x40,
    };
    static constexpr unsigned int kMaxTraceTab = 32;

    CApplication();
    virtual ~CApplication();
    CApplication(const CApplication &) = delete;
    CApplication &operator=(const CApplication &) = delete;

    bool InitInstance();
    int ExitInstance();
    // True between InitInstance and ExitInstance.
    static bool IsInstanceRunning();

    void InitParameters();
    void InitParamValues(const char *text, unsigned int length, char assign, char lineSeparator);
    static void mapAddParam(const char *section, unsigned int sectionLength, const char *key, unsigned int keyLength,
                            const char *value, unsigned int valueLength, void *application);
    void SetParameterValue(const char *name, const char *value);
    bool GetParameterValue(const char *name, CStringA &value) const;

    // Registers a key folder or a PKCS#11 module unless it is empty or
    // already listed (case-insensitive); false when it was not added.
    bool AddKeyFolder(const char *path);
    bool AddPKCS11Module(const char *module);

    void Trace(unsigned int level, unsigned int indentation, const char *format, ...) __attribute__((format(printf, 4, 5)));
    void TraceV(unsigned int level, unsigned int indentation, const char *format, va_list args);
    unsigned int TraceTab(int delta);

    unsigned int m_dwFlags = FlagDefaultPIN;
    unsigned int m_dwTraceMask = 7;
    unsigned int m_nTraceTab = 0;
    CMap<CStringA, const char *, CStringA, const char *> m_mapParams{10};
    CList<CDevice *> m_listDevices;
    CStringList m_listPaths;
    CStringList m_listPKCS11;
    CMap<CStringA, const char *, CStringA, const char *> m_mapDefaultPINs{10};
    CMap<CStringA, const char *, bool, bool> m_mapWriteCertModels{10};
    CStringA m_strErrorDescription;
    CStringA m_strPresetPIN;

private:
    void AddUntrustedModule(const char *module);

    // Set while a user's own parameters file is applied in an elevated process.
    bool m_bUserFileElevated = false;
};

extern CApplication theApp;
