// Certificate states: names, OpenSSL result codes, the user's messages, and
// the CRL state names.
#include "CryptoUtils/CertState.h"
#include "CryptoUtils/Certificate.h"
#include "CryptoUtils/SerializableCdpInfo.h"

#include "record_log.h"
#include "tls_pki.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace cert_model_state_test {

namespace {

using crypto_utils::CertState;

// Shared by two tests: each name must be accepted unchanged, and the number of user messages must
// equal the number of names. A new state therefore has to be added here and to the message table.
const std::vector<std::string> kAllNames = {
    "unknown", "valid", "invalid_chain", "not_started", "expired", "wrong_algid", "mixed_gost", "nte_bad_algid",
    "bad_import", "no_root_certificate", "revoked", "untrusted", "crl_need_update", "crl_not_downloaded",
    "not_in_dn_list"};

TEST(CertStateTest, NamesAreLowerCasedAndCheckedAgainstTheFifteen)
{
    struct Case {
        std::string text, state;
        bool logged;
    };
    // Letter case does not matter, but white space is not trimmed: " valid" and "valid " both end
    // as "unknown" with a logged error.
    std::vector<Case> cases = {{"VALID", "valid", false},
                               {"Valid", "valid", false},
                               {"Not_In_DN_List", "not_in_dn_list", false},
                               {" valid", "unknown", true},
                               {"valid ", "unknown", true},
                               {"", "unknown", true},
                               {"Something", "unknown", true}};
    // Every known name is added as a case that must come back unchanged and leave no log record.
    for (const auto &name : kAllNames)
        cases.push_back({name, name, false});
    for (const auto &c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // A new log for each case, opened before the state is constructed, so that the record
        // count below belongs to this text alone.
        vrt::test::RecordLog log;
        const CertState state(c.text);
        EXPECT_EQ(state.toString(), c.state);
        EXPECT_TRUE(state == c.state);
        EXPECT_FALSE(state != c.state);
        const auto records = log.records();
        if (c.logged) {
            ASSERT_EQ(records.size(), 1u);
            // The low three bits of a syslog priority are the severity, and 3 is an error. The
            // mask drops the facility bits.
            EXPECT_EQ(records[0].first & 7, 3);
            EXPECT_NE(records[0].second.find("\tCertState:\t"), std::string::npos) << records[0].second;
            // The record shows the text after lower-casing, so "Something" is looked for as
            // "something". The cast to unsigned char is needed because tolower is undefined for
            // negative char values.
            std::string lowered = c.text;
            for (char &ch : lowered)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(records[0].second.find("\tunknown value CertState: " + lowered), std::string::npos)
                << records[0].second;
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
    EXPECT_EQ(CertState().toString(), "unknown");
    EXPECT_TRUE(CertState("revoked").isOneOf({"revoked", "untrusted"}));
    EXPECT_FALSE(CertState("valid").isOneOf({"revoked", "untrusted"}));
}

TEST(CertStateTest, VerificationCodes)
{
    struct Case {
        int32_t code;
        const char *state;
        const char *logged; // the end of the error line, or null
    };
    // 0, 9 and 10 are OpenSSL's own codes for success, not yet valid and expired. 286331153 to
    // 286331155 are 0x11111111 to 0x11111113: the first two have states of their own, the third
    // does not. A code without its own state becomes "invalid_chain" and is logged with its number
    // in hexadecimal. That includes 23, certificate revoked, which does not become "revoked" here.
    for (const Case &c : std::vector<Case>{
             {0, "valid", nullptr},
             {9, "not_started", nullptr},
             {10, "expired", nullptr},
             {286331153, "wrong_algid", nullptr},
             {286331154, "mixed_gost", nullptr},
             {2, "invalid_chain",
              "Unexpected status of certificate chain verification: unable to get issuer certificate (0x00000002)"},
             {23, "invalid_chain",
              "Unexpected status of certificate chain verification: certificate revoked (0x00000017)"},
             {286331155, "invalid_chain", "(0x11111113)"}}) {
        SCOPED_TRACE(c.code);
        vrt::test::RecordLog log;
        EXPECT_EQ(crypto_utils::certStateToString(c.code), c.state);
        const auto records = log.records();
        if (c.logged) {
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].first & 7, 3);
            EXPECT_NE(records[0].second.find("\tcertStateToString:\t"), std::string::npos) << records[0].second;
            const std::string &text = records[0].second;
            const std::string end = c.logged;
            // Only the end of the line is compared, since other log text stands before it. This
            // check must come first: with a shorter text the unsigned subtraction below would wrap
            // around and substr would throw.
            ASSERT_GE(text.size(), end.size());
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
        } else {
            EXPECT_TRUE(records.empty());
        }
        // The constructor from a code must agree with the free function. It runs after the records
        // were taken, so anything it logs does not disturb the count above.
        EXPECT_EQ(CertState(c.code).toString(), c.state);
    }
}

TEST(CertStateTest, MessagesForTheUser)
{
    // This test has no fixture class to do the skipping, so it handles a null PKI itself.
    const auto *pki = vrt::test::tlsPki();
    if (!pki)
        GTEST_SKIP() << "openssl has no GOST support here";
    const auto server = crypto_utils::Certificate::fromFile(pki->pem("server256"));
    // GOST R 34.10-2012-256 with Streebog-256, and its key algorithm.
    const std::string sig = "1.2.643.7.1.1.3.2", key = "1.2.643.7.1.1.1.1";
    // Several expected messages are built from these two identifiers, so the test stops here if
    // the fixture does not carry them, before a row of misleading text mismatches.
    ASSERT_EQ(server.getSignatureAlgOID(), sig);
    ASSERT_EQ(server.getPublicKeyAlgOID(), key);
    // The expected text for every state, with the subject's name filled in. The last literal is
    // split after \x81 because a hex escape takes in all hex digits that follow it, and the "e" of
    // the next word is one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"valid", ""},
        {"unknown", "Unexpected state of certificate chain verification. Subject: res.test"},
        {"invalid_chain", "Certificate chain is not valid. Subject: res.test"},
        {"expired", "The certificate res.test has expired"},
        {"not_started", "The certificate res.test is not yet valid"},
        {"wrong_algid", "Certificate res.test contains unsupported encryption algorithm, Signature Algorithm: " + sig +
                            ", SubjectPublicKeyInfo Algorithm: " + key},
        {"mixed_gost", "Signature and public key algorithms do not match: Subject: res.test, Signature Algorithm: " +
                           sig + ", SubjectPublicKeyInfo Algorithm: " + key},
        {"nte_bad_algid",
         "Chain building for certificate res.test returned NTE_BAD_ALGID error, Signature Algorithm: " + sig},
        {"bad_import", "The certificate res.test was imported without using CSP"},
        {"no_root_certificate", "Chain building error: root certificate not found for res.test"},
        {"revoked", "Certificate res.test revoked"},
        {"untrusted", "Certificate res.test is untrusted. Intermediate certificate revoked"},
        {"crl_need_update", "Certificate res.test requires CRL update"},
        {"crl_not_downloaded", "Certificate res.test requires CRL"},
        {"not_in_dn_list",
         "The server does not have root certificate that corresponds client \xD1\x81" "ertificate res.test"},
    };
    // Stops the test when a state was added to the list of names without a message here, or the
    // other way round.
    ASSERT_EQ(cases.size(), kAllNames.size());
    for (const auto &[state, message] : cases) {
        SCOPED_TRACE(state);
        vrt::test::RecordLog log;
        EXPECT_EQ(crypto_utils::certStateToErrorMessage(server, CertState(state)), message);
        // Each call must also leave a record at level 7 naming the state, "valid" included.
        EXPECT_TRUE(log.has(7, "\tcertStateToErrorMessage: " + state));
    }
}

