// The TLS service's recognition report over a fixed resources model (two
// servers, the manual group, resources of both kinds with hosts the seeds
// name). Beyond not crashing: a report never adds or removes a row, server
// rows keep status 1 and every resource item ends with status 1 or 2.
#include "fuzz_app.h"
#include "models/ResourcesRecognitionSource.h"
#include "models/TlsResourcesModel.h"

#include "settings/personals.h"

#include <QMetaObject>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class Source final : public ResourcesRecognitionSource {
public:
    void getResourcesAsRecognizedByService() override {}
    void reply(const QString &data) { emit listOfResourcesAsRecognizedByService(data); }
};

const char kPublic[] = R"({"servers": [
  {"tlsServerId": 1, "name": "one", "host": "s.example", "isConfigActual": true},
  {"tlsServerId": 2, "name": "", "host": "t.example", "isConfigActual": false}],
 "logging": {}})";

const char kUser[] = R"({"resources": [
  {"id": 1, "type": 1, "name": "p", "host": "p.example", "tlsServerId": 1, "remotePort": 443},
  {"id": 2, "type": 1, "name": "m", "host": "m.example", "tlsServerId": 0, "remotePort": 80}],
 "tunnels": [
  {"id": 3, "type": 2, "name": "t", "host": "t.example", "tlsServerId": 2, "remotePort": 22},
  {"id": 4, "type": 2, "name": "u", "host": "", "tlsServerId": 0, "remotePort": 1}],
 "updateUserInfo": []})";

// The fixture as the user's files, seen only by this process; false when
// the process may not make a namespace of its own.
bool privateFixture()
{
    const Personals user;
    if (user.home.empty() || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", user.home.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return false;
    mkdir((user.home + "/.vrt").c_str(), 0755);
    std::ofstream(user.home + "/.vrt/settings-tlsPublic.json") << kPublic;
    std::ofstream(user.home + "/.vrt/settings-tlsUser.json") << kUser;
    return true;
}

struct Fixture {
    Source source;
    TlsResourcesModel *model = nullptr;
    int topRows = 0;
    int allRows = 0;
};

int countRows(const QAbstractItemModel &model, const QModelIndex &parent = {})
{
    int rows = model.rowCount(parent);
    for (int row = 0; row < model.rowCount(parent); ++row)
        rows += countRows(model, model.index(row, 0, parent));
    return rows;
}

Fixture &fixture()
{
    static Fixture *made = [] {
        startFuzzApplication("resources_report_fuzz");
        const bool own = privateFixture();
        auto *f = new Fixture;
        f->model = new TlsResourcesModel(&f->source);
        f->model->switchToTree();
        f->topRows = f->model->rowCount();
        // The two servers and the manual group: the fixture did load.
        if (own && f->topRows != 3)
            abort();
        f->allRows = countRows(*f->model);
        return f;
    }();
    return *made;
}

void checkStatuses(const QAbstractItemModel &model, const QModelIndex &parent)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        const int status = index.data(TlsResourcesModel::StatusRole).toInt();
        if (index.data(TlsResourcesModel::TypeRole).toInt() == TlsResourcesModel::Server) {
            if (status != TlsResourcesModel::ResourceIsOk)
                abort();
            checkStatuses(model, index);
        } else if (status != TlsResourcesModel::ResourceIsOk && status != TlsResourcesModel::ProblemWithResource) {
            abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fixture &f = fixture();
    const QString report = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    f.source.reply(report);
    if (f.model->rowCount() != f.topRows || countRows(*f.model) != f.allRows)
        abort();
    checkStatuses(*f.model, {});
    return 0;
}
