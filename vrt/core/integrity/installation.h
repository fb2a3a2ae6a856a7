// The ready-made integrity operations: the system files' reference
// checksums, the check of the installed client and system files with its
// result code and result list, and the check of a distribution folder
// against the ".csum" lists it carries.
#pragma once

#include "integrity/control.h"
#include "integrity/search.h"
#include "vrtcore_export.h"

#include <memory>
#include <string>

namespace vrt::integrity {

// Where the installation keeps its lists and system files. The operations
// without this argument use the installed locations; tests and benchmarks
// point them elsewhere.
struct InstallPaths {
    std::string origList = "/etc/vrt/.orig.csum";
    std::string systemList = "/etc/vrt/.system.csum";
    std::string resultList = "/etc/vrt/filelist.json";
    std::string currentList = "/etc/vrt/filelist.current";
    std::string bootDir = "/boot";
    std::string defconfig = "/etc/vrt/defconfig";
    std::string storageIni = "/opt/halderin/storage/etc/libstorage.ini";
};

// Result codes of check().
constexpr int kIntegrityTrusted = 0;
constexpr int kClientFilesFailed = 1032;
constexpr int kBothFailed = 1033;
constexpr int kSystemFilesFailed = 1901;

VRTCORE_API std::shared_ptr<Computer> create_computer();
// Chained, 1024-byte reads.
VRTCORE_API bool compute(Container &container);
VRTCORE_API bool check(Container &container);

VRTCORE_API void list_system_files(Container &container);
VRTCORE_API void list_system_files(Container &container, const InstallPaths &paths);

// Recomputes and stores the system files' reference list; false, leaving the
// old list, when a file cannot be read or the list cannot be written.
VRTCORE_API bool compute();
VRTCORE_API bool compute(const InstallPaths &paths);

// Checks the client and system files against their reference lists, logs the
// outcome and writes the result list; returns 0, 1032, 1901 or 1033.
VRTCORE_API int check();
VRTCORE_API int check(const InstallPaths &paths);

// "Check <checksum> [<state>] : <path>" at NOTICE.
VRTCORE_API void print(const Component &component);

class VRTCORE_API DistControl {
public:
    DistControl();
    explicit DistControl(std::shared_ptr<Computer> computer);

    // Reads every ".csum" list that `search` collected (each file is looked
    // for beside its list) and checks every file on its own. False when no
    // list names a file, when a file fails, or when a list is damaged.
    bool check(Container &container);
    bool check();

    Search search;
    Control control;
};

} // namespace vrt::integrity
