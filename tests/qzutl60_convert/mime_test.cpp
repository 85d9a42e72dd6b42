// Mail header encoding, checked by decoding with Python's email.header, and quoted-printable
// line reading.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "qzutl60.h"
#include "test_support.h"

using qz::test::TempFolder;
using qztest::Hex;
using qztest::Iconv;
using qztest::WriteFile;

namespace {

std::string Encode(const std::string& text, int target, int source) {
    std::vector<char> out(40 * text.size() + 128);  // the documented size
    EXPECT_EQ(mbmimeencodeheader(out.data(), text.c_str(), target, source), out.data());
    return out.data();
}

// The encoded words of every header, longer than RFC 2047 allows (75 characters)?
std::string OverlongWord(const std::string& header) {
    for (size_t at = 0; (at = header.find("=?", at)) != std::string::npos;) {
        size_t end = header.find("?=", header.find('?', header.find('?', at + 2) + 1) + 1);
        if (end == std::string::npos) return "unterminated word at " + std::to_string(at);
        if (end + 2 - at > 75) return header.substr(at, end + 2 - at);
        at = end + 2;
    }
    return "";
}

// Decodes headers with Python's email.header: each decoded part in its own charset, joined, and
// written as UTF-8, one header per record.
std::vector<std::string> DecodeWithPython(const std::vector<std::string>& headers) {
    static const char* const kProgram =
        "import sys\n"
        "from email.header import decode_header\n"
        "out = []\n"
        "for header in sys.stdin.buffer.read().decode('ascii').split('\\x1e'):\n"
        "    text = ''\n"
        "    for part, charset in decode_header(header):\n"
        "        text += part.decode(charset or 'ascii') if isinstance(part, bytes) else part\n"
        "    out.append(text)\n"
        "sys.stdout.buffer.write('\\x1e'.join(out).encode('utf-8'))\n";
    std::string joined;
    for (size_t i = 0; i < headers.size(); ++i) joined += (i ? "\x1e" : "") + headers[i];
    std::optional<std::string> output = qztest::RunPython(kProgram, joined);
    EXPECT_TRUE(output) << "python3 failed";
    std::vector<std::string> decoded(1);
    for (char c : output.value_or("")) {
        if (c == '\x1e')
            decoded.emplace_back();
        else
            decoded.back() += c;
    }
    return decoded;
}

struct Subject {
    std::string utf8;     // what a reader must see
    std::string encoded;  // the header that mbmimeencodeheader wrote
};

void ExpectPythonReadsBack(const std::vector<Subject>& subjects) {
    std::vector<std::string> headers;
    for (const Subject& s : subjects) headers.push_back(s.encoded);
    std::vector<std::string> decoded = DecodeWithPython(headers);
    ASSERT_EQ(decoded.size(), subjects.size());
    for (size_t i = 0; i < subjects.size(); ++i) {
        EXPECT_EQ(decoded[i], subjects[i].utf8) << "header: " << Hex(subjects[i].encoded);
        EXPECT_EQ(OverlongWord(subjects[i].encoded), "");
        EXPECT_NE(subjects[i].encoded.substr(
                      subjects[i].encoded.size() < 3 ? 0 : subjects[i].encoded.size() - 3),
                  "\n \t")
            << "ends with a fold";
    }
}

// Subjects of several lengths: every prefix of each text that ends on a whole character, so that
// chunk, word and piece boundaries fall everywhere. Texts start with no white space, which
// readers strip from the start of a header.
std::vector<std::string> Prefixes(const std::string& utf8) {
    std::vector<std::string> prefixes;
    for (size_t length = 1; length <= utf8.size(); ++length)
        if (length == utf8.size() || (static_cast<unsigned char>(utf8[length]) & 0xC0) != 0x80)
            prefixes.push_back(utf8.substr(0, length));
    return prefixes;
}

TEST(MimeHeader, ShiftJisSubjectsReadBackThroughIso2022Jp) {
    const char* const texts[] = {
        // kanji, kana and ASCII words
        "\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xae\xe4\xba\x88\xe5\xae\x9a meeting at 10:00 "
        "\xe4\xbc\x9a\xe8\xad\xb0\xe5\xae\xa4 A \xe3\x81\xa8 B \xe5\x8f\x82\xe5\x8a\xa0"
        "\xe8\x80\x85\xe4\xb8\x80\xe8\xa6\xa7 (draft)",
        // an English subject, long, then Japanese
        "Re: Fwd: status of the quarterly release plan for project alpha \xe3\x81\xae"
        "\xe4\xbb\xb6\xe3\x81\xab\xe3\x81\xa4\xe3\x81\x84\xe3\x81\xa6",
        // spaces between kanji, which must survive between encoded words
        "\xe6\x97\xa5 \xe6\x9c\xac  \xe8\xaa\x9e   \xe3\x81\x82 x \xe3\x81\x84",
        // full-width katakana only
        "\xe3\x82\xab\xe3\x82\xbf\xe3\x82\xab\xe3\x83\x8a\xe3\x81\xa0\xe3\x81\x91\xe3\x81\xae"
        "\xe4\xbb\xb6\xe5\x90\x8d\xe3\x82\x92\xe3\x81\x9f\xe3\x81\x8f\xe3\x81\x95\xe3\x82\x93"
        "\xe6\x9b\xb8\xe3\x81\x8f\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
    };
    std::vector<Subject> subjects;
    for (const char* text : texts)
        for (const std::string& prefix : Prefixes(text)) {
            std::string sjis = Iconv("SHIFT_JIS", "UTF-8", prefix).value();
            subjects.push_back({prefix, Encode(sjis, 3, 5)});
            std::string euc = Iconv("EUC-JP", "UTF-8", prefix).value();
            EXPECT_EQ(Encode(euc, 3, 4), subjects.back().encoded) << prefix;
        }
    ExpectPythonReadsBack(subjects);
}

// Half-width katakana reach the reader as their full-width forms.
TEST(MimeHeader, HalfWidthKatakanaReadBackFullWidth) {
    std::string sjis = Iconv("SHIFT_JIS", "UTF-8",
                             "\xef\xbd\xb6\xef\xbe\x9e\xef\xbe\x8a\xef\xbe\x9f ok \xef\xbd\xb1")
                           .value();
    ExpectPythonReadsBack({{"\xe3\x82\xac\xe3\x83\x91 ok \xe3\x82\xa2", Encode(sjis, 3, 5)},
                           {"\xe3\x82\xac\xe3\x83\x91 ok \xe3\x82\xa2" + std::string(60, 'x'),
                            Encode(sjis + std::string(60, 'x'), 3, 5)}});
}

TEST(MimeHeader, Latin1AndCyrillicSubjectsReadBackThroughQuotedPrintable) {
    const std::string latin1 =
        Iconv("ISO-8859-1", "UTF-8",
              "R\xc3\xa9sum\xc3\xa9 f\xc3\xbcr M\xc3\xbcller? __init__ = 100% (s\xc3\xa9"
              "ance \xc3\xa0 10h) \xc2\xbfqu\xc3\xa9 tal? \xc3\x86\xc3\x98\xc3\x85 na\xc3\xafve")
            .value();
    const std::string cyrillic_utf8 =
        "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82, \xd0\xbc\xd0\xb8\xd1\x80! "
        "\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82 \xd0\xb7\xd0\xb0 \xd0\xb8\xd1\x8e\xd0\xbd\xd1"
        "\x8c \xe2\x84\x96 5 \xd0\x81\xd0\xb6\xd0\xb8\xd0\xba \xd1\x8a\xd1\x8f\xd1\x87";
    std::vector<Subject> subjects;
    for (const std::string& prefix : Prefixes(Iconv("UTF-8", "ISO-8859-1", latin1).value()))
        subjects.push_back({prefix, Encode(Iconv("ISO-8859-1", "UTF-8", prefix).value(), 1, 0)});
    for (const std::string& prefix : Prefixes(cyrillic_utf8)) {
        std::string iso = Iconv("ISO-8859-5", "UTF-8", prefix).value();
        subjects.push_back({prefix, Encode(iso, 17, 17)});
        // The mail form of a windows-1251 text: converted to ISO-8859-5 on the way.
        std::string windows = Iconv("CP1251", "UTF-8", prefix).value();
        EXPECT_EQ(Encode(windows, 17, 24), subjects.back().encoded);
    }
    ExpectPythonReadsBack(subjects);
}

TEST(MimeHeader, EdgeCases) {
    // ABC and one kanji: ABC plain; the first word holds ESC $ B and the pair and stops before the
    // ESC ( J; the second word repeats ESC $ B and holds ESC ( J.
    EXPECT_EQ(Encode("ABC\x8a\xbf", 3, 5),
              "ABC=?iso-2022-jp?B?GyRCNEE=?=\n \t=?iso-2022-jp?B?GyRCGyhK?=");
    EXPECT_EQ(Encode("plain subject", 3, 5), "plain subject");
    EXPECT_EQ(Encode("", 3, 5), "");
    EXPECT_EQ(Encode("", 1, 0), "");

    // 45 kanji: chunks of 10 kanji, each its own run of words, folded, no fold at the end.
    std::string kanji;
    for (int i = 0; i < 45; ++i) kanji += "\x8a\xbf";
    std::string header = Encode(kanji, 3, 5);
    size_t runs = 0, words = 0;
    for (size_t at = 0; (at = header.find("=?iso-2022-jp?B?GyRC", at)) != std::string::npos; ++at)
        ++words;
    for (size_t at = 0; (at = header.find("GyhK?=", at)) != std::string::npos; ++at) ++runs;
    EXPECT_EQ(runs, 5u);  // four chunks of 10 and one of 5, each ending in ESC ( J
    EXPECT_EQ(words, 10u);
    EXPECT_EQ(header.substr(header.size() - 2), "?=");
    EXPECT_EQ(header.find("\n \t\n"), std::string::npos);

    // A text whose quoted-printable form has exactly 50 characters: one word, no fold.
    EXPECT_EQ(Encode(std::string(50, 'a'), 1, 0), "=?iso-8859-1?Q?" + std::string(50, 'a') + "?=");
    EXPECT_EQ(Encode(std::string(51, 'a'), 1, 0),
              "=?iso-8859-1?Q?" + std::string(50, 'a') + "?=\n \t=?iso-8859-1?Q?a?=");
    // A piece ends once it holds 50 or more characters: 49 letters and "=3F" make 52.
    EXPECT_EQ(Encode(std::string(49, 'a') + "?b", 1, 0),
              "=?iso-8859-1?Q?" + std::string(49, 'a') + "=3F?=\n \t=?iso-8859-1?Q?b?=");
    EXPECT_EQ(Encode("a?b_c=d e\xe9\t", 1, 0), "=?iso-8859-1?Q?a=3Fb=5Fc=3Dd=20e=E9=09?=");
    EXPECT_EQ(Encode("x", 23, 23), "=?cp-1250?Q?x?=");
    // A double-byte character is never split between two Q words.
    std::string big5;
    for (int i = 0; i < 20; ++i) big5 += "\xa4\x40";
    std::string q = Encode(big5, 9, 9);
    EXPECT_EQ(OverlongWord(q), "");
    for (size_t at = 0; (at = q.find("?Q?", at)) != std::string::npos; at += 3)
        EXPECT_EQ(q.substr(at + 3, 3), "=A4") << q;

    char out[8];
    EXPECT_EQ(mbmimeencodeheader(nullptr, "x", 3, 5), nullptr);
    EXPECT_EQ(mbmimeencodeheader(out, nullptr, 3, 5), out);
    EXPECT_STREQ(out, "");
}

// Worst cases for the output size: half-width katakana between single bytes, alone, and
// quoted-printable text that doubles on conversion.
TEST(MimeHeader, OutputStaysWithinTheDocumentedSize) {
    std::mt19937 random(11);
    const char alphabet[] = {'a', ' ', '\xb1', '\xde', '\xdf', '\x88', '\x9f', '\xca', '\x1b'};
    for (int round = 0; round < 3000; ++round) {
        std::string text(1 + random() % 60, 'a');
        for (char& c : text) c = alphabet[random() % sizeof alphabet];
        if (round % 3 == 0)
            for (size_t i = 0; i < text.size(); ++i) text[i] = i % 2 ? '\xb1' : 'a';
        std::string header = Encode(text, 3, 5);  // an overflow is caught by AddressSanitizer
        ASSERT_LE(header.size(), 40 * text.size() + 127) << Hex(text);
        ASSERT_EQ(OverlongWord(header), "") << Hex(text);
        std::string quoted = Encode(text, 4, 5);
        ASSERT_LE(quoted.size(), 40 * text.size() + 127) << Hex(text);
        ASSERT_EQ(OverlongWord(quoted), "") << Hex(text);
    }
}

// ---- reading mail bodies ------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    std::string file;
    int type, source, target, size;
    std::vector<std::string> lines;  // what successive reads give, then end of file
};

