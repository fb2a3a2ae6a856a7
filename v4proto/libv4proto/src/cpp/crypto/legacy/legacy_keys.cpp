// The shared GOST layer's keys and cipher contexts, compiled under the name legacyV3proto.
#include "crypto/legacy/gostlayer_binding.h"

#include "gostlayer_keys.ipp"
