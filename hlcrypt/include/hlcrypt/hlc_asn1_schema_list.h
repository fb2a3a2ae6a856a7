/* The library's ASN.1 schemas as one table, expanded twice: into the
 * exported declarations (hlc_asn1_schema.h) and into the constant
 * descriptors (asn1/asn1_schemas.c).
 *
 *   HLC_ASN_ALIAS(Name, "text", base)        T ::= U
 *   HLC_ASN_BEGIN(Name, "text", kind)        SEQUENCE, SET, CHOICE, SEQUENCE_OF or SET_OF;
 *   HLC_ASN_M(tag, base, data, "text", flags)  one member (or the element of an OF type)
 *   HLC_ASN_END                              closes the member table NameITEMS
 *
 * Inside the arguments: NOTAG, IMP(n) and EXP(n) name tag records, T(x) the
 * descriptor hlcASNTypex, NODATA no type data, OPT an OPTIONAL (or DEFAULT)
 * member. DEFAULT values and size constraints are not carried. */

/* ---- X.520 strings ---- */
HLC_ASN_BEGIN(X520UnboundedDirectoryString, "UnboundedDirectoryString", CHOICE)
    HLC_ASN_M(NOTAG, T(TeletexString), NODATA, "teletexString", 0)
    HLC_ASN_M(NOTAG, T(PrintableString), NODATA, "printableString", 0)
    HLC_ASN_M(NOTAG, T(UniversalString), NODATA, "universalString", 0)
    HLC_ASN_M(NOTAG, T(UTF8String), NODATA, "utf8String", 0)
    HLC_ASN_M(NOTAG, T(BMPString), NODATA, "bmpString", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X520DirectoryString, "DirectoryString", T(X520UnboundedDirectoryString))
HLC_ASN_ALIAS(X520Description, "Description", T(X520UnboundedDirectoryString))

/* ---- X.509 attribute types and names ---- */
HLC_ASN_ALIAS(X509X520Name, "X520name", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520CommonName, "X520CommonName", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520LocalityName, "X520LocalityName", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520StateOrProvinceName, "X520StateOrProvinceName", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520StreetAddress, "X520StreetAddress", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520OrganizationName, "X520OrganizationName", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520OrganizationalUnitName, "X520OrganizationalUnitName", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520Title, "X520Title", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520Pseudonym, "X520Pseudonym", T(X520DirectoryString))
HLC_ASN_ALIAS(X509X520DNQualifier, "X520dnQualifier", T(PrintableString))
HLC_ASN_ALIAS(X509X520CountryName, "X520countryName", T(PrintableString))
HLC_ASN_ALIAS(X509X520SerialNumber, "X520SerialNumber", T(PrintableString))
HLC_ASN_ALIAS(X509DomainComponent, "DomainComponent", T(IA5String))
HLC_ASN_ALIAS(X509EmailAddress, "EmailAddress", T(IA5String))
HLC_ASN_ALIAS(X509INN, "INN", T(NumericString))
HLC_ASN_ALIAS(X509OGRN, "OGRN", T(NumericString))
HLC_ASN_ALIAS(X509SNILS, "SNILS", T(NumericString))
HLC_ASN_ALIAS(X509OGRNIP, "OGRNIP", T(NumericString))

HLC_ASN_ALIAS(X509AttributeType, "AttributeType", T(OBJECT_IDENTIFIER))
HLC_ASN_ALIAS(X509AttributeValue, "AttributeValue", T(ANY_DEFBY_OID))
HLC_ASN_BEGIN(X509Attribute, "Attribute", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509AttributeType), NODATA, "type", 0)
    HLC_ASN_M(NOTAG, T(SET_OF), T(X509AttributeValue), "values", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509AttributeTypeAndValue, "AttributeTypeAndValue", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509AttributeType), NODATA, "type", 0)
    HLC_ASN_M(NOTAG, T(X509AttributeValue), NODATA, "value", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509RelativeDistinguishedName, "RelativeDistinguishedName", SET_OF)
    HLC_ASN_M(NOTAG, T(X509AttributeTypeAndValue), NODATA, "AttributeTypeAndValue", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509RDNSequence, "RDNSequence", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509RelativeDistinguishedName), NODATA, "RelativeDistinguishedName", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509DistinguishedName, "DistinguishedName", T(X509RDNSequence))
