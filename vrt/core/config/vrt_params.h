// The client's default parameters: the session block that the
// configuration's PARAMETERS element fills, the default account, the key
// storage type and the fixed folders of keys, certificates and CRLs.
#pragma once

#include "config/session_params.h"
#include "vrtcore_export.h"

#include <cstdint>
#include <string>

struct VRTCORE_API VrtParamsStruct : _session_params {
    VrtParamsStruct();

    std::string def_account;            // DEF_ACCOUNT
    std::string key = "RUTOKEN";        // KEY
    std::string key_dir = "/etc/vrt/key";
    std::string user_cert_dir = ".vrt/cert/user"; // under the user's home
    std::string ca_cert_dir = "/etc/vrt/cert/ca";
    std::string res_cert_dir = ".vrt/cert/res";   // under the user's home
    std::string tls_ca_cert_dir = "/etc/vrt/cert/tlsca";
    std::string user_crl_dir = ".vrt/cert/crl";   // under the user's home
    std::string crl_dir = "/etc/vrt/cert/crl";
    std::string as_cert_dir = "/root/.vrt/cert/as";
    // Kept in memory only; no element holds it.
    uint32_t tail_value = 10485760;
};
