// Folder devices facing what other users can put into a key folder: FIFOs
// and links where files should be, a full disk half-way through a
// creation, very long paths, and data that is no certificate. Each case
// runs in a private mount namespace on a tmpfs of its own.
#include "Application.h"
#include "DevicePath.h"
#include "Etc.h"
#include "StorageErrors.h"
#include "container_fixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace hostile_folder_test {

namespace {

using storage_test::element;
using vrt::test::Bytes;
using vrt::test::readFile;
using vrt::test::TempDir;
using vrt::test::writeFile;

// Returns the names sorted, since readdir promises no order and callers compare the result with an
// exact vector. A folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> listing(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Runs body in a mount namespace of its own with a fresh tmpfs (of the
// given size, 0: the default) over a folder of the test's.
void inOwnMount(const std::function<void(const std::string &dir)> &body, const char *size = nullptr)
{
    // GTEST_SKIP returns from this helper only, not from the test that called it. The callers
    // therefore make this call their last statement, so that nothing runs after a skip.
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "no mount namespaces here";
    TempDir root;
    const std::string dir = root.file("keys");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    EXPECT_EQ(0, vrt::test::runIsolated({}, [&] {
        // With size "64k" the options become "mode=0700,size=64k"; without one tmpfs picks its own
        // limit.
        std::string options = "mode=0700";
        if (size)
            options += std::string(",size=") + size;
        // Once mounted, dir is the root of the tmpfs, yet dir + "/.." still leads to the TempDir
        // outside it. Cases use that to keep files which emptying dir does not touch. There is no
        // unmount, as the mount goes away with its namespace.
        ASSERT_EQ(0, mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()));
        body(dir);
    }));
}

// A SEQUENCE around an OCTET STRING of 32 bytes, the least that passes for a key here. In DER it
// takes 2 + 2 + 32 = 36 bytes.
const Bytes kKey = element(0x30, element(0x04, Bytes(32, 0x5A)));

TEST(HostileFolder, SpecialFilesAreSkippedNeverWaitedOn)
{
    // What stands where a container's file is looked for, and what then
    // shows of the container "k" whose key file is regular.
    enum Kind { Fifo, LinkOut };
    // A bad side file costs the container only what that file would have added: a blocked k.cer is
    // flagged as unreadable, while a blocked k.p15info leaves the flags as for a key that simply
    // has no certificate. A blocked k.p15 takes the whole container off the list.
    struct Case {
        const char *name;
        Kind kind;
        bool listed;        // "k" still listed
        unsigned int flags; // its certificate flags
        bool info;          // an information block read from the file
    } cases[] = {
        {"k.cer", Fifo, true, CContainer::FlagCertificateUnreadable, false},
        {"k.cer", LinkOut, true, CContainer::FlagCertificateUnreadable, false},
        {"k.p15info", Fifo, true, CContainer::FlagNoCertificate, false},
        {"k.p15info", LinkOut, true, CContainer::FlagNoCertificate, false},
        {"k.p15", Fifo, false, 0, false},
        {"k.p15", LinkOut, false, 0, false},
    };
    inOwnMount([&](const std::string &dir) {
        // Something only root may read, that a link would hand over.
        const std::string secret = dir + "/../secret";
        // The target is a real certificate on purpose: if the k.cer link were followed, it would
        // load and the unreadable flag would be missing. Junk there could not tell a refused link
        // from a followed one.
        writeFile(secret, storage_test::toolCertificate());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (c.kind == Fifo ? " FIFO" : " link"));
            // Clears what the case before left. unlink is enough, as these cases put only files,
            // FIFOs and links here, and it removes a link without touching its target.
            for (const std::string &f : listing(dir))
                unlink((dir + "/" + f).c_str());
            const std::string path = dir + "/" + c.name;
            if (c.kind == Fifo)
                ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
            else
                ASSERT_EQ(0, symlink(secret.c_str(), path.c_str()));
            // Where "k" is not to be listed, k.p15 is itself the planted entry, so a key must not
            // be written over it.
            if (c.listed)
                writeFile(dir + "/k.p15", kKey);
            CDevicePath device(dir.c_str(), "d");
            device.RefreshListContainers();
            ASSERT_EQ(c.listed ? 1u : 0u, device.GetContainers().GetCount());
            // Built by hand because an unlisted container has no list entry to pass to
            // ReadKeyData; type and ID are enough to name the file.
            CContainer k(CContainer::TypePKCS15, 0);
            k.SetID("k");
            unsigned char *data = nullptr;
            unsigned int length = 0;
            if (c.listed) {
                // The count of 1 was asserted above, so the tail is "k". The entry belongs to the
                // device's list and is not deleted here, unlike the buffer from ReadKeyData, which
                // the caller frees with delete[].
                const CContainer *listed = device.GetContainers().GetTail();
                EXPECT_EQ(c.flags, listed->GetFlags());
                EXPECT_EQ(nullptr, listed->GetCertificate());
                EXPECT_EQ(c.info, listed->GetInfo() != nullptr);
                EXPECT_EQ(0u, device.ReadKeyData(*listed, data, length));
                EXPECT_EQ(kKey, Bytes(data, data + length));
                delete[] data;
            } else {
                // Asked for by name all the same: refused, not read or waited on.
                EXPECT_EQ(ERROR_ACCESS_DENIED, device.ReadKeyData(k, data, length));
                EXPECT_EQ(nullptr, data);
                // Nor written through: the safe replace refuses the link, and
                // a FIFO is no file to replace either way.
                if (c.kind == LinkOut) {
                    EXPECT_EQ(ERROR_ACCESS_DENIED, device.WriteKeyData(k, kKey.data(), static_cast<unsigned int>(kKey.size())));
                }
            }
        }
        // Checked once after all cases: a write through any of the links would have changed this
        // file.
        EXPECT_EQ(storage_test::toolCertificate(), readFile(secret));

        // A per-user key folder reached through a link is not listed.
        for (const std::string &f : listing(dir))
            unlink((dir + "/" + f).c_str());
        // The link's target has the layout of a filled key folder, 0001/key with a well-formed
        // key, so a count of 0 comes from the link and not from there being nothing to find.
        const std::string elsewhere = dir + "/../elsewhere";
        ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0700));
        ASSERT_EQ(0, mkdir((elsewhere + "/0001").c_str(), 0700));
        writeFile(elsewhere + "/0001/key", kKey);
        ASSERT_EQ(0, mkdir((dir + "/.vrt").c_str(), 0700));
        ASSERT_EQ(0, symlink(elsewhere.c_str(), (dir + "/.vrt/key").c_str()));
        CDevicePath device(dir.c_str(), "d");
        device.RefreshListContainers();
        EXPECT_EQ(0u, device.GetContainers().GetCount());
    });
}

