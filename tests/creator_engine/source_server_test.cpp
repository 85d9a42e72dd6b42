// Logging in to a source server and listing what can be chosen from it, against stand-in servers:
// one with the demo content and one without any content.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DataRows.h"
#include "QzServerAdmin.h"
#include "SourceServer.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Two servers on separate ports: sigma gets the demo content, and tau is left without content and
// without the application state form.
constexpr const char* kServer = "sigma";
constexpr int kPort = 2030;
constexpr const char* kBareServer = "tau";
constexpr int kBarePort = 2031;
constexpr const char* kUser = "Demo";
constexpr const char* kPassword = "demo-password";

class SourceServerTest : public ::testing::Test {
  protected:
    // This runs once for the whole suite. QZ_SERVER_DIR is set before anything is created, so the
    // servers are made under the temporary folder and ServerDirectory below finds them there.
    static void SetUpTestSuite() {
        // The folder is kept in a static pointer from suite setup to TearDownTestSuite, so every
        // test in the suite uses the same two servers.
        root_ = new qz::test::TempFolder("qz_source_server");
        setenv("QZ_SERVER_DIR", (*root_ / "servers").c_str(), 1);
        for (auto [name, port] : {std::pair{kServer, kPort}, std::pair{kBareServer, kBarePort}}) {
            const auto created = qz::platform::CreateServer(name, port, kUser, kPassword);
            ASSERT_TRUE(created.ok) << created.message;
        }
        const auto loaded = qz::platform::LoadDemoContent(kServer);
        ASSERT_TRUE(loaded.ok) << loaded.message;
        // The bare server stands for an older version, which has no application state form.
        const fs::path bare = fs::path(qz::platform::ServerDirectory()) / "tau.qzdb";
        // Tau's database file is opened directly, and its schema row for the application state
        // form is renamed so the form no longer has the name the client looks for.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(bare.c_str(), &db), SQLITE_OK);
        const int renamed = sqlite3_exec(db,
                                         "UPDATE qzschema SET name = 'Older Application State' "
                                         "WHERE name = 'QZ System Application State'",
                                         nullptr, nullptr, nullptr);
        // The change count is read before closing, and the asserts run only after the close, so a
        // failing assert cannot return and leave the handle open. A count of exactly 1 shows the
        // form existed and was renamed.
        const int changes = sqlite3_changes(db);
        sqlite3_close(db);
        ASSERT_EQ(renamed, SQLITE_OK);
        ASSERT_EQ(changes, 1);
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }

    // A connection logged in as the demo user, as the login dialog makes it.
    static void LogInTo(qz::SourceConnection& connection, const char* server, int port) {
        // A failing ASSERT here returns only from this helper; the calling test carries on with a
        // connection that is not logged in.
        ASSERT_TRUE(qz::InitialiseClient(connection));
        const auto outcome =
            qz::LogIn(connection, {server, std::to_string(port), kUser, kPassword});
        ASSERT_TRUE(outcome.ok) << outcome.messages;
    }

    // The number of records of a form, asked of the server directly.
    static std::size_t Records(const std::string& form) {
        // RunSql gives its rows as text. The schemaId is found first, and the text up to the first
        // newline makes the table name: "12\n" gives "T12". stoul throws if the count text is not
        // a number.
        std::string id;
        qz::platform::RunSql(kServer, "SELECT schemaId FROM qzschema WHERE name = '" + form + "'",
                             id);
        std::string count;
        qz::platform::RunSql(kServer, "SELECT COUNT(*) FROM T" + id.substr(0, id.find('\n')),
                             count);
        return std::stoul(count);
    }

    static qz::test::TempFolder* root_;
};

qz::test::TempFolder* SourceServerTest::root_ = nullptr;

TEST_F(SourceServerTest, login_fills_the_control_record_and_proves_it_by_a_query) {
    struct Case {
        const char* name;
        qz::SourceLogin login;
        bool ok;
    } cases[] = {
        {"as the accounts file gives it", {kServer, "2030", kUser, kPassword}, true},
        {"port followed by other text", {kServer, "2030 (main)", kUser, kPassword}, true},
        {"wrong password", {kServer, "2030", kUser, "wrong"}, false},
        {"wrong port", {kServer, "2031", kUser, kPassword}, false},
        {"unknown server", {"nosuchserver", "2030", kUser, kPassword}, false},
        {"user cut to 30 characters is another user",
         {kServer, "2030", kUser + std::string(40, 'x'), kPassword},
         false},
    };
    for (const Case& c : cases) {
        qz::SourceConnection connection;
        // The initialise result is not checked here; each case logs in on a fresh connection, so
        // no state carries over from an earlier case.
        qz::InitialiseClient(connection);
        const qz::LoginOutcome outcome = qz::LogIn(connection, c.login);
        EXPECT_EQ(outcome.ok, c.ok) << c.name << ": " << outcome.messages;
        // A successful login leaves no messages, and every failure leaves some.
        EXPECT_EQ(outcome.messages.empty(), c.ok) << c.name;
        // The control record keeps the user cut to 30 characters and keeps the server whether or
        // not login succeeds. "Demo" plus 40 x's is cut to 30 characters, which names a user that
        // does not exist, so that login fails. Language stays empty and cacheId stays zero.
        EXPECT_EQ(std::string(connection.control.user), c.login.user.substr(0, 30)) << c.name;
        EXPECT_EQ(std::string(connection.control.server), c.login.server) << c.name;
        EXPECT_EQ(std::string(connection.control.language), "") << c.name;
        EXPECT_EQ(connection.control.cacheId, 0u) << c.name;
    }
}

