// The console observer of a conversion of an older-format key container:
// the converted key record, followed by a suffix, goes into a key storage
// and the outcome is printed once.
#pragma once

#include "certreq/save_key_processor.h"
#include "vrtcore_export.h"

#include <crypto/cryptofactory.h>

#include <string>

class VRTCORE_API VarmondeKeyContainerConverterObserver : public V3Proto::KeyContainer::Observer,
                                                           public SaveKeyProcessor {
public:
    // The strings are kept by reference: the caller keeps them alive for the
    // observer's whole life. storagePath and storageArgument are the first
    // and second texts KeyStorage::Open takes.
    VarmondeKeyContainerConverterObserver(int storageType, const std::string &storagePath,
                                          const std::string &suffix, const std::string &storageArgument);
    ~VarmondeKeyContainerConverterObserver() override;

    void onKeyContainerConvertSuccess(const std::string &container) override;
    void onKeyContainerConvertError(Error code) override;
    // 0: "Key successfully imported"; any other code: its error text.
    void result(int code) override;

private:
    int storageType;
    const std::string &storagePath;
    const std::string &suffix;
    const std::string &storageArgument;
};
