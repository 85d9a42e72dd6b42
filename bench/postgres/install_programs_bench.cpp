// Records end to end, whole programs against whole programs: `qzsetup install` of a setup that
// carries N records of a 10-field form, into a server on PostgreSQL, against `psql \copy` of the
// same rows into a table of the same shape on the same cluster. Each side is a process of its own
// (ours logs in, checks the setup, takes its backup and journal, creates the form and imports the
// data file); CPU counts that process and every process of the cluster; rounds interleave, and
// after each the rows of both tables are compared. The setup is made once per size with `qzsetup
// create` from a SQLite source.
//   bench_postgres_install [RECORDS...]   (default 100000 1000000: QZ_BENCH_ROUNDS rounds of the
//   smallest count (3), one of the others; the cluster QZ_TEST_PG names, else one of its own)
// With QZ_BENCH_10M=1 it runs instead, once, the SQLite case at 10,000,000 records: `qzsetup
// create` and `qzsetup install` against the sqlite3 program's `.dump` of the source table and
// loading that dump into a new database, with the peak memory of each program (the data file is
// about 2.4 GB; the run takes several minutes and about 15 GB of /tmp).
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "postgres_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFields = 10;  // the request ID and nine data fields
constexpr const char* kPassword = "bench-secret";
constexpr const char* kPackingList = "Bench Records";
constexpr int kSourcePort = 2020;
constexpr int kTargetPort = 2021;

std::string ColumnList() {
    std::string columns = "C1";
    for (int i = 1; i < kFields; ++i) columns += ", C" + std::to_string(600 + i);
    return columns;
}

// The form and the packing list that carries it.
std::string DefinitionText() {
    std::string text = "begin schema\n   name           : Bench\n   schema-type    : 1\n";
    for (int i = 0; i < kFields; ++i) {
        int id = i == 0 ? 1 : 600 + i;
        int datatype = i % 3 == 2 ? 2 : 4;
        text += "   field {\n      id          : " + std::to_string(id) +
                "\n      name        : Field " + std::to_string(id) +
                "\n      datatype    : " + std::to_string(datatype) + "\n   }\n";
    }
    text += "end\n";
    text += std::string("begin container\n   name           : ") + kPackingList +
            "\n   container-type : 3\n   reference      : 2\\Bench\nend\n";
    return text;
}

std::string Value(long long record, int field) {
    return field % 3 == 2 ? std::to_string(record * 7 + field)
                          : "value " + std::to_string(record) + " of field " +
                                std::to_string(field) + " caf\xe9";
}

// The records as a data file for the source, written a record at a time; with a TSV path, the
// same rows as psql's \copy reads them (UTF-8, as the server stores the Latin-1 text). The data
// file's size in bytes.
long long WriteRecords(long long count, const std::string& dataPath, const std::string& tsvPath) {
    std::ofstream data(dataPath, std::ios::binary);
    std::ofstream tsv;
    if (!tsvPath.empty()) tsv.open(tsvPath, std::ios::binary);
    std::string text = "begin records\n   form           : Bench\n   fields         : 1\\";
    for (int i = 1; i < kFields; ++i) text += std::to_string(600 + i) + "\\";
    text += "\n";
    long long size = 0;
    std::string line;
    char id[32];
    for (long long r = 1; r <= count; ++r) {
        std::snprintf(id, sizeof id, "%015lld", r);
        text += "   record         : ";
        text += id;
        line = id;
        for (int i = 1; i < kFields; ++i) {
            std::string value = Value(r, i);
            text += '\t';
            text += value;
            if (i % 3 != 2) value.replace(value.size() - 1, 1, "\xc3\xa9");
            line += '\t';
            line += value;
        }
        text += '\n';
        line += '\n';
        if (tsv.is_open()) tsv.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (text.size() > (1 << 20)) {
            data.write(text.data(), static_cast<std::streamsize>(text.size()));
            size += static_cast<long long>(text.size());
            text.clear();
        }
    }
    text += "end\n";
    data.write(text.data(), static_cast<std::streamsize>(text.size()));
    size += static_cast<long long>(text.size());
    if (!data || (tsv.is_open() && !tsv)) throw std::runtime_error("cannot write the records");
    return size;
}

