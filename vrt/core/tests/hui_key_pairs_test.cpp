// Certificates stored with their keys: bound to a container in a folder key
// storage (34), and a top-secret key file as far as it goes without the
// storage library (33: its refusals and the cancelled entropy window). The
// library's device: hui_key_pairs_device.cpp.
#include "cert_fixtures.h"
#include "certs/cert_processor.h"
#include "certs/cert_storage.h"
#include "config/cert_metadata.h"
#include "hui/hui.h"
#include "hui_front_end.h"
#include "hui_home.h"
#include "key_records.h"
#include "keystorage/key_blob.h"
#include "keystorage/key_storage.h"
#include "profile_writers.h"
#include "scripted_front_end.h"
#include "test_util.h"
#include "utils/utils.h"

#include <crypto/custom_validation.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace hui_key_pairs_test {

using namespace UserInterface;
using vrt::test::Answer;
using vrt::test::bagOf;
using vrt::test::ScriptedFrontEnd;
using vrt::test::TempDir;

namespace {

// Protects the container and the top-secret key files these tests build. The refusals use
// "Wrong-pass2!" against it, and command 21 later replaces it for the imported key.
constexpr char kPassword[] = "Key-pass1!";

using StorePtr = std::unique_ptr<CertStorage, void (*)(CertStorage *)>;

// Each use opens the store afresh and lets it close at the end of the statement, so no handle of
// the test is open while the engine runs a command.
StorePtr userStore(ScriptedFrontEnd &engine)
{
    PContext ctx(engine);
    return StorePtr(CertStorage::Open(ctx, CertStorage::CT_USER), CertStorage::Close);
}

// Sorted, so that comparing the result with an expected list does not depend on the order in which
// the store lists its slots.
std::list<int> userSlots(ScriptedFrontEnd &engine)
{
    std::list<int> out;
    userStore(engine)->List(out);
    out.sort();
    return out;
}

std::string metaText(const CertMetadata &meta, int32_t type)
{
    for (const auto &r : meta.records)
        if (r.type == type)
            return std::string(r.value.begin(), r.value.end());
    return "<none>";
}

// The PEM block of a fixture, markers included.
std::string pemBlock(const std::string &name)
{
    // The fixture must hold both markers. The first END marker is the one used, so this suits a
    // file with a single certificate.
    const std::vector<char> pem = certfx::bytes(name);
    std::string text(pem.begin(), pem.end());
    const std::string end = "-----END CERTIFICATE-----";
    const size_t from = text.find("-----BEGIN CERTIFICATE-----");
    // The length runs through the END marker's 25 characters and no further, leaving out a newline
    // after it. With BEGIN at 10 and END at 500 it is 500 + 25 - 10 = 515. Without a BEGIN marker
    // substr throws.
    return text.substr(from, text.find(end) + end.size() - from);
}

// Lets the test tables give both kinds of parameter as plain braced pairs. Text and numbers go
// into separate lists of the bag, in the order given; a repeated id is not merged.
HUI::ParameterBag bagWith(const std::vector<std::pair<int, std::string>> &texts,
                          const std::vector<std::pair<int, int>> &numbers)
{
    HUI::ParameterBag bag;
    for (const auto &[id, value] : texts)
        bag.strings.emplace_back(static_cast<ParameterType>(id), value);
    for (const auto &[id, value] : numbers)
        bag.numbers.push_back({id, value});
    return bag;
}

// An empty directory name ends the check before a key is read. A user key that is not 32 bytes
// long counts as no fixtures, and the test is then skipped, not failed.
bool haveKeys(const std::string &fixtures)
{
    return !fixtures.empty() && vrt::test::privateKeyOf(fixtures + "/user.key").size() == 32;
}

} // namespace

