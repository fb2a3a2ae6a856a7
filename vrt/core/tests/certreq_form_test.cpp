// Printable forms of certificate requests: the XML document byte for byte,
// the stylesheet choice, and xsltproc run over the test stylesheets.
#include "certreq/gen_req_processor.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

namespace certreq_form_test {

namespace {

using vrt::test::TempDir;

// The trailing slash is optional for the processor: another test passes "/x" and gets
// "/x/en/requestUL.xsl".
const std::string kForms = std::string(VRTCORE_TEST_DATA_DIR) + "/paper-request-forms/";

// Algorithm names are held as plain bytes; the copy has no terminating zero.
std::vector<unsigned char> bytes(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }

// The values all differ, so two swapped fields show up in the expected document. Between them they
// contain &, ", <, > and ', the five characters XML has predefined entities for. The subject type
// and the form's file name are left to the tests.
CertRequestData fixtureRecord()
{
    CertRequestData d;
    d.commonName = "Иванов Иван";
    d.title = "Engineer";
    d.surname = "Иванов";
    d.givenName = "Иван";
    d.organizationName = "Tom & Jerry \"Ltd\"";
    d.organizationUnitName = "R<D>";
    d.stateName = "77";
    d.localityName = "Moscow";
    d.countryName = "RU";
    d.email = "ivan@example.ru";
    d.snils = "11223344595";
    d.inn = "123456789012";
    d.innle = "0012345678";
    d.ogrn = "1234567890123";
    d.ogrnip = "123456789012345";
    d.streetAddress = "O'Neil st 1";
    d.dnsName = "host.example";
    d.uriLink = "http://host.example/?a=1&b=2";
    d.emailAlt = "alt@example.ru";
    d.ipAddress = "10.0.0.1";
    return d;
}

// The bytes show how hex is written: 0x0A keeps its leading zero and 0xFF is in capitals, giving
// 300AFF. The key hash algorithm is a name without a display form and with markup in it, so it
// must pass through unchanged except for escaping.
ReqPrintableFormInfo fixtureForm()
{
    ReqPrintableFormInfo f;
    f.keyData = {0x30, 0x0A, 0xFF};
    f.keyDataAlg = bytes("gost2012_256");
    f.keyHash = {0x00, 0x01};
    f.requestHash = {0xAB};
    f.requestHashAlg = bytes("id-tc26-signwithdigest-gost3410-2012-256");
    f.keyHashAlg = bytes("sha1<x>");
    return f;
}

// A file that cannot be opened reads as an empty string, so the searches made in the result fail.
std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Hidden files count too; just "." and ".." are left out, so a stray temporary document cannot
// hide behind a dot. The order is that of readdir, unsorted, and a folder that cannot be opened
// gives an empty list.
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != ".."))
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

TEST(PrintableForm, DocumentOfAFixtureRecord)
{
    // Order, ids and the blanks before the first two line ends are all part of the comparison. The
    // ids differ by case alone in one pair: EMail holds the subject's address and Email the
    // alternative one.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?> \n"
        "<Request> \n"
        "<Param id=\"CommonName\">Иванов Иван</Param>\n"
        "<Param id=\"Title\">Engineer</Param>\n"
        "<Param id=\"Surname\">Иванов</Param>\n"
        "<Param id=\"GivenName\">Иван</Param>\n"
        "<Param id=\"Organization\">Tom &amp; Jerry &quot;Ltd&quot;</Param>\n"
        "<Param id=\"Department\">R&lt;D&gt;</Param>\n"
        "<Param id=\"Region\">77</Param>\n"
        "<Param id=\"City\">Moscow</Param>\n"
        "<Param id=\"Country\">RU</Param>\n"
        "<Param id=\"EMail\">ivan@example.ru</Param>\n"
        "<Param id=\"SNILS\">11223344595</Param>\n"
        "<Param id=\"INN\">123456789012</Param>\n"
        "<Param id=\"INNLE\">0012345678</Param>\n"
        "<Param id=\"OGRN\">1234567890123</Param>\n"
        "<Param id=\"OGRNIP\">123456789012345</Param>\n"
        "<Param id=\"Address\">O&apos;Neil st 1</Param>\n"
        "<Param id=\"DNSName\">host.example</Param>\n"
        "<Param id=\"URILink\">http://host.example/?a=1&amp;b=2</Param>\n"
        "<Param id=\"Email\">alt@example.ru</Param>\n"
        "<Param id=\"IPAdress\">10.0.0.1</Param>\n"
        "<Param id=\"KeyDataAlg\">GOST R 34.10-2012</Param>\n"
        "<Param id=\"KeyData\">300AFF</Param>\n"
        "<Param id=\"KeyHashAlg\">sha1&lt;x&gt;</Param>\n"
        "<Param id=\"KeyHash\">0001</Param>\n"
        "<Param id=\"RequestHashAlg\">GOST R 34.10-2012</Param>\n"
        "<Param id=\"RequestHash\">AB</Param>\n"
        "</Request>\n";
    EXPECT_EQ(expected, GenReqProcessor::printableFormDocument(fixtureRecord(), fixtureForm()));
}

