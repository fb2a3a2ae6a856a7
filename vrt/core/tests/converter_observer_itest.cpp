// Older-format key containers converted by libcipherkit's converter into a
// folder key storage through the console observer, every outcome printed
// once; and the descriptions the key stores list such containers under.
#include "keystorage/key_storage.h"
#include "keystorage/older_container.h"
#include "keystorage/older_converter_observer.h"
#include "log_capture.h"
#include "old_container_writer.h"
#include "settings/personals.h"
#include "test_util.h"

#include <crypto_auth/utils.h>

#include <gtest/gtest.h>
#include <hlcrypt/hlc_instance.h>
#include <hlcrypt/hlc_random.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace converter_observer_itest {

namespace {

using vrt::test::Bytes;

// Imports an older-format key container and compares the exact text printed, then looks at what
// reached the key folders. The fixture builds one image under the password "pw"; its tests work
// over a private /root and call convert, which runs the observer with standard output captured.
// The last test leaves out conversion and storage: it reads descriptions straight from altered
// images and counts the validation errors logged. Both the fixture and that test call
// seedCipherkit before they build an image.
void seedCipherkit()
{
    // The setup runs once per process, whichever test asks first. A failed ASSERT leaves only the
    // lambda, which still counts as done.
    static std::once_flag once;
    std::call_once(once, [] {
        vrt::log::reset_external_logger();
        ASSERT_EQ(HLC_STATUS_OK, hlcInit());
        random_seed_t seed, next;
        // A fixed pattern, 0x3c, 0x39, 0x36 and so on, gives the library the same seed in every
        // run.
        for (size_t i = 0; i < sizeof seed.bytes; ++i)
            seed.bytes[i] = static_cast<uint8_t>(0x3c ^ (i * 5));
        ASSERT_EQ(HLC_STATUS_OK, random_set_custom_seed(nullptr, &seed, &next));
    });
}

// What a conversion printed.
std::string convert(int type, const std::string &user, const std::string &image, const std::string &password,
                    const std::string &suffix)
{
    const std::string path, argument;
    Context context(user);
    VarmondeKeyContainerConverterObserver observer(type, path, suffix, argument);
    observer.setPContext(&context);
    V3Proto::KeyContainer::Info info{image, password, std::string(40, 's')};
    std::ostringstream out;
    // The conversion reports only by printing, so std::cout is pointed at a local buffer. It must
    // be pointed back before that buffer goes out of scope.
    auto *old = std::cout.rdbuf(out.rdbuf());
    Utils().convertKeyConteiner(observer, info);
    std::cout.rdbuf(old);
    return out.str();
}

bool exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

class ConverterObserver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test meets the image while
        // it is still empty.
        if (!vrt::test::canIsolate())
            GTEST_SKIP() << "needs root: the key folders are root's, over a private /root";
        seedCipherkit();
        image = container.build("pw");
    }

    cktest::OldContainer container;
    std::string image;
};

TEST_F(ConverterObserver, ConvertedKeyIsStoredWithItsSuffix)
{
    EXPECT_EQ(0, vrt::test::runIsolated({"/root"}, [&] {
        const std::string suffix = "imported key";
        EXPECT_EQ("Key successfully imported\n", convert(DEVICE_PATH, "root", image, "pw", suffix));
        Context root("root");
        PContext context(root);
        // What Open returns is given back through Close, not delete; the deleter is not called for
        // a null pointer.
        std::unique_ptr<KeyStorage, void (*)(KeyStorage *)> storage(KeyStorage::Open(context, "", "", DEVICE_PATH),
                                                                    &KeyStorage::Close);
        ASSERT_TRUE(storage);
        SecContainer key;
        // Get returns the record's length: 120 bytes of key and the 12 of "imported key" make 132,
        // with the suffix stored as plain text at the end.
        ASSERT_EQ(static_cast<int>(120 + suffix.size()), storage->Get(key, 0, -1));
        const Bytes stored(key.begin(), key.end());
        ASSERT_EQ(120 + suffix.size(), stored.size());
        EXPECT_EQ(suffix, std::string(stored.end() - suffix.size(), stored.end()));
        // The record is the converter's: it opens with the password again.
        VarmondeKeyConteynerConvertImpl direct(image, "pw", std::string(40, 's'));
        // Only the sizes are compared, 132 - 12 = 120 against the direct result, not the bytes.
        ASSERT_TRUE(direct.convert());
        EXPECT_EQ(direct.result.size(), stored.size() - suffix.size());

        // A second import takes the next slot.
        EXPECT_EQ("Key successfully imported\n", convert(DEVICE_PATH, "root", image, "pw", ""));
        // The storage was opened before this second import and still finds it; with an empty
        // suffix the record is the bare 120 bytes.
        EXPECT_EQ(120, storage->Get(key, 1, -1));
    }));
}

