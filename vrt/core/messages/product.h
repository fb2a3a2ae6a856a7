// The release and the maker's endpoints that the program information shows.
#pragma once

namespace vrt::messages::product {

// The release numbers come from the build (the project version); the fourth
// is the build number.
#ifndef VRT_VERSION_MAJOR
#define VRT_VERSION_MAJOR 1
#define VRT_VERSION_MINOR 1
#define VRT_VERSION_PATCH 0
#endif
#ifndef VRT_VERSION_BUILD
#define VRT_VERSION_BUILD 0
#endif

inline constexpr int kVersion[4] = {VRT_VERSION_MAJOR, VRT_VERSION_MINOR, VRT_VERSION_PATCH, VRT_VERSION_BUILD};
// The protection class of the release.
inline constexpr char kProtectionClass[] = "KC1";
inline constexpr char kWebsite[] = "https://www.varmonde.example";
inline constexpr char kSupportEmail[] = "support@varmonde.example";

} // namespace vrt::messages::product
