// The key storages the storage library sees (folders, drives, tokens, smart
// cards), for the storage panels and key dialogues, with the PIN and key
// password the user typed for the chosen storage, the chosen key and the
// key container list of a storage. Lists are gathered on threads of the
// model's own, which it waits for when destroyed; their results reach the
// rows only through a step queued to the model's thread.
#pragma once

#include "vrtgui_export.h"

#include "entropy/hardware_hooks.h"
#include "keystorage/key_storage.h"
#include "keystorage/storages_manager.h"
#include "secrets/sec_container.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QVector>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

class Context;

class VRTGUI_API StoragesModel : public QAbstractListModel, public iButtonUi {
    Q_OBJECT
    Q_PROPERTY(QString pin READ pin WRITE setPin)
    Q_PROPERTY(QString keypassword READ keyPassword WRITE setKeyPassword)
    Q_PROPERTY(int keyindex READ keyIndex WRITE setKeyIndex)
    Q_PROPERTY(bool importedKeys READ importedKeys WRITE setImportedKeys NOTIFY importedKeysChanged)

public:
    enum ModelRole { TableDataRole = 257, TextRole = 258, IconRole = 259, KSTypeRole = 260 };
    Q_ENUM(ModelRole)
    // The key storage's types, published to QML.
    enum StorageType {
        DEVICE_UNKNOWN = ::DEVICE_UNKNOWN,
        DEVICE_PATH = ::DEVICE_PATH,
        DEVICE_PKCS11 = ::DEVICE_PKCS11,
        DEVICE_REG_PATH = ::DEVICE_REG_PATH,
        DEVICE_SCARD = ::DEVICE_SCARD,
        DEVICE_PATH_STORAGE = ::DEVICE_PATH_STORAGE,
        SEED_FS = ::SEED_FS,
        IBUTTON = ::IBUTTON,
        TLS_CA = ::TLS_CA,
        TLS_RES = ::TLS_RES,
    };
    Q_ENUM(StorageType)

    // The storage library's status of a refused PIN.
    static constexpr int kPinRefused = 26;
    // Refused PINs a key list fetch accepts before it gives up, so that the
    // token's own retry counter is never used up by the fetch.
    static constexpr int kMaxPinRefusals = 3;

    explicit StoragesModel(QObject *parent = nullptr);
    ~StoragesModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString pin() const;
    void setPin(const QString &value);
    QString keyPassword() const;
    void setKeyPassword(const QString &value);
    int keyIndex() const { return keyIndexValue; }
    void setKeyIndex(int value) { keyIndexValue = value; }
    bool importedKeys() const { return importedKeysFlag.load(); }
    void setImportedKeys(bool value);

    Q_INVOKABLE int count() const { return storages.size(); }
    Q_INVOKABLE void asyncRefresh(bool without_system = false);
    Q_INVOKABLE void refresh(bool without_system = false) { refreshStoragesList(without_system); }
    Q_INVOKABLE void refreshStoragesList(bool without_system = false);
    Q_INVOKABLE QByteArray getStoragePath(int modelIndex) const;
    Q_INVOKABLE int getStorageType(int modelIndex) const;
    Q_INVOKABLE bool getUseFsKs() const { return false; }
    Q_INVOKABLE bool isPinRequired(int) const { return false; }

    // The key side (KeyContainers.cpp).
    Q_INVOKABLE void getKeyListAsync(int modelIndex, QString pin = QString());
    Q_INVOKABLE QVariantList getKeyListWithoutReload(int modelIndex);
    Q_INVOKABLE QVariantList getKeyListForImport(int modelIndex, QString pin = QString());
    Q_INVOKABLE QVariantMap get(int row, bool keys_list = true);
    Q_INVOKABLE int checkKeyPassword(int modelIndex, QString storagePin, QString certIndex, int keyIndex,
                                     QString keyFqcn, QString keyPassword, int proto);

    // The fetch itself, on the calling thread: the key list of `storage`,
    // left as it was when the listing fails.
    void getKeyList(const StoragesManager::StorageInfo &storage, const QString &pin);

    int askiButton() const override;

    // The user whose key stores the model reads: the GUI engine's unless a
    // program or test gives another (not owned; outlives the model).
    void setUserContext(Context *context) { userContext = context; }
    // The pause after a refused PIN before the listing is tried again.
    void setPinRetryPause(std::chrono::milliseconds pause) { retryPause = pause; }

signals:
    void showMessage(QString messageTitle, QString message);
    void showIButtonRequest(QString text);
    void closeIButtonRequest();
    void importedKeysChanged();
    void modelDataRefreshed();
    void keyListRefreshed();

private:
    using StorageList = std::vector<StoragesManager::StorageInfo>;

    bool validRow(int row) const { return row >= 0 && row < storages.size(); }
    void applyStorages(const StorageList &list);
    Context *context() const;
    static QString readSecret(const VrtPasswd &secret);
    static void writeSecret(VrtPasswd &secret, const QString &value);
    // Sleeps `pause` unless the model is being destroyed; false then.
    bool pauseUnlessStopping(std::chrono::milliseconds pause);
    // Starts `work` on a thread the destructor waits for; finished threads
    // are reaped here.
    void startThread(std::function<void()> work);

    QVector<StoragesManager::StorageInfo> storages;
    VrtPasswd pinSecret;
    VrtPasswd keyPasswordSecret;
    int keyIndexValue = -1;
    std::atomic<bool> importedKeysFlag{false};
    QVariantList keyList;
    std::atomic<bool> keyListBusy{false};
    std::atomic<bool> refreshBusy{false};
    std::mutex keyListLock;

    Context *userContext = nullptr;
    std::chrono::milliseconds retryPause{2500};

    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersLock;
    std::list<Worker> workers;
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false;
};
