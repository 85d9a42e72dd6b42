// Times the import and export of a 10-field form's records through the client API into a server
// on PostgreSQL against `psql \copy` of the same rows into and out of a table of the same shape on
// the same cluster. Time counts both sides: this process (or psql) and the cluster's processes.
// Usage: bench_postgres [RECORDS...]   (default 100000 1000000; QZ_BENCH_ROUNDS rounds of the
// smallest count, one of the others). Uses the cluster QZ_TEST_PG names, else starts one with
// tests/tools/pg_cluster.sh.
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "postgres_support.h"
#include "qzapi.h"

namespace fs = std::filesystem;

namespace {

// The record ID counts as field 0, with ID 1; the other nine take IDs 601 to 609, and columns C1
// and C601 to C609 follow that numbering.
constexpr int kFields = 10;  // the request ID and nine data fields

// A point in time by both clocks, this process's CPU and the cluster's together.
struct Clock {
    // Held by reference, so the ClusterCpu must outlive the Clock; in main both live until the
    // end.
    const ClusterCpu& cluster;
    qzbench::Sample Now() const {
        qzbench::Sample now;
        now.wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        // CPU is this process's seconds plus whatever cluster.Seconds() reports, so a Sample's cpu
        // covers client and server work in one number.
        now.cpu = qzbench::ProcessCpuSeconds() + cluster.Seconds();
        return now;
    }
    // Returns elapsed wall and CPU since start as a Sample; peak_kilobytes is left as Now() set
    // it, and callers overwrite it when it matters.
    qzbench::Sample Since(const qzbench::Sample& start) const {
        qzbench::Sample now = Now();
        now.wall -= start.wall;
        now.cpu -= start.cpu;
        return now;
    }
};

// This process's resident memory now and at its peak since the last ResetPeak, in kilobytes.
long StatusKilobytes(const char* key) {
    // Reads the line whose text starts with key, such as "VmHWM:", and parses the number after it;
    // atol skips the padding and stops at " kB". A missing key or unreadable file gives 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    }
    return 0;
}
void ResetPeak() {
    // On Linux, writing 5 to clear_refs resets the peak resident size, so the next VmHWM reading
    // covers only the work that follows.
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string FormText() {
    // Field i gets datatype 2 when i % 3 == 2 (fields 603, 606, 609) and 4 otherwise; Value writes
    // numbers for exactly those fields, so the two rules must stay in step.
    std::string text = "begin schema\n   name           : Bench\n   schema-type    : 1\n";
    for (int i = 0; i < kFields; ++i) {
        int id = i == 0 ? 1 : 600 + i;
        int datatype = i % 3 == 2 ? 2 : 4;
        text += "   field {\n      id          : " + std::to_string(id) +
                "\n      name        : Field " + std::to_string(id) +
                "\n      datatype    : " + std::to_string(datatype) + "\n   }\n";
    }
    return text + "end\n";
}

// Numeric fields get record*7+field, e.g. record 5, field 2 gives 37; the others get text such as
// "value 5 of field 1 caf" followed by one Latin-1 byte.
std::string Value(long long record, int field) {
    return field % 3 == 2 ? std::to_string(record * 7 + field)
                          : "value " + std::to_string(record) + " of field " +
                                std::to_string(field) + " caf\xe9";
}

// The records as the client API takes them, and the same rows as psql's \copy reads them (UTF-8,
// as the server stores the Latin-1 text).
void WriteRows(long long count, std::string& text, const std::string& tsvPath) {
    // The fields line lists 1\601\...\609\, each followed by a backslash; every record line then
    // carries the ID and nine tab-separated values in that order.
    text = "begin records\n   form           : Bench\n   fields         : 1\\";
    for (int i = 1; i < kFields; ++i) text += std::to_string(600 + i) + "\\";
    text += "\n";
    std::ofstream tsv(tsvPath, std::ios::binary);
    std::string line;
    char id[32];
    for (long long r = 1; r <= count; ++r) {
        // IDs are zero-padded to 15 digits (42 becomes 000000000000042), so sorting them as text
        // gives record order, which the export comparison and ORDER BY C1 rely on.
        std::snprintf(id, sizeof id, "%015lld", r);
        text += "   record         : ";
        text += id;
        line = id;
        for (int i = 1; i < kFields; ++i) {
            std::string value = Value(r, i);
            text += '\t';
            text += value;
            // Only text fields end in the Latin-1 byte; it is swapped for its two-byte UTF-8 form
            // after the API text has taken the original value, so the two outputs differ only in
            // that byte.
            if (i % 3 != 2) value.replace(value.size() - 1, 1, "\xc3\xa9");
            line += '\t';
            line += value;
        }
        text += '\n';
        line += '\n';
        tsv.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
    text += "end\n";
}

// Results 0 and 1 pass and 2 or more fail; the status list is freed either way, so the same
// ApiStatusList can be reused for the next call.
bool Check(int32_t result, ApiStatusList& status, const char* what) {
    bool ok = result < 2;
    if (!ok) {
        std::fprintf(stderr, "%s failed:", what);
        for (uint32_t i = 0; i < status.numItems; ++i) {
            std::fprintf(
                stderr, " %s (%s)", status.statusList[i].messageText,
                status.statusList[i].appendedText ? status.statusList[i].appendedText : "");
        }
        std::fprintf(stderr, "\n");
    }
    ApiFreeStatusList(&status, 0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> counts;
    // atoll gives 0 for text that isn't a number, so such arguments fall into the usage error
    // below, as do negative counts.
    for (int i = 1; i < argc; ++i) counts.push_back(std::atoll(argv[i]));
    if (counts.empty()) counts = {100000, 1000000};
    for (long long count : counts) {
        if (count <= 0) {
            std::fprintf(stderr, "usage: bench_postgres [RECORDS...]\n");
            return 2;
        }
    }

    Cluster cluster;
    if (cluster.ConnInfo().empty()) {
        std::fprintf(stderr, "bench_postgres: no PostgreSQL cluster (QZ_TEST_PG, pg_cluster.sh)\n");
        return 1;
    }
    Connection super(cluster.ConnInfo());
    if (!super.Ok()) {
        std::fprintf(stderr, "bench_postgres: %s", PQerrorMessage(super.handle));
        return 1;
    }
    // The process ID in the name keeps concurrent runs on one cluster from sharing a database.
    const std::string database = "qzbench_" + std::to_string(getpid());
    bool ok = false;
    super.Value("CREATE DATABASE " + database, &ok);
    if (!ok) return 1;
    const std::string superuser = PQuser(super.handle);
    // The notice processor discards the server's notices, such as those from DROP ... IF EXISTS at
    // cleanup, so they don't mix with the report.
    PQsetNoticeProcessor(
        super.handle, [](void*, const char*) {}, nullptr);
    const std::string dataDirectory = super.Value("SHOW data_directory");
    ClusterCpu clusterCpu(dataDirectory);
    if (!clusterCpu.Known()) {
        std::fprintf(stderr, "bench_postgres: cannot read %s/postmaster.pid\n",
                     dataDirectory.c_str());
        return 1;
    }
    Clock clock{clusterCpu};
    const std::string databaseConnInfo = cluster.ConnInfo() + " dbname=" + database;

    // mkdtemp fills in the XXXXXX in place; the server directory and every temporary file of the
    // run live under this folder, removed at the end.
    char folder[] = "/tmp/qz-bench-pg-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("QZ_SERVER_DIR", folder, 1);
    setenv("PGUSER", superuser.c_str(), 1);
    // The programs are found in a bin folder beside the executable's parent, e.g.
    // /x/bench/bench_postgres gives /x/bin.
    const std::string bin =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
    // Status stays 1 unless the server is created and the form imported; only then is it set to 0,
    // so early failures still report an error after cleanup.
    int status = 1;
    {
        Shell("echo secret | " + Quoted(bin + "/qzserver") + " create bench --postgres " +
                  Quoted(databaseConnInfo) + " --port " + PQport(super.handle) +
                  " --admin bench_admin --password-stdin >&2",
              &ok);
        Connection server(databaseConnInfo);
        ApiControl control{};
        std::strcpy(control.user, "bench_admin");
        std::strcpy(control.password, "secret");
        std::strcpy(control.server, "bench");
        ApiStatusList apiStatus{};
        if (ok && server.Ok() &&
            Check(ApiImportDefinitions(&control, nullptr, FormText().c_str(), 0, &apiStatus),
                  apiStatus, "form import")) {
            // With search_path on qz, the unqualified qzschema resolves; the form's table is named
            // T followed by its schemaId.
            server.Value("SET search_path = qz");
            const std::string table =
                "T" + server.Value("SELECT schemaId FROM qzschema WHERE name = 'Bench'");
            // The peer's table has the form's table's columns, types and key.
            server.Value("CREATE TABLE public.peer (LIKE qz." + table + " INCLUDING ALL)");
            std::string columns = "C1";
            for (int i = 1; i < kFields; ++i) columns += ", C" + std::to_string(600 + i);
            ApiExportItem item{};
            item.itemType = API_ITEM_RECORDS;
            std::strcpy(item.itemName, "Bench");
            ApiExportItemList items{1, &item};
            status = 0;
            const std::string tsv = std::string(folder) + "/rows.tsv";
            const std::string out = std::string(folder) + "/out.tsv";
            const std::string psqlTarget = databaseConnInfo + " user=" + superuser;
            // The loop stops at the first count whose run sets status, but cleanup below still
            // runs.
            for (size_t c = 0; c < counts.size() && status == 0; ++c) {
                const long long count = counts[c];
                std::string text;
                WriteRows(count, text, tsv);
                // Only the first count gets qzbench::Rounds(3) rounds; every later count is timed
                // once.
                const int rounds = c == 0 ? qzbench::Rounds(3) : 1;
                const double megabytes = static_cast<double>(text.size()) / 1e6;
                long importExtra = 0, exportExtra = 0;
                bool same = true;
                // Truncating before each round lets every import start from an empty table; under
                // API_IMPORT_DUP_REJECT, a second round into filled rows would meet duplicates.
                auto ours_import = [&] {
                    server.Value("TRUNCATE qz." + table);
                    ResetPeak();
                    const long before = StatusKilobytes("VmRSS:");
                    qzbench::Sample start = clock.Now();
                    int32_t result = ApiImportDefinitions(&control, &items, text.c_str(),
                                                          API_IMPORT_DUP_REJECT, &apiStatus);
                    qzbench::Sample taken = clock.Since(start);
                    // Peak minus the resident size before the call is kept as the largest over
                    // rounds; the input text is already resident, so it is left out.
                    importExtra = std::max(importExtra, StatusKilobytes("VmHWM:") - before);
                    if (!Check(result, apiStatus, "record import")) status = 1;
                    return taken;
                };
                auto peer_import = [&] {
                    server.Value("TRUNCATE public.peer");
                    qzbench::Sample start = clock.Now();
                    bool done = false;
                    qzbench::Sample child = qzbench::TimeProgram(
                        {"psql", "-X", "-q", psqlTarget, "-c",
                         "\\copy public.peer (" + columns + ") FROM '" + tsv + "'"},
                        "", &done);
                    qzbench::Sample taken = clock.Since(start);
                    // psql runs as a child, outside ProcessCpuSeconds, so its CPU is added to the
                    // client and cluster time.
                    taken.cpu += child.cpu;
                    taken.peak_kilobytes = child.peak_kilobytes;
                    if (!done) status = 1;
                    return taken;
                };
                // The same records as a data file, imported by a whole program that reads it in
                // pieces, against psql, a whole program too.
                const std::string dataFile = std::string(folder) + "/records.qzx";
                std::ofstream(dataFile, std::ios::binary) << text;
                long toolPeak = 0;
                auto tool_import = [&] {
                    server.Value("TRUNCATE qz." + table);
                    qzbench::Sample start = clock.Now();
                    bool done = false;
                    qzbench::Sample child = qzbench::TimeProgram(
                        {bin + "/qzserver", "import", "bench", dataFile, "128"}, "", &done);
                    qzbench::Sample taken = clock.Since(start);
                    taken.cpu += child.cpu;
                    taken.peak_kilobytes = child.peak_kilobytes;
                    toolPeak = std::max(toolPeak, child.peak_kilobytes);
                    if (!done) status = 1;
                    return taken;
                };
                // The program runs go first and leave the form's table filled; ours_import
                // truncates it again before its own rounds.
                auto [toolImport, toolPeer] = qzbench::Interleave(rounds, tool_import, peer_import);
                // The data file is needed only by tool_import, so it is removed before the export
                // runs.
                fs::remove(dataFile);
                auto ours_export = [&] {
                    ResetPeak();
                    const long before = StatusKilobytes("VmRSS:");
                    qzbench::Sample start = clock.Now();
                    char* exported = nullptr;
                    int32_t result = ApiExportDefinitions(&control, &items, nullptr, 0, nullptr,
                                                          &exported, &apiStatus);
                    qzbench::Sample taken = clock.Since(start);
                    exportExtra = std::max(exportExtra, StatusKilobytes("VmHWM:") - before);
                    if (!Check(result, apiStatus, "record export")) status = 1;
                    // The export must match the imported text byte for byte; a null export also
                    // counts as different, and one mismatch in any round marks the count.
                    same = same && exported && text == exported;
                    ApiFreeText(exported);
                    return taken;
                };
                auto peer_export = [&] {
                    qzbench::Sample start = clock.Now();
                    bool done = false;
                    qzbench::Sample child = qzbench::TimeProgram(
                        {"psql", "-X", "-q", psqlTarget, "-c",
                         "\\copy (SELECT " + columns + " FROM public.peer ORDER BY C1) TO '" + out +
                             "'"},
                        "", &done);
                    qzbench::Sample taken = clock.Since(start);
                    taken.cpu += child.cpu;
                    taken.peak_kilobytes = child.peak_kilobytes;
                    if (!done) status = 1;
                    return taken;
                };
                auto [ourImport, peerImport] =
                    qzbench::Interleave(rounds, ours_import, peer_import);
                // Both tables hold the rows now: the exports read the same data.
                auto [ourExport, peerExport] =
                    qzbench::Interleave(rounds, ours_export, peer_export);
                std::printf(
                    "records: %lld of %d fields (%.1f MB of text), %d round(s); CPU is "
                    "the client's and the cluster's%s\n",
                    count, kFields, megabytes, rounds,
                    same ? "; the export equals the imported text"
                         : " (export differs from the imported text!)");
                // The label is thousands of records, e.g. 100000 gives 100k; counts below 1000
                // show as 0k.
                const std::string size = std::to_string(count / 1000) + "k";
                qzbench::Report("PostgreSQL import " + size + " records", "psql \\copy from",
                                megabytes, ourImport, peerImport);
                qzbench::Report("PostgreSQL export " + size + " records", "psql \\copy to",
                                megabytes, ourExport, peerExport);
                qzbench::Report("PostgreSQL qzserver import " + size + " (programs)",
                                "psql \\copy from", megabytes, toolImport, toolPeer);
                std::printf("  qzserver import peak %.1f MB for %.1f MB of records; psql %.1f MB\n",
                            toolPeak / 1024.0, megabytes, toolPeer.peak_kilobytes / 1024.0);
                std::printf(
                    "  memory beyond the text held: import peak +%.1f MB, export peak "
                    "+%.1f MB over its %.1f MB text; psql peak %.1f MB\n",
                    importExtra / 1024.0,
                    (exportExtra - static_cast<long>(text.size() / 1024)) / 1024.0, megabytes,
                    std::max(peerImport.peak_kilobytes, peerExport.peak_kilobytes) / 1024.0);
                if (!same) status = 1;
                fs::remove(tsv);
                fs::remove(out);
            }
        }
    }
    // Cleanup runs on every path after the database exists; the server's connection closed at the
    // end of the block above, and FORCE ends any sessions left.
    fs::remove_all(folder);
    super.Value("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    // These role names are derived from the database name, so they are dropped together with it.
    super.Value("DROP ROLE IF EXISTS qz_" + database + "_admin, qz_" + database + "_user");
    super.Value("DROP ROLE IF EXISTS bench_admin");
    return status;
}
