// The shared GOST layer's hash contexts, compiled under the name legacyV3proto.
#include "crypto/legacy/gostlayer_binding.h"

#include "gostlayer_hash.ipp"