TEST(MimeReadLine, DecodesAndConverts) {
    const ReadCase cases[] = {
        {"soft break joins two lines", "caf=\n=E9\n", 3, 0, 0, 80, {"caf\xe9\n"}},
        {"CR LF line ends", "caf=\r\n=E9\r\nnext\r\n", 3, 0, 0, 80, {"caf\xe9\n", "next\n"}},
        {"lower-case hex", "=e9=3d=3D\n", 3, 0, 0, 80, {"\xe9==\n"}},
        {"stray = before a non-digit stays", "a=Gb =\t\n", 3, 0, 0, 80, {"a=Gb =\t\n"}},
        {"= with one digit stays", "x=Ay=4\n", 3, 0, 0, 80, {"x=Ay=4\n"}},
        {"tab kept, other control bytes dropped",
         "a\tb\x01\x80"
         "c\n",
         3,
         0,
         0,
         80,
         {"a\tbc\n"}},
        {"last line without a line end", "end", 3, 0, 0, 80, {"end\n"}},
        {"file ends inside a soft-broken line", "one=\ntwo=\n", 3, 0, 0, 80, {}},
        {"ISO-8859-5 into windows-1251 keeps the line feed",
         "=B0=D1\n",
         3,
         17,
         24,
         80,
         {"\xc0\xe1\n"}},
        {"decoded text converted from ISO-2022-JP",
         "=1B$B0!=1B(B=\nx\n",
         3,
         3,
         5,
         80,
         {"\x88\x9fx\n"}},
        {"cut to size - 1 bytes without cutting a character",
         "xy=\n=B0=A1=\n=B0=A1=\n=B0=A1=\n=B0=A1\n",
         3,
         4,
         4,
         10,
         {"xy\xb0\xa1\xb0\xa1\xb0\xa1"}},
        {"each read takes size - 1 bytes",
         "=B0=A1=B0=A1\n",
         3,
         4,
         4,
         4,
         {"\xb0\n", "\xa1\n", "\xb0\n", "\xa1\n", "\n"}},
        {"plain lines are read as they are", "a=E9\nb\n", 1, 0, 0, 80, {"a=E9\n", "b\n"}},
        {"plain lines converted", "\x8a\xbf\n", 0, 5, 4, 80, {"\xb4\xc1\n"}},
        {"plain lines read size - 1 bytes at a time", "abcdef\n", 0, 0, 0, 4, {"abc", "def", "\n"}},
        {"type 4 reads nothing", "line\n", 4, 0, 0, 80, {"untouched", "untouched"}},
    };
    TempFolder dir;
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "body", c.file);
        FILE* file = std::fopen((dir / "body").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        std::vector<char> destination(c.size, '\0');
        for (const std::string& expected : c.lines) {
            std::snprintf(destination.data(), destination.size(), "%s",
                          c.type == 4 ? "untouched" : "");
            ASSERT_EQ(mbmimereadline(destination.data(), c.size, file, c.source, c.type, c.target),
                      destination.data());
            EXPECT_EQ(Hex(destination.data()), Hex(expected));
        }
        if (c.type != 4) {
            EXPECT_EQ(mbmimereadline(destination.data(), c.size, file, c.source, c.type, c.target),
                      nullptr);
        }
        std::fclose(file);
    }
    char buffer[8];
    EXPECT_EQ(mbmimereadline(nullptr, 8, stdin, 0, 3, 0), nullptr);
    EXPECT_EQ(mbmimereadline(buffer, 1, stdin, 0, 3, 0), nullptr);
    EXPECT_EQ(mbmimereadline(buffer, 0, nullptr, 0, 4, 0), buffer);  // type 4 reads nothing
}

}  // namespace
