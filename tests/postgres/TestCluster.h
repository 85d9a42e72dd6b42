// The throwaway PostgreSQL cluster of a test run (QZ_TEST_PG): a database of its own per server a
// test makes, removed with the roles the test made.
#ifndef QZ_TESTS_POSTGRES_TESTCLUSTER_H
#define QZ_TESTS_POSTGRES_TESTCLUSTER_H

#include <string>
#include <vector>

namespace qz::testing {

// QZ_TEST_PG, or "" when no cluster was started for this run.
std::string TestClusterConnInfo();

// The port a connection string names (0 when it names none).
int PortOf(const std::string& conninfo);

// The tools administer a server on PostgreSQL as libpq's default user: makes that the cluster's
// superuser for this process and the programs it starts (PGUSER).
void AdministerAsClusterSuperuser();

// A statement on the cluster as its superuser, in database `database` ("" for the one QZ_TEST_PG
// names). Rows come one a line, values tab-separated; a failure throws with the server's message.
std::string ClusterSql(const std::string& sql, const std::string& database = "");
// The same on the connection `conninfo` names.
std::string SqlAt(const std::string& conninfo, const std::string& sql);

// Databases a test makes on the cluster; the destructor drops every one, whatever connections are
// still open to them.
class ClusterScratch {
  public:
    ClusterScratch() = default;
    ClusterScratch(const ClusterScratch&) = delete;
    ClusterScratch& operator=(const ClusterScratch&) = delete;
    ~ClusterScratch();

    // An empty database with a name unique to this process; its name.
    std::string MakeDatabase(const std::string& hint);
    // The connection strings of a database: as the superuser, and without a user (what a server
    // entry holds).
    static std::string SuperuserConnInfo(const std::string& database);
    static std::string EntryConnInfo(const std::string& database);
    void RemoveAll();

  private:
    std::vector<std::string> databases_;
};

}  // namespace qz::testing

#endif
