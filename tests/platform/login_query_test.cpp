// Logins, ports and server names; read-only SQL and its value types; container reads; filters.
#include <cstring>
#include <filesystem>

#include <sqlite3.h>

#include "PlatformFixture.h"
#include "qzcatalog.h"

namespace {

// Runs once for each backend parameter of BackendTest: a freshly made server holds exactly four
// forms, and the application state form starts with no rows.
TEST_P(BackendTest, new_server_holds_the_built_in_forms) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    ApiStatusList status{};
    // A good login must initialize with result 0 and leave no status entries behind.
    EXPECT_EQ(ApiInitialize(&control, &status), 0);
    EXPECT_EQ(status.numItems, 0u);
    auto rows = Query(control, "SELECT name, schemaType FROM qzschema ORDER BY name");
    ASSERT_EQ(rows.size(), 4u);
    // Ordering by name puts "Group" first; Query hands every value back as text, so its schemaType
    // is compared as "1".
    EXPECT_EQ(rows[0], (std::vector<std::string>{"Group", "1"}));
    EXPECT_EQ(rows[1][0], "QZ System Application State");
    EXPECT_EQ(rows[2][0], "QZ System Currency Codes");
    EXPECT_EQ(rows[3][0], "User");
    auto state =
        Query(control, "SELECT schemaId FROM qzschema WHERE name = 'QZ System Application State'");
    ASSERT_EQ(state.size(), 1u);
    // A form's rows live in a table named "T" followed by its schemaId, so the id read above
    // builds the table name: an id of 3 gives "T3".
    auto columns = Query(control, "SELECT C1, C2200 FROM T" + state[0][0]);
    EXPECT_TRUE(columns.empty());
}

// Every refused login must return API_MESSAGE_ERROR, leave the row list empty and give exactly one
// error whose number and text both match the catalog.
TEST_P(BackendTest, refused_logins_give_an_error_and_no_rows) {
    // The server's own port is 2020, so the case that asks for 2021 is refused as a wrong port.
    MakeServer("alpha", 2020);
    // A second user, so a password that is right for one user can be shown to be refused for the
    // other.
    qz::platform::AddUser("alpha", "Demo", "other pass");
    struct Case {
        const char* name;
        std::string server, user, password;
        int32_t port;
        int32_t message;
    } cases[] = {
        {"wrong password", "alpha", "admin", "Secret", 0, QZ_MSG_LOGIN_FAILED},
        {"empty password", "alpha", "admin", "", 0, QZ_MSG_LOGIN_FAILED},
        {"unknown user", "alpha", "nobody", "secret", 0, QZ_MSG_LOGIN_FAILED},
        {"other user's password", "alpha", "Demo", "secret", 0, QZ_MSG_LOGIN_FAILED},
        {"unknown server", "beta", "admin", "secret", 0, QZ_MSG_SERVER_UNKNOWN},
        {"wrong port", "alpha", "admin", "secret", 2021, QZ_MSG_SERVER_PORT},
        {"path in the name", "../alpha", "admin", "secret", 0, QZ_MSG_SERVER_NAME},
        {"slash in the name", "x/alpha", "admin", "secret", 0, QZ_MSG_SERVER_NAME},
        {"dot dot", "..", "admin", "secret", 0, QZ_MSG_SERVER_NAME},
        {"empty server", "", "admin", "secret", 0, QZ_MSG_SERVER_NAME},
    };
    // SCOPED_TRACE tags any failure inside the loop with the case name, since all cases share the
    // same checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApiControl control = Control(c.server, c.user, c.password);
        // Only the "wrong port" case sets a port other than 0.
        control.port = c.port;
        ApiQueryResult rows{};
        ApiStatusList status{};
        EXPECT_EQ(
            ApiQuerySql(&control, "SELECT schemaId FROM qzschema", 0, &rows, nullptr, &status),
            API_MESSAGE_ERROR);
        EXPECT_EQ(rows.numItems, 0u);
        ASSERT_EQ(status.numItems, 1u);
        EXPECT_EQ(status.statusList[0].messageType, API_MESSAGE_ERROR);
        EXPECT_EQ(status.statusList[0].messageNum, c.message);
        // Comparing the text with the catalog entry of the same number ties the message wording to
        // its number.
        EXPECT_STREQ(status.statusList[0].messageText, qzcatalog_text(c.message));
        // Freeing must reset the list to zero items and a null pointer, so the same status can be
        // passed to the next call.
        ApiFreeStatusList(&status, 0);
        EXPECT_EQ(status.numItems, 0u);
        EXPECT_EQ(status.statusList, nullptr);
    }
    // The right logins work, also for the second user and on the server's own port.
    EXPECT_EQ(Query(Control("alpha", "Demo", "other pass"), "SELECT 1").size(), 1u);
    ApiControl control = Control("alpha");
    ApiStatusList status{};
    // Setting the port to the value the server already has is accepted with no messages, and
    // queries still succeed afterwards.
    EXPECT_EQ(ApiSetServerPort(&control, "alpha", Port(2020), 0, &status), 0);
    EXPECT_EQ(status.numItems, 0u);
    EXPECT_EQ(Query(control, "SELECT 1").size(), 1u);
    // 70000 lies above 65535, the largest TCP port, and must be refused with a single error.
    EXPECT_EQ(ApiSetServerPort(&control, "alpha", 70000, 0, &status), API_MESSAGE_ERROR);
    EXPECT_EQ(status.numItems, 1u);
    ApiFreeStatusList(&status, 0);
}

