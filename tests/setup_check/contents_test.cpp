// The contents of a setup: objects and records read from the files of setups the creator built,
// checked against the source server they came from.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "DemoSetups.h"
#include "SetupContents.h"

using namespace qz;
using namespace qz::installer;
using namespace qz::testing;

namespace {

// The text a server exports for one object alone.
std::string ExportOne(const std::string& server, int port, uint32_t itemType,
                      const std::string& name) {
    // Logs in again for every object and frees the returned text and status list before returning.
    // A null text gives an empty string, which makes the caller's comparison fail rather than
    // crash.
    ApiControl control{};
    ApiStatusList status{};
    LogIn(control, status, server, port, kDemoSourceUser, kDemoSourcePassword);
    ApiExportItem item{};
    item.itemType = itemType;
    std::snprintf(item.itemName, sizeof item.itemName, "%s", name.c_str());
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &text, &status);
    std::string exported = text ? text : "";
    ApiFreeText(text);
    ApiFreeStatusList(&status, 0);
    return exported;
}

// ReadInstallerSettings finds the manifest through state.installerFolder. A folder without one
// throws, so the test stops instead of going on with default settings.
InstallerSettings SettingsOf(const std::string& setupFolder) {
    InstallerState state;
    state.installerFolder = setupFolder;
    if (!ReadInstallerSettings(state)) throw std::runtime_error("no manifest in " + setupFolder);
    return state.settings;
}

// The names a container refers to, by reference type.
std::set<std::string> ReferencedNames(const std::string& container, int referenceType) {
    // The container name is quoted with SqlStringLiteral. A set is returned so that order and
    // repeated references do not affect the comparisons.
    std::vector<std::string> names =
        Lines(Sql(kDemoSource, "SELECT b.name FROM qzcontainer a, qzreference b WHERE a.name = " +
                                   qz::SqlStringLiteral(container) +
                                   " AND b.containerId = a.containerId AND b.referenceType = " +
                                   std::to_string(referenceType)));
    return {names.begin(), names.end()};
}

TEST(SetupContents, every_workflow_object_is_the_source_export_of_that_object) {
    const DemoSetups& demo = TheDemoSetups();
    std::string error;
    std::optional<SetupContents> contents =
        ReadSetupContents(demo.packingListSetup, SettingsOf(demo.packingListSetup), &error);
    ASSERT_TRUE(contents) << error;

    // Object names grouped by the key of their definition file. Below they are compared with the
    // container's references of each type: filters 3, active links 5, menus 7.
    std::map<std::string, std::set<std::string>> namesByKey;
    size_t compared = 0;
    for (const DefinitionFileContents& file : contents->definitionFiles) {
        // A definition file with no objects fails the test at once.
        ASSERT_FALSE(file.objects.empty()) << file.path;
        for (const SetupObject& object : file.objects) {
            namesByKey[file.key].insert(object.name);
            EXPECT_NE(object.itemType, 0u) << object.kind;
            // Form files have the source server's name taken out; the others are the server's
            // export unchanged.
            if (file.key.rfind("FORMS", 0) == 0) continue;
            // Each object is exported alone from the source, and that export must equal its
            // definition in the file byte for byte.
            EXPECT_EQ(object.definition,
                      ExportOne(kDemoSource, kDemoSourcePort, object.itemType, object.name))
                << file.path << ": " << object.name;
            ++compared;
        }
    }
    // Fails if every file was a form file, which would leave nothing compared.
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(namesByKey["FILTERS"], ReferencedNames(demo.packingList, 3));
    EXPECT_EQ(namesByKey["ACTIVELINKS"], ReferencedNames(demo.packingList, 5));
    EXPECT_EQ(namesByKey["MENUS"], ReferencedNames(demo.packingList, 7));
    // The packing list's own file must hold that one container and nothing else.
    EXPECT_EQ(namesByKey["PACKINGLIST"], std::set<std::string>{demo.packingList});
}

TEST(SetupContents, every_data_file_lists_the_source_records_with_their_request_ids) {
    const DemoSetups& demo = TheDemoSetups();
    std::string error;
    std::optional<SetupContents> contents =
        ReadSetupContents(demo.packingListSetup, SettingsOf(demo.packingListSetup), &error);
    ASSERT_TRUE(contents) << error;
    // One data file per data form, since forms without records were left out when the setups were
    // built.
    ASSERT_EQ(contents->dataFiles.size(), demo.dataForms.size());
    for (const DataFileContents& file : contents->dataFiles) {
        // '5' is the option DemoPackingListRequest gave every data row when packingListSetup was
        // built.
        EXPECT_EQ(file.duplicateOption, '5');
        EXPECT_EQ(file.path.rfind("data\\", 0), 0u) << file.path;
        std::vector<std::string> ids;
        // The source's request IDs (column C1) as 15-digit zero-padded text in ascending order.
        // The listed IDs must match in the same order, so a missing, extra or reordered record
        // fails.
        for (const std::string& id :
             Lines(Sql(kDemoSource, "SELECT printf('%015d', C1) FROM " +
                                        FormTable(kDemoSource, file.formName) + " ORDER BY C1"))) {
            ids.push_back(id);
        }
        std::vector<std::string> listed;
        for (const SetupRecord& record : file.records) {
            listed.push_back(record.requestId);
            // The ID must also appear in the record's raw line, not only in the parsed field.
            EXPECT_NE(record.line.find(record.requestId), std::string::npos);
        }
        EXPECT_EQ(listed, ids) << file.formName;
    }
}

