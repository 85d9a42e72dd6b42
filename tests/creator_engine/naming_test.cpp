// Names and texts the creator makes without a server: data file names, setup folder names, and
// form definitions with the source server's name taken out.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "ContainerExport.h"
#include "SetupBuilder.h"

namespace {

// One table row: a label printed when the row fails, the definition text, and the text expected
// once the server "alpha" is taken out.
struct RewriteCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(naming_test, server_name_is_taken_out_only_where_a_server_stands) {
    const RewriteCase cases[] = {
        {"join member a", "   member-a       : \\5\\alpha\\9\\HD:Ticket\\\n",
         "   member-a       : \\1\\@\\9\\HD:Ticket\\\n"},
        {"join member b, CR LF", "   member-b       : \\5\\alpha\\10\\HD:Company\\\r\n",
         "   member-b       : \\1\\@\\10\\HD:Company\\\r\n"},
        {"field menu", "      menu        : \\5\\alpha\\13\\HD:Categories\\\n",
         "      menu        : \\1\\@\\13\\HD:Categories\\\n"},
        {"table field server", "tablefield-server : alpha\n", "tablefield-server : @\n"},
        {"table field server, CR LF", "tablefield-server : alpha\r\n", "tablefield-server : @\r\n"},
        {"table field server, last line", "tablefield-server : alpha", "tablefield-server : @"},
        {"another server stays", "   member-a       : \\4\\beta\\9\\HD:Ticket\\\n",
         "   member-a       : \\4\\beta\\9\\HD:Ticket\\\n"},
        {"member form named like the server", "   member-a       : \\4\\beta\\5\\alpha\\\n",
         "   member-a       : \\4\\beta\\5\\alpha\\\n"},
        {"longer server name", "tablefield-server : alphabet\n", "tablefield-server : alphabet\n"},
        {"other case is another server", "tablefield-server : ALPHA\n",
         "tablefield-server : ALPHA\n"},
        {"form name", "   name           : alpha:Ticket\n", "   name           : alpha:Ticket\n"},
        {"label and help", "      name        : alpha\n      help        : on alpha \\5\\alpha\\\n",
         "      name        : alpha\n      help        : on alpha \\5\\alpha\\\n"},
        {"table field form", "tablefield-form   : alpha\n", "tablefield-form   : alpha\n"},
        {"member field", "      member      : a:1\n", "      member      : a:1\n"},
        {"join criteria", "   join-criteria  : 'alpha'.1 = \\5\\alpha\\\n",
         "   join-criteria  : 'alpha'.1 = \\5\\alpha\\\n"},
        {"prefix in a value", "   description    : x\\n   member-a       : \\5\\alpha\\\n",
         "   description    : x\\n   member-a       : \\5\\alpha\\\n"},
        {"wrong count", "   member-a       : \\6\\alpha\\9\\HD:Ticket\\\n",
         "   member-a       : \\6\\alpha\\9\\HD:Ticket\\\n"},
        {"empty text", "", ""},
    };
    for (const RewriteCase& c : cases) {
        EXPECT_EQ(qz::RewriteServerName(c.text, "alpha"), c.expected) << c.name;
    }
    EXPECT_EQ(qz::RewriteServerName("tablefield-server : \n", ""), "tablefield-server : \n")
        << "no name, no change";
    // Short and digit-only names: the count of a reference and names that hold them survive.
    EXPECT_EQ(qz::RewriteServerName("   member-a       : \\1\\9\\9\\HD:Ticket\\\n", "9"),
              "   member-a       : \\1\\@\\9\\HD:Ticket\\\n");
    EXPECT_EQ(qz::RewriteServerName("   member-b       : \\2\\HD\\9\\HD:Ticket\\\n", "HD"),
              "   member-b       : \\1\\@\\9\\HD:Ticket\\\n");
}

// Spaces, colons, angle brackets, slashes, backslashes, question marks, asterisks and bars each
// become an underscore, a double quote is dropped and dots stay. The row number follows after one
// more underscore, so "../../etc/passwd" keeps no path separator and an empty form name still
// yields "_4".
TEST(naming_test, data_file_names_stay_inside_the_data_folder) {
    struct Case {
        const char* form;
        std::size_t row;
        const char* expected;
    };
    const Case cases[] = {
        {"Tickets", 0, "Tickets_0"},
        {"My Form: Open <new>", 2, "My_Form__Open__new__2"},
        {"a\"b", 0, "ab_0"},
        {"A B", 0, "A_B_0"},
        {"A:B", 1, "A_B_1"},
        {"x\\y?z*w|v", 7, "x_y_z_w_v_7"},
        {"../../etc/passwd", 3, ".._.._etc_passwd_3"},
        {"/abs", 0, "_abs_0"},
        {"", 4, "_4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qz::DataFileName(c.form, c.row), c.expected) << c.form;
    }
}

// The form part is cut so that it, the underscore and the row number together take at most 251
// characters, leaving four to spare under 255.
TEST(naming_test, data_file_names_of_long_form_names_fit_a_file_name) {
    struct Case {
        std::size_t length;  // of a form name of "x"s
        std::size_t row;
        std::string expected;
    };
    const Case cases[] = {
        {249, 0, std::string(249, 'x') + "_0"},   {250, 0, std::string(249, 'x') + "_0"},
        {255, 0, std::string(249, 'x') + "_0"},   {255, 12, std::string(248, 'x') + "_12"},
        {255, 13, std::string(248, 'x') + "_13"}, {1000, 7, std::string(249, 'x') + "_7"},
    };
    for (const Case& c : cases) {
        // With 255 x's at row 13, the suffix "_13" takes three characters, so 251 - 3 = 248 x's
        // remain; at row 0, "_0" leaves room for 249.
        const std::string base = qz::DataFileName(std::string(c.length, 'x'), c.row);
        EXPECT_EQ(base, c.expected) << c.length << " at row " << c.row;
        EXPECT_LE(base.size() + 4, 255u) << c.length << " at row " << c.row;
    }
}

// The expected form is the full month name, a two-digit day and a four-digit year, then a 12-hour
// clock with seconds and AM or PM in brackets.
TEST(naming_test, setup_folder_names_follow_the_build_time) {
    struct Case {
        int hour, minute, second;
        const char* expected;
    };
    const Case cases[] = {
        {17, 28, 57, "January 03 2005 [05 28 57 PM]"},
        {0, 5, 0, "January 03 2005 [12 05 00 AM]"},
        {12, 0, 9, "January 03 2005 [12 00 09 PM]"},
        {9, 59, 59, "January 03 2005 [09 59 59 AM]"},
    };
    for (const Case& c : cases) {
        std::tm time{};
        // std::tm counts years from 1900 and months from zero, which is why these fields look
        // offset from the expected text.
        time.tm_year = 105;
        time.tm_mon = 0;
        time.tm_mday = 3;
        // Hour 0 must print as 12 AM and hour 12 as 12 PM, so both ends of the 12-hour clock are
        // covered.
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        time.tm_sec = c.second;
        EXPECT_EQ(qz::SetupFolderName(time), c.expected);
    }
    // The value-initialised time fields are all zero, so this case also checks that midnight
    // prints as 12 00 00 AM.
    std::tm december{};
    december.tm_year = 126;
    december.tm_mon = 11;
    december.tm_mday = 14;
    EXPECT_EQ(qz::SetupFolderName(december), "December 14 2026 [12 00 00 AM]");
}

}  // namespace
