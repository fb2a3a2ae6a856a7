// Certificate request generation into a folder device of the storage
// library: the requests verified by openssl with the GOST engine, the new
// container opened with its password, the result codes of every failure.
#include "certreq/gen_req_processor_v3.h"
#include "certreq/gen_request.h"
#include "keystorage/key_storage.h"
#include "storage_loader/storage_loader.h"
#include "test_util.h"

#include <crypto/pkey_container.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace certreq_generate_itest {

namespace {

using vrt::test::Bytes;
using vrt::test::TempDir;

// Records every result instead of printing it.
class Recorder : public GenReqProcessorV4 {
public:
    // Codes are kept in the order they arrive: the request's first, then that of the printable
    // form if one was asked for.
    void result(int code) override { results.push_back(code); }
    // Takes the place of asking for a device; with this answer the IBUTTON case further down
    // expects 1097.
    int askiButton() const override { return -1; }
    std::vector<int> results;
};

// A copy of what the library reports, so it stays usable after the library's buffers are freed.
// The usage remains 0 when the container's info cannot be read or parsed.
struct Container {
    std::string name;
    Bytes key;
    unsigned int usage = 0;
};

// SetUp registers a temporary folder as a storage device and keeps its id and handle. A test takes
// a complete record from request(), changes what it is about, and passes it to run(), which
// returns the processor with its recorded codes. containers() then shows what really reached the
// device, independently of those codes.
class RequestGeneration : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!vrt::test::opensslHasGost())
            GTEST_SKIP() << "openssl without GOST";
        LoadStorageLibraryFrom(STORAGE_LIBRARY_FILE);
        ASSERT_TRUE(isStorageLoaded());
        // The path has to be added before the refresh, as the walk below goes over the refreshed
        // list.
        ASSERT_EQ(1, StorageDeviceAddPath(folder.path().c_str()));
        unsigned int count = 0;
        ASSERT_EQ(1, StorageDevicesRefreshList(&count));
        // The walk starts from a null handle, each call moves d to the next device, and a result
        // other than 1 ends it.
        for (void *d = nullptr; StorageDeviceGetNext(&d) == 1;) {
            char *name = nullptr;
            ASSERT_EQ(1, StorageDeviceGetName(d, &name));
            // The device is recognised by its name, which is the folder's path. The id is copied
            // before its buffer is freed, while the handle is kept as it is for containers().
            if (folder.path() == name) {
                char *id = nullptr;
                ASSERT_EQ(1, StorageDeviceGetId(d, &id));
                deviceId = id;
                StorageFunctionFreeMemory(id);
                device = d;
            }
            StorageFunctionFreeMemory(name);
        }
        // Still empty if no device bears the folder's path.
        ASSERT_FALSE(deviceId.empty());
    }
    // Runs after a skip in SetUp as well, when the library was not loaded by this test.
    void TearDown() override { UnloadStorageLibrary(); }

    // The storage is addressed by the device's id, not by its path. Tests that generate twice must
    // change the container name, because the device refuses a name it already holds.
    CertRequestData request(const std::string &file) const
    {
        CertRequestData d;
        d.rasVersion = 4;
        d.commonName = "Иван Петров";
        d.countryName = "RU";
        d.organizationName = "Org";
        d.keyPassword = "Pa$$w0rd";
        d.requestFileName = file;
        d.ksType = DEVICE_PATH_STORAGE;
        d.ksPath = deviceId;
        d.kcName = "request key";
        return d;
    }

    // There are two separate channels for errors. The return value of Generate is compared with
    // expected, while failures in storing or writing arrive through result() and leave the return
    // value at 0. A test that looks at just one of them can miss a failure.
    std::shared_ptr<Recorder> run(const CertRequestData &d, int expected = 0)
    {
        auto p = std::make_shared<Recorder>();
        p->setFormsFolder(std::string(VRTCORE_TEST_DATA_DIR) + "/paper-request-forms/");
        p->setData(d);
        p->setPContext(&context);
        GenRequest g(&context);
        EXPECT_EQ(expected, g.Generate(seedText(), p));
        return p;
    }

    // Each call advances the number, so two keys made in one test come from different seeds; the
    // first uses 101. Building the string from iterators keeps zero bytes and the full length of
    // 40.
    std::string seedText()
    {
        const Bytes b = vrt::test::randomBytes(40, ++seedNo);
        return std::string(b.begin(), b.end());
    }

    // The refresh comes first so that containers stored or removed since the last call are seen. A
    // refresh that fails gives an empty list as well.
    std::vector<Container> containers() const
    {
        std::vector<Container> out;
        unsigned int count = 0;
        if (StorageContainerRefreshList(device, &count) != 1)
            return out;
        for (void *c = nullptr; StorageGetNextContainerInDevice(device, &c) == 1;) {
            Container k;
            char *name = nullptr;
            if (StorageContainerGetName(device, c, &name) == 1) {
                k.name = name;
                StorageFunctionFreeMemory(name);
            }
            unsigned char *key = nullptr;
            unsigned int length = 0;
            // The key bytes are copied out and then released with StorageFreeBytes, whereas names
            // go back through StorageFunctionFreeMemory; the two must not be swapped.
            if (StorageContainerGetKeyData(device, c, &key, &length) == 1) {
                k.key.assign(key, key + length);
                StorageFreeBytes(key);
            }
            unsigned int part = 0, infoLength = 0;
            const unsigned char *info = nullptr;
            if (StorageContainerGetInfo(device, c, &part, &info, &infoLength) == 1) {
                edo_ContainerInfo_S *parsed = nullptr;
                // The parsed structure is a second allocation with its own release, and the raw
                // info is freed only after the parsing is done.
                if (StorageContainerGetInfoProp(info, infoLength, &parsed) == 1 && parsed) {
                    k.usage = parsed->nKeyUsage;
                    StorageFreeBytes(reinterpret_cast<unsigned char *>(parsed));
                }
                // The library hands the info out as const although the caller has to free it.
                StorageFunctionFreeMemory(const_cast<unsigned char *>(info));
            }
            out.push_back(k);
        }
        return out;
    }

    TempDir folder, out;
    // Found by SetUp and not freed here; it is used only while the library is loaded.
    void *device = nullptr;
    std::string deviceId;
    Context context{""};
    uint64_t seedNo = 100;
};