TEST(PrintableForm, OnlyACommonNameStillGivesEveryLine)
{
    CertRequestData d;
    d.commonName = "x";
    const std::string xml = GenReqProcessor::printableFormDocument(d, ReqPrintableFormInfo());
    size_t lines = 0, empty = 0;
    // The blank in "<Param " keeps the search off the closing tags; going on from p + 1 finds the
    // next element.
    for (size_t p = xml.find("<Param "); p != std::string::npos; p = xml.find("<Param ", p + 1)) {
        ++lines;
        // The value starts right after the first '>'. If the 8 characters there are already
        // "</Param>", the value is empty and the comparison adds 1.
        empty += xml.compare(xml.find('>', p) + 1, 8, "</Param>") == 0;
    }
    // 20 subject lines and 6 key lines; all but the common name are empty.
    EXPECT_EQ(26u, lines);
    EXPECT_EQ(25u, empty); // every other subject line and the six empty key values
}

// Known names are replaced by the standard they stand for, and others are shown as they came. The
// hash id-tc26-gost3411-12-256 becomes GOST R 34.11-2012, but its 512 counterpart stays as it is,
// and an empty name stays empty.
TEST(PrintableForm, AlgorithmDisplayNames)
{
    struct Case {
        std::string keyAlg, hashAlg, signAlg;
        std::string keyShown, hashShown, signShown;
    };
    const std::vector<Case> cases = {
        {"gost2012_256", "id-tc26-gost3411-12-256", "id-tc26-signwithdigest-gost3410-2012-256", "GOST R 34.10-2012",
         "GOST R 34.11-2012", "GOST R 34.10-2012"},
        {"gost2012hl", "id-GostR3411-94-CryptoProParamSet", "hl-GostR3411-2012-with-GostR3410-2012",
         "GOST R 34.10-2012", "GOST R 34.11-94", "GOST R 34.10-2012"},
        {"id-hlcsp-gost3410-2001-key", "id-tc26-gost3411-12-512", "id-hlcsp-gost3410-2001", "GOST R 34.10-2001",
         "id-tc26-gost3411-12-512", "GOST R 34.10-2001"},
        {"gost2012_512", "", "id-tc26-signwithdigest-gost3410-2012-512", "gost2012_512", "",
         "id-tc26-signwithdigest-gost3410-2012-512"},
    };
    for (const auto &c : cases) {
        ReqPrintableFormInfo f;
        f.keyDataAlg = bytes(c.keyAlg);
        f.keyHashAlg = bytes(c.hashAlg);
        f.requestHashAlg = bytes(c.signAlg);
        const std::string xml = GenReqProcessor::printableFormDocument(CertRequestData(), f);
        // The quote before and the "<" after pin the whole value, so a display name with anything
        // left over does not match, and an empty one must be followed directly by the closing tag.
        EXPECT_NE(std::string::npos, xml.find("\"KeyDataAlg\">" + c.keyShown + "<")) << c.keyAlg;
        EXPECT_NE(std::string::npos, xml.find("\"KeyHashAlg\">" + c.hashShown + "<")) << c.hashAlg;
        EXPECT_NE(std::string::npos, xml.find("\"RequestHashAlg\">" + c.signShown + "<")) << c.signAlg;
    }
}

