// Big5 <-> EUC-TW range tables and the windows-1250/1251 <-> ISO-8859-2/5 byte maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert_internal.h"
#include "qzutl60.h"
#include "test_support.h"

using qztest::Hex;
using qztest::Iconv;

namespace {

// Runs a Big5/EUC-TW converter into text.size() * growth + 1 bytes, checks that it returns the
// destination it was given, and reads the result up to its NUL. Growth 2 covers a two-byte Big5
// pair that becomes a four-byte EUC-TW form.
std::string Convert(char* (*convert)(const char*, char*), const std::string& text, size_t growth) {
    std::vector<char> out(text.size() * growth + 1);  // exactly the documented size
    EXPECT_EQ(convert(text.c_str(), out.data()), out.data());
    return std::string(out.data());
}
std::string Big5ToEucTw(const std::string& t) {
    return Convert(big5toeuctw, t, 2);
}
std::string EucTwToBig5(const std::string& t) {
    return Convert(euctwtobig5, t, 1);
}

// Converts by numeric code pair through mbconvert_ex with an eight-times buffer, enough for every
// pair these tests use, and builds the string from the pointer it returns.
std::string ConvertCodes(const std::string& text, int from, int to) {
    std::vector<char> out(text.size() * 8 + 1);
    return std::string(mbconvert_ex(text.c_str(), from, out.data(), to));
}

// Folds a Big5 pair into an index with 157 trails per lead: trails 0x40-0x7E take 0-62 and
// 0xA1-0xFE take 63-156. For example, 0xA1 0xF6 gives 0xF6 - 0x62 = 148, and 0xA3 0xBF gives 2 *
// 157 + 93 = 407, the end of the fifth expected row.
int Big5Index(int lead, int trail) {
    return (lead - 0xA1) * 157 + (trail <= 0x7E ? trail - 0x40 : trail - 0x62);
}

// Walks the forward rows; an index counts as mapped only when some row's big5 range holds it, both
// ends inclusive.
bool Big5Mapped(int index) {
    for (size_t i = 0; i < kBig5ToCnsCount; ++i)
        if (index >= kBig5ToCns[i].big5_first && index <= kBig5ToCns[i].big5_last) return true;
    return false;
}

TEST(Big5Tables, BeginWithTheEstablishedRows) {
    // Rows are big5_first, big5_last, cns_first, cns_last, plane. Rows 148 and 149 cross over, so
    // 0xA1 0xF6 (index 148) takes CNS 149: row 149 / 94 + 0xA1 = 0xA2 and cell 149 % 94 + 0xA1 =
    // 0xD8, the swapped pair the edge cases expect.
    const BigCnsRange expected[] = {{0, 147, 0, 147, 1},
                                    {148, 148, 149, 149, 1},
                                    {149, 149, 148, 148, 1},
                                    {150, 233, 150, 233, 1},
                                    {234, 407, 282, 455, 1}};
    ASSERT_GE(kBig5ToCnsCount, 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(kBig5ToCns[i].big5_first, expected[i].big5_first) << "row " << i;
        EXPECT_EQ(kBig5ToCns[i].big5_last, expected[i].big5_last) << "row " << i;
        EXPECT_EQ(kBig5ToCns[i].cns_first, expected[i].cns_first) << "row " << i;
        EXPECT_EQ(kBig5ToCns[i].cns_last, expected[i].cns_last) << "row " << i;
        EXPECT_EQ(kBig5ToCns[i].plane, expected[i].plane) << "row " << i;
    }
    // The reverse table has one row per forward row.
    ASSERT_EQ(kCnsToBig5Count, kBig5ToCnsCount);
    for (size_t i = 0; i < kBig5ToCnsCount; ++i) {
        const BigCnsRange& row = kBig5ToCns[i];
        // Each row maps a run one to one, so both spans have the same length.
        EXPECT_EQ(row.big5_last - row.big5_first, row.cns_last - row.cns_first) << "row " << i;
        EXPECT_TRUE(row.plane >= 1 && row.plane <= 4) << "row " << i;
        // Reverse rows carry plane 0 because FromRowsToBig5 compares them with codes that already
        // have the plane folded in.
        EXPECT_EQ(kCnsToBig5[i].plane, 0);
        if (i == 0) continue;
        // Ranges rise strictly and never overlap in either table, so the first row a walk finds is
        // the only one that holds the code.
        EXPECT_GT(row.big5_first, kBig5ToCns[i - 1].big5_last) << "row " << i;
        EXPECT_GT(kCnsToBig5[i].cns_first, kCnsToBig5[i - 1].cns_last) << "row " << i;
    }
}

TEST(Big5Conversion, EveryMappedCharacterRoundTripsAndUnmappedOnesGiveQuestionMarks) {
    int mapped = 0, unmapped = 0, plane2 = 0;
    // Covers every lead 0xA1-0xFE with trails 0x40-0x7E and 0xA1-0xFE, the 94 * 157 pairs the
    // index formula spans.
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            std::string big5{static_cast<char>(lead), static_cast<char>(trail)};
            std::string euc = Big5ToEucTw(big5);
            if (!Big5Mapped(Big5Index(lead, trail))) {
                ASSERT_EQ(euc, "??") << Hex(big5);
                ++unmapped;
                continue;
            }
            ASSERT_NE(euc, "??") << Hex(big5);
            // A result is either a two-byte plane 1 code or a four-byte form led by 0x8E.
            ASSERT_TRUE(euc.size() == 2 || (euc.size() == 4 && euc[0] == '\x8e')) << Hex(euc);
            // Counts every four-byte result; the bound below expects more than 7000 of them.
            plane2 += euc.size() == 4;
            // Converting back must give the original pair, so no two Big5 codes share one EUC-TW
            // code.
            ASSERT_EQ(Hex(EucTwToBig5(euc)), Hex(big5));
            ++mapped;
        }
    EXPECT_GT(mapped, 13000);
    EXPECT_GT(plane2, 7000);
    EXPECT_GT(unmapped, 0);
}

