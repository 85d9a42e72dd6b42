// The texts that go into the client API's fixed fields: ports, trimming, cutting and copying.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "Fields.h"

namespace {

// Digits count from the start up to the first non-digit; a text that does not open with a digit,
// even one with a leading blank or "-", gives 0. Above INT32_MAX the result stays at INT32_MAX, so
// "2147483648" gives 2147483647.
TEST(fields, port_number_from_the_leading_digits) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"2020", 2020},
        {"2020abc", 2020},
        {"007", 7},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {" 2020", 0},  // callers trim first where blanks may stand in front
        {"-5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999999", INT32_MAX},
        {"99999999999999999999999999", INT32_MAX},
    };
    for (auto [text, port] : cases) EXPECT_EQ(qz::PortNumber(text), port) << '"' << text << '"';
}

TEST(fields, trimmed_takes_white_space_from_both_ends_only) {
    // White space here is space, tab, CR, LF, VT and FF; inner runs such as "a  b" stay as they
    // are.
    const std::pair<const char*, const char*> cases[] = {
        {"  Service Desk\t", "Service Desk"},
        {"\r\n\v\fx y\n", "x y"},
        {"   ", ""},
        {"", ""},
        {"a", "a"},
        {" a  b ", "a  b"},
    };
    for (auto [text, trimmed] : cases) EXPECT_EQ(qz::Trimmed(text), trimmed) << '"' << text << '"';
}

TEST(fields, copy_field_cuts_terminates_and_clears_what_was_there) {
    char field[8];
    // The 'x' fill shows that CopyField zeroes every byte after the text, not just the one right
    // after it.
    std::memset(field, 'x', sizeof field);
    qz::CopyField(field, "abc");
    EXPECT_EQ(std::string(field, sizeof field), std::string("abc\0\0\0\0\0", 8));

    qz::CopyField(field, "abcdefghijk");
    // Eleven letters go into 8 bytes: seven are kept and the last byte is the terminator.
    EXPECT_EQ(std::string(field, sizeof field), std::string("abcdefg\0", 8));

    qz::CopyField(field, "");
    EXPECT_EQ(std::string(field, sizeof field), std::string(8, '\0'));
}

TEST(fields, cutting_never_splits_a_character_of_the_locale) {
    // A copy is kept because the text setlocale returns may change on its next call; the locale is
    // set back at the end.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string e = "\xc3\xa9";  // one character of two bytes
    struct Case {
        std::string text;
        std::size_t max;
        std::string kept;
    } cases[] = {
        {e + e + e, 5, e + e},
        {e + e + e, 6, e + e + e},
        {"ab" + e, 3, "ab"},
        {std::string("a\xff") + "bc", 3,
         "a\xff"
         "b"},  // a byte that is no character counts one
    };
    // Three two-byte characters with 5 bytes allowed: the third would end at byte 6, so only 4
    // bytes stay.
    for (const Case& c : cases) EXPECT_EQ(qz::CutToBytes(c.text, c.max), c.kept) << c.max;

    char field[6];
    qz::CopyField(field, e + e + e);
    // A 6-byte field holds 5 bytes of text plus the terminator, so only two characters fit.
    EXPECT_EQ(std::string(field), e + e);
    std::setlocale(LC_CTYPE, previous.c_str());
}

}  // namespace
