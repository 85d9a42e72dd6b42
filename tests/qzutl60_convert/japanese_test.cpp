// Shift-JIS, EUC-JP and ISO-2022-JP conversions, checked against glibc's iconv.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qzutl60.h"
#include "test_support.h"

using qztest::Hex;
using qztest::Iconv;

namespace {

using StringConversion = char* (*)(const char*, char*);

// Runs a conversion into a buffer of exactly the documented size, so that a write past it is a
// heap overflow under AddressSanitizer.
std::string Convert(StringConversion convert, const std::string& text, size_t growth) {
    std::vector<char> out(text.size() * growth + 1);
    EXPECT_EQ(convert(text.c_str(), out.data()), out.data());
    return std::string(out.data());
}
// Shift-JIS to EUC-JP can double a text, since a one-byte half-width katakana becomes 0x8E
// followed by the byte.
std::string SjisToEuc(const std::string& t) {
    return Convert(sjistoeuc, t, 2);
}
std::string EucToSjis(const std::string& t) {
    return Convert(euctosjis, t, 1);
}
std::string SjisToJis(const std::string& t) {
    // Into ISO-2022-JP one character can cost eight bytes: three for each escape and two for the
    // pair.
    return Convert(sjistojis, t, 8);
}
std::string EucToJis(const std::string& t) {
    return Convert(euctojis, t, 8);
}
// Out of ISO-2022-JP the escapes are dropped and nothing grows, so growth 1 is enough.
std::string JisToSjis(const std::string& t) {
    return Convert(jistosjis, t, 1);
}
std::string JisToEuc(const std::string& t) {
    return Convert(jistoeuc, t, 1);
}

// The escapes that switch ISO-2022-JP into JIS X 0208 pairs, into ASCII and into JIS X 0201 Roman.
const std::string kEsc = "\x1b";
const std::string kToDouble = kEsc + "$B";
const std::string kToAscii = kEsc + "(B";
const std::string kToRoman = kEsc + "(J";

// Our ISO-2022-JP leaves a double-byte run with ESC "(" "J" (JIS X 0201 Roman) where iconv writes
// ESC "(" "B" (ASCII). Both sets agree on every byte but 0x5C and 0x7E, which no test text holds
// after a run; this is the one deliberate difference, so iconv's form is rewritten into ours.
std::string AsOurJis(std::string jis) {
    // Both escapes are three bytes long, so stepping by 3 moves past the replacement and the
    // search never reads it again.
    for (size_t at = 0; (at = jis.find(kToAscii, at)) != std::string::npos; at += 3)
        jis.replace(at, 3, kToRoman);
    return jis;
}

// Every character of JIS X 0208 in EUC-JP form: the pairs glibc's EUC-JP decodes.
std::vector<std::string> JisX0208Characters() {
    std::vector<std::string> characters;
    // EUC-JP rows 0xA1-0xF4 with cells 0xA1-0xFE. Pairs that iconv cannot decode are dropped, so
    // the list holds only assigned characters.
    for (int row = 0xA1; row <= 0xF4; ++row)
        for (int cell = 0xA1; cell <= 0xFE; ++cell) {
            std::string euc{static_cast<char>(row), static_cast<char>(cell)};
            if (Iconv("UTF-8", "EUC-JP", euc)) characters.push_back(euc);
        }
    return characters;
}

TEST(JapaneseConversion, EveryJisX0208CharacterAgreesWithIconv) {
    std::vector<std::string> characters = JisX0208Characters();
    ASSERT_GE(characters.size(), 6879u);  // JIS X 0208:1990 has 6879 characters
    int checked = 0;
    // Faults are collected instead of asserted, so a single run reports how many characters
    // differ.
    std::vector<std::string> faults;
    for (const std::string& euc : characters) {
        std::optional<std::string> sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
        ASSERT_TRUE(sjis) << "glibc has no Shift-JIS form of " << Hex(euc);
        // The ISO-2022-JP form is built from the Shift-JIS form, so all three encodings describe
        // the same character.
        std::optional<std::string> jis = Iconv("ISO-2022-JP", "SHIFT_JIS", *sjis);
        ASSERT_TRUE(jis);
        std::string our_jis = AsOurJis(*jis);
        if (EucToSjis(euc) != *sjis) faults.push_back("euctosjis " + Hex(euc));
        if (SjisToEuc(*sjis) != euc) faults.push_back("sjistoeuc " + Hex(*sjis));
        if (SjisToJis(*sjis) != our_jis) faults.push_back("sjistojis " + Hex(*sjis));
        if (EucToJis(euc) != our_jis) faults.push_back("euctojis " + Hex(euc));
        if (JisToSjis(*jis) != *sjis) faults.push_back("jistosjis " + Hex(*jis));
        if (JisToEuc(*jis) != euc) faults.push_back("jistoeuc " + Hex(*jis));
        // Each character takes two bytes in both EUC-JP and Shift-JIS, so both length functions
        // must return 2.
        if (sjistoeuclen(sjis->c_str()) != 2 || euctosjislen(euc.c_str()) != 2)
            faults.push_back("length " + Hex(euc));
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(characters.size()));
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
}

// All of JIS X 0208 as one text, in lines that mix ASCII words and runs of characters.
TEST(JapaneseConversion, WholeTextOfEveryCharacterAgreesWithIconv) {
    std::vector<std::string> characters = JisX0208Characters();
    std::string euc;
    for (size_t i = 0; i < characters.size(); ++i) {
        euc += characters[i];
        // An ASCII word follows every 37th character and CR LF follows every 101st. Double-byte
        // runs therefore open and close many times, and escapes fall next to line ends.
        if (i % 37 == 36) euc += " ascii-" + std::to_string(i) + " ";
        if (i % 101 == 100) euc += "\r\n";
    }
    std::optional<std::string> sjis = Iconv("SHIFT_JIS", "EUC-JP", euc);
    ASSERT_TRUE(sjis);
    std::optional<std::string> jis = Iconv("ISO-2022-JP", "EUC-JP", euc);
    ASSERT_TRUE(jis);
    EXPECT_EQ(EucToSjis(euc), *sjis);
    EXPECT_EQ(SjisToEuc(*sjis), euc);
    EXPECT_EQ(SjisToJis(*sjis), AsOurJis(*jis));
    EXPECT_EQ(EucToJis(euc), AsOurJis(*jis));
    EXPECT_EQ(JisToSjis(*jis), *sjis);
    EXPECT_EQ(JisToEuc(*jis), euc);
    // The length functions give the size of the whole converted text, not of a single character.
    EXPECT_EQ(sjistoeuclen(sjis->c_str()), static_cast<int>(euc.size()));
    EXPECT_EQ(euctosjislen(euc.c_str()), static_cast<int>(sjis->size()));
}

// Texts in UTF-8 mixing ASCII, kanji, full-width and half-width katakana (with voiced and
// semi-voiced marks) and punctuation. None holds "\" or "~": glibc's SHIFT_JIS reads 0x5C and
// 0x7E as YEN SIGN and OVERLINE, while our conversions keep every byte below 0x80 as it is
// (KeepsEveryAsciiByte).
const char* const kMixedTexts[] = {
    "Subject: \xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe4\xba\x88\xe5\xae\x9a (meeting) 10:00",
    "\xef\xbd\xb6\xef\xbe\x9e\xef\xbd\xb7\xef\xbe\x9e\xef\xbd\xb8\xef\xbe\x9e \xef\xbe\x8a\xef\xbe"
    "\x9f\xef\xbe\x8b\xef\xbe\x9f \xef\xbd\xb3\xef\xbe\x9e \xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3",
    "ABC\xef\xbd\xb6\xef\xbe\x9e\xe6\xbc\xa2\xe5\xad\x97x\xef\xbd\xa1\xef\xbd\xa2\xef\xbd\xa3"
    "\xef\xbd\xa4\xef\xbd\xa5y\xef\xbe\x9d!\n\xe6\x97\xa5\xe6\x9c\xac\n",
    "\xef\xbd\xb1",
    "a\xef\xbd\xb1"
    "b\xef\xbd\xb2"
    "c\xef\xbe\x8a\xef\xbe\x9f"
    "d",
    "\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab\xe3\x83\x8a \xef\xbd\xb6\xef\xbe\x80\xef\xbd\xb6\xef\xbe"
    "\x85 1234 \xef\xbc\x91\xef\xbc\x92",
};

// The full-width texts that ISO-2022-JP carries for texts with half-width katakana: Unicode's
// compatibility mapping (NFKC) of their half-width katakana runs, which joins a voiced or
// semi-voiced mark to the kana before it. Python computes them; iconv encodes them.
std::vector<std::string> FullWidthKana(const std::vector<std::string>& utf8_texts) {
    // Python splits its input on 0x1E, passes each run of U+FF61-U+FF9F through NFKC, and joins
    // the results with 0x1E again.
    static const char* const kProgram =
        "import re, sys, unicodedata\n"
        "texts = sys.stdin.buffer.read().decode('utf-8').split('\\x1e')\n"
        "full = [re.sub('[\\uff61-\\uff9f]+', lambda m: unicodedata.normalize('NFKC', m.group(0)),"
        " t) for t in texts]\n"
        "sys.stdout.buffer.write('\\x1e'.join(full).encode('utf-8'))\n";
    std::string joined;
    // None of the texts holds 0x1E, so splitting the output gives one text per input.
    for (const std::string& text : utf8_texts) joined += (joined.empty() ? "" : "\x1e") + text;
    std::optional<std::string> output = qztest::RunPython(kProgram, joined);
    EXPECT_TRUE(output) << "python3 failed";
    // Starts with one empty text so the bytes before the first 0x1E have somewhere to go. An empty
    // output leaves one text, and the size check in the test then fails.
    std::vector<std::string> full(1);
    for (char c : output.value_or("")) {
        if (c == '\x1e')
            full.emplace_back();
        else
            full.back() += c;
    }
    return full;
}

TEST(JapaneseConversion, MixedTextsWithHalfWidthKatakanaAgreeWithIconv) {
    std::vector<std::string> texts(std::begin(kMixedTexts), std::end(kMixedTexts));
    std::vector<std::string> full_texts = FullWidthKana(texts);
    ASSERT_EQ(full_texts.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string& utf8 = texts[i];
        SCOPED_TRACE(utf8);
        // Shift-JIS and EUC-JP keep half-width katakana, so their converters and the length
        // functions are checked on the original text.
        std::optional<std::string> sjis = Iconv("SHIFT_JIS", "UTF-8", utf8);
        std::optional<std::string> euc = Iconv("EUC-JP", "UTF-8", utf8);
        ASSERT_TRUE(sjis && euc);
        EXPECT_EQ(Hex(SjisToEuc(*sjis)), Hex(*euc));
        EXPECT_EQ(Hex(EucToSjis(*euc)), Hex(*sjis));
        EXPECT_EQ(sjistoeuclen(sjis->c_str()), static_cast<int>(euc->size()));
        EXPECT_EQ(euctosjislen(euc->c_str()), static_cast<int>(sjis->size()));

        // ISO-2022-JP carries only full-width kana, so converting out of it must give the
        // Shift-JIS and EUC-JP forms of the full-width text, not of the original.
        const std::string& full = full_texts[i];
        std::optional<std::string> jis = Iconv("ISO-2022-JP", "UTF-8", full);
        std::optional<std::string> full_sjis = Iconv("SHIFT_JIS", "UTF-8", full);
        std::optional<std::string> full_euc = Iconv("EUC-JP", "UTF-8", full);
        ASSERT_TRUE(jis && full_sjis && full_euc);
        EXPECT_EQ(Hex(SjisToJis(*sjis)), Hex(AsOurJis(*jis)));
        EXPECT_EQ(Hex(EucToJis(*euc)), Hex(AsOurJis(*jis)));
        EXPECT_EQ(Hex(JisToSjis(*jis)), Hex(*full_sjis));
        EXPECT_EQ(Hex(JisToEuc(*jis)), Hex(*full_euc));
        char converted[512];
        // Code 5 to 3 must match sjistojis and code 3 to 4 must match jistoeuc; both write into
        // the fixed 512-byte buffer.
        EXPECT_EQ(Hex(mbconvert_ex(sjis->c_str(), 5, converted, 3)), Hex(AsOurJis(*jis)));
        EXPECT_EQ(Hex(mbconvert_ex(jis->c_str(), 3, converted, 4)), Hex(*full_euc));
    }
}

TEST(JapaneseConversion, KeepsEveryAsciiByte) {
    std::string ascii;
    // Starts at 1 because NUL ends the string, and skips ESC (0x1B), which ISO-2022-JP input would
    // read as the start of an escape.
    for (int c = 1; c < 0x80; ++c)
        if (c != 0x1B) ascii += static_cast<char>(c);
    EXPECT_EQ(SjisToEuc(ascii), ascii);
    EXPECT_EQ(EucToSjis(ascii), ascii);
    EXPECT_EQ(SjisToJis(ascii), ascii);
    EXPECT_EQ(EucToJis(ascii), ascii);
    EXPECT_EQ(JisToSjis(ascii), ascii);
    EXPECT_EQ(JisToEuc(ascii), ascii);
}

// One conversion, the growth factor that sizes its buffer, an input and the exact bytes expected.
struct Case {
    const char* name;
    StringConversion convert;
    size_t growth;
    std::string input;
    std::string expected;
};

TEST(JapaneseConversion, EdgeCases) {
    const Case cases[] = {
        {"kanji at the end closes the run", sjistojis, 8, "ab\x8a\xbf",
         "ab" + kToDouble + "\x34\x41" + kToRoman},
        {"single bytes only stay as they are", sjistojis, 8, "plain text 123", "plain text 123"},
        {"JIS pair between escapes", jistosjis, 1, kToDouble + "\x30\x21" + kToAscii, "\x88\x9f"},
        {"half-width katakana into EUC-JP", sjistoeuc, 2, "\xb1", "\x8e\xb1"},
        {"voiced mark joins the kana", sjistojis, 8, "\xb6\xde", kToDouble + "\x25\x2c" + kToRoman},
        {"semi-voiced mark joins ha", sjistojis, 8, "\xca\xdf", kToDouble + "\x25\x51" + kToRoman},
        {"voiced mark after u", sjistojis, 8, "\xb3\xde", kToDouble + "\x25\x74" + kToRoman},
        // Unicode would join these into combining forms; JIS X 0208 has no such character, so
        // the mark stands as its own full-width character.
        {"voiced mark after a kana without a voiced form", sjistojis, 8, "\xb1\xde",
         kToDouble + "\x25\x22\x21\x2b" + kToRoman},
        {"semi-voiced mark after ka", sjistojis, 8, "\xb6\xdf",
         kToDouble + "\x25\x2b\x21\x2c" + kToRoman},
        {"a lone mark", sjistojis, 8, "\xde", kToDouble + "\x21\x2b" + kToRoman},
        {"voiced mark in EUC-JP", euctojis, 8, "\x8e\xb6\x8e\xde",
         kToDouble + "\x25\x2c" + kToRoman},
        {"run ends before a single byte", sjistojis, 8, "\x88\x9f!\x88\x9f",
         kToDouble + "\x30\x21" + kToRoman + "!" + kToDouble + "\x30\x21" + kToRoman},
        {"lead without a trail is copied", sjistoeuc, 2, "a\x81", "a\x81"},
        {"lead with an invalid trail: both copied", sjistoeuc, 2, "\x81\x20", "\x81\x20"},
        {"0x8E before a non-kana is copied with it", euctosjis, 1, "\x8e\x41", "\x8e\x41"},
        {"EUC half-width katakana", euctosjis, 1, "\x8e\xb1\x8e\xdf", "\xb1\xdf"},
        {"EUC lead before ASCII is copied", euctosjis, 1, "\xb0x", "\xb0x"},
        {"escape K starts double-byte mode", jistosjis, 1, kEsc + "K\x30\x21" + kEsc + "H",
         "\x88\x9f"},
        {"ESC $ @ starts double-byte mode", jistoeuc, 1, kEsc + "$@\x30\x21" + kToRoman + "x",
         "\xb0\xa1x"},
        {"line feed ends double-byte mode", jistosjis, 1, kToDouble + "\x30\x21\nab",
         "\x88\x9f\nab"},
        {"carriage return ends double-byte mode", jistoeuc, 1, kToDouble + "\x30\x21\rab",
         "\xb0\xa1\rab"},
        {"odd byte before an escape is copied", jistosjis, 1, kToDouble + "\x30" + kToAscii + "z",
         "\x30z"},
        {"odd byte at the end is copied", jistoeuc, 1, kToDouble + "\x30\x21\x30", "\xb0\xa1\x30"},
        {"a space inside a double-byte run stands alone", jistosjis, 1, kToDouble + " \x30\x21",
         " \x88\x9f"},
        {"an 8-bit byte inside a double-byte run stands alone (never a NUL)", jistoeuc, 1,
         kToDouble + "\x80\x30\x21\x30\x80", "\x80\xb0\xa1\x30\x80"},
        {"escape cut off at the end", jistosjis, 1, "ab" + kEsc + "$", "ab"},
        {"lone escape at the end", jistosjis, 1, "ab" + kEsc, "ab"},
        {"double-byte mode without escape back", jistosjis, 1, kToDouble + "\x30\x21", "\x88\x9f"},
    };
    for (const Case& c : cases) {
        // Each case runs through Convert, so its output buffer is sized from the case's own growth
        // factor, and the case name labels any failure.
        EXPECT_EQ(Hex(Convert(c.convert, c.input, c.growth)), Hex(c.expected)) << c.name;
    }
}

TEST(JapaneseConversion, ConversionByCodePairEndsAKanjiRunWithEscJ) {
    // Code 5 to 3 is Shift-JIS to ISO-2022-JP and 5 to 4 is Shift-JIS to EUC-JP, as the expected
    // bytes show.
    char out[64];
    EXPECT_EQ(Hex(mbconvert_ex("ab\x8a\xbf", 5, out, 3)),
              Hex("ab" + kToDouble + "\x34\x41" + kToRoman));
    EXPECT_STREQ(mbconvert_ex("no double-byte text", 5, out, 3), "no double-byte text");
    EXPECT_EQ(Hex(mbconvert_ex("\xb1", 5, out, 4)), Hex("\x8e\xb1"));
}

TEST(JapaneseConversion, IntoIso2022JpGrowsAtMostEightTimes) {
    // A lone half-width katakana between single bytes is the worst case: exactly eight bytes.
    EXPECT_EQ(SjisToJis("\xb1").size(), 8u);
    // 1000 ASCII bytes plus eight for the kana: three for ESC $ B, two for the pair and three for
    // ESC ( J.
    EXPECT_EQ(SjisToJis(std::string(1000, 'a') + "\xb1").size(), 1008u);
    std::string alternating;
    for (int i = 0; i < 500; ++i) alternating += "a\xb1";
    // Each "a\xb1" costs one byte plus a full eight-byte run, 9 bytes per pair, because the single
    // byte between kana closes every run.
    EXPECT_EQ(SjisToJis(alternating).size(), 500u * 9);
    // Each half-width kana becomes 0x8E plus itself, exactly the growth of 2.
    EXPECT_EQ(SjisToEuc(std::string(300, '\xb1')).size(), 600u);
}

TEST(JapaneseConversion, PairArithmeticRoundTripsEveryPair) {
    // Covers all 94 * 94 row and cell values 0x21-0x7E, unassigned ones included, because only the
    // arithmetic is under test.
    for (int row = 0x21; row <= 0x7E; ++row)
        for (int cell = 0x21; cell <= 0x7E; ++cell) {
            int first = row, second = cell;
            // jispairtosjis rewrites both ints in place and returns them packed as first << 8 |
            // second.
            int packed = jispairtosjis(&first, &second);
            ASSERT_EQ(packed, first << 8 | second);
            // Shift-JIS leads stay in 0x81-0x9F or 0xE0-0xEF, and trails stay in 0x40-0xFC without
            // 0x7F.
            ASSERT_TRUE((first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xEF));
            ASSERT_TRUE(second >= 0x40 && second <= 0xFC && second != 0x7F);
            // sjispairtojis inverts the step, restoring both ints and returning the packed JIS
            // pair.
            EXPECT_EQ(sjispairtojis(&first, &second), row << 8 | cell);
            EXPECT_EQ(first, row);
            EXPECT_EQ(second, cell);
        }
    int first = 0x81, second = 0x40;  // the first Shift-JIS pair is JIS 0x2121
    EXPECT_EQ(sjispairtojis(&first, &second), 0x2121);
    // A null pointer gives 0.
    EXPECT_EQ(sjispairtojis(nullptr, &second), 0);
}

TEST(JapaneseConversion, HalfKanaToFullMovesTheCursorPastAJoinedMark) {
    const char* text = "\xb6\xde!";  // ka, voiced mark
    // The cursor points just past the kana, where a mark would sit; joining a mark moves it one
    // byte further.
    const char* cursor = text + 1;
    int first = 0xB6, second = 0;
    // The last argument 5 reads the text as Shift-JIS, and the result is also written back into
    // first and second.
    EXPECT_EQ(halfkanatofull(&cursor, &first, &second, 5), 0x834B);  // ga
    EXPECT_EQ(cursor, text + 2);
    EXPECT_EQ(first, 0x83);
    EXPECT_EQ(second, 0x4B);

    const char* euc = "\x8e\xca\x8e\xdf";  // ha, semi-voiced mark
    // In EUC-JP form (4) a mark is two bytes, 0x8E and the mark, so the cursor moves by two.
    cursor = euc + 2;
    first = 0xCA;
    EXPECT_EQ(halfkanatofull(&cursor, &first, &second, 4), 0x8370);  // pa
    EXPECT_EQ(cursor, euc + 4);

    cursor = text + 1;  // no mark is looked for in EUC-JP form without 0x8E
    first = 0xB6;
    EXPECT_EQ(halfkanatofull(&cursor, &first, &second, 4), 0x834A);  // ka
    EXPECT_EQ(cursor, text + 1);
    EXPECT_EQ(halfkanatofull(nullptr, &first, &second, 5), 0) << "first now holds 0x83";
    first = 0x41;
    // A byte outside half-width katakana returns 0 and leaves first unchanged.
    EXPECT_EQ(halfkanatofull(nullptr, &first, &second, 5), 0);
    EXPECT_EQ(first, 0x41);
}

TEST(JapaneseConversion, LengthsMatchWhatTheConversionsWrite) {
    // A fixed seed gives the same texts on every run, and bytes 1-255 keep NUL out.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 40, '\0');
        for (char& c : text) c = static_cast<char>(1 + random() % 255);
        // The length functions must predict exactly what the converters write, even for invalid
        // input.
        ASSERT_EQ(sjistoeuclen(text.c_str()), static_cast<int>(SjisToEuc(text).size()))
            << Hex(text);
        ASSERT_EQ(euctosjislen(text.c_str()), static_cast<int>(EucToSjis(text).size()))
            << Hex(text);
        // These are the growth bounds the buffers rely on: at most eight times into ISO-2022-JP,
        // and never larger out of it.
        ASSERT_LE(SjisToJis(text).size(), text.size() * 8);
        ASSERT_LE(EucToJis(text).size(), text.size() * 8);
        ASSERT_LE(JisToSjis(text).size(), text.size());
        ASSERT_LE(JisToEuc(text).size(), text.size());
    }
}

// Each row gives the byte length of the first character, or -1 when its byte cannot start one.
TEST(JapaneseConversion, CharacterLengths) {
    struct Row {
        const char* text;
        int euc, sjis;
    } const rows[] = {
        {"", 0, 0},         {"A", 1, 1},        {"\x8e\xb1", 2, 2}, {"\x8f\xa1\xa1", 3, 2},
        {"\xa1\xa1", 2, 1}, {"\xe0\x40", 2, 2}, {"\xfe", 2, -1},    {"\x80", -1, -1},
        {"\xa0", -1, -1},   {"\xdf", 2, 1},     {"\xf0", 2, -1},    {"\x9f", -1, 2},
    };
    for (const Row& row : rows) {
        // A 0x8F lead starts a three-byte EUC-JP character while Shift-JIS reads two bytes of it;
        // 0x80 and 0xA0 start a character in neither.
        EXPECT_EQ(euccharlen(row.text), row.euc) << Hex(row.text);
        EXPECT_EQ(sjischarlen(row.text), row.sjis) << Hex(row.text);
    }
    // A null text gives 0 in both.
    EXPECT_EQ(euccharlen(nullptr), 0);
    EXPECT_EQ(sjischarlen(nullptr), 0);
}

}  // namespace
