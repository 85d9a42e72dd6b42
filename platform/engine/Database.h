// The storage interface behind which the engine's SQL runs: one server database, its statements
// and transactions, with one implementation per kind of database (SQLite file, PostgreSQL).
#ifndef QZ_PLATFORM_ENGINE_DATABASE_H
#define QZ_PLATFORM_ENGINE_DATABASE_H

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QzEngine.h"
#include "qzcatalog.h"

namespace qz::rpc {

// A failure inside the engine: the catalog message number and what it is about.
struct EngineError {
    int32_t number;
    std::string appended;
};

// Runs the body of one call and turns what it throws into the call's status: an engine failure
// into its catalog message, anything else into a fatal entry. True when no error was reported.
template <typename Body>
bool Guarded(Status& status, Body body) {
    try {
        body();
        return !status.Failed();
    } catch (const EngineError& error) {
        status.Error(error.number, error.appended);
    } catch (const std::bad_alloc&) {
        status.Add(kFatal, QZ_MSG_INTERNAL, "out of memory");
    } catch (const std::exception& error) {
        status.Add(kFatal, QZ_MSG_INTERNAL, error.what());
    }
    return false;
}

// An integer result as the client API reports it: unsigned when its column is declared so and
// the number fits, a 32-bit integer when it fits, else its decimal digits, never a cut number.
inline QueryValue IntegerValue(int64_t number, bool unsignedColumn) {
    QueryValue value;
    if (unsignedColumn && number >= 0 && number <= static_cast<int64_t>(UINT32_MAX)) {
        value.type = kUnsigned;
        value.integer = number;
    } else if (number >= INT32_MIN && number <= INT32_MAX) {
        value.type = kInteger;
        value.integer = number;
    } else {
        value.type = kText;
        value.text = std::to_string(number);
    }
    return value;
}

// The kind of a result value as the engine reads it.
enum class ValueKind { kNull, kInteger, kReal, kText };

// Column types of the engine's tables; each backend names them in its own dialect.
enum class ColumnType {
    kKey,        // an integer key the database numbers on insert (RETURNING gives it)
    kRequestId,  // the request ID column C1 of a data table: the key, given by the engine
    kInteger,
    kUnsigned,  // an integer that queries report as unsigned
    kReal,
    kText
};

// One prepared statement. Placeholders are `?`, numbered from 1 in order; every failure throws
// EngineError.
class StatementBackend {
  public:
    virtual ~StatementBackend() = default;
    virtual void BindInt(int index, int64_t value) = 0;
    virtual void BindReal(int index, double value) = 0;
    // `stable`: the text lives until the statement next steps or resets, so it need not be copied.
    virtual void BindText(int index, std::string_view value, bool stable) = 0;
    virtual void BindNull(int index) = 0;
    // true for a row, false when done.
    virtual bool Step() = 0;
    // Back to the start, with every binding cleared.
    virtual void Reset() = 0;
    // Rows the last run of the statement inserted, changed or deleted.
    virtual int64_t Changes() const = 0;
    virtual int ColumnCount() const = 0;
    virtual ValueKind Kind(int column) const = 0;
    virtual int64_t Int(int column) const = 0;
    virtual double Real(int column) const = 0;
    // Valid until the next step.
    virtual std::string_view Text(int column) const = 0;
};

// What a bulk load of records stores, and how it treats request IDs that exist.
struct RecordLoad {
    std::string table;
    std::vector<std::string> columns;     // the columns of the text's values, in their order
    std::vector<std::string> allColumns;  // every data column of the table
    size_t idIndex = 0;                   // of C1 in `columns`
    uint32_t handling = 0;                // one duplicate option, as the import option word
    int64_t nextId = 1;                   // the first new ID a duplicate may be given
};

// What a bulk load did not store: the records whose ID exists (line and ID, in line order)
// under kDupReject, and how many duplicates found no new ID under kDupNewId.
struct LoadOutcome {
    std::vector<std::pair<int, int64_t>> existing;
    size_t exhausted = 0;
};

// Receives the records of one import a value at a time, as a statement takes its bindings, and
// stores them all at once; throws EngineError. Each record begins with Reset and ends with Add.
class RecordLoader {
  public:
    virtual ~RecordLoader() = default;
    virtual void Reset() = 0;
    virtual void Bind(int index, int64_t value) = 0;
    virtual void Bind(int index, std::string_view value) = 0;
    void BindStable(int index, std::string_view value) { Bind(index, value); }
    virtual void BindReal(int index, double value) = 0;
    // A number read from `text`, which was checked to be its whole text: a loader that stores
    // text may take the text as it is.
    virtual void BindNumber(int index, int64_t value, std::string_view text) {
        (void)text;
        Bind(index, value);
    }
    virtual void BindRealNumber(int index, double value, std::string_view text) {
        (void)text;
        BindReal(index, value);
    }
    virtual void BindNull(int index) = 0;
    // The record of text line `line` is complete.
    virtual void Add(int line) = 0;
    virtual LoadOutcome Finish() = 0;
};

// How long a client's statement may run: $QZ_SQL_TIME_LIMIT seconds (1 to 3600), else 60, as
// on every backend. Read anew on every call.
uint32_t ClientSqlTimeLimit();

// How long a writer waits for the server's other writers and for the locks they hold, before it
// gives up with an error: the client's limit and 10 seconds more, so that on SQLite, where a
// client's statement holds the read lock, a writer waits that out.
uint32_t WriterWaitSeconds();

class Database {
  public:
    virtual ~Database() = default;
    virtual std::unique_ptr<StatementBackend> Prepare(std::string_view sql) = 0;
    // A query of many rows (a table's records), read in batches and never all held at once;
    // stepped inside a transaction, and no other statement runs until its last row is read.
    virtual std::unique_ptr<StatementBackend> PrepareLarge(std::string_view sql) {
        return Prepare(sql);
    }
    // Runs statements that take no parameters and yield no rows.
    virtual void Execute(std::string_view sql) = 0;
    // A write transaction serialises with every other writer of the server; a read transaction
    // sees one consistent picture of it.
    virtual void Begin(bool write) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() noexcept = 0;
    // The column type as this database's CREATE TABLE writes it.
    virtual std::string TypeName(ColumnType type) const = 0;
    // Runs one client statement that may only read, stopped after `timeLimitSeconds` (0: the
    // backend's own rule). maxRetrieve 0 is no limit; matches counts every row.
    virtual bool QueryReadOnly(std::string_view sql, uint32_t maxRetrieve,
                               uint32_t timeLimitSeconds, std::vector<QueryRow>& rows,
                               uint32_t& matches, Status& status) = 0;
    // A loader that stores records faster than one insert each, inside the open transaction;
    // null when the backend has none, and records are inserted one by one.
    virtual std::unique_ptr<RecordLoader> LoadRecords(const RecordLoad& load) {
        (void)load;
        return nullptr;
    }
};

}  // namespace qz::rpc

#endif
