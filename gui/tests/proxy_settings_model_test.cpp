// The proxy settings model over "/etc/vrt/settings-proxy-vqr.json": the
// defaults, the authentication texts both ways, what refreshes and QML
// writes announce, the exact commands a save and a password reset make the
// engine send, the stored password that never reaches the model, and the
// file watch that follows the service's renames.
#include "models/ProxySettingsModel.h"

#include "settings_model_fixture.h"

#include "messages/error_codes.h"
#include "settings/proxy_settings.h"

#include <nlohmann/json.hpp>

namespace proxy_settings_model_test {

using namespace settingsmodeltest;

namespace {

// The tests put(), watch and unlink() this path directly, while store() names no path of its own.
// Tests that mix the two therefore need ProxySettings to write to this very file.
constexpr char kPath[] = "/etc/vrt/settings-proxy-vqr.json";
constexpr int kError = 3;

using Model = ProxySettingsModel;

// The settings as the VPN service stores them, password and all.
void store(const ProxySettingsData &data)
{
    // Goes through the real ProxySettings class instead of hand-written JSON, so the model meets
    // the file exactly as that class saves it.
    ProxySettings settings("");
    settings.setData(data);
    // A failed ASSERT leaves only this helper: the test is marked failed, but the caller carries
    // on with whatever file is there.
    ASSERT_TRUE(settings.saveConfig());
}

// Only the address and the password vary; the rest is fixed. Two stores with the same address thus
// differ only in what the caller changes afterwards, which lets a test expect one single signal,
// as the port change from 3128 to 8080 does further down.
ProxySettingsData proxyAt(const std::string &address, const std::string &password = {})
{
    ProxySettingsData data;
    data.enabled = true;
    data.address = address;
    data.port = 3128;
    data.auth_type = "Basic";
    data.auth_login = "ann";
    data.auth_password = password;
    return data;
}

// Asks for the password reset and waits for its end: whether it was done.
bool resetAndWait(Model &model)
{
    // The spy must exist before the request goes out, or an answer emitted during the call itself
    // would be missed.
    QSignalSpy done(&model, &Model::proxyPasswordReset);
    model.resetProxyPassword();
    // False has two meanings: no signal within 60 seconds, or a signal whose first argument is
    // false. The && keeps front() from being called on an empty list after a timeout.
    return QTest::qWaitFor([&] { return !done.isEmpty(); }, 60000) && done.front().at(0).toBool();
}

} // namespace

TEST(ProxySettingsModel, ShowsTheDefaultsWithoutAFileAndAnnouncesOneKeyEditsAlone)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        const std::vector<std::pair<const char *, QVariant>> defaults = {
            {"useExternalProxy", false}, {"proxyAddress", QString()},   {"proxyPort", 0u},
            {"proxyAuthType", int(Model::AUTOMATIC)},                    {"exceptions", QString()},
            {"proxyDomain", QString()},  {"proxyLogin", QString()},     {"proxyPassword", QString()},
            {"useCurrentSessionCredentials", false},
        };
        for (const auto &[name, value] : defaults)
            EXPECT_EQ(model.property(name), value) << name;

        // A row holds the JSON key, its raw JSON text (so strings carry their own quotes), the
        // property, the value expected of it and the signals expected. Keys and properties are
        // named differently: "enabled" appears as useExternalProxy, "auth_login" as proxyLogin. A
        // new setting needs a row here and one in the defaults above.
        expectKeyEdits(model, kPath,
                       {
                           {"enabled", "true", "useExternalProxy", true, {"useExternalProxyChanged"}},
                           {"address", R"("proxy.lan")", "proxyAddress", QString("proxy.lan"), {"proxyAddressChanged"}},
                           {"port", "3128", "proxyPort", 3128u, {"proxyPortChanged"}},
                           {"exceptions", R"("*.lan;10.0.0.1")", "exceptions", QString("*.lan;10.0.0.1"),
                            {"exceptionsChanged"}},
                           {"auth_type", R"("Basic")", "proxyAuthType", int(Model::BASIC), {"proxyAuthTypeChanged"}},
                           {"use_current_session_credentials", "true", "useCurrentSessionCredentials", true,
                            {"useCurrentSessionCredentialsChanged"}},
                           {"auth_domain", R"("CORP")", "proxyDomain", QString("CORP"), {"proxyDomainChanged"}},
                           {"auth_login", R"("ann")", "proxyLogin", QString("ann"), {"proxyLoginChanged"}},
                           // A password left in the file by an older release
                           // is not the screen's either.
                           {"auth_password", R"("xx")", "proxyPassword", QString(), {}},
                       });
        expectUnloadableFilesGiveDefaults(model, kPath, "address", R"("proxy.lan")", "proxyAddress",
                                          "proxyAddressChanged");
    });
}

