// Character-aware string operations under Japanese, Chinese and single-byte native states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qzutl60.h"

namespace {

// Runs a test body under one native charset, restoring the previous one afterwards.
class NativeCharset {
  public:
    // mbsetnativecharset returns the code that was native before the call, so the member keeps it
    // and the destructor can put it back. Nested guards, as at 268, 282 and 352, restore in
    // reverse order of creation.
    explicit NativeCharset(int code) : previous_(mbsetnativecharset(code)) {}
    ~NativeCharset() { mbsetnativecharset(previous_); }

  private:
    // The native code that was in force when the guard was made.
    int previous_;
};

TEST(mbstring, lead_bytes_and_longest_characters_by_code) {
    struct Case {
        int code;
        int byte;
        bool lead;
    } cases[] = {
        {4, 0xA1, true},   {4, 0xFE, true},
        {4, 0x8E, true},   {4, 0x8F, true},
        {4, 0xA0, false},  {4, 0x80, false},
        {5, 0x81, true},   {5, 0x9F, true},
        {5, 0xE0, true},   {5, 0xEF, true},
        {5, 0xA1, false},  {5, 0xF0, false},
        {5, 0x80, false},  {7, 0xA1, true},
        {7, 0xA0, false},  {9, 0xFE, true},
        {9, 0x81, false},  {10, 0x8E, true},
        {10, 0x8F, false}, {11, 0x81, true},
        {11, 0xFE, true},  {11, 0x80, false},
        {12, 0x84, true},  {12, 0xD4, false},
        {12, 0xD8, true},  {12, 0xDF, false},
        {12, 0xF9, true},  {12, 0xFA, false},
        {13, 0xA1, true},  {0, 0xA1, false},
        {3, 0xA1, false},  {65, 0xC3, false},
        {5, 0x41, false},  {5, -0x6B /* 0x95 */, true},
    };
    // A byte is an int, so the negative case checks that -0x6B is taken as its low byte, 0x95
    // (-0x6B + 256), and is a lead under code 5.
    for (const auto& c : cases)
        EXPECT_EQ(mbisleadbyte_ex(c.byte, c.code) != 0, c.lead) << c.code << " " << c.byte;
    // Each pair is a code and the longest character in bytes under it. The table also lists codes
    // that the lead-byte cases above do not use.
    int longest[][2] = {{4, 3},  {10, 4}, {5, 2}, {7, 2}, {8, 2}, {9, 2},  {11, 2},
                        {12, 2}, {13, 2}, {0, 1}, {3, 1}, {6, 1}, {14, 1}, {65, 1}};
    for (auto& c : longest) EXPECT_EQ(mbmaxcharlen_ex(c[0]), c[1]) << c[0];
    // The functions without _ex use the native code, so under 10 they agree with the table row
    // {10, 4}.
    NativeCharset native(10);
    EXPECT_EQ(mbmaxcharlen(), 4);
    EXPECT_TRUE(mbisleadbyte(0x8E));
}

TEST(mbstring, character_length_by_code_and_budget) {
    struct Case {
        const char* text;
        int n;
        int code;
        int length;
    } cases[] = {
        {"\x8F\xA1\xA1", 3, 4, 3},
        {"\x8F", 1, 4, 3},
        {"\x8F\xA1", 3, 4, -1},
        {"\x8F\xA1\x41", 3, 4, -1},
        {"\x8F\xA1\x41", 2, 4, 3},
        {"\x8E\xDF", 2, 4, 2},
        {"\x8E\xE0", 2, 4, -1},
        {"\xA4\xA2", 2, 4, 2},
        {"\xA4\x41", 2, 4, -1},
        {"\x80", 5, 5, -1},
        {"\xB1", 2, 5, 1},
        {"\x95\x5C", 2, 5, 2},
        {"\x95\x3F", 2, 5, -1},
        {"\x95\xFD", 2, 5, -1},
        {"\x95", 2, 5, -1},
        {"\x95", 1, 5, 2},
        {"A", 2, 5, 1},
        {"", 2, 5, 0},
        {"A", 0, 5, 0},
        {"\xA4\x40", 2, 9, 2},
        {"\xA4\x7F", 2, 9, -1},
        {"\xA4\x40", 2, 7, -1},
        {"\x8E\xA2\xA1\xA1", 4, 10, 4},
        {"\x8E\xA1\xA1\xA1", 4, 10, -1},
        {"\x8E\xB1\xA1\xA1", 4, 10, -1},
        {"\x8E", 1, 10, 4},
        {"\x8E\xA2\xA1", 4, 10, -1},
        {"\xC4\x41", 2, 11, 2},
        {"\xC4\x5B", 2, 11, -1},
        {"\xC4\x61", 2, 11, 2},
        {"\x88\x7E", 2, 12, 2},
        {"\x88\x80", 2, 12, -1},
        {"\xD4\x41", 2, 12, -1},
        {"\xB0\xA1", 2, 13, 2},
        {"\xFF", 1, 0, 1},
        {"", 1, 0, 1},
        {"\xA4\xA2", 2, 3, 1},
    };
    // A result of -1 means a bad sequence. The budget n decides between a short answer and an
    // error. With "\x8F" and n 1 the full length 3 comes back, because the budget ends first. With
    // "\x8F\xA1" and n 3 the terminator sits where a trail byte must be, so the result is -1. A
    // budget of 0 gives 0. An empty text gives 0 under code 5 but 1 under code 0.
    for (const auto& c : cases)
        EXPECT_EQ(mbcharlen_ex(c.text, c.n, c.code), c.length)
            << "code " << c.code << " n " << c.n << " text " << testing::PrintToString(c.text);
    // mbclen_ex gives no -1 in these cases. A byte that cannot lead, a lead cut off by the
    // terminator, and the terminator itself each count as 1 byte.
    EXPECT_EQ(mbclen_ex("\x80", 5), 1);
    EXPECT_EQ(mbclen_ex("\x95", 5), 1);  // a lead byte before the terminator is stepped over alone
    EXPECT_EQ(mbclen_ex("\x8F\xA1\xA1", 4), 3);
    EXPECT_EQ(mbclen_ex("", 5), 1);
    NativeCharset native(5);
    EXPECT_EQ(mbclen("\x80"), 1);
    EXPECT_EQ(mbcharlen("\x95\x5C", 2), 2);
    // Under code 5, 0xB1 stands alone and 0x95 needs a trail byte. Under native 4, 0xB1 is no
    // longer a character on its own.
    EXPECT_TRUE(mbissinglechar(0xB1));
    EXPECT_FALSE(mbissinglechar(0x95));
    {
        NativeCharset euc(4);
        EXPECT_FALSE(mbissinglechar(0xB1));
        EXPECT_TRUE(mbissinglechar('a'));
    }
}

TEST(mbstring, native_length_counts_euc_bytes_under_shift_jis) {
    NativeCharset native(5);
    // The native text is Shift-JIS but the count is in EUC-JP bytes. A half-width katakana grows
    // from one byte to two, while the two-byte kanji in the next case stays two (2 + 1 = 3).
    EXPECT_EQ(mbnativestrlen("alpha"), 5);
    EXPECT_EQ(mbnativestrlen("\xB1\xB2"), 4);  // two half-width katakana: two bytes each in EUC-JP
    EXPECT_EQ(mbnativestrlen("\x95\x5C"
                             "a"),
              3);
    EXPECT_EQ(mbnativestrlen(nullptr), 0);
    NativeCharset single(0);
    // Once single is in force, each byte counts once, so the katakana give 2 and not 4.
    EXPECT_EQ(mbnativestrlen("\xB1\xB2"), 2);
}

// The text "A" followed by the Shift-JIS character 0x95 0x5C, whose trail byte is a backslash.
const char kSjisA[] = "A\x95\x5C";

TEST(mbstring, shift_jis_trail_byte_is_no_character) {
    NativeCharset native(5);
    // The walk skips trail bytes, so the 0x5C inside the kanji is never compared as a character.
    EXPECT_EQ(mbstrchrwalk(kSjisA, '\\'), nullptr);
    EXPECT_EQ(mbstrchr(kSjisA, '\\'), nullptr);
    EXPECT_EQ(mbstrrchr(kSjisA, '\\'), nullptr);
    // A search for the lead byte does find the character's start. A search for 0 finds the
    // terminator, as strchr does.
    EXPECT_EQ(mbstrchr(kSjisA, 0x95), kSjisA + 1);
    EXPECT_EQ(mbstrchr(kSjisA, 0), kSjisA + 3);
    EXPECT_EQ(mbcharcount(kSjisA), 2);
    char text[8];
    std::strcpy(text, kSjisA);
    // mbleft keeps whole characters, so keeping 1 cuts before the kanji and returns the number of
    // characters kept.
    EXPECT_EQ(mbleft(text, 1), 1);
    EXPECT_STREQ(text, "A");
    EXPECT_EQ(mbstrstr("x\x95\x5C", "\\"), nullptr);
    const char trail_then_backslash[] = "x\x95\x5C\\";
    // Here a backslash stands alone at byte 3 right after the kanji, and only that one matches.
    EXPECT_EQ(mbstrstr(trail_then_backslash, "\\"), trail_then_backslash + 3);
}

TEST(mbstring, single_byte_mode_takes_every_byte_alone) {
    NativeCharset native(0);
    // With no multibyte native, the lead byte is taken alone, so the 0x5C at byte 2 becomes a
    // character of its own.
    EXPECT_EQ(mbstrchrwalk(kSjisA, '\\'), kSjisA + 2);
    EXPECT_EQ(mbcharcount(kSjisA), 3);
    // The code passed in is ignored for the start; position 2 is returned as is.
    EXPECT_EQ(mbcharstart_ex(kSjisA, 2, 5), 2);  // single-byte mode: the position itself
    EXPECT_EQ(mbnextcharoffset("ab", 0), 1);
    // The next offset would be the terminator at 2, and that is reported as 0, meaning no next
    // character.
    EXPECT_EQ(mbnextcharoffset("ab", 1), 0);
    // In this mode mbstrncmp returns the difference of the first unequal bytes.
    EXPECT_EQ(mbstrncmp("abcd", "abxd", 3), 'c' - 'x');
    EXPECT_EQ(mbstrncmp("abcd", "abxd", 2), 0);
}

TEST(mbstring, character_starts_and_next_characters) {
    NativeCharset native(5);
    // Byte layout: 0 'a', 1-2 kanji, 3 katakana, 4-5 kanji, 6 'z', 7 terminator.
    const char text[] = "a\x95\x5C\xB1\x88\xA0z";  // a, kanji, half-width katakana, kanji, z
    struct Case {
        int position;
        int start;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 4}, {5, 4}, {6, 6}, {7, 7}, {99, 7}};
    // Positions are clamped: -3 gives 0 and 99 gives 7, the text length. A trail position moves
    // back to its lead, so 2 gives 1 and 5 gives 4.
    for (const auto& c : cases) EXPECT_EQ(mbcharstart(text, c.position), c.start) << c.position;
    EXPECT_EQ(mbnextcharoffset(text, 0), 1);
    EXPECT_EQ(mbnextcharoffset(text, 1), 3);
    EXPECT_EQ(mbnextcharoffset(text, 4), 6);
    // From 6 the next start would be the terminator, so 0 comes back. mbnextchar reports the same
    // case as nullptr.
    EXPECT_EQ(mbnextcharoffset(text, 6), 0);
    EXPECT_EQ(mbnextchar(text, 1), text + 3);
    EXPECT_EQ(mbnextchar(text, 6), nullptr);
    EXPECT_EQ(mbnextcharoffset(nullptr, 0), 0);
}