TEST_F(SourceServerTest, packing_lists_and_applications_by_name_with_their_times) {
    qz::SourceConnection connection;
    LogInTo(connection, kServer, kPort);
    // The demo server has exactly two packing lists, ordered by name; each carries its label and a
    // modified time.
    const std::vector<qz::ContainerRow> packingLists = qz::ListPackingLists(connection.control);
    ASSERT_EQ(packingLists.size(), 2u);
    EXPECT_EQ(packingLists[0].name, "HD:Reference Data");
    EXPECT_EQ(packingLists[0].label, "Reference data");
    EXPECT_EQ(packingLists[1].name, "HD:Service Desk Setup");
    EXPECT_EQ(packingLists[1].label, "Service Desk with data");
    for (const qz::ContainerRow& row : packingLists) {
        ASSERT_TRUE(row.modified.has_value()) << row.name;
        // Times are compared as seconds since the epoch.
        EXPECT_GT(*row.modified, 1000000000LL) << row.name;  // after 2001, as the demo was made
    }

    // The optional holds a list only when the server has the application state form; the demo
    // server lists one application.
    const auto applications = qz::ListApplications(connection.control);
    ASSERT_TRUE(applications.has_value());
    ASSERT_EQ(applications->size(), 1u);
    EXPECT_EQ((*applications)[0].name, "HD:Service Desk");
}

TEST_F(SourceServerTest, a_server_without_the_application_state_form_lists_no_applications) {
    qz::SourceConnection connection;
    LogInTo(connection, kBareServer, kBarePort);
    // On the bare server ListApplications gives no value at all, which is not the same as an empty
    // list, and no packing lists are found.
    EXPECT_FALSE(qz::ListApplications(connection.control).has_value());
    EXPECT_TRUE(qz::ListPackingLists(connection.control).empty());
}

TEST_F(SourceServerTest, data_forms_are_the_referenced_forms_with_records_then_group_and_currency) {
    qz::SourceConnection connection;
    LogInTo(connection, kServer, kPort);
    struct Case {
        const char* packingList;
        std::vector<std::string> forms;
    } cases[] = {
        // Group is not referenced: it comes last. The currency form is, so it keeps its place.
        {"HD:Reference Data", {"HD:Category", "QZ System Currency Codes", "Group"}},
        // A packing list that cannot be read gives the two forms every setup may carry.
        {"HD:No Such List", {"Group", "QZ System Currency Codes"}},
    };
    // Besides the order of the names, each form's record count must equal a COUNT(*) of its table
    // taken straight from the server.
    for (const Case& c : cases) {
        const std::vector<qz::DataForm> forms =
            qz::ListDataForms(connection.control, c.packingList);
        std::vector<std::string> names;
        for (const qz::DataForm& form : forms) {
            names.push_back(form.name);
            EXPECT_EQ(form.records, Records(form.name)) << form.name;
        }
        EXPECT_EQ(names, c.forms) << c.packingList;
    }
}

TEST(DataRows, adding_chosen_forms_keeps_the_rows_and_skips_names_already_there) {
    std::vector<qz::DataRow> rows = {{"Group", '2', 10}, {"HD:Company", '5', 4}};
    // New names are appended with option '5' and their counts. Names already present are skipped,
    // and the match is case-sensitive, so "group" is added next to "Group". A duplicate in the
    // input is added only once, and existing rows keep their option and count.
    qz::AddDataForms(rows, {{"group", 3}, {"Group", 99}, {"HD:Category", 30}, {"HD:Category", 30}});
    ASSERT_EQ(rows.size(), 4u);
    const std::pair<const char*, char> expected[] = {
        {"Group", '2'}, {"HD:Company", '5'}, {"group", '5'}, {"HD:Category", '5'}};
    for (std::size_t at = 0; at < rows.size(); ++at) {
        EXPECT_EQ(rows[at].formName, expected[at].first) << at;
        EXPECT_EQ(rows[at].option, expected[at].second) << at;
    }
    EXPECT_EQ(rows[0].records, 10u) << "a form already there keeps its count";
    EXPECT_EQ(rows[3].records, 30u);
}

// A row swaps with its neighbour: down means toward the next index. Moving row 0 up, the last row
// down, or row 3 (past the end) returns false and leaves the order unchanged.
TEST(DataRows, moving_stops_at_both_ends) {
    struct Case {
        std::size_t row;
        bool down;
        bool moved;
        const char* order;
    } cases[] = {
        {0, false, false, "abc"}, {0, true, true, "bac"},  {1, false, true, "bac"},
        {2, true, false, "abc"},  {2, false, true, "acb"}, {3, false, false, "abc"},
    };
    for (const Case& c : cases) {
        // Options '1' to '3' belong to a to c, so the check inside the loop shows that a row's
        // option travels with its name.
        std::vector<qz::DataRow> rows = {{"a", '1', 0}, {"b", '2', 0}, {"c", '3', 0}};
        EXPECT_EQ(qz::MoveDataRow(rows, c.row, c.down), c.moved) << c.row << c.down;
        std::string order;
        for (const qz::DataRow& row : rows) {
            order += row.formName;
            EXPECT_EQ(row.option, '1' + (row.formName[0] - 'a')) << "options move with the rows";
        }
        EXPECT_EQ(order, c.order) << c.row << c.down;
    }
}

TEST(DataRows, option_texts) {
    // Only options '1' to '5' have texts; '0', '6' and every other character give empty text.
    const std::pair<char, const char*> cases[] = {
        {'1', "1. Generate New ID for All Records"},
        {'2', "2. Reject Duplicate Records"},
        {'3', "3. Generate New ID for Duplicate Records"},
        {'4', "4. Replace Old Record with New Record"},
        {'5', "5. Update Old Record with New Record's Data"},
        {'0', ""},
        {'6', ""},
    };
    for (auto [option, text] : cases) EXPECT_EQ(qz::DataOptionText(option), text) << option;
}

}  // namespace
