/*
 * Pins down how update configurations and patch lists are read from JSON and written back, down to
 * the exact bytes of the output. Items are parsed from literal documents, put into their
 * containers and dumped, and the text is compared with fixed strings, so a change of member order
 * or spacing fails here. Members inside items are read leniently, with defaults and log records
 * for wrong kinds, while the outer patch list and the required patch fields throw. RecordLog
 * captures the records that tell a silently missing member from a rejected one. The last test
 * takes a patch list through a real folder in a temporary directory.
 */
#include "EngineDataTypes/UpdateDataTypes.h"
#include "Utils/JsonUtils.h"
#include "Utils/PatchMetaFile.h"

#include "record_log.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace update_data_types_test {

namespace {

using engine::PatchList;
using engine::ProxyResource;
using engine::ResourceConfig;
using engine::TunnelResource;
using nlohmann::json;

// The serialised configuration the updater hashes. Members in ascending
// byte order whatever order the records and the documents held them in;
// version-1 proxies carry no "localport".
const char kExpectedConfigV1[] =
    R"({"proxies":[{"frontendname":"https://portal.example","with_startpage":true},)"
    R"({"frontendname":"mail.example","with_startpage":false}],)"
    R"("tunnels":[{"name":"ssh.example","serverport":22},{"name":"rdp.example","serverport":3389}]})";
// Here "localport" appears, and by byte order it falls between "frontendname" and
// "with_startpage".
const char kExpectedConfigV2[] =
    R"({"proxies":[{"frontendname":"https://portal.example","localport":8443,"with_startpage":true}],)"
    R"("tunnels":[{"name":"ssh.example","serverport":22}]})";

TEST(UpdateDataTypesTest, ConfigurationTextIsByteExact)
{
    ResourceConfig v1;
    ProxyResource p;
    // The document carries a "localport" even though it is read as version 1, so its absence from
    // the expected text comes from the version and not from the input.
    p.fromJson(json::parse(R"({"with_startpage":true,"localport":8443,"frontendname":"https://portal.example"})"), 1);
    v1.proxies.push_back(p);
    // p still holds true for with_startpage from the first parse, yet the expected text has false
    // for mail.example: fromJson must put absent members back to their defaults, not leave old
    // values.
    p.fromJson(json::parse(R"({"frontendname":"mail.example"})"), 1);
    v1.proxies.push_back(p);
    TunnelResource t;
    t.fromJson(json::parse(R"({"serverport":22,"name":"ssh.example"})"), 1);
    v1.tunnels.push_back(t);
    t.fromJson(json::parse(R"({"name":"rdp.example","serverport":3389})"), 1);
    v1.tunnels.push_back(t);
    // The raw texts are filled with strings that are absent from the expected output, so the
    // comparison also shows that they never reach the serialised form.
    v1.proxiesText = "raw proxies";
    v1.tunnelsText = "raw tunnels";
    EXPECT_EQ(json(v1).dump(), kExpectedConfigV1);
    EXPECT_EQ(v1.version(), 1);

    ResourceConfig v2;
    // The same proxy document as for version 1; only the version argument differs, and now 8443 is
    // written.
    p.fromJson(json::parse(R"({"with_startpage":true,"localport":8443,"frontendname":"https://portal.example"})"), 2);
    v2.proxies.push_back(p);
    t.fromJson(json::parse(R"({"name":"ssh.example","serverport":22})"), 2);
    v2.tunnels.push_back(t);
    EXPECT_EQ(json(v2).dump(), kExpectedConfigV2);
    EXPECT_EQ(json(v2.proxies[0]).size(), 3u);
    EXPECT_EQ(json(v1.proxies[0]).size(), 2u);

    // A configuration of tunnels only takes its version from the first tunnel.
    v2.proxies.clear();
    EXPECT_EQ(v2.version(), 2);
}

TEST(UpdateDataTypesTest, EmptyConfigurationHasTwoEmptyArraysAndNoVersion)
{
    const ResourceConfig config;
    EXPECT_TRUE(config.empty());
    EXPECT_EQ(json(config).dump(), R"({"proxies":[],"tunnels":[]})");
    // With both lists empty there is no item to take a version from, so callers have to test
    // empty() first.
    EXPECT_THROW(config.version(), std::out_of_range);
}

TEST(UpdateDataTypesTest, GetValueTable)
{
    struct Case {
        const char *document;
        uint16_t port;
        bool logged;
    };
    // Integers wrap to 16 bits, floats in range are truncated; anything else
    // is the default, with an error record when the member was there.
    const Case cases[] = {
        {R"({"p":65536})", 0, false},
        {R"({"p":443.9})", 443, false},
        {R"({"p":65535})", 65535, false},
        {R"({"p":-1})", 65535, false},
        {R"({"p":70000})", 4464, false},
        {R"({"p":18446744073709551615})", 65535, false},
        {R"({"p":1e300})", 7, true},
        {R"({"p":-0.5})", 7, true},
        {R"({"p":65536.0})", 7, true},
        {R"({"p":"443"})", 7, true},
        {R"({"p":true})", 7, true},
        {R"({"p":{"p":{"p":[1]}}})", 7, true},
        {R"({"p":null})", 7, true},
        {R"({"q":1})", 7, false},
        {R"([{"p":1}])", 7, false},
        {R"("p")", 7, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        vrt::test::RecordLog log;
        // The type of the default selects the conversion, and 7 is a value that none of the
        // wrapped or truncated results equals. 70000 gives 70000 - 65536 = 4464, and -1 gives
        // 65535. The integer 65536 wraps to 0 but the float 65536.0 is out of range and gives 7;
        // -0.5 is refused too, although truncation would make it 0.
        EXPECT_EQ(utils::getValue(json::parse(c.document), "p", uint16_t{7}), c.port);
        EXPECT_EQ(log.has(3, "Cannot get value for key p: "), c.logged);
        // A missing member, or a document that is not an object, must leave the log wholly empty,
        // not just free of this one message.
        if (!c.logged) {
            EXPECT_TRUE(log.records().empty());
        }
    }
}

TEST(UpdateDataTypesTest, GetValueOfTextAndBoolTakesOnlyTheirKinds)
{
    vrt::test::RecordLog log;
    const json doc = json::parse(R"({"b":1,"t":"text","n":5,"yes":true})");
    // The number 1 is asked for with both defaults: a conversion to bool would give true twice, so
    // the false from the second call proves that the default came back.
    EXPECT_TRUE(utils::getValue(doc, "b", true));
    EXPECT_FALSE(utils::getValue(doc, "b", false));
    EXPECT_TRUE(log.has(3, "\tgetValue:\t"));
    EXPECT_TRUE(log.has(3, "Cannot get value for key b: "));
    EXPECT_TRUE(log.has(3, "type must be boolean, but is number"));
    EXPECT_TRUE(utils::getValue(doc, "yes", false));
    EXPECT_EQ(utils::getValue(doc, "t", "d"), "text");
    EXPECT_EQ(utils::getValue(doc, "n", "d"), "d");
    EXPECT_TRUE(log.has(3, "Cannot get value for key n: "));
    EXPECT_EQ(utils::getValue(doc, "missing", std::string("d")), "d");
}

TEST(UpdateDataTypesTest, ItemsWithWrongKindsKeepTheOtherMembers)
{
    vrt::test::RecordLog log;
    ProxyResource p;
    p.fromJson(json::parse(R"({"frontendname":"a.example","localport":"8080","with_startpage":true})"), 2);
    EXPECT_EQ(p.frontendname, "a.example");
    // The text "8080" is not converted; the port falls back to its default of 443 while the
    // members around it are still read.
    EXPECT_EQ(p.localport, 443);
    EXPECT_TRUE(p.with_startpage);
    EXPECT_EQ(p.version, 2);
    EXPECT_TRUE(log.has(3, "Cannot get value for key localport: "));

    TunnelResource t;
    // An array has no named members, so all fields stay at their defaults, but the version
    // argument is stored all the same.
    t.fromJson(json::parse("[1,2]"), 3);
    EXPECT_EQ(t, TunnelResource{});
    EXPECT_EQ(t.version, 3);

    // The version takes no part in equality.
    ProxyResource q = p;
    q.version = 1;
    EXPECT_EQ(p, q);
    q.with_startpage = false;
    EXPECT_NE(p, q);
}

TEST(UpdateDataTypesTest, PatchDescriptions)
{
    const PatchMetaFile patch(json::parse(R"({"to_version":"4.2.1","release_date":"2026-11-30",)"
                                          R"("application":"vrttlsd","readyForUpdate":true})"));
    // The document has no "from_version"; the output repeats the value of "to_version" there.
    EXPECT_EQ(json(patch).dump(), R"({"application":"vrttlsd","from_version":"4.2.1","readyForUpdate":true,)"
                                  R"("release_date":"2026-11-30","to_version":"4.2.1"})");
    PatchMetaFile other = patch;
    // readyForUpdate takes no part in equality, whereas release_date does.
    other.readyForUpdate = false;
    EXPECT_EQ(patch, other);
    other.release_date = "2026-12-01";
    EXPECT_NE(patch, other);

    struct Case {
        const char *document;
        const char *error;
    };
    // to_version is checked before application, so a document with both empty reports to_version.
    // A number in its place counts as empty, because a wrong kind yields the default.
    for (const Case &c : {Case{R"({"application":"vrttlsd"})", "to_version empty"},
                          Case{R"({"to_version":"4.2.1"})", "application empty"},
                          Case{R"({"to_version":"","application":""})", "to_version empty"},
                          Case{R"({"to_version":4,"application":"vrttlsd"})", "to_version empty"},
                          Case{"[]", "to_version empty"}}) {
        SCOPED_TRACE(c.document);
        vrt::test::RecordLog log;
        try {
            PatchMetaFile rejected{json::parse(c.document)};
            // Reached only when the constructor does not throw; without it an accepted document
            // would pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_TRUE(log.has(7, std::string("\tPatchMetaFile:\t")));
    }
}

TEST(UpdateDataTypesTest, PatchListForms)
{
    const json doc = json::parse(R"({"patchInfo":[{"to_version":"2","application":"a"},)"
                                 R"({"to_version":"3","application":"b","release_date":"d"}],"readyForUpdate":true})");
    const PatchList list(doc);
    ASSERT_EQ(list.patchInfo.size(), 2u);
    EXPECT_EQ(list.patchInfo[1].application, "b");
    EXPECT_TRUE(list.readyForUpdate);
    EXPECT_EQ(PatchList(json(list)), list);
    // Members absent from the input are written out with their defaults, false and "", so each
    // entry has all five.
    EXPECT_EQ(json(list).dump(),
              R"({"patchInfo":[{"application":"a","from_version":"2","readyForUpdate":false,"release_date":"",)"
              R"("to_version":"2"},{"application":"b","from_version":"3","readyForUpdate":false,)"
              R"("release_date":"d","to_version":"3"}],"readyForUpdate":true})");

    // The other form appends.
    PatchList more = list;
    from_json(doc, more);
    EXPECT_EQ(more.patchInfo.size(), 4u);
    EXPECT_NE(more, list);

    // Both outer members are required and strictly typed, unlike those read through getValue. A
    // bad entry fails the whole list with the runtime_error of its own constructor, which is not
    // one of the JSON library's exceptions.
    EXPECT_THROW(PatchList(json::parse(R"({"readyForUpdate":true})")), json::out_of_range);
    EXPECT_THROW(PatchList(json::parse(R"({"patchInfo":[]})")), json::out_of_range);
    EXPECT_THROW(PatchList(json::parse(R"({"patchInfo":[],"readyForUpdate":1})")), json::type_error);
    EXPECT_THROW(PatchList(json::parse(R"({"patchInfo":[{"application":"a"}],"readyForUpdate":true})")),
                 std::runtime_error);
}

TEST(UpdateDataTypesTest, PatchListFileRoundTrip)
{
    vrt::test::TempDir dir;
    const std::string folder = dir.file("patches/new");
    {
        vrt::test::RecordLog log;
        const PatchList missing = PatchList::loadConfig(folder);
        EXPECT_EQ(missing, PatchList{});
        EXPECT_TRUE(log.has(3, "Cannot load config " + folder + "/TlsClientPatchList.json"));
    }

    PatchList list;
    list.patchInfo.push_back(PatchMetaFile(json::parse(R"({"to_version":"5","application":"vrtg"})")));
    list.readyForUpdate = true;
    ASSERT_TRUE(list.saveConfig(folder));
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so any
    // extra bit fails the test.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    std::ifstream in(PatchList::filePath(folder));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n    \"patchInfo\": ["), std::string::npos);
    EXPECT_EQ(PatchList::loadConfig(folder), list);

    // A damaged file is an error, not an empty list.
    std::ofstream(PatchList::filePath(folder), std::ios::trunc) << "{\"patchInfo\":";
    EXPECT_ANY_THROW(PatchList::loadConfig(folder));

    PatchList::remove(folder);
    EXPECT_NE(::access(PatchList::filePath(folder).c_str(), F_OK), 0);
    // Removing a list that is already gone must not throw.
    PatchList::remove(folder);

    // A folder that cannot be made: nothing written, logged.
    vrt::test::writeFile(dir.file("plain"), {'x'});
    vrt::test::RecordLog log;
    // "plain" is a regular file, so no directory can be made below it, even by root, whom missing
    // write permission would not stop.
    EXPECT_FALSE(list.saveConfig(dir.file("plain/sub")));
    EXPECT_TRUE(log.has(3, "Cannot create directory " + dir.file("plain/sub")));
}

} // namespace

} // namespace update_data_types_test
