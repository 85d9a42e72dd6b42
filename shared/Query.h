// One SQL statement against a server, read back as text; and the server messages of a status list.
#ifndef QZ_SHARED_QUERY_H
#define QZ_SHARED_QUERY_H

#include <cstddef>
#include <string>
#include <string_view>

#include "qzapi.h"

namespace qz {

// Owns the rows that ApiQuerySql filled and releases them.
class QueryResult {
  public:
    QueryResult() = default;
    ~QueryResult();
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;

    ApiQueryResult* get() { return &result_; }
    const ApiQueryResult& operator*() const { return result_; }
    std::size_t RowCount() const { return result_.numItems; }
    void Clear();

  private:
    ApiQueryResult result_{};
};

// What became of a statement. Callers may ignore it: a failed statement simply gives no rows.
struct QueryOutcome {
    bool ok = true;        // no ERROR or FATAL entry, and the statement was run at all
    std::string messages;  // the server's messages, one per line
};

// Runs one SQL statement (no row limit) on a copy of the control record, with a status list of its
// own that is released afterwards: the statement's messages never reach the caller's status list.
// The result is emptied first. A statement longer than 49,999 characters is not run at all (cutting
// it would run a different statement); it gives no rows.
QueryOutcome RunQuery(const ApiControl& control, std::string_view sql, QueryResult& result);

// A value as text: a signed integer with its sign ("%d"), an unsigned one without ("%u"), a text
// as it stands; any other type, and a row or column that does not exist, give an empty text.
std::string ValueText(const ApiQueryResult& result, std::size_t row, std::size_t column);
inline std::string ValueText(const QueryResult& result, std::size_t row, std::size_t column) {
    return ValueText(*result, row, column);
}

// The text as an SQL string literal: in single quotes, every single quote inside doubled.
std::string SqlStringLiteral(std::string_view text);

// The table of a form's records is "T" followed by the form id. A form id read from a query goes
// into SQL only when it is one or more decimal digits; otherwise there is no table (false).
bool FormTableName(std::string_view formId, std::string& tableName);

// The number of records of a form, counted by fetching every request ID ("SELECT C1 FROM T" + form
// id) on a copy of the control record. A form id that is not all digits runs no SQL and counts as
// no records.
std::size_t CountFormRecords(const ApiControl& control, std::string_view formId);

// True when the list holds an ERROR or FATAL entry.
bool StatusHasFailure(const ApiStatusList& status);

// The entries as lines "ERROR 302: text (appended text)", for an error box or a log.
std::string StatusText(const ApiStatusList& status);

}  // namespace qz

#endif
