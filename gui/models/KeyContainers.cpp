// The key side of the storages model: key container lists of a storage
// (fetched in the background, retried while a token refuses the PIN), the
// importable containers, one storage described as a map, and the test of a
// key container password.
#include "models/StoragesModel.h"

#include "certs/cert_processor.h"
#include "keystorage/context.h"
#include "keystorage/key_storage.h"
#include "log/log.h"
#include "storage_loader/storage_loader.h"

#include <QCoreApplication>

#include <thread>
#include <vector>

namespace {

// The device status flag of a token whose PIN is locked.
constexpr unsigned kPinLockedFlag = 0x8000;

// Storage types whose containers the storage library lists.
bool listedByLibrary(int type)
{
    // A range test, so it depends on the order of the enumerators: a type added between these two
    // ends counts as listed by the library without a change here.
    return type >= StoragesModel::DEVICE_PKCS11 && type <= StoragesModel::DEVICE_PATH_STORAGE;
}

// A device that cannot be found, or whose status cannot be read, counts as not locked;
// getKeyList() then still ends by its count of refusals.
bool pinLocked(const std::string &deviceId)
{
    void *device = nullptr;
    unsigned flags = 0;
    return StorageDeviceFindById(deviceId.c_str(), &device) == STORAGE_SUCCESS &&
           StorageDeviceGetStatus(device, &flags) == STORAGE_SUCCESS && (flags & kPinLockedFlag) != 0;
}

} // namespace

// Runs on the fetch thread that getKeyListAsync() starts. Each early return leaves keyList as it
// was, so the list of an earlier fetch stays readable; the caller emits keyListRefreshed() in that
// case too.
void StoragesModel::getKeyList(const StoragesManager::StorageInfo &storage, const QString &pinText)
{
    const std::string pinBytes = pinText.toStdString();
    std::vector<KeyStorage::key_param> entries;
    int n = -1;
    const bool library = listedByLibrary(storage.type);
    if (library) {
        // The storage library does not present a PIN it saw refused: it
        // answers "refused" again without asking, so the retries are
        // bounded and end on a locked PIN.
        int refusals = 0;
        for (;;) {
            // Tested before the listing, so a refusal still standing from an earlier call is dealt
            // with first. The branch ends by coming back here: the list is asked for only when the
            // last error is no longer a refusal.
            if (StorageAppGetLastError() == kPinRefused) {
                // Were the bound 3, three refusals would each bring the warning and a pause, and
                // the fourth would give up; the log then prints 4 - 1 = 3, the refusals the user
                // was told of. A locked PIN ends it at once, whatever the count.
                if (++refusals > kMaxPinRefusals || pinLocked(storage.id)) {
                    vrt::log::debug("getKeyList() PIN refused %d times, giving up") % (refusals - 1);
                    return;
                }
                emit showMessage(tr("Warning"), tr("The supplied PIN is incorrect"));
                if (!pauseUnlessStopping(retryPause))
                    return;
                void *device = nullptr;
                if (StorageDeviceFindById(storage.id.c_str(), &device) != STORAGE_SUCCESS) {
                    vrt::log::debug("getKeyList() Fail to get Device desc by Id");
                    return;
                }
                unsigned count = 0;
                if (StorageContainerRefreshList(device, &count) != STORAGE_SUCCESS) {
                    vrt::log::debug("getKeyList() Fail to refresh list of devices");
                    return;
                }
                continue;
            }
            entries.clear();
            n = KeyStorage::keyContainerListSt(context(), storage.id, storage.type, pinBytes, entries);
            if (StorageAppGetLastError() != kPinRefused)
                break;
        }
    } else {
        n = KeyStorage::keyContainerList(context(), storage.id, storage.type, pinBytes, entries);
    }
    // Zero is no failure: it goes on and stores an empty list, while a negative count keeps the
    // former one.
    if (n < 0)
        return;

    PContext ctx(context());
    KeyStorage *opened = KeyStorage::Open(ctx, storage.id, pinBytes, storage.type);
    QVariantList list;
    for (const KeyStorage::key_param &e : entries)
        list.append(QVariantMap{{"index", e.index},
                                {"name", QString::fromStdString(e.name)},
                                {"fqcn", QString::fromStdString(library ? e.fqcn : e.storage_path)}});
    KeyStorage::Close(opened);
    std::lock_guard<std::mutex> guard(keyListLock);
    keyList = list;
}

void StoragesModel::getKeyListAsync(int modelIndex, QString pinText)
{
    std::lock_guard<std::mutex> guard(keyListLock);
    if (!validRow(modelIndex))
        return;
    // Set before the thread exists: a getKeyListWithoutReload() called right after this one then
    // waits instead of returning the former list.
    keyListBusy.store(true);
    // The engine is found (made, at the first call) here on the model's
    // thread, never by the fetch thread.
    if (!userContext)
        userContext = context();
    const StoragesManager::StorageInfo storage = storages[modelIndex];
    startThread([this, storage, pinText] {
        getKeyList(storage, pinText);
        // Cleared before the signal, so a slot that calls getKeyListWithoutReload() does not wait
        // for a fetch that is over.
        keyListBusy.store(false);
        emit keyListRefreshed();
    });
}