// Above the symbol block the tables are the join of the published charmaps, so they agree with
// glibc's converter wherever it converts (glibc maps a few more symbols, which give "??" here).
TEST(Big5Conversion, AgreesWithIconvAboveTheSymbolBlock) {
    int compared = 0;
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            // Index 407 is 0xA3 0xBF, the end of the fifth expected row; only codes past it are
            // compared.
            if ((trail > 0x7E && trail < 0xA1) || Big5Index(lead, trail) <= 407) continue;
            std::string big5{static_cast<char>(lead), static_cast<char>(trail)};
            std::optional<std::string> euc = Iconv("EUC-TW", "BIG5", big5);
            if (!euc) continue;
            std::string ours = Big5ToEucTw(big5);
            if (ours == "??") continue;
            ASSERT_EQ(Hex(ours), Hex(*euc)) << "Big5 " << Hex(big5);
            ++compared;
        }
    EXPECT_GT(compared, 13000);
}

// The converters read flat tables spelt out from the range rows; over every code of both sets,
// what they write is what the rows give, found by a plain walk over them.
std::string FromRowsToEucTw(int index) {
    for (size_t i = 0; i < kBig5ToCnsCount; ++i) {
        const BigCnsRange& row = kBig5ToCns[i];
        if (index < row.big5_first || index > row.big5_last) continue;
        // The offset within the row's run gives the code. Plane 1 is written as two bytes; other
        // planes first get 0x8E and 0xA0 + plane. Then come row cns / 94 + 0xA1 and cell cns % 94
        // + 0xA1.
        int cns = row.cns_first + (index - row.big5_first);
        std::string out;
        if (row.plane != 1) out = {'\x8e', static_cast<char>(0xA0 + row.plane)};
        return out + static_cast<char>(cns / 94 + 0xA1) + static_cast<char>(cns % 94 + 0xA1);
    }
    return "??";
}

// Split back into a lead of index / 157 + 0xA1 and a trail of index % 157 + 0x40, with trails past
// 0x7E lifted by 0x22. So index 63 gives 0x7F + 0x22 = 0xA1.
std::string FromRowsToBig5(int folded) {
    for (size_t i = 0; i < kCnsToBig5Count; ++i) {
        const BigCnsRange& row = kCnsToBig5[i];
        if (folded < row.cns_first || folded > row.cns_last) continue;
        int index = row.big5_first + (folded - row.cns_first);
        int trail = index % 157 + 0x40;
        return {static_cast<char>(index / 157 + 0xA1),
                static_cast<char>(trail > 0x7E ? trail + 0x22 : trail)};
    }
    return "??";
}

TEST(Big5Conversion, EveryCodeConvertsAsTheRangeRowsSay) {
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (trail > 0x7E && trail < 0xA1) continue;
            std::string big5{static_cast<char>(lead), static_cast<char>(trail)};
            ASSERT_EQ(Hex(Big5ToEucTw(big5)), Hex(FromRowsToEucTw(Big5Index(lead, trail))))
                << Hex(big5);
        }
    // Every two-byte code and every four-byte code of the sixteen planes EUC-TW can name.
    for (int plane = 0; plane <= 16; ++plane)
        for (int row = 0xA1; row <= 0xFE; ++row)
            for (int cell = 0xA1; cell <= 0xFE; ++cell) {
                std::string euc{static_cast<char>(row), static_cast<char>(cell)};
                if (plane > 0) euc = std::string{'\x8e', static_cast<char>(0xA0 + plane)} + euc;
                // 8836 is 94 * 94 codes per plane. Plane 0 stands for the two-byte form and folds
                // like plane 1, so "\xa1\xa1" and "\x8e\xa1\xa1\xa1" both fold to 0.
                int folded = (plane > 0 ? plane - 1 : 0) * 8836 + (row - 0xA1) * 94 + (cell - 0xA1);
                ASSERT_EQ(Hex(EucTwToBig5(euc)), Hex(FromRowsToBig5(folded))) << Hex(euc);
            }
}

