// The GOST R 34.10-2001 signature context with VKO key agreement (the shared
// GOST layer), compiled under libcipherkit's names.
#include "core/gost_impl.h"

#include "core/gostlayer_binding.h"

#include "gostlayer_sig.ipp"
