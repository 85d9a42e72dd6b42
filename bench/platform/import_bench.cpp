// Times `qzserver import` of a records file against loading the same rows into the same table with
// SQLite: a program that reads a tab-separated file and inserts with one prepared statement in one
// transaction, and the sqlite3 program's .import. Each runs as its own process on a fresh copy of
// the database; afterwards the tables are compared row by row.
//   bench_qzserver_import [records (default 1000000)]   (also QZ_BENCH_RECORDS, QZ_BENCH_ROUNDS)
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFields = 10;  // the request ID and nine data fields; every third one a number

// Builds the same schema as the API benchmark: field ids 1 and 601..609, with datatype 2 at
// indexes 2, 5 and 8 and 4 elsewhere.
std::string FormText() {
    std::string text = "begin schema\n   name           : Bench\n   schema-type    : 1\n";
    for (int i = 0; i < kFields; ++i) {
        int id = i == 0 ? 1 : 600 + i;
        text += "   field {\n      id          : " + std::to_string(id) +
                "\n      name        : Field " + std::to_string(id) +
                "\n      datatype    : " + (i % 3 == 2 ? "2" : "4") + "\n   }\n";
    }
    return text + "end\n";
}

// The same rows as a records file and as tab-separated lines. Texts vary in length and content
// (words, numbers, accented letters in Latin-1), numbers in size.
void WriteRows(long count, const fs::path& records, const fs::path& tsv) {
    static const char* const kWords[] = {"printer", "network", "caf\xe9",   "r\xe9seau", "login",
                                         "VPN",     "laptop",  "m\xfcller", "disk full", "urgent"};
    std::FILE* a = std::fopen(records.c_str(), "wb");
    std::FILE* b = std::fopen(tsv.c_str(), "wb");
    std::fputs("begin records\n   form           : Bench\n   fields         : 1\\", a);
    for (int i = 1; i < kFields; ++i) std::fprintf(a, "%d\\", 600 + i);
    std::fputs("\n", a);
    std::string line;
    // The fixed seed makes every run produce the same rows. Unsigned arithmetic wraps modulo 2^32,
    // and the low 8 bits of each state are dropped from the returned value.
    unsigned seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (long r = 1; r <= count; ++r) {
        char id[32];
        // Pads the row number to 15 digits, so row 7 becomes 000000000000007.
        std::snprintf(id, sizeof id, "%015ld", r);
        line = id;
        for (int i = 1; i < kFields; ++i) {
            line += '\t';
            if (i % 3 == 2) {
                // Gives a number from -1000 to 99998999; a draw of 500 yields -500.
                line += std::to_string(static_cast<long>(next() % 100000000) - 1000);
            } else {
                // Writes one to six words from the list, separated by spaces, then a space and the
                // row number, for example "VPN login 7".
                for (unsigned words = 1 + next() % 6; words > 0; --words) {
                    line += kWords[next() % 10];
                    if (words > 1) line += ' ';
                }
                line += ' ' + std::to_string(r);
            }
        }
        // The same line goes to both files; only the records file gets the record prefix and the
        // surrounding begin and end lines.
        std::fprintf(a, "   record         : %s\n", line.c_str());
        std::fprintf(b, "%s\n", line.c_str());
    }
    std::fputs("end\n", a);
    std::fclose(a);
    std::fclose(b);
}