HLC_ASN_BEGIN(X509Name, "Name", CHOICE)
    HLC_ASN_M(NOTAG, T(X509RDNSequence), NODATA, "rdnSequence", 0)
HLC_ASN_END

/* ---- X.509 certificates and CRLs ---- */
HLC_ASN_BEGIN(X509AlgorithmIdentifier, "AlgorithmIdentifier", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "algorithm", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "parameters", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509Version, "Version", T(INTEGER))
HLC_ASN_ALIAS(X509CertificateSerialNumber, "CertificateSerialNumber", T(INTEGER))
HLC_ASN_BEGIN(X509Time, "Time", CHOICE)
    HLC_ASN_M(NOTAG, T(UTCTime), NODATA, "utcTime", 0)
    HLC_ASN_M(NOTAG, T(GeneralizedTime), NODATA, "generalTime", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509Validity, "Validity", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509Time), NODATA, "notBefore", 0)
    HLC_ASN_M(NOTAG, T(X509Time), NODATA, "notAfter", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509UniqueIdentifier, "UniqueIdentifier", T(BIT_STRING))
HLC_ASN_BEGIN(X509SubjectPublicKeyInfo, "SubjectPublicKeyInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "algorithm", 0)
    HLC_ASN_M(NOTAG, T(BIT_STRING), NODATA, "subjectPublicKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509Extension, "Extension", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "extnID", 0)
    HLC_ASN_M(NOTAG, T(BOOLEAN), NODATA, "critical", OPT)
    HLC_ASN_M(NOTAG, T(OCTET_STRING), T(ANY_DEFBY_OID), "extnValue", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509Extensions, "Extensions", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509Extension), NODATA, "Extension", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509TBSCertificate, "TBSCertificate", SEQUENCE)
    HLC_ASN_M(EXP(0), T(X509Version), NODATA, "version", OPT)
    HLC_ASN_M(NOTAG, T(X509CertificateSerialNumber), NODATA, "serialNumber", 0)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "signature", 0)
    HLC_ASN_M(NOTAG, T(X509Name), NODATA, "issuer", 0)
    HLC_ASN_M(NOTAG, T(X509Validity), NODATA, "validity", 0)
    HLC_ASN_M(NOTAG, T(X509Name), NODATA, "subject", 0)
    HLC_ASN_M(NOTAG, T(X509SubjectPublicKeyInfo), NODATA, "subjectPublicKeyInfo", 0)
    HLC_ASN_M(IMP(1), T(X509UniqueIdentifier), NODATA, "issuerUniqueID", OPT)
    HLC_ASN_M(IMP(2), T(X509UniqueIdentifier), NODATA, "subjectUniqueID", OPT)
    HLC_ASN_M(EXP(3), T(X509Extensions), NODATA, "extensions", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(X509Certificate, "Certificate", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509TBSCertificate), NODATA, "tbsCertificate", 0)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "signatureAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(BIT_STRING), NODATA, "signatureValue", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509RevokedCertificate, "RevokedCertificate", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509CertificateSerialNumber), NODATA, "userCertificate", 0)
    HLC_ASN_M(NOTAG, T(X509Time), NODATA, "revokationDate", 0)
    HLC_ASN_M(NOTAG, T(X509Extensions), NODATA, "crlEntryExtensions", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(X509TBSCertList, "TBSCertList", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509Version), NODATA, "version", OPT)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "signature", 0)
    HLC_ASN_M(NOTAG, T(X509Name), NODATA, "issuer", 0)
    HLC_ASN_M(NOTAG, T(X509Time), NODATA, "thisUpdate", 0)
    HLC_ASN_M(NOTAG, T(X509Time), NODATA, "nextUpdate", OPT)
    HLC_ASN_M(NOTAG, T(SEQUENCE_OF), T(X509RevokedCertificate), "revokedCertificates", OPT)
    HLC_ASN_M(EXP(0), T(X509Extensions), NODATA, "crlExtensions", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(X509CertificateList, "CertificateList", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509TBSCertList), NODATA, "tbsCertList", 0)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "signatureAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(BIT_STRING), NODATA, "signatureValue", 0)
