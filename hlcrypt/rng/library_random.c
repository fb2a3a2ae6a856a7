/* The library's own generator: the state that a null generator pointer
 * names, started and stopped with the library. */
#include "random_internal.h"

static random_ctx_t library_random;

random_ctx_t *random_library_ctx(void) { return &library_random; }

hlcStatus_t hlcpRandomInit(struct hlcpInstance_st *instance)
{
    if (!instance)
        return HLC_STATUS_BAD_ARGUMENT;
    return random_init(&library_random);
}

void hlcpRandomCleanup(void) { random_cleanup(&library_random); }