TEST(HostileFolder, CreationNeverWritesThroughAPlantedLink)
{
    // Every name a creation makes, with a link planted there first.
    struct Case {
        // Path relative to the key folder. A name with a slash plants the link inside a real
        // folder; one without puts it where a file or the folder itself would go.
        std::string planted;
        std::function<unsigned int(CDevicePath &, CContainer *&)> create;
        // A link in place of a required file gives ERROR_FILE_EXISTS, one in place of a folder
        // gives ERROR_INVALID_DATA, and only the optional information file lets the creation
        // succeed.
        unsigned int result;
    };
    const Bytes part = element(0x30, element(0x04, Bytes(32, 1)));
    const unsigned int n = static_cast<unsigned int>(part.size());
    const Bytes info = element(0x30, element(0x0C, {'k'}));
    auto pkcs15 = [&](CDevicePath &d, CContainer *&c) {
        return d.CreateContainer("k", kKey.data(), static_cast<unsigned int>(kKey.size()), info.data(),
                                 static_cast<unsigned int>(info.size()), c);
    };
    auto cpro = [&](CDevicePath &d, CContainer *&c) {
        return d.CreateCProContainer("cp", part.data(), n, part.data(), n, part.data(), n, part.data(), n, part.data(), n, c);
    };
    const std::string vqrName(64, 'a');
    auto vqr = [&](CDevicePath &d, CContainer *&c) {
        return d.CreateVQRContainer(vqrName.c_str(), kKey.data(), static_cast<unsigned int>(kKey.size()), c);
    };
    const Case cases[] = {
        {"k.p15", pkcs15, ERROR_FILE_EXISTS},
        // The information file is optional: made afresh, never through the link.
        {"k.p15info", pkcs15, 0},
        {"cp", cpro, ERROR_INVALID_DATA},
        {"cp/primary.key", cpro, ERROR_FILE_EXISTS},
        {"cp/primary2.key", cpro, ERROR_FILE_EXISTS},
        {"cp/masks.key", cpro, ERROR_FILE_EXISTS},
        {"cp/masks2.key", cpro, ERROR_FILE_EXISTS},
        {"cp/name.key", cpro, ERROR_FILE_EXISTS},
        {"topsecretkeys", vqr, ERROR_INVALID_DATA},
        {"topsecretkeys/" + vqrName, vqr, ERROR_FILE_EXISTS},
    };
    inOwnMount([&](const std::string &dir) {
        const std::string victim = dir + "/../victim";
        const Bytes original = {'r', 'o', 'o', 't'};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.planted);
            // Each case needs clean names: a link left at k.p15 by the first case would make the
            // second report an existing file, and a leftover "cp" would make the mkdir below fail.
            // rm removes links themselves, so the victim stays.
            vrt::test::runCommand({"rm", "-rf", dir + "/k.p15", dir + "/k.p15info", dir + "/cp", dir + "/topsecretkeys"});
            // Written anew each time, so that damage done in one case does not show up as a
            // failure of the next.
            writeFile(victim, original);
            const std::string at = dir + "/" + c.planted;
            const size_t slash = c.planted.find('/');
            // For "cp/masks.key" the slash is at 2, so "cp" is made as a real folder and only the
            // file in it is a link. For plain "cp" nothing is made and the link takes the folder's
            // place.
            if (slash != std::string::npos) {
                ASSERT_EQ(0, mkdir((dir + "/" + c.planted.substr(0, slash)).c_str(), 0700));
            }
            ASSERT_EQ(0, symlink(victim.c_str(), at.c_str()));
            CDevicePath device(dir.c_str(), "d");
            CContainer *created = nullptr;
            EXPECT_EQ(c.result, c.create(device, created));
            // The out parameter is set exactly when the call succeeds. On failure it stays null,
            // which delete accepts.
            EXPECT_EQ(c.result == 0, created != nullptr);
            delete created;
            EXPECT_EQ(original, readFile(victim));
            struct stat st;
            if (c.result == 0) {
                // lstat looks at the entry itself. stat would follow a link still in place and
                // report the victim, a regular file, so the check would pass wrongly.
                ASSERT_EQ(0, lstat(at.c_str(), &st));
                EXPECT_TRUE(S_ISREG(st.st_mode));
                EXPECT_EQ(info, readFile(at));
            }
        }
    });
}

