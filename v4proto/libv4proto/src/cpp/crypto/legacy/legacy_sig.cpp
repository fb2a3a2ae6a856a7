// The shared GOST layer's signature context, compiled under the name legacyV3proto.
#include "crypto/legacy/gostlayer_binding.h"

#include "gostlayer_sig.ipp"
