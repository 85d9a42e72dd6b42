// Names and texts the creator makes without a server: data file names, setup folder names, and
// form definitions with the source server's name taken out.
#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>

#include "ContainerExport.h"
#include "SetupBuilder.h"

namespace {

struct RewriteCase {
    const char* name;
    std::string text;
    std::string expected;
};

TEST(naming_test, server_name_is_taken_out_only_where_it_stands_as_a_whole_name) {
    const RewriteCase cases[] = {
        {"length-prefixed reference", "server : \\5\\alpha\\\n", "server : \\1\\@\\\n"},
        {"reference in a longer run", "x\\5\\alpha\\5\\alpha\\y", "x\\1\\@\\5\\@\\y"},
        {"name alone", "alpha", "@"},
        {"between blanks", "on alpha today", "on @ today"},
        {"between quotes", "\"alpha\"", "\"@\""},
        {"between backslashes", "\\\\alpha\\x", "\\\\@\\x"},
        {"inside a longer word", "alphabet", "alphabet"},
        {"word ending in the name", "betaalpha", "betaalpha"},
        {"digits around", "9alpha alpha9", "9alpha alpha9"},
        {"underscore, hyphen and dot", "alpha_1 x-alpha alpha.example.com",
         "alpha_1 x-alpha alpha.example.com"},
        {"code page letter",
         "\xE9"
         "alpha alpha\xE9",
         "\xE9"
         "alpha alpha\xE9"},
        {"other case stays", "ALPHA Alpha", "ALPHA Alpha"},
        {"twice in a row", "alphaalpha", "alphaalpha"},
        {"separated", "alpha,alpha;alpha", "@,@;@"},
        {"wrong length is only a bare name", "\\6\\alpha\\", "\\6\\@\\"},
        {"longer word inside a reference form", "\\8\\alphabet\\", "\\8\\alphabet\\"},
        {"name right after a reference", "\\5\\alpha\\alpha", "\\1\\@\\@"},
        {"line ends", "a\r\nalpha\r\n", "a\r\n@\r\n"},
        {"empty text", "", ""},
    };
    for (const RewriteCase& c : cases) {
        EXPECT_EQ(qz::RewriteServerName(c.text, "alpha"), c.expected) << c.name;
    }
    EXPECT_EQ(qz::RewriteServerName("a \\0\\\\ b", ""), "a \\0\\\\ b") << "no name, no change";
    EXPECT_EQ(qz::RewriteServerName("\\10\\alpha-test\\ alpha-test", "alpha-test"), "\\1\\@\\ @");
}

// The rewriting as two plain passes over the text: references first, then whole bare names.
std::string RewriteInTwoPasses(const std::string& text, const std::string& name) {
    const std::string prefixed = "\\" + std::to_string(name.size()) + "\\" + name + "\\";
    std::string first;
    for (std::size_t at = 0; at < text.size();) {
        if (text.compare(at, prefixed.size(), prefixed) == 0) {
            first += "\\1\\@\\";
            at += prefixed.size();
        } else {
            first += text[at++];
        }
    }
    auto isNameCharacter = [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c >= 0x80;
    };
    std::string second;
    for (std::size_t at = 0; at < first.size();) {
        const bool whole =
            first.compare(at, name.size(), name) == 0 &&
            (at == 0 || !isNameCharacter(first[at - 1])) &&
            (at + name.size() >= first.size() || !isNameCharacter(first[at + name.size()]));
        if (whole) {
            second += '@';
            at += name.size();
        } else {
            second += first[at++];
        }
    }
    return second;
}

TEST(naming_test, one_pass_rewriting_agrees_with_two_passes_on_random_texts) {
    std::mt19937 random(20050103);
    const std::string alphabet = "alph\\51@ b._";
    for (const std::string name : {"alpha", "aa", "al", "l\\a"}) {
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const int length = static_cast<int>(random() % 40);
            for (int i = 0; i < length; ++i) {
                if (random() % 6 == 0) {
                    text += random() % 2 ? name
                                         : "\\" + std::to_string(name.size()) + "\\" + name + "\\";
                } else {
                    text += alphabet[random() % alphabet.size()];
                }
            }
            ASSERT_EQ(qz::RewriteServerName(text, name), RewriteInTwoPasses(text, name))
                << "name " << name << ", text " << text;
        }
    }
}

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
        time.tm_year = 105;
        time.tm_mon = 0;
        time.tm_mday = 3;
        time.tm_hour = c.hour;
        time.tm_min = c.minute;
        time.tm_sec = c.second;
        EXPECT_EQ(qz::SetupFolderName(time), c.expected);
    }
    std::tm december{};
    december.tm_year = 126;
    december.tm_mon = 11;
    december.tm_mday = 14;
    EXPECT_EQ(qz::SetupFolderName(december), "December 14 2026 [12 00 00 AM]");
}

}  // namespace
