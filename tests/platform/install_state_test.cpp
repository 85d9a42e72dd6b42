// What a server keeps for the installers that change it: one identity however it is reached, one
// lease that two takers cannot both hold, the journals of unfinished runs and the history.
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "PlatformFixture.h"
#include "QzServerAdmin.h"
#include "qzcatalog.h"

namespace {

namespace fs = std::filesystem;

// Fixture over every backend that wraps the identity and lease calls, freeing each status list
// after reading it.
class InstallStateTest : public BackendTest {
  protected:
    // The buffer starts as "unset", so the returned value shows what the call wrote; the
    // wrong-login test expects it cleared to "".
    std::string ServerId(ApiControl control, std::string* messages = nullptr) {
        char id[API_MAX_SERVER_ID] = "unset";
        ApiStatusList status{};
        ApiGetServerId(&control, id, &status);
        if (messages) *messages = Describe(status);
        ApiFreeStatusList(&status, 0);
        return id;
    }

    // snprintf truncates each value to its field's size and always terminates it; operation and
    // start time are fixed because no test varies them.
    static ApiLease Lease(const std::string& token, const std::string& host, int64_t process) {
        ApiLease lease{};
        std::snprintf(lease.token, sizeof lease.token, "%s", token.c_str());
        std::snprintf(lease.host, sizeof lease.host, "%s", host.c_str());
        std::snprintf(lease.operation, sizeof lease.operation, "install");
        lease.process = process;
        lease.started = 1700000000;
        return lease;
    }