TEST(Big5Conversion, EdgeCases) {
    struct Row {
        const char* name;
        bool forward;
        std::string input, expected;
    } const rows[] = {
        {"ASCII, 0x80-0xA0 and 0xFF are copied", true, "a\x80\xa0\xff!", "a\x80\xa0\xff!"},
        {"ideographic space", true, "\xa1\x40", "\xa1\xa1"},
        {"swapped pair of the symbol block", true, "\xa1\xf6\xa1\xf7", "\xa2\xd8\xa2\xd7"},
        {"lead at the end", true, "x\xa4", "x??"},
        {"lead before a line feed keeps the line feed", true, "\xa4\n", "??\n"},
        {"trail 0x7F-0xA0 is no trail", true, "\xa4\x80z", "??z"},
        {"unmapped character", true, "\xc6\xa1", "??"},
        {"EUC-TW plane 1", false, "\xa1\xa1", "\xa1\x40"},
        {"EUC-TW four-byte plane 1 form", false, "\x8e\xa1\xa1\xa1", "\xa1\x40"},
        {"EUC-TW lead before ASCII", false, "\xa1z", "?z"},
        {"EUC-TW lead at the end", false, "\xa1", "?"},
        // A broken four-byte form loses only its 0x8E; what follows is read on its own.
        {"EUC-TW 0x8E cut short", false, "\x8e\xa1\xa1", "?\xa1\x40"},
        {"EUC-TW 0x8E with a bad plane", false, "\x8e\xb1\xa1\xa1\xa1", "???\xa1\x40"},
        {"EUC-TW plane 7 is not in the tables", false, "\x8e\xa7\xa1\xa1", "??"},
        {"EUC-TW invalid trail", false, "\xa1\x90", "??"},
        {"EUC-TW unmapped character", false, "\xb1\xa1", "??"},
        {"EUC-TW unmapped position", false, "\xfe\xfe", "??"},
    };
    for (const Row& row : rows) {
        // Forward rows run big5toeuctw and the others euctwtobig5.
        std::string got = row.forward ? Big5ToEucTw(row.input) : EucTwToBig5(row.input);
        EXPECT_EQ(Hex(got), Hex(row.expected)) << row.name;
    }
    // A plane 2 character: four bytes in EUC-TW, back to the same Big5 pair.
    std::string plane2 = Big5ToEucTw("\xc9\x40");
    // Big5 0xC9 0x40 falls in plane 2, so it takes four bytes led by 0x8E 0xA2.
    ASSERT_EQ(plane2.size(), 4u);
    EXPECT_EQ(Hex(plane2.substr(0, 2)), Hex("\x8e\xa2"));
    EXPECT_EQ(Hex(EucTwToBig5(plane2)), Hex("\xc9\x40"));
    // Code 9 to 10 through mbconvert_ex gives the same bytes as big5toeuctw, and 10 to 9 the same
    // as euctwtobig5.
    EXPECT_EQ(Hex(ConvertCodes("\xc9\x40", 9, 10)), Hex(plane2));
    EXPECT_EQ(Hex(ConvertCodes(plane2, 10, 9)), Hex("\xc9\x40"));
}

// ---- windows-1250/1251 <-> ISO-8859-2/5 ---------------------------------------------------------

struct CodePagePair {
    // Numeric codes for mbconvert_ex, with the names iconv uses for the same sets.
    int windows, iso;
    const char *windows_name, *iso_name;
};
const CodePagePair kCodePagePairs[] = {{24, 17, "CP1251", "ISO-8859-5"},
                                       {23, 14, "CP1250", "ISO-8859-2"}};

std::string Byte(int b) {
    return std::string(1, static_cast<char>(b));
}