// One key lies in a temporary folder and one home serves the whole test: first the refusals, which
// must leave the store empty, then a binding, then repeats of it. The later steps depend on the
// slot and the name that the earlier ones left.
TEST(HuiKeyPairs, CertificateBoundToAStoredKey)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fx = certfx::dir();
    if (!haveKeys(fx))
        GTEST_SKIP() << "no GOST fixtures";
    // Made before the fresh home and outliving it. Its path is handed to the engine as the key
    // device, so the folder must stay reachable from inside.
    TempDir keys;
    huihome::inFreshHome([&](ScriptedFrontEnd &engine) {
        PContext ctx(engine);
        int keySlot = -1;
        {
            // The inner block closes the storage before the first command, which has to find the
            // key in the folder by itself.
            std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(
                KeyStorage::Open(ctx, keys.path(), "", DEVICE_PATH), KeyStorage::Close);
            ASSERT_TRUE(storage);
            const std::vector<char> c = vrt::test::pkcs15ContainerOf(fx + "/user.key", kPassword);
            // A stored key is the container's bytes with the key's name directly behind them, with
            // no separator. The same name goes into the bags as PT_KEY_CONTAINER.
            SecContainer blob = huihome::secOf(std::string(c.begin(), c.end()) + "my key");
            keySlot = storage->Add(blob);
            ASSERT_GE(keySlot, 0);
        }
        // A file that exists but has no content: the table expects the same -1098 for it as for a
        // missing one.
        certfx::writeText("/root/empty.pem", "");
        // The key's folder, name and slot are right in every bag made here; only the certificate,
        // the password and the numbers vary. The slot travels as decimal text.
        const auto bag = [&](const std::string &cert, const std::string &password,
                             const std::vector<std::pair<int, int>> &numbers) {
            return bagWith({{PT_STORE_KIND, "user"},
                            {PT_CERT_PATH, cert},
                            {PT_KEY_DEVICE, keys.path()},
                            {PT_KEY_CONTAINER, "my key"},
                            {PT_KEY_FQCN, std::to_string(keySlot)},
                            {PT_KEY_PASSWORD, password}},
                           numbers);
        };
        // Carries no PT_RAS_VERSION: command 34 succeeds without one, while the table below has it
        // refuse 2 and 6.
        const std::vector<std::pair<int, int>> good{{PT_KEY_STORAGE_TYPE, DEVICE_PATH}, {PT_KEY_INDEX, 0}};
        // A missing argument gives -22, a refused protocol -1306 and an unusable certificate file
        // -1098. A wrong password and a key that does not fit the certificate share -1086, so the
        // code alone does not tell those two apart.
        struct Case {
            const char *what;
            HUI::ParameterBag bag;
            int result;
        } refused[] = {
            {"no number", bag(fx + "/user.pem", kPassword, {}), -22},
            {"protocol 6", bag(fx + "/user.pem", kPassword, {{PT_KEY_INDEX, 0}, {PT_RAS_VERSION, 6}}), -1306},
            {"protocol 2", bag(fx + "/user.pem", kPassword, {{PT_KEY_INDEX, 0}, {PT_RAS_VERSION, 2}}), -1306},
            {"no key index", bag(fx + "/user.pem", kPassword, {{PT_KEY_STORAGE_TYPE, DEVICE_PATH}}), -22},
            {"no certificate path", bag("", kPassword, good), -22},
            {"missing certificate", bag(fx + "/none.pem", kPassword, good), -1098},
            {"empty certificate", bag("/root/empty.pem", kPassword, good), -1098},
            {"no client certificate in the bundle", bag(fx + "/server.p7b", kPassword, good), -1098},
            {"wrong key password", bag(fx + "/user.pem", "Wrong-pass2!", good), -1086},
            {"the key of another certificate", bag(fx + "/xaUser.pem", kPassword, good), -1086},
        };
        for (auto &c : refused) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(engine.SendCommand(34, c.bag), c.result);
            // Checked after each row because the rows share one home: an entry left by one refusal
            // would otherwise go unnoticed or be blamed on a later one.
            EXPECT_TRUE(userSlots(engine).empty());
        }

        // A PEM file with a text before its block: the block is stored, and
        // the key bound to it.
        auto leading = bag(fx + "/userLeading.pem", kPassword, good);
        const int slot = engine.SendCommand(34, leading);
        ASSERT_GE(slot, 0);
        SecContainer stored;
        ASSERT_EQ(userStore(engine)->getContainer(stored, slot), 0);
        // Compared byte for byte with the block of user.pem, so neither the text before the block
        // nor a newline after it may have been stored.
        EXPECT_EQ(std::string(stored.begin(), stored.end()), pemBlock("user.pem"));
        // Starts without records, so whatever metaText finds in it came from GetMeta.
        CertMetadata meta(std::vector<CertMetadata::Record>{});
        ASSERT_EQ(userStore(engine)->GetMeta(meta, slot), 0);
        // Record 1 is the key folder, 2 the storage type, 3 the key's name and 0 the key's slot.
        // The slot was given as text in PT_KEY_FQCN and is kept here in binary form.
        EXPECT_EQ(metaText(meta, 1), keys.path());
        EXPECT_EQ(metaText(meta, 3), "my key");
        EXPECT_EQ(metaText(meta, 2), huihome::le32(DEVICE_PATH));
        EXPECT_EQ(metaText(meta, 0), huihome::le32(keySlot));

        // The certificate is there already: the same entry, bound again;
        // a wrong password leaves the entry and its binding alone.
        auto again = bag(fx + "/user.pem", kPassword, good);
        // To the caller a repeat is a success that returns the existing slot, although the
        // processor, asked directly below, answers -17 for the same binding.
        EXPECT_EQ(engine.SendCommand(34, again), slot);
        // What the command met there: the processor says the certificate is
        // bound to that key already (-17), and writes nothing; bound to
        // another key (here another name for it) it writes the new binding.
        {
            // Used directly, the processor needs its context, store kind and protocol set before
            // Add, which does not take them as arguments.
            CertProcessor processor;
            processor.ctx = PContext(engine);
            processor.certType = CertStorage::CT_USER;
            processor.protocol = 4;
            // The certificate text is empty and the last argument names the stored entry by its
            // slot, so only the key's name changes from call to call.
            const auto bindAs = [&](const std::string &name) {
                return processor.Add(std::string(), "", DEVICE_PATH, std::to_string(keySlot), keys.path(), name,
                                     kPassword, vrt::indexToString(slot));
            };
            EXPECT_EQ(bindAs("my key"), -17);
            EXPECT_EQ(bindAs("renamed key"), slot);
            CertMetadata renamed(std::vector<CertMetadata::Record>{});
            ASSERT_EQ(userStore(engine)->GetMeta(renamed, slot), 0);
            EXPECT_EQ(metaText(renamed, 3), "renamed key");
            // Puts the first name back, which the check after the wrong password relies on. The
            // -17 that follows shows that this binding was really written.
            EXPECT_EQ(bindAs("my key"), slot);
            EXPECT_EQ(bindAs("my key"), -17);
        }
        auto wrong = bag(fx + "/user.der", "Wrong-pass2!", good);
        EXPECT_EQ(engine.SendCommand(34, wrong), -1086);
        // Exactly the one old slot: the refused command neither added a second entry nor removed
        // the first.
        EXPECT_EQ(userSlots(engine), std::list<int>{slot});
        CertMetadata kept(std::vector<CertMetadata::Record>{});
        ASSERT_EQ(userStore(engine)->GetMeta(kept, slot), 0);
        EXPECT_EQ(metaText(kept, 3), "my key");
    });
}