// The encoding is passed in because openssl does not get it from the file's name. An empty result
// means openssl ended with an error.
std::string verifiedText(const std::string &file, const char *inform)
{
    auto r = vrt::test::runOpenssl({"req", "-inform", inform, "-in", file, "-verify", "-text", "-noout"});
    return r.status == 0 ? r.output : std::string();
}

TEST_F(RequestGeneration, RequestsOfBothKeySizesVerifyAndTheirContainersOpen)
{
    // 0 selects the 256-bit key and 1 the 512-bit one, as the text check below confirms.
    for (uint16_t algorithm : {0, 1}) {
        SCOPED_TRACE(algorithm);
        CertRequestData d = request(out.file("req" + std::to_string(algorithm)));
        d.kcName = "key " + std::to_string(algorithm);
        d.keyAlgorithm = algorithm;
        // The two bits added to the base usage are the ones openssl prints as Certificate Sign and
        // Decipher Only.
        d.keyUsage = CertRequestData::kBaseKeyUsage | 0x04 | 0x8000;
        d.extendedKeyUsages = {"clientAuth", "serverAuth", "OCSPSigning"};
        const auto p = run(d);
        EXPECT_EQ(std::vector<int>{0}, p->results);

        // setData adds ".req" to the processor's own record, so the test's copy still has the bare
        // name.
        const std::string text = verifiedText(d.requestFileName + ".req", "DER");
        ASSERT_FALSE(text.empty()) << "openssl req -verify refused the request";
        EXPECT_NE(std::string::npos, text.find(algorithm ? "512 bit" : "256 bit")) << text;
        for (const char *want : {"Digital Signature, Non Repudiation, Key Encipherment, Data Encipherment, Key "
                                 "Agreement, Certificate Sign, Decipher Only",
                                 "TLS Web Client Authentication, TLS Web Server Authentication, OCSP Signing"})
            EXPECT_NE(std::string::npos, text.find(want)) << want << "\n" << text;
    }
    const auto stored = containers();
    ASSERT_EQ(2u, stored.size());
    // Bit n counts as 1 << n here: bits 0 to 5 make 0x3F and bit 8 adds 0x100, together 0x13F.
    // This is not the numbering of the request's keyUsage field, where the same usages include
    // 0x04 and 0x8000.
    for (const auto &c : stored) {
        SCOPED_TRACE(c.name);
        // The X.509 bit order: bits 0 to 5 and bit 8.
        EXPECT_EQ(0x13Fu, c.usage);
        auto container = crypto::createPcks15Container();
        ASSERT_TRUE(container->load(std::vector<char>(c.key.begin(), c.key.end())));
        V4MaskedSecContainer key;
        V4SecContainer password, wrong;
        // Eight bytes without the terminating zero. The wrong password is just as long, so the
        // content alone decides.
        password.assign(reinterpret_cast<const uint8_t *>("Pa$$w0rd"), 8);
        wrong.assign(reinterpret_cast<const uint8_t *>("password"), 8);
        EXPECT_EQ(crypto::Success, container->extractPkey(key, password));
        EXPECT_NE(crypto::Success, container->extractPkey(key, wrong));
    }
}

