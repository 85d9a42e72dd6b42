// Records as text: every byte survives a round trip, and the five ways of handling request IDs
// that exist already.
#include <cstring>

#include "PlatformFixture.h"
#include "RecordsText.h"
#include "qzcatalog.h"

namespace {

// Joins one record's request ID, field 600 value and field 603 value with tabs, in the order that
// Records gives the field IDs. The values must already be in escaped text form, because nothing
// here escapes them.
std::string Record(const std::string& id, const std::string& text, const std::string& other) {
    return id + "\t" + text + "\t" + other;
}

// Wraps record lines for form R under the fields 1, 600 and 603, so each line built by Record must
// carry exactly three values.
std::string Records(const std::vector<std::string>& records) {
    return qz::test::RecordsText("R", {1, 600, 603}, records);
}

// Each value goes from text into alpha, out of alpha, into beta and out of beta. The exports and
// the stored columns are both compared, so a byte lost or changed by either the reader or the
// writer shows up.
TEST_P(BackendTest, record_values_survive_every_byte) {
    MakeServer("alpha");
    MakeServer("beta", 2000);
    ApiControl alpha = Control("alpha"), beta = Control("beta");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    ASSERT_EQ(Import(beta, kRecordForm, 0), 0);
    // The values cover the empty string, whitespace, each escaped character, a literal backslash-N
    // that must not turn into NULL, bytes of 0x80 and above, control bytes, and one value long
    // enough to outgrow small buffers.
    const std::vector<std::string> values = {"",
                                             " ",
                                             "plain",
                                             "two\nlines",
                                             "crlf\r\nend\r",
                                             "back\\slash\\",
                                             "\\N",
                                             "\\n",
                                             "quote \" and ' apostrophe",
                                             "tab\there",
                                             "latin-1 \xe9\xe8\xff\xa0",
                                             "\x01\x1f\x7f",
                                             "  trailing  ",
                                             "\n",
                                             std::string(5000, 'y')};
    std::vector<std::string> lines;
    // Record i gets request ID i + 1, so rows read back in C1 order line up with values by
    // position.
    for (size_t i = 0; i < values.size(); ++i) {
        std::string encoded;
        // Escapes a value the way the record text expects: backslash, newline, return and tab by
        // letter; other bytes below 0x20 and 0x7F as backslash-x with two uppercase hex digits;
        // everything else raw, including bytes of 0x80 and up. For example, "\x01\x1f\x7f" becomes
        // \x01\x1F\x7F.
        for (char c : values[i]) {
            switch (c) {
                case '\\':
                    encoded += "\\\\";
                    break;
                case '\n':
                    encoded += "\\n";
                    break;
                case '\r':
                    encoded += "\\r";
                    break;
                case '\t':
                    encoded += "\\t";
                    break;
                default:
                    // The cast keeps bytes of 0x80 and up out of the hex branch even where char is
                    // signed and they are negative. 0x7F is tested on the char itself, which holds
                    // 127 either way.
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                        char hex[8];
                        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
                        encoded += hex;
                    } else {
                        encoded += c;
                    }
            }
        }
        // Odd i writes the NULL marker and even i an empty field, so field 603 checks that an
        // empty string and NULL stay apart across both trips.
        lines.push_back(Record(std::to_string(i + 1), encoded, i % 2 ? "\\N" : ""));
    }
    std::string messages;
    // The duplicate test below names option 2048 as giving every record a new ID. The positional
    // check further down therefore needs those IDs to follow the text order.
    ASSERT_EQ(Import(alpha, Records(lines), 2048, &messages, API_ITEM_RECORDS, "R"), 0) << messages;
    std::string exported = Export(alpha, API_ITEM_RECORDS, "R");
    // Beta starts empty, so under 512, which replaces whole records, every record read here is
    // new.
    ASSERT_EQ(Import(beta, exported, 512, &messages, API_ITEM_RECORDS, "R"), 0) << messages;
    // Beta's export must equal alpha's byte for byte, so whatever the exporter writes, the
    // importer reads back unchanged.
    EXPECT_EQ(Export(beta, API_ITEM_RECORDS, "R"), exported);
    // Form R's data lives in the table named T plus its schemaId, with one column named C plus the
    // field ID for each field.
    auto id = Query(beta, "SELECT schemaId FROM qzschema WHERE name = 'R'")[0][0];
    auto rows = Query(beta, "SELECT C600, C603 IS NULL FROM T" + id + " ORDER BY C1");
    ASSERT_EQ(rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i][0], values[i]);
        // C603 IS NULL gives 1 for the odd records that carried the marker and 0 for the even ones
        // that carried an empty value.
        EXPECT_EQ(rows[i][1], i % 2 ? "1" : "0");
    }
    // Numbers come back as they were.
    ASSERT_EQ(Import(alpha,
                     "begin records\n   form           : R\n   fields         : 1\\601\\602\\\n"
                     "   record         : 7\t-42\t0.1\n"
                     "   record         : 8\t9007199254740993\t-1e-300\n"
                     "end\n",
                     512, &messages, API_ITEM_RECORDS, "R"),
              0)
        << messages;
    std::string numbers = Export(alpha, API_ITEM_RECORDS, "R");
    // Request ID 7 is exported padded to fifteen digits.
    EXPECT_NE(numbers.find("000000000000007\t"), std::string::npos);
    // 0.1 is written with seventeen significant digits, as many as are needed to read back the
    // same double.
    EXPECT_NE(numbers.find("\t-42\t0.10000000000000001\t"), std::string::npos);
    // 9007199254740993 is 2^53 + 1, which no double can hold, so coming out whole shows that field
    // 601 keeps a 64-bit integer.
    EXPECT_NE(numbers.find("\t9007199254740993\t"), std::string::npos);
    ASSERT_EQ(Import(beta, numbers, 512, &messages, API_ITEM_RECORDS, "R"), 0) << messages;
    EXPECT_EQ(Export(beta, API_ITEM_RECORDS, "R"), numbers);
    // Exact equality on C602 checks that -1e-300 and 0.1 are stored as the very same doubles. Row
    // 7 gives 0, 1, -42 and row 8 gives 1, 0 and the full integer.
    auto exact = Query(beta, "SELECT C602 = -1e-300, C602 = 0.1, C601 FROM T" + id +
                                 " WHERE C1 IN (7, 8) ORDER BY C1");
    EXPECT_EQ(exact, (std::vector<std::vector<std::string>>{{"0", "1", "-42"},
                                                            {"1", "0", "9007199254740993"}}));
}