TEST(HostileFolder, FullDiskLeavesNoDebrisAndARetryWorks)
{
    inOwnMount(
        [](const std::string &dir) {
            // 200 * 1024 = 204800 bytes cannot fit into the 64k (65536 bytes) of this tmpfs,
            // whereas the small part used for the retry does.
            const Bytes big(200 * 1024, 0x42);
            const unsigned int bigSize = static_cast<unsigned int>(big.size());
            const Bytes part = element(0x30, element(0x04, Bytes(32, 1)));
            const unsigned int n = static_cast<unsigned int>(part.size());
            struct Case {
                const char *name;
                // Data and size are parameters so that the same creation, under the same container
                // name, runs first with the big block and then with the small one.
                std::function<unsigned int(CDevicePath &, const Bytes &, unsigned int, CContainer *&)> create;
            } cases[] = {
                {"PKCS#15",
                 [](CDevicePath &d, const Bytes &key, unsigned int size, CContainer *&c) {
                     return d.CreateContainer("k", key.data(), size, nullptr, 0, c);
                 }},
                {"CryptoPro",
                 [&](CDevicePath &d, const Bytes &masks, unsigned int size, CContainer *&c) {
                     // Only the third block varies; the other four are small. The disk can thus
                     // fill up when some of the container's files already exist, and all of them
                     // and the folder have to go again.
                     return d.CreateCProContainer("cp", part.data(), n, part.data(), n, masks.data(), size, part.data(), n, part.data(), n,
                                                  c);
                 }},
                {"own format",
                 [](CDevicePath &d, const Bytes &key, unsigned int size, CContainer *&c) {
                     return d.CreateVQRContainer(std::string(64, 'v').c_str(), key.data(), size, c);
                 }},
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.name);
                CDevicePath device(dir.c_str(), "d");
                CContainer *created = nullptr;
                // The system's error number comes back unchanged as the result.
                EXPECT_EQ(static_cast<unsigned int>(ENOSPC), c.create(device, big, bigSize, created));
                EXPECT_EQ(nullptr, created);
                // Empty means that no folder is left either, neither "cp" nor "topsecretkeys",
                // when the creation that made it fails.
                EXPECT_EQ(std::vector<std::string>{}, listing(dir));
                // A retry that fits is not told the container exists.
                ASSERT_EQ(0u, c.create(device, part, n, created));
                ASSERT_NE(nullptr, created);
                // Two separate steps: DeleteContainer removes the container from the disk, and the
                // delete after it frees the object, which the caller owns.
                EXPECT_EQ(0u, device.DeleteContainer(*created));
                delete created;
                // The next case expects an empty folder again. The result is ignored because the
                // first two formats never make this folder and rmdir then just fails.
                rmdir((dir + "/topsecretkeys").c_str());
            }
        },
        "64k");
}

