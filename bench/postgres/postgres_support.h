// What the PostgreSQL benchmarks share: a cluster to measure on, a connection for set-up
// statements, and the CPU time of the cluster's processes, which every timing adds to its own.
#ifndef QZ_BENCH_POSTGRES_SUPPORT_H
#define QZ_BENCH_POSTGRES_SUPPORT_H

#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bench_support.h"

namespace {

using qzbench::Quoted;
using qzbench::Shell;

// A cluster to measure on: QZ_TEST_PG's, or one of our own for the length of the run.
class Cluster {
  public:
    Cluster() {
        const char* given = std::getenv("QZ_TEST_PG");
        if (given && *given) {
            conninfo_ = given;
            return;
        }
        script_ = std::string(QZ_SOURCE_DIR) + "/tests/tools/pg_cluster.sh";
        state_ = "/tmp/qz-bench-cluster-" + std::to_string(getpid());
        bool ok = false;
        std::string out = Shell(Quoted(script_) + " start " + Quoted(state_) + " --no-tls", &ok);
        size_t at = out.find("QZ_TEST_PG='");
        if (!ok || at == std::string::npos) return;
        at += 12;
        conninfo_ = out.substr(at, out.find('\'', at) - at);
    }
    ~Cluster() {
        if (state_.empty()) return;
        bool ok = false;
        Shell(Quoted(script_) + " stop " + Quoted(state_), &ok);
    }
    const std::string& ConnInfo() const { return conninfo_; }

  private:
    std::string conninfo_, script_, state_;
};

struct Connection {
    PGconn* handle = nullptr;
    explicit Connection(const std::string& conninfo) : handle(PQconnectdb(conninfo.c_str())) {}
    ~Connection() { PQfinish(handle); }
    bool Ok() const { return PQstatus(handle) == CONNECTION_OK; }
    // The first value of the statement's first row; "" with a message on stderr on failure.
    std::string Value(const std::string& sql, bool* ok = nullptr) {
        PGresult* result = PQexec(handle, sql.c_str());
        ExecStatusType state = PQresultStatus(result);
        bool fine = state == PGRES_TUPLES_OK || state == PGRES_COMMAND_OK;
        std::string value =
            fine && PQntuples(result) > 0 && PQnfields(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        if (!fine) std::fprintf(stderr, "%s: %s", sql.c_str(), PQresultErrorMessage(result));
        PQclear(result);
        if (ok) *ok = fine;
        return value;
    }
};

// CPU seconds spent by the cluster's processes: the postmaster, its live children, and the
// children it has reaped (their time is added to the postmaster's children's time then).
class ClusterCpu {
  public:
    explicit ClusterCpu(const std::string& dataDirectory) {
        std::ifstream pidFile(dataDirectory + "/postmaster.pid");
        pidFile >> postmaster_;
    }
    bool Known() const { return postmaster_ > 0; }
    double Seconds() const {
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        long long ticks = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
            long long pid = std::stoll(name), parent = 0, user = 0, system = 0, childUser = 0,
                      childSystem = 0;
            if (!Read(entry.path() / "stat", parent, user, system, childUser, childSystem)) {
                continue;
            }
            if (pid == postmaster_) {
                ticks += user + system + childUser + childSystem;
            } else if (parent == postmaster_) {
                ticks += user + system;
            }
        }
        return static_cast<double>(ticks) / tick;
    }

  private:
    static bool Read(const std::filesystem::path& path, long long& parent, long long& user,
                     long long& system, long long& childUser, long long& childSystem) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name may hold blanks and parentheses: fields follow the last ')'.
        size_t close = text.rfind(')');
        if (close == std::string::npos) return false;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long long skip = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
        fields >> user >> system >> childUser >> childSystem;
        return static_cast<bool>(fields);
    }
    long long postmaster_ = 0;
};

}  // namespace

#endif