TEST(mbstring, copies_never_split_a_character) {
    NativeCharset native(5);
    // Byte 4 is the first byte of a two-byte character.
    const char source[] =
        "abcd\x95\x5C"
        "ef";
    char destination[8];
    std::memset(destination, 'x', sizeof destination);
    // Byte 4 starts a two-byte character that does not fit in 5, so four bytes are copied and byte
    // 4 becomes the terminator. Bytes past n are left alone.
    EXPECT_EQ(mbstrncpy(destination, source, 5), destination);
    EXPECT_EQ(std::memcmp(destination, "abcd\0xxx", 8), 0);
    std::memset(destination, 'x', sizeof destination);
    // A budget of exactly 6 takes the whole character and writes no terminator, so bytes 6 and 7
    // keep their 'x'.
    EXPECT_EQ(mbstrncpycount(destination, source, 6), 6);
    EXPECT_EQ(std::memcmp(destination, "abcd\x95\x5Cxx", 8), 0);
    std::memset(destination, 'x', sizeof destination);
    // A source shorter than n is padded with NULs up to n, as strncpy does. The return value
    // counts only the 2 copied bytes.
    EXPECT_EQ(mbstrncpycount(destination, "ab", 5), 2);
    EXPECT_EQ(std::memcmp(destination, "ab\0\0\0xxx", 8), 0);
    EXPECT_EQ(mbstrncpycount(nullptr, "ab", 5), 0);
    EXPECT_EQ(mbstrncpycount(destination, "ab", 0), 0);
    NativeCharset single(0);
    std::memset(destination, 'x', sizeof destination);
    // In single-byte mode the lone lead 0x95 is copied as an ordinary fifth byte.
    EXPECT_EQ(mbstrncpycount(destination, source, 5), 5);
    EXPECT_EQ(std::memcmp(destination, "abcd\x95xxx", 8), 0);
}

