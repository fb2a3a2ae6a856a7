// The storage library's plain interface (edo_*), as the library's own code
// sees it.
#pragma once

#include "storage/edo.h"
