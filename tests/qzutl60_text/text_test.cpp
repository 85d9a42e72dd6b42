// The XML encoding rewrite, the pair text in both directions and the trimming helpers.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qzutl60.h"

namespace {

// xmlsetencoding's result as a string; "<null>" when it produced nothing.
std::string SetEncoding(const char* xml, int charset) {
    // The non-null dummy start means "<null>" is reported only when xmlsetencoding itself stores
    // null in out, so every refusing path is checked for clearing the caller's pointer.
    char* out = reinterpret_cast<char*>(1);
    xmlsetencoding(xml, charset, &out);
    if (!out) return "<null>";
    // The text is copied before utlfree, because the block comes from the library's allocator and
    // the returned string must outlive it.
    std::string result = out;
    utlfree(out);
    return result;
}

TEST(text_test, xml_declarations_get_the_charset_name) {
    const char* latin1 =
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>   <root a=\"1\"> x </root>\n";
    // The expected texts show that the rewrite also drops the whitespace between "?>" and the
    // first tag, as "?>   <root" becoming "?><root".
    struct Case {
        const char* name;
        const char* xml;
        int charset;
        const char* expected;
    } cases[] = {
        {"iso names become windows names", latin1, 1,
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?><root a=\"1\"> x </root>\n"},
        {"utf-8", latin1, 65,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><root a=\"1\"> x </root>\n"},
        {"a code without an alias row gives an empty value", latin1, 12,
         "<?xml version=\"1.0\" encoding=\"\"?><root a=\"1\"> x </root>\n"},
        {"attributes after the encoding stay",
         "<?xml version=\"1.0\" encoding=\"x\" standalone=\"yes\" ?>\n<r/>", 65,
         "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\n<r/>"},
        {"no declaration", "<root encoding=\"x\"?></root>", 65, "<null>"},
        {"no encoding", "<?xml version=\"1.0\"?><r/>", 65, "<null>"},
        {"unterminated value", "<?xml version=\"1.0\" encoding=\"utf-8?><r/>", 65, "<null>"},
        {"empty", "", 65, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetEncoding(c.xml, c.charset), c.expected);
    }
    // A null document takes the same refusing path as a document without a declaration.
    EXPECT_EQ(SetEncoding(nullptr, 65), "<null>");

    // The declaration must end within the first 80 bytes: "?>" in bytes 78-79, then 79-80.
    const std::string start = "<?xml version=\"1.0\" encoding=\"x\"";
    // start is 32 characters, so 46 spaces put "?>" at offsets 78-79 and the declaration ends at
    // byte 80, while 47 spaces push its '>' to offset 80; the padding sits inside the declaration,
    // so the expected text keeps it.
    std::string within = start + std::string(78 - start.size(), ' ') + "?><r/>";
    EXPECT_EQ(SetEncoding(within.c_str(), 65), "<?xml version=\"1.0\" encoding=\"utf-8\"" +
                                                   std::string(78 - start.size(), ' ') + "?><r/>");
    std::string beyond = start + std::string(79 - start.size(), ' ') + "?><r/>";
    EXPECT_EQ(SetEncoding(beyond.c_str(), 65), "<null>");
    xmlsetencoding(latin1, 65, nullptr);  // no out pointer: nothing happens

    // A long document keeps everything after the declaration, byte for byte.
    std::string body(100000, 'z');
    // The single space after "?>" vanishes as well, so the expected text joins "?>" and "<d>"
    // directly.
    std::string document = "<?xml version=\"1.0\" encoding=\"a\"?> <d>" + body + "</d>";
    EXPECT_EQ(SetEncoding(document.c_str(), 65),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><d>" + body + "</d>");
}

TEST(text_test, pair_text_is_written_from_the_position_and_read_back) {
    UtlPair pairs[] = {{"ab", 7}, {"c", -1}};
    UtlPairList list = {2, pairs};
    char buffer[64];
    // Filling with 'x' makes the cleared prefix visible: only the call itself can have put NULs in
    // bytes 0-2.
    std::memset(buffer, 'x', sizeof buffer);
    uint32_t position = 3;
    ASSERT_EQ(pairlisttotext(&list, &position, sizeof buffer, buffer), 0);
    EXPECT_EQ(std::string(buffer, 3), std::string(3, '\0'));  // the whole buffer is cleared first
    EXPECT_STREQ(buffer + 3, "2\\ab\\7\\c\\-1\\");
    // The written text is 12 characters, so the position moves from 3 to 15, just past the text
    // and before its terminator.
    EXPECT_EQ(position, 3u + std::strlen("2\\ab\\7\\c\\-1\\"));

    // The count of 99 is there to show that the parse replaces it rather than adding to it.
    UtlPairList read = {99, nullptr};
    ASSERT_EQ(pairlistfromtext(buffer + 3, &read), 0);
    ASSERT_EQ(read.count, 2u);
    EXPECT_STREQ(read.pairs[0].name, "ab");
    EXPECT_EQ(read.pairs[0].number, 7);
    EXPECT_STREQ(read.pairs[1].name, "c");
    EXPECT_EQ(read.pairs[1].number, -1);
    utlfree(read.pairs);

    // Exactly fitting (text and terminator), one byte short, and a missing list.
    const size_t length = std::strlen("2\\ab\\7\\c\\-1\\");
    position = 0;
    // 12 characters plus the terminator need exactly 13 bytes, and that size succeeds.
    EXPECT_EQ(pairlisttotext(&list, &position, length + 1, buffer), 0);
    position = 0;
    // With 12 bytes the call fails and the position stays at 0.
    EXPECT_EQ(pairlisttotext(&list, &position, length, buffer), PAIRLIST_BUFFER_TOO_SMALL);
    EXPECT_EQ(position, 0u);
    // These 12 bytes held the text from the previous call, so finding them NUL shows that the
    // failing call cleared the buffer before refusing.
    EXPECT_EQ(std::string(buffer, length), std::string(length, '\0'));
    position = 40;
    // A position equal to the size leaves no room even for the terminator.
    EXPECT_EQ(pairlisttotext(&list, &position, 40, buffer), PAIRLIST_BUFFER_TOO_SMALL);
    EXPECT_EQ(pairlisttotext(nullptr, &position, sizeof buffer, buffer), 0);

    // All four bytes of the name field are non-NUL, so the name has no terminator and is refused
    // instead of being read past its field.
    UtlPair unterminated[] = {{{'a', 'b', 'c', 'd'}, 1}};
    UtlPairList bad = {1, unterminated};
    position = 0;
    EXPECT_EQ(pairlisttotext(&bad, &position, sizeof buffer, buffer), PAIRLIST_NAME_TOO_LONG);
}

TEST(text_test, pair_text_that_does_not_hold_what_it_announces_is_refused) {
    // Per the table, the pair count must fit in 32 bits unsigned (4294967296 is refused) and each
    // number in 32 bits signed (2147483648 is refused, -2147483648 is accepted); count is what the
    // list holds after the call.
    struct Case {
        const char* name;
        const char* text;
        int code;
        uint32_t count;
    } cases[] = {
        {"no backslash", "2", PAIRLIST_NO_SEPARATOR, 0},
        {"empty list", "0\\", 0, 0},
        {"empty name and text after the pairs", "1\\\\5\\more", 0, 1},
        {"three-character name", "1\\abc\\5\\", 0, 1},
        {"name longer than three", "1\\abcd\\5\\", PAIRLIST_NAME_TOO_LONG, 0},
        {"fewer pairs than announced", "3\\ab\\7\\c\\-1\\", PAIRLIST_TRUNCATED, 0},
        {"last number unterminated", "2\\ab\\7\\c\\-1", PAIRLIST_TRUNCATED, 0},
        {"count far beyond the text", "4294967295\\a\\1\\", PAIRLIST_TRUNCATED, 0},
        {"count not a number", "x\\a\\1\\", PAIRLIST_BAD_NUMBER, 0},
        {"count too large", "4294967296\\a\\1\\", PAIRLIST_BAD_NUMBER, 0},
        {"number not a number", "1\\a\\1x\\", PAIRLIST_BAD_NUMBER, 0},
        {"number out of range", "1\\a\\2147483648\\", PAIRLIST_BAD_NUMBER, 0},
        {"smallest number", "1\\a\\-2147483648\\", 0, 1},
        {"empty number", "1\\a\\\\", PAIRLIST_BAD_NUMBER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list starts with a garbage count and pointer, so each case shows that the call
        // overwrites both fields, leaving 0 and null on every failure.
        UtlPairList list = {7, reinterpret_cast<UtlPair*>(1)};
        EXPECT_EQ(pairlistfromtext(c.text, &list), c.code);
        EXPECT_EQ(list.count, c.count);
        // The successful "0\\" case also expects a null pointer: an empty list allocates nothing.
        if (c.count == 0) {
            EXPECT_EQ(list.pairs, nullptr);
        }
        utlfree(list.pairs);
    }
    // The list is left uninitialized, as a caller might pass it; a null text is refused before the
    // list is touched as input.
    UtlPairList list;
    EXPECT_EQ(pairlistfromtext(nullptr, &list), PAIRLIST_NO_SEPARATOR);
    EXPECT_EQ(pairlistfromtext("1\\a\\1\\", nullptr), PAIRLIST_NO_SEPARATOR);
}

TEST(text_test, trimming_drops_exactly_the_named_characters) {
    // Per the table, trimcopy strips spaces, tabs and newlines at both ends and dots at the end,
    // while trimspaces strips only ' ' at either end, so "\t a b \t" and a trailing "\n" survive
    // it.
    struct Case {
        const char* text;
        const char* copied;  // trimcopy
        const char* spaced;  // trimspaces
    } cases[] = {
        {"  abc. \n", "abc", "abc. \n"},
        {"\t a b \t", "a b", "\t a b \t"},
        {"...", "", "..."},
        {"   ", "", ""},
        {"", "", ""},
        {"x.y.", "x.y", "x.y."},
        {"  lead", "lead", "lead"},
        {"trail  ", "trail", "trail"},
        {"\x82\xa0 \x82\xa0.", "\x82\xa0 \x82\xa0", "\x82\xa0 \x82\xa0."},  // Shift-JIS text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The destination is exactly as long as the source and prefilled with 'x', so trimcopy
        // must write its own terminator within the source's length.
        std::vector<char> destination(std::strlen(c.text) + 1, 'x');
        // trimcopy returns its destination.
        EXPECT_EQ(trimcopy(destination.data(), c.text), destination.data());
        EXPECT_STREQ(destination.data(), c.copied);
        std::string in_place = c.text;
        trimspaces(in_place.data());
        EXPECT_STREQ(in_place.c_str(), c.spaced);
    }
    char same[] = "  self. ";
    // The source and destination may be the same buffer.
    EXPECT_STREQ(trimcopy(same, same), "self");
    trimspaces(nullptr);
    char destination[4] = "xyz";
    // A null source leaves an empty string in the destination rather than the old "xyz".
    EXPECT_STREQ(trimcopy(destination, nullptr), "");
}

}  // namespace