TEST(mbstring, comparisons) {
    struct Case {
        int code;
        const char* a;
        const char* b;
        int n;
        // mbstricmp is expected to return exactly -1, 0 or 1. The two fields below are compared
        // only by sign.
        int icmp;   // mbstricmp
        int nicmp;  // sign of mbstrnicmp
        int ncmp;   // sign of mbstrncmp
    } cases[] = {
        {5, "abc", "ABD", 2, -1, 0, 1},
        {0, "abc", "ABD", 2, -1, 0, 1},
        {5, "ab", "abc", 2, -1, -1, 0},
        {5, "abc", "ab", 2, 1, 0, 0},
        {5, "\x95\x5C", "\x95\x5C", 2, 0, 0, 0},
        {5, "\x95\x5C", "\x95\x5D", 2, -1, -1, -1},
        {5, "\x95\x5C", "a", 2, 1, 1, 1},  // a longer character compares greater
        {5, "A\x95\x5C", "a\x95\x5C", 3, 0, 0, -1},
        {9, "\xA4\x40X", "\xA4\x40x", 3, 0, 0, -1},
        {4, "\x8F\xA1\xA1", "\x8F\xA1\xA2", 3, -1, -1, -1},
        {0, "", "", 5, 0, 0, 0},
    };
    // Turns any int into -1, 0 or 1, so results that are byte differences can be matched against
    // the table.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0; };
    for (const auto& c : cases) {
        NativeCharset native(c.code);
        EXPECT_EQ(mbstricmp(c.a, c.b), c.icmp) << c.code << " " << c.a << " " << c.b;
        EXPECT_EQ(sign(mbstrnicmp(c.a, c.b, c.n)), c.nicmp) << c.code << " " << c.a << " " << c.b;
        EXPECT_EQ(sign(mbstrncmp(c.a, c.b, c.n)), c.ncmp) << c.code << " " << c.a << " " << c.b;
    }
    {
        NativeCharset big5(9);
        // The Big5 character would differ from "x", but a budget of -1 compares no characters.
        EXPECT_EQ(mbstrnicmp("\xA4\x40", "x", -1), 0);  // a negative budget compares nothing
        EXPECT_EQ(mbstrncmp("\xA4\x40", "x", -1), 0);
    }
    NativeCharset native(0);
    // mbstrncmp returns the raw byte difference, not just its sign.
    EXPECT_EQ(mbstrncmp("abc", "abd", 3), 'c' - 'd');
    // A null string sorts before any other string, in either argument position.
    EXPECT_EQ(mbstricmp(nullptr, "a"), -1);
    EXPECT_EQ(mbstricmp("a", nullptr), 1);
}