TEST(PrintableForm, HexAndStylesheetChoice)
{
    EXPECT_EQ("0AFF00", GenReqProcessor::ArrayToString({0x0A, 0xFF, 0x00}, 3));
    EXPECT_EQ("0AFF", GenReqProcessor::ArrayToString({0x0A, 0xFF, 0x00}, 2));
    EXPECT_EQ("", GenReqProcessor::ArrayToString({}, 0));
    // A negative length gives an empty string instead of being converted to a huge unsigned count.
    EXPECT_EQ("", GenReqProcessor::ArrayToString({0x01}, -1));
    EXPECT_EQ("01", GenReqProcessor::ArrayToString({0x01}, 5)); // never past the bytes

    struct Case {
        std::string locale;
        int type;
        std::string path;
    };
    const std::string dir = "/etc/vrt/paper-request-forms/";
    // The language comes from the start of the locale: en_RU gives en in spite of its territory,
    // and anything not beginning with ru, even an empty locale, gives en. Types 2 to 5 have
    // stylesheets of their own; 0, 1 and 6 share requestCustom.
    const std::vector<Case> cases = {
        {"ru_RU.UTF-8", 1, dir + "ru/requestCustom.xsl"}, {"C", 3, dir + "en/requestFLUL.xsl"},
        {"en_RU.UTF-8", 2, dir + "en/requestFL.xsl"},      {"ru", 4, dir + "ru/requestIP.xsl"},
        {"ru_RU.UTF-8", 5, dir + "ru/requestUL.xsl"},      {"C.UTF-8", 0, dir + "en/requestCustom.xsl"},
        {"", 6, dir + "en/requestCustom.xsl"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.path, GenReqProcessor::stylesheetPath(kPaperRequestFormsFolder, c.locale, c.type)) << c.locale;
    // A folder given without its final slash gets one.
    EXPECT_EQ("/x/en/requestUL.xsl", GenReqProcessor::stylesheetPath("/x", "C", 5));
}

TEST(PrintableForm, XsltprocWritesTheHtmlAndLeavesNoDocument)
{
    TempDir dir;
    GenReqProcessor p;
    p.setFormsFolder(kForms);
    for (int type : {1, 2, 3, 4, 5}) {
        CertRequestData d = fixtureRecord();
        d.subjectType = type;
        // One name for each type, so that the count after the loop sees five separate forms.
        d.printableFormName = dir.file("form" + std::to_string(type) + ".html");
        ASSERT_EQ(0, p.generatePrintableForm(d, fixtureForm()));
        std::string html = readText(d.printableFormName);
        // Line breaks in the output could separate two neighbouring cells; without them a pair of
        // cells can be found as one string.
        html.erase(std::remove(html.begin(), html.end(), '\n'), html.end());
        EXPECT_NE(std::string::npos, html.find(std::string("request") + GenReqProcessor::formType(type))) << html;
        // The ampersand remains escaped in HTML while the quotes come back as plain characters,
        // since text content does not need them escaped.
        EXPECT_NE(std::string::npos, html.find("Tom &amp; Jerry \"Ltd\"")) << html;
        EXPECT_NE(std::string::npos, html.find("<td>IPAdress</td><td>10.0.0.1</td>")) << html;
        EXPECT_NE(std::string::npos, html.find("<td>RequestHash</td><td>AB</td>")) << html;
    }
    EXPECT_EQ(5u, entries(dir.path()).size()); // the forms, and no XML document left behind
}

TEST(PrintableForm, RelativeNamesAreInTheHomeFolder)
{
    if (!vrt::test::canIsolate())
        GTEST_SKIP() << "needs root: the home folder is root's, over a private /root";
    EXPECT_EQ(0, vrt::test::runIsolated({"/root"}, [] {
        // The working folder differs from the home folder, so a name resolved against the working
        // folder would not appear in /root.
        ASSERT_EQ(0, chdir("/tmp"));
        GenReqProcessor p;
        p.setFormsFolder(kForms);
        CertRequestData d = fixtureRecord();
        d.printableFormName = "form.html";
        ASSERT_EQ(0, p.generatePrintableForm(d, fixtureForm()));
        EXPECT_NE(std::string::npos, readText("/root/form.html").find("Tom &amp; Jerry"));
        // The prefix ends in a dot, so form.html itself passes and a working document named after
        // it does not.
        for (const auto &name : entries("/root"))
            EXPECT_NE(0u, name.rfind("form.html.", 0)) << name; // no document left beside it
    }));
}

TEST(PrintableForm, FailuresAreReportedAndLeaveNothing)
{
    TempDir dir;
    // A stylesheet that does not compile.
    const std::string broken = dir.file("broken");
    ASSERT_EQ(0, vrt::test::runCommand({"mkdir", "-p", broken + "/en", broken + "/ru"}).status);
    // Both languages get the broken stylesheet because the choice follows the locale the test
    // happens to run in.
    for (const char *lang : {"/en", "/ru"}) {
        // The temporary stream is destroyed at the end of the statement, so the text is in the
        // file before xsltproc reads it. The start tag is never closed, which makes the XML
        // malformed.
        std::ofstream(broken + lang + "/requestCustom.xsl") << "<xsl:stylesheet version=\"1.0\"";
    }
    GenReqProcessor p;
    p.setFormsFolder(broken);
    CertRequestData d = fixtureRecord();
    d.printableFormName = dir.file("form.html");
    EXPECT_EQ(-1095, p.generatePrintableForm(d, fixtureForm()));
    // A folder without stylesheets.
    p.setFormsFolder(dir.file("none"));
    EXPECT_EQ(-1095, p.generatePrintableForm(d, fixtureForm()));
    // Taken after both failures: neither the form nor its XML document may remain, just the folder
    // made above.
    const auto left = entries(dir.path());
    EXPECT_EQ(std::vector<std::string>{"broken"}, left);

    // No folder for the document: nothing is started.
    p.setFormsFolder(kForms);
    // The parent folder does not exist, so the document cannot be created, and the code differs
    // from the -1095 of a failed transformation.
    d.printableFormName = dir.file("missing/form.html");
    EXPECT_EQ(-1010, p.generatePrintableForm(d, fixtureForm()));
}

} // namespace

} // namespace certreq_form_test