// Gives a running fetch 1000 turns of 60 ms, about a minute, and then returns the list there is,
// which after a time-out is the former one. The row is not looked at: the model holds one list for
// all storages.
QVariantList StoragesModel::getKeyListWithoutReload(int)
{
    for (int i = 0; i < 1000 && keyListBusy.load(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    // Locked only after the wait: the fetch thread needs the lock to store its list, and a
    // getKeyListAsync() run from processEvents() would lock it a second time on this thread.
    std::lock_guard<std::mutex> guard(keyListLock);
    return keyList;
}

// Lists on the calling thread, in one attempt and with no retry of a refused PIN. The empty list
// stands for an invalid row, a failure and a storage without containers alike.
QVariantList StoragesModel::getKeyListForImport(int modelIndex, QString pinText)
{
    if (!validRow(modelIndex))
        return {};
    const StoragesManager::StorageInfo storage = storages[modelIndex];
    if (storage.type == DEVICE_PATH)
        return {};
    if (storage.type == IBUTTON && askiButton() < 0)
        return {};
    const bool library = listedByLibrary(storage.type);
    std::vector<KeyStorage::key_param> entries;
    const std::string pinBytes = pinText.toStdString();
    const int n = library ? KeyStorage::keyImportedContainerListSt(context(), storage.id, storage.type, pinBytes,
                                                                   entries)
                          : KeyStorage::keyImportedContainerList(context(), storage.id, storage.type, pinBytes,
                                                                 entries);
    if (n < 0)
        return {};
    QVariantList list;
    for (const KeyStorage::key_param &e : entries)
        list.append(QVariantMap{{"path", QString::fromStdString(library ? e.device_id : e.storage_path)},
                                {"fqcn", QString::fromStdString(library ? e.fqcn : e.storage_path)},
                                {"name", QString::fromStdString(e.name)}});
    return list;
}

QVariantMap StoragesModel::get(int row, bool keys_list)
{
    if (!validRow(row))
        return {};
    const StoragesManager::StorageInfo storage = storages[row];
    if (importedKeys() && storage.type == DEVICE_PATH)
        return {};
    QVariantMap map;
    QStringList names;
    if (keys_list) {
        if (storage.type == IBUTTON && askiButton() < 0)
            return {};
        std::vector<KeyStorage::key_param> entries;
        const std::string pinBytes = pin().toStdString();
        const int n = importedKeys()
                          ? KeyStorage::keyImportedContainerList(context(), storage.id, storage.type, pinBytes, entries)
                          : KeyStorage::keyContainerList(context(), storage.id, storage.type, pinBytes, entries);
        // A storage with no container gives an empty map, without even its name or type.
        if (n < 1 || entries.empty())
            return {};
        for (const KeyStorage::key_param &e : entries)
            names.append(QString::fromStdString(e.name));
        // keyIndexValue is a position in this list, while `key_index` is the container's own
        // number. With two entries, 1 picks the second; 2 or -1 leaves the key_ entries out and
        // the rest of the map is still filled.
        if (keyIndexValue >= 0 && static_cast<size_t>(keyIndexValue) < entries.size()) {
            const KeyStorage::key_param &e = entries[static_cast<size_t>(keyIndexValue)];
            map["key_name"] = QString::fromStdString(e.name);
            map["key_index"] = e.index;
            map["key_path"] = QString::fromStdString(e.storage_path);
            map["key_fqcn"] = QString::fromStdString(e.fqcn);
        }
    }
    map["keypassword"] = keyPassword();
    map["keys_list"] = names;
    map["device_id"] = QByteArray::fromStdString(storage.id);
    map["kstype"] = storage.type;
    map["printable_name"] = QString::fromStdString(storage.name);
    map["pin"] = pin();
    return map;
}

int StoragesModel::checkKeyPassword(int modelIndex, QString storagePin, QString certIndex, int keyIndex,
                                    QString keyFqcn, QString keyPasswordText, int proto)
{
    // A certificate that cannot be loaded.
    constexpr int kCertificateNotLoaded = -1098;
    if (!validRow(modelIndex))
        return -1;
    bool parsed = false;
    // The index is hexadecimal: "1f" gives 31 and "10" gives 16. An empty text does not parse.
    const int index = certIndex.toInt(&parsed, 16);
    if (!parsed)
        return kCertificateNotLoaded;
    const StoragesManager::StorageInfo storage = storages[modelIndex];
    // SEED_FS and DEVICE_PATH containers are named by their number, written in decimal (3 gives
    // "3"); the others by keyFqcn.
    const std::string key = (storage.type == SEED_FS || storage.type == DEVICE_PATH) ? std::to_string(keyIndex)
                                                                                      : keyFqcn.toStdString();
    UserInterface::CertProcessor processor;
    processor.ctx = PContext(context());
    processor.certType = CertStorage::CT_USER;
    processor.protocol = proto;
    return processor.checkKeyPass(storage.id, key, storage.type, storagePin.toStdString(),
                                  keyPasswordText.toStdString(), index);
}
