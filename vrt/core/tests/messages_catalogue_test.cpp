// The user texts with a translation: a test catalogue (compiled by msgfmt at
// build time) bound to the domain "vrt" proves that every kind of lookup goes
// through that domain, that plural forms follow the catalogue's own rule,
// and that a translation which does not fit its arguments falls back to the
// English text instead of throwing.
#include "messages/catalogue.h"
#include "messages/error_codes.h"
#include "messages/formatted.h"
#include "settings/integrity_settings.h"

#include <gtest/gtest.h>

#include <libintl.h>

#include <clocale>
#include <cstdlib>

namespace messages_catalogue_test {

namespace {

namespace m = vrt::messages;

class TranslatedCatalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(bindtextdomain(m::kTextDomain, VRTCORE_TEST_LOCALE_DIR), nullptr);
        // LANGUAGE counts only outside the "C" locale.
        ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
        setenv("LANGUAGE", "xx", 1);
        // Changing the locale also drops gettext's cache of looked-up texts.
        setlocale(LC_MESSAGES, "C.UTF-8");
    }
    void TearDown() override
    {
        unsetenv("LANGUAGE");
        setlocale(LC_ALL, "C");
    }
};

TEST_F(TranslatedCatalogue, LookupsGoThroughTheDomain)
{
    EXPECT_STREQ(m::error_password_not_equal(), "Пароли не совпадают");
    EXPECT_EQ(m::multi_login_cannot_connect(), "xx-multi. xx-cannot");
    EXPECT_EQ(m::error_string(-3), "xx-code 3");
    EXPECT_EQ(m::error_string(1201), "xx-multi. xx-cannot");
    IntegritySettings settings;
    settings.schedule.weekDays = {0, 3};
    EXPECT_EQ(m::integrity_control_schedule(settings), "xx-at 17:00 on xx-Sun, xx-Wed");
    // Texts without a translation stay English.
    EXPECT_STREQ(m::cannot_connect(), "xx-cannot");
    EXPECT_STREQ(m::shall_disconnect(), "Connection will be broken");
}

TEST_F(TranslatedCatalogue, PluralFormsFollowTheCatalogueRule)
{
    EXPECT_EQ(m::key_password_critical(0), "xx-less");
    EXPECT_EQ(m::key_password_critical(1), "xx-one 1");
    EXPECT_EQ(m::key_password_critical(3), "xx-few 3");
    EXPECT_EQ(m::key_password_critical(5), "xx-many 5");
    EXPECT_EQ(m::key_password_critical(21), "xx-one 21");
}

TEST_F(TranslatedCatalogue, UnfitTranslationGivesTheEnglishText)
{
    // Too many directives for the one argument.
    EXPECT_EQ(m::error("boom"), "Error: boom");
    EXPECT_EQ(m::titled_error_string(0), "Error: No error");
    // A malformed directive.
    EXPECT_EQ(m::connected("srv"), "Connection to srv established");
}

TEST(UntranslatedCatalogue, NoCatalogueForTheLocale)
{
    // Outside the test fixture no catalogue is bound for the process's
    // locale: the English texts come back.
    EXPECT_STREQ(m::error_password_not_equal(), "Passwords are not match");
    EXPECT_EQ(m::error_string(3), "Error code: 3");
}

} // namespace

} // namespace messages_catalogue_test