TEST(mbstring, case_changes_leave_multibyte_characters) {
    NativeCharset native(5);
    // 0x82 0x61 is a Shift-JIS character whose trail byte is a lower-case 'a'.
    char text[] =
        "ab\x82"
        "a"
        "Cd";
    // The trail 'a' of 0x82 0x61 is part of the kanji and is left unchanged. Only the 'a', 'b' and
    // 'd' outside it change. The return value is the byte length, 6.
    EXPECT_EQ(mbstrupr(text), 6);
    EXPECT_STREQ(text,
                 "AB\x82"
                 "a"
                 "CD");
    EXPECT_EQ(mbstrlwr(text), 6);
    EXPECT_STREQ(text,
                 "ab\x82"
                 "a"
                 "cd");
    char one[] =
        "\x82"
        "a";
    // mbtoupperchar works on the first character only and returns its byte length. A two-byte
    // character keeps its trail byte as it was.
    EXPECT_EQ(mbtoupperchar(one), 2);
    EXPECT_STREQ(one,
                 "\x82"
                 "a");
    char letter[] = "q";
    EXPECT_EQ(mbtoupperchar(letter), 1);
    EXPECT_STREQ(letter, "Q");
    NativeCharset single(0);
    char plain[] =
        "\x82"
        "a";
    // With no multibyte native, the 'a' after 0x82 is a letter of its own and is upper-cased.
    mbstrupr(plain);
    EXPECT_STREQ(plain,
                 "\x82"
                 "A");
    EXPECT_EQ(mbstrupr(nullptr), 0);
}

