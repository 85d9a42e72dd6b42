// Reading query results and status lists, and the SQL pieces made from server text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Query.h"

namespace {

// The helpers value-initialise the ApiValue before setting one member, so every other field starts
// at zero and only the named type and union member carry data.
ApiValue Integer(int32_t v) {
    ApiValue value{};
    value.dataType = API_VALUE_INTEGER;
    value.u.intVal = v;
    return value;
}
ApiValue Unsigned(uint32_t v) {
    ApiValue value{};
    value.dataType = API_VALUE_ULONG;
    value.u.ulongVal = v;
    return value;
}
// The value keeps the caller's pointer, so the text buffer must outlive any result built from it;
// a null pointer makes a text-typed value with no text.
ApiValue Text(char* text) {
    ApiValue value{};
    value.dataType = API_VALUE_CHAR;
    value.u.charVal = text;
    return value;
}

TEST(query_test, value_text_reads_each_type_and_nothing_beyond_the_rows) {
    char name[] = "Tickets";
    // Row 0 holds a negative integer, the largest uint32, text, a zeroed value (read as a null
    // value) and a text value with a null pointer, so each way of reading a value is covered.
    std::vector<ApiValue> first = {Integer(-42), Unsigned(4294967295u), Text(name), ApiValue{},
                                   Text(nullptr)};
    std::vector<ApiValue> second = {Integer(7)};
    // Each list pairs a count with a pointer into the vectors above, so those vectors must not
    // grow or move while result is read.
    std::vector<ApiValueList> rows = {{static_cast<uint32_t>(first.size()), first.data()},
                                      {static_cast<uint32_t>(second.size()), second.data()}};
    const ApiQueryResult result{static_cast<uint32_t>(rows.size()), rows.data()};

    EXPECT_EQ(qz::ValueText(result, 0, 0), "-42");
    EXPECT_EQ(qz::ValueText(result, 0, 1), "4294967295");
    EXPECT_EQ(qz::ValueText(result, 0, 2), "Tickets");
    EXPECT_EQ(qz::ValueText(result, 0, 3), "") << "a null value";
    EXPECT_EQ(qz::ValueText(result, 0, 4), "") << "a text value without text";
    // Column 5 is one past row 0's five values and row 1 has a single column, so both reads go
    // past the end and must give empty text.
    EXPECT_EQ(qz::ValueText(result, 0, 5), "") << "no such column";
    EXPECT_EQ(qz::ValueText(result, 1, 0), "7");
    EXPECT_EQ(qz::ValueText(result, 1, 1), "");
    EXPECT_EQ(qz::ValueText(result, 2, 0), "") << "no such row";
    // A default result has zero rows and a null row pointer; any read of it gives empty text.
    EXPECT_EQ(qz::ValueText(ApiQueryResult{}, 0, 0), "");
}

TEST(query_test, sql_pieces_from_server_text) {
    EXPECT_EQ(qz::SqlStringLiteral("Tickets"), "'Tickets'");
    // Each single quote is doubled inside the outer quotes: O'Brien's becomes O''Brien''s.
    EXPECT_EQ(qz::SqlStringLiteral("O'Brien's list"), "'O''Brien''s list'");
    EXPECT_EQ(qz::SqlStringLiteral(""), "''");

    struct Case {
        const char* formId;
        bool ok;
        const char* table;
    };
    // Only a non-empty run of decimal digits is taken, giving "T" plus the digits ("12" gives
    // "T12"); a sign, a space, a trailing letter or SQL text is refused.
    const Case cases[] = {
        {"12", true, "T12"}, {"0", true, "T0"},        {"", false, ""},
        {"-3", false, ""},   {"12 OR 1=1", false, ""}, {"1; DROP TABLE qzschema", false, ""},
        {"7a", false, ""},   {" 7", false, ""},
    };
    for (const Case& c : cases) {
        // The table name is filled in beforehand, so a refused id must also clear the output, not
        // leave the old text.
        std::string table = "left over";
        EXPECT_EQ(qz::FormTableName(c.formId, table), c.ok) << c.formId;
        EXPECT_EQ(table, c.table) << c.formId;
    }
}

TEST(query_test, status_lists_tell_failures_and_their_texts) {
    char warning[] = "Object exists";
    char error[] = "Form does not exist";
    char appended[] = "Tickets";
    // A lone warning is no failure; each entry becomes the line "WARNING number: text".
    std::vector<ApiStatusEntry> entries = {{API_MESSAGE_WARNING, 51, warning, nullptr}};
    ApiStatusList status{static_cast<uint32_t>(entries.size()), entries.data()};
    EXPECT_FALSE(qz::StatusHasFailure(status));
    EXPECT_EQ(qz::StatusText(status), "WARNING 51: Object exists\n");

    // An error counts as a failure, and its appended text follows its message in parentheses on
    // the same line.
    entries.push_back({API_MESSAGE_ERROR, 303, error, appended});
    status = {static_cast<uint32_t>(entries.size()), entries.data()};
    EXPECT_TRUE(qz::StatusHasFailure(status));
    EXPECT_EQ(qz::StatusText(status),
              "WARNING 51: Object exists\nERROR 303: Form does not exist (Tickets)\n");

    // A fatal entry counts as a failure too, while an empty list has none.
    entries = {{API_MESSAGE_FATAL, 90, error, nullptr}};
    status = {1, entries.data()};
    EXPECT_TRUE(qz::StatusHasFailure(status));
    EXPECT_FALSE(qz::StatusHasFailure(ApiStatusList{}));
}

}  // namespace
