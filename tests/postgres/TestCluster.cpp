// Statements on the throwaway cluster as its superuser, and the databases a test makes there.
#include "TestCluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace qz::testing {

namespace {

struct ConnectionCloser {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};

std::string WithDatabase(const std::string& conninfo, const std::string& database) {
    // A keyword given twice takes its last value.
    return database.empty() ? conninfo : conninfo + " dbname='" + database + "'";
}

// The value of one keyword of a connection string ("" when it has none).
std::string Keyword(const std::string& conninfo, const std::string& keyword) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        std::string message = error ? error : "out of memory";
        PQfreemem(error);
        throw std::runtime_error("not a connection string (" + conninfo + "): " + message);
    }
    std::string value;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        if (option->keyword == keyword && option->val) value = option->val;
    }
    PQconninfoFree(options);
    return value;
}

void IgnoreNotice(void*, const char*) {}

}  // namespace

std::string TestClusterConnInfo() {
    const char* value = std::getenv("QZ_TEST_PG");
    return value ? value : "";
}

int PortOf(const std::string& conninfo) {
    const std::string port = Keyword(conninfo, "port");
    return port.empty() ? 0 : std::atoi(port.c_str());
}

void AdministerAsClusterSuperuser() {
    setenv("PGUSER", Keyword(TestClusterConnInfo(), "user").c_str(), 1);
}

std::string ClusterSql(const std::string& sql, const std::string& database) {
    const std::string conninfo = TestClusterConnInfo();
    if (conninfo.empty()) throw std::runtime_error("QZ_TEST_PG names no cluster");
    return SqlAt(WithDatabase(conninfo, database), sql);
}

std::string SqlAt(const std::string& conninfo, const std::string& sql) {
    std::unique_ptr<PGconn, ConnectionCloser> connection(PQconnectdb(conninfo.c_str()));
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        throw std::runtime_error("cannot reach the cluster: " +
                                 std::string(PQerrorMessage(connection.get())));
    }
    // DROP ... IF EXISTS tells of what was not there; nothing a test needs to read.
    PQsetNoticeProcessor(connection.get(), IgnoreNotice, nullptr);
    std::unique_ptr<PGresult, ResultClearer> result(PQexec(connection.get(), sql.c_str()));
    ExecStatusType state = PQresultStatus(result.get());
    if (state != PGRES_TUPLES_OK && state != PGRES_COMMAND_OK) {
        throw std::runtime_error(sql + ": " + PQresultErrorMessage(result.get()));
    }
    std::string rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            if (column) rows += '\t';
            rows += PQgetvalue(result.get(), row, column);
        }
        rows += '\n';
    }
    return rows;
}

ClusterScratch::~ClusterScratch() {
    try {
        RemoveAll();
    } catch (const std::exception&) {
        // The cluster may be the thing a test stopped; what it holds goes with it.
    }
}

std::string ClusterScratch::MakeDatabase(const std::string& hint) {
    static std::atomic<int> counter{0};
    std::string name = "qzt_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
    for (char c : hint) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    // A server's database name has at most 54 bytes: its roles are named after it.
    name = name.substr(0, 54);
    ClusterSql("CREATE DATABASE \"" + name + "\"");
    databases_.push_back(name);
    return name;
}

std::string ClusterScratch::SuperuserConnInfo(const std::string& database) {
    return WithDatabase(TestClusterConnInfo(), database);
}

std::string ClusterScratch::EntryConnInfo(const std::string& database) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(TestClusterConnInfo().c_str(), &error);
    if (!options) {
        std::string message = error ? error : "out of memory";
        PQfreemem(error);
        throw std::runtime_error("QZ_TEST_PG: " + message);
    }
    std::string conninfo;
    for (PQconninfoOption* option = options; option->keyword; ++option) {
        const std::string keyword = option->keyword;
        if (!option->val || keyword == "user" || keyword == "dbname" || keyword == "password") {
            continue;
        }
        conninfo += keyword + "=" + option->val + " ";
    }
    PQconninfoFree(options);
    return conninfo + "dbname=" + database;
}

void ClusterScratch::RemoveAll() {
    if (databases_.empty()) return;
    while (!databases_.empty()) {
        const std::string name = databases_.back();
        ClusterSql("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
        // A server's two roles are named after its database.
        ClusterSql("DROP ROLE IF EXISTS \"qz_" + name + "_admin\", \"qz_" + name + "_user\"");
        databases_.pop_back();
    }
    // Logins belong to the whole cluster; those left a member of no server go too, so that the
    // next test may give the same user another password. (Programs that make logins on the
    // cluster do not run at the same time: see qz_add_test.)
    const std::string orphans = ClusterSql(
        "SELECT quote_ident(rolname) FROM pg_roles r WHERE rolcanlogin AND NOT rolsuper AND "
        "rolname NOT LIKE 'pg\\_%' AND NOT EXISTS (SELECT 1 FROM pg_auth_members m WHERE "
        "m.member = r.oid)");
    size_t at = 0;
    for (size_t end; (end = orphans.find('\n', at)) != std::string::npos; at = end + 1) {
        try {
            ClusterSql("DROP ROLE IF EXISTS " + orphans.substr(at, end - at));
        } catch (const std::exception&) {
            // A login that owns something is not this test's: it stays.
        }
    }
}

}  // namespace qz::testing
