// The key storages model over the real storage library: a folder device in
// a temporary folder and a SoftHSM2 token; rows and roles, synchronous and
// background refreshes as a view sees them, secrets in and out, the key
// container lists (a refused PIN retried a bounded number of times) and
// the arguments the model refuses before it touches a storage.
#include "models/StoragesModel.h"

#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "log/log.h"
#include "key_records.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"
#include "token_keys.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

namespace storages_model_itest {

namespace {

using vrt::test::TempDir;

// The blob is 905 filler bytes followed by the name, so "token key" gives 914 bytes. The token
// test below adds this blob under the container name "t1" and still reads "token key" back as the
// key's name, so the tail of the blob is what the model lists. Changing the filler length would
// break that test.
SecContainer keyBlob(const std::string &name)
{
    const std::string s = std::string(905, 'k') + name;
    // The range ends at s.size(), which leaves the string's terminating zero out of the key.
    return SecContainer(reinterpret_cast<const uint8_t *>(s.data()), reinterpret_cast<const uint8_t *>(s.data()) + s.size());
}

// Returns the first row whose text equals the name exactly, or -1. Callers assert that the result
// is not negative before they use it as a row.
int rowOf(const StoragesModel &model, const std::string &name)
{
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.data(model.index(row), StoragesModel::TextRole).toString().toStdString() == name)
            return row;
    return -1;
}

// The storage library with one folder device, made fresh for each test.
class FolderStorage : public ::testing::Test {
protected:
    // The model is a fixture member, so it is built before the library is loaded here and
    // destroyed after TearDown has unloaded it. The library has to be loaded before the folder
    // path can be added as a device.
    void SetUp() override
    {
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        ASSERT_EQ(STORAGE_SUCCESS, StorageDeviceAddPath(folder.path().c_str()));
        model.setUserContext(&me);
    }
    // For a test that has already unloaded the library in its body this is a second unload in a
    // row.
    void TearDown() override { UnloadStorageLibrary(); }

    // Adds a named container to the folder device; its full name.
    std::string addContainer(const std::string &name)
    {
        void *device = deviceOfFolder();
        KeyStorage drive("", "", DEVICE_PATH_STORAGE);
        SecContainer key = keyBlob(name);
        std::string fqcn;
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_EQ(0, drive.Add(key, "", device, name, fqcn));
        return fqcn;
    }

