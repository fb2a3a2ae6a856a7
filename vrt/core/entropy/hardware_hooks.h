// Hardware hooks that this system leaves empty: the trusted-boot module that
// could supply a key seed, and the iButton identifier prompt.
#pragma once

#include "vrtcore_export.h"

#include <functional>
#include <memory>

class V4MaskedSecContainer;
namespace crypto {
class randomInterface;
}

namespace tarnvik {
// The module is never present: false, and -1601 (module unreachable) from
// the others, with the seed untouched.
VRTCORE_API bool can_be_used();
VRTCORE_API int fill_entropy_v4(V4MaskedSecContainer &seed, std::shared_ptr<crypto::randomInterface> random,
                                std::function<void(int)> progress);
VRTCORE_API int clear_passwords();
} // namespace tarnvik

// Mixed into the key-saving and request classes; the GUI overrides it.
class VRTCORE_API iButtonUi {
public:
    iButtonUi() = default;
    // 0 once an identifier is attached; otherwise asks the user and polls
    // 10000 times, 100 microseconds apart, before giving -1.
    virtual int askiButton() const;
    // 0 when an identifier is present; this system has no reader: -1.
    virtual int checkiButton() const;

protected:
    ~iButtonUi() = default;
};
