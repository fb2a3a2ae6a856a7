// GOST certificate chains and CRLs made by the openssl command (`x509 -req`
// and `ca -gencrl`, GOST engine), shared by the chain-validation tables of
// libcipherkit and libv4proto, with openssl's own verdict on each case.
//
// Every file named below exists as <name>.pem and <name>.der in the folder
// that chainFixtures() returns. Keys: GOST R 34.10-2012-256 on the CryptoPro A
// curve unless said otherwise.
//  root      "Chain Root", self-signed CA, CRL rootCrl
//  root512   "Chain Root 512", 512-bit key (TC26 set A), CRL root512Crl
//  inter     "Chain Inter", CA under root, keyUsage keyCertSign + cRLSign
//            (the usual CA key usage), CRL interCrl
//  interNotCA, interNoBC, interNoKCS, interPathLen0: inter's key and name,
//            under root, with basicConstraints CA:FALSE / no basicConstraints
//            / keyUsage without keyCertSign / pathLenConstraint 0
//  inter512  "Chain Inter 512" under root512, CRL inter512Crl
//  inter2    "Chain Inter 2" under inter (inter's key), CRL inter2Crl
//  leaf      "leaf.test" under inter: serverAuth, digitalSignature +
//            keyEncipherment, CA:FALSE; serial 0x20
//  leaf512   under inter512; leaf2001 (GOST R 34.10-2001 key) under inter;
//  leafDeep  under inter2; leafCritical under inter with an unknown
//            critical extension
//  CRLs of inter besides interCrl: interCrlRevokesLeaf, interCrlExpired
//  (2020-2021), interCrlLapsed (thisUpdate 20 days ago, nextUpdate a day
//  ago), interCrlLapsed4 (nextUpdate four days ago), interCrlLapsedLong
//  (nextUpdate 10 days ago), interCrlNotYet
//  (2040-2041), interCrlForeignKey (inter's name, another key),
//  interCrlOtherName (inter's key, another name); rootCrlRevokesInter.
//  leafRoot  "leaf.test" directly under root, serial 0x25, revoked by
//            rootCrlRevokesLeafRoot; leafExpired (2020-2021) and leafNotYet
//            (2040-2041): leaf's key and name under inter, made by `openssl ca`
//  crossA "Cross A" and crossB "Cross B": CAs that sign each other (no
//            self-signed CA above them); leafCross under crossA
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vrt::test {

struct ChainCase {
    const char *what;
    const char *leaf;
    // The leaf's issuer first, the self-signed root last.
    std::vector<std::string> cas;
    // crls[i]: the CRL that cas[i] published, "" when it is missing.
    std::vector<std::string> crls;
    bool valid; // the verdict (with CRL checks) this table documents
};

// A case's description as a test name: its words run together, each
// capitalised.
std::string caseTestName(const char *what);

// For INSTANTIATE_TEST_SUITE_P over chainCases(), and GoogleTest's printer.
std::string chainCaseName(const ::testing::TestParamInfo<ChainCase> &info);
void PrintTo(const ChainCase &c, std::ostream *os);

// The cases of the chain-validation tables.
const std::vector<ChainCase> &chainCases();

// The folder of the files, made once per build of the test program under
// `name`; "" when openssl could not make them (or has no GOST).
std::string chainFixtures(const std::string &name);

// openssl's verdict on the case: `openssl verify` with the root as the only
// trust anchor, the other CAs as untrusted certificates and, with crls, every
// CRL of the case and -crl_check_all.
bool opensslVerifies(const std::string &dir, const ChainCase &c, bool crls);
// openssl's verdict on the leaf against its issuer alone (a partial chain
// ending at cas[0], -x509_strict), checked with cas[0]'s CRL when crl is set.
bool opensslVerifiesAgainstIssuer(const std::string &dir, const ChainCase &c, bool crl);

// A CRL of the chain fixture `ca` (signed with its key), current from
// yesterday for a month, revoking `revoked` serial numbers from 0x100000 up
// (none of them a fixture certificate's), written as DER to `out`. False
// when openssl fails.
bool makeLargeCrl(const std::string &dir, const std::string &ca, size_t revoked, const std::string &out);

} // namespace vrt::test