TEST(mbstring, searches_match_on_character_starts_only) {
    NativeCharset native(5);
    // The pattern "\x5C" + "b" occurs at byte 2 inside the character 0x95 0x5C, and at byte 4.
    const char text[] =
        "a\x95\x5C"
        "b\\b\\b";
    // Byte layout: 0 'a', 1-2 kanji, 3 'b', 4 '\\', 5 'b', 6 '\\', 7 'b', 8 terminator. The match
    // that starts on the trail at 2 is skipped, so the first hit is 4 and the last is 6.
    EXPECT_EQ(mbstrstr(text, "\\b"), text + 4);
    EXPECT_EQ(mbstrrstr(text, "\\b"), text + 6);
    EXPECT_EQ(mbstrstr(text, "\x95\x5C"), text + 1);
    // A match must also end on a character boundary, and the lone lead would end inside the kanji.
    EXPECT_EQ(mbstrstr(text, "\x95"), nullptr);  // the pattern ends inside a character
    EXPECT_EQ(mbstrstr(text, "zz"), nullptr);
    // An empty or null pattern matches at the start of the text, while a null text gives nullptr.
    EXPECT_EQ(mbstrstr(text, ""), text);
    EXPECT_EQ(mbstrstr(nullptr, "a"), nullptr);
    EXPECT_EQ(mbstrstr(text, nullptr), text);
    EXPECT_EQ(mbstrrstr(nullptr, "a"), nullptr);
    EXPECT_EQ(mbstrrstr(text, nullptr), text);
    // mbcharindex counts characters, not bytes. Byte 4 follows 'a', the kanji and 'b', so it is
    // character 3.
    EXPECT_EQ(mbcharindex(text, "\\b"), 3);
    EXPECT_EQ(mbcharindex(text, "q"), -1);
    EXPECT_EQ(mbstrpbrk(text, "\\"), text + 4);
    // The set is read as characters too, so its kanji 0x95 0x5C matches the kanji at byte 1 whole.
    EXPECT_EQ(mbstrpbrk(text, "\x88\x5C\x95\x5C"), text + 1);
    EXPECT_EQ(mbstrpbrk(text,
                        "\x5C"
                        "a"),
              text);
    // mbstrcspn returns a byte count. With no match it returns the full length, 8.
    EXPECT_EQ(mbstrcspn(text, "\\"), 4);
    EXPECT_EQ(mbstrcspn(text, "xyz"), 8);
    EXPECT_EQ(mbstrcspn(nullptr, "x"), 0);
    const char newline[] = "a\x95\nb";
    // The newline right after a lead byte is still found at byte 2.
    EXPECT_EQ(mbstrstr(newline, "\n"), newline + 2);  // a pattern "\n" is a plain byte search
}