    // 1 taken, 0 held by another; holder receives who holds it.
    int32_t Take(ApiControl control, ApiLease& taker, const char* replace = nullptr,
                 ApiLease* holder = nullptr, uint32_t seconds = 60) {
        // taken starts at -1, so a call that never sets it shows up as -1 rather than as a
        // refusal. A refusal is still a successful call: only taken carries the outcome.
        int32_t taken = -1;
        ApiStatusList status{};
        int32_t result = ApiTakeLease(&control, &taker, seconds, replace, &taken, holder, &status);
        EXPECT_EQ(result, 0) << Describe(status);
        ApiFreeStatusList(&status, 0);
        return taken;
    }
};

// Runs every InstallStateTest once per backend from TestBackends, naming each run with
// BackendName.
INSTANTIATE_TEST_SUITE_P(Backends, InstallStateTest, ::testing::ValuesIn(TestBackends()),
                         BackendName);

// Each token is 32 lowercase hex characters; the "not hex" case shows other tokens are refused.
const std::string kTokenA(32, 'a'), kTokenB(32, 'b'), kTokenC(32, 'c');

TEST_P(InstallStateTest, one_server_has_one_identity_however_it_is_reached) {
    MakeServer("alpha", 2101);
    MakeServer("beta", 2102);
    // Both controls reach alpha; byOwnPort sets alpha's port explicitly, while byPortZero keeps
    // what Control sets.
    ApiControl byOwnPort = Control("alpha"), byPortZero = Control("alpha");
    byOwnPort.port = Port(2101);
    std::string messages;
    const std::string id = ServerId(byPortZero, &messages);
    // The identity is 32 characters, every one a lowercase hex digit.
    EXPECT_EQ(id.size(), 32u) << messages;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(ServerId(byOwnPort), id);
    // A second name for the same database: a copied entry, or a link to the file.
    if (backend_ == Backend::kPostgres) {
        fs::copy_file(EntryPath("alpha"), folder_ + "/alias.qzpg");
    } else {
        fs::create_symlink(EntryPath("alpha"), folder_ + "/alias.qzdb");
    }
    EXPECT_EQ(ServerId(Control("alias")), id);
    EXPECT_NE(ServerId(Control("beta")), id);
    // Readable with an ordinary query, and refused without a valid login.
    EXPECT_EQ(Query(Control("alpha"), "SELECT serverId FROM qzidentity"),
              (std::vector<std::vector<std::string>>{{id}}));
    // A refused login leaves the identity buffer empty, with the login failure in the messages.
    EXPECT_EQ(ServerId(Control("alpha", "admin", "wrong"), &messages), "");
    EXPECT_NE(messages.find(std::to_string(QZ_MSG_LOGIN_FAILED)), std::string::npos) << messages;
}

TEST_P(InstallStateTest, the_lease_is_held_by_one_taker_until_released_or_replaced) {
    MakeServer("alpha");
    ApiControl admin = Control("alpha");
    ApiLease first = Lease(kTokenA, "db7", 4711), second = Lease(kTokenB, "ws2", 99), holder{};
    // The server fills the taker's user, renewed and expires fields; expires minus renewed equals
    // the seconds asked for.
    ASSERT_EQ(Take(admin, first), 1);
    EXPECT_STREQ(first.user, "admin");
    EXPECT_EQ(first.expires - first.renewed, 60);
    // The second taker is refused and told who holds it; the holder renews.
    EXPECT_EQ(Take(admin, second, nullptr, &holder), 0);
    EXPECT_STREQ(holder.token, kTokenA.c_str());
    EXPECT_STREQ(holder.host, "db7");
    EXPECT_EQ(holder.process, 4711);
    EXPECT_STREQ(holder.user, "admin");
    // The same token renews, even from another host and process; the held host stays db7, and the
    // window becomes 600 seconds.
    ApiLease renewal = Lease(kTokenA, "elsewhere", 1);
    ASSERT_EQ(Take(admin, renewal, nullptr, nullptr, 600), 1);
    EXPECT_STREQ(renewal.host, "db7");
    EXPECT_EQ(renewal.expires - renewal.renewed, 600);
    // Replacing needs the token that holds it now.
    EXPECT_EQ(Take(admin, second, kTokenC.c_str()), 0);
    ASSERT_EQ(Take(admin, second, kTokenA.c_str()), 1);
    EXPECT_EQ(Take(admin, first, nullptr, &holder), 0);
    EXPECT_STREQ(holder.token, kTokenB.c_str());
    // Releasing under another token changes nothing.
    ApiStatusList status{};
    // A release under a token that does not hold the lease still returns 0 but leaves the lease
    // with B, as the refused take after it shows.
    EXPECT_EQ(ApiReleaseLease(&admin, kTokenA.c_str(), &status), 0) << Describe(status);
    EXPECT_EQ(Take(admin, first), 0);
    EXPECT_EQ(ApiReleaseLease(&admin, kTokenB.c_str(), &status), 0) << Describe(status);
    EXPECT_EQ(Take(admin, first), 1);
    ApiLease bad = Lease("not hex", "h", 1);
    int32_t taken = 7;
    // A token that is not hex fails the call itself, and taken is overwritten with 0 from 7.
    EXPECT_EQ(ApiTakeLease(&admin, &bad, 60, nullptr, &taken, nullptr, &status), API_MESSAGE_ERROR);
    EXPECT_EQ(taken, 0);
    ApiFreeStatusList(&status, 0);
}

TEST_P(InstallStateTest, of_many_takers_at_once_exactly_one_wins) {
    MakeServer("alpha");
    constexpr int kTakers = 6;
    int32_t taken[kTakers] = {};
    std::vector<std::thread> takers;
    for (int i = 0; i < kTakers; ++i) {
        takers.emplace_back([&, i] {
            ApiControl control = Control("alpha");
            // Each thread gets its own token: 31 'a' plus the digit for i, so kTakers must stay at
            // most 10.
            ApiLease mine = Lease(std::string(31, 'a') + "0123456789"[i], "h", i);
            ApiStatusList status{};
            // The result is ignored; taken[i] starts at 0, so a failed call counts as a loss.
            ApiTakeLease(&control, &mine, 60, nullptr, &taken[i], nullptr, &status);
            ApiFreeStatusList(&status, 0);
        });
    }
    for (std::thread& taker : takers) taker.join();
    int winners = 0;
    for (int32_t one : taken) winners += one;
    EXPECT_EQ(winners, 1);
}

// What an installer asks before it changes anything: whether its login may change definitions.
// On PostgreSQL a user login may not; a SQLite server has no plain users.
TEST_P(InstallStateTest, the_login_rights_tell_an_administrator_from_a_user) {
    MakeServer("alpha");
    // The process id keeps role names apart between concurrent runs on one PostgreSQL cluster.
    const std::string user = "qzrights_" + std::to_string(getpid());
    // The destructor drops the role on PostgreSQL even when an ASSERT returns early; it refers to
    // user, which is declared first and so outlives it.
    struct DropRole {
        const std::string& role;
        bool postgres;
        ~DropRole() {
            if (postgres)
                qz::testing::SqlAt(qz::testing::TestClusterConnInfo(),
                                   "DROP ROLE IF EXISTS " + role);
        }
    } dropRole{user, backend_ == Backend::kPostgres};
    auto added = qz::platform::AddUser("alpha", user, "user-pw");
    ASSERT_TRUE(added.ok) << added.message;
    struct Case {
        const char* name;
        ApiControl control;
        int32_t administrator;
        int32_t result;
    } cases[] = {
        {"the administrator", Control("alpha"), 1, 0},
        {"a user", Control("alpha", user, "user-pw"), backend_ == Backend::kPostgres ? 0 : 1, 0},
        {"a wrong password", Control("alpha", user, "not-it"), 0, API_MESSAGE_ERROR},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // administrator starts at -1, so the wrong-password case shows the call sets it to 0.
        int32_t administrator = -1;
        ApiStatusList status{};
        EXPECT_EQ(ApiGetLoginRights(&c.control, &administrator, &status), c.result)
            << Describe(status);
        EXPECT_EQ(administrator, c.administrator);
        ApiFreeStatusList(&status, 0);
    }
    ApiControl admin = Control("alpha");
    ApiStatusList status{};
    // A null output pointer is refused as an error.
    EXPECT_EQ(ApiGetLoginRights(&admin, nullptr, &status), API_MESSAGE_ERROR);
    ApiFreeStatusList(&status, 0);
}

TEST_P(InstallStateTest, journals_and_history_are_kept_and_read_with_ordinary_queries) {
    MakeServer("alpha");
    ApiControl admin = Control("alpha");
    ApiStatusList status{};
    ASSERT_EQ(ApiWriteInstallJournal(&admin, "journal-1", "first\ntext", &status), 0)
        << Describe(status);
    // Writing a journal name again replaces its body, and a null body deletes the journal, so one
    // row is left: journal-1 holding "second".
    ASSERT_EQ(ApiWriteInstallJournal(&admin, "journal-1", "second", &status), 0);
    ASSERT_EQ(ApiWriteInstallJournal(&admin, "journal-2", "other", &status), 0);
    ASSERT_EQ(ApiWriteInstallJournal(&admin, "journal-2", nullptr, &status), 0);
    EXPECT_EQ(Query(admin, "SELECT name, body FROM qzjournal"),
              (std::vector<std::vector<std::string>>{{"journal-1", "second"}}));

    // entryId 0 asks for a new entry; the server writes the id it assigned back into entry.
    ApiHistoryEntry entry{0,  "install", "Service Desk", "HD:Setup", "ab12", "/s/", "", "db7", "",
                          "", "",        1000,           0,          0,      0};
    ASSERT_EQ(ApiWriteHistoryEntry(&admin, &entry, &status), 0) << Describe(status);
    EXPECT_GT(entry.entryId, 0);
    entry.outcome = "finished";
    entry.ended = 1010;
    entry.records = 2222;
    // Writing again with the assigned id updates that row; the query later shows one row with the
    // new outcome, end time and record count.
    ASSERT_EQ(ApiWriteHistoryEntry(&admin, &entry, &status), 0) << Describe(status);
    ApiHistoryEntry missing = entry;
    // An id that matches no entry is an error, so an update never creates a row.
    missing.entryId = entry.entryId + 100;
    EXPECT_EQ(ApiWriteHistoryEntry(&admin, &missing, &status), API_MESSAGE_ERROR);
    ApiFreeStatusList(&status, 0);

    // Any user of the server reads the history; on PostgreSQL only administrators write it.
    const std::string reader = "qzis_reader_" + std::to_string(getpid());
    struct DropRole {
        const std::string& role;
        bool postgres;
        ~DropRole() {
            if (postgres)
                qz::testing::SqlAt(qz::testing::TestClusterConnInfo(),
                                   "DROP ROLE IF EXISTS " + role);
        }
    } dropRole{reader, backend_ == Backend::kPostgres};
    auto added = qz::platform::AddUser("alpha", reader, "read-pw");
    ASSERT_TRUE(added.ok) << added.message;
    ApiControl user = Control("alpha", reader, "read-pw");
    // The ordinary user reads the entry the administrator wrote; userName shows "admin".
    EXPECT_EQ(Query(user,
                    "SELECT operation, setupTitle, userName, host, outcome, started, ended, "
                    "records FROM qzhistory"),
              (std::vector<std::vector<std::string>>{{"install", "Service Desk", "admin", "db7",
                                                      "finished", "1000", "1010", "2222"}}));
    if (backend_ == Backend::kPostgres) {
        // With entryId 0 the write would create an entry, and on PostgreSQL a non-administrator
        // gets permission denied; taking the lease is refused the same way.
        ApiHistoryEntry forged = entry;
        forged.entryId = 0;
        EXPECT_EQ(ApiWriteHistoryEntry(&user, &forged, &status), API_MESSAGE_ERROR);
        EXPECT_NE(Describe(status).find("permission denied"), std::string::npos)
            << Describe(status);
        ApiLease lease = Lease(kTokenA, "h", 1);
        int32_t taken = 0;
        EXPECT_EQ(ApiTakeLease(&user, &lease, 60, nullptr, &taken, nullptr, &status),
                  API_MESSAGE_ERROR);
        ApiFreeStatusList(&status, 0);
    }
}

// A server made before servers had an identity gets one on first use.
TEST_F(SqliteServerTest, a_server_without_install_tables_gets_them_on_first_use) {
    // The four install tables are dropped directly through SQLite, so the server must recreate
    // them when first asked for its identity.
    MakeServer("old");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(EntryPath("old").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP TABLE qzidentity; DROP TABLE qzlease; DROP TABLE qzjournal;"
                           " DROP TABLE qzhistory",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    ApiControl control = Control("old");
    // Both buffers start empty, so the length and equality checks see only what the calls wrote;
    // the second call must return the identity the first created.
    char first[API_MAX_SERVER_ID] = "", again[API_MAX_SERVER_ID] = "";
    ApiStatusList status{};
    ASSERT_EQ(ApiGetServerId(&control, first, &status), 0) << Describe(status);
    ASSERT_EQ(ApiGetServerId(&control, again, &status), 0) << Describe(status);
    EXPECT_EQ(std::strlen(first), 32u);
    EXPECT_STREQ(first, again);
}

}  // namespace