std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder the benchmark works in, its servers and its installer state; the programs find them
// through the environment.
class Work {
  public:
    Work() {
        char folder[] = "/tmp/qz-bench-install-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        root_ = folder;
        setenv("QZ_SERVER_DIR", (root_ / "servers").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        fs::create_directories(root_ / "servers");
        fs::create_directories(root_ / "program");
        const fs::path bin = fs::path(QZ_SETUP_PROGRAM).parent_path();
        for (const char* name : {"qzapi60.dll", "qzrpc60.dll", "qzutl60.dll", "qzcatalog_eng.dll",
                                 "QZInstaller.dat"}) {
            if (fs::exists(bin / name)) {
                fs::copy_file(bin / name, root_ / "program" / name,
                              fs::copy_options::overwrite_existing);
            } else {
                std::ofstream(root_ / "program" / name) << "stand-in for " << name << "\n";
            }
        }
        std::ofstream(root_ / "password") << kPassword << "\n";
    }
    ~Work() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    fs::path Path(const std::string& name) const { return root_ / name; }

    // Runs a program that must succeed, its output into `out`; fails with that output.
    qzbench::Sample Run(const std::vector<std::string>& argv, const std::string& out = "",
                        bool password = true) const {
        bool ok = false;
        const std::string output = out.empty() ? Path("last.out").string() : out;
        qzbench::Sample sample =
            qzbench::TimeProgram(argv, output, &ok, password ? Path("password").string() : "");
        if (!ok) {
            throw std::runtime_error(argv[0] + " " + argv[1] + " failed:\n" + FileText(output));
        }
        return sample;
    }

    // A server of the stand-in platform; in PostgreSQL when `conninfo` is given.
    void MakeServer(const std::string& name, int port, const std::string& conninfo = "") const {
        fs::remove(root_ / "servers" / (name + ".qzdb"));
        fs::remove(root_ / "servers" / (name + ".qzpg"));
        std::vector<std::string> argv = {QZ_SERVER_PROGRAM, "create", name};
        if (!conninfo.empty()) argv.insert(argv.end(), {"--postgres", conninfo});
        argv.insert(argv.end(),
                    {"--port", std::to_string(port), "--admin", "Bench", "--password-stdin"});
        Run(argv);
    }

    // The source with the form and its records, and a setup of them made by `qzsetup create`;
    // the setup folder's path and the create's own sample.
    std::string MakeSetup(const std::string& records, int targetPort,
                          qzbench::Sample* create = nullptr) const {
        MakeServer("bench_source", kSourcePort);
        std::ofstream(Path("definitions.def"), std::ios::binary) << DefinitionText();
        Run({QZ_SERVER_PROGRAM, "import", "bench_source", Path("definitions.def").string()});
        Run({QZ_SERVER_PROGRAM, "import", "bench_source", records, "128"}, "", false);
        const std::string out = Path("create.out").string();
        qzbench::Sample made = Run({QZ_SETUP_PROGRAM,
                                    "create",
                                    "--server",
                                    "bench_source",
                                    "--port",
                                    std::to_string(kSourcePort),
                                    "--user",
                                    "Bench",
                                    "--password-stdin",
                                    "--packing-list",
                                    kPackingList,
                                    "--data",
                                    "2:Bench",
                                    "--target-server",
                                    "bench_target",
                                    "--target-port",
                                    std::to_string(targetPort),
                                    "--target-user",
                                    "Bench",
                                    "--program-folder",
                                    Path("program").string(),
                                    "--yes"},
                                   out);
        if (create) *create = made;
        const std::string setup = LastLine(out);
        if (setup.empty() || !fs::is_directory(setup)) {
            throw std::runtime_error("qzsetup create named no setup folder:\n" + FileText(out));
        }
        return setup;
    }

  private:
    fs::path root_;
};

// Rows of a form's table or the peer's as one digest and a count, to compare the two.
std::string RowsDigest(Connection& connection, const std::string& table) {
    bool ok = false;
    const std::string digest =
        connection.Value("SELECT count(*) || ' ' || coalesce(md5(string_agg(concat_ws(E'\\t', " +
                             ColumnList() + "), E'\\n' ORDER BY C1)), '') FROM " + table,
                         &ok);
    if (!ok) throw std::runtime_error("cannot read the rows of " + table);
    return digest;
}

int PostgresRuns(const std::vector<long long>& counts) {
    Cluster cluster;
    if (cluster.ConnInfo().empty()) {
        std::fprintf(stderr, "bench_postgres_install: no PostgreSQL cluster (QZ_TEST_PG)\n");
        return 1;
    }
    Connection super(cluster.ConnInfo());
    if (!super.Ok()) {
        std::fprintf(stderr, "bench_postgres_install: %s", PQerrorMessage(super.handle));
        return 1;
    }
    PQsetNoticeProcessor(
        super.handle, [](void*, const char*) {}, nullptr);
    const std::string superuser = PQuser(super.handle);
    // A server in PostgreSQL has the cluster's port as its own.
    const int clusterPort = std::atoi(PQport(super.handle));
    setenv("PGUSER", superuser.c_str(), 1);
    ClusterCpu clusterCpu(super.Value("SHOW data_directory"));
    if (!clusterCpu.Known()) {
        std::fprintf(stderr, "bench_postgres_install: the cluster's postmaster is not known\n");
        return 1;
    }
    auto clusterSeconds = [&] { return clusterCpu.Seconds(); };
    const std::string prefix = "qzbi_" + std::to_string(getpid());
    int databases = 0;
    std::vector<std::string> made;
    auto newDatabase = [&] {
        const std::string name = prefix + "_" + std::to_string(++databases);
        bool ok = false;
        super.Value("CREATE DATABASE " + name, &ok);
        if (!ok) throw std::runtime_error("cannot create database " + name);
        made.push_back(name);
        return name;
    };
    auto dropDatabase = [&](const std::string& name) {
        super.Value("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        super.Value("DROP ROLE IF EXISTS qz_" + name + "_admin, qz_" + name + "_user");
    };
    auto conninfo = [&](const std::string& database) {
        return cluster.ConnInfo() + " dbname=" + database;
    };

    int status = 0;
    try {
        Work work;
        // The peer's table has the form's table's columns, types and key: the form is laid out
        // by a server of its own, and the table copied beside it.
        const std::string peerDatabase = newDatabase();
        work.MakeServer("bench_peer", clusterPort, conninfo(peerDatabase));
        std::ofstream(work.Path("form.def"), std::ios::binary) << DefinitionText();
        work.Run({QZ_SERVER_PROGRAM, "import", "bench_peer", work.Path("form.def").string()});
        Connection peer(conninfo(peerDatabase));
        PQsetNoticeProcessor(
            peer.handle, [](void*, const char*) {}, nullptr);
        const std::string formTable =
            "qz.T" + peer.Value("SELECT schemaId FROM qz.qzschema WHERE name = 'Bench'");
        bool ok = false;
        peer.Value("CREATE TABLE public.peer (LIKE " + formTable + " INCLUDING ALL)", &ok);
        if (!ok) throw std::runtime_error("cannot create the peer's table");
        const std::string psqlTarget = conninfo(peerDatabase) + " user=" + superuser;

        for (size_t c = 0; c < counts.size(); ++c) {
            const long long count = counts[c];
            const std::string records = work.Path("records.qzx").string();
            const std::string tsv = work.Path("rows.tsv").string();
            const long long bytes = WriteRecords(count, records, tsv);
            const std::string setup = work.MakeSetup(records, clusterPort);
            fs::remove(records);
            const int rounds = c == 0 ? qzbench::Rounds(3) : 1;
            const double megabytes = static_cast<double>(bytes) / 1e6;
            std::string peerRows;
            bool same = true;
            long oursPeak = 0, peerPeak = 0;

            auto ours = [&] {
                // A target made afresh each round, not timed.
                const std::string database = newDatabase();
                work.MakeServer("bench_target", clusterPort, conninfo(database));
                const double clusterBefore = clusterSeconds();
                qzbench::Sample sample =
                    work.Run({QZ_SETUP_PROGRAM, "install", setup, "--password-stdin"},
                             work.Path("install.out").string());
                sample.cpu += clusterSeconds() - clusterBefore;
                oursPeak = std::max(oursPeak, sample.peak_kilobytes);
                Connection target(conninfo(database));
                const std::string table =
                    "qz.T" + target.Value("SELECT schemaId FROM qz.qzschema WHERE name = 'Bench'");
                const std::string rows = RowsDigest(target, table);
                if (!peerRows.empty() && rows != peerRows) same = false;
                if (peerRows.empty()) peerRows = rows;
                PQfinish(target.handle);
                target.handle = nullptr;
                dropDatabase(database);
                return sample;
            };
            auto theirs = [&] {
                peer.Value("TRUNCATE public.peer");
                const double clusterBefore = clusterSeconds();
                qzbench::Sample sample =
                    work.Run({"psql", "-X", "-q", psqlTarget, "-c",
                              "\\copy public.peer (" + ColumnList() + ") FROM '" + tsv + "'"},
                             "", false);
                sample.cpu += clusterSeconds() - clusterBefore;
                peerPeak = std::max(peerPeak, sample.peak_kilobytes);
                const std::string rows = RowsDigest(peer, "public.peer");
                if (!peerRows.empty() && rows != peerRows) same = false;
                if (peerRows.empty()) peerRows = rows;
                return sample;
            };
            auto [ourRuns, peerRuns] = qzbench::Interleave(rounds, ours, theirs);
            std::printf(
                "records: %lld of %d fields (a %.1f MB data file), %d round(s), whole programs; "
                "CPU is the program's and the cluster's; %s\n",
                count, kFields, megabytes, rounds,
                same ? "the target's rows equal the peer's"
                     : "the target's rows DIFFER from the "
                       "peer's");
            const std::string size = count >= 1000000 ? std::to_string(count / 1000000) + "M"
                                                      : std::to_string(count / 1000) + "k";
            qzbench::Report("PostgreSQL qzsetup install " + size + " records (programs)",
                            "psql \\copy from", megabytes, ourRuns, peerRuns);
            std::printf("  peak memory: qzsetup install %.1f MB, psql %.1f MB\n", oursPeak / 1024.0,
                        peerPeak / 1024.0);
            fs::remove_all(setup);
            fs::remove(tsv);
            if (!same) status = 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_postgres_install: %s\n", error.what());
        status = 1;
    }
    for (const std::string& database : made) dropDatabase(database);
    super.Value("DROP ROLE IF EXISTS bench");
    return status;
}

// One round at 10M records into SQLite, with every program's peak memory.
int SqliteTenMillion() {
    const long long count = 10'000'000;
    try {
        Work work;
        const std::string records = work.Path("records.qzx").string();
        const long long bytes = WriteRecords(count, records, "");
        qzbench::Sample create{};
        const std::string setup = work.MakeSetup(records, kTargetPort, &create);
        fs::remove(records);
        work.MakeServer("bench_target", kTargetPort);
        const qzbench::Sample install =
            work.Run({QZ_SETUP_PROGRAM, "install", setup, "--password-stdin"},
                     work.Path("install.out").string());
        fs::remove_all(setup);

        const fs::path source = work.Path("servers") / "bench_source.qzdb";
        const fs::path target = work.Path("servers") / "bench_target.qzdb";
        const std::string tableSql = "SELECT 'T' || schemaId FROM qzschema WHERE name = 'Bench'";
        bool ok = false;
        std::string table =
            Shell("sqlite3 " + Quoted(source.string()) + " " + Quoted(tableSql), &ok);
        while (!table.empty() && (table.back() == '\n' || table.back() == '\r')) table.pop_back();
        if (!ok || table.empty()) throw std::runtime_error("the source's form table is not known");
        const std::string dump = work.Path("dump.sql").string();
        const std::string loaded = work.Path("loaded.db").string();
        const qzbench::Sample dumped =
            work.Run({"sqlite3", source.string(), ".dump " + table}, dump, false);
        const qzbench::Sample load = work.Run({"sqlite3", loaded, ".read " + dump}, "", false);
        fs::remove(dump);

        // The rows as both sides hold them; the same digest the PostgreSQL runs compare.
        const std::string digest =
            "SELECT count(*), sum(length(C1) + length(C601) + length(C602)"
            " + length(C603) + length(C609)) FROM ";
        const std::string ourTable =
            Shell("sqlite3 " + Quoted(target.string()) + " " + Quoted(tableSql), &ok);
        const std::string oursRows =
            Shell("sqlite3 " + Quoted(target.string()) + " " +
                      Quoted(digest + ourTable.substr(0, ourTable.find('\n'))),
                  &ok);
        const std::string peerRows =
            Shell("sqlite3 " + Quoted(loaded) + " " + Quoted(digest + table), &ok);
        const bool same = ok && oursRows == peerRows;
        const double megabytes = static_cast<double>(bytes) / 1e6;
        std::printf(
            "records: %lld of %d fields (a %.1f MB data file), one round, whole programs; "
            "%s\n",
            count, kFields, megabytes,
            same ? "the target's rows equal the peer's (count and lengths)"
                 : "the target's rows DIFFER from the peer's");
        const qzbench::Medians ours{create.wall + install.wall, create.cpu + install.cpu,
                                    std::max(create.peak_kilobytes, install.peak_kilobytes)};
        const qzbench::Medians peer{dumped.wall + load.wall, dumped.cpu + load.cpu,
                                    std::max(dumped.peak_kilobytes, load.peak_kilobytes)};
        qzbench::Report("create + install 10M records (SQLite, programs)", "sqlite3 .dump + load",
                        megabytes, ours, peer);
        std::printf(
            "  create %.2f s wall %.2f s CPU peak %.1f MB; install %.2f s wall %.2f s CPU "
            "peak %.1f MB\n",
            create.wall, create.cpu, create.peak_kilobytes / 1024.0, install.wall, install.cpu,
            install.peak_kilobytes / 1024.0);
        std::printf("  sqlite3 .dump %.2f s wall peak %.1f MB; load %.2f s wall peak %.1f MB\n",
                    dumped.wall, dumped.peak_kilobytes / 1024.0, load.wall,
                    load.peak_kilobytes / 1024.0);
        return same ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_postgres_install: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* tenMillion = std::getenv("QZ_BENCH_10M");
    if (tenMillion && std::strcmp(tenMillion, "1") == 0) return SqliteTenMillion();
    std::vector<long long> counts;
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoll(argv[i]));
    if (counts.empty()) counts = {100000, 1000000};
    for (long long count : counts) {
        if (count <= 0) {
            std::fprintf(stderr, "usage: bench_postgres_install [RECORDS...]\n");
            return 2;
        }
    }
    return PostgresRuns(counts);
}