// The export reserves room for a large text from its first rows; rows further down that are far
// longer must still come out whole and in order.
TEST_P(BackendTest, a_large_export_whose_later_rows_outgrow_the_first_is_exact) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    // The text is already in the form the exporter writes: fifteen-digit padded IDs and the padded
    // labels. That is why the export can be compared with it byte for byte.
    std::string text =
        "begin records\n   form           : R\n   fields         : 1\\600\\601\\602\\603\\\n";
    char id[32];
    for (int row = 1; row <= 800; ++row) {
        std::snprintf(id, sizeof id, "%015d", row);
        // The first 256 values are 16000 bytes and the other 544 are 40000 bytes, so later rows
        // are far longer than any size judged from the first ones.
        const size_t length = row <= 256 ? 16000 : 40000;
        // The letter changes with the row, and a 0xE9 byte sits in the middle of each value, so a
        // row that is shifted, cut or swapped shows as a difference.
        std::string value(length, static_cast<char>('a' + row % 26));
        value[length / 2] = '\xe9';
        // Field 601 gets the row number, 602 the NULL marker, and 603 a value holding an escaped
        // newline.
        text += std::string("   record         : ") + id + "\t" + value + "\t" +
                std::to_string(row) + "\t\\N\tend \\n " + std::to_string(row) + "\n";
    }
    text += "end\n";
    std::string messages;
    ASSERT_EQ(Import(alpha, text, 512, &messages, API_ITEM_RECORDS, "R"), 0) << messages;
    const std::string exported = Export(alpha, API_ITEM_RECORDS, "R");
    // Comparing sizes first gives a short failure. The comparison of the whole text, about 26 MB,
    // sits inside EXPECT_TRUE so that a mismatch is not printed in full.
    ASSERT_EQ(exported.size(), text.size());
    EXPECT_TRUE(exported == text);
}

