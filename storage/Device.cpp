/*
 * Keeps a device's container list and its cached texts, while the virtual methods supply the names
 * and entries. RefreshListContainers rebuilds the list from the device's enumeration and sets
 * FlagContainersListed; ClearListContainers deletes the containers and clears the flag. Pointers
 * and positions taken from the list are invalid after either call.
 */
#include "Device.h"

#include "Application.h"
#include "Etc.h"
#include "linux.h"

#include <strings.h>

int (*CDevice::s_pfnGetPINCode)(const char *, CStringA &) = nullptr;

// The empty text tells GetCRC that nothing has been computed yet.
CDevice::CDevice(Etypes type) : m_dwType(type), m_szCRC{} {}

CDevice::~CDevice() { ClearListContainers(); }

void CDevice::ClearListContainers() const
{
    // GetNext moves pos on before the container is deleted.
    for (POSITION pos = m_listContainers.GetHeadPosition(); pos;)
        delete m_listContainers.GetNext(pos);
    m_listContainers.RemoveAll();
    m_dwFlags &= ~FlagContainersListed;
}

void CDevice::RefreshListContainers() const
{
    ClearListContainers();
    theApp.Trace(CApplication::TraceProgress, theApp.TraceTab(+1), "Обновление списка контейнеров для устройства '%s'...",
                 static_cast<const char *>(GetName()));
    // Runs until the cookie is 0 without leaving early, since the device frees its enumeration
    // state only at the end.
    for (unsigned long cookie = ReadContainerNext(0); cookie; cookie = ReadContainerNext(cookie)) {
        CContainer *container = GetContainerInfo(cookie);
        if (!container)
            continue;
        // The traces below must not replace the outcome the device left.
        unsigned int error = GetLastError();
        // Identifiers are CRC-16 texts: two names can share one, and then
        // lookups by identifier reach only the first of them.
        const char *crc = container->GetCRC();
        // Done before the container joins the list, or it would match itself.
        for (POSITION pos = m_listContainers.GetHeadPosition(); pos;) {
            const CContainer *other = m_listContainers.GetNext(pos);
            if (strcasecmp(other->GetCRC(), crc) == 0) {
                theApp.Trace(CApplication::TraceWarning, theApp.m_nTraceTab,
                             "Контейнеры '%s' и '%s' устройства '%s' имеют один идентификатор %s: доступен только первый",
                             static_cast<const char *>(other->GetID()), static_cast<const char *>(container->GetID()),
                             static_cast<const char *>(GetName()), crc);
                break;
            }
        }
        // The list owns what it accepts; a refused container is freed here.
        if (!m_listContainers.AddTail(container))
            delete container;
        SetLastError(error);
    }
    // Set for an empty list too: no containers is also a valid result.
    m_dwFlags |= FlagContainersListed;
    unsigned int error = GetLastError();
    theApp.Trace(CApplication::TraceProgress, theApp.TraceTab(-1), "...выбрано контейнеров: %u", m_listContainers.GetCount());
    SetLastError(error);
}

const char *CDevice::GetCRC() const
{
    if (!m_szCRC[0]) {
        CStringA id = GetID();
        CEtc::txtCalcCRC(id, static_cast<unsigned int>(id.GetLength()), false, m_szCRC);
    }
    return m_szCRC;
}

const char *CDevice::GetNameText() const
{
    // A separate flag, because the name itself may be empty.
    if (!m_bNameText) {
        m_strNameText = GetName();
        m_bNameText = true;
    }
    return m_strNameText;
}

void CDevice::ClearListDevices(CList<CDevice *> &list)
{
    for (POSITION pos = list.GetHeadPosition(); pos;)
        delete list.GetNext(pos);
    list.RemoveAll();
}

int CDevice::GetPINCode(const char *text, CStringA &pin)
{
    if (!s_pfnGetPINCode)
        return 1;
    return s_pfnGetPINCode(text, pin);
}
