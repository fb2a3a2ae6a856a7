// The public interface of libv3proto, the older tunnel protocol's client.
#pragma once

#include "client.h"
#include "v3proto_library.h"
#include "v3proto_monitors.h"
#include "v3proto_types.h"
