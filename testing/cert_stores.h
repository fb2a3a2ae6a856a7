// The certificate stores of the user root for the tests of the certificate
// code (core, GUI models): the stores' real folders, which a test only
// touches inside its own mount namespace with a tmpfs over /etc/vrt and
// root's home. Header-only: the including test links libvrtcore.
#pragma once

#include "certs/cert_chain.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "keystorage/context.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace vrt::test {

inline Context &rootContext()
{
    static Context ctx("root");
    return ctx;
}

inline std::vector<char> readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline SecContainer sec(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}

// Adds the bytes as they are to a slot of root's storage; the slot index.
inline int addRaw(CertStorage::CertType type, const std::vector<char> &bytes)
{
    PContext ctx(rootContext());
    std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, type));
    return storage ? storage->Add(sec(bytes), &ctx) : -1;
}

// Imports a CA certificate as the product does (a bundle of one per slot).
inline int importCa(const std::vector<char> &bytes)
{
    PContext ctx(rootContext());
    vrt::CertChain chain(ctx, sec(bytes), CertStorage::CT_CA);
    return chain.Store();
}

// The folders of every storage of root, which the storages expect to exist.
inline void makeStorageFolders()
{
    PContext ctx(rootContext());
    for (int t = CertStorage::CT_USER; t <= CertStorage::CT_CRL; ++t) {
        std::unique_ptr<CertStorage> storage(CertStorage::Open(ctx, static_cast<CertStorage::CertType>(t)));
        if (storage)
            std::filesystem::create_directories(storage->baseFolder());
    }
}

// Puts `der` as the certificate of slot `slot` of the storage folder
// `folder` below `home` (relative, as ".vrt/cert/user"), as an account's
// own program leaves it: every folder made there, and the file, given to
// `owner`. False when a step failed.
inline bool putCertificate(const std::string &home, const std::string &folder, int slot, const std::vector<char> &der,
                           uid_t owner)
{
    char name[16];
    std::snprintf(name, sizeof name, "/%04x", slot);
    const std::filesystem::path slotFolder = home + "/" + folder + name;
    std::error_code error;
    std::filesystem::create_directories(slotFolder, error);
    std::ofstream(slotFolder / "cert", std::ios::binary).write(der.data(), static_cast<std::streamsize>(der.size()));
    if (error || std::filesystem::file_size(slotFolder / "cert", error) != der.size())
        return false;
    for (std::filesystem::path p = slotFolder / "cert"; p.string().size() > home.size(); p = p.parent_path())
        if (lchown(p.c_str(), owner, owner) != 0)
            return false;
    return true;
}

// The metadata record `type` of the certificate in `slot` of the user
// storage of `owner`'s user, "<none>" without one.
inline std::string userMetaRecord(Context &owner, int slot, int32_t type)
{
    PContext ctx(owner);
    std::unique_ptr<CertStorage> store(CertStorage::Open(ctx, CertStorage::CT_USER));
    CertMetadata meta(std::vector<CertMetadata::Record>{});
    if (!store || store->GetMeta(meta, slot) != 0)
        return "<none>";
    for (const auto &r : meta.records)
        if (r.type == type)
            return std::string(r.value.begin(), r.value.end());
    return "<none>";
}

} // namespace vrt::test
