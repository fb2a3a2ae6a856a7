/* Preloaded into a program under test: opens the library that VRT_KEEP_LOADED
 * names, local to itself and never to be unloaded. The program's own dlopen of
 * that file later gets this copy, and its dlclose leaves the library mapped
 * to the end, where LeakSanitizer names the frames of a leak by the
 * libraries mapped then. Opened locally, the library's symbols do not stand
 * in for those of other libraries, as they would if it were preloaded
 * itself (a PKCS#11 module would take calls meant for the module it wraps). */
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((constructor)) static void keepLoaded(void)
{
    const char *file = getenv("VRT_KEEP_LOADED");
    if (file && *file)
        dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}
