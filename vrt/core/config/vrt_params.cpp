#include "config/vrt_params.h"

// Out of line so that the record's code lives once, in the library.
VrtParamsStruct::VrtParamsStruct() = default;
