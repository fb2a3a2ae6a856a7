// The profiles list's certificate storage that keeps its reads while the
// kernel tells of no change: every way another process (or another object
// of this one) changes a slot is seen by the very next read, and while
// nothing changes the storage's files are not read again.
#include "models/WatchedCertStorage.h"

#include "test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace watched_cert_storage_itest {

namespace {

using vrt::test::TempDir;

SecContainer bytesOf(const std::string &text)
{
    return SecContainer(reinterpret_cast<const uint8_t *>(text.data()),
                        reinterpret_cast<const uint8_t *>(text.data()) + text.size());
}

CertMetadata::Record record(int32_t type, const std::string &value)
{
    CertMetadata::Record r;
    r.type = type;
    r.value = bytesOf(value);
    return r;
}

// The real folder storage, counting the reads that reach it.
class CountingStorage : public CertStorageFS {
public:
    CountingStorage(const std::string &base, int &reads) : CertStorageFS(base, false), reads_(reads) {}
    int GetMeta(CertMetadata &meta, int index) override
    {
        ++reads_;
        return CertStorageFS::GetMeta(meta, index);
    }
    int getPublicContainer(std::vector<char> &out, int index) override
    {
        ++reads_;
        return CertStorageFS::getPublicContainer(out, index);
    }

private:
    int &reads_;
};

// What a storage of its own reads now: the slot's bytes and records, or
// the failure.
struct Seen {
    int bytesResult = 0;
    std::vector<char> bytes;
    int metaResult = 0;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> records;
    bool operator==(const Seen &o) const
    {
        return bytesResult == o.bytesResult && bytes == o.bytes && metaResult == o.metaResult &&
               records == o.records;
    }
};

Seen seen(CertStorage &storage, int index)
{
    Seen s;
    s.bytesResult = storage.getPublicContainer(s.bytes, index);
    if (s.bytesResult != 0)
        s.bytes.clear();
    CertMetadata meta{std::vector<CertMetadata::Record>()};
    s.metaResult = storage.GetMeta(meta, index);
    for (const auto &r : meta.records)
        s.records.emplace_back(r.type, std::vector<uint8_t>(r.value.begin(), r.value.end()));
    return s;
}

struct Fixture {
    TempDir dir;
    CertStorageFS writer{dir.path(), false};
    int reads = 0;
    WatchedCertStorage watched{WatchedCertStorage::Owned(new CountingStorage(dir.path(), reads))};
    int first = -1, second = -1;

    Fixture()
    {
        PContext ctx;
        first = writer.Add(bytesOf("first certificate"), &ctx);
        second = writer.Add(bytesOf("second certificate"), &ctx);
        CertMetadata meta({record(0, std::string("\x03\0\0\0", 4)), record(2, std::string("\x05\0\0\0", 4))});
        writer.SetMeta(meta, first, &ctx);
    }
    std::string slotFile(int index, const char *name) const
    {
        char slot[8];
        std::snprintf(slot, sizeof slot, "%04x", index);
        return dir.path() + "/" + slot + "/" + name;
    }
};

} // namespace

TEST(WatchedCertStorage, ReadsAreKeptUntilTheStorageChanges)
{
    Fixture f;
    ASSERT_GE(f.first, 0);
    ASSERT_GE(f.second, 0);
    const uint64_t reading = f.watched.reading();
    ASSERT_TRUE(f.watched.watching());
    EXPECT_EQ(seen(f.watched, f.first), seen(f.writer, f.first));
    EXPECT_EQ(seen(f.watched, f.second), seen(f.writer, f.second));
    EXPECT_EQ(f.reads, 4);
    // Asked again: answered from what was read.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(seen(f.watched, f.first), seen(f.writer, f.first));
        EXPECT_EQ(seen(f.watched, f.second), seen(f.writer, f.second));
    }
    EXPECT_EQ(f.reads, 4);
    EXPECT_EQ(f.watched.reading(), reading);

    // A failed read is an answer too, and leaves the caller's records.
    CertMetadata meta({record(7, "kept")});
    EXPECT_NE(f.watched.GetMeta(meta, 40), 0);
    EXPECT_NE(f.watched.GetMeta(meta, 40), 0);
    ASSERT_EQ(meta.records.size(), 1u);
    EXPECT_EQ(meta.records[0].type, 7);
    std::vector<char> out{'x'};
    EXPECT_NE(f.watched.getPublicContainer(out, 40), 0);
    EXPECT_EQ(out, std::vector<char>{'x'});
    EXPECT_EQ(f.reads, 6);
}

