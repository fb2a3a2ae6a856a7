/*
 * Stands in for absent hardware: can_be_used() gives false, which sends fillEntropyV4 to the
 * keyboard, and askiButton polls a virtual check that a derived class can override.
 */
#include "entropy/hardware_hooks.h"

#include "messages/catalogue.h"

#include <iostream>
#include <sys/select.h>

namespace {
constexpr int kModuleUnreachable = -1601;
constexpr int kAttachTries = 10000;
} // namespace

namespace tarnvik {

bool can_be_used() { return false; }

int fill_entropy_v4(V4MaskedSecContainer &, std::shared_ptr<crypto::randomInterface>, std::function<void(int)>)
{
    return kModuleUnreachable;
}

int clear_passwords() { return kModuleUnreachable; }

} // namespace tarnvik

int iButtonUi::askiButton() const
{
    if (checkiButton() == 0)
        return 0;
    std::cout << vrt::messages::touch_reader() << std::endl;
    for (int i = 0; i < kAttachTries; ++i) {
        if (checkiButton() == 0)
            return 0;
        // Rebuilt each round because Linux select() overwrites the timeout; 10000 rounds take at
        // least a second.
        timeval tv{0, 100};
        select(0, nullptr, nullptr, nullptr, &tv);
    }
    return -1;
}

int iButtonUi::checkiButton() const { return -1; }
