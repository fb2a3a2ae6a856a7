// Certificate request fields: the per-field character rules, the country
// list, the two e-mail syntaxes and the subject types.
#include "certreq/cert_request_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace certreq_data_test {

namespace {

// One value, the kind of field it is entered into, and whether that field accepts it. The same
// value often appears under several kinds, because the rules differ by field.
struct FieldCase {
    std::string value;
    RequestFieldType type;
    bool valid;
};

TEST(CertRequestFields, ValuesByFieldType)
{
    const std::string ivanov = "Иванов Иван";
    // Neighbouring rows differ in one thing. The sign № passes in an organizational unit but not
    // in an organization or title; brackets pass in RF_TEXT but not in names; a comma passes in
    // address fields but not in a title. For e-mail the limits are tried from both sides: 64
    // characters before the @ pass and 65 fail, and 63 in a domain label pass and 64 fail.
    const std::vector<FieldCase> cases = {
        {"RU", RF_COUNTRY, true},
        {"ru", RF_COUNTRY, false},
        {"Ru", RF_COUNTRY, false},
        {"RUS", RF_COUNTRY, false},
        {"TP", RF_COUNTRY, true},
        {"FX", RF_COUNTRY, true},
        {"AN", RF_COUNTRY, true},
        {"YU", RF_COUNTRY, true},
        {"ZW", RF_COUNTRY, true},
        {ivanov, RF_COMMON_NAME, true},
        {"Иванов (ИП)", RF_COMMON_NAME, false},
        {"Иванов (ИП)", RF_SURNAME, false},
        {"Иванов (ИП)", RF_GIVEN_NAME, false},
        {"Иванов (ИП)", RF_TEXT, true},
        {"Петров №1", RF_COMMON_NAME, false},
        {"a+b", RF_GIVEN_NAME, false},
        {"Отдел №5", RF_ORG_UNIT, true},
        {"Отдел №5", RF_ORGANIZATION, false},
        {"Отдел №5", RF_TITLE, false},
        {"ООО «Ромашка»", RF_ORGANIZATION, true},
        {"ул. Ленина, д. 1", RF_STREET, true},
        {"ул. Ленина, д. 1", RF_LOCALITY, true},
        {"ул. Ленина, д. 1", RF_STATE, true},
        {"ул. Ленина, д. 1", RF_TITLE, false},
        {"Москва & область", RF_STATE, true},
        {"Москва / область", RF_STATE, false},
        {"11223344595", RF_SNILS, true},
        {"1122-334", RF_SNILS, false},
        {"123456789012", RF_INN, true},
        {"12345678901a", RF_INN, false},
        {"1234567890123", RF_OGRN, true},
        {"12345 ", RF_OGRNIP, false},
        {"00-12", RF_INNLE, true},
        {"a<b", RF_TEXT, false},
        {"a<b", RF_NON_REQUEST, false},
        {"a&b", RF_NON_REQUEST, false},
        {"a\"b", RF_NON_REQUEST, false},
        {"a>b", RF_NON_REQUEST, false},
        {"caf\xC3\xA9", RF_NON_REQUEST, true},
        {"caf\xC3\xA9", RF_TEXT, false},
        {"a  b", RF_NON_REQUEST, true},
        {"a{b}", RF_DNS_NAME, false},
        {"a~b", RF_URI_LINK, false},
        // Not UTF-8: a field error, never an exception.
        {"\xD0", RF_COMMON_NAME, false},
        {"\xD0", RF_EMAIL, false},
        {"ab\xFF", RF_STREET, false},
        {"a@b.c", RF_EMAIL, true},
        {"ivan.petrov@mail.example.ru", RF_EMAIL, true},
        {"Ivan@mail.ru", RF_EMAIL, false},
        {"a@b", RF_EMAIL, false},
        {"a@.b", RF_EMAIL, false},
        {"@b.c", RF_EMAIL, false},
        {"a@b.c ", RF_EMAIL, false},
        {"\"ab\"@b.c", RF_EMAIL, true},
        {std::string(64, 'a') + "@b.c", RF_EMAIL, true},
        {std::string(65, 'a') + "@b.c", RF_EMAIL, false},
        {"a@" + std::string(63, 'b') + ".c", RF_EMAIL, true},
        {"a@" + std::string(64, 'b') + ".c", RF_EMAIL, false},
        {"a@b." + std::string(63, 'c'), RF_EMAIL, true},
        {"a@b." + std::string(64, 'c'), RF_EMAIL, false},
        {"a@[10.0.0.1]", RF_EMAIL, true},
    };
    // The value and type go into the message because all rows share this one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(c.valid, CertRequestData::isValidField(c.value, c.type)) << c.value << " type " << c.type;
}

TEST(CertRequestFields, EmptyValuesAndDoubleSpaces)
{
    // Walks the enumeration by number, so its values must stay consecutive between these two ends
    // for each kind to be covered.
    for (int t = RF_COMMON_NAME; t <= RF_NON_REQUEST; ++t) {
        const auto type = static_cast<RequestFieldType>(t);
        // An empty value is valid for each kind, so a field that must be filled in needs a
        // separate check by the caller.
        EXPECT_TRUE(CertRequestData::isValidField("", type)) << t;
        // Two spaces in a row are refused except in RF_NON_REQUEST. For fields such as the country
        // the Cyrillic letters would fail anyway; the double space decides for the text fields.
        EXPECT_EQ(type == RF_NON_REQUEST, CertRequestData::isValidField("Иванов  Иван", type)) << t;
    }
}

// Pins the size, order and both ends of the character table, then checks the UTF-8 text and the
// per-field predicates separately.
TEST(CertRequestFields, CharacterSets)
{
    const auto &all = CertRequestData::allowed_unicode_codepoints;
    ASSERT_EQ(155u, all.size());
    EXPECT_EQ(U' ', all.front());
    EXPECT_EQ(0x044Fu, all.back());
    // The 86 ASCII characters take indexes 0 to 85, so this is the first entry after them.
    EXPECT_EQ(0x0401u, all[86]); // after the Latin small letters
    // From here to the end there are 155 - 91 = 64 entries, exactly as many as the code points
    // from 0x0410 to 0x044F.
    EXPECT_EQ(0x0410u, all[91]);
    // The UTF-8 text holds the same characters: 86 ASCII ones, 69 of two or three bytes.
    EXPECT_TRUE(CertRequestData::isValidUtf8RequestField(CertRequestData::allowed_unicode_symbols));
    // Of the 69 characters outside ASCII, 68 take two bytes and one takes three: 86 + 136 + 3 =
    // 225 bytes in all.
    EXPECT_EQ(86u + 68 * 2 + 3, CertRequestData::allowed_unicode_symbols.size());
    // The last two are well-formed UTF-8 for U+00E9 and U+0490, so it is the character that is
    // refused and not the encoding.
    for (const char *refused : {"<", ">", "\\", "^", "`", "{", "|", "}", "~", "\xC3\xA9", "\xD2\x90"})
        EXPECT_FALSE(CertRequestData::isValidUtf8RequestField(refused)) << refused;
    // The length of 3 keeps the zero byte inside the string; it is accepted and does not end the
    // check early.
    EXPECT_TRUE(CertRequestData::isValidUtf8RequestField(std::string("a\0b", 3)));
    EXPECT_EQ(9u, CertRequestData::additional_locality_codepoints.size());
    EXPECT_EQ(3u, CertRequestData::additional_street_codepoints.size());
    EXPECT_EQ("?!*/", CertRequestData::forbidden_keyname_symbols);
    EXPECT_EQ(230, CertRequestData::max_key_length);

    EXPECT_TRUE(CertRequestData::isAlphabetCodePoint(0x0451));
    // The direct neighbour of the accepted 0x0451 is refused, so the alphabet cannot be tested as
    // one unbroken range up to that letter.
    EXPECT_FALSE(CertRequestData::isAlphabetCodePoint(0x0450));
    EXPECT_TRUE(CertRequestData::isTitleCodePoint('-'));
    EXPECT_FALSE(CertRequestData::isTitleCodePoint(0x2116));
    EXPECT_TRUE(CertRequestData::isOrgUnitCodePoint(0x2116));
    EXPECT_TRUE(CertRequestData::isLocalityCodePoint('"'));
    // The predicate refuses the comma although isValidField accepts one in RF_LOCALITY. The field
    // rule is wider than this predicate, so one cannot stand in for the other.
    EXPECT_FALSE(CertRequestData::isLocalityCodePoint(','));
    EXPECT_TRUE(CertRequestData::isStreetCodePoint(','));
    EXPECT_FALSE(CertRequestData::isStreetCodePoint('/'));
}

// Runs two independent checks on each address. The first looks at which bytes occur, the second at
// how they are arranged, and neither implies the other: an empty string passes the first and fails
// the second, while a quoted local part does the reverse.
TEST(CertRequestFields, EmailBytesAndRfc822Syntax)
{
    struct Case {
        std::string address;
        bool bytesValid;
        int syntaxValid;
    };
    // Inside quotes a space needs a backslash before it, and after the closing quote a dot or the
    // @ must follow. The domain needs a dot, with no empty label: "a@b", "a@b..c" and "a@.b.c" all
    // fail the syntax.
    const std::vector<Case> cases = {
        {"a@b.c", true, 1},
        {"a@b", true, 0},
        {"a.@b.c", true, 0},
        {"@b.c", true, 0},
        {"a", true, 0},
        {"", true, 0},
        {"\"ab\"@b.c", false, 1},
        {"\"a b\"@b.c", false, 0},
        {"\"a\\ b\"@b.c", false, 1},
        {"\"ab\".c@b.c", false, 1},
        {"\"ab\"c@b.c", false, 0},
        {"\"ab", false, 0},
        {"a(b@c.d", false, 0},
        {"a@b..c", true, 0},
        {"a@.b.c", true, 0},
        {"a@b,c.d", false, 0},
        {"x+y_z-1@host.example", true, 1},
        {"a@b.c\xC3\xA9", false, 0},
    };
    for (auto c : cases) {
        EXPECT_EQ(c.syntaxValid, CertRequestData::spcEmailIsValid(c.address.c_str())) << c.address;
        EXPECT_EQ(c.bytesValid, CertRequestData::IsValidEMailField(c.address)) << c.address;
    }
    // Null counts as an invalid address and must not be read.
    EXPECT_EQ(0, CertRequestData::spcEmailIsValid(nullptr));
}

// Checks the starting values, then copying and assignment, then the range of subject types.
TEST(CertRequestFields, DefaultsCopiesAndSubjectTypes)
{
    CertRequestData d;
    EXPECT_EQ(3, d.rasVersion);
    EXPECT_EQ(1, d.provider);
    EXPECT_EQ(1, d.subjectType);
    EXPECT_EQ(0, d.keyUsage);
    EXPECT_EQ(nullptr, d.device);
    // Serves just as an address to compare. Copies share the pointer; the object behind it is not
    // duplicated.
    int device = 0;
    d.commonName = "x";
    d.device = &device;
    d.extendedKeyUsages = {"clientAuth"};
    const CertRequestData copy(d);
    EXPECT_EQ("x", copy.commonName);
    EXPECT_EQ(&device, copy.device);
    EXPECT_EQ(d.extendedKeyUsages, copy.extendedKeyUsages);

    // Assignment takes every member, the secrets included.
    CertRequestData full;
    // Each text member gets its own number, so a copy that mixed up two members would show:
    // keyPassword becomes "value 21" and ksPin "value 26".
    int i = 0;
    for (std::string *m : {&full.requestFileName, &full.commonName, &full.surname, &full.givenName, &full.title,
                           &full.email, &full.streetAddress, &full.localityName, &full.stateName, &full.countryName,
                           &full.organizationName, &full.organizationUnitName, &full.snils, &full.ogrn, &full.inn,
                           &full.innle, &full.ogrnip, &full.dnsName, &full.uriLink, &full.ipAddress, &full.emailAlt,
                           &full.keyPassword, &full.printableFormName, &full.ksPath, &full.ksExtra, &full.kcName,
                           &full.ksPin})
        *m = "value " + std::to_string(i++);
    // The values from here on differ from the defaults where those are known, such as rasVersion 4
    // against 3 and provider 2 against 1, so a member left out of the copy would keep a visible
    // default.
    full.keyAlgorithm = 1;
    full.keyUsage = 0x8004;
    full.extendedKeyUsages = {"serverAuth", "OCSPSigning"};
    full.signatureToolClass = 4;
    full.rasVersion = 4;
    full.provider = 2;
    full.pemForm = full.printableForm = true;
    full.ksType = 5;
    full.device = &device;
    full.subjectType = 5;
    CertRequestData assigned;
    // The target already holds a password longer than the new one, so the test also covers that
    // nothing of the old text remains after assignment.
    assigned.keyPassword = "a longer earlier password";
    assigned = full;
    const CertRequestData copied(full);
    // Assignment and copy construction are separate operations, so both results go through the
    // same comparisons.
    for (const CertRequestData *r : std::vector<const CertRequestData *>{&assigned, &copied}) {
        EXPECT_EQ(full.requestFileName, r->requestFileName);
        EXPECT_EQ(full.emailAlt, r->emailAlt);
        EXPECT_EQ(full.keyPassword, r->keyPassword);
        EXPECT_EQ(full.ksPin, r->ksPin);
        EXPECT_EQ(full.kcName, r->kcName);
        EXPECT_EQ(full.ksExtra, r->ksExtra);
        EXPECT_EQ(full.keyUsage, r->keyUsage);
        EXPECT_EQ(full.extendedKeyUsages, r->extendedKeyUsages);
        EXPECT_EQ(full.signatureToolClass, r->signatureToolClass);
        EXPECT_EQ(full.rasVersion, r->rasVersion);
        EXPECT_EQ(full.provider, r->provider);
        EXPECT_TRUE(r->pemForm && r->printableForm);
        EXPECT_EQ(full.ksType, r->ksType);
        EXPECT_EQ(full.device, r->device);
        EXPECT_EQ(full.subjectType, r->subjectType);
        EXPECT_EQ(full.keyAlgorithm, r->keyAlgorithm);
    }
    // Goes past both ends of the supported range: 1 to 5 are accepted, while -1, 0, 6 and 7 are
    // not.
    for (int t = -1; t <= 7; ++t)
        EXPECT_EQ(t >= 1 && t <= 5, CertRequestData::isSupportedType(t)) << t;
}

} // namespace

} // namespace certreq_data_test