namespace {

// A top-secret key file of the fixture key `key`, named `name`.
std::string topSecretOf(const std::string &fixtures, const std::string &key, const std::string &password,
                        const std::string &name, const std::string &path)
{
    // The password and the name inside the file are the caller's choice, independent of the path
    // it is written to. The tests here use "work" inside files that are called otherwise.
    const vrt::test::Bytes file =
        v4test::topSecretFile(vrt::test::privateKeyOf(fixtures + "/" + key + ".key"), password, 1650000000, 0, name);
    certfx::writeText(path, std::string(file.begin(), file.end()));
    // Handed back so that a call can serve directly as the key file's parameter.
    return path;
}

} // namespace

// The engine against scripted services, as the user running the tests.
class HuiKeyPairsEngine : public hui_test::FrontEndTest {};

TEST_F(HuiKeyPairsEngine, KeyPairRefusalsComeBeforeTheEntropyWindow)
{
    const std::string fx = certfx::dir();
    if (!haveKeys(fx))
        GTEST_SKIP() << "no GOST fixtures";
    // A good key file, so that the rows about the certificate, the missing paths and the password
    // fail for their own reason.
    const std::string key = topSecretOf(fx, "user", kPassword, "work", dir.file("work.key"));
    // Readable, but one repeated letter: it gets past the missing-file check (-1085) and is
    // refused for its content (-1900).
    writeText(dir.file("junk.key"), std::string(312, 'j'));
    const std::string storage = dir.file("keys");
    hui_test::FrontEnd engine(options());
    const auto bag = [&](const std::string &cert, const std::string &keyFile, const std::string &password,
                         const std::vector<std::pair<int, int>> &numbers) {
        return bagWith({{PT_CERT_PATH, cert}, {PT_KEY_DEVICE, keyFile}, {PT_KEY_PASSWORD, password},
                        {PT_KEY_STORAGE_PATH, storage}},
                       numbers);
    };
    // Of the protocols tried here only 5 gets past the first check: 3, 4 and none end with -1009,
    // and 6 with -1306.
    const std::vector<std::pair<int, int>> v5{{PT_RAS_VERSION, 5}};
    // The protocol rows name files that do not exist. If a file were opened first they would end
    // with -1098 or -1085, so their codes prove the order.
    struct Case {
        const char *what;
        HUI::ParameterBag bag;
        int result;
    } cases[] = {
        // The protocol is looked at before any file.
        {"no number", bag("/none", "/none", kPassword, {}), -1009},
        {"protocol 4 by default", bag("/none", "/none", kPassword, {{PT_KEY_STORAGE_TYPE, 1}}), -1009},
        {"protocol 3", bag("/none", "/none", kPassword, {{PT_RAS_VERSION, 3}}), -1009},
        {"protocol 6", bag("/none", "/none", kPassword, {{PT_RAS_VERSION, 6}}), -1306},
        {"no certificate path", bag("", key, kPassword, v5), -22},
        {"no key file path", bag(fx + "/user.pem", "", kPassword, v5), -22},
        {"missing certificate", bag(dir.file("none.pem"), key, kPassword, v5), -1098},
        {"missing key file", bag(fx + "/user.pem", dir.file("none.key"), kPassword, v5), -1085},
        {"not a top-secret key", bag(fx + "/user.pem", dir.file("junk.key"), kPassword, v5), -1900},
        {"wrong password", bag(fx + "/user.pem", key, "Wrong-pass2!", v5), -1086},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine.SendCommand(33, c.bag), c.result);
    }
    // One engine serves all the rows, so a single request for entropy in any of them would show in
    // this count.
    EXPECT_EQ(engine.entropyAsked, 0);
}