TEST(HostileFolder, EmptyOrCutKeyFilesReadAsDamaged)
{
    TempDir dir;
    CDevicePath device(dir.path().c_str(), "d");
    struct Case {
        // Serves as trace text, file name and container ID at once: "cut" is written to cut.p15
        // and read back through ID "cut".
        const char *name;
        // The cut one keeps 36 - 5 = 31 bytes, while its outer length still announces 34 bytes of
        // content after the 2-byte header.
        Bytes content;
        unsigned int result;
    } cases[] = {
        {"empty", {}, ERROR_INVALID_DATA},
        {"cut", Bytes(kKey.begin(), kKey.end() - 5), ERROR_INVALID_DATA},
        {"whole", kKey, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir.file(std::string(c.name) + ".p15"), c.content);
        CContainer k(CContainer::TypePKCS15, 0);
        k.SetID(c.name);
        // Both outputs start with values that are not zero, so the checks below show that a
        // failing read resets them to null and 0 instead of leaving them alone.
        unsigned char *data = reinterpret_cast<unsigned char *>(1);
        unsigned int length = 1;
        EXPECT_EQ(c.result, device.ReadKeyData(k, data, length));
        EXPECT_EQ(c.result == 0, data != nullptr);
        EXPECT_EQ(c.result == 0 ? c.content.size() : 0u, length);
        delete[] data;
    }
}

TEST(HostileFolder, SideFilesOfALongPathStayInItsFolder)
{
    // A 265-byte path whose file name starts past byte 248: cutting the
    // whole path would put the side files into the folder above, which is
    // read-only here.
    inOwnMount([](const std::string &dir) {
        const std::string file = "key.p15";
        // 265 - 7 - 1 = 257 bytes for the folder, so the file name starts at offset 258.
        const size_t folderLength = 265 - file.size() - 1;
        std::string upper = dir + "/" + std::string(200, 'u');
        // Has to come before the subtraction below, which is unsigned and would wrap round if the
        // temporary path were too long. With a dir of 20 bytes, upper has 221 and the last folder
        // gets 257 - 221 - 1 = 35 letters.
        ASSERT_GT(folderLength, upper.size() + 2);
        const std::string folder = upper + "/" + std::string(folderLength - upper.size() - 1, 'f');
        ASSERT_EQ(folderLength, folder.size());
        ASSERT_EQ(0, mkdir(upper.c_str(), 0700));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        // The folder gets a tmpfs of its own so that it stays writable when the outer one turns
        // read-only in the next step. Both folders must exist before that, as mkdir would fail
        // afterwards.
        ASSERT_EQ(0, mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0700"));
        // A remount sets the flags afresh, so MS_NOSUID and MS_NODEV from the first mount are
        // repeated next to MS_RDONLY.
        ASSERT_EQ(0, mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr));
        const std::string target = folder + "/" + file;
        ASSERT_EQ(265u, target.size());
        writeFile(target, {1});
        // SaveFileSafely takes parallel arrays: entry i of paths, data and lengths describes one
        // file, and the last argument is their count, here 1.
        const char *paths[] = {target.c_str()};
        const unsigned char *data[] = {kKey.data()};
        const unsigned int lengths[] = {static_cast<unsigned int>(kKey.size())};
        EXPECT_EQ(0u, CEtc::SaveFileSafely(paths, data, lengths, 1));
        EXPECT_EQ(kKey, readFile(target));
        // Also shows that no side file outlives a successful save.
        EXPECT_EQ(std::vector<std::string>{file}, listing(folder));
    });
}