TEST_P(BackendTest, duplicate_request_ids_are_handled_by_the_option) {
    // Each case pairs an options value with the return code, the message number expected in the
    // messages (0 when they must be empty), and every record left afterwards.
    struct Case {
        const char* name;
        uint32_t options;
        int32_t result;
        int32_t message;
        // id, text, other of every record afterwards
        std::vector<std::vector<std::string>> after;
    } cases[] = {
        {"1 new ID for all",
         2048,
         0,
         0,
         {{"1", "old1", "keep1"}, {"2", "old2", "keep2"}, {"4", "new2", ""}, {"5", "new3", ""}}},
        {"2 reject duplicates",
         128,
         API_MESSAGE_ERROR,
         QZ_MSG_RECORD_DUPLICATES,
         {{"1", "old1", "keep1"}, {"2", "old2", "keep2"}, {"3", "new3", ""}}},
        {"3 new ID for duplicates",
         256,
         0,
         0,
         {{"1", "old1", "keep1"}, {"2", "old2", "keep2"}, {"3", "new3", ""}, {"4", "new2", ""}}},
        {"4 replace whole",
         512,
         0,
         0,
         {{"1", "old1", "keep1"}, {"2", "new2", ""}, {"3", "new3", ""}}},
        {"5 update fields",
         1024,
         0,
         0,
         {{"1", "old1", "keep1"}, {"2", "new2", "keep2"}, {"3", "new3", ""}}},
        {"no option",
         0,
         API_MESSAGE_ERROR,
         QZ_MSG_RECORD_OPTION,
         {{"1", "old1", "keep1"}, {"2", "old2", "keep2"}}},
        {"two options",
         512 | 1024,
         API_MESSAGE_ERROR,
         QZ_MSG_RECORD_OPTION,
         {{"1", "old1", "keep1"}, {"2", "old2", "keep2"}}},
    };
    int serverNumber = 0;
    // Each case gets its own server (d0, d1 and so on), so what one option stores never meets
    // another case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string server = "d" + std::to_string(serverNumber++);
        MakeServer(server);
        ApiControl control = Control(server);
        ASSERT_EQ(Import(control, kRecordForm, 0), 0);
        // The starting records 1 and 2 both set field 603, which lets whole replacement and field
        // update be told apart.
        ASSERT_EQ(
            Import(control, Records({Record("1", "old1", "keep1"), Record("2", "old2", "keep2")}),
                   512),
            0);
        // The text carries fields 1 and 600 only.
        std::string text =
            "begin records\n   form           : R\n   fields         : 1\\600\\\n"
            "   record         : 000000000000002\tnew2\n"
            "   record         : 000000000000003\tnew3\n"
            "end\n";
        std::string messages;
        EXPECT_EQ(Import(control, text, c.options, &messages, API_ITEM_RECORDS, "R"), c.result)
            << messages;
        if (c.message) {
            // The message number is searched for with a space on each side, so it cannot match
            // inside a longer number.
            EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
                << messages;
        } else {
            EXPECT_EQ(messages, "");
        }
        // Rejecting duplicates still returns an error while record 3 goes in, and the message must
        // count 1 of 2 records.
        if (c.message == QZ_MSG_RECORD_DUPLICATES) {
            EXPECT_NE(messages.find("1 of 2 records"), std::string::npos) << messages;
        }
        auto id = Query(control, "SELECT schemaId FROM qzschema WHERE name = 'R'")[0][0];
        // coalesce turns a NULL C603 into an empty string. Under 512, record 2 loses keep2; under
        // 1024, it keeps it.
        EXPECT_EQ(
            Query(control, "SELECT C1, C600, coalesce(C603, '') FROM T" + id + " ORDER BY C1"),
            c.after);
    }
}