TEST_F(ConverterObserver, EveryFailurePrintsOneLine)
{
    EXPECT_EQ(0, vrt::test::runIsolated({"/root"}, [&] {
        struct Case {
            int type;
            std::string user, password;
            std::string printed;
        };
        // Each case spoils one thing and leaves the rest valid, so the printed line shows which
        // stage failed: decrypting, opening the storage or writing to it.
        const std::vector<Case> cases = {
            {DEVICE_PATH, "root", "wrong",
             "Failed to decrypt the key with the supplied password. Password may be incorrect\n"},
            {DEVICE_PATH, "no-such-user-of-this-test", "pw", "Failed to open the key storage\n"},
            // A seed folder that cannot be made (a file stands in its place): Add fails.
            {SEED_FS, "root", "pw", "Failed to write a private key\n"},
        };
        const std::string seedDir = Personals("root", "").seedDir;
        ASSERT_FALSE(seedDir.empty());
        // The folder must go first, or the file could not take its name. A file in the way stops
        // even root, whom folder permissions would not hold back.
        std::filesystem::remove_all(seedDir);
        vrt::test::writeFile(seedDir, Bytes{1});
        for (const auto &c : cases) {
            SCOPED_TRACE(c.printed);
            EXPECT_EQ(c.printed, convert(c.type, c.user, image, c.password, "x"));
        }
        const std::string keyDir = Personals("root", "").keyDir;
        // After all the failures, slot 0 of root's key folder must still be absent: a failed
        // import leaves no record there.
        EXPECT_FALSE(exists(keyDir + "/" + KeyStorage::index2string(0)));
    }));
}

TEST_F(ConverterObserver, IdentifierStorageWithoutAnIdentifierOpensNothing)
{
    EXPECT_EQ(0, vrt::test::runIsolated({"/root"}, [&] {
        EXPECT_EQ("Attach the identifier to the reader...\nID not found\n", convert(IBUTTON, "root", image, "pw", ""));
        EXPECT_FALSE(exists("/root/.vrt"));
    }));
}

// A description image: `units` first bytes, and byte 311 of the stored image
// flipped when `secondByte` (the last unit's second byte, in the last block
// of the encrypted section: nothing else changes).
std::string describedImage(const std::string &units, bool secondByte)
{
    cktest::OldContainer c;
    c.description = units;
    std::string image = c.build("pw");
    // XOR with a nonzero value changes the byte whatever it held, which a fixed assignment would
    // not ensure.
    if (secondByte)
        image[311] = static_cast<char>(image[311] ^ 0x41);
    return image;
}

TEST(OlderContainerDescription, UnitsOfTheDecryptedImage)
{
    seedCipherkit();
    const std::string full(64, 'D');
    struct Case {
        std::string image;
        std::string description;
        size_t errors;
    };
    std::string badMarker = describedImage("Old key", false);
    badMarker[3] = static_cast<char>(badMarker[3] ^ 0x10);
    // The description fills up to 64 units and is read from their first bytes, so the flipped
    // second byte changes nothing. Bytes after the image are ignored, but one cut to 311 bytes is
    // too short and, like the damaged marker and the empty image, gives an empty description and
    // one error.
    const std::vector<Case> cases = {
        {describedImage(full, false), full, 0},
        {describedImage(full, true), full, 0},
        {describedImage("Old key", false), "Old key", 0},
        {describedImage("", false), "", 0},
        {describedImage("Old key", false) + "tail", "Old key", 0},
        {badMarker, "", 1},
        {describedImage("Old key", false).substr(0, 311), "", 1},
        {"", "", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description + " / " + std::to_string(c.image.size()));
        auto capture = std::make_shared<vrt::test::CaptureTarget>("description");
        vrt::log::add_target(capture);
        VarmondeKeyContainerDecryptImpl reader(c.image, "", "");
        EXPECT_EQ(c.description, reader.getDescription());
        // The target is removed only after getDescription, so errors from both construction and
        // reading are caught, and the next case starts with a capture of its own.
        vrt::log::drop_targets();
        size_t errors = 0;
        // The low three bits of a syslog priority are the severity, 3 being an error: 11, for
        // example, gives 11 & 7 = 3. The text must match exactly, spelling included.
        for (const auto &r : capture->records())
            errors += (r.priority & 7) == 3 && r.text == "VarmondeKeyConteynerConvertImpl::conver: Validate err";
        EXPECT_EQ(c.errors, errors);
    }
}

} // namespace

} // namespace converter_observer_itest
