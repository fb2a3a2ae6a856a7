/* The library's own random generator. The generator itself arrives with the
 * random module; until then start-up has nothing to start here. */
#include "../base/internal.h"

hlcStatus_t hlcpRandomInit(void) { return HLC_STATUS_OK; }
void hlcpRandomCleanup(void) {}
