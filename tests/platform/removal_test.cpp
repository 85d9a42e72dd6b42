// The platform's extensions beside the contract: deleting objects and records, and the import
// that names the record lines it did not store.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "PlatformFixture.h"
#include "RecordsText.h"
#include "QzServerAdmin.h"
#include "qzcatalog.h"

namespace {

// Form R for these tests has request ID 1, text 600 and count 601. The reporting test expects a
// value in 601 that is not a number to be refused as needing a whole number.
const char kForm[] =
    "begin schema\n"
    "   name           : R\n"
    "   field {\n      id          : 1\n      name        : Request ID\n      datatype    : 4\n   "
    "}\n"
    "   field {\n      id          : 600\n      name        : Text\n      datatype    : 4\n   }\n"
    "   field {\n      id          : 601\n      name        : Count\n      datatype    : 2\n   }\n"
    "end\n";

// Line 1 "begin records", 2 form, 3 fields, then one line per record from line 4.
std::string Records(const std::vector<std::string>& lines) {
    return qz::test::RecordsText("R", {1, 600, 601}, lines);
}

// One refused record line as the reporting import gives it: its line number in the whole text, its
// message number and its reason text.
struct Rejected {
    uint32_t line;
    int32_t number;
    std::string reason;
};

// The fixture's helpers always act on the server alpha with the fixture's default login.
class RemovalTest : public BackendTest {
  protected:
    // Imports only records of form R from text and returns the refused lines, and fills messages
    // when it is given. Each rejected record is copied into a Rejected before both lists are
    // freed, so the strings outlive the lists. The call's return code is not passed back, so
    // callers judge by the list and messages.
    std::vector<Rejected> ImportReporting(const std::string& text, uint32_t options,
                                          std::string* messages = nullptr) {
        ApiControl control = Control("alpha");
        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        std::strcpy(item.itemName, "R");
        ApiExportItemList items{1, &item};
        ApiRejectedRecordList rejected{};
        ApiStatusList status{};
        ApiImportDefinitionsReport(&control, &items, text.c_str(), options, &rejected, &status);
        if (messages) *messages = Describe(status);
        std::vector<Rejected> out;
        for (uint32_t i = 0; i < rejected.numItems; ++i) {
            const ApiRejectedRecord& record = rejected.rejectedList[i];
            out.push_back({record.line, record.messageNum, record.reason});
        }
        ApiFreeRejectedRecordList(&rejected);
        ApiFreeStatusList(&status, 0);
        return out;
    }

    // Deletes one object of the given kind by name. messages must not be null, because it is
    // written whatever the result.
    int32_t Delete(uint32_t kind, const std::string& name, std::string* messages) {
        ApiControl control = Control("alpha");
        ApiStatusList status{};
        int32_t result = ApiDeleteObject(&control, kind, name.c_str(), &status);
        *messages = Describe(status);
        ApiFreeStatusList(&status, 0);
        return result;
    }

