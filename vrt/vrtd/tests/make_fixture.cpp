// The connecting user's files for the VPN service's end-to-end runs, made
// inside the daemons' sandbox (VrtdSandbox::makeUser runs it once the
// account database names the user): the configuration with a certificate
// account whose server is the access-server stand-in, the user's
// certificate with the slot of its key container, the stand-in's CA and
// server certificate in the user's stores, and the general settings (no
// CRL fetches: the sandbox has no network to reach a distribution point).
//
//   make_fixture PORT USER.pem USER.key CA.p7b SERVER.pem [ACCOUNT [SERVERS]]
//
// SERVERS (1 when not given) is how many times the account lists the server.
//
// ACCOUNT is the local account whose files they are (VrtdSandbox::kUser
// when not given).
#include "vrtd_sandbox.h"

#include "ProfileData.h"

#include "certs/cert_chain.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "config/config.h"
#include "key_records.h"
#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "settings/general_settings.h"
#include "settings/personals.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using vrt::test::VrtdSandbox;

SecContainer secOf(const std::vector<char> &v)
{
    const auto *p = reinterpret_cast<const unsigned char *>(v.data());
    return SecContainer(p, p + v.size());
}

SecContainer fileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return secOf(std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

SecContainer derOf(const std::string &pem)
{
    const std::string out = std::filesystem::temp_directory_path() / "make_fixture.der";
    if (vrt::test::runOpenssl({"x509", "-in", pem, "-outform", "DER", "-out", out}).status != 0)
        return {};
    SecContainer bytes = fileBytes(out);
    std::filesystem::remove(out);
    return bytes;
}

SecContainer le32(uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    return SecContainer(b, b + 4);
}

bool fail(const std::string &what)
{
    std::fprintf(stderr, "make_fixture: %s\n", what.c_str());
    return false;
}

struct Pki {
    std::string userPem, userKey, caBundle, serverPem;
};

bool make(uint16_t port, const Pki &pki, const std::string &name, int listed)
{
    Context owner(name);
    PContext ctx(owner);
    for (int t = CertStorage::CT_USER; t <= CertStorage::CT_CRL; ++t) {
        std::unique_ptr<CertStorage> s(CertStorage::Open(ctx, static_cast<CertStorage::CertType>(t)));
        if (!s)
            return fail("no certificate store of type " + std::to_string(t));
        std::filesystem::create_directories(s->baseFolder());
    }

    std::unique_ptr<KeyStorage> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH));
    if (!keys)
        return fail("no key folder");
    SecContainer container = secOf(vrt::test::pkcs15ContainerOf(pki.userKey, VrtdSandbox::kKeyPassword));
    const int keySlot = keys->Add(container);
    if (keySlot < 0)
        return fail("the key container was not stored");

    std::unique_ptr<CertStorage> users(CertStorage::Open(ctx, CertStorage::CT_USER));
    const int certSlot = users->Add(derOf(pki.userPem), &ctx);
    if (certSlot < 0)
        return fail("the user's certificate was not stored");
    CertMetadata meta(std::vector<CertMetadata::Record>{
        {vrt::ProfileData::MetaIndex, le32(static_cast<uint32_t>(keySlot))},
        {vrt::ProfileData::MetaStorageType, le32(DEVICE_PATH)}});
    if (users->SetMeta(meta, certSlot, &ctx) != 0)
        return fail("the certificate's key slot was not stored");

    vrt::CertChain ca(ctx, fileBytes(pki.caBundle), CertStorage::CT_CA);
    if (ca.Store() < 0)
        return fail("the CA was not stored");
    std::unique_ptr<CertStorage> servers(CertStorage::Open(ctx, CertStorage::CT_AS));
    if (servers->Add(derOf(pki.serverPem), &ctx) < 0)
        return fail("the server certificate was not stored");

    std::ofstream(GeneralSettings::kPath) << R"({"cert_check_against_crl": false, "cert_ask_for_adding": false})";

    Personals user(name, "");
    std::filesystem::create_directories(std::filesystem::path(user.cfgPath).parent_path());
    std::ofstream(user.cfgPath) << "<CONFIG>\n</CONFIG>\n";
    _Account account(VrtdSandbox::kAccount);
    account.user = name;
    account.authType = 0;
    char slot[16];
    std::snprintf(slot, sizeof slot, "%x", certSlot);
    account.cert = slot;
    ConnectionConfigStruct server;
    server.name = "stand-in";
    server.serverAddressText = VrtdSandbox::kStandInAddress;
    server.tcp = true;
    server.tcpPort = server.udpPort = port;
    account.params = server;
    account.params.rasVersion = 4;
    // A refusal ends the connect at once instead of after the retries.
    account.params.connectTryCount = 0;
    account.params.connectTryInterval = 0;
    account.connections.assign(static_cast<size_t>(listed), server);
    account.presenceMask = _Account::User | _Account::AuthType | _Account::RasVersion | _Account::Cert |
                           _Account::ConnectTryCount | _Account::ConnectTryInterval | _Account::ConnectionType;
    if (Config(user.cfgPath).AddAccount(account) != 0)
        return fail("the account was not stored");
    _Account stored(VrtdSandbox::kAccount);
    if (Config(user.cfgPath).GetAccount(stored) != 0 || stored.connections.size() != static_cast<size_t>(listed) ||
        stored.connections[0].tcpPort != port)
        return fail("the stored account lost its server");
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6 || argc > 8) {
        std::fprintf(stderr, "usage: %s PORT USER.pem USER.key CA.p7b SERVER.pem [ACCOUNT [SERVERS]]\n", argv[0]);
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    if (port <= 0 || port > 65535)
        return fail("bad port"), 2;
    const long servers = argc == 8 ? std::strtol(argv[7], nullptr, 10) : 1;
    if (servers < 1 || servers > 8)
        return fail("bad server count"), 2;
    return make(static_cast<uint16_t>(port), Pki{argv[2], argv[3], argv[4], argv[5]},
                argc >= 7 ? argv[6] : VrtdSandbox::kUser, static_cast<int>(servers))
               ? 0
               : 1;
}
