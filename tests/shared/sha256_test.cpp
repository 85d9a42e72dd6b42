// SHA-256 against the standard's test vectors, in pieces and at once, and the digit helpers that
// read and write digests and sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "Sha256.h"

namespace {

TEST(sha256, known_digests_whole_and_in_pieces) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(qz::Sha256Hex(bytes), expected) << bytes.size() << " bytes";
        // Pieces of an odd size cross the hash's 64-byte blocks at every offset.
        qz::Sha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += 7)
            hash.Update(std::string_view(bytes).substr(at, 7));
        EXPECT_EQ(hash.FinishHex(), expected) << bytes.size() << " bytes in pieces";
    }
}

TEST(sha256, hex_text_round_trip_and_refusals) {
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(qz::HexText(bytes, sizeof bytes), "000fa5ff");
    unsigned char back[4] = {};
    ASSERT_TRUE(qz::ParseHexText("000fa5ff", back, sizeof back));
    EXPECT_EQ(0, std::memcmp(back, bytes, sizeof bytes));
    // One digest has one text: upper case, a wrong length and other characters are refused.
    for (const char* text : {"000FA5FF", "000fa5f", "000fa5ff0", "000fa5fg", " 00fa5ff"})
        EXPECT_FALSE(qz::ParseHexText(text, back, sizeof back)) << text;
}

TEST(sha256, decimal_numbers_have_one_text) {
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0},
        {"7", 7},
        {"1073741824", 1073741824},
        {"9999999999999999999", 9999999999999999999ULL},
        {"", std::nullopt},
        {"07", std::nullopt},
        {"00", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1 ", std::nullopt},
        {"12a", std::nullopt},
        {"10000000000000000000", std::nullopt},  // 20 digits
    };
    for (const auto& [text, expected] : cases) {
        std::uint64_t number = 0;
        const bool ok = qz::ParseDecimal(text, number);
        EXPECT_EQ(ok, expected.has_value()) << '"' << text << '"';
        if (ok && expected) {
            EXPECT_EQ(number, *expected) << text;
        }
    }
}

}  // namespace
