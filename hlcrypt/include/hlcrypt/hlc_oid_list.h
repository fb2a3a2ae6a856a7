/* Object identifiers the library knows, in lookup order: C name, text name,
 * dotted value, the type of the value the OID defines (or none), DER content
 * octets. Each entry becomes an exported record hlcASNOid<C name>. */
HLC_OID(id_tc26_gost3410_12_256, "id-tc26-gost3410-12-256", "1.2.643.7.1.1.1.1", HLC_OID_TYPE(X509GostR3410_2012_PublicKeyParameters),
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01)
HLC_OID(id_tc26_gost3410_12_512, "id-tc26-gost3410-12-512", "1.2.643.7.1.1.1.2", HLC_OID_TYPE(X509GostR3410_2012_PublicKeyParameters),
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02)
HLC_OID(id_tc26_gost3411_12_256, "id-tc26-gost3411-12-256", "1.2.643.7.1.1.2.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x02)
HLC_OID(id_tc26_gost3411_12_512, "id-tc26-gost3411-12-512", "1.2.643.7.1.1.2.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x02, 0x03)
HLC_OID(id_tc26_signwithdigest_gost3410_12_94, "id-tc26-signwithdigest-gost3410-12-94", "1.2.643.7.1.1.3.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x01)
HLC_OID(id_tc26_signwithdigest_gost3410_12_256, "id-tc26-signwithdigest-gost3410-12-256", "1.2.643.7.1.1.3.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x02)
HLC_OID(id_tc26_signwithdigest_gost3410_12_512, "id-tc26-signwithdigest-gost3410-12-512", "1.2.643.7.1.1.3.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x03, 0x03)
HLC_OID(id_tc26_gost_3410_12_512_paramSetTest, "id-tc26-gost-3410-12-512-paramSetTest", "1.2.643.7.1.2.1.2.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x00)
HLC_OID(id_tc26_gost_3410_12_512_paramSetA, "id-tc26-gost-3410-12-512-paramSetA", "1.2.643.7.1.2.1.2.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x01)
HLC_OID(id_tc26_gost_3410_12_512_paramSetB, "id-tc26-gost-3410-12-512-paramSetB", "1.2.643.7.1.2.1.2.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x01, 0x02, 0x02)
HLC_OID(id_tc26_gost_28147_param_Z, "id-tc26-gost-28147-param-Z", "1.2.643.7.1.2.5.1.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01)
HLC_OID(id_at_commonName, "id-at-commonName", "2.5.4.3", HLC_OID_TYPE(X509X520CommonName),
        0x55, 0x04, 0x03)
HLC_OID(id_at_surname, "id-at-surname", "2.5.4.4", HLC_OID_TYPE(X509X520Name),
        0x55, 0x04, 0x04)
HLC_OID(id_at_serialNumber, "id-at-serialNumber", "2.5.4.5", HLC_OID_TYPE(X509X520SerialNumber),
        0x55, 0x04, 0x05)
HLC_OID(id_at_countryName, "id-at-countryName", "2.5.4.6", HLC_OID_TYPE(X509X520CountryName),
        0x55, 0x04, 0x06)
HLC_OID(id_at_localityName, "id-at-localityName", "2.5.4.7", HLC_OID_TYPE(X509X520LocalityName),
        0x55, 0x04, 0x07)
HLC_OID(id_at_stateOrProvinceName, "id-at-stateOrProvinceName", "2.5.4.8", HLC_OID_TYPE(X509X520StateOrProvinceName),
        0x55, 0x04, 0x08)
HLC_OID(id_at_streetAddress, "id-at-streetAddress", "2.5.4.9", HLC_OID_TYPE(X509X520StreetAddress),
        0x55, 0x04, 0x09)
HLC_OID(id_at_organizationName, "id-at-organizationName", "2.5.4.10", HLC_OID_TYPE(X509X520OrganizationName),
        0x55, 0x04, 0x0A)
HLC_OID(id_at_organizationalUnitName, "id-at-organizationalUnitName", "2.5.4.11", HLC_OID_TYPE(X509X520OrganizationalUnitName),
        0x55, 0x04, 0x0B)
HLC_OID(id_at_title, "id-at-title", "2.5.4.12", HLC_OID_TYPE(X509X520Title),
        0x55, 0x04, 0x0C)
HLC_OID(id_at_description, "id-at-description", "2.5.4.13", HLC_OID_TYPE(X520Description),
        0x55, 0x04, 0x0D)
HLC_OID(id_at_name, "id-at-name", "2.5.4.41", HLC_OID_TYPE(X509X520Name),
        0x55, 0x04, 0x29)
HLC_OID(id_at_givenName, "id-at-givenName", "2.5.4.42", HLC_OID_TYPE(X509X520Name),
        0x55, 0x04, 0x2A)
HLC_OID(id_at_initials, "id-at-initials", "2.5.4.43", HLC_OID_TYPE(X509X520Name),
        0x55, 0x04, 0x2B)
HLC_OID(id_at_generationQualifier, "id-at-generationQualifier", "2.5.4.44", HLC_OID_TYPE(X509X520Name),
        0x55, 0x04, 0x2C)
HLC_OID(id_at_dnQualifier, "id-at-dnQualifier", "2.5.4.46", HLC_OID_TYPE(X509X520DNQualifier),
        0x55, 0x04, 0x2E)
HLC_OID(id_at_pseudonym, "id-at-pseudonym", "2.5.4.65", HLC_OID_TYPE(X509X520Pseudonym),
        0x55, 0x04, 0x41)
HLC_OID(OGRN, "OGRN", "1.2.643.100.1", HLC_OID_TYPE(X509OGRN),
        0x2A, 0x85, 0x03, 0x64, 0x01)
HLC_OID(SNILS, "SNILS", "1.2.643.100.3", HLC_OID_TYPE(X509SNILS),
        0x2A, 0x85, 0x03, 0x64, 0x03)
HLC_OID(INN, "INN", "1.2.643.3.131.1.1", HLC_OID_TYPE(X509INN),
        0x2A, 0x85, 0x03, 0x03, 0x81, 0x03, 0x01, 0x01)
HLC_OID(OGRNIP, "OGRNIP", "1.2.643.100.5", HLC_OID_TYPE(X509OGRNIP),
        0x2A, 0x85, 0x03, 0x64, 0x05)
HLC_OID(id_ce_authorityKeyIdentifier, "id-ce-authorityKeyIdentifier", "2.5.29.1", HLC_OID_TYPE(X509AuthorityKeyIdentifier),
        0x55, 0x1D, 0x01)
HLC_OID(id_ce_subjectKeyIdentifier, "id-ce-subjectKeyIdentifier", "2.5.29.14", HLC_OID_TYPE(X509SubjectKeyIdentifier),
        0x55, 0x1D, 0x0E)
HLC_OID(id_ce_keyUsage, "id-ce-keyUsage", "2.5.29.15", HLC_OID_TYPE(X509KeyUsage),
        0x55, 0x1D, 0x0F)
HLC_OID(id_ce_privateKeyUsagePeriod, "id-ce-privateKeyUsagePeriod", "2.5.29.16", HLC_OID_TYPE(X509PrivateKeyUsagePeriod),
        0x55, 0x1D, 0x10)
HLC_OID(id_ce_subjectAltName, "id-ce-subjectAltName", "2.5.29.17", HLC_OID_TYPE(X509SubjectAltName),
        0x55, 0x1D, 0x11)
HLC_OID(id_ce_basicConstraints, "id-ce-basicConstraints", "2.5.29.19", HLC_OID_TYPE(X509BasicConstraints),
        0x55, 0x1D, 0x13)
HLC_OID(id_ce_CRLNumber, "id-ce-CRLNumber", "2.5.29.20", HLC_OID_TYPE(X509CRLNumber),
        0x55, 0x1D, 0x14)
HLC_OID(id_ce_CRLReasons, "id-ce-CRLReasons", "2.5.29.21", HLC_OID_TYPE(X509CRLReason),
        0x55, 0x1D, 0x15)
HLC_OID(id_ce_invalidityDate, "id-ce-invalidityDate", "2.5.29.24", HLC_OID_TYPE(X509InvalidityDate),
        0x55, 0x1D, 0x18)
HLC_OID(id_ce_issuingDistributionPoint, "id-ce-issuingDistributionPoint", "2.5.29.28", HLC_OID_TYPE(X509IssuingDistributionPoint),
        0x55, 0x1D, 0x1C)
HLC_OID(id_ce_CRLDistributionPoints, "id-ce-CRLDistributionPoints", "2.5.29.31", HLC_OID_TYPE(X509CRLDistributionPoints),
        0x55, 0x1D, 0x1F)
HLC_OID(id_ce_certificatePolicies, "id-ce-certificatePolicies", "2.5.29.32", HLC_OID_TYPE(X509CertificatePolicies),
        0x55, 0x1D, 0x20)
HLC_OID(id_ce_authorityKeyIdentifier2, "id-ce-authorityKeyIdentifier2", "2.5.29.35", HLC_OID_TYPE(X509AuthorityKeyIdentifier),
        0x55, 0x1D, 0x23)
HLC_OID(id_ce_extKeyUsage, "id-ce-extKeyUsage", "2.5.29.37", HLC_OID_TYPE(X509ExtKeyUsageSyntax),
        0x55, 0x1D, 0x25)
HLC_OID(id_pe_authorityInfoAccess, "id-pe-authorityInfoAccess", "1.3.6.1.5.5.7.1.1", HLC_OID_TYPE(X509AuthorityInfoAccessSyntax),
        0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01)
HLC_OID(id_GostR3411_94_with_GostR3410_2001, "id-GostR3411-94-with-GostR3410-2001", "1.2.643.2.2.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x03)
HLC_OID(id_GostR3411_94_with_GostR3410_94, "id-GostR3411-94-with-GostR3410-94", "1.2.643.2.2.4", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x04)
HLC_OID(id_GostR3411_94, "id-GostR3411-94", "1.2.643.2.2.9", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x09)
HLC_OID(id_HMACGostR3411_94, "id-HMACGostR3411-94", "1.2.643.2.2.10", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x0A)
HLC_OID(id_GostR3410_2001, "id-GostR3410-2001", "1.2.643.2.2.19", HLC_OID_TYPE(X509GostR3410_2001_PublicKeyParameters),
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x13)
HLC_OID(id_GostR3410_94, "id-GostR3410-94", "1.2.643.2.2.20", HLC_OID_TYPE(X509GostR3410_94_PublicKeyParameters),
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x14)
HLC_OID(id_GostR3411_94_TestParamSet, "id-GostR3411-94-TestParamSet", "1.2.643.2.2.30.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x00)
HLC_OID(id_GostR3411_94_CryptoProParamSet, "id-GostR3411-94-CryptoProParamSet", "1.2.643.2.2.30.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x01)
HLC_OID(id_GostR3411_94_CryptoPro_B_ParamSet, "id-GostR3411-94-CryptoPro-B-ParamSet", "1.2.643.2.2.30.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x02)
HLC_OID(id_GostR3411_94_CryptoPro_C_ParamSet, "id-GostR3411-94-CryptoPro-C-ParamSet", "1.2.643.2.2.30.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x03)
HLC_OID(id_GostR3411_94_CryptoPro_D_ParamSet, "id-GostR3411-94-CryptoPro-D-ParamSet", "1.2.643.2.2.30.4", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1E, 0x04)
HLC_OID(id_Gost28147_89_TestParamSet, "id-Gost28147-89-TestParamSet", "1.2.643.2.2.31.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x00)
HLC_OID(id_Gost28147_89_CryptoPro_A_ParamSet, "id-Gost28147-89-CryptoPro-A-ParamSet", "1.2.643.2.2.31.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x01)
HLC_OID(id_Gost28147_89_CryptoPro_B_ParamSet, "id-Gost28147-89-CryptoPro-B-ParamSet", "1.2.643.2.2.31.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x02)
HLC_OID(id_Gost28147_89_CryptoPro_C_ParamSet, "id-Gost28147-89-CryptoPro-C-ParamSet", "1.2.643.2.2.31.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x03)
HLC_OID(id_Gost28147_89_CryptoPro_D_ParamSet, "id-Gost28147-89-CryptoPro-D-ParamSet", "1.2.643.2.2.31.4", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x1F, 0x04)
HLC_OID(id_GostR3410_94_TestParamSet, "id-GostR3410-94-TestParamSet", "1.2.643.2.2.32.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x20, 0x00)
HLC_OID(id_GostR3410_94_CryptoPro_A_ParamSet, "id-GostR3410-94-CryptoPro-A-ParamSet", "1.2.643.2.2.32.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x20, 0x02)
HLC_OID(id_GostR3410_94_CryptoPro_B_ParamSet, "id-GostR3410-94-CryptoPro-B-ParamSet", "1.2.643.2.2.32.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x20, 0x03)
HLC_OID(id_GostR3410_94_CryptoPro_C_ParamSet, "id-GostR3410-94-CryptoPro-C-ParamSet", "1.2.643.2.2.32.4", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x20, 0x04)
HLC_OID(id_GostR3410_94_CryptoPro_D_ParamSet, "id-GostR3410-94-CryptoPro-D-ParamSet", "1.2.643.2.2.32.5", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x20, 0x05)
HLC_OID(id_GostR3410_2001_CryptoPro_TestParamSet, "id-GostR3410-2001-CryptoPro-TestParamSet", "1.2.643.2.2.35.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x00)
HLC_OID(id_GostR3410_2001_CryptoPro_A_ParamSet, "id-GostR3410-2001-CryptoPro-A-ParamSet", "1.2.643.2.2.35.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01)
HLC_OID(id_GostR3410_2001_CryptoPro_B_ParamSet, "id-GostR3410-2001-CryptoPro-B-ParamSet", "1.2.643.2.2.35.2", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x02)
HLC_OID(id_GostR3410_2001_CryptoPro_C_ParamSet, "id-GostR3410-2001-CryptoPro-C-ParamSet", "1.2.643.2.2.35.3", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x23, 0x03)
HLC_OID(id_GostR3410_2001_CryptoPro_XchA_ParamSet, "id-GostR3410-2001-CryptoPro-XchA-ParamSet", "1.2.643.2.2.36.0", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x00)
HLC_OID(id_GostR3410_2001_CryptoPro_XchB_ParamSet, "id-GostR3410-2001-CryptoPro-XchB-ParamSet", "1.2.643.2.2.36.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x02, 0x24, 0x01)
HLC_OID(md2WithRSAEncryption, "md2WithRSAEncryption", "1.2.840.113549.1.1.2", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02)
HLC_OID(md5WithRSAEncryption, "md5WithRSAEncryption", "1.2.840.113549.1.1.4", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04)
HLC_OID(sha1WithRSAEncryption, "sha1WithRSAEncryption", "1.2.840.113549.1.1.5", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05)
HLC_OID(sha256WithRSAEncryption, "sha256WithRSAEncryption", "1.2.840.113549.1.1.11", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B)
HLC_OID(sha384WithRSAEncryption, "sha384WithRSAEncryption", "1.2.840.113549.1.1.12", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C)
HLC_OID(sha512WithRSAEncryption, "sha512WithRSAEncryption", "1.2.840.113549.1.1.13", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D)
HLC_OID(id_hmacWithSHA1, "id-hmacWithSHA1", "1.2.840.113549.2.7", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07)
HLC_OID(id_PBKDF2, "id-PBKDF2", "1.2.840.113549.1.5.12", HLC_OID_TYPE(PKCS5PBKDF2_params),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C)
HLC_OID(id_PBES2, "id-PBES2", "1.2.840.113549.1.5.13", HLC_OID_TYPE(PKCS5PBES2_params),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D)
HLC_OID(id_PBMAC1, "id-PBMAC1", "1.2.840.113549.1.5.14", HLC_OID_TYPE(PKCS5PBMAC1_params),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0E)
HLC_OID(id_data, "id-data", "1.2.840.113549.1.7.1", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01)
HLC_OID(id_signedData, "id-signedData", "1.2.840.113549.1.7.2", HLC_OID_TYPE(PKCS7SignedData),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02)
HLC_OID(id_envelopedData, "id-envelopedData", "1.2.840.113549.1.7.3", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03)
HLC_OID(pkcs9_emailAddress, "pkcs9-emailAddress", "1.2.840.113549.1.9.1", HLC_OID_TYPE(X509EmailAddress),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01)
HLC_OID(pkcs9_unstructuredName, "pkcs9-unstructuredName", "1.2.840.113549.1.9.2", HLC_OID_TYPE(PKCS9PKCS9String),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x02)
HLC_OID(pkcs9_contentType, "pkcs9-contentType", "1.2.840.113549.1.9.3", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03)
HLC_OID(pkcs9_extendedCertificateAttributes, "pkcs9-extendedCertificateAttributes", "1.2.840.113549.1.9.9", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x09)
HLC_OID(pkcs9_challengePassword, "pkcs9-challengePassword", "1.2.840.113549.1.9.7", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x07)
HLC_OID(pkcs9_extensionRequest, "pkcs9-extensionRequest", "1.2.840.113549.1.9.14", HLC_OID_TYPE(X509Extensions),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E)
HLC_OID(id_ct_contentInfo, "id-ct-contentInfo", "1.2.840.113549.1.9.16.1.6", HLC_OID_TYPE(PKCS7ContentInfo),
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x06)
HLC_OID(certReqExtensions, "certReqExtensions", "1.3.6.1.4.1.311.2.1.14", HLC_OID_TYPE(X509Extensions),
        0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0E)
HLC_OID(pkcs15_ct_PKCS15Token, "pkcs15-ct-PKCS15Token", "1.2.840.113549.1.15.3.1", HLC_OID_NOTYPE,
        0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0F, 0x03, 0x01)
HLC_OID(id_hlcsp_gost3410_2001_key, "id-hlcsp-gost3410-2001-key", "1.2.643.2.1.3.1.1", HLC_OID_TYPE(ANY),
        0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x01)
HLC_OID(id_hlcsp_gost3410_2001, "id-hlcsp-gost3410-2001", "1.2.643.2.1.3.1.1.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x01, 0x01)
HLC_OID(id_hlcsp_gost3410_2012_key, "id-hlcsp-gost3410-2012-key", "1.2.643.2.1.3.1.2", HLC_OID_TYPE(ANY),
        0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x02)
HLC_OID(id_hlcsp_gost3410_2012, "id-hlcsp-gost3410-2012", "1.2.643.2.1.3.1.2.1", HLC_OID_NOTYPE,
        0x2A, 0x85, 0x03, 0x02, 0x01, 0x03, 0x01, 0x02, 0x01)