TEST(mbstring, tokenizers) {
    NativeCharset native(5);
    char text[] = ",a\x95\x5C,,b";
    char* continuation = nullptr;
    EXPECT_STREQ(mbstrtok_r(text, ",\\", &continuation), "a\x95\x5C");
    // Under Shift-JIS the two commas in a row give an empty token. The backslash inside the kanji
    // is not taken as a delimiter.
    EXPECT_STREQ(mbstrtok_r(nullptr, ",\\", &continuation), "");
    EXPECT_STREQ(mbstrtok_r(nullptr, ",\\", &continuation), "b");
    EXPECT_EQ(mbstrtok_r(nullptr, ",\\", &continuation), nullptr);
    char shared[] = "x y";
    // mbstrtok keeps its place between calls itself, so it takes nullptr to go on.
    EXPECT_STREQ(mbstrtok(shared, " "), "x");
    EXPECT_STREQ(mbstrtok(nullptr, " "), "y");
    EXPECT_EQ(mbstrtok(nullptr, " "), nullptr);
    NativeCharset single(0);
    char plain[] = ",,a,,b";
    char* saved = nullptr;
    // In single-byte mode runs of delimiters are skipped, so no empty token appears between "a"
    // and "b".
    EXPECT_STREQ(mbstrtok_r(plain, ",", &saved), "a");
    // The caller's continuation carries the scan even when another scan runs in between.
    char other[] = "p q";
    EXPECT_STREQ(mbstrtok(other, " "), "p");
    // The scan resumes from saved, whatever mbstrtok did in between.
    EXPECT_STREQ(mbstrtok_r(nullptr, ",", &saved), "b");
    EXPECT_EQ(mbstrtok_r(nullptr, ",", &saved), nullptr);
}