TEST(SetupContents, an_application_setup_lists_the_application_and_its_objects) {
    const DemoSetups& demo = TheDemoSetups();
    std::string error;
    std::optional<SetupContents> contents =
        ReadSetupContents(demo.applicationSetup, SettingsOf(demo.applicationSetup), &error);
    ASSERT_TRUE(contents) << error;
    // An application setup holds one definition file and no data.
    ASSERT_EQ(contents->definitionFiles.size(), 1u);
    EXPECT_TRUE(contents->dataFiles.empty());
    const std::vector<SetupObject>& objects = contents->definitionFiles[0].objects;
    ASSERT_FALSE(objects.empty());
    // The container object is expected after all the objects it holds.
    EXPECT_EQ(objects.back().kind, "container");
    EXPECT_EQ(objects.back().name, demo.application);
    std::set<std::string> forms;
    for (const SetupObject& object : objects) {
        if (object.kind == "schema") forms.insert(object.name);
    }
    // The schema objects in the file must be exactly the forms the application refers to with
    // reference type 2.
    EXPECT_EQ(forms, ReferencedNames(demo.application, 2));
}

TEST(SetupContents, malformed_text_is_refused_naming_the_line) {
    struct Case {
        const char* name;
        const char* text;
        bool records;
        const char* error;  // empty: accepted
    };
    // In "request id in a later column" the fields line lists 7 and then 1, so the request ID is
    // read from the second tab-separated column. Field 1 is required before any record, and an
    // empty text has no records block at all.
    const Case cases[] = {
        {"escaped name", "# exported\nbegin filter\n   name           : A\\\\B\\x41\\n\nend\n",
         false, ""},
        {"unterminated object", "begin filter\n   name           : F\nend\nbegin menu\n", false,
         "the object that begins on line 4 has no \"end\" line"},
        {"stray line", "begin filter\nend\nname\n", false, "line 3 stands outside any object"},
        {"records without field 1",
         "begin records\n   form           : T\n   fields         : 2\\3\\\nend\n", true,
         "line 3: the fields do not include field 1, the request ID"},
        {"record before fields", "begin records\n   record         : 1\tx\nend\n", true,
         "line 2: a record before the fields line"},
        {"request id in a later column",
         "begin records\n   fields         : 7\\1\\\n   record         : x\t000000000000042\nend\n",
         true, ""},
        {"missing request id",
         "begin records\n   fields         : 7\\1\\\n   record         : x\nend\n", true,
         "line 3: the record has no request ID"},
        {"no records block", "", true, "the text holds no records"},
    };
    for (const Case& c : cases) {
        std::string error;
        bool ok;
        DataFileContents file;
        std::vector<SetupObject> objects;
        // The records flag picks the parser. Both parsers report through the same error string.
        if (c.records) {
            ok = ParseDataRecords(c.text, file, &error);
        } else {
            ok = ParseDefinitionObjects(c.text, objects, &error);
        }
        // A case passes only when both acceptance and the exact error text match, so an accepted
        // text must leave error empty.
        EXPECT_EQ(ok, std::string(c.error).empty()) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Parsed again with a null error pointer, to check the decoded values of the two accepted
    // cases.
    std::vector<SetupObject> objects;
    ASSERT_TRUE(ParseDefinitionObjects(cases[0].text, objects, nullptr));
    ASSERT_EQ(objects.size(), 1u);
    // The file text of the name is A\\B\x41\n. The doubled backslash becomes one backslash, \x41
    // becomes A, and \n becomes a line feed.
    EXPECT_EQ(objects[0].name, "A\\BA\n");
    DataFileContents file;
    // The ID comes from the column after "x", because field 1 is second in the fields line.
    ASSERT_TRUE(ParseDataRecords(cases[5].text, file, nullptr));
    ASSERT_EQ(file.records.size(), 1u);
    EXPECT_EQ(file.records[0].requestId, "000000000000042");
}

// A name with an escape no encoder writes is read as it stands rather than guessed at: the server
// refuses that definition when the install reaches it.
TEST(SetupContents, a_name_that_does_not_decode_is_kept_as_written) {
    // \q is no escape the first case decodes, and \x4 has one hex digit where \x41 had two, so the
    // parser keeps both as written instead of failing.
    std::vector<SetupObject> objects;
    ASSERT_TRUE(ParseDefinitionObjects("begin filter\n   name           : A\\qB\\x4\nend\n",
                                       objects, nullptr));
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, "A\\qB\\x4");
}

}  // namespace