TEST_F(RequestGeneration, PemRequestWithItsPrintableForm)
{
    // The request name already ends in ".req" and stays as it is; the form's name "pem" becomes
    // "pem.html".
    CertRequestData d = request(out.file("pem.req"));
    d.pemForm = true;
    d.printableForm = true;
    d.printableFormName = out.file("pem");
    const auto p = run(d);
    // The request reports 0 and then the finished form 1. The extra parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    EXPECT_EQ((std::vector<int>{0, 1}), p->results);
    EXPECT_FALSE(verifiedText(out.file("pem.req"), "PEM").empty());
    std::ifstream form(out.file("pem.html"));
    std::string html((std::istreambuf_iterator<char>(form)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, html.find("GOST R 34.10-2012")) << html;
    EXPECT_NE(std::string::npos, html.find("Иван Петров")) << html;

    // A form that fails after the request is made: the request stays.
    auto q = std::make_shared<Recorder>();
    d.kcName = "second";
    d.requestFileName = out.file("second.req");
    q->setFormsFolder(out.file("no-stylesheets"));
    q->setData(d);
    GenRequest g(&context);
    EXPECT_EQ(0, g.Generate(seedText(), q));
    // The form's failure arrives as a positive 1095, although generatePrintableForm itself returns
    // -1095.
    EXPECT_EQ((std::vector<int>{0, 1095}), q->results);
    EXPECT_EQ(0, access(out.file("second.req").c_str(), F_OK));
}

TEST_F(RequestGeneration, RefusalsAndFailures)
{
    // Pointers to members let one loop empty the password, the common name and the file name in
    // turn, with the rest of the record left valid.
    for (auto clear : {&CertRequestData::keyPassword, &CertRequestData::commonName, &CertRequestData::requestFileName}) {
        CertRequestData d = request(out.file("x"));
        d.*clear = "";
        auto p = std::make_shared<Recorder>();
        p->setData(d);
        if (clear == &CertRequestData::requestFileName)
            p->getData().requestFileName.clear(); // setData appended ".req"
        GenRequest g(&context);
        // A refused record comes back as the return value alone; result() is not called.
        EXPECT_EQ(-1501, g.Generate(seedText(), p));
        EXPECT_TRUE(p->results.empty());
    }
    // A seed that is not the generator's 40 bytes (none gathered yet) is
    // refused before the key generator sees it.
    for (size_t length : {0, 39, 41}) {
        auto p = std::make_shared<Recorder>();
        p->setData(request(out.file("seedless")));
        GenRequest g(&context);
        // substr stops at the 40 bytes there are, so lengths 0 and 39 cut the seed, and 41 gives
        // all 40 plus one 's'.
        EXPECT_EQ(-1081, g.Generate(seedText().substr(0, length) + std::string(length > 40 ? 1 : 0, 's'), p))
            << length;
        EXPECT_TRUE(p->results.empty());
    }

    struct Case {
        int ksType;
        // Empty means that the device id set by request() is kept.
        std::string ksPath;
        std::string file;
        int code;
    };
    const std::vector<Case> cases = {
        {DEVICE_PATH, "", out.file("a"), 1087}, // a user without a key folder
        {IBUTTON, "", out.file("a"), 1097},
        {DEVICE_PATH_STORAGE, "FFFF", out.file("a"), 1752},
        {DEVICE_PATH_STORAGE, "", out.file("missing/a"), 1010},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ksType);
        CertRequestData d = request(c.file);
        d.ksType = c.ksType;
        if (!c.ksPath.empty())
            d.ksPath = c.ksPath;
        // Generate is still expected to return 0 here; the failure is in the recorded code.
        EXPECT_EQ(std::vector<int>{c.code}, run(d)->results);
        EXPECT_TRUE(containers().empty()); // nothing stored, or removed again
    }

    // A name the folder device already holds: the storage library's status.
    CertRequestData d = request(out.file("twice"));
    EXPECT_EQ(std::vector<int>{0}, run(d)->results);
    // A new file name leaves the container's name as the sole clash.
    d.requestFileName = out.file("thrice");
    // A status of the storage library is reported with 5000 added, which keeps it apart from the
    // processor's own codes.
    EXPECT_EQ(std::vector<int>{5000 + STORAGE_CONTAINER_EXISTS}, run(d)->results);
    EXPECT_EQ(1u, containers().size());
}

