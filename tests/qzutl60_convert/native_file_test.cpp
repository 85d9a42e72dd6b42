// Conversions on the native charset, full-width normalisation, file reading and writing with
// conversion, whole-file conversion and Japanese encoding detection.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qzutl60.h"
#include "test_support.h"

using qz::test::ReadFile;
using qz::test::TempFolder;
using qztest::Hex;
using qztest::Iconv;
using qztest::WriteFile;

namespace {

// Sets the native charset for one test and restores the previous one.
class NativeCharset {
  public:
    // mbsetnativecharset returns the code that was in force before the call, and that code is kept
    // to be restored later, so scopes can nest and each destructor undoes only its own change.
    explicit NativeCharset(int code) : previous_(mbsetnativecharset(code)) {}
    ~NativeCharset() { mbsetnativecharset(previous_); }

  private:
    // The native code in force before this object's constructor changed it.
    int previous_;
};

// value() throws if iconv cannot convert the text, so a bad test string fails the test instead of
// being compared as an empty string.
std::string Sjis(const char* utf8) {
    return Iconv("SHIFT_JIS", "UTF-8", utf8).value();
}
std::string Euc(const char* utf8) {
    return Iconv("EUC-JP", "UTF-8", utf8).value();
}
std::string Jis(const char* utf8) {
    return Iconv("ISO-2022-JP", "UTF-8", utf8).value();
}

// A Japanese text of about size bytes in UTF-8: kanji, kana and ASCII in lines of varied length,
// some far longer than a conversion block.
std::string JapaneseText(size_t size) {
    // The six pieces are used in turn, by i % 6, so kanji, kana, ASCII and punctuation alternate.
    static const char* const kPieces[] = {
        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        " text ",
        "\xe3\x81\x8b\xe3\x81\xaa",
        "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\xa8\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab\xe3\x83\x8a",
        "123",
        "\xe3\x80\x82"};
    std::string text;
    // The loop stops only once size is reached, so the text can run over size by one piece and a
    // line end. CR LF follows every 97th piece (i = 96, 193, …) and a bare LF every 5011th, which
    // gives lines far longer than a conversion block and some lines ended by LF alone.
    for (size_t i = 0; text.size() < size; ++i) {
        text += kPieces[i % 6];
        if (i % 97 == 96) text += "\r\n";
        if (i % 5011 == 5010) text += "\n";
    }
    return text;
}

// Which full-width characters turn into ASCII depends on the native charset. Native 0 leaves the
// bytes alone, and characters with no ASCII form are kept as they are. The last row checks that a
// lone lead byte at the end of the input is copied, not dropped.
TEST(NativeConversion, FullWidthToAsciiByNativeCharset) {
    struct Row {
        int native;
        std::string input, expected;
    } const rows[] = {
        {5, "\x82\x52\x81\x46", "3:"},
        {5, "a\x82\x4f-\x82\x58\x81\x44\x81\x42\x81\x5e\x81\x45\x88\x9f\xb1",
         "a0-9..//\x88\x9f\xb1"},
        {4, "\xa3\xb0\xa1\xa5\x8e\xa1\xa1\xa3\xa1\xbf\xa1\xa7\xa1\xa1\xa1\xca\xa1\xcb",
         "0.../: ()"},
        // A three-byte character is copied whole: its last byte must not pair with the next lead.
        {4, "\x8f\xa1\xa1\xa1\xa5\xa3\xb1", "\x8f\xa1\xa1.1"},
        {7, "\xa3\xb9\xa3\xba\xa3\xaf\xa3\xa8\xa3\xa9\xa3\xae\xb0\xa1", "9:/().\xb0\xa1"},
        {12, "\xa3\xb5", "5"},
        {9, "\xa2\xaf\xa2\xb8\xa1\x52\xa2\x41\xa1\x5d\xa1\x5e\xa1\x4f", "09:/()."},
        {10, "\xa2\xb0\xa1\xa5\xa1\xa8\xa1\x4f", "1.:\xa1\x4f"},
        {0, "\x82\x52\x81\x46", "\x82\x52\x81\x46"},
        {5, "\x82", "\x82"},
    };
    // The output buffer holds only the input length plus a terminator, so the conversion must
    // never lengthen the text. That same rule is what lets the in-place call below work.
    for (const Row& row : rows) {
        NativeCharset native(row.native);
        std::vector<char> out(row.input.size() + 1);
        // The expected return for every row, including a row where nothing changes, is 0.
        EXPECT_EQ(mbfullwidthtoascii(row.input.c_str(), out.data()), 0);
        EXPECT_EQ(Hex(out.data()), Hex(row.expected)) << "native " << row.native;
        std::string in_place = row.input;
        mbfullwidthtoascii(in_place.c_str(), in_place.data());
        EXPECT_EQ(Hex(in_place.c_str()), Hex(row.expected)) << "in place, native " << row.native;
    }
}

TEST(NativeConversion, NativeJapanesePairsConvertOnlyWhenTheNativeSetIsJapanese) {
    // The same text is built in both Japanese encodings so that each direction can be checked
    // against the other's output.
    std::string sjis = Sjis("\xe6\x97\xa5\xe6\x9c\xac ok"),
                euc = Euc("\xe6\x97\xa5\xe6\x9c\xac ok");
    char out[64];
    {
        NativeCharset native(5);
        // With native 5 both directions convert. With native 4 only EUC-to-Shift-JIS is checked.
        // With native 9 the input comes back unchanged, and a null source or destination gives
        // nullptr.
        EXPECT_EQ(Hex(mbnativesjistoeuc(sjis.c_str(), out)), Hex(euc));
        EXPECT_EQ(Hex(mbnativeeuctosjis(euc.c_str(), out)), Hex(sjis));
    }
    {
        NativeCharset native(4);
        EXPECT_EQ(Hex(mbnativeeuctosjis(euc.c_str(), out)), Hex(sjis));
    }
    {
        NativeCharset native(9);
        EXPECT_EQ(Hex(mbnativesjistoeuc(sjis.c_str(), out)), Hex(sjis));
        EXPECT_EQ(mbnativesjistoeuc(nullptr, out), nullptr);
        EXPECT_EQ(mbnativeeuctosjis(sjis.c_str(), nullptr), nullptr);
    }
}

// mbnativeto converts from the native charset to the given code in multibyte mode and returns 1.
// It returns 0 for a null destination or source. A single-byte native charset makes it a plain
// copy.
TEST(NativeConversion, NativeToConvertsInPlaceInMultibyteMode) {
    std::string sjis = Sjis("\xe6\x97\xa5\xef\xbd\xb1"), euc = Euc("\xe6\x97\xa5\xef\xbd\xb1");
    {
        NativeCharset native(5);
        // The buffer is twice the input length because a half-width katakana takes one byte in
        // Shift-JIS but two in EUC-JP.
        std::vector<char> buffer(sjis.size() * 2 + 1);
        std::copy(sjis.begin(), sjis.end(), buffer.begin());
        EXPECT_EQ(mbnativeto(buffer.data(), buffer.data(), 4), 1);
        EXPECT_EQ(Hex(buffer.data()), Hex(euc));
        EXPECT_EQ(mbnativeto(nullptr, "x", 4), 0);
        EXPECT_EQ(mbnativeto(buffer.data(), nullptr, 4), 0);
    }
    {
        NativeCharset native(24);  // single-byte mode copies, even for a convertible pair
        char out[8];
        EXPECT_EQ(mbnativeto(out, "\xa4", 17), 1);
        EXPECT_EQ(Hex(out), Hex("\xa4"));
    }
}

TEST(NativeConversion, EucByteSumConvertsFromTheAnsiCodePage) {
    // getenv's pointer may be overwritten by the setenv below, so its text is copied into previous
    // first.
    const char* saved = getenv("LC_ALL");
    std::string previous = saved ? saved : "";
    setenv("LC_ALL", "ja_JP.SJIS", 1);
    // Shift-JIS from the ja_JP.SJIS locale is what mbeucbytesum is expected to convert when the
    // native charset is 5.
    std::string sjis = Sjis(
        "\xe6\x97\xa5\xef\xbd\xb1"
        "a");  // kanji, half-width katakana, a
    std::string euc =
        Euc("\xe6\x97\xa5\xef\xbd\xb1"
            "a");
    // Bytes are summed as unsigned char, so bytes of 0x80 and above add 128–255 rather than
    // negative values.
    int euc_sum = 0, sjis_sum = 0;
    for (unsigned char c : euc) euc_sum += c;
    for (unsigned char c : sjis) sjis_sum += c;
    {
        NativeCharset native(5);
        // With native 5 the sum is taken after conversion to EUC-JP. With native 0 it is the raw
        // byte sum. An empty string and nullptr both give 0.
        EXPECT_EQ(mbeucbytesum(sjis.c_str()), euc_sum);
        EXPECT_EQ(mbeucbytesum(""), 0);
        EXPECT_EQ(mbeucbytesum(nullptr), 0);
    }
    {
        NativeCharset native(0);
        EXPECT_EQ(mbeucbytesum(sjis.c_str()), sjis_sum);
    }
    // The EXPECT macros do not leave the test early, so this restore always runs whatever the
    // checks found.
    if (saved)
        setenv("LC_ALL", previous.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// ---- whole-file conversion --------------------------------------------------------------------

TEST(FileConversion, RefusesAPairItCannotConvertAndTouchesNoFile) {
    // With native 5, source code 0 and source code 9 are both refused with 0, and the target file
    // is never created.
    TempFolder dir;
    WriteFile(dir / "source.txt", Sjis("\xe6\x97\xa5"));
    NativeCharset native(5);
    EXPECT_EQ(
        mbconvertfile2native_ex((dir / "source.txt").c_str(), (dir / "target.txt").c_str(), 0, 5),
        0);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.txt"));
    EXPECT_EQ(
        mbconvertfile2native_ex((dir / "source.txt").c_str(), (dir / "target.txt").c_str(), 0, 9),
        0);
    EXPECT_FALSE(std::filesystem::exists(dir / "target.txt"));
}

// source_code and native are library codes, and source_name and native_name are the iconv names of
// the same charsets.
struct FilePair {
    int source_code, native;
    const char *source_name, *native_name;
};

// Large files, with lines longer than a block and double-byte runs across every block boundary,
// come out as iconv converts them (our ISO-2022-JP input is iconv's own output).
TEST(FileConversion, LargeJapaneseFilesAgreeWithIconv) {
    const std::string utf8 = JapaneseText(200000);
    const FilePair pairs[] = {{3, 5, "ISO-2022-JP", "SHIFT_JIS"},
                              {3, 4, "ISO-2022-JP", "EUC-JP"},
                              {5, 4, "SHIFT_JIS", "EUC-JP"},
                              {4, 5, "EUC-JP", "SHIFT_JIS"}};
    TempFolder dir;
    for (const FilePair& pair : pairs) {
        SCOPED_TRACE(pair.source_name);
        std::string source = Iconv(pair.source_name, "UTF-8", utf8).value();
        std::string expected = Iconv(pair.native_name, "UTF-8", utf8).value();
        WriteFile(dir / "source", source);
        NativeCharset native(pair.native);
        // A flag of 0 overwrites the target, and a return of 1 means success.
        ASSERT_EQ(mbconvertfile2native_ex((dir / "source").c_str(), (dir / "target").c_str(), 0,
                                          pair.source_code),
                  1);
        std::string target = ReadFile(dir / "target");
        // The sizes are compared first so that a mismatch reports two lengths. The comparison
        // through == in EXPECT_TRUE avoids printing two 200 KB strings.
        ASSERT_EQ(target.size(), expected.size());
        EXPECT_TRUE(target == expected);
    }
}

TEST(FileConversion, Big5AndEucTwFilesMatchTheStringConversion) {
    std::string big5;
    // Each round adds 12 bytes, with a line feed after every 300th round, so lines are about 3.6
    // KB long.
    for (int i = 0; big5.size() < 50000; ++i) {
        big5 += "\xa4\x40\xc9\x40\xa1\x40 line ";  // plane 1, plane 2, symbol, ASCII
        if (i % 300 == 299) big5 += "\n";
    }
    // The buffer is doubled because a Big5 character can take four bytes in EUC-TW.
    std::vector<char> euc(big5.size() * 2 + 1);
    big5toeuctw(big5.c_str(), euc.data());
    TempFolder dir;
    WriteFile(dir / "big5", big5);
    // euc.data() is written as a C string, which works because the converted text holds no NUL
    // byte.
    WriteFile(dir / "euctw", euc.data());
    {
        // With native 10, source 9 is converted into the EUC-TW form. The second block runs the
        // reverse pair and must give back the original Big5.
        NativeCharset native(10);
        ASSERT_EQ(mbconvertfile2native_ex((dir / "big5").c_str(), (dir / "out").c_str(), 0, 9), 1);
        EXPECT_TRUE(ReadFile(dir / "out") == std::string(euc.data()));
    }
    {
        NativeCharset native(9);
        ASSERT_EQ(mbconvertfile2native_ex((dir / "euctw").c_str(), (dir / "out").c_str(), 0, 10),
                  1);
        EXPECT_TRUE(ReadFile(dir / "out") == big5);
    }
}

TEST(FileConversion, AppendsKeepsNulBytesAndLineEnds) {
    TempFolder dir;
    // The four-byte std::string constructor keeps the NUL byte, which a C string literal would end
    // at. The conversion must pass it, the x and CR LF through unchanged.
    std::string euc = Euc("\xe6\x97\xa5") + std::string("\0x\r\n", 4) + Euc("\xe6\x9c\xac");
    std::string sjis = Sjis("\xe6\x97\xa5") + std::string("\0x\r\n", 4) + Sjis("\xe6\x9c\xac");
    WriteFile(dir / "source", euc);
    WriteFile(dir / "target", "old\n");
    NativeCharset native(5);
    // A flag of 1 appends the converted text after the existing "old\n".
    ASSERT_EQ(mbconvertfile2native_ex((dir / "source").c_str(), (dir / "target").c_str(), 1, 4), 1);
    EXPECT_EQ(Hex(ReadFile(dir / "target")), Hex("old\n" + sjis));
    // Only the low byte of the flag counts.
    ASSERT_EQ(mbconvertfile2native_ex((dir / "source").c_str(), (dir / "target").c_str(), 0x100, 4),
              1);
    EXPECT_EQ(Hex(ReadFile(dir / "target")), Hex(sjis));
    WriteFile(dir / "empty", "");
    // An empty source truncates the target and still counts as success.
    ASSERT_EQ(mbconvertfile2native_ex((dir / "empty").c_str(), (dir / "target").c_str(), 0, 4), 1);
    EXPECT_EQ(ReadFile(dir / "target"), "");
}

TEST(FileConversion, ReportsFilesItCannotOpenOrWrite) {
    TempFolder dir;
    WriteFile(dir / "source", Euc("\xe6\x97\xa5"));
    NativeCharset native(5);
    // A missing source returns 0 before any target is created. A target inside a directory that
    // does not exist also returns 0, and so does a null source.
    EXPECT_EQ(mbconvertfile2native_ex((dir / "missing").c_str(), (dir / "t").c_str(), 0, 4), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "t"));
    EXPECT_EQ(mbconvertfile2native_ex((dir / "source").c_str(), (dir / "no" / "t").c_str(), 0, 4),
              0);
    EXPECT_EQ(mbconvertfile2native_ex(nullptr, (dir / "t").c_str(), 0, 4), 0);
    // Writes to /dev/full fail with no space left, so the conversion must report the failure when
    // it writes or closes the file.
    if (std::filesystem::exists("/dev/full")) {  // a full disk is a failure, not a success
        EXPECT_EQ(mbconvertfile2native_ex((dir / "source").c_str(), "/dev/full", 0, 4), 0);
    }
}

// ---- reading and writing with conversion ------------------------------------------------------

FILE* OpenWith(const TempFolder& dir, const std::string& bytes) {
    // The file is opened in binary mode so that CR LF and NUL bytes are read exactly as written.
    // The caller closes it.
    WriteFile(dir / "file", bytes);
    return std::fopen((dir / "file").c_str(), "rb");
}

TEST(FileReading, BlockReadingNeverCutsACharacter) {
    TempFolder dir;
    {
        NativeCharset native(5);
        FILE* file = OpenWith(dir,
                              "ab\x88\x9f"
                              "c");
        char buffer[4];
        // Three bytes would end on the lead byte 0x88, so only "ab" is returned and the file is
        // left at offset 2. The next read then gets the whole pair and "c", and a read at end of
        // file gives 0.
        EXPECT_EQ(mbfread(buffer, 3, file), 2);
        EXPECT_STREQ(buffer, "ab");
        EXPECT_EQ(std::ftell(file), 2);
        EXPECT_EQ(mbfread(buffer, 3, file), 3);
        EXPECT_EQ(Hex(buffer), Hex("\x88\x9f"
                                   "c"));
        EXPECT_EQ(mbfread(buffer, 3, file), 0);
        std::fclose(file);
    }
    {
        NativeCharset native(4);  // a three-byte character cut after two bytes
        FILE* file = OpenWith(dir, "xy\x8f\xa1\xa1");
        char buffer[5];
        // With native 4, a three-byte character that would be cut after two bytes is left for the
        // next read in the same way.
        EXPECT_EQ(mbfread(buffer, 4, file), 2);
        EXPECT_STREQ(buffer, "xy");
        EXPECT_EQ(mbfread(buffer, 4, file), 3);
        EXPECT_EQ(Hex(buffer), Hex("\x8f\xa1\xa1"));
        std::fclose(file);
    }
    {
        NativeCharset native(5);  // a block of one lead byte is returned rather than nothing
        FILE* file = OpenWith(dir, "\x88\x9f");
        char buffer[2];
        // A block of one byte that is a lead byte is still returned, so a caller looping on
        // mbfread keeps moving.
        EXPECT_EQ(mbfread(buffer, 1, file), 1);
        std::fclose(file);
    }
    {
        NativeCharset native(0);  // single-byte mode: a plain read
        FILE* file = OpenWith(dir, "ab\x88\x9f");
        char buffer[4] = {'-', '-', '-', '-'};
        // In single-byte mode all 3 bytes are read even though the block ends on a lead byte, and
        // buffer[3] keeps its '-'.
        EXPECT_EQ(mbfread(buffer, 3, file), 3);
        EXPECT_EQ(buffer[3], '-');
        std::fclose(file);
    }
}

TEST(FileReading, LineReadingConvertsAndNeverCutsACharacter) {
    TempFolder dir;
    NativeCharset native(4);
    std::string sjis = Sjis("\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3\n");  // three half-width kana
    FILE* file = OpenWith(dir, sjis + sjis + Sjis("\xe6\x97\xa5\n"));
    char buffer[64];
    // Three bytes read become six in EUC-JP; three fit, but not the second character whole.
    ASSERT_EQ(mbfgets_ex(buffer, 4, file, 5), buffer);
    EXPECT_EQ(Hex(buffer), Hex("\x8e\xb1"));
    // The other two kana from the first read do not come back, because this call starts at the
    // line feed.
    ASSERT_EQ(mbfgets_ex(buffer, 4, file, 5), buffer);
    EXPECT_EQ(Hex(buffer), Hex("\n"));
    ASSERT_EQ(mbfgets_ex(buffer, sizeof buffer, file, 5), buffer);
    EXPECT_EQ(Hex(buffer), Hex(Euc("\xef\xbd\xb1\xef\xbd\xb2\xef\xbd\xb3\n")));
    // Code 0 returns the line unconverted even though the native charset is EUC-JP.
    ASSERT_EQ(mbfgets_ex(buffer, sizeof buffer, file, 0), buffer);  // code 0: as it stands
    EXPECT_EQ(Hex(buffer), Hex(Sjis("\xe6\x97\xa5\n")));
    EXPECT_EQ(mbfgets_ex(buffer, sizeof buffer, file, 5), nullptr);
    std::fclose(file);
}

TEST(FileWriting, WritesConvertedFromTheNativeCharset) {
    TempFolder dir;
    std::string sjis = Sjis("\xe6\x97\xa5\xe6\x9c\xac ok");
    {
        NativeCharset native(5);
        FILE* file = std::fopen((dir / "out").c_str(), "wb");
        // With native 5 the text is written as ISO-2022-JP. The expected output is iconv's, except
        // that iconv's ESC ( B is swapped for the ESC ( J that this writer emits. A null string
        // writes nothing and returns 0.
        EXPECT_GE(mbfputs_ex(sjis.c_str(), file, 3), 0);
        EXPECT_GE(mbfputs_ex("|", file, 0), 0);
        EXPECT_EQ(mbfputs_ex(nullptr, file, 3), 0);
        std::fclose(file);
        std::string jis = Jis("\xe6\x97\xa5\xe6\x9c\xac ok");
        EXPECT_EQ(Hex(ReadFile(dir / "out")),
                  Hex(jis.replace(jis.find("\x1b(B"), 3, "\x1b(J") + "|"));
    }
    {
        // With a single-byte native charset, code 3 does not convert, and the Shift-JIS bytes are
        // written as they are.
        NativeCharset native(0);
        FILE* file = std::fopen((dir / "out").c_str(), "wb");
        EXPECT_GE(mbfputs_ex(sjis.c_str(), file, 3), 0);
        std::fclose(file);
        EXPECT_EQ(Hex(ReadFile(dir / "out")), Hex(sjis));
    }
}

// ---- detection ----------------------------------------------------------------------------------

TEST(JapaneseDetection, FilesInEachEncoding) {
    // The expected codes are 3 for ISO-2022-JP, 4 for EUC-JP, 5 for Shift-JIS, 0 for a file with
    // no Japanese bytes, and 6 for bytes that are valid in both EUC-JP and Shift-JIS. In the last
    // row, E0 A1 leaves the choice open and the following 88 9F decides Shift-JIS.
    const std::string utf8 = JapaneseText(2000);
    struct Row {
        const char* name;
        std::string bytes;
        int expected;
    } const rows[] = {
        {"ISO-2022-JP", Iconv("ISO-2022-JP", "UTF-8", utf8).value(), 3},
        {"EUC-JP", Iconv("EUC-JP", "UTF-8", utf8).value(), 4},
        {"Shift-JIS", Iconv("SHIFT_JIS", "UTF-8", utf8).value(), 5},
        {"ASCII only", "plain ASCII text\r\nand another line\n", 0},
        {"empty", "", 0},
        {"ESC $ B first", "\x1b$B\x30\x21", 3},
        {"ESC $ @", "ab\x1b$@", 3},
        {"ESC K", "\x1bK", 3},
        {"half-width katakana only", "\xb1\xb2\xb3\xb4", 6},
        {"0x8E and a kana: undecided", "\x8e\xb1", 6},
        {"0x8E and a Shift-JIS trail", "\x8e\x40", 5},
        {"EUC-only lead", "abc\xf0\xa1", 4},
        {"kana then EUC-only byte", "\xb1\xf0", 4},
        {"kana then ASCII", "\xb1z", 5},
        {"kana then E0-EF then a Shift-JIS lead", "\xb1\xe0\xa1\xa1\x88", 5},
        {"kana then E0-EF then FD", "\xb1\xe0\xa1\xfd", 4},
        {"E0-EF then a low trail", "\xe0\x40", 5},
        {"E0-EF then FE", "\xe0\xfe", 4},
        {"E0-EF then A1-FC", "\xe0\xa1", 6},
        {"an undecided pair, then a telling byte", "\xe0\xa1\x88\x9f", 5},
    };
    TempFolder dir;
    for (const Row& row : rows) {
        FILE* file = OpenWith(dir, row.bytes);
        EXPECT_EQ(detectjapanesecode(file), row.expected) << row.name;
        std::fclose(file);
    }
    // A null file gives 0.
    EXPECT_EQ(detectjapanesecode(nullptr), 0);
}

TEST(FileReading, LineReadingLoopsEndForEverySize) {
    TempFolder dir;
    const std::string text = "one\nline two\n\nlast without end";
    // Single-byte native charset, a multibyte one converting from EUC-JP, and code 0.
    const struct {
        int native;
        int code;
    } modes[] = {{0, 4}, {5, 4}, {5, 0}};
    for (const auto& mode : modes) {
        NativeCharset native(mode.native);
        for (int size : {1, 2, 3, 5, 64}) {
            SCOPED_TRACE("native " + std::to_string(mode.native) + ", code " +
                         std::to_string(mode.code) + ", size " + std::to_string(size));
            for (const std::string& content : {std::string(), text}) {
                FILE* file = OpenWith(dir, content);
                ASSERT_NE(file, nullptr);
                char buffer[64];
                std::string read;
                int calls = 0;
                // The 1000-call limit keeps a read that never returns nullptr from hanging the
                // test.
                while (calls < 1000 && mbfgets_ex(buffer, size, file, mode.code)) {
                    read += buffer;
                    ++calls;
                }
                EXPECT_LT(calls, 1000) << "the loop did not end";
                // A size of 1 leaves room only for the terminator.
                if (size == 1) {
                    // No room for a byte: nothing is read, and nothing is taken from the file.
                    EXPECT_EQ(calls, 0);
                    EXPECT_STREQ(buffer, "");
                    EXPECT_EQ(std::ftell(file), 0);
                } else {
                    // At every size from 2 up, joining the reads must give back the content
                    // exactly, including a last line with no line end and the empty file.
                    EXPECT_EQ(read, content);
                }
                std::fclose(file);
            }
        }
    }
}

}  // namespace
