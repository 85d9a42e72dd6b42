// Times the import and export of a 10-field form's records through the client API against
// inserting and selecting the same rows with SQLite prepared statements in one transaction, all in
// this process, by wall and CPU time.
// Usage: bench_platform [RECORDS]   (default 100000)
#include <sqlite3.h>
#include <stdlib.h>

#include <time.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "QzServerAdmin.h"
#include "bench_support.h"
#include "qzapi.h"

namespace {

constexpr int kFields = 10;  // the request ID and nine data fields

// A point in time by both clocks, and the time since one.
qzbench::Sample Now() {
    qzbench::Sample now;
    // steady_clock is monotonic, so differences between two readings cannot jump if the system
    // clock is changed mid-run.
    now.wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    now.cpu = qzbench::ProcessCpuSeconds();
    return now;
}
// Subtracts the start reading from a fresh one, so the fields hold elapsed seconds; a start wall
// of 10.0 read again at 12.5 gives 2.5.
qzbench::Sample Since(const qzbench::Sample& start) {
    qzbench::Sample now = Now();
    now.wall -= start.wall;
    now.cpu -= start.cpu;
    return now;
}

// Field index 0 becomes id 1 and index i becomes 600 + i, giving 601..609. Indexes 2, 5 and 8
// (fields 602, 605, 608) get datatype 2 and the rest 4. These are the same indexes that MakeRows
// fills with digits and PlainSqlite declares INTEGER.
std::string FormText() {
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

struct Row {
    long long id;
    std::vector<std::string> values;  // fields 2..10; integer fields hold digits
};

// Row r gets id r. Value slot i - 1 holds r * 7 + i when i % 3 == 2, so row 3 has "23" for field
// 602. Other slots hold "value 3 of field 1 caf" followed by a non-ASCII byte.
std::vector<Row> MakeRows(int count) {
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int r = 1; r <= count; ++r) {
        Row row{r, {}};
        for (int i = 1; i < kFields; ++i) {
            row.values.push_back(i % 3 == 2 ? std::to_string(r * 7 + i)
                                            : "value " + std::to_string(r) + " of field " +
                                                  std::to_string(i) + " caf\xe9");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The header lists the field ids 1\601\...\609\, with a backslash after each one. Each record line
// holds the zero-padded id and then the nine values, separated by tabs. The size of this text is
// the megabyte figure, and the export is compared against it byte for byte.
std::string RecordsText(const std::vector<Row>& rows) {
    std::string text = "begin records\n   form           : Bench\n   fields         : 1\\";
    for (int i = 1; i < kFields; ++i) text += std::to_string(600 + i) + "\\";
    text += "\n";
    char id[32];
    for (const Row& row : rows) {
        // Pads the id to 15 digits, so id 42 is written as 000000000000042.
        std::snprintf(id, sizeof id, "%015lld", row.id);
        text += "   record         : ";
        text += id;
        for (const std::string& value : row.values) {
            text += '\t';
            text += value;
        }
        text += '\n';
    }
    return text + "end\n";
}

// Any result below 2 counts as success and prints nothing. Otherwise every status entry is printed
// with its appended text, and a null appended text is shown as empty.
bool Check(int32_t result, ApiStatusList& status, const char* what) {
    if (result < 2) return true;
    std::fprintf(stderr, "%s failed:", what);
    for (uint32_t i = 0; i < status.numItems; ++i) {
        std::fprintf(stderr, " %s (%s)", status.statusList[i].messageText,
                     status.statusList[i].appendedText ? status.statusList[i].appendedText : "");
    }
    std::fprintf(stderr, "\n");
    return false;
}

// Elapsed wall and CPU time for the insert phase and for the select phase.
struct Timing {
    qzbench::Sample insert, select;
};

// The table mirrors the form: C1 is the integer key and C601..C609 use the same integer and text
// split. Creating the table happens before the clock starts, so only the insert and select phases
// are timed.
Timing PlainSqlite(const std::string& path, const std::vector<Row>& rows) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string create = "CREATE TABLE T(C1 INTEGER PRIMARY KEY", insert = "INSERT INTO T VALUES(?",
                select = "SELECT C1";
    for (int i = 1; i < kFields; ++i) {
        create += ", C" + std::to_string(600 + i) + (i % 3 == 2 ? " INTEGER" : " TEXT");
        insert += ", ?";
        select += ", C" + std::to_string(600 + i);
    }
    sqlite3_exec(db, (create + ")").c_str(), nullptr, nullptr, nullptr);
    qzbench::Sample start = Now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &stmt, nullptr);
    for (const Row& row : rows) {
        sqlite3_bind_int64(stmt, 1, row.id);
        for (int i = 1; i < kFields; ++i) {
            // values has no slot for the id, so column i + 1 reads slot i - 1.
            const std::string& value = row.values[static_cast<size_t>(i - 1)];
            if (i % 3 == 2) {
                // Turns the digits back into an integer so the column stores a number, not text.
                sqlite3_bind_int64(stmt, i + 1, std::stoll(value));
            } else {
                // SQLITE_TRANSIENT makes SQLite copy the bytes during the bind, so the value need
                // not outlive the step.
                sqlite3_bind_text(stmt, i + 1, value.data(), static_cast<int>(value.size()),
                                  SQLITE_TRANSIENT);
            }
        }
        sqlite3_step(stmt);
        // Reset lets the single prepared statement run again for the next row; every parameter is
        // rebound before each step.
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // The insert time covers BEGIN, prepare, all steps and COMMIT.
    Timing timing{Since(start), {}};
    start = Now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, (select + " FROM T ORDER BY C1").c_str(), -1, &stmt, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < kFields; ++i) {
            // Adds each column's byte size and one more for each NULL, so every column read is
            // counted.
            bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, i));
            if (sqlite3_column_text(stmt, i) == nullptr) ++bytes;
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    timing.select = Since(start);
    sqlite3_close(db);
    if (bytes == 0) std::fprintf(stderr, "nothing selected\n");
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from atoi and ends at the usage message with status 2.
    int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_platform [RECORDS]\n");
        return 2;
    }
    // mkdtemp replaces the XXXXXX in place, and the folder is removed once the SQLite run is done.
    char folder[] = "/tmp/qz-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("QZ_SERVER_DIR", folder, 1);
    auto created = qz::platform::CreateServer("bench", 2020, "admin", "secret");
    if (!created.ok) {
        std::fprintf(stderr, "%s\n", created.message.c_str());
        return 1;
    }
    // The credentials and server name match those passed to CreateServer.
    ApiControl control{};
    std::strcpy(control.user, "admin");
    std::strcpy(control.password, "secret");
    std::strcpy(control.server, "bench");
    ApiStatusList status{};
    // The form is imported without an item list before any records, and this call is not timed.
    if (!Check(ApiImportDefinitions(&control, nullptr, FormText().c_str(), 0, &status), status,
               "form import")) {
        return 1;
    }
    std::vector<Row> rows = MakeRows(count);
    std::string text = RecordsText(rows);
    // The single records item for form Bench is used for both the timed import and the timed
    // export.
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    std::strcpy(item.itemName, "Bench");
    ApiExportItemList items{1, &item};

