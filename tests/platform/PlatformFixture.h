// A fresh server folder per test on each kind of server database, and small helpers that call the
// client API as the programs do.
#ifndef QZ_TESTS_PLATFORM_PLATFORMFIXTURE_H
#define QZ_TESTS_PLATFORM_PLATFORMFIXTURE_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "QzServerAdmin.h"
#include "TempFolder.h"
#include "TestCluster.h"
#include "qzapi.h"

// The regular form "R" of the record tests: the request ID, a text, an integer, a real and a
// second text.
inline constexpr char kRecordForm[] =
    "begin schema\n"
    "   name           : R\n"
    "   field {\n      id          : 1\n      name        : Request ID\n      datatype    : 4\n   "
    "}\n"
    "   field {\n      id          : 600\n      name        : Text\n      datatype    : 4\n   }\n"
    "   field {\n      id          : 601\n      name        : Count\n      datatype    : 2\n   }\n"
    "   field {\n      id          : 602\n      name        : Amount\n      datatype    : 3\n   }\n"
    "   field {\n      id          : 603\n      name        : Other\n      datatype    : 4\n   }\n"
    "end\n";

// A run of the qzserver program: its exit status and what it wrote to both outputs.
struct ToolRun {
    int exitCode;
    std::string output;
};

// Runs qzserver (from $QZ_BIN_DIR) with the arguments, `input` and a line break as its input.
ToolRun RunQzServer(const std::string& arguments, const std::string& input = "");

// The kinds of database a server lives on; every test of BackendTest runs on each.
enum class Backend { kSqlite, kPostgres };

// The backends this run can reach: PostgreSQL when QZ_TEST_PG names a cluster.
std::vector<Backend> TestBackends();
std::string BackendName(const ::testing::TestParamInfo<Backend>& info);
void PrintTo(Backend backend, std::ostream* out);

// A server folder of its own per test; servers on `backend_` (SQLite unless a subclass says).
class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A server with user "admin", password "secret". On PostgreSQL it has a database of its own
    // on the test cluster, and its port is the cluster's (see Port).
    void MakeServer(const std::string& name, int port = 1999);
    // The port of a server made with `port`: on PostgreSQL the port a user types is the
    // cluster's.
    int Port(int port) const;
    // qzserver's arguments that create server `name` on this test's backend; the password comes
    // from standard input.
    std::string CreateArguments(const std::string& name, int port, const std::string& admin);
    // The server entry that names server `name`.
    std::string EntryPath(const std::string& name) const;
    ApiControl Control(const std::string& server, const std::string& user = "admin",
                       const std::string& password = "secret");

    // Rows of a query as text ("" for NULL), with the call's result and status texts.
    std::vector<std::vector<std::string>> Query(const ApiControl& control, const std::string& sql,
                                                int32_t* result = nullptr,
                                                std::string* messages = nullptr);
    std::string Export(const ApiControl& control, uint32_t kind, const std::string& name,
                       std::string* messages = nullptr);
    // Returns the call's result; messages gets every entry as "type number text (appended)".
    int32_t Import(const ApiControl& control, const std::string& text, uint32_t options,
                   std::string* messages = nullptr, uint32_t kind = 0,
                   const std::string& name = "");
    std::string AdminSql(const std::string& server, const std::string& sql);

    static std::string Describe(const ApiStatusList& status);

    Backend backend_ = Backend::kSqlite;
    qz::test::TempFolder serverFolder_{"qz-platform"};
    std::string folder_;
    qz::testing::ClusterScratch scratch_;
};

// The platform's tests that every backend must pass alike, run once per backend.
class BackendTest : public PlatformTest, public ::testing::WithParamInterface<Backend> {
  protected:
    void SetUp() override {
        backend_ = GetParam();
        PlatformTest::SetUp();
    }
};

// Tests of what only a server on SQLite has (its file, its dialect).
class SqliteServerTest : public PlatformTest {};

#endif