TEST(mbstring, validation) {
    struct Case {
        int native;
        const char* text;
        int code;
        bool valid;
        int offset;
    } cases[] = {
        {5, "ab\x95\x5C\xB1", 5, true, -9},
        {5, "ab\x80", 5, false, 2},
        {5, "ab\x95", 5, false, 2},
        {5, "\xA4\xA2\x8F\xA1\xA1", 4, true, -9},
        {5, "\xA4\xA2\x8F\xA1", 4, false, 2},
        {10, "\x8E\xA2\xA1\xA1x", 10, true, -9},
        {10, "x\x8E\xA2\xA1", 10, false, 1},
        {0, "\x80\xFF", 5, true, -9},
        {5, "", 5, true, -9},
        {9, "\xA4\x40\xA4", 9, false, 2},
    };
    for (const auto& c : cases) {
        NativeCharset native(c.native);
        int offset = -9;
        // The pointer starts at -9 on each pass, so a valid text must leave it at -9.
        EXPECT_EQ(mbvalidate_ex(c.text, &offset, c.code) != 0, c.valid) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
    int offset = 0;
    // A null text or a null offset pointer makes validation fail.
    EXPECT_FALSE(mbvalidate_ex(nullptr, &offset, 5));
    EXPECT_FALSE(mbvalidate_ex("a", nullptr, 5));
}

TEST(mbstring, validation_with_a_class) {
    struct Case {
        int native;
        const char* text;
        int character_class;
        bool valid;
        // In single-byte mode, failures at 537 and 538 also leave offset at -9. In multibyte mode
        // a failure sets it to the byte offset of the first bad character.
        int offset;
    } cases[] = {
        {5, "Ab \xB1\x95\x5C", 104, true, -9},
        {5, "Ab\x01", 104, true, -9},  // every byte below 0x80 is a single character
        {5, "AB\x95\x5C", 105, true, -9},
        {5, "Ab", 105, false, 1},
        {5, "ab", 106, true, -9},
        {5, "aB", 106, false, 1},
        {5, "\x80", 0, false, 0},
        {0, "Ab,1 ", 104, true, -9},
        {0, "Ab\x01", 104, false, -9},
        {0, "aB", 106, false, -9},
        {0, "\x80\xFF", 7, true, -9},
    };
    for (const auto& c : cases) {
        NativeCharset native(c.native);
        int offset = -9;
        EXPECT_EQ(mbvalidateclass(c.text, &offset, c.character_class) != 0, c.valid) << c.text;
        EXPECT_EQ(offset, c.offset) << c.text;
    }
}

TEST(mbstring, left_right_and_mid_by_characters) {
    const char sjis[] =
        "a\x95\x5C"
        "b\x88\xA0";  // four characters
    struct Case {
        int code;
        const char* text;
        // In the tables below, first 2 and last 3 on "abcdef" give "cd". A last of -1 runs to the
        // end, a first of -1 keeps everything, and a last below first gives "".
        int first, last;  // mbmid; mbleft/mbright use first as n
        const char* left;
        int left_count;
        const char* right;
        int right_count;
        const char* mid;
        int mid_count;
    } cases[] = {
        {5, sjis, 1, 2, "a", 1, "\x88\xA0", 1,
         "\x95\x5C"
         "b",
         2},
        {5, sjis, 0, 0, "", 0, "", 0, "a", 1},
        {5, sjis, 4, -1, sjis, 4, sjis, 4, "", 0},
        {5, sjis, 2, 99, "a\x95\x5C", 2, "b\x88\xA0", 2, "b\x88\xA0", 2},
        {5, sjis, 2, 1, "a\x95\x5C", 2, "b\x88\xA0", 2, "", 0},  // last one below first
        {5, sjis, -1, 2, "", 0, "", 0, sjis, 4},
        {0, "abcdef", 2, 3, "ab", 2, "ef", 2, "cd", 2},
        {0, "abcdef", 3, 2, "abc", 3, "def", 3, "", 0},
        {0, "abcdef", 1, -1, "a", 1, "f", 1, "bcdef", 5},
        {9, "\xA4\x40x\xA4\xA1", 1, 1, "\xA4\x40", 1, "\xA4\xA1", 1, "x", 1},
        {4, "\x8F\xA1\xA1y", 1, 5, "\x8F\xA1\xA1", 1, "y", 1, "y", 1},
    };
    for (const auto& c : cases) {
        NativeCharset native(c.code);
        std::string label = std::to_string(c.code) + " " + c.text + " " + std::to_string(c.first);
        // Each case text is far shorter than 32 bytes, so strcpy stays inside the buffer.
        char buffer[32];
        std::strcpy(buffer, c.text);
        // The three calls cut the buffer in place and return how many characters are left. Each
        // call gets a fresh copy of the text.
        EXPECT_EQ(mbleft(buffer, c.first), c.left_count) << label;
        EXPECT_STREQ(buffer, c.left) << label;
        std::strcpy(buffer, c.text);
        EXPECT_EQ(mbright(buffer, c.first), c.right_count) << label;
        EXPECT_STREQ(buffer, c.right) << label;
        std::strcpy(buffer, c.text);
        EXPECT_EQ(mbmid(buffer, c.first, c.last), c.mid_count) << label;
        EXPECT_STREQ(buffer, c.mid) << label;
    }
}

TEST(mbstring, padding_cuts_the_pad_to_whole_characters) {
    struct Case {
        int code;
        const char* text;
        int n;
        const char* pad;
        const char* left;
        // n is a width in characters. "ab" padded to 5 under code 5 takes kanji, '-', kanji, 5
        // characters but 7 bytes. A text already n wide, or an empty pad, leaves the text as it
        // is.
        const char* right;
    } cases[] = {
        {5, "ab", 5, "\x95\x5C-",
         "\x95\x5C-\x95\x5C"
         "ab",
         "ab\x95\x5C-\x95\x5C"},
        {5, "ab", 2, "x", "ab", "ab"},
        {5, "ab", 4, "", "ab", "ab"},
        {5, "\x95\x5C", 3, "xy", "xy\x95\x5C", "\x95\x5Cxy"},
        {0, "ab", 5, "xy", "xyxab", "abxyx"},
        {0, "", 3, ".", "...", "..."},
        {9, "a", 3, "\xA4\x40",
         "\xA4\x40\xA4\x40"
         "a",
         "a\xA4\x40\xA4\x40"},
    };
    for (const auto& c : cases) {
        NativeCharset native(c.code);
        char* result = nullptr;
        // On success the result is a new buffer that the caller frees with free.
        ASSERT_TRUE(mbpadleft(&result, c.text, c.n, c.pad));
        EXPECT_STREQ(result, c.left);
        std::free(result);
        ASSERT_TRUE(mbpadright(&result, c.text, c.n, c.pad));
        EXPECT_STREQ(result, c.right);
        std::free(result);
    }
    char* result = nullptr;
    // A null text is padded as if it were empty.
    EXPECT_TRUE(mbpadleft(&result, nullptr, 2, "z"));
    EXPECT_STREQ(result, "zz");
    std::free(result);
    // A null result pointer makes the call fail.
    EXPECT_FALSE(mbpadleft(nullptr, "a", 2, "z"));
}

TEST(mbstring, utf8_fit_length) {
    struct Case {
        const char* text;
        int budget;
        // The byte length of the longest prefix within the budget that splits no sequence. For
        // "a\xC3\xA9" with budget 2, the two-byte sequence does not fit, so 1.
        int length;
    } cases[] = {
        {"a\xC3\xA9", 2, 1},
        {"a\xC3\xA9", 3, 3},
        {"a\xC3\xA9", 9, 3},
        {"\xE2\x82\xAC"
         "a",
         2, 0},
        {"\xE2\x82\xAC"
         "a",
         3, 3},
        {"\x80\x80\x80", 2, 2},
        {"\xFE\xFFz", 2, 2},
        {"\xF0\x9F\x98\x80", 3, 0},
        {"abc", 0, 0},
        {"abc", -1, 0},
        {"\xFC\x80\x80\x80\x80\x80x", 6, 6},
        {"\xFC\x80\x80\x80\x80\x80x", 5, 0},
        {"\xF8\x80\x80\x80\x80x", 5, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8fitlen(c.text, c.budget), c.length)
            << testing::PrintToString(c.text) << " " << c.budget;
    EXPECT_EQ(utf8fitlen(nullptr, 5), 0);
}

}  // namespace