TEST(WatchedCertStorage, EveryKindOfChangeIsSeenByTheNextRead)
{
    struct Change {
        const char *what;
        std::function<void(Fixture &)> make;
    } changes[] = {
        {"key records rewritten",
         [](Fixture &f) {
             PContext ctx;
             CertMetadata meta({record(3, "container")});
             ASSERT_EQ(f.writer.SetMeta(meta, f.first, &ctx), 0);
         }},
        {"certificate replaced", [](Fixture &f) { ASSERT_GE(f.writer.Replace(f.first, bytesOf("third"), nullptr), 0); }},
        {"slot removed", [](Fixture &f) { ASSERT_EQ(f.writer.Del(f.second), 0); }},
        {"slot added where the key records pointed nowhere",
         [](Fixture &f) {
             ASSERT_EQ(f.writer.Del(f.second), 0);
             // Seen once as missing, then made again under the same number.
             ASSERT_NE(seen(f.watched, f.second).bytesResult, 0);
             PContext ctx;
             ASSERT_EQ(f.writer.Add(bytesOf("again"), &ctx), f.second);
         }},
        {"key records removed", [](Fixture &f) { ASSERT_EQ(unlink(f.slotFile(f.first, "meta").c_str()), 0); }},
        {"certificate written over in place",
         [](Fixture &f) { std::ofstream(f.slotFile(f.first, "cert"), std::ios::trunc) << "rewritten in place"; }},
        {"slots swapped by renaming their folders",
         [](Fixture &f) {
             const std::string a = f.slotFile(f.first, ""), b = f.slotFile(f.second, "");
             const std::string aside = f.dir.file("aside");
             ASSERT_EQ(rename(a.c_str(), aside.c_str()), 0);
             ASSERT_EQ(rename(b.c_str(), a.c_str()), 0);
             ASSERT_EQ(rename(aside.c_str(), b.c_str()), 0);
         }},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.what);
        Fixture f;
        ASSERT_GE(f.second, 0);
        const Seen before = seen(f.watched, f.first);
        const Seen beforeSecond = seen(f.watched, f.second);
        const uint64_t reading = f.watched.reading();
        change.make(f);
        EXPECT_NE(f.watched.reading(), reading);
        EXPECT_EQ(seen(f.watched, f.first), seen(f.writer, f.first));
        EXPECT_EQ(seen(f.watched, f.second), seen(f.writer, f.second));
        // The change was one: what the storage shows did move.
        EXPECT_TRUE(!(seen(f.writer, f.first) == before) || !(seen(f.writer, f.second) == beforeSecond));
    }
}

TEST(WatchedCertStorage, WithoutAWatchEveryReadGoesToTheStorage)
{
    // A folder that does not exist cannot be watched.
    TempDir dir;
    int reads = 0;
    WatchedCertStorage watched{WatchedCertStorage::Owned(new CountingStorage(dir.file("none"), reads))};
    const uint64_t a = watched.reading();
    EXPECT_FALSE(watched.watching());
    std::vector<char> out;
    EXPECT_NE(watched.getPublicContainer(out, 0), 0);
    EXPECT_NE(watched.getPublicContainer(out, 0), 0);
    EXPECT_EQ(reads, 2);
    EXPECT_NE(watched.reading(), a);

    // Made later: the folder's storage is read as it is now.
    ASSERT_EQ(mkdir(dir.file("none").c_str(), 0700), 0);
    CertStorageFS writer(dir.file("none"), false);
    PContext ctx;
    const int slot = writer.Add(bytesOf("late"), &ctx);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(seen(watched, slot), seen(writer, slot));
    EXPECT_TRUE(watched.watching());

    // A storage of another folder starts afresh.
    TempDir other;
    CertStorageFS otherWriter(other.path(), false);
    ASSERT_EQ(otherWriter.Add(bytesOf("elsewhere"), &ctx), slot);
    const uint64_t before = watched.reading();
    watched.reopened(WatchedCertStorage::Owned(new CertStorageFS(other.path(), false)));
    EXPECT_NE(watched.reading(), before);
    EXPECT_EQ(watched.baseFolder(), other.path());
    EXPECT_EQ(seen(watched, slot), seen(otherWriter, slot));
}

} // namespace watched_cert_storage_itest