    // The rows and their text are built beforehand, so only the API call is timed.
    qzbench::Sample start = Now();
    int32_t result =
        ApiImportDefinitions(&control, &items, text.c_str(), API_IMPORT_DUP_REJECT, &status);
    qzbench::Sample import = Since(start);
    if (!Check(result, status, "record import")) return 1;
    start = Now();
    char* exported = nullptr;
    result = ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &exported, &status);
    qzbench::Sample exportTime = Since(start);
    if (!Check(result, status, "record export")) return 1;
    // same is true only when the export is non-null and equals the imported text exactly.
    bool same = exported && text == exported;
    ApiFreeText(exported);

    // The plain database is written in the same temporary folder, after the API runs.
    Timing plain = PlainSqlite(std::string(folder) + "/plain.db", rows);
    std::filesystem::remove_all(folder);

    std::printf("records: %d of %d fields, one run each, in this process%s\n", count, kFields,
                same ? "; the export equals the imported text"
                     : " (export differs from the imported text!)");
    // Each phase ran once, so its single sample is passed as the medians, with 0 as the third
    // value.
    auto medians = [](const qzbench::Sample& s) { return qzbench::Medians{s.wall, s.cpu, 0}; };
    const double megabytes = text.size() / 1e6;
    qzbench::Report("client API import", "prepared insert, one transaction", megabytes,
                    medians(import), medians(plain.insert));
    qzbench::Report("client API export", "select in one transaction", megabytes,
                    medians(exportTime), medians(plain.select));
    // A differing export makes the exit status 1 even though both reports are printed.
    return same ? 0 : 1;
}
