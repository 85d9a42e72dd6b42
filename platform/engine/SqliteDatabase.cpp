// The SQLite backend of the storage interface: a server kept in one database file.
#include "SqliteDatabase.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qzcatalog.h"

namespace qz::rpc {
namespace {

// The processes of this user that have the file open, as "pid 123 (qzsetup)"; others' are not
// visible. Read from /proc, where it exists.
std::string HoldersOf(const std::string& path) {
    // canonical resolves links and relative parts so the result can be compared with the targets
    // of /proc/PID/fd links. A path that cannot be resolved reports no holders.
    std::error_code error;
    const std::filesystem::path file = std::filesystem::canonical(path, error);
    if (error) return "";
    std::string holders;
    const std::string self = std::to_string(getpid());
    // When /proc cannot be opened the error is set and the loop does not run, so the result is an
    // empty string.
    for (const auto& process : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        // Only all-digit entries are processes. This process is skipped because it holds the file
        // itself.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
            continue;
        std::error_code ignored;
        // The fd directory of another user's process cannot be read. The ignored error code keeps
        // that from throwing, and the loop simply finds nothing.
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
            std::error_code unreadable;
            // A link that cannot be read yields an empty path, which never equals `file`.
            if (std::filesystem::read_symlink(fd.path(), unreadable) != file) continue;
            std::string name;
            // comm holds the program's name. The break names each process once, however many
            // descriptors it has on the file.
            std::getline(std::ifstream(process.path() / "comm"), name);
            // For two holders this gives "pid 123 (qzsetup), pid 456 (sqlite3)".
            holders += (holders.empty() ? "" : ", ") + ("pid " + pid) + " (" + name + ")";
            break;
        }
    }
    return holders;
}

// The busy timeout has been waited out: the lock is another connection's.
bool Busy(sqlite3* db) {
    // Open switches on extended result codes, so the low byte is masked out to get the primary
    // code. For example, SQLITE_BUSY_SNAPSHOT reduces to SQLITE_BUSY.
    const int code = sqlite3_errcode(db) & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

[[noreturn]] void ThrowBusy(sqlite3* db) {
    // The main database's file name. A null result becomes an empty path in the message.
    const char* path = sqlite3_db_filename(db, "main");
    throw EngineError{QZ_MSG_DATABASE, BusyDatabaseText(path ? path : "")};
}

[[noreturn]] void ThrowDatabase(sqlite3* db, std::string_view what) {
    // A busy or locked failure is reported with the busy text and the file's holders, not with
    // SQLite's own message.
    if (db && Busy(db)) ThrowBusy(db);
    std::string appended(what);
    appended += ": ";
    appended += db ? sqlite3_errmsg(db) : "no database";
    throw EngineError{QZ_MSG_DATABASE, appended};
}

class SqliteStatement final : public StatementBackend {
  public:
    SqliteStatement(sqlite3* db, std::string_view sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
            SQLITE_OK) {
            ThrowDatabase(db, "preparing a statement");
        }
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    void BindInt(int index, int64_t value) override {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) ThrowDatabase(db_, "binding");
    }
    void BindReal(int index, double value) override {
        if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) ThrowDatabase(db_, "binding");
    }
    // When `stable` is set, SQLITE_STATIC keeps only the pointer, so the caller's bytes must stay
    // alive until the next step or reset (Statement::BindStable). Otherwise SQLite copies them.
    void BindText(int index, std::string_view value, bool stable) override {
        if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                              stable ? SQLITE_STATIC : SQLITE_TRANSIENT) != SQLITE_OK) {
            ThrowDatabase(db_, "binding");
        }
    }
    void BindNull(int index) override {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) ThrowDatabase(db_, "binding");
    }
    bool Step() override {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        ThrowDatabase(db_, "running a statement");
    }
    void Reset() override {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    // sqlite3_changes counts the rows of the connection's most recent finished INSERT, UPDATE or
    // DELETE, not of this statement alone, so read it right after stepping.
    int64_t Changes() const override { return sqlite3_changes(db_); }
    int ColumnCount() const override { return sqlite3_column_count(stmt_); }
    ValueKind Kind(int column) const override {
        // Text and blob columns both map to kText.
        switch (sqlite3_column_type(stmt_, column)) {
            case SQLITE_NULL:
                return ValueKind::kNull;
            case SQLITE_INTEGER:
                return ValueKind::kInteger;
            case SQLITE_FLOAT:
                return ValueKind::kReal;
            default:
                return ValueKind::kText;
        }
    }
    int64_t Int(int column) const override { return sqlite3_column_int64(stmt_, column); }
    double Real(int column) const override { return sqlite3_column_double(stmt_, column); }
    std::string_view Text(int column) const override {
        // Blobs are read as they are: the bytes of a text, whatever their encoding.
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
        if (!bytes) return {};
        return {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
    }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Functions a statement may not call: fts3_tokenizer hands out and takes in raw pointers.
constexpr const char* kRefusedFunctions[] = {"fts3_tokenizer"};

// Lets a client statement read data and nothing else; the login table stays hidden.
struct ReadOnlyGuard {
    // These flags record why Authorize refused. QueryReadOnly reads them after a failed prepare to
    // choose its message.
    bool refusedWrite = false;
    bool refusedLogins = false;
    const char* refusedFunction = nullptr;

    // SQLite calls this once for each action while it compiles a statement. Returning SQLITE_DENY
    // makes the prepare fail. For SQLITE_FUNCTION the second argument is the function name; for
    // SQLITE_READ the first is the table name.
    static int Authorize(void* self, int action, const char* first, const char* second, const char*,
                         const char*) {
        auto* guard = static_cast<ReadOnlyGuard*>(self);
        switch (action) {
            case SQLITE_FUNCTION:
                for (const char* refused : kRefusedFunctions) {
                    if (second && strcasecmp(second, refused) == 0) {
                        guard->refusedFunction = refused;
                        return SQLITE_DENY;
                    }
                }
                return SQLITE_OK;
            case SQLITE_SELECT:
            case SQLITE_RECURSIVE:
                return SQLITE_OK;
            case SQLITE_READ:
                // The comparison ignores case, so QZLOGIN or QzLogin is hidden as well.
                if (first && strcasecmp(first, "qzlogin") == 0) {
                    guard->refusedLogins = true;
                    return SQLITE_DENY;
                }
                return SQLITE_OK;
            default:
                guard->refusedWrite = true;
                return SQLITE_DENY;
        }
    }
};

// Stops a statement once its time is up; SQLite asks every kSteps steps of its virtual machine.
struct Deadline {
    static constexpr int kSteps = 10000;
    std::chrono::steady_clock::time_point end;
    bool passed = false;

    // A nonzero return makes SQLite interrupt the running statement. Once `passed` is set it stays
    // set, and each later call returns 1 without asking the clock.
    static int Check(void* self) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->passed = deadline->passed || std::chrono::steady_clock::now() >= deadline->end;
        return deadline->passed ? 1 : 0;
    }
};

// A null tail counts as empty. "SELECT 1;  " passes, but "SELECT 1; SELECT 2" fails at the S, as
// does a trailing comment.
bool OnlyBlanksAndSemicolons(const char* tail) {
    for (; tail && *tail; ++tail) {
        if (!std::strchr(" \t\r\n;", *tail)) return false;
    }
    return true;
}

// Looks for "UNSIGNED" anywhere in the declared type, ignoring case, so both "INTEGER UNSIGNED"
// and "unsigned int" match. A computed column has no declared type, so it counts as signed.
bool DeclaredUnsigned(const char* declared) {
    if (!declared) return false;
    for (const char* p = declared; *p; ++p) {
        if (strncasecmp(p, "UNSIGNED", 8) == 0) return true;
    }
    return false;
}

// An integer takes its signedness from the declared type of its column. Real and blob values are
// read as text, so a REAL comes back as SQLite's text form of the number. NULL returns the
// default-constructed value.
QueryValue ValueOf(sqlite3_stmt* stmt, int column) {
    QueryValue value;
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return value;
        case SQLITE_INTEGER:
            return IntegerValue(sqlite3_column_int64(stmt, column),
                                DeclaredUnsigned(sqlite3_column_decltype(stmt, column)));
        default: {
            const unsigned char* text = sqlite3_column_text(stmt, column);
            value.type = kText;
            value.text.assign(text ? reinterpret_cast<const char*>(text) : "",
                              static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
            return value;
        }
    }
}

}  // namespace

