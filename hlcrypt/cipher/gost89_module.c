/* Start-up of the GOST 28147-89 module. The S-box tables arrive with the
 * block ciphers; until then there is nothing to expand. */
#include "../base/internal.h"

hlcStatus_t gost89_init(void) { return HLC_STATUS_OK; }
void gost89_cleanup(void) {}
