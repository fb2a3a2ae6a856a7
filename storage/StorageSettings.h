// Built-in defaults of the storage library. Stored containers and tokens in
// the field depend on these values: change them only through the parameters
// of the same names (libstorage.ini or edo_SetParameterValue).
#pragma once

// Token model = PIN tried before asking the user; "~default~" serves every
// model without an entry. Replaced as a whole by the parameter DefaultPINCodes.
constexpr const char kDefaultPINCodes[] = "~default~=40917253;PRO=5038172946;eToken GOST=5038172946;"
                                          "JaCarta GOST 2.0=5038172946;JaCarta DS=5038172946;JaCarta Laser=64206420";

// Token models that need the user logged in before a certificate is written
// (parameter WriteCertModels).
constexpr const char kDefaultWriteCertModels[] = "eToken GOST;JaCarta GOST 2.0;JaCarta DS;ESMART Token";

// Identity of the library's lines in the system log.
constexpr const char kSyslogIdent[] = "storage.exe";

// The parameters file: beside the program, the system-wide one, then the user's.
constexpr const char kParamsFileName[] = "libstorage";
constexpr const char kParamsFileExtension[] = "ini";
constexpr const char kSystemParamsFile[] = "/opt/halderin/storage/etc/libstorage.ini";
constexpr const char kUserParamsFolder[] = ".storage/";

// Smart-card PINs tried before asking the user while DefaultPIN is on: the
// user PIN (primary) and the administrator PIN of each card family.
constexpr const char kSCardETokenUserPIN[] = "5038172946";
constexpr const char kSCardETokenAdminPIN[] = "2615083749";
constexpr const char kSCardRutokenUserPIN[] = "40917253";
constexpr const char kSCardRutokenAdminPIN[] = "19360582";