TEST(ProxySettingsModel, ReadsTheAuthenticationTextOfTheFileInAnyLetterCase)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        // Letter case is ignored, for Cyrillic too, but blanks are not trimmed: "nTlM" is NTLM
        // while "ntlm " is not. Unknown and empty texts end as NO_AUTHENTICATION, unlike a missing
        // file, which gives AUTOMATIC.
        const std::vector<std::pair<std::string, Model::ProxyAuthType>> texts = {
            {"Ntlm", Model::NTLM},
            {"NTLM", Model::NTLM},
            {"nTlM", Model::NTLM},
            {"Basic", Model::BASIC},
            {"Automatic", Model::AUTOMATIC},
            {"AUTOMATIC", Model::AUTOMATIC},
            {"Negotiate", Model::NEGOTIATE},
            {"No authentication", Model::NO_AUTHENTICATION},
            {"Без аутентификации", Model::NO_AUTHENTICATION},
            {"БЕЗ ПРОВЕРКИ", Model::NO_AUTHENTICATION},
            {"", Model::NO_AUTHENTICATION},
            {"Kerberos", Model::NO_AUTHENTICATION},
            {"ntlm ", Model::NO_AUTHENTICATION},
        };
        for (const auto &[text, type] : texts) {
            put(kPath, nlohmann::json({{"auth_type", text}}).dump());
            // Reads the file at once instead of waiting for the watch, so each text is checked
            // against its own file contents.
            model.refresh();
            EXPECT_EQ(model.getProxyAuthType(), type) << '"' << text << '"';
        }
    });
}

TEST(ProxySettingsModel, WritesFromQmlAreSilentButTheSessionCredentialsSwitch)
{
    SETTINGS_MODEL_ISOLATED([] {
        Model model(kNoEngine);
        // The session credentials switch is written three times to show that it announces changes,
        // not writes: false to true signals, true again is silent, true to false signals.
        expectWrites(model, {
                                {"useExternalProxy", true, {}},
                                {"proxyAddress", QString("proxy.lan"), {}},
                                {"proxyPort", 8080u, {}},
                                {"proxyAuthType", int(Model::NTLM), {}},
                                {"exceptions", QString("*.lan"), {}},
                                {"proxyDomain", QString("CORP"), {}},
                                {"proxyLogin", QString("ann"), {}},
                                {"proxyPassword", QString("s3cret"), {}},
                                {"useCurrentSessionCredentials", true, {"useCurrentSessionCredentialsChanged"}},
                                {"useCurrentSessionCredentials", true, {}},
                                {"useCurrentSessionCredentials", false, {"useCurrentSessionCredentialsChanged"}},
                            });
    });
}

