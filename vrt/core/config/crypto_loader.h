// The once-per-process start and stop of the older tunnel protocol library
// and its crypto provider: the services call init at start-up and destroy
// at shut-down, the client command engine when it is made and destroyed.
#pragma once

#include "vrtcore_export.h"

#include <memory>

namespace vrt::config::detail {

// The library's two entry points; tests put counting stand-ins in their
// place (and the once-guards back to their first state). Null: the library.
struct CryptoLibrary {
    void (*initialize)() = nullptr;
    void (*deinitialize)() = nullptr;
};
void setCryptoLibrary(const CryptoLibrary &library);

} // namespace vrt::config::detail

class VRTCORE_API CryptoLoader {
public:
    // Starts the library once per process; concurrent callers wait for the
    // one that does the work. A start that fails stops the library again
    // and throws; the next init tries once more.
    static void init();
    // Stops it once per process (at exit when never called).
    static void destroy();
    // Stops and starts the library again. Must not overlap another call of
    // this class.
    static void reinit();

private:
    friend void vrt::config::detail::setCryptoLibrary(const vrt::config::detail::CryptoLibrary &);
    struct Holder;
    static std::shared_ptr<Holder> detail;
};