    int32_t DeleteRecords(const std::string& form, const std::vector<const char*>& ids,
                          std::string* messages) {
        ApiControl control = Control("alpha");
        // The list borrows the pointers held in ids, which stay valid for the whole call.
        ApiRequestIdList list{static_cast<uint32_t>(ids.size()), ids.data()};
        ApiStatusList status{};
        int32_t result = ApiDeleteRecords(&control, form.c_str(), &list, &status);
        *messages = Describe(status);
        ApiFreeStatusList(&status, 0);
        return result;
    }
};

// Runs every RemovalTest once for each backend that TestBackends lists, named by BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, RemovalTest, ::testing::ValuesIn(TestBackends()), BackendName);

TEST_P(RemovalTest, the_reporting_import_names_each_record_it_did_not_store) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kForm, 0), 0);
    // The starting records are 1 and 3, imported under 512.
    ASSERT_EQ(
        Import(alpha, Records({"1\tone\t1", "3\tthree\t3"}), 512, nullptr, API_ITEM_RECORDS, "R"),
        0);

    // Duplicates refused under 128: exactly those lines, the others stored.
    std::string messages;
    std::vector<Rejected> rejected = ImportReporting(
        Records({"000000000000001\tnew\t9", "2\ttwo\t2", "3\tnew\t9", "4\tfour\t4"}), 128,
        &messages);
    ASSERT_EQ(rejected.size(), 2u) << messages;
    EXPECT_EQ(rejected[0].line, 4u);
    EXPECT_EQ(rejected[0].number, QZ_MSG_RECORD_DUPLICATES);
    // The reason quotes the request ID as it was written, padding included.
    EXPECT_NE(rejected[0].reason.find("000000000000001"), std::string::npos) << rejected[0].reason;
    EXPECT_EQ(rejected[1].line, 6u);
    EXPECT_NE(messages.find(std::to_string(QZ_MSG_RECORD_DUPLICATES)), std::string::npos);
    // Records 2 and 4 are stored, while 1 and 3 keep their old text.
    EXPECT_EQ(Query(alpha, "SELECT C1, C600 FROM T5 ORDER BY C1"),
              (std::vector<std::vector<std::string>>{
                  {"1", "one"}, {"2", "two"}, {"3", "three"}, {"4", "four"}}));

    // A record the server refuses stops the whole import: that line with its own reason, every
    // other line as not stored, nothing changed.
    rejected = ImportReporting(Records({"5\tfive\t5", "6\tsix\tnot a number", "7\tseven\t7"}), 512,
                               &messages);
    ASSERT_EQ(rejected.size(), 3u) << messages;
    EXPECT_EQ(rejected[0].line, 4u);
    EXPECT_EQ(rejected[0].number, QZ_MSG_RECORD_NOT_STORED);
    EXPECT_EQ(rejected[1].line, 5u);
    EXPECT_EQ(rejected[1].number, QZ_MSG_RECORD_SYNTAX);
    EXPECT_NE(rejected[1].reason.find("needs a whole number"), std::string::npos)
        << rejected[1].reason;
    EXPECT_EQ(rejected[2].line, 6u);
    EXPECT_EQ(rejected[2].number, QZ_MSG_RECORD_NOT_STORED);
    EXPECT_EQ(Query(alpha, "SELECT count(*) FROM T5"),
              (std::vector<std::vector<std::string>>{{"4"}}));

    // A clean import leaves the list empty.
    EXPECT_TRUE(ImportReporting(Records({"8\teight\t8"}), 128, &messages).empty()) << messages;
}

TEST_P(RemovalTest, deleting_records_by_request_id) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kForm, 0), 0);
    ASSERT_EQ(Import(alpha, Records({"1\ta\t1", "2\tb\t2", "3\tc\t3"}), 512, nullptr,
                     API_ITEM_RECORDS, "R"),
              0);
    std::string messages;
    // IDs 1 (written padded) and 3 exist, but 9 does not. The call deletes the two it finds and
    // returns a warning rather than an error, with messages saying 1 of 3 request IDs.
    EXPECT_EQ(DeleteRecords("R", {"000000000000001", "3", "9"}, &messages), API_MESSAGE_WARNING);
    EXPECT_NE(messages.find("1 of 3 request IDs"), std::string::npos) << messages;
    EXPECT_EQ(Query(alpha, "SELECT C1 FROM T5"), (std::vector<std::vector<std::string>>{{"2"}}));

    // Each case must fail as a whole. In the first, "x1" is not a request ID and comes after the
    // valid 2; the form cases are both refused with the message for a missing form.
    struct Case {
        const char* name;
        std::string form;
        std::vector<const char*> ids;
        int32_t message;
    } cases[] = {
        {"bad request ID", "R", {"2", "x1"}, QZ_MSG_ARGUMENT},
        {"unknown form", "Nope", {"2"}, QZ_MSG_NO_SUCH_FORM},
        {"form without records", "HD:Ticket Company", {"2"}, QZ_MSG_NO_SUCH_FORM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeleteRecords(c.form, c.ids, &messages), API_MESSAGE_ERROR) << c.name;
        EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << c.name << ": " << messages;
    }
    // A refused call deletes nothing, not even the IDs before the bad one.
    EXPECT_EQ(Query(alpha, "SELECT C1 FROM T5"), (std::vector<std::vector<std::string>>{{"2"}}));

    // A wrong password fails at login, even with an empty ID list made of count zero and a null
    // pointer.
    ApiControl wrong = Control("alpha", "admin", "wrong");
    ApiRequestIdList list{0, nullptr};
    ApiStatusList status{};
    EXPECT_EQ(ApiDeleteRecords(&wrong, "R", &list, &status), API_MESSAGE_ERROR);
    EXPECT_NE(Describe(status).find(std::to_string(QZ_MSG_LOGIN_FAILED)), std::string::npos);
    ApiFreeStatusList(&status, 0);
}