HLC_ASN_END

/* ---- X.509 extensions ---- */
HLC_ASN_BEGIN(X509AnotherName, "AnotherName", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "type-id", 0)
    HLC_ASN_M(EXP(0), T(ANY_DEFBY_OID), NODATA, "value", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509GeneralName, "GeneralName", CHOICE)
    HLC_ASN_M(IMP(0), T(X509AnotherName), NODATA, "otherName", 0)
    HLC_ASN_M(IMP(1), T(IA5String), NODATA, "rfc822Name", 0)
    HLC_ASN_M(IMP(2), T(IA5String), NODATA, "dNSName", 0)
    HLC_ASN_M(IMP(3), T(ANY), NODATA, "x400Address", 0)
    HLC_ASN_M(IMP(4), T(X509Name), NODATA, "directoryName", 0)
    HLC_ASN_M(IMP(5), T(ANY), NODATA, "ediPartyName", 0)
    HLC_ASN_M(IMP(6), T(IA5String), NODATA, "uniformResourceIdentifier", 0)
    HLC_ASN_M(IMP(7), T(OCTET_STRING), NODATA, "iPAddress", 0)
    HLC_ASN_M(IMP(8), T(OBJECT_IDENTIFIER), NODATA, "registeredID", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509GeneralNames, "GeneralNames", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509GeneralName), NODATA, "GeneralName", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509KeyIdentifier, "KeyIdentifier", T(OCTET_STRING))
HLC_ASN_BEGIN(X509AuthorityKeyIdentifier, "AuthorityKeyIdentifier", SEQUENCE)
    HLC_ASN_M(IMP(0), T(X509KeyIdentifier), NODATA, "keyIdentifier", OPT)
    HLC_ASN_M(IMP(1), T(X509GeneralNames), NODATA, "authorityCertIssuer", OPT)
    HLC_ASN_M(IMP(2), T(X509CertificateSerialNumber), NODATA, "authorityCertSerialNumber", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509SubjectKeyIdentifier, "SubjectKeyIdentifier", T(X509KeyIdentifier))
HLC_ASN_ALIAS(X509KeyUsage, "KeyUsage", T(BIT_STRING))
HLC_ASN_BEGIN(X509PrivateKeyUsagePeriod, "PrivateKeyUsagePeriod", SEQUENCE)
    HLC_ASN_M(IMP(0), T(GeneralizedTime), NODATA, "notBefore", OPT)
    HLC_ASN_M(IMP(1), T(GeneralizedTime), NODATA, "notAfter", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509CertPolicyId, "CertPolicyId", T(OBJECT_IDENTIFIER))
