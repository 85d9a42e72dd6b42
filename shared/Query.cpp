// RunQuery and ValueText, and reading the server messages of a status list.
#include "Query.h"

#include <cstdint>
#include <cstdio>

namespace qz {

QueryResult::~QueryResult() {
    Clear();
}

// Frees only what ApiQuerySql left and then zeroes the record, so a later Clear or the destructor
// frees nothing twice.
void QueryResult::Clear() {
    if (result_.numItems != 0 || result_.valueListList != nullptr) {
        ApiFreeQueryResult(&result_);
    }
    result_ = ApiQueryResult{};
}

QueryOutcome RunQuery(const ApiControl& control, std::string_view sql, QueryResult& result) {
    // Emptied before the length check, so a refused statement leaves no rows from an earlier
    // query.
    result.Clear();
    QueryOutcome outcome;
    // The statement and its terminating byte must fit under API_MAX_SQL.
    if (sql.size() >= API_MAX_SQL) {
        outcome.ok = false;
        outcome.messages = "The statement is longer than 49,999 characters and was not run.";
        return outcome;
    }
    // The copy and a local status list leave the caller's control record and status list
    // untouched.
    ApiControl copy = control;
    ApiStatusList status{};
    const std::string statement(sql);
    ApiQuerySql(&copy, statement.c_str(), 0, result.get(), nullptr, &status);
    // The result of ApiQuerySql itself is not consulted. Success means only that no ERROR or FATAL
    // entry was reported.
    outcome.ok = !StatusHasFailure(status);
    outcome.messages = StatusText(status);
    ApiFreeStatusList(&status, 0);
    return outcome;
}

std::string ValueText(const ApiQueryResult& result, std::size_t row, std::size_t column) {
    // An index past the rows or columns, or a missing list, gives an empty text instead of reading
    // out of range.
    if (row >= result.numItems || result.valueListList == nullptr) {
        return {};
    }
    const ApiValueList& values = result.valueListList[row];
    if (column >= values.numItems || values.valueList == nullptr) {
        return {};
    }
    const ApiValue& value = values.valueList[column];
    char digits[16];
    switch (value.dataType) {
        case API_VALUE_INTEGER:
            std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value.u.intVal));
            return digits;
        case API_VALUE_ULONG:
            std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(value.u.ulongVal));
            return digits;
        case API_VALUE_CHAR:
            return value.u.charVal == nullptr ? std::string() : std::string(value.u.charVal);
        default:
            return {};
    }
}

std::string SqlStringLiteral(std::string_view text) {
    std::string literal;
    literal.reserve(text.size() + 2);
    literal.push_back('\'');
    for (char c : text) {
        // Each quote is written twice, so O'Brien becomes 'O''Brien'.
        if (c == '\'') {
            literal.push_back('\'');
        }
        literal.push_back(c);
    }
    literal.push_back('\'');
    return literal;
}

bool FormTableName(std::string_view formId, std::string& tableName) {
    tableName.clear();
    if (formId.empty()) {
        return false;
    }
    // Only digits may reach the SQL text. "123" becomes "T123", while "12 OR 1=1" is refused.
    for (char c : formId) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    tableName = "T";
    tableName.append(formId);
    return true;
}

std::size_t CountFormRecords(const ApiControl& control, std::string_view formId) {
    std::string table;
    if (!FormTableName(formId, table)) {
        return 0;
    }
    QueryResult ids;
    // The outcome is ignored: a failed statement leaves no rows and counts as 0 records.
    RunQuery(control, "SELECT C1 FROM " + table, ids);
    return ids.RowCount();
}

bool StatusHasFailure(const ApiStatusList& status) {
    // A non-zero count with a null list is treated as empty.
    for (std::uint32_t i = 0; i < status.numItems && status.statusList != nullptr; ++i) {
        const std::uint32_t type = status.statusList[i].messageType;
        if (type == API_MESSAGE_ERROR || type == API_MESSAGE_FATAL) {
            return true;
        }
    }
    return false;
}

std::string StatusText(const ApiStatusList& status) {
    static const char* const kTypeNames[] = {"OK", "WARNING", "ERROR", "FATAL", "BAD STATUS"};
    std::string text;
    for (std::uint32_t i = 0; i < status.numItems && status.statusList != nullptr; ++i) {
        const ApiStatusEntry& entry = status.statusList[i];
        // A type outside the five known names is shown as "BAD STATUS" instead of indexing past
        // the table.
        const char* type = entry.messageType < 5 ? kTypeNames[entry.messageType] : "BAD STATUS";
        char head[48];
        std::snprintf(head, sizeof head, "%s %d: ", type, static_cast<int>(entry.messageNum));
        text += head;
        if (entry.messageText != nullptr) {
            text += entry.messageText;
        }
        // The appended text is added only when it is present and not empty.
        if (entry.appendedText != nullptr && entry.appendedText[0] != '\0') {
            text += " (";
            text += entry.appendedText;
            text += ")";
        }
        text += "\n";
    }
    return text;
}

}  // namespace qz