TEST(ProxySettingsModel, SaveSendsTheAuthenticationTextOfEveryTypeAndNoPasswordUnlessTyped)
{
    SETTINGS_MODEL_ISOLATED([] {
        // Stored before the model exists, because the checks below expect the constructor to have
        // read the file already.
        store(proxyAt("stored.proxy", "stored-secret"));
        Service service;
        Model model(service.engine.get());
        EXPECT_EQ(model.getProxyAddress(), "stored.proxy");
        EXPECT_EQ(model.getProxyPassword(), QString()) << "the stored password stays the service's";

        // Only the address, exceptions and domain are typed. The enabled flag, port 3128 and login
        // "ann" still come from the stored file, so the messages compared below show that a save
        // sends edited and untouched settings together.
        model.setProxyAddress("proxy.lan");
        model.setExceptions("*.lan;10.0.0.1");
        model.setProxyDomain("CORP");
        const std::vector<std::pair<Model::ProxyAuthType, std::string>> types = {
            {Model::AUTOMATIC, "Automatic"}, {Model::NEGOTIATE, "Negotiate"},
            {Model::BASIC, "Basic"},         {Model::NTLM, "Ntlm"},
            {Model::NO_AUTHENTICATION, "No authentication"},
        };
        // One save for each type, each awaited before the next, so that received() holds five
        // messages in the order of this table.
        for (const auto &[type, text] : types) {
            model.setProxyAuthType(type);
            EXPECT_TRUE(saveAndWait(model).first) << text;
        }
        const auto sent = service.received();
        ASSERT_EQ(sent.size(), types.size());
        // The whole text is compared, so an extra key such as auth_password fails the test even
        // though the file holds a stored password. The keys appear in alphabetical order; a new
        // setting has to be inserted at its sorted place.
        for (size_t i = 0; i < types.size(); ++i)
            EXPECT_EQ(sent[i], R"({"data":{"address":"proxy.lan","auth_domain":"CORP","auth_login":"ann",)"
                               R"("auth_type":")" + types[i].second +
                                   R"(","enabled":true,"exceptions":"*.lan;10.0.0.1","port":3128,)"
                                   R"("use_current_session_credentials":false},"type":10,"user":"root"})");
        // 26 is the engine's command number for the save, while the message to the service carries
        // type 10.
        for (const auto &command : service.engine->commands(26)) {
            // Three numbers and five strings match the eight data keys above: enabled, port and
            // the session credentials switch, then address, domain, login, type and exceptions.
            // The counts also catch a parameter that never reaches the message.
            EXPECT_EQ(command.bag.numbers.size(), 3u);
            EXPECT_EQ(command.bag.strings.size(), 5u);
            EXPECT_FALSE(command.hasText(UserInterface::PT_PROXY_PASSWORD));
        }
    });
}

TEST(ProxySettingsModel, ATypedPasswordIsSentOnceMaskedAndNeverLogged)
{
    SETTINGS_MODEL_ISOLATED([] {
        Service service;
        Model model(service.engine.get());
        Signals spy(&model);
        model.setProxyLogin("ann");
        model.setProxyPassword("s3cret");
        ASSERT_TRUE(saveAndWait(model).first);
        const auto sent = service.received();
        ASSERT_EQ(sent.size(), 1u);
        const auto data = nlohmann::json::parse(sent[0])["data"];
        // The expected value comes from the same masking function, so this line does not pin down
        // the masked form; the next one makes sure that it differs from the typed text.
        EXPECT_EQ(data["auth_password"], ProxySettings::togglePasswordMask("s3cret"));
        EXPECT_EQ(sent[0].find("s3cret"), std::string::npos);
        // Held no longer than the request: the next save keeps what the
        // service stored.
        EXPECT_EQ(model.getProxyPassword(), QString());
        EXPECT_TRUE(spy.take().empty());
        ASSERT_TRUE(saveAndWait(model).first);
        // received() keeps earlier messages, so index 1 is the second save. The key has to be
        // absent, not merely empty.
        EXPECT_FALSE(nlohmann::json::parse(service.received().at(1))["data"].contains("auth_password"));

        // Refused: why, an error line without the password, and what the
        // user typed kept for another try (the login the scripted service
        // never stored, the password) with no signal; a refresh then
        // shows the stored values.
        service.answerWith(-13);
        model.setProxyPassword("s3cret");
        model.setProxyAddress("typed.proxy");
        const auto [saved, why] = saveAndWait(model);
        EXPECT_FALSE(saved);
        // The text handed to QML must be the one for the service's own code, -13, not a general
        // failure message.
        EXPECT_EQ(why.toStdString(), vrt::messages::error_string(-13));
        EXPECT_TRUE(service.logged(kError, "Cannot save proxy settings: " + vrt::messages::error_string(-13)));
        EXPECT_EQ(model.getProxyPassword(), "s3cret");
        EXPECT_FALSE(service.logMentions("s3cret"));
        EXPECT_TRUE(spy.take().empty());
        EXPECT_EQ(model.getProxyLogin(), "ann");
        EXPECT_EQ(model.getProxyAddress(), "typed.proxy");
        // The scripted service wrote no file, so the refresh falls back to the defaults and both
        // typed texts become empty.
        model.refresh();
        EXPECT_EQ(model.getProxyLogin(), QString());
        EXPECT_EQ(model.getProxyAddress(), QString());
        // The two properties whose shown values changed are announced, each once; the typed
        // password gets no signal.
        EXPECT_EQ(spy.take(), (std::vector<std::string>{"proxyAddressChanged", "proxyLoginChanged"}));
    });
}