// The message names the programs that hold the file when any can be found; otherwise it gives a
// generic list of likely holders. With a 30-second wait it reads "...stayed locked for 30 seconds;
// open in pid 123 (qzsetup); try again when it has finished".
std::string BusyDatabaseText(const std::string& path) {
    const std::string holders = HoldersOf(path);
    return "the server is busy: its database " + path + " stayed locked for " +
           std::to_string(WriterWaitSeconds()) + " seconds" +
           (holders.empty() ? std::string(" by another program (an install, a qzserver command or "
                                          "a database shell)")
                            : "; open in " + holders) +
           "; try again when it has finished";
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::Open(const std::string& path, int flags,
                                                     std::string& error) {
    // The library's memory statistics take a process-wide lock around every allocation and free,
    // some 4% of the instructions of a bulk import; nothing here reads them. Once the library has
    // started in this process the call is refused and changes nothing.
    static const bool statisticsOff = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
    (void)statisticsOff;
    sqlite3* db = nullptr;
    // sqlite3_open_v2 can return a handle even when it fails, and that handle still has to be
    // closed. The handle is null only when memory ran out.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    // A writer waits for the readers of the file before it commits.
    sqlite3_busy_timeout(db, static_cast<int>(WriterWaitSeconds()) * 1000);
    // With extended codes on, Busy has to mask them down to the primary code.
    sqlite3_extended_result_codes(db, 1);
    // Creating or dropping a form's table makes SQLite scan its whole schema; in a transaction
    // of thousands of them a cache of the default 2 MiB reads the same pages from the file
    // again for each. The cache takes memory only as pages are read.
    if (sqlite3_exec(db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr) != SQLITE_OK &&
        Busy(db)) {
        // The pragma reads the schema, so it has waited for the lock already: a second wait on the
        // caller's first statement would double the bound.
        error = BusyDatabaseText(path);
        sqlite3_close(db);
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<SqliteDatabase>(new SqliteDatabase(db));
}

SqliteDatabase::~SqliteDatabase() {
    sqlite3_close(db_);
}

std::unique_ptr<StatementBackend> SqliteDatabase::Prepare(std::string_view sql) {
    return std::make_unique<SqliteStatement>(db_, sql);
}

void SqliteDatabase::Execute(std::string_view sql) {
    // Copied into a std::string because sqlite3_exec needs a NUL-terminated string.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string reason = message ? message : "unknown error";
        sqlite3_free(message);
        // The message is freed first. The connection's error code survives the free, so Busy still
        // sees why the call failed.
        if (Busy(db_)) ThrowBusy(db_);
        throw EngineError{QZ_MSG_DATABASE, reason};
    }
}

void SqliteDatabase::Begin(bool write) {
    // A read transaction uses a deferred BEGIN and takes no lock until its first read.
    Execute(write ? "BEGIN IMMEDIATE" : "BEGIN");
}

void SqliteDatabase::Commit() {
    Execute("COMMIT");
}

void SqliteDatabase::Rollback() noexcept {
    // This is noexcept and ignores its result because Transaction calls it from its destructor.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string SqliteDatabase::TypeName(ColumnType type) const {
    switch (type) {
        // Both map to INTEGER PRIMARY KEY, SQLite's alias of the rowid, so an insert without a
        // value gets a key from SQLite.
        case ColumnType::kKey:
        case ColumnType::kRequestId:
            return "INTEGER PRIMARY KEY";
        case ColumnType::kInteger:
            return "INTEGER";
        case ColumnType::kUnsigned:
            // The UNSIGNED word changes nothing in SQLite's storage. DeclaredUnsigned finds it
            // when a query reads the column.
            return "INTEGER UNSIGNED";
        case ColumnType::kReal:
            return "REAL";
        case ColumnType::kText:
            return "TEXT";
    }
    // Reached only for a value outside the enum.
    return "TEXT";
}

bool SqliteDatabase::QueryReadOnly(std::string_view sql, uint32_t maxRetrieve,
                                   uint32_t timeLimitSeconds, std::vector<QueryRow>& rows,
                                   uint32_t& matches, Status& status) {
    ReadOnlyGuard guard;
    // The guard lives on this stack frame. The authorizer is removed right after the prepare, so
    // it checks compiling only, and no callback can outlive the guard.
    sqlite3_set_authorizer(db_, &ReadOnlyGuard::Authorize, &guard);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    // Messages quote at most the first 200 bytes of the statement.
    std::string statement(sql.substr(0, 200));
    // A successful prepare with no statement means the text was empty or only a comment, which is
    // reported as "no statement". A refused function is reported ahead of a write, and a write
    // ahead of the login table.
    if (rc != SQLITE_OK || !stmt) {
        if (guard.refusedFunction) {
            status.Error(QZ_MSG_SQL_FAILED, std::string("the function ") + guard.refusedFunction +
                                                " cannot be used: " + statement);
        } else if (guard.refusedWrite) {
            status.Error(QZ_MSG_SQL_WRITE, statement);
        } else if (guard.refusedLogins) {
            status.Error(QZ_MSG_SQL_FAILED, "the table qzlogin cannot be read");
        } else {
            status.Error(QZ_MSG_SQL_FAILED,
                         stmt              ? std::string(sqlite3_errmsg(db_)) + ": " + statement
                         : rc == SQLITE_OK ? "no statement"
                                           : std::string(sqlite3_errmsg(db_)) + ": " + statement);
        }
        sqlite3_finalize(stmt);
        return false;
    }
    // A second statement is refused even when it only reads.
    if (!OnlyBlanksAndSemicolons(tail)) {
        sqlite3_finalize(stmt);
        status.Error(QZ_MSG_SQL_SEVERAL, statement);
        return false;
    }
    // sqlite3_stmt_readonly checks the compiled statement again, apart from the authorizer's
    // action-by-action checks.
    if (!sqlite3_stmt_readonly(stmt)) {
        sqlite3_finalize(stmt);
        status.Error(QZ_MSG_SQL_WRITE, statement);
        return false;
    }
    // A time limit of 0 means no limit: the handler is never installed, and the deadline is never
    // checked.
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(timeLimitSeconds)};
    if (timeLimitSeconds != 0)
        sqlite3_progress_handler(db_, Deadline::kSteps, &Deadline::Check, &deadline);
    int columns = sqlite3_column_count(stmt);
    // Every row counts toward `matches`, but only the first maxRetrieve rows are kept; 0 keeps
    // all. With maxRetrieve 100 and 250 rows, `rows` holds 100 and `matches` is 250.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++matches;
        if (maxRetrieve != 0 && rows.size() >= maxRetrieve) continue;
        QueryRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) row.push_back(ValueOf(stmt, i));
        rows.push_back(std::move(row));
    }
    // On any failure the partial results are discarded. An interrupt from Deadline also ends here,
    // and `passed` tells it apart from other errors.
    if (rc != SQLITE_DONE) {
        if (deadline.passed) {
            status.Error(QZ_MSG_SQL_TIME_LIMIT,
                         "after " + std::to_string(timeLimitSeconds) +
                             (timeLimitSeconds == 1 ? " second: " : " seconds: ") + statement);
        } else {
            status.Error(QZ_MSG_SQL_FAILED, std::string(sqlite3_errmsg(db_)) + ": " + statement);
        }
        rows.clear();
        matches = 0;
    }
    // The handler is removed so that later statements on this connection run without a limit. The
    // function returns true only when the statement ran to the end.
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

}  // namespace qz::rpc