TEST_F(RequestGeneration, FolderStoragesOfTheUserCannotTakeTheKey)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root";
    EXPECT_EQ(0, vrt::test::runIsolated({"/root"}, [&] {
        // Without a user name DEVICE_PATH ends earlier, with 1087; with one the attempt goes
        // further and ends in 1009.
        context.username = "root";
        for (int type : {DEVICE_PATH, SEED_FS}) {
            CertRequestData d = request(out.file("a"));
            d.ksType = type;
            EXPECT_EQ(std::vector<int>{1009}, run(d)->results) << type;
        }
        EXPECT_TRUE(containers().empty());
        EXPECT_NE(0, access(out.file("a.req").c_str(), F_OK));
    }));
}

TEST_F(RequestGeneration, AFullFileSystemGivesNoRequestAndNoContainer)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root";
    const std::string full = out.file("full");
    ASSERT_EQ(0, mkdir(full.c_str(), 0700));
    EXPECT_EQ(0, vrt::test::runIsolated({}, [&] {
        // The whole file system has room for 4 KB, so one small file is enough to fill it.
        ASSERT_EQ(0, mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k"));
        const int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string page(4096, 'x');
        // Writes until one fails: with 4 KB pages the first write takes all the space and the next
        // one is refused.
        while (write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
        const auto p = run(request(full + "/req"));
        // The request cannot be written, so the container must not stay behind either: a key
        // without its request would be of no use.
        EXPECT_EQ(std::vector<int>{1010}, p->results);
        EXPECT_TRUE(containers().empty());
        EXPECT_NE(0, access((full + "/req.req").c_str(), F_OK));
    }));
}

TEST_F(RequestGeneration, OlderProtocolProcessorStoresTheRecordAndMakesTheForm)
{
    class V3Recorder : public GenReqProcessorV3 {
    public:
        void result(int code) override { results.push_back(code); }
        std::vector<int> results;
    };
    V3Recorder failed;
    // The protocol's error value is translated into the processor's own code, and a failed
    // generation yields just that one result.
    failed.onCertReqGenError(V3Proto::CertRequest::Observer::ErrorRequest);
    EXPECT_EQ(std::vector<int>{1094}, failed.results);

    // A request of the newer generator stands in for the older one's: the
    // processor only stores, writes and shows it.
    CertRequestData d = request(out.file("v4"));
    auto v4 = run(d);
    ASSERT_EQ(std::vector<int>{0}, v4->results);
    const Bytes der = vrt::test::readFile(out.file("v4.req"));
    V3Recorder p;
    p.setFormsFolder(std::string(VRTCORE_TEST_DATA_DIR) + "/paper-request-forms/");
    // The run above already stored a container under the record's first name.
    d.kcName = "older";
    d.requestFileName = out.file("v3");
    d.printableForm = true;
    d.printableFormName = out.file("v3");
    p.setData(d);
    V3Proto::CertRequest::PrintableFormInfo form;
    form.keyAlgorithm = {'g', 'o', 's', 't', '2', '0', '1', '2', '_', '2', '5', '6'};
    form.digest = {0x01, 0x02};
    // The 120 letters take the place of key data: they are stored as bytes and not opened in this
    // test.
    p.onCertReqGenSuccess(std::string(der.begin(), der.end()), std::string(120, 'k'), form);
    // One result for the stored request and one for the form, which is 0 here and not the 1 of the
    // newer processor.
    EXPECT_EQ((std::vector<int>{0, 0}), p.results);
    EXPECT_EQ(der, vrt::test::readFile(out.file("v3.req")));
    std::ifstream html(out.file("v3.html"));
    const std::string text((std::istreambuf_iterator<char>(html)), std::istreambuf_iterator<char>());
    // The digest bytes 0x01 and 0x02 as hex in the finished form.
    EXPECT_NE(std::string::npos, text.find("0102")) << text;
    // The one stored by the newer generator and the one added here.
    EXPECT_EQ(2u, containers().size());
}

TEST(RequestProcessor, DataDefaultsAndKeyNames)
{
    struct Names {
        std::string request, form, requestAfter, formAfter;
    };
    // An extension is recognised only in small letters and only after at least one other
    // character: "x.REQ" becomes "x.REQ.req" and ".req" becomes ".req.req". An empty form name
    // turns into ".html".
    const std::vector<Names> names = {
        {"x.req", "f.html", "x.req", "f.html"}, {"x", "f", "x.req", "f.html"},
        {"x.REQ", "", "x.REQ.req", ".html"},    {".req", ".html", ".req.req", ".html.html"},
    };
    for (const auto &n : names) {
        GenReqProcessor p;
        CertRequestData d;
        d.requestFileName = n.request;
        d.printableFormName = n.form;
        p.setData(d);
        EXPECT_EQ(n.requestAfter, p.getData().requestFileName);
        EXPECT_EQ(n.formAfter, p.getData().printableFormName);
        // Usage, purposes and tool class were left unset in the record, so these are the values
        // setData supplies.
        EXPECT_EQ(CertRequestData::kBaseKeyUsage, p.getData().keyUsage);
        EXPECT_EQ(std::vector<std::string>{"clientAuth"}, p.getData().extendedKeyUsages);
        EXPECT_EQ(1, p.getData().signatureToolClass);
    }
    GenReqProcessor p;
    CertRequestData d;
    d.keyUsage = 0x80;
    d.extendedKeyUsages = {"serverAuth"};
    d.signatureToolClass = 3;
    p.setData(d);
    // Values that are given replace the defaults and are not merged with them: 0x80 stays alone
    // and clientAuth is not added to serverAuth.
    EXPECT_EQ(0x80, p.getData().keyUsage);
    EXPECT_EQ(std::vector<std::string>{"serverAuth"}, p.getData().extendedKeyUsages);
    EXPECT_EQ(3, p.getData().signatureToolClass);

    std::string name = "Иван?Петров/А*!";
    // Changes the string in place: ?, /, * and ! each become #, letters and Cyrillic stay, and the
    // time is added in brackets.
    GenReqProcessor::createKeyName(name);
    ASSERT_EQ(0u, name.rfind("Иван#Петров#А## (", 0)) << name;
    EXPECT_EQ(')', name.back());
    const size_t suffix = name.size() - std::string("Иван#Петров#А##").size();
    // Counted in bytes: 2 for the blank and bracket, 19 for the date and time, 1 for the closing
    // bracket.
    EXPECT_EQ(22u, suffix); // " (dd-mm-yyyy hh:mm:ss)"

    std::string longName(300, 'a');
    GenReqProcessor::createKeyName(longName);
    // 208 bytes of the name and the 22 of the time make 230; the name is cut, never the time.
    EXPECT_EQ(230u, longName.size());
    EXPECT_EQ(std::string(208, 'a') + " (", longName.substr(0, 210));
    // Two-byte letters: the cut never splits one.
    std::string cyrillic = "a";
    // One byte and 150 letters of two bytes, 301 in all. The odd first byte makes the limit of 208
    // fall inside a letter.
    for (int i = 0; i < 150; ++i)
        cyrillic += "Ж";
    GenReqProcessor::createKeyName(cyrillic);
    // The cut moves back to 207 bytes, the "a" and 103 whole letters, and with the 22 of the time
    // that gives 229.
    EXPECT_EQ(229u, cyrillic.size());
    // A cut between letters leaves 1 plus an even number of bytes, so the time starts at an odd
    // position, here 207.
    EXPECT_EQ(1u, cyrillic.find(" (") % 2);
}

} // namespace

} // namespace certreq_generate_itest
