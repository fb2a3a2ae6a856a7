// The older protocol's version: it chooses the hash family of the mutual
// authentication (0 and 2: GOST R 34.11-94, 1: GOST R 34.11-2012).
#pragma once

namespace V3Proto {

enum ProtoVersion : int { ProtoVersion0 = 0, ProtoVersion1 = 1, ProtoVersion2 = 2 };

} // namespace V3Proto