// The counterpart of the refusals above: the arguments here are good enough to reach the entropy
// window, and every row ends there or at a check behind it. Nothing may be stored in either case.
TEST(HuiKeyPairs, KeyPairStopsAtTheEntropyWindow)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fx = certfx::dir();
    if (!haveKeys(fx))
        GTEST_SKIP() << "no GOST fixtures";
    huihome::inFreshHome([&](ScriptedFrontEnd &engine) {
        const std::string xa = topSecretOf(fx, "xaUser", kPassword, "work", "/root/work.key");
        const std::string cryptoProA = topSecretOf(fx, "user", kPassword, "work", "/root/old.key");
        // The short answers carry status 0, so the seed's length is checked apart from the status:
        // 39 bytes give -14, 40 go on. No row has a storage library, so -1041 and -1309 also show
        // that the key's match and its parameters are checked before the library is needed.
        struct Case {
            const char *what;
            std::string cert, key;
            std::vector<Answer> entropy;
            int result;
        } cases[] = {
            {"cancelled", fx + "/xaUser.pem", xa, {}, vrt::test::kCancelled},
            {"a short seed", fx + "/xaUser.pem", xa, {{0, std::string(39, 's')}}, -14},
            {"an empty answer", fx + "/xaUser.pem", xa, {{0, ""}}, -14},
            {"the key of another certificate", fx + "/xaOther.pem", xa, {{0, std::string(40, 's')}}, -1041},
            // Parameters that the container information cannot name.
            {"a CryptoPro A key", fx + "/user.pem", cryptoProA, {{0, std::string(40, 's')}}, -1309},
            // No storage library here to make the container information.
            {"no storage library", fx + "/xaUser.pem", xa, {{0, std::string(40, 's')}}, -1310},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            // Replaces the whole queue, so an answer that one row did not use cannot reach the
            // next. An empty queue acts as a cancelled window.
            engine.entropies.assign(c.entropy.begin(), c.entropy.end());
            engine.asked.clear();
            auto b = bagWith({{PT_CERT_PATH, c.cert}, {PT_KEY_DEVICE, c.key}, {PT_KEY_PASSWORD, kPassword}},
                             {{PT_RAS_VERSION, 5}});
            EXPECT_EQ(engine.SendCommand(33, b), c.result);
            // Exactly one request: after a short or empty seed the command gives up and does not
            // ask again.
            EXPECT_EQ(engine.asked, std::vector<std::string>{"entropy"});
            EXPECT_TRUE(userSlots(engine).empty());
        }
    });
}