HLC_ASN_ALIAS(X509PolicyQualifierId, "PolicyQualifierId", T(OBJECT_IDENTIFIER))
HLC_ASN_BEGIN(X509PolicyQualifierInfo, "PolicyQualifierInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509PolicyQualifierId), NODATA, "policyQualifierId", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "qualifier", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509PolicyInformation, "PolicyInformation", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509CertPolicyId), NODATA, "policyIdentifier", 0)
    HLC_ASN_M(NOTAG, T(SEQUENCE_OF), T(X509PolicyQualifierInfo), "policyQualifiers", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(X509CertificatePolicies, "CertificatePolicies", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509PolicyInformation), NODATA, "PolicyInformation", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509SubjectAltName, "SubjectAltName", T(X509GeneralNames))
HLC_ASN_BEGIN(X509BasicConstraints, "BasicConstraints", SEQUENCE)
    HLC_ASN_M(NOTAG, T(BOOLEAN), NODATA, "cA", OPT)
    HLC_ASN_M(NOTAG, T(INTEGER), NODATA, "pathLenConstant", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509ReasonFlags, "ReasonFlags", T(BIT_STRING))
HLC_ASN_BEGIN(X509DistributionPointName, "DistributionPointName", CHOICE)
    HLC_ASN_M(IMP(0), T(X509GeneralNames), NODATA, "fullName", 0)
    HLC_ASN_M(IMP(1), T(X509RelativeDistinguishedName), NODATA, "nameRelativeToCRLIssuer", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509DistributionPoint, "DistributionPoint", SEQUENCE)
    HLC_ASN_M(IMP(0), T(X509DistributionPointName), NODATA, "distributionPoint", OPT)
    HLC_ASN_M(IMP(1), T(X509ReasonFlags), NODATA, "reasons", OPT)
    HLC_ASN_M(IMP(2), T(X509GeneralNames), NODATA, "crlIssuer", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(X509CRLDistributionPoints, "CRLDistributionPoints", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509DistributionPoint), NODATA, "DistributionPoint", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509KeyPurposeId, "KeyPurposeId", T(OBJECT_IDENTIFIER))
HLC_ASN_BEGIN(X509ExtKeyUsageSyntax, "ExtKeyUsageSyntax", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509KeyPurposeId), NODATA, "KeyPurposeId", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509AccessDescription, "AccessDescription", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "accessMethod", 0)
    HLC_ASN_M(NOTAG, T(X509GeneralName), NODATA, "accessLocation", 0)
HLC_ASN_END
HLC_ASN_BEGIN(X509AuthorityInfoAccessSyntax, "AuthorityInfoAccessSyntax", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(X509AccessDescription), NODATA, "AccessDescription", 0)
HLC_ASN_END
HLC_ASN_ALIAS(X509CRLNumber, "CRLNumber", T(INTEGER))
HLC_ASN_BEGIN(X509IssuingDistributionPoint, "IssuingDistributionPoint", SEQUENCE)
    HLC_ASN_M(IMP(0), T(X509DistributionPointName), NODATA, "distributionPoint", OPT)
    HLC_ASN_M(IMP(1), T(BOOLEAN), NODATA, "onlyContainsUserCerts", OPT)
    HLC_ASN_M(IMP(2), T(BOOLEAN), NODATA, "onlyContainsCACerts", OPT)
    HLC_ASN_M(IMP(3), T(X509ReasonFlags), NODATA, "onlySomeReasons", OPT)
    HLC_ASN_M(IMP(4), T(BOOLEAN), NODATA, "indirectCRL", OPT)
    HLC_ASN_M(IMP(5), T(BOOLEAN), NODATA, "onlyContainsAttributeCerts", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509CRLReason, "CRLReason", T(ENUMERATED))
HLC_ASN_ALIAS(X509InvalidityDate, "GeneralizedTime", T(GeneralizedTime))

/* ---- GOST public keys ---- */
HLC_ASN_ALIAS(X509GostR3410_94_PublicKey, "GostR3410-94-PublicKey", T(OCTET_STRING))
HLC_ASN_BEGIN(X509GostR3410_94_PublicKeyParameters, "GostR3410-94-PublicKeyParameters", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "publicKeyParamSet", 0)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "digestParamSet", 0)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "encryptionParamSet", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509GostR3410_2001_PublicKey, "GostR3410-2001-PublicKey", T(OCTET_STRING))
HLC_ASN_BEGIN(X509GostR3410_2001_PublicKeyParameters, "GostR3410-2001-PublicKeyParameters", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "publicKeyParamSet", 0)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "digestParamSet", 0)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "encryptionParamSet", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(X509GostR3410_2012_PublicKey, "GostR3410-2012-PublicKey", T(OCTET_STRING))
/* RFC 9215: keys on the TC26 sets (256-bit sets A-D, every 512-bit set) may leave the digest set out. */
HLC_ASN_BEGIN(X509GostR3410_2012_PublicKeyParameters, "GostR3410-2012-PublicKeyParameters", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "publicKeyParamSet", 0)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "digestParamSet", OPT)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "encryptionParamSet", OPT)
HLC_ASN_END