// The peer: reads the tab-separated file whole, then one prepared insert per line in one
// transaction, number columns bound as numbers.
int PreparedInsert(const char* database, const char* tsv, const char* table) {
    int fd = open(tsv, O_RDONLY);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) return 1;
    size_t size = static_cast<size_t>(status.st_size);
    // The buffer stays alive until after finalize, which is what lets the text binds below use
    // SQLITE_STATIC without copying.
    std::unique_ptr<char[]> text(new char[size + 1]);
    // read may return fewer bytes than asked, so the loop continues until the whole file is in
    // memory; an error or early end returns 1.
    for (size_t done = 0; done < size;) {
        ssize_t got = read(fd, text.get() + done, size - done);
        if (got <= 0) return 1;
        done += static_cast<size_t>(got);
    }
    close(fd);
    sqlite3* db = nullptr;
    if (sqlite3_open(database, &db) != SQLITE_OK) return 1;
    std::vector<bool> numeric;
    std::string insert = std::string("INSERT INTO ") + table + " VALUES(";
    {
        sqlite3_stmt* info = nullptr;
        // Column 2 of table_info is the declared type. Columns declared INTEGER are bound as
        // numbers, and the statement gets one placeholder per column.
        sqlite3_prepare_v2(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), -1, &info,
                           nullptr);
        while (sqlite3_step(info) == SQLITE_ROW) {
            numeric.push_back(std::strcmp((const char*)sqlite3_column_text(info, 2), "INTEGER") ==
                              0);
            insert += numeric.size() > 1 ? ",?" : "?";
        }
        sqlite3_finalize(info);
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr) != SQLITE_OK) return 1;
    const char* next = text.get();
    const char* end = next + size;
    while (next < end) {
        const char* eol = static_cast<const char*>(std::memchr(next, '\n', end - next));
        if (!eol) eol = end;
        for (size_t column = 0; column < numeric.size(); ++column) {
            // The tab is searched for only up to the line end, so the last column stops at the
            // newline.
            const char* tab = static_cast<const char*>(std::memchr(next, '\t', eol - next));
            const char* stop = tab ? tab : eol;
            if (numeric[column]) {
                // strtoll stops at the tab, so the value needs no terminator.
                sqlite3_bind_int64(stmt, static_cast<int>(column + 1),
                                   std::strtoll(next, nullptr, 10));
            } else {
                sqlite3_bind_text(stmt, static_cast<int>(column + 1), next,
                                  static_cast<int>(stop - next), SQLITE_STATIC);
            }
            next = tab ? tab + 1 : eol;
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) return 1;
        sqlite3_reset(stmt);
        // After the final newline, next equals end and the loop stops; a file without a final
        // newline ends the same way through eol == end.
        next = eol + 1;
    }
    sqlite3_finalize(stmt);
    int result = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return result == SQLITE_OK ? 0 : 1;
}