// Command 28: a top-secret key file made from the certificate's key is
// converted with the user's entropy into a container of the user's key
// folder, under the key's name, holding the certificate's key; that key then
// binds to its certificate and takes a new password.
TEST(HuiKeyImport, TopSecretKeyLandsInTheKeyFolderThenBindsAndTakesANewPassword)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fx = certfx::dir();
    if (!haveKeys(fx))
        GTEST_SKIP() << "no GOST fixtures";
    huihome::inFreshHome([&](ScriptedFrontEnd &engine) {
        const std::string keyFile = topSecretOf(fx, "xaUser", kPassword, "work", "/root/work.key");
        // The device is empty and the file's whole path goes as the container name. That is why
        // the key is later stored and listed under the path, not under the "work" written inside
        // the file.
        const auto importBag = [&](const std::string &password) {
            return bagWith({{PT_KEY_DEVICE, ""}, {PT_KEY_CONTAINER, keyFile}, {PT_KEY_PASSWORD, password}},
                           {{PT_KEY_STORAGE_TYPE, DEVICE_PATH}, {PT_DESTINATION_STORAGE_TYPE, DEVICE_PATH},
                            {PT_RAS_VERSION, 4}});
        };
        PContext ctx(engine);
        // Opens the user's key folder anew on each call, so it sees what the last command left. A
        // storage that does not open counts as empty.
        const auto slots = [&] {
            std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                                     KeyStorage::Close);
            std::list<int> out;
            if (keys)
                keys->List(out);
            return out;
        };

        // A wrong password and a refused entropy window write nothing.
        auto wrong = importBag("Wrong-pass2!");
        // No entropy answer is queued yet, and an empty queue would give kCancelled. The -1086
        // therefore shows that the password is tried before the window is opened.
        EXPECT_EQ(engine.SendCommand(28, wrong), -1086);
        engine.entropies.assign({Answer{vrt::test::kCancelled, ""}});
        auto cancelled = importBag(kPassword);
        EXPECT_EQ(engine.SendCommand(28, cancelled), vrt::test::kCancelled);
        EXPECT_TRUE(slots().empty());

        engine.entropies.assign({Answer{0, std::string(40, 'e')}});
        auto good = importBag(kPassword);
        // Success is 0 and not a slot, unlike command 34, so the new key's slot has to be read
        // from the folder's listing.
        ASSERT_EQ(engine.SendCommand(28, good), 0);
        const std::list<int> stored = slots();
        ASSERT_EQ(stored.size(), 1u);
        const int keySlot = stored.front();
        SecContainer blob;
        {
            std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                                     KeyStorage::Close);
            ASSERT_GE(keys->Get(blob, keySlot, -1), 0);
        }
        // The converted container (the tail format with its key usage)
        // followed by the key's name.
        ASSERT_GT(blob.size(), keyFile.size());
        // The assertion before it keeps this unsigned subtraction from wrapping. "/root/work.key"
        // has 14 characters, so a stored key of 1059 bytes leaves a container of 1045.
        const size_t containerSize = blob.size() - keyFile.size();
        EXPECT_EQ(std::string(blob.begin() + static_cast<long>(containerSize), blob.end()), keyFile);
        const std::vector<char> container(blob.begin(), blob.begin() + static_cast<long>(containerSize));
        EXPECT_EQ(container.size(), 1045u);
        EXPECT_TRUE(huihome::opens(container, kPassword));
        EXPECT_FALSE(huihome::opens(container, "Wrong-pass2!"));

        // The folder the engine wrote is the user's own key folder.
        struct stat st {};
        // The storages above were opened with an empty path; this pins down the real folder they
        // lead to.
        ASSERT_EQ(stat("/root/.vrt/key", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));

        // The container holds the certificate's key, and no other's.
        const std::vector<char> pw(kPassword, kPassword + std::strlen(kPassword));
        // The password vector ends before the terminating zero, which would otherwise count as one
        // more character. Zero means that the container opens and its key fits the certificate.
        EXPECT_EQ(crypto::checkPkeyPasswordNoMac(certfx::bytes("xaUser.pem"), container, pw), 0);
        EXPECT_NE(crypto::checkPkeyPasswordNoMac(certfx::bytes("xaOther.pem"), container, pw), 0);

        // The folder lists the key under its name, not under bytes of the
        // container's tail.
        std::vector<KeyStorage::key_param> listed;
        ASSERT_EQ(KeyStorage::keyContainerList(&engine, "", DEVICE_PATH, "", listed), 1);
        EXPECT_EQ(listed.front().name, keyFile);

        // The imported key binds to its certificate (34), and only with its
        // password.
        const auto bindBag = [&](const std::string &password) {
            // The empty device again means the user's own key folder, and the slot found in the
            // listing picks the key. Only the password varies, so a refusal can come from nothing
            // else.
            return bagWith({{PT_CERT_PATH, fx + "/xaUser.pem"},
                            {PT_KEY_DEVICE, ""},
                            {PT_KEY_CONTAINER, keyFile},
                            {PT_KEY_FQCN, std::to_string(keySlot)},
                            {PT_KEY_PASSWORD, password}},
                           {{PT_KEY_STORAGE_TYPE, DEVICE_PATH}, {PT_KEY_INDEX, 0}});
        };
        auto refusedBind = bindBag("Wrong-pass2!");
        EXPECT_EQ(engine.SendCommand(34, refusedBind), -1086);
        auto bind = bindBag(kPassword);
        const int certSlot = engine.SendCommand(34, bind);
        ASSERT_GE(certSlot, 0);
        CertMetadata meta(std::vector<CertMetadata::Record>{});
        ASSERT_EQ(userStore(engine)->GetMeta(meta, certSlot), 0);
        EXPECT_EQ(metaText(meta, 0), huihome::le32(keySlot));
        EXPECT_EQ(metaText(meta, 3), keyFile);

        // Its password changes in place (21): the slot keeps the container's
        // form and length and the name after it.
        constexpr char kNewPassword[] = "New-pass3!";
        // Names no key folder, container or key slot, only the certificate's slot: the command
        // finds the key through the binding made just before.
        auto change = vrt::test::bagOf({{PT_ACCOUNT_NAME, "any"}, {PT_KEY_PASSWORD, kPassword},
                                        {PT_NEW_KEY_PASSWORD, kNewPassword}},
                                       {{PT_CERT_INDEX, certSlot}});
        ASSERT_EQ(engine.SendCommand(21, change), 0);
        SecContainer changed;
        {
            std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                                     KeyStorage::Close);
            ASSERT_GE(keys->Get(changed, keySlot, -1), 0);
        }
        // Must hold before the cuts below, which reuse containerSize from the old contents.
        ASSERT_EQ(changed.size(), blob.size());
        EXPECT_EQ(std::string(changed.begin() + static_cast<long>(containerSize), changed.end()), keyFile);
        const std::vector<char> renewed(changed.begin(), changed.begin() + static_cast<long>(containerSize));
        EXPECT_TRUE(huihome::opens(renewed, kNewPassword));
        EXPECT_FALSE(huihome::opens(renewed, kPassword));
        const std::vector<char> newPw(kNewPassword, kNewPassword + std::strlen(kNewPassword));
        // Opening with the new password is not enough: the container must still hold the key of
        // the same certificate after the change.
        EXPECT_EQ(crypto::checkPkeyPasswordNoMac(certfx::bytes("xaUser.pem"), renewed, newPw), 0);

        // Bound again with the new password: the same certificate entry.
        auto rebind = bindBag(kNewPassword);
        // Returns the earlier slot, so a changed password does not lead to a second entry. The old
        // password is then refused with -1086, which shows that the bind tries the container as it
        // is now.
        EXPECT_EQ(engine.SendCommand(34, rebind), certSlot);
        auto oldBind = bindBag(kPassword);
        EXPECT_EQ(engine.SendCommand(34, oldBind), -1086);
    });
}