// Numbers are read by hand and a record line is checked as a whole before its values: every edge
// of both must come out exactly as a value-by-value reading would.
TEST_P(BackendTest, record_numbers_and_raw_bytes_are_read_exactly_or_refused) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    ASSERT_EQ(Import(control, kRecordForm, 0), 0);
    auto id = Query(control, "SELECT schemaId FROM qzschema WHERE name = 'R'")[0][0];
    // Each case imports one record with a request ID of its own, so duplicates never play a part.
    // Eighteen digits are read, but the 19-digit case is refused. A leading plus, a fraction, a
    // space, a lone minus and an empty value are all refused as well.
    struct Case {
        const char* requestId;
        std::string count;   // field 601, a whole number
        std::string text;    // field 600
        const char* stored;  // C601 as stored, or nullptr when the record is refused
    } cases[] = {
        {"1", "0", "a", "0"},
        {"2", "-0", "a", "0"},
        {"3", "-42", "a", "-42"},
        {"4", "007", "a", "7"},
        {"5", "123456789012345678", "a", "123456789012345678"},
        {"6", "-123456789012345678", "a", "-123456789012345678"},
        {"7", "\\\\N", "a", nullptr},  // an escaped backslash and N: not NULL, not a number
        {"8", "\\N", "NULL beside an escape: a\\\\b", ""},
        {"9", "1234567890123456789", "a", nullptr},
        {"10", "-", "a", nullptr},
        {"11", "+1", "a", nullptr},
        {"12", "1.5", "a", nullptr},
        {"13", " 1", "a", nullptr},
        {"14", "", "a", nullptr},
        {"15", "1", "raw \\x01 byte", "1"},
        {"16", "1", "raw \\x7F byte", "1"},
        {"17", "1", std::string("raw ") + '\x01' + " byte", nullptr},
        {"18", "1", std::string("raw ") + '\x7f' + " byte", nullptr},
        {"19", "1", std::string("raw ") + '\r' + " return", nullptr},
        {"000000000000000", "1", "a", nullptr},  // request ID zero
        {"000000000000021", "1", "a", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requestId);
        // The fields line puts 601 before 600, so the whole number is read before the text.
        const std::string text =
            "begin records\n   form           : R\n   fields         : "
            "1\\601\\600\\\n   record         : " +
            std::string(c.requestId) + "\t" + c.count + "\t" + c.text + "\nend\n";
        std::string messages;
        const int32_t result =
            Import(control, text, API_IMPORT_DUP_REJECT, &messages, API_ITEM_RECORDS, "R");
        // A refused record must fail the call and report the record syntax message.
        if (!c.stored) {
            EXPECT_EQ(result, API_MESSAGE_ERROR) << messages;
            EXPECT_NE(messages.find(" " + std::to_string(QZ_MSG_RECORD_SYNTAX) + " "),
                      std::string::npos)
                << messages;
            continue;
        }
        ASSERT_EQ(result, 0) << messages;
        // stoll drops the padding, so "000000000000021" is looked up as C1 = 21.
        const auto rows = Query(control, "SELECT C601 FROM T" + id + " WHERE C1 = " +
                                             std::to_string(std::stoll(c.requestId)));
        ASSERT_EQ(rows.size(), 1u);
        // NULL reads back as an empty string, as case 8 expects.
        EXPECT_EQ(rows[0][0], c.stored);
    }
    // Case 8's text holds an escaped backslash, so one backslash is stored, and the NULL beside it
    // in 601 does not upset that reading.
    EXPECT_EQ(Query(control, "SELECT C600 FROM T" + id + " WHERE C1 = 8")[0][0],
              "NULL beside an escape: a\\b");
    // Cases 1 to 6, 8, 15, 16 and 21 are stored: ten in all. Every refused case must have left
    // nothing.
    EXPECT_EQ(Query(control, "SELECT count(*) FROM T" + id)[0][0], "10");
}

// Every case is imported with 1024 and must fail with its own message number. The final query
// checks that none of them stored a record.
TEST_P(BackendTest, records_of_unknown_or_unsuitable_forms_are_refused) {
    MakeServer("alpha");
    ApiControl control = Control("alpha");
    ASSERT_EQ(Import(control, kRecordForm, 0), 0);
    struct Case {
        const char* name;
        std::string text;
        std::string form;
        int32_t message;
    } cases[] = {
        {"unknown form", Records({Record("1", "a", "b")}), "Nope", QZ_MSG_NO_SUCH_FORM},
        {"unknown field",
         "begin records\n   form           : R\n   fields         : 1\\999\\\nend\n", "R",
         QZ_MSG_RECORD_SYNTAX},
        {"no request ID", "begin records\n   form           : R\n   fields         : 600\\\nend\n",
         "R", QZ_MSG_RECORD_SYNTAX},
        {"too few values", Records({"1\tonly"}), "R", QZ_MSG_RECORD_SYNTAX},
        {"bad escape", Records({Record("1", "bad\\q", "")}), "R", QZ_MSG_RECORD_SYNTAX},
        {"integer field with text",
         "begin records\n   form           : R\n   fields         : 1\\601\\\n   record         : "
         "1\tabc\nend\n",
         "R", QZ_MSG_RECORD_SYNTAX},
        {"request ID too long", Records({Record("1234567890123456", "a", "")}), "R",
         QZ_MSG_RECORD_SYNTAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        // The "request ID too long" case has sixteen digits, one more than the fifteen the
        // exporter pads to, and "no request ID" leaves field 1 out of the fields line.
        EXPECT_EQ(Import(control, c.text, 1024, &messages, API_ITEM_RECORDS, c.form),
                  API_MESSAGE_ERROR);
        EXPECT_NE(messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << messages;
    }
    auto id = Query(control, "SELECT schemaId FROM qzschema WHERE name = 'R'")[0][0];
    // After all the refusals, form R's table holds no rows.
    EXPECT_TRUE(Query(control, "SELECT C1 FROM T" + id).empty());
}

}  // namespace