// One statement's rows as text, for comparing two databases.
std::string Dump(const fs::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                out += std::to_string(sqlite3_column_type(stmt, i)) + ':';
                const char* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                out.append(value ? value : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
                out += '\t';
            }
            out += '\n';
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

bool Run(const std::vector<std::string>& argv, const char* what) {
    bool ok = false;
    qzbench::TimeProgram(argv, "", &ok);
    if (!ok) std::fprintf(stderr, "bench: %s failed\n", what);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: the benchmark runs itself through /proc/self/exe to time the prepared insert as
    // a separate process.
    if (argc == 5 && std::strcmp(argv[1], "--prepared-insert") == 0)
        return PreparedInsert(argv[2], argv[3], argv[4]);
    // The argument wins; if it is missing or not positive, QZ_BENCH_RECORDS is used, and failing
    // that one million.
    long count = argc > 1 ? std::atol(argv[1]) : 0;
    if (count <= 0)
        count =
            std::getenv("QZ_BENCH_RECORDS") ? std::atol(std::getenv("QZ_BENCH_RECORDS")) : 1000000;
    const int rounds = qzbench::Rounds(3);
    // Two levels up from the running executable, so /x/build/bench/bench_qzserver_import leads to
    // /x/build/bin/qzserver.
    const std::string qzserver =
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "qzserver")
            .string();

    char pattern[] = "/tmp/qz-import-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    fs::path folder = pattern;
    setenv("QZ_SERVER_DIR", folder.c_str(), 1);
    fs::path form = folder / "form.def", records = folder / "records.def",
             tsv = folder / "rows.tsv";
    std::FILE* f = std::fopen(form.c_str(), "wb");
    std::fputs(FormText().c_str(), f);
    std::fclose(f);
    WriteRows(count, records, tsv);
    // The password is fed on stdin through a shell pipe, and the qzserver path is single-quoted in
    // case it has spaces.
    if (!Run({"sh", "-c",
              "echo secret | '" + qzserver +
                  "' create bench --port 2020 --admin admin --password-stdin >/dev/null"},
             "create") ||
        !Run({qzserver, "import", "bench", form.string()}, "form import"))
        return 1;
    fs::path server = folder / "bench.qzdb", empty = folder / "empty.qzdb";
    // This copy holds the schema after the form import but no records, and each timed run starts
    // from it.
    fs::copy_file(server, empty);
    // The peer's database holds the same table (with its indexes) and nothing else.
    std::string table =
        Dump(empty, "SELECT name FROM sqlite_master WHERE type = 'table' AND sql LIKE '%C609%'");
    // Dump wraps the name as "3:" + name + tab, so the first two characters and everything from
    // the first tab are dropped; only the first matching row is used.
    table = table.substr(2, table.find('\t') - 2);
    fs::path peer = folder / "peer.db", peer_empty = folder / "peer-empty.db";
    {
        sqlite3* db = nullptr;
        sqlite3_open(peer_empty.c_str(), &db);
        std::string schema = Dump(empty, "SELECT sql FROM sqlite_master WHERE tbl_name = '" +
                                             table + "' AND sql IS NOT NULL");
        for (size_t at = 0; at < schema.size();) {
            size_t eol = schema.find('\n', at);
            // Each line is "3:" + SQL + tab, so the content is eol - at - 3 characters long,
            // starting after the two-character prefix.
            std::string sql = schema.substr(at + 2, eol - at - 3);
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
            at = eol + 1;
        }
        sqlite3_close(db);
    }
    // Both reports use the records file's size, even though the peers read the smaller
    // tab-separated file.
    const double file_mb = fs::file_size(records) / 1e6;
    std::printf(
        "qzserver import of %ld records (%.1f MB file; the same rows as a %.1f MB tab-separated "
        "file for the peers), median of %d interleaved runs\n",
        count, file_mb, fs::file_size(tsv) / 1e6, rounds);

    auto fresh = [](const fs::path& from, const fs::path& to) {
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        // Flushing every stdio stream before sync also pushes out any buffered output.
        std::fflush(nullptr);
        sync();  // each run starts with nothing of the last one's writing pending
    };
    bool ok = true;
    auto ours = [&] {
        fresh(empty, server);
        bool done = false;
        qzbench::Sample s = qzbench::TimeProgram(
            {qzserver, "import", "bench", records.string(), "128"}, "/dev/null", &done);
        ok = ok && done;
        return s;
    };
    auto prepared = [&] {
        fresh(peer_empty, peer);
        bool done = false;
        qzbench::Sample s = qzbench::TimeProgram(
            {"/proc/self/exe", "--prepared-insert", peer.string(), tsv.string(), table}, "", &done);
        ok = ok && done;
        return s;
    };
    auto cli = [&] {
        fresh(peer_empty, peer);
        bool done = false;
        // .mode tabs makes .import split the lines on tabs; the file path is single-quoted within
        // the dot command.
        qzbench::Sample s = qzbench::TimeProgram({"sqlite3", peer.string(), "-cmd", ".mode tabs",
                                                  ".import '" + tsv.string() + "' " + table},
                                                 "", &done);
        ok = ok && done;
        return s;
    };
    std::string select = "SELECT * FROM " + table + " ORDER BY C1";
    auto [a, b] = qzbench::Interleave(rounds, ours, prepared);
    // Comparing after Interleave checks the databases left by the last run of each side, since
    // every run starts from a fresh copy.
    bool same = ok && Dump(server, select) == Dump(peer, select);
    std::printf("  rows %s the prepared insert's\n", same ? "identical to" : "DIFFER from");
    qzbench::Report("qzserver import", "prepared insert, one transaction", file_mb, a, b);
    std::printf("  %-44s peak memory ours %.1f MB = %.2f x the file; prepared insert %.1f MB\n", "",
                a.peak_kilobytes / 1024.0, a.peak_kilobytes * 1024.0 / 1e6 / file_mb,
                b.peak_kilobytes / 1024.0);
    // ours runs again in this second pairing, so the comparison below checks it against the
    // sqlite3 import's table.
    auto [c, d] = qzbench::Interleave(rounds, ours, cli);
    bool same_cli = ok && Dump(server, select) == Dump(peer, select);
    std::printf("  rows %s sqlite3 .import's\n", same_cli ? "identical to" : "DIFFER from");
    qzbench::Report("qzserver import", "sqlite3 .import", file_mb, c, d);
    fs::remove_all(folder);
    // Exit status 0 requires every run to succeed and both comparisons to match.
    return ok && same && same_cli ? 0 : 1;
}