// A front end that fails while command 28 asks it for entropy: the command
// ends with -4, the process goes on, and the key folder stays as it was.
TEST(HuiKeyImport, FrontEndExceptionBecomesAFailedCommand)
{
    if (!huihome::canRun())
        GTEST_SKIP() << "needs root and namespaces";
    const std::string fx = certfx::dir();
    if (!haveKeys(fx))
        GTEST_SKIP() << "no GOST fixtures";
    // The inherited constructors let inFreshHome build this front end just as it builds the plain
    // one.
    struct Throwing : ScriptedFrontEnd {
        using ScriptedFrontEnd::ScriptedFrontEnd;
        int generateEntropy(std::string &, int) override { throw std::runtime_error("window gone"); }
    };
    huihome::inFreshHome<Throwing>([&](Throwing &engine) {
        // The key file and password are good on purpose: a wrong password would end with -1086
        // before generateEntropy is called, and nothing would be thrown.
        const std::string keyFile = topSecretOf(fx, "xaUser", kPassword, "work", "/root/work.key");
        auto bag = bagWith({{PT_KEY_DEVICE, ""}, {PT_KEY_CONTAINER, keyFile}, {PT_KEY_PASSWORD, kPassword}},
                           {{PT_KEY_STORAGE_TYPE, DEVICE_PATH}});
        EXPECT_EQ(engine.SendCommand(28, bag), -4);
        PContext ctx(engine);
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> keys(KeyStorage::Open(ctx, "", "", DEVICE_PATH),
                                                                 KeyStorage::Close);
        // Stays empty if the storage does not open, so a folder that was never made passes as well
        // as one without keys.
        std::list<int> out;
        if (keys)
            keys->List(out);
        EXPECT_TRUE(out.empty());
    });
}

} // namespace hui_key_pairs_test