/* ---- PKCS#9 ---- */
HLC_ASN_BEGIN(PKCS9PKCS9String, "PKCS9String", CHOICE)
    HLC_ASN_M(NOTAG, T(IA5String), NODATA, "ia5String", 0)
    HLC_ASN_M(NOTAG, T(X520DirectoryString), NODATA, "directoryString", 0)
HLC_ASN_END

/* ---- PKCS#10 ---- */
HLC_ASN_BEGIN(PKCS10Attribute, "Attribute", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "type", 0)
    HLC_ASN_M(NOTAG, T(SET_OF), T(ANY_DEFBY_OID), "values", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS10Attributes, "Attributes", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS10Attribute), NODATA, "Attribute", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS10CertificationRequestInfo, "CertificationRequestInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(INTEGER), NODATA, "version", 0)
    HLC_ASN_M(NOTAG, T(X509Name), NODATA, "subject", 0)
    HLC_ASN_M(NOTAG, T(X509SubjectPublicKeyInfo), NODATA, "subjectPKInfo", 0)
    HLC_ASN_M(IMP(0), T(PKCS10Attributes), NODATA, "attributes", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS10CertificationRequest, "CertificationRequest", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS10CertificationRequestInfo), NODATA, "certificationRequestInfo", 0)
    HLC_ASN_M(NOTAG, T(X509AlgorithmIdentifier), NODATA, "signatureAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(BIT_STRING), NODATA, "signature", 0)
HLC_ASN_END

/* ---- PKCS#5 ---- */
HLC_ASN_BEGIN(PKCS5AlgorithmIdentifier, "AlgorithmIdentifier", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "algorithm", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "parameters", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS5Salt, "Salt", CHOICE)
    HLC_ASN_M(NOTAG, T(OCTET_STRING), NODATA, "specified", 0)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "otherSource", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS5PBKDF2_params, "PBKDF2_params", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS5Salt), NODATA, "salt", 0)
    HLC_ASN_M(NOTAG, T(INTEGER), NODATA, "iterationCount", 0)
    HLC_ASN_M(NOTAG, T(INTEGER), NODATA, "keyLength", OPT)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "prf", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS5PBES2_params, "PBES2_params", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "keyDerivationFunc", 0)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "encryptionScheme", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS5PBMAC1_params, "PBMAC1_params", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "keyDerivationFunc", 0)
    HLC_ASN_M(NOTAG, T(PKCS5AlgorithmIdentifier), NODATA, "messageAuthScheme", 0)
HLC_ASN_END