TEST(ProxySettingsModel, APasswordResetEmptiesThePropertySilentlyOnlyWhenTheServiceAgrees)
{
    SETTINGS_MODEL_ISOLATED([] {
        Service service(-1);
        Model model(service.engine.get());
        Signals spy(&model);
        model.setProxyPassword("typed");
        // False could also mean a timeout. The count of two messages below proves that this
        // refused request did reach the service.
        EXPECT_FALSE(resetAndWait(model));
        EXPECT_EQ(model.getProxyPassword(), "typed");

        service.answerWith(0);
        EXPECT_TRUE(resetAndWait(model));
        EXPECT_EQ(model.getProxyPassword(), QString());
        // In Qt a null and an empty QString compare equal, so the line above cannot tell them
        // apart; this one requires the null string.
        EXPECT_TRUE(model.getProxyPassword().isNull());
        EXPECT_TRUE(spy.take().empty());
        const auto sent = service.received();
        ASSERT_EQ(sent.size(), 2u);
        // The second message is the reset that was agreed to. It is type 11 to the service and
        // command 37 in the engine, and carries no data in either form.
        EXPECT_EQ(sent[1], R"({"data":null,"type":11,"user":"root"})");
        EXPECT_TRUE(service.engine->commands(37).back().bag.strings.empty());
        EXPECT_TRUE(service.engine->commands(37).back().bag.numbers.empty());
    });
}

TEST(ProxySettingsModel, FollowsEveryReplacementOfItsFileAndNothingElse)
{
    SETTINGS_MODEL_ISOLATED([] {
        // No file yet: the model learns of it when the service first writes it.
        Model model(kNoEngine);
        Signals spy(&model);
        store(proxyAt("first.proxy"));
        EXPECT_TRUE(guitest::spinUntil([&] { return model.getProxyAddress() == "first.proxy"; }, 20));

        // Each save renames a new file over the old one: the watch must
        // follow every time, not only the first.
        for (const char *address : {"second.proxy", "third.proxy", "fourth.proxy"}) {
            store(proxyAt(address, "stored-secret"));
            EXPECT_TRUE(guitest::spinUntil([&] { return model.getProxyAddress() == address; }, 20)) << address;
            // The file now holds a password as well, so following the file must not bring it into
            // the property.
            EXPECT_EQ(model.getProxyPassword(), QString());
        }
        // Drops the signals of the four stores, so that the final comparison sees only what comes
        // after this point.
        spy.take();

        // Another file of the folder, and a change reported for another
        // path, leave the model alone; the settings file's next change is
        // then the only thing it announces.
        put("/etc/vrt/settings-general.json", R"({"crl_update_period": 24})");
        // The slot is called by name through the meta-object, so renaming it would break this call
        // at run time, not at build time. The direct connection makes it finish before the call
        // returns.
        QMetaObject::invokeMethod(&model, "onFileChanged", Qt::DirectConnection,
                                  Q_ARG(QString, QStringLiteral("/etc/vrt/settings-general.json")));
        // This path begins with the full name of the settings file, so a comparison by prefix
        // would wrongly accept it.
        QMetaObject::invokeMethod(&model, "onFileChanged", Qt::DirectConnection,
                                  Q_ARG(QString, QStringLiteral("/etc/vrt/settings-proxy-vqr.json.new")));
        // Matches the last stored file except for the port and the password, which is now empty.
        // The port alone may be announced, so this also shows that a password changing in the file
        // stays silent.
        ProxySettingsData next = proxyAt("fourth.proxy");
        next.port = 8080;
        store(next);
        EXPECT_TRUE(guitest::spinUntil([&] { return model.getProxyPort() == 8080u; }, 20));
        // Delivers events still queued, so that a surplus signal would be counted below.
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.take(), std::vector<std::string>{"proxyPortChanged"});

        // Removed: the defaults; written again: followed again.
        ASSERT_EQ(unlink(kPath), 0);
        EXPECT_TRUE(guitest::spinUntil([&] { return model.getProxyAddress().isEmpty(); }, 20));
        store(proxyAt("back.proxy"));
        // The watch has to outlive the time without a file, or this second creation would go
        // unnoticed.
        EXPECT_TRUE(guitest::spinUntil([&] { return model.getProxyAddress() == "back.proxy"; }, 20));
    });
}

} // namespace proxy_settings_model_test