// The demo content supplies one object of each kind. Each case checks the object is there, deletes
// it, checks it is gone, then deletes it again and expects an error that names it.
TEST_P(RemovalTest, deleting_objects_of_every_kind) {
    MakeServer("alpha");
    ASSERT_TRUE(qz::platform::LoadDemoContent("alpha").ok);
    ApiControl alpha = Control("alpha");
    struct Case {
        uint32_t kind;
        const char* name;
        const char* gone;  // a query that returns no row once the object is deleted
    } cases[] = {
        {API_ITEM_FILTER, "HD:Ticket-Notify",
         "SELECT 1 FROM filter WHERE name = 'HD:Ticket-Notify'"},
        {API_ITEM_ACTIVE_LINK, "HD:Ticket-Guide",
         "SELECT 1 FROM actlink WHERE name = 'HD:Ticket-Guide'"},
        {API_ITEM_ESCALATION, "HD:Ticket-Escalate",
         "SELECT 1 FROM escalation WHERE name = 'HD:Ticket-Escalate'"},
        {API_ITEM_MENU, "HD:Categories", "SELECT 1 FROM charmenu WHERE name = 'HD:Categories'"},
        {API_ITEM_MAPPING, "HD:Ticket to Archive",
         "SELECT 1 FROM distmapping WHERE name = 'HD:Ticket to Archive'"},
        {API_ITEM_CONTAINER, "HD:Reference Data",
         "SELECT 1 FROM qzcontainer WHERE name = 'HD:Reference Data'"},
        // The application takes its line in the application state form with it.
        {API_ITEM_APPLICATION, "HD:Service Desk",
         "SELECT 1 FROM qzcontainer WHERE name = 'HD:Service Desk' UNION ALL SELECT 1 FROM T4 "
         "WHERE C2200 = 'HD:Service Desk'"},
        // A form takes its fields and records with it.
        {API_ITEM_FORM, "HD:Work Log",
         "SELECT 1 FROM qzschema WHERE name = 'HD:Work Log' UNION ALL SELECT 1 FROM qzfield f "
         "WHERE NOT EXISTS (SELECT 1 FROM qzschema s WHERE s.schemaId = f.schemaId)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        // The query must return a row before the delete, so a case cannot pass on an object the
        // demo never had.
        ASSERT_EQ(Query(alpha, c.gone).empty() ? 0u : 1u, 1u) << "the demo holds it";
        EXPECT_EQ(Delete(c.kind, c.name, &messages), 0) << messages;
        EXPECT_TRUE(Query(alpha, c.gone).empty());
        // A second delete finds nothing and says so.
        EXPECT_EQ(Delete(c.kind, c.name, &messages), API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(c.name), std::string::npos) << messages;
    }
    // A regular form's data table goes with it.
    std::string messages;
    // The table number is read before the delete, because the form's qzschema row goes with it.
    const std::string table =
        Query(alpha, "SELECT schemaId FROM qzschema WHERE name = 'HD:Ticket'").at(0).at(0);
    EXPECT_EQ(Delete(API_ITEM_FORM, "HD:Ticket", &messages), 0) << messages;
    int32_t result = 0;
    std::string refusal;
    // The query on the dropped table returns no rows and reports an error through result, with
    // refusal giving the reason.
    EXPECT_TRUE(Query(alpha, "SELECT count(*) FROM T" + table, &result, &refusal).empty());
    EXPECT_EQ(result, API_MESSAGE_ERROR) << refusal;
    // A kind of 77 is refused with the item kind message.
    EXPECT_EQ(Delete(77, "x", &messages), API_MESSAGE_ERROR);
    EXPECT_NE(messages.find(std::to_string(QZ_MSG_ITEM_KIND)), std::string::npos) << messages;
}

// Many objects in one call: all of them go, or none when one of them is missing.
TEST_P(RemovalTest, deleting_many_objects_at_once_is_all_or_nothing) {
    MakeServer("alpha");
    ASSERT_TRUE(qz::platform::LoadDemoContent("alpha").ok);
    ApiControl alpha = Control("alpha");
    // Builds the item array. snprintf cuts a name to the size of itemName and always ends it with
    // a terminator. The returned vector owns the storage the list points into, so it must outlive
    // each call.
    auto items = [](const std::vector<std::pair<uint32_t, const char*>>& objects) {
        std::vector<ApiExportItem> list(objects.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            list[i].itemType = objects[i].first;
            std::snprintf(list[i].itemName, sizeof list[i].itemName, "%s", objects[i].second);
        }
        return list;
    };
    // Sums the counts of the filter, the menu and the form: 3 while all three exist and 0 once
    // they are gone.
    const std::string remaining =
        "SELECT (SELECT count(*) FROM filter WHERE name = 'HD:Ticket-Notify') + (SELECT count(*) "
        "FROM charmenu WHERE name = 'HD:Categories') + (SELECT count(*) FROM qzschema WHERE name "
        "= 'HD:Work Log')";
    ASSERT_EQ(Query(alpha, remaining).at(0).at(0), "3");

    std::vector<ApiExportItem> withMissing = items({{API_ITEM_FILTER, "HD:Ticket-Notify"},
                                                    {API_ITEM_MENU, "HD:Categories"},
                                                    {API_ITEM_FILTER, "No such filter"},
                                                    {API_ITEM_FORM, "HD:Work Log"}});
    ApiExportItemList list{static_cast<uint32_t>(withMissing.size()), withMissing.data()};
    ApiStatusList status{};
    // The missing filter, third of four, fails the call. The error names it, and the count stays
    // at 3, so the two objects before it were not deleted.
    EXPECT_EQ(ApiDeleteObjects(&alpha, &list, &status), API_MESSAGE_ERROR);
    EXPECT_NE(Describe(status).find("No such filter"), std::string::npos) << Describe(status);
    ApiFreeStatusList(&status, 0);
    EXPECT_EQ(Query(alpha, remaining).at(0).at(0), "3");

    std::vector<ApiExportItem> present = items({{API_ITEM_FILTER, "HD:Ticket-Notify"},
                                                {API_ITEM_MENU, "HD:Categories"},
                                                {API_ITEM_FORM, "HD:Work Log"}});
    // The list is pointed at present, which lives to the end of the test.
    list = {static_cast<uint32_t>(present.size()), present.data()};
    EXPECT_EQ(ApiDeleteObjects(&alpha, &list, &status), 0) << Describe(status);
    ApiFreeStatusList(&status, 0);
    EXPECT_EQ(Query(alpha, remaining).at(0).at(0), "0");
    // A null list is refused with an error.
    EXPECT_EQ(ApiDeleteObjects(&alpha, nullptr, &status), API_MESSAGE_ERROR);
    ApiFreeStatusList(&status, 0);
}

// Lists the symbols the client library defines and compares those in the text section with the
// exact set of API functions, so both an extra and a missing export fail.
TEST(ClientLibrary, exports_the_api_and_nothing_else) {
    const char* bin = std::getenv("QZ_BIN_DIR");
    // The library is read from the directory in QZ_BIN_DIR, or from ../bin when that is not set.
    const std::string library = std::string(bin ? bin : "../bin") + "/qzapi60.dll";
    FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> exported;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text = line;
        // nm prints the address, the type letter and the name separated by spaces. The name is
        // taken after the last space, with its line end removed.
        std::string name = text.substr(text.rfind(' ') + 1);
        name.erase(name.find_last_not_of("\r\n") + 1);
        // Only symbols of type T, defined functions, are kept; data and other symbols are ignored.
        if (text.find(" T ") != std::string::npos) exported.insert(name);
    }
    // nm must exit with 0, so a missing library or a failed nm fails the test rather than yielding
    // an empty set.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"ApiInitialize",
                                            "ApiSetServerPort",
                                            "ApiQuerySql",
                                            "ApiGetContainer",
                                            "ApiExportDefinitions",
                                            "ApiImportDefinitions",
                                            "ApiSetFilter",
                                            "ApiFreeStatusList",
                                            "ApiFreeQueryResult",
                                            "ApiFreeReferenceList",
                                            "ApiFreeText",
                                            "ApiImportDefinitionsReport",
                                            "ApiImportDataFile",
                                            "ApiExportRecordsToFile",
                                            "ApiDeleteObject",
                                            "ApiDeleteRecords",
                                            "ApiFreeRejectedRecordList",
                                            "ApiDeleteObjects",
                                            "ApiGetServerId",
                                            "ApiTakeLease",
                                            "ApiReleaseLease",
                                            "ApiWriteInstallJournal",
                                            "ApiWriteHistoryEntry",
                                            "ApiSetProgress",
                                            "ApiGetLoginRights"};
    EXPECT_EQ(exported, expected);
}

}  // namespace
