// Symbols of libv3proto's interface; everything else stays hidden.
#pragma once

#define V3PROTO_API __attribute__((visibility("default")))