/* ---- CMS ---- */
HLC_ASN_BEGIN(PKCS7AlgorithmIdentifier, "AlgorithmIdentifier", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "algorithm", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "parameters", OPT)
HLC_ASN_END
HLC_ASN_ALIAS(PKCS7DigestAlgorithmIdentifier, "AlgorithmIdentifier", T(PKCS7AlgorithmIdentifier))
HLC_ASN_ALIAS(PKCS7SignatureAlgorithmIdentifier, "SignatureAlgorithmIdentifier", T(PKCS7AlgorithmIdentifier))
HLC_ASN_ALIAS(PKCS7KeyEncryptionAlgorithmIdentifier, "KeyEncryptionAlgorithmIdentifier", T(PKCS7AlgorithmIdentifier))
HLC_ASN_ALIAS(PKCS7MessageAuthenticationCodeAlgorithm, "MessageAuthenticationCodeAlgorithm", T(PKCS7AlgorithmIdentifier))
HLC_ASN_ALIAS(PKCS7KeyDerivationAlgorithmIdentifier, "KeyDerivationAlgorithmIdentifier", T(PKCS7AlgorithmIdentifier))
HLC_ASN_ALIAS(PKCS7ContentType, "ContentType", T(OBJECT_IDENTIFIER))
HLC_ASN_ALIAS(PKCS7CMSVersion, "CMSVersion", T(INTEGER))
HLC_ASN_ALIAS(PKCS7SignatureValue, "SignatureValue", T(OCTET_STRING))
HLC_ASN_ALIAS(PKCS7EncryptedKey, "EncryptedKey", T(OCTET_STRING))
HLC_ASN_ALIAS(PKCS7SubjectKeyIdentifier, "SubjectKeyIdentifier", T(OCTET_STRING))
HLC_ASN_ALIAS(PKCS7MessageAuthenticationCode, "MessageAuthenticationCode", T(OCTET_STRING))
HLC_ASN_ALIAS(PKCS7UserKeyingMaterial, "UserKeyingMaterial", T(OCTET_STRING))
HLC_ASN_ALIAS(PKCS7AttributeValue, "AttributeValue", T(ANY))
HLC_ASN_BEGIN(PKCS7ContentInfo, "ContentInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7ContentType), NODATA, "contentType", 0)
    HLC_ASN_M(EXP(0), T(ANY_DEFBY_OID), NODATA, "content", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7Attribute, "Attribute", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "attrType", 0)
    HLC_ASN_M(NOTAG, T(SET_OF), T(PKCS7AttributeValue), "attrValues", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7SignedAttributes, "SignedAttributes", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7Attribute), NODATA, "Attribute", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7UnsignedAttributes, "UnsignedAttributes", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7Attribute), NODATA, "Attribute", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7AuthAttributes, "AuthAttributes", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7Attribute), NODATA, "Attribute", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7UnauthAttributes, "UnauthAttributes", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7Attribute), NODATA, "Attribute", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7DigestAlgorithmIdentifiers, "DigestAlgorithmIdentifiers", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7DigestAlgorithmIdentifier), NODATA, "DigestAlgorithmIdentifier", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7EncapsulatedContentInfo, "EncapsulatedContentInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7ContentType), NODATA, "eContentType", 0)
    HLC_ASN_M(EXP(0), T(OCTET_STRING), NODATA, "eContent", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7IssuerAndSerialNumber, "IssuerAndSerialNumber", SEQUENCE)
    HLC_ASN_M(NOTAG, T(X509Name), NODATA, "issuer", 0)
    HLC_ASN_M(NOTAG, T(X509CertificateSerialNumber), NODATA, "serialNumber", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7SignerIdentifier, "SignerIdentifier", CHOICE)
    HLC_ASN_M(NOTAG, T(PKCS7IssuerAndSerialNumber), NODATA, "issuerAndSerialNumber", 0)
    HLC_ASN_M(IMP(0), T(PKCS7SubjectKeyIdentifier), NODATA, "subjectKeyIdentifier", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7SignerInfo, "SignerInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(NOTAG, T(PKCS7SignerIdentifier), NODATA, "sid", 0)
    HLC_ASN_M(NOTAG, T(PKCS7DigestAlgorithmIdentifier), NODATA, "digestAlgorithm", 0)
    HLC_ASN_M(IMP(0), T(PKCS7SignedAttributes), NODATA, "signedAttrs", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7SignatureAlgorithmIdentifier), NODATA, "signatureAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(PKCS7SignatureValue), NODATA, "signature", 0)
    HLC_ASN_M(IMP(1), T(PKCS7UnsignedAttributes), NODATA, "unsignedAttrs", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7SignerInfos, "SignerInfos", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7SignerInfo), NODATA, "SignerInfo", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OtherCertificateFormat, "OtherCertificateFormat", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "otherCertFormat", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "otherCert", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7CertificateChoices, "CertificateChoices", CHOICE)
    HLC_ASN_M(NOTAG, T(X509Certificate), NODATA, "certificate", 0)
    HLC_ASN_M(IMP(3), T(PKCS7OtherCertificateFormat), NODATA, "other", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7CertificateSet, "CertificateSet", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7CertificateChoices), NODATA, "CertificateChoices", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OtherRevocationInfoFormat, "OtherRevocationInfoFormat", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "otherRevInfoFormat", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "otherRevInfo", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RevocationInfoChoice, "RevocationInfoChoice", CHOICE)
    HLC_ASN_M(NOTAG, T(X509CertificateList), NODATA, "crl", 0)
    HLC_ASN_M(IMP(1), T(PKCS7OtherRevocationInfoFormat), NODATA, "other", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RevocationInfoChoices, "RevocationInfoChoices", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7RevocationInfoChoice), NODATA, "RevocationInfoChoice", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7SignedData, "SignedData", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(NOTAG, T(PKCS7DigestAlgorithmIdentifiers), NODATA, "digestAlgorithms", 0)
    HLC_ASN_M(NOTAG, T(PKCS7EncapsulatedContentInfo), NODATA, "encapContentInfo", 0)
    HLC_ASN_M(IMP(0), T(PKCS7CertificateSet), NODATA, "certificates", OPT)
    HLC_ASN_M(IMP(1), T(PKCS7RevocationInfoChoices), NODATA, "crls", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7SignerInfos), NODATA, "signerInfos", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OriginatorInfo, "OriginatorInfo", SEQUENCE)
    HLC_ASN_M(IMP(0), T(PKCS7CertificateSet), NODATA, "certs", OPT)
    HLC_ASN_M(IMP(1), T(PKCS7RevocationInfoChoices), NODATA, "crls", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OtherKeyAttribute, "OtherKeyAttribute", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "keyAttrId", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "keyAttr", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientIdentifier, "RecipientIdentifier", CHOICE)
    HLC_ASN_M(NOTAG, T(PKCS7IssuerAndSerialNumber), NODATA, "issuerAndSerialNumber", 0)
    HLC_ASN_M(IMP(0), T(PKCS7SubjectKeyIdentifier), NODATA, "subjectKeyIdentifier", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7KeyTransRecipientInfo, "KeyTransRecipientInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(NOTAG, T(PKCS7RecipientIdentifier), NODATA, "rid", 0)
    HLC_ASN_M(NOTAG, T(PKCS7KeyEncryptionAlgorithmIdentifier), NODATA, "keyEncryptionAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(PKCS7EncryptedKey), NODATA, "encryptedKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OriginatorPublicKey, "OriginatorPublicKey", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7AlgorithmIdentifier), NODATA, "algorithm", 0)
    HLC_ASN_M(NOTAG, T(BIT_STRING), NODATA, "publicKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OriginatorIdentifierOrKey, "OriginatorIdentifierOrKey", CHOICE)
    HLC_ASN_M(NOTAG, T(PKCS7IssuerAndSerialNumber), NODATA, "issuerAndSerialNumber", 0)
    HLC_ASN_M(IMP(0), T(X509SubjectKeyIdentifier), NODATA, "subjectKeyIdentifier", 0)
    HLC_ASN_M(IMP(1), T(PKCS7OriginatorPublicKey), NODATA, "originatorKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientKeyIdentifier, "RecipientKeyIdentifier", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7SubjectKeyIdentifier), NODATA, "subjectKeyIdentifier", 0)
    HLC_ASN_M(NOTAG, T(GeneralizedTime), NODATA, "date", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7OtherKeyAttribute), NODATA, "other", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7KeyAgreeRecipientIdentifier, "KeyAgreeRecipientIdentifier", CHOICE)
    HLC_ASN_M(NOTAG, T(PKCS7IssuerAndSerialNumber), NODATA, "issuerAndSerialNumber", 0)
    HLC_ASN_M(IMP(0), T(PKCS7RecipientKeyIdentifier), NODATA, "rKeyId", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientEncryptedKey, "RecipientEncryptedKey", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7KeyAgreeRecipientIdentifier), NODATA, "rid", 0)
    HLC_ASN_M(NOTAG, T(PKCS7EncryptedKey), NODATA, "encryptedKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientEncryptedKeys, "RecipientEncryptedKeys", SEQUENCE_OF)
    HLC_ASN_M(NOTAG, T(PKCS7RecipientEncryptedKey), NODATA, "RecipientEncryptedKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7KeyAgreeRecipientInfo, "KeyAgreeRecipientInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(EXP(0), T(PKCS7OriginatorIdentifierOrKey), NODATA, "originator", 0)
    HLC_ASN_M(EXP(1), T(PKCS7UserKeyingMaterial), NODATA, "ukm", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7KeyEncryptionAlgorithmIdentifier), NODATA, "keyEncryptionAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(PKCS7RecipientEncryptedKeys), NODATA, "recipientEncryptedKeys", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7KEKIdentifier, "KEKIdentifier", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OCTET_STRING), NODATA, "keyIdentifier", 0)
    HLC_ASN_M(NOTAG, T(GeneralizedTime), NODATA, "date", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7OtherKeyAttribute), NODATA, "other", OPT)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7KEKRecipientInfo, "KEKRecipientInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(NOTAG, T(PKCS7KEKIdentifier), NODATA, "kekid", 0)
    HLC_ASN_M(NOTAG, T(PKCS7KeyEncryptionAlgorithmIdentifier), NODATA, "keyEncryptionAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(PKCS7EncryptedKey), NODATA, "encryptedKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7PasswordRecipientInfo, "PasswordRecipientInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(IMP(0), T(PKCS7KeyDerivationAlgorithmIdentifier), NODATA, "keyDerivationAlgorithm", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7KeyEncryptionAlgorithmIdentifier), NODATA, "keyEncryptionAlgorithm", 0)
    HLC_ASN_M(NOTAG, T(PKCS7EncryptedKey), NODATA, "encryptedKey", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7OtherRecipientInfo, "OtherRecipientInfo", SEQUENCE)
    HLC_ASN_M(NOTAG, T(OBJECT_IDENTIFIER), NODATA, "oriType", 0)
    HLC_ASN_M(NOTAG, T(ANY_DEFBY_OID), NODATA, "oriValue", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientInfo, "RecipientInfo", CHOICE)
    HLC_ASN_M(NOTAG, T(PKCS7KeyTransRecipientInfo), NODATA, "ktri", 0)
    HLC_ASN_M(IMP(1), T(PKCS7KeyAgreeRecipientInfo), NODATA, "kari", 0)
    HLC_ASN_M(IMP(2), T(PKCS7KEKRecipientInfo), NODATA, "kekri", 0)
    HLC_ASN_M(IMP(3), T(PKCS7PasswordRecipientInfo), NODATA, "pwri", 0)
    HLC_ASN_M(IMP(4), T(PKCS7OtherRecipientInfo), NODATA, "ori", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7RecipientInfos, "RecipientInfos", SET_OF)
    HLC_ASN_M(NOTAG, T(PKCS7RecipientInfo), NODATA, "RecipientInfo", 0)
HLC_ASN_END
HLC_ASN_BEGIN(PKCS7AuthenticatedData, "AuthenticatedData", SEQUENCE)
    HLC_ASN_M(NOTAG, T(PKCS7CMSVersion), NODATA, "version", 0)
    HLC_ASN_M(IMP(0), T(PKCS7OriginatorInfo), NODATA, "originatorInfo", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7RecipientInfos), NODATA, "recipientInfos", 0)
    HLC_ASN_M(NOTAG, T(PKCS7MessageAuthenticationCodeAlgorithm), NODATA, "macAlgorithm", 0)
    HLC_ASN_M(IMP(1), T(PKCS7DigestAlgorithmIdentifier), NODATA, "digestAlgorithm", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7EncapsulatedContentInfo), NODATA, "encapContentInfo", 0)
    HLC_ASN_M(IMP(2), T(PKCS7AuthAttributes), NODATA, "authAttrs", OPT)
    HLC_ASN_M(NOTAG, T(PKCS7MessageAuthenticationCode), NODATA, "mac", 0)
    HLC_ASN_M(IMP(3), T(PKCS7UnauthAttributes), NODATA, "unauthAttrs", OPT)
HLC_ASN_END