// A root writer rewrites a file in a user's folder: the new file keeps the
// owner only of the owner's own plain file in the owner's own folder. A file
// of another account there, a hard link to one or a symbolic link give the
// new file to nobody but the writer, and the other account's file stays as
// it was.
TEST(HostileFolder, ARewriteKeepsOnlyTheFolderOwnersOwnFileTheirs)
{
    // Only root may give files to other accounts, and the expected owner 0 is that of a root
    // writer.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files as other accounts";
    constexpr uid_t kOwner = 4321, kOther = 4322;
    const struct Case {
        const char *name;
        // Puts the old file at target, inside the owner's folder; others is the path of the other
        // account's file, outside it. An ASSERT in here leaves only this function, not the test.
        std::function<void(const std::string &target, const std::string &others)> make;
        uid_t newOwner;
    } cases[] = {
        {"the owner's own file", [](const std::string &t, const std::string &) {
             writeFile(t, {1});
             ASSERT_EQ(0, chown(t.c_str(), kOwner, kOwner));
         },
         kOwner},
        {"another account's file", [](const std::string &t, const std::string &) {
             writeFile(t, {1});
             ASSERT_EQ(0, chown(t.c_str(), kOther, kOther));
         },
         0},
        {"a hard link to another account's file", [](const std::string &t, const std::string &o) {
             // Target and others.key are now one inode. Writing in place or changing the owner
             // through target would show in others.key, so the save has to put a new file under
             // the name.
             ASSERT_EQ(0, link(o.c_str(), t.c_str()));
         },
         0},
        {"the owner's file with a second name", [](const std::string &t, const std::string &o) {
             writeFile(t, {1});
             ASSERT_EQ(0, chown(t.c_str(), kOwner, kOwner));
             // The second name lies outside the owner's folder. The file is the owner's, but with
             // two links it no longer counts as plain, and the new file goes to the writer.
             ASSERT_EQ(0, link(t.c_str(), (o + ".second").c_str()));
         },
         0},
        {"a symbolic link to another account's file", [](const std::string &t, const std::string &o) {
             ASSERT_EQ(0, symlink(o.c_str(), t.c_str()));
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
        const std::string folder = root.file("owners"), others = root.file("others.key");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chown(folder.c_str(), kOwner, kOwner));
        writeFile(others, {7, 7});
        ASSERT_EQ(0, chown(others.c_str(), kOther, kOther));
        ASSERT_EQ(0, chmod(others.c_str(), 0600));
        const std::string target = folder + "/key.p15";
        c.make(target, others);
        const char *paths[] = {target.c_str()};
        const unsigned char *data[] = {kKey.data()};
        const unsigned int lengths[] = {static_cast<unsigned int>(kKey.size())};
        // The save succeeds in every case. What stood at target decides only who owns the new
        // file, not whether it is written.
        EXPECT_EQ(0u, CEtc::SaveFileSafely(paths, data, lengths, 1));
        struct stat st {};
        // lstat again, so that a symbolic link still standing at target fails the check for a
        // regular file.
        ASSERT_EQ(0, lstat(target.c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(c.newOwner, st.st_uid);
        EXPECT_EQ(kKey, readFile(target));
        ASSERT_EQ(0, lstat(others.c_str(), &st));
        EXPECT_EQ(kOther, st.st_uid);
        // The mask keeps the set-ID and sticky bits too, so the mode must be exactly the 0600 set
        // above.
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ((Bytes{7, 7}), readFile(others));
    }
}

TEST(HostileFolder, ImportRefusesWhatIsNoCertificate)
{
    TempDir dir;
    CDevicePath device(dir.path().c_str(), "d");
    const Bytes good = storage_test::toolCertificate();
    CContainer *k = nullptr;
    ASSERT_EQ(0u, device.CreateContainer("k", kKey.data(), static_cast<unsigned int>(kKey.size()), nullptr, 0, k));
    ASSERT_EQ(0u, device.WriteCertificate(good.data(), static_cast<unsigned int>(good.size()), *k));
    // The file is compared with its own earlier content, so the test does not depend on the form
    // in which a certificate is stored.
    const Bytes stored = readFile(dir.file("k.cer"));

    auto text = [](const std::string &t) { return Bytes(t.begin(), t.end()); };
    Bytes cut(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    // The entries come ever closer to a certificate: plain text, junk in PEM armour, valid DER of
    // another kind, and a real certificate one byte too short or too long. The SEQUENCE of three
    // has a certificate's outer shape, two SEQUENCEs and a BIT STRING, but nothing in them.
    const struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"Base64 letters", text("HelloWorld")},
        {"PEM of junk", text("-----BEGIN CERTIFICATE-----\r\nSGVsbG8gV29ybGQh\r\n-----END CERTIFICATE-----\r\n")},
        {"a key, not a certificate", kKey},
        {"a certificate cut short", cut},
        {"a certificate with a byte behind", trailing},
        {"a SEQUENCE of three", element(0x30, storage_test::concat({element(0x30, {}), element(0x30, {}), element(0x03, {0})}))},
        {"binary junk", Bytes{0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ERROR_INVALID_DATA, device.WriteCertificate(c.data.data(), static_cast<unsigned int>(c.data.size()), *k));
        // A refused import must leave both copies alone, the file on disk and the certificate held
        // by the container object. The same k serves all cases, so a change made by one would show
        // in those after it as well.
        EXPECT_EQ(stored, readFile(dir.file("k.cer")));
        EXPECT_EQ(good, Bytes(k->GetCertificate(), k->GetCertificate() + k->GetCertificateLength()));
    }
    delete k;
}

} // namespace

} // namespace hostile_folder_test