// QZ_SERVER_DIR is read on each call, not once: pointing it at an empty folder makes the same
// control fail, and pointing it back makes it work again.
TEST_P(BackendTest, server_folder_is_read_on_every_call) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    EXPECT_EQ(Query(control, "SELECT 1").size(), 1u);
    // The folder is saved so the variable can be restored; without that, the last query would
    // still look in the empty folder.
    std::string first = folder_;
    const qz::test::TempFolder other("qz-platform-other");
    setenv("QZ_SERVER_DIR", other.Path().c_str(), 1);
    int32_t result = 0;
    EXPECT_TRUE(Query(control, "SELECT 1", &result).empty());
    EXPECT_EQ(result, API_MESSAGE_ERROR);
    setenv("QZ_SERVER_DIR", first.c_str(), 1);
    EXPECT_EQ(Query(control, "SELECT 1").size(), 1u);
}

// Between calls the client keeps its connection to a server open; it must look like a new one
// each call: no lock held, every other writer's change seen, a replaced file read afresh.
TEST_F(SqliteServerTest, kept_connection_holds_no_lock_and_sees_every_change) {
    MakeServer("alpha", 2000);
    ApiControl control = Control("alpha");
    ASSERT_EQ(Query(control, "SELECT port FROM qzserver"),
              (std::vector<std::vector<std::string>>{{"2000"}}));
    // A SQLite server is kept as the file "<name>.qzdb" inside the server folder.
    const std::string path = folder_ + "/alpha.qzdb";
    sqlite3* other = nullptr;
    // A second, independent SQLite connection plays the part of another writer.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // No wait at all: a kept read transaction or lock would make this fail at once.
    EXPECT_EQ(sqlite3_exec(other,
                           "BEGIN EXCLUSIVE; CREATE TABLE extra(a); INSERT INTO extra VALUES(7);"
                           " COMMIT",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(other);
    sqlite3_close(other);
    // The table made by the other writer must be visible on the kept connection, so no stale
    // schema or snapshot may be reused.
    EXPECT_EQ(Query(control, "SELECT a FROM extra"),
              (std::vector<std::vector<std::string>>{{"7"}}));

    // Put back as another file under the same name, and written over in place.
    std::filesystem::remove(path);
    // The file is remade with port 2001 instead of 2000, so the port read back tells the new file
    // from the old one.
    MakeServer("alpha", 2001);
    EXPECT_EQ(Query(control, "SELECT port FROM qzserver"),
              (std::vector<std::vector<std::string>>{{"2001"}}));
    MakeServer("beta", 2002);
    // Copying beta's file over alpha's overwrites it in place; reading port 2002 shows the
    // overwritten content is read and not a cached copy.
    std::filesystem::copy_file(folder_ + "/beta.qzdb", path,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(Query(control, "SELECT port FROM qzserver"),
              (std::vector<std::vector<std::string>>{{"2002"}}));
    std::filesystem::remove(path);
    int32_t result = 0;
    // With the file removed, the kept connection must not go on answering; the call has to fail.
    EXPECT_TRUE(Query(control, "SELECT 1", &result).empty());
    EXPECT_EQ(result, API_MESSAGE_ERROR);
}

// Each statement here writes, attaches, changes a setting, opens a transaction, runs more than one
// statement, reads the login password hashes, is empty or fails to parse. Each must be refused
// with an error whose text contains "2 ".
TEST_F(SqliteServerTest, statements_that_write_are_refused) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    // If the ATTACH were run, this file would be created; after the loop it must not exist.
    const std::string outside = folder_ + "/attached.db";
    const std::string statements[] = {
        "DELETE FROM qzschema",
        "UPDATE filter SET enable = 0",
        "INSERT INTO qzschema(name, schemaType, timestamp, definition) VALUES('x', 1, 0, '')",
        "DROP TABLE qzschema",
        "CREATE TABLE extra(a)",
        "ATTACH DATABASE '" + outside + "' AS other",
        "PRAGMA user_version = 7",
        "BEGIN",
        "SELECT 1; DELETE FROM qzschema",
        "SELECT name, passwordHash FROM qzlogin",
        "WITH x AS (SELECT 1) DELETE FROM qzschema",
        "",
        "SELEC name FROM qzschema",
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        int32_t result = 0;
        std::string messages;
        EXPECT_TRUE(Query(control, sql, &result, &messages).empty());
        EXPECT_EQ(result, API_MESSAGE_ERROR);
        EXPECT_NE(messages.find("2 "), std::string::npos) << messages;
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
    // AdminSql reads the file outside the client API: still four forms and no table "extra" show
    // that none of the statements changed anything.
    EXPECT_EQ(AdminSql("alpha", "SELECT count(*) FROM qzschema"), "4\n");
    EXPECT_EQ(AdminSql("alpha", "SELECT count(*) FROM sqlite_master WHERE name = 'extra'"), "0\n");
}

TEST_P(BackendTest, query_values_keep_their_types_and_order) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    ApiQueryResult rows{};
    ApiStatusList status{};
    ASSERT_EQ(
        ApiQuerySql(
            &control,
            "SELECT 'a''b', -5, timestamp, NULL, 4294967296 FROM qzschema WHERE name = 'Group'", 0,
            &rows, nullptr, &status),
        0);
    ASSERT_EQ(rows.numItems, 1u);
    ApiValueList& row = rows.valueListList[0];
    ASSERT_EQ(row.numItems, 5u);
    // The doubled quote in the SQL literal comes back as a single quote in the value.
    EXPECT_EQ(row.valueList[0].dataType, (uint32_t)API_VALUE_CHAR);
    EXPECT_STREQ(row.valueList[0].u.charVal, "a'b");
    EXPECT_EQ(row.valueList[1].dataType, (uint32_t)API_VALUE_INTEGER);
    EXPECT_EQ(row.valueList[1].u.intVal, -5);
    // The timestamp column is given as an unsigned long and must lie above the bound below.
    EXPECT_EQ(row.valueList[2].dataType, (uint32_t)API_VALUE_ULONG);
    EXPECT_GT(row.valueList[2].u.ulongVal, 1700000000u);
    EXPECT_EQ(row.valueList[3].dataType, (uint32_t)API_VALUE_NULL);
    // 4294967296 is 2^32, which does not fit in 32 bits, so it comes back as text rather than as
    // an integer.
    EXPECT_EQ(row.valueList[4].dataType, (uint32_t)API_VALUE_CHAR);
    EXPECT_STREQ(row.valueList[4].u.charVal, "4294967296");
    ApiFreeQueryResult(&rows);
    EXPECT_EQ(rows.numItems, 0u);

    uint32_t matches = 0;
    // A limit of 2 cuts the returned rows to two, while matches still counts all four rows the
    // query found.
    ASSERT_EQ(ApiQuerySql(&control, "SELECT name FROM qzschema", 2, &rows, &matches, &status), 0);
    EXPECT_EQ(rows.numItems, 2u);
    EXPECT_EQ(matches, 4u);
    ApiFreeQueryResult(&rows);

    // A statement of about 50000 characters must be refused with an error and no rows.
    std::string tooLong = "SELECT '" + std::string(50000, 'x') + "'";
    int32_t result = 0;
    EXPECT_TRUE(Query(control, tooLong, &result).empty());
    EXPECT_EQ(result, API_MESSAGE_ERROR);
}

TEST_P(BackendTest, container_references_come_in_order_and_by_type) {
    MakeServer("alpha");
    auto loaded = qz::platform::LoadDemoContent("alpha");
    ASSERT_TRUE(loaded.ok) << loaded.message;
    ApiControl control = Control("alpha");
    int32_t type = API_REF_FORM;
    // The type list points at `type`, so assigning `type` later changes which references the next
    // call asks for.
    ApiReferenceTypeList types{1, &type};
    ApiReferenceList references{};
    ApiStatusList status{};
    ASSERT_EQ(ApiGetContainer(&control, "HD:Service Desk Setup", &types, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &references, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &status),
              0);
    // At least eight references must come back; only the order of the first four is checked.
    ASSERT_GE(references.numItems, 8u);
    EXPECT_STREQ(references.referenceList[0].objectName, "Group");
    EXPECT_STREQ(references.referenceList[1].objectName, "User");
    EXPECT_STREQ(references.referenceList[2].objectName, "QZ System Currency Codes");
    EXPECT_STREQ(references.referenceList[3].objectName, "HD:Ticket");
    auto id = Query(control, "SELECT schemaId FROM qzschema WHERE name = 'HD:Ticket'");
    // A form reference's objectId is the form's schemaId, compared here as text.
    EXPECT_EQ(std::to_string(references.referenceList[3].objectId), id[0][0]);
    for (uint32_t i = 0; i < references.numItems; ++i) {
        EXPECT_EQ(references.referenceList[i].referenceType, (uint32_t)API_REF_FORM);
    }
    ApiFreeReferenceList(&references);

    type = API_REF_FILTER;
    ASSERT_EQ(ApiGetContainer(&control, "HD:Service Desk", &types, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &references, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &status),
              0);
    EXPECT_EQ(references.numItems, 10u);
    EXPECT_STREQ(references.referenceList[0].objectName, "HD:Ticket-SetDefaults");
    // Filter references carry objectId 0, unlike form references.
    EXPECT_EQ(references.referenceList[0].objectId, 0);
    ApiFreeReferenceList(&references);

    // An unknown container must fail with one error, QZ_MSG_NO_SUCH_CONTAINER, and return no
    // references.
    EXPECT_EQ(ApiGetContainer(&control, "No Such List", &types, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &references, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, &status),
              API_MESSAGE_ERROR);
    EXPECT_EQ(references.numItems, 0u);
    ASSERT_EQ(status.numItems, 1u);
    EXPECT_EQ(status.statusList[0].messageNum, QZ_MSG_NO_SUCH_CONTAINER);
    ApiFreeStatusList(&status, 0);

    // The application is listed as the selection dialog lists applications.
    auto state =
        Query(control, "SELECT schemaId FROM qzschema WHERE name = 'QZ System Application State'");
    // Applications are containers of containerType 2 whose name also appears in column C2200 of
    // the application state form's table; the demo content yields exactly one.
    auto applications =
        Query(control, "SELECT a.name, a.label, a.description, a.timestamp FROM qzcontainer a, T" +
                           state[0][0] +
                           " b WHERE a.containerType = 2 AND a.name = b.C2200 ORDER BY a.name");
    ASSERT_EQ(applications.size(), 1u);
    EXPECT_EQ(applications[0][0], "HD:Service Desk");
}

TEST_P(BackendTest, set_filter_changes_only_the_enable_flag) {
    MakeServer("alpha");
    ASSERT_TRUE(qz::platform::LoadDemoContent("alpha").ok);
    ApiControl control = Control("alpha");
    std::string before = Export(control, API_ITEM_FILTER, "HD:Ticket-Notify");
    // The raw row is read through AdminSql before the change, so it can be compared field by field
    // afterwards.
    std::string row = AdminSql(
        "alpha",
        "SELECT timestamp, definition, executeOrder FROM filter WHERE name = 'HD:Ticket-Notify'");
    // Passing a pointer to 0 for the enable argument, and null for every other argument, asks to
    // change that one field only.
    uint32_t off = 0;
    ApiStatusList status{};
    ASSERT_EQ(ApiSetFilter(&control, "HD:Ticket-Notify", nullptr, nullptr, nullptr, nullptr, &off,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
              0);
    EXPECT_EQ(status.numItems, 0u);
    EXPECT_EQ(Query(control, "SELECT enable FROM filter WHERE name = 'HD:Ticket-Notify'")[0][0],
              "0");
    // Timestamp, definition and executeOrder must stay the same; not even the timestamp may move.
    EXPECT_EQ(AdminSql("alpha",
                       "SELECT timestamp, definition, executeOrder FROM filter WHERE name = "
                       "'HD:Ticket-Notify'"),
              row);
    std::string after = Export(control, API_ITEM_FILTER, "HD:Ticket-Notify");
    EXPECT_NE(after.find("   enable         : 0\n"), std::string::npos);
    // The export after the change must equal the one before with the single "enable : 1" replaced.
    // 18 is the length of "enable         : 1": 6 letters, 9 spaces and 3 characters.
    EXPECT_EQ(before.replace(before.find("enable         : 1"), 18, "enable         : 0"), after);

    // Setting an unknown filter must fail with one error, QZ_MSG_NO_SUCH_FILTER.
    EXPECT_EQ(ApiSetFilter(&control, "No Such Filter", nullptr, nullptr, nullptr, nullptr, &off,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status),
              API_MESSAGE_ERROR);
    ASSERT_EQ(status.numItems, 1u);
    EXPECT_EQ(status.statusList[0].messageNum, QZ_MSG_NO_SUCH_FILTER);
    ApiFreeStatusList(&status, 0);
}

}  // namespace