    // Refreshes the library's device list and walks it for the device named like the temporary
    // folder. The result is null when none matches.
    void *deviceOfFolder()
    {
        unsigned count = 0;
        StorageDevicesRefreshList(&count);
        // The same variable is cursor and result: null asks for the first device, and each further
        // call moves on from the one it holds. A device whose name cannot be read is skipped,
        // because continue evaluates this condition again.
        for (void *d = nullptr; StorageDeviceGetNext(&d) == STORAGE_SUCCESS;) {
            char *name = nullptr;
            if (StorageDeviceGetName(d, &name) != STORAGE_SUCCESS)
                continue;
            // Compared before the name is freed. The text was allocated by the library, so it goes
            // back through the library's own free function.
            const bool match = folder.path() == name;
            StorageFunctionFreeMemory(name);
            if (match)
                return d;
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the model goes first, while the context it points to
    // and the folder still exist.
    TempDir folder;
    Context me;
    StoragesModel model;
};

TEST_F(FolderStorage, RowsRolesAndRowArguments)
{
    // A spy counts only what is emitted after its creation, so both are set up before the refresh.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy refreshed(&model, &StoragesModel::modelDataRefreshed);
    model.refresh();
    EXPECT_EQ(1, resets.count());
    // A synchronous refresh shows itself by the model reset alone; modelDataRefreshed is left to
    // the background one.
    EXPECT_EQ(0, refreshed.count());

    const int row = rowOf(model, folder.path());
    ASSERT_GE(row, 0);
    EXPECT_EQ(model.count(), model.rowCount());
    EXPECT_EQ(1, model.columnCount());
    const QModelIndex index = model.index(row);
    // The library's folder devices are storages of the drive kind.
    EXPECT_EQ(StoragesModel::DEVICE_PATH_STORAGE, model.data(index, StoragesModel::KSTypeRole).toInt());
    EXPECT_EQ(StoragesModel::DEVICE_PATH_STORAGE, model.getStorageType(row));
    EXPECT_EQ(QString(), model.data(index, StoragesModel::IconRole).toString());
    const QVariantList table = model.data(index, Qt::DisplayRole).toList();
    ASSERT_EQ(1, table.size());
    EXPECT_EQ(QString::fromStdString(folder.path()), table[0].toMap()["text"].toString());
    EXPECT_EQ(table, model.data(index, StoragesModel::TableDataRole).toList());
    EXPECT_FALSE(model.data(index, Qt::UserRole).isValid());
    EXPECT_FALSE(model.getStoragePath(row).isEmpty());
    EXPECT_EQ("kstype", model.roleNames().value(StoragesModel::KSTypeRole));
    EXPECT_FALSE(model.getUseFsKs());

    // The two values next to the valid range 0 to rowCount() - 1. Each accessor answers them with
    // -1 or an empty value.
    for (int outside : {-1, model.rowCount()}) {
        SCOPED_TRACE(outside);
        EXPECT_EQ(-1, model.getStorageType(outside));
        EXPECT_TRUE(model.getStoragePath(outside).isEmpty());
        EXPECT_TRUE(model.get(outside).isEmpty());
        EXPECT_TRUE(model.getKeyListForImport(outside).isEmpty());
        EXPECT_EQ(-1, model.checkKeyPassword(outside, "", "1", 0, "", "", 4));
    }
    // A certificate index that is no hexadecimal number: nothing is opened.
    EXPECT_EQ(-1098, model.checkKeyPassword(row, "", "zz", 0, "", "secret", 4));

    // The refresh that sees no storages leaves no rows after one reset.
    UnloadStorageLibrary();
    resets.clear();
    model.refreshStoragesList(false);
    EXPECT_EQ(1, resets.count());
    EXPECT_EQ(0, model.rowCount());
}

// Both calls are made before the event loop runs, so the second finds the first not yet applied
// and is merged into it, although their arguments differ.
TEST_F(FolderStorage, BackgroundRefreshesInARowGiveOneResetAndOneSignal)
{
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy refreshed(&model, &StoragesModel::modelDataRefreshed);
    model.asyncRefresh();
    model.asyncRefresh(true);
    ASSERT_TRUE(refreshed.wait(60000));
    // Let a second refresh, if one had started, arrive too.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(1, refreshed.count());
    EXPECT_EQ(1, resets.count());
    EXPECT_GE(rowOf(model, folder.path()), 0);
    // Once applied, a refresh can run again.
    model.asyncRefresh();
    // The spies are not cleared in between, so the totals go from one to two.
    ASSERT_TRUE(refreshed.wait(60000));
    EXPECT_EQ(2, refreshed.count());
    EXPECT_EQ(2, resets.count());
}

// With imported keys set, a refresh that does not itself ask to leave out the system storages
// gives as many rows as one that does.
TEST_F(FolderStorage, ImportedKeysListWithoutTheSystemStorages)
{
    model.refresh(true);
    const int withoutSystem = model.rowCount();
    model.setImportedKeys(true);
    model.refresh(false);
    EXPECT_EQ(withoutSystem, model.rowCount());
    QSignalSpy changed(&model, &StoragesModel::importedKeysChanged);
    // Setting the value it already has emits nothing; the change back to false below gives the one
    // signal.
    model.setImportedKeys(true);
    EXPECT_EQ(0, changed.count());
    model.setImportedKeys(false);
    EXPECT_EQ(1, changed.count());
}

TEST_F(FolderStorage, ADiscardedApplyStepLeavesNothingBehind)
{
    // The model goes before its thread's result is applied: the destructor
    // waits for the thread and the queued step is dropped with the model.
    for (int i = 0; i < 3; ++i) {
        auto doomed = std::make_unique<StoragesModel>();
        doomed->setUserContext(&me);
        doomed->asyncRefresh();
        doomed->getKeyListAsync(0);
        doomed.reset();
        // Delivers whatever is still queued, which would reach a destroyed model if the step had
        // outlived it.
        QCoreApplication::processEvents();
    }
}

TEST_F(FolderStorage, SecretsComeBackAsTyped)
{
    // The Cyrillic sample has 10 characters but takes 18 bytes in UTF-8, so a mix-up of characters
    // and bytes would cut it. The added "!" keeps the two secrets different, so one stored in
    // place of the other is noticed.
    const QString cases[] = {"1234", QString::fromUtf8("ПИН-код Ёж"), "", QString::fromUtf8("päss wörd €")};
    for (const QString &text : cases) {
        SCOPED_TRACE(text.toStdString());
        model.setPin(text);
        model.setKeyPassword(text + "!");
        EXPECT_EQ(text, model.pin());
        EXPECT_EQ(text + "!", model.keyPassword());
    }
    // Longer than a secret can hold: nothing of it is kept.
    model.setPin(QString(100, 'x'));
    // The previous PIN is gone too: a text that is too long empties the field and does not leave
    // the old value.
    EXPECT_EQ(QString(), model.pin());
}

TEST_F(FolderStorage, KeyListsOfTheFolder)
{
    const std::string first = addContainer("first key");
    const std::string second = addContainer("второй");
    model.refresh();
    const int row = rowOf(model, folder.path());
    ASSERT_GE(row, 0);

    QSignalSpy listed(&model, &StoragesModel::keyListRefreshed);
    model.getKeyListAsync(row);
    // Called before the event loop has run, so the full list has to come from this call without
    // waiting for keyListRefreshed to be handled.
    const QVariantList keys = model.getKeyListWithoutReload(row);
    ASSERT_EQ(2, keys.size());
    QStringList fqcns;
    for (const QVariant &k : keys)
        fqcns << k.toMap()["fqcn"].toString();
    // Both lists are sorted because the test relies on no particular order of containers.
    fqcns.sort();
    QStringList expected{QString::fromStdString(first), QString::fromStdString(second)};
    expected.sort();
    EXPECT_EQ(expected, fqcns);
    // The signal may have come during the call above. wait() notices only new emissions, so the
    // count is looked at first.
    EXPECT_TRUE(listed.count() == 1 || listed.wait(60000));

    model.setPin("0000");
    model.setKeyPassword("pw");
    const QVariantMap plain = model.get(row, false);
    EXPECT_EQ(QByteArray::fromStdString(model.getStoragePath(row).toStdString()), plain["device_id"].toByteArray());
    EXPECT_EQ(StoragesModel::DEVICE_PATH_STORAGE, plain["kstype"].toInt());
    EXPECT_EQ(QString::fromStdString(folder.path()), plain["printable_name"].toString());
    EXPECT_EQ("0000", plain["pin"].toString());
    EXPECT_EQ("pw", plain["keypassword"].toString());
    EXPECT_TRUE(plain["keys_list"].toStringList().isEmpty());
    EXPECT_FALSE(plain.contains("key_name"));
}

TEST_F(FolderStorage, KeyPasswordRightAndWrong)
{
    vrt::log::reset_external_logger(); // the key formats' library logs through ours
    TempDir keys;
    const std::string keyFile = keys.file("user.key");
    if (vrt::test::runOpenssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", keyFile})
            .status != 0)
        GTEST_SKIP() << "openssl without GOST";
    // An older protocol's key record, which opens without a certificate.
    const std::vector<char> record = vrt::test::storedRecordOf(keyFile, "пароль-1");
    ASSERT_EQ(120u, record.size());
    void *device = deviceOfFolder();
    ASSERT_NE(nullptr, device);
    KeyStorage drive("", "", DEVICE_PATH_STORAGE);
    SecContainer blob(reinterpret_cast<const uint8_t *>(record.data()),
                      reinterpret_cast<const uint8_t *>(record.data()) + record.size());
    std::string fqcn;
    ASSERT_EQ(0, drive.Add(blob, "", device, "older", fqcn));
    model.refresh();
    const int row = rowOf(model, folder.path());
    ASSERT_GE(row, 0);
    const QString name = QString::fromStdString(fqcn);
    EXPECT_EQ(0, model.checkKeyPassword(row, "", "0", 0, name, QString::fromUtf8("пароль-1"), 3));
    EXPECT_EQ(-1086, model.checkKeyPassword(row, "", "0", 0, name, "пароль-2", 3));
    // "a" is a valid hexadecimal index, so this gets as far as the password and gives -1086,
    // unlike "zz" above with -1098. An empty password counts as a wrong one.
    EXPECT_EQ(-1086, model.checkKeyPassword(row, "", "a", 0, name, "", 3));
}

// An identifier reader whose identifier is touched after a number of looks.
class IButtonModel : public StoragesModel {
public:
    int looksUntilTouched = 0;
    mutable int looks = 0;
    // The counter goes up before the comparison: with looksUntilTouched at 5, looks one to five
    // return -1 and the sixth returns 0. It is mutable because this override is const.
    int checkiButton() const override { return ++looks > looksUntilTouched ? 0 : -1; }
};

TEST(StoragesModelIButton, WaitsForTheIdentifierAndGivesUp)
{
    // The field shown is the expected number of both show and close signals, so a request that was
    // opened is also closed when the wait is given up.
    struct Case {
        const char *what;
        int looksUntilTouched;
        int result;
        int shown;
    } cases[] = {
        {"already present: no request", 0, 0, 0},
        {"touched while asked", 5, 0, 1},
        {"never touched", 1000000, -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        IButtonModel model;
        model.looksUntilTouched = c.looksUntilTouched;
        QSignalSpy shown(&model, &StoragesModel::showIButtonRequest);
        QSignalSpy closed(&model, &StoragesModel::closeIButtonRequest);
        EXPECT_EQ(c.result, model.askiButton());
        EXPECT_EQ(c.shown, shown.count());
        EXPECT_EQ(c.shown, closed.count());
    }
}

TEST(TokenStorage, ARefusedPinIsRetriedABoundedNumberOfTimes)
{
    TempDir dir;
    vrt::test::SoftHsmToken hsm(dir.path(), STORAGE_LIBRARY_FILE, "gui keys", "40917253");
    if (!hsm.skipped.empty())
        GTEST_SKIP() << hsm.skipped;
    ASSERT_TRUE(hsm.ready());
    using vrt::test::g_tokenPin;

    Context me;
    {
        StoragesModel model;
        model.setUserContext(&me);
        // Shortens the pause between refused attempts so that the test does not sit through the
        // normal one.
        model.setPinRetryPause(std::chrono::milliseconds(10));
        model.refresh();
        int row = -1;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.getStorageType(r) == StoragesModel::DEVICE_PKCS11)
                row = r;
        ASSERT_GE(row, 0);

        QSignalSpy warnings(&model, &StoragesModel::showMessage);
        QSignalSpy listed(&model, &StoragesModel::keyListRefreshed);
        // The PIN used to open the token comes from this global, so it is set before the list is
        // requested.
        g_tokenPin = "wrong-0001";
        model.getKeyListAsync(row);
        ASSERT_TRUE(listed.wait(60000));
        // One warning for each refusal, then the attempts stop. keyListRefreshed still arrives,
        // with an empty list behind it.
        EXPECT_EQ(StoragesModel::kMaxPinRefusals, warnings.count());
        ASSERT_GE(warnings.count(), 1);
        EXPECT_EQ("The supplied PIN is incorrect", warnings[0][1].toString());
        EXPECT_TRUE(model.getKeyListWithoutReload(row).isEmpty());

        // The right PIN opens the token; a container on it is listed.
        g_tokenPin = "40917253";
        void *device = nullptr;
        // The storage path of a row serves as the device's identifier in the library.
        ASSERT_EQ(STORAGE_SUCCESS, StorageDeviceFindById(model.getStoragePath(row).toStdString().c_str(), &device));
        KeyStorage token("", "", DEVICE_PKCS11);
        SecContainer key = keyBlob("token key");
        std::string fqcn;
        ASSERT_EQ(0, token.Add(key, "", device, "t1", fqcn));
        warnings.clear();
        model.getKeyListAsync(row);
        ASSERT_TRUE(listed.wait(60000));
        EXPECT_EQ(0, warnings.count());
        const QVariantList keys = model.getKeyListWithoutReload(row);
        ASSERT_EQ(1, keys.size());
        EXPECT_EQ("token key", keys[0].toMap()["name"].toString());
        EXPECT_EQ(QString::fromStdString(fqcn), keys[0].toMap()["fqcn"].toString());
    }
}

} // namespace

} // namespace storages_model_itest
