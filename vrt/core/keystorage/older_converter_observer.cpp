/*
 * Turns the end of a conversion into one printed outcome. A failure is logged and reported as
 * 1086; a success opens the storage, adds the record with its suffix and reports how far that got.
 * Each path through the two callbacks calls result exactly once, and result does all the printing.
 */
#include "keystorage/older_converter_observer.h"

#include "keystorage/key_storage.h"
#include "log/log.h"
#include "messages/catalogue.h"
#include "messages/error_codes.h"

#include <iostream>
#include <memory>

namespace {

constexpr int kOlderKeyNotWritten = 1009;
constexpr int kOlderWrongPassword = 1086;
constexpr int kOlderStorageNotOpened = 1087;
constexpr int kOlderIdNotFound = 1097;

} // namespace

VarmondeKeyContainerConverterObserver::VarmondeKeyContainerConverterObserver(int storageType,
                                                                             const std::string &storagePath,
                                                                             const std::string &suffix,
                                                                             const std::string &storageArgument)
    : storageType(storageType), storagePath(storagePath), suffix(suffix), storageArgument(storageArgument)
{
}

VarmondeKeyContainerConverterObserver::~VarmondeKeyContainerConverterObserver() = default;

void VarmondeKeyContainerConverterObserver::onKeyContainerConvertError(Error code)
{
    // The converter's own code goes only to the log: the user gets the text of 1086 whatever the
    // cause.
    vrt::log::error("Key container conversion failed (%d)") % static_cast<int>(code);
    result(kOlderWrongPassword);
}

void VarmondeKeyContainerConverterObserver::onKeyContainerConvertSuccess(const std::string &container)
{
    if (storageType == IBUTTON && askiButton() != 0) {
        result(kOlderIdNotFound);
        return;
    }
    PContext context(pContext);
    // Close is the deleter, so an opened storage is closed on every way out, and a null result of
    // Open leaves nothing to close.
    std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
        KeyStorage::Open(context, storagePath, storageArgument, storageType), &KeyStorage::Close);
    if (!storage) {
        result(kOlderStorageNotOpened);
        return;
    }
    // The only copy of the record and its suffix: the container overwrites
    // it whatever the outcome.
    SecContainer data;
    data.append(reinterpret_cast<const uint8_t *>(container.data()), container.size());
    data.append(reinterpret_cast<const uint8_t *>(suffix.data()), suffix.size());
    const int added = storage->Add(data);
    // The storage is closed before the outcome is printed. Slot 0 is a success, so only a negative
    // index counts as not written.
    storage.reset();
    result(added < 0 ? kOlderKeyNotWritten : 0);
}

void VarmondeKeyContainerConverterObserver::result(int code)
{
    if (code == 0)
        std::cout << vrt::messages::import_key_success();
    else
        std::cout << vrt::messages::error_string(code);
    std::cout << std::endl;
}