// Every windows byte survives windows -> ISO -> windows, except the control bytes that serve as
// carriers, which come back as the characters they carry.
TEST(CodePageConversion, WindowsCharactersCarriedInControlBytesComeBack) {
    EXPECT_EQ(Hex(ConvertCodes("\xa4", 24, 17)), Hex("\x01"));
    EXPECT_EQ(Hex(ConvertCodes("\x01", 17, 24)), Hex("\xa4"));
    for (const CodePagePair& pair : kCodePagePairs) {
        int carriers = 0;
        // Starts at 1 because a NUL would end the string.
        for (int b = 1; b < 256; ++b) {
            // A control byte that the ISO-to-windows direction changes is a carrier. It is skipped
            // here because its own windows byte is not expected back.
            if (b < 0x20 && ConvertCodes(Byte(b), pair.iso, pair.windows) != Byte(b)) {
                ++carriers;
                continue;
            }
            std::string iso = ConvertCodes(Byte(b), pair.windows, pair.iso);
            // Each windows byte maps to exactly one ISO byte.
            ASSERT_EQ(iso.size(), 1u);
            EXPECT_EQ(Hex(ConvertCodes(iso, pair.iso, pair.windows)), Hex(Byte(b)))
                << pair.windows_name << " byte " << b;
        }
        // Expects 14 carriers for the 1251 pair and 10 for the 1250 pair.
        EXPECT_EQ(carriers, pair.windows == 24 ? 14 : 10);
    }
}

// Both directions agree with iconv on every character both sets have; the rest are the carriers,
// the windows bytes 0x80-0x9F that stay, and the ISO control bytes 0x80-0x9F that stay.
TEST(CodePageConversion, AgreesWithIconvOnEveryCharacterBothSetsHave) {
    for (const CodePagePair& pair : kCodePagePairs) {
        for (int b = 1; b < 256; ++b) {
            std::optional<std::string> iso = Iconv(pair.iso_name, pair.windows_name, Byte(b));
            std::string ours = ConvertCodes(Byte(b), pair.windows, pair.iso);
            if (iso) {
                EXPECT_EQ(Hex(ours), Hex(*iso)) << pair.windows_name << " byte " << b;
            } else if (b >= 0x80 && b <= 0x9F) {
                EXPECT_EQ(Hex(ours), Hex(Byte(b))) << pair.windows_name << " byte " << b;
            } else {
                EXPECT_LT(static_cast<unsigned char>(ours[0]), 0x20) << "carrier of " << b;
            }
            std::optional<std::string> windows = Iconv(pair.windows_name, pair.iso_name, Byte(b));
            std::string back = ConvertCodes(Byte(b), pair.iso, pair.windows);
            // Carriers come back as windows characters rather than the control bytes iconv
            // returns, so they are left out of this check.
            bool carrier = b < 0x20 && Hex(back) != Hex(Byte(b));
            if (windows && !carrier) {
                EXPECT_EQ(Hex(back), Hex(*windows)) << pair.iso_name << " byte " << b;
            }
        }
    }
}

// Tab, line feed and carriage return are real in every text and stay what they are both ways, so
// that a line read from an ISO-8859-5 mail still ends in a line feed once in windows-1251.
TEST(CodePageConversion, LineEndsAndTabsStay) {
    for (const CodePagePair& pair : kCodePagePairs) {
        EXPECT_EQ(ConvertCodes("a\tb\r\n", pair.iso, pair.windows), "a\tb\r\n");
        EXPECT_EQ(ConvertCodes("a\tb\r\n", pair.windows, pair.iso), "a\tb\r\n");
    }
    // The windows characters whose carriers would have been those bytes still come back.
    for (const char* text : {"\xb4\xb5\xbb", "\xb7\xbb"}) {
        // text[1] picks the pair: 0xB5 marks the windows-1251 text, and anything else means
        // windows-1250.
        int windows = text[1] == '\xb5' ? 24 : 23, iso = windows == 24 ? 17 : 14;
        std::string carried = ConvertCodes(text, windows, iso);
        // Carried forms must avoid tab, carriage return and line feed, or the round trip and the
        // rule above could not both hold.
        EXPECT_EQ(carried.find_first_of("\t\r\n"), std::string::npos) << Hex(carried);
        EXPECT_EQ(ConvertCodes(carried, iso, windows), text);
    }
}

TEST(CodePageConversion, OtherPairsAndEqualCodesCopy) {
    const std::string text = "\xa4\x01\xb1\x8e\xb1 text";
    // Pairs with no converter, and equal codes, copy the text byte for byte, even bytes that a
    // converter would change.
    for (auto [from, to] : {std::pair{24, 24}, {14, 24}, {17, 23}, {0, 24}, {5, 9}, {3, 3}, {7, 8}})
        EXPECT_EQ(Hex(ConvertCodes(text, from, to)), Hex(text)) << from << " -> " << to;
    // Prefilled so that an empty string written into it can be seen.
    char out[8] = "xxxxxxx";
    // A null source writes an empty string and returns the destination; a null destination returns
    // null.
    EXPECT_EQ(mbconvert_ex(nullptr, 5, out, 4), out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(mbconvert_ex("a", 5, nullptr, 4), nullptr);
}

}  // namespace
