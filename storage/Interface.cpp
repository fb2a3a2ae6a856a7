#include "Interface.h"

#include "Application.h"

#include <atomic>

namespace {

std::atomic<unsigned int> g_lastError{0};

// A program that loads the library never calls ExitInstance itself.
__attribute__((destructor)) void storageUnload()
{
    if (CApplication::IsInstanceRunning())
        theApp.ExitInstance();
}

} // namespace

extern "C" {

unsigned int edo_Initialize(void)
{
    if (!CApplication::IsInstanceRunning())
        theApp.InitInstance(); // calls back here once it has run
    g_lastError.store(0, std::memory_order_relaxed);
    return 0;
}

void edo_SetLastError(unsigned int code) { g_lastError.store(code, std::memory_order_relaxed); }

unsigned int edo_GetLastError(void) { return g_lastError.load(std::memory_order_relaxed); }

}
