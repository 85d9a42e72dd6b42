// Free text on one line: the escaping that definition text and the installer's backup lists share.
#include <gtest/gtest.h>

#include <string>

#include "EscapedText.h"

namespace {

using namespace std::string_literals;

TEST(escaped_text, encodes_the_backslash_and_control_bytes_only) {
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
        std::string text = "left over";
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
    EXPECT_EQ(encoded.find_first_of("\n\r\t"), std::string::npos);
    std::string decoded;
    ASSERT_TRUE(qz::DecodeText(encoded, decoded));
    EXPECT_EQ(decoded, all);
}

}  // namespace
