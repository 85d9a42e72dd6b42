// One value on one line: the escaping that definition text and the installer's backup lists share,
// and the other forms files keep on disk, each byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "EscapedText.h"

namespace {

using namespace std::string_literals;

TEST(escaped_text, encodes_the_backslash_and_control_bytes_only) {
    // The default form doubles the backslash, writes line feed, carriage return and tab as letter
    // escapes, and writes other control bytes and 0x7F as \x with two upper-case hex digits. Bytes
    // 0x80 and above pass through unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Service Desk", "Service Desk"},
        {"C:\\setup\\", "C:\\\\setup\\\\"},
        {"one\ntwo\r\n\tthree", "one\\ntwo\\r\\n\\tthree"},
        {"\x01\x1f\x7f"s, "\\x01\\x1F\\x7F"},
        {"a\0b"s, "a\\x00b"},
        {"caf\xc3\xa9 \xff", "caf\xc3\xa9 \xff"},  // 8-bit bytes stand for themselves
    };
    for (const auto& [text, encoded] : cases) {
        EXPECT_EQ(qz::EncodeText(text), encoded) << encoded;
        // The "kept|" prefix shows that AppendEncoded adds to what the string already holds rather
        // than replacing it.
        std::string out = "kept|";
        qz::AppendEncoded(out, text);
        EXPECT_EQ(out, "kept|" + encoded);
    }
}

TEST(escaped_text, decodes_every_escape_and_refuses_what_no_encoder_writes) {
    struct Case {
        const char* name;
        std::string encoded;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"plain", "Service Desk", true, "Service Desk"},
        {"empty", "", true, ""},
        {"escapes", "a\\\\b\\nc\\rd\\te", true, "a\\b\nc\rd\te"},
        {"hex either case", "\\x1F\\x1f\\x00\\x7F", true, "\x1f\x1f\0\x7f"s},
        {"8-bit", "\xc3\xa9", true, "\xc3\xa9"},
        {"lone backslash at the end", "abc\\", false, ""},
        {"unknown escape", "a\\qb", false, ""},
        {"hex with one digit", "a\\x1", false, ""},
        {"hex that is not hex", "\\xG0", false, ""},
        {"raw tab", "a\tb", false, ""},
        {"raw line feed", "a\nb", false, ""},
        {"raw delete", "a\x7f", false, ""},
    };
    for (const Case& c : cases) {
        // The text is filled beforehand, so a successful decode must replace it. On failure its
        // content is not checked.
        std::string text = "left over";
        // Hex is read in either case, but a trailing backslash, an unknown letter, a short or
        // non-hex \x escape, and any raw control byte or 0x7F make decoding return false.
        EXPECT_EQ(qz::DecodeText(c.encoded, text), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(escaped_text, every_byte_survives_the_round_trip_on_one_line) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    const std::string encoded = qz::EncodeText(all);
    // No byte of the encoded text breaks a line or a tab-separated field, yet decoding returns all
    // 256 bytes.
    EXPECT_EQ(encoded.find_first_of("\n\r\t"), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(qz::DecodeText(encoded, decoded));
    EXPECT_EQ(decoded, all);
}

using qz::Escaping;

TEST(escaped_text, each_form_writes_the_bytes_its_file_keeps) {
    struct Case {
        const char* name;
        Escaping escaping;
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"tabbed value", Escaping::kTabbedValue, "a\\b\tc\nd\re\x01\x7f%"s,
         "a\\\\b\\tc\\nd\\re\x01\x7f%"s},
        {"path", Escaping::kPath, "a\\b\nc\rd\te\x01"s, "a\\\\b\\nc\\rd\te\x01"s},
        {"percent", Escaping::kPercent, "50% \\ \n\x7f\xc3\xa9"s, "50%25 \\ %0A%7F\xc3\xa9"s},
        {"percent, a NUL", Escaping::kPercent, "a\0b"s, "a%00b"},
        {"shown breaks", Escaping::kShownBreaks, "a\\b\nc\rd\te"s, "a\\b\\nc\\rd\te"s},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qz::EncodeText(c.text, c.escaping), c.encoded) << c.name;
        std::string out = "kept|";
        qz::AppendEncoded(out, c.text, c.escaping);
        EXPECT_EQ(out, "kept|" + c.encoded) << c.name;
    }
}

TEST(escaped_text, each_form_reads_only_what_its_writer_writes) {
    struct Case {
        const char* name;
        Escaping escaping;
        std::string encoded;
        bool ok;
        std::string text;
    };
    const Case cases[] = {
        {"path escapes", Escaping::kPath, "a\\\\b\\nc\\r", true, "a\\b\nc\r"},
        {"path keeps raw control bytes", Escaping::kPath, "a\tb\x01"s, true, "a\tb\x01"s},
        {"path has no tab escape", Escaping::kPath, "a\\tb", false, ""},
        {"path has no hex escape", Escaping::kPath, "a\\x41", false, ""},
        {"path ends in a backslash", Escaping::kPath, "a\\", false, ""},
        {"tabbed value escapes", Escaping::kTabbedValue, "\\t\\n\\r\\\\", true, "\t\n\r\\"},
        {"percent escapes", Escaping::kPercent, "50%25 %0A%00", true, "50% \n\0"s},
        {"percent takes upper-case digits only", Escaping::kPercent, "%0a", false, ""},
        {"percent with one digit", Escaping::kPercent, "a%2", false, ""},
        {"percent at the end", Escaping::kPercent, "a%", false, ""},
        {"percent refuses a raw line feed", Escaping::kPercent, "a\nb", false, ""},
        {"percent keeps a backslash", Escaping::kPercent, "a\\nb", true, "a\\nb"},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(qz::DecodeText(c.encoded, text, c.escaping), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(escaped_text, every_form_read_back_gives_every_byte) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
    for (Escaping escaping :
         {Escaping::kText, Escaping::kTabbedValue, Escaping::kPath, Escaping::kPercent}) {
        const std::string encoded = qz::EncodeText(all, escaping);
        EXPECT_EQ(encoded.find_first_of("\n\r"), std::string::npos);
        std::string decoded;
        ASSERT_TRUE(qz::DecodeText(encoded, decoded, escaping)) << static_cast<int>(escaping);
        EXPECT_EQ(decoded, all) << static_cast<int>(escaping);
    }
}

}  // namespace