TEST(CrlStateTest, NamesAndOutOfRangeValues)
{
    using crypto_utils::CrlState;
    // The values are cast from bare integers, which pins the number behind each name: reordering
    // the enumeration would break these lines.
    EXPECT_EQ(crypto_utils::crlStateToString(CrlState(0)), "not_downloaded");
    EXPECT_EQ(crypto_utils::crlStateToString(CrlState(1)), "valid");
    EXPECT_EQ(crypto_utils::crlStateToString(CrlState(2)), "not_started");
    EXPECT_EQ(crypto_utils::crlStateToString(CrlState(3)), "need_update");
    // 4 and -1 lie just outside the two ends of the named range, and 100 lies far beyond it. The
    // number is appended to the message without a space.
    for (const auto &[value, text] : std::vector<std::pair<int32_t, std::string>>{
             {4, "Unknown CrlState4"}, {-1, "Unknown CrlState-1"}, {100, "Unknown CrlState100"}}) {
        vrt::test::RecordLog log;
        try {
            // Must throw for these values; the next line is reached only if a name came back.
            crypto_utils::crlStateToString(CrlState(value));
            ADD_FAILURE() << value << " gave a name";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()), text);
        }
        // The refusal is logged as well as thrown, so both the record and the exception are
        // required.
        EXPECT_TRUE(log.contains("\tcrlStateToString:\t"));
    }
}

} // namespace

} // namespace cert_model_state_test
