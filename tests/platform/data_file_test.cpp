// A data file imported from an open descriptor, in pieces: the same outcome as the same text sent
// whole, whatever the text holds, and nothing stored from a file that is not the one expected.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "PlatformFixture.h"
#include "qzcatalog.h"

namespace {

// One record line: values for fields 1, 600 and 603, tab-separated, in the order the fields line
// of Records lists them.
std::string Record(const std::string& id, const std::string& text, const std::string& other) {
    return "   record         : " + id + "\t" + text + "\t" + other + "\n";
}

std::string Records(const std::string& lines, const std::string& form = "R") {
    return "begin records\n   form           : " + form + "\n   fields         : 1\\600\\603\\\n" +
           lines + "end\n";
}

// Lower-case hex of the SHA-256 of `bytes`; snprintf with size 3 writes two digits and a NUL, and
// the last NUL ends the 64-digit string.
std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    for (size_t i = 0; i < crypto_hash_sha256_BYTES; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    return hex;
}

// What one import did: its result, messages, rejected lines and the form's records after it.
struct Outcome {
    // Stays -1 until an import call sets it.
    int32_t result = -1;
    std::string messages;
    std::vector<std::string> rejected;
    // What Export gives for form R after the call, so two servers' stored records can be compared
    // as text.
    std::string records;
};

// Each rejected record as "line number reason", in list order.
std::vector<std::string> RejectedLines(const ApiRejectedRecordList& rejected) {
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < rejected.numItems; ++i) {
        lines.push_back(std::to_string(rejected.rejectedList[i].line) + " " +
                        std::to_string(rejected.rejectedList[i].messageNum) + " " +
                        rejected.rejectedList[i].reason);
    }
    return lines;
}

class DataFileTest : public BackendTest {
  protected:
    std::string WriteFile(const std::string& text) {
        // files_ keeps names unique within the folder: data0.qzx, data1.qzx and so on.
        const std::string path = folder_ + "/data" + std::to_string(files_++) + ".qzx";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // A server with form R and two records, as every comparison starts.
    ApiControl Server(const std::string& name) {
        // After the form, records 1 and 5 go in with options 512; EXPECT lets a test go on with
        // the server as it is if a step fails.
        MakeServer(name);
        ApiControl control = Control(name);
        EXPECT_EQ(Import(control, kRecordForm, 0), 0);
        EXPECT_EQ(
            Import(control, Records(Record("1", "old1", "keep1") + Record("5", "old5", "")), 512),
            0);
        return control;
    }

    // The reference path: the whole text in one ApiImportDefinitionsReport call. With `form` null
    // no item list is passed, so the text's own form is used.
    Outcome ThroughText(ApiControl control, const std::string& text, uint32_t options,
                        const char* form) {
        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        if (form) std::strncpy(item.itemName, form, sizeof item.itemName - 1);
        ApiExportItemList items{1, &item};
        ApiRejectedRecordList rejected{};
        ApiStatusList status{};
        Outcome outcome;
        outcome.result = ApiImportDefinitionsReport(&control, form ? &items : nullptr, text.c_str(),
                                                    options, &rejected, &status);
        outcome.messages = Describe(status);
        outcome.rejected = RejectedLines(rejected);
        ApiFreeRejectedRecordList(&rejected);
        ApiFreeStatusList(&status, 0);
        outcome.records = Export(control, API_ITEM_RECORDS, "R");
        return outcome;
    }

    // The same import through a descriptor opened read-only on a new file holding `bytes`; by
    // default the size is unchecked and no digest is given.
    Outcome ThroughFile(ApiControl control, const std::string& bytes, uint32_t options,
                        const char* form, uint64_t size = API_SIZE_UNCHECKED,
                        const char* sha256 = nullptr) {
        const int fd = open(WriteFile(bytes).c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        ApiRejectedRecordList rejected{};
        ApiStatusList status{};
        Outcome outcome;
        outcome.result =
            ApiImportDataFile(&control, form, fd, size, sha256, options, &rejected, &status);
        // Closed right after the call; a -1 from a failed open is still passed, and the EXPECT
        // above records that failure.
        close(fd);
        outcome.messages = Describe(status);
        outcome.rejected = RejectedLines(rejected);
        ApiFreeRejectedRecordList(&rejected);
        ApiFreeStatusList(&status, 0);
        outcome.records = Export(control, API_ITEM_RECORDS, "R");
        return outcome;
    }

    int files_ = 0;
};

TEST_P(DataFileTest, a_file_imports_as_the_same_text_sent_whole) {
    const std::string header =
        "begin records\n   form           : R\n   fields         : 1\\600\\\n";
    struct Case {
        const char* name;
        std::string text;
        // everyOption runs the case under five option values; the other cases use 128 only.
        const char* form;  // nullptr: the form the text names
        bool everyOption = false;
    } cases[] = {
        {"new IDs ascending", Records(Record("6", "a", "b") + Record("7", "c", "\\N")), "R", true},
        {"IDs met on the server and in the text",
         Records(Record("5", "five", "") + Record("2", "two", "x") + Record("2", "again", "y") +
                 Record("9", "nine", "")),
         "R", true},
        {"the form the text names", Records(Record("3", "three", "")), nullptr},
        {"two records objects",
         Records(Record("8", "a", "")) + "\n" + Records(Record("8", "b", "")), "R"},
        {"duplicates, then a records object that fails",
         Records(Record("1", "a", "")) + Records(Record("9", "bad\\q", "")), "R"},
        {"joined fields line and blank lines",
         "begin records\n   form           : R\n   fields         : 1\\\n   fields         : "
         "600\\\n\n   record         : 4\tfour\n\n   record         : 1\tone\nend\n",
         "R"},
        {"no records", Records(""), "R"},
        {"CR LF line ends",
         "begin records\r\n   form           : R\r\n   fields         : "
         "1\\600\\\r\n   record         : 3\tcr\r\nend\r\n",
         "R"},
        {"no line feed at the end", header + "   record         : 3\tlast\nend", "R"},
        {"a bad value further down",
         Records(Record("6", "a", "") + Record("7", "bad\\q", "") + Record("8", "c", "")), "R",
         true},
        {"too few values", header + "   record         : 6\n   record         : 7\tx\nend\n", "R"},
        {"an unknown form", Records(Record("6", "a", "")), "Nope"},
        {"an unknown form named by the text", Records(Record("6", "a", ""), "Nope"), nullptr},
        {"a syntax error after a bad record",
         Records(Record("6", "bad\\q", "")) + "   stray line\n", "R"},
        {"an object left open", header + "   record         : 6\tx\n", "R"},
        {"an unknown keyword", header + "   colour         : red\nend\n", "R"},
        {"a bad escape in the form name",
         "begin records\n   form           : R\\q\n   fields         : 1\\\n   record         : "
         "6\nend\n",
         "R"},
        {"an empty text", "\n\n", "R"},
        {"no fields line", "begin records\n   form           : R\n   record         : 6\nend\n",
         "R"},
        {"request ID zero", Records(Record("0", "a", "")), "R"},
    };
    // A pair of servers serves on until an import changes them.
    int server = 0;
    // `whole` takes each text in one call and `pieces` takes it through a file, so the two servers
    // must end up alike.
    ApiControl whole{}, pieces{};
    std::string untouched;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint32_t> options = c.everyOption
                                                  ? std::vector<uint32_t>{2048, 128, 256, 512, 1024}
                                                  : std::vector<uint32_t>{128};
        for (uint32_t option : options) {
            SCOPED_TRACE(option);
            // Both servers are made anew, as w0/p0, w1/p1 and so on, on the first pass and
            // whenever whole's records of R differ from those it started with; only whole is
            // checked, as each comparison requires pieces to match it.
            if (untouched.empty() || Export(whole, API_ITEM_RECORDS, "R") != untouched) {
                whole = Server("w" + std::to_string(server));
                pieces = Server("p" + std::to_string(server++));
                untouched = Export(whole, API_ITEM_RECORDS, "R");
            }
            Outcome expected = ThroughText(whole, c.text, option, c.form);
            Outcome got = ThroughFile(pieces, c.text, option, c.form);
            // All four parts must match, so the file path must give the same messages and rejected
            // line numbers as the text path.
            EXPECT_EQ(got.result, expected.result);
            EXPECT_EQ(got.messages, expected.messages);
            EXPECT_EQ(got.rejected, expected.rejected);
            EXPECT_EQ(got.records, expected.records);
        }
    }
}

// Lines are cut where the pieces end; a record longer than a piece is read whole.
TEST_P(DataFileTest, records_across_piece_boundaries_and_longer_than_a_piece_arrive_whole) {
    ApiControl control = Server("alpha");
    std::string lines;
    std::string text;
    // Rebuilds text after each row until it reaches 5 MiB. Every 50th row carries a 3 MiB value
    // and the others 1000 + row % 777 bytes; from row 10, row 50 is the first long one and row 100
    // the second, after which text passes 5 MiB. Row 10 has 1010 'k's and other value x\ty; rows
    // divisible by 3 get \N.
    for (int row = 10; text.size() < (size_t{5} << 20); ++row) {
        const size_t length = row % 50 == 0 ? (size_t{3} << 20) : 1000 + row % 777;
        lines += Record(std::to_string(row), std::string(length, static_cast<char>('a' + row % 26)),
                        row % 3 ? "x\\ty" : "\\N");
        text = Records(lines);
    }
    // The exact size and digest are passed, so this import also goes through both checks.
    Outcome got = ThroughFile(control, text, API_IMPORT_DUP_REJECT, "R",
                              static_cast<uint64_t>(text.size()), Sha256Hex(text).c_str());
    ASSERT_EQ(got.result, 0) << got.messages;
    EXPECT_TRUE(got.rejected.empty());
    ApiControl other = Server("beta");
    Outcome whole = ThroughText(other, text, API_IMPORT_DUP_REJECT, "R");
    // EXPECT_TRUE on == keeps a mismatch from printing megabytes of both strings.
    EXPECT_TRUE(got.records == whole.records);

    // Written to a file in pieces, the export is the text the whole export gives, in either line
    // end.
    std::string crlf;
    // The expected CRLF export: every \n of the LF export becomes \r\n.
    for (char c : got.records) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (uint32_t flags : {0u, static_cast<uint32_t>(API_EXPORT_CRLF)}) {
        SCOPED_TRACE(flags);
        // WriteFile("") makes an empty file, which is reopened write-only and truncated for the
        // export.
        const std::string path = WriteFile("");
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ApiStatusList status{};
        EXPECT_EQ(ApiExportRecordsToFile(&control, "R", fd, flags, &status), 0) << Describe(status);
        close(fd);
        std::ifstream in(path, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // With flags 0 the file must equal the records export exactly; with API_EXPORT_CRLF it
        // must equal the converted text.
        EXPECT_TRUE(written == (flags ? crlf : got.records));
        // An unknown form must give API_MESSAGE_ERROR.
        EXPECT_EQ(ApiExportRecordsToFile(&control, "Nope", fd, flags, &status), API_MESSAGE_ERROR);
        ApiFreeStatusList(&status, 0);
    }
}

TEST_P(DataFileTest, a_file_that_is_not_the_one_expected_stores_nothing) {
    // Records 6 and 7 are not among Server's records 1 and 5, so storing them changes the export.
    const std::string good = Records(Record("6", "a", "") + Record("7", "b", ""));
    const std::string digest = Sha256Hex(good);
    struct Case {
        const char* name;
        std::string bytes;
        // API_SIZE_UNCHECKED leaves the size unchecked, so in "shorter, size unchecked" only the
        // digest can catch the change; "a NUL byte" replaces byte 40 and keeps the length, with
        // neither check given.
        uint64_t size;
        std::string sha256;
        int32_t message;  // 0: stored
    } cases[] = {
        {"as expected", good, good.size(), digest, 0},
        {"size only", good, good.size(), "", 0},
        {"upper-case digest", good, good.size(),
         [&] {
             std::string upper = digest;
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             return upper;
         }(),
         0},
        {"one byte changed", Records(Record("6", "a", "") + Record("7", "c", "")), good.size(),
         digest, QZ_MSG_DATA_FILE_CHANGED},
        {"grown", good + "\n", good.size(), digest, QZ_MSG_DATA_FILE_CHANGED},
        {"shorter, size unchecked", good.substr(0, good.size() - 1), API_SIZE_UNCHECKED, digest,
         QZ_MSG_DATA_FILE_CHANGED},
        {"changed and not text either", good + "   stray\n", good.size(), digest,
         QZ_MSG_DATA_FILE_CHANGED},
        {"duplicates of a changed file", Records(Record("1", "a", "") + Record("7", "c", "")),
         good.size(), digest, QZ_MSG_DATA_FILE_CHANGED},
        {"a NUL byte", good.substr(0, 40) + '\0' + good.substr(41), API_SIZE_UNCHECKED, "",
         QZ_MSG_DATA_FILE_READ},
    };
    int server = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so a refused or stored import never carries into the next case.
        ApiControl control = Server("s" + std::to_string(server++));
        const std::string before = Export(control, API_ITEM_RECORDS, "R");
        Outcome got = ThroughFile(control, c.bytes, API_IMPORT_DUP_REJECT, "R", c.size,
                                  c.sha256.empty() ? nullptr : c.sha256.c_str());
        // Stored: result 0, and records 6 and 7 make the export differ from before.
        if (c.message == 0) {
            EXPECT_EQ(got.result, 0) << got.messages;
            EXPECT_NE(got.records, before);
            continue;
        }
        // Refused: an error result, the expected number between spaces in the messages, no
        // rejected lines and records unchanged. This holds even for "duplicates of a changed
        // file", where record 1 already exists on the server.
        EXPECT_EQ(got.result, API_MESSAGE_ERROR);
        EXPECT_NE(got.messages.find(" " + std::to_string(c.message) + " "), std::string::npos)
            << got.messages;
        EXPECT_TRUE(got.rejected.empty());
        EXPECT_EQ(got.records, before);
    }
}

TEST_P(DataFileTest, a_descriptor_that_is_no_readable_file_or_a_bad_digest_is_refused) {
    ApiControl control = Server("alpha");
    int pipeEnds[2];
    // A pipe holding one byte with its write end closed can be read but is not a regular file, and
    // it must be refused with message number 337.
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    close(pipeEnds[1]);
    ApiRejectedRecordList rejected{};
    ApiStatusList status{};
    EXPECT_EQ(ApiImportDataFile(&control, "R", pipeEnds[0], API_SIZE_UNCHECKED, nullptr, 128,
                                &rejected, &status),
              API_MESSAGE_ERROR);
    EXPECT_NE(Describe(status).find(" 337 "), std::string::npos) << Describe(status);
    close(pipeEnds[0]);
    // A descriptor of -1 is refused as well.
    EXPECT_EQ(
        ApiImportDataFile(&control, "R", -1, API_SIZE_UNCHECKED, nullptr, 128, &rejected, &status),
        API_MESSAGE_ERROR);
    // A file holding an empty records object, so the three-character digest is the only thing
    // wrong; its message must mention 64 hex digits.
    const int fd = open(WriteFile(Records("")).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(
        ApiImportDataFile(&control, "R", fd, API_SIZE_UNCHECKED, "abc", 128, &rejected, &status),
        API_MESSAGE_ERROR);
    EXPECT_NE(Describe(status).find("64 hex digits"), std::string::npos) << Describe(status);
    close(fd);
    ApiFreeStatusList(&status, 0);
}

// DataFileTest gets its own instantiation, apart from BackendTest's, once per backend from
// TestBackends.
INSTANTIATE_TEST_SUITE_P(Backends, DataFileTest, ::testing::ValuesIn(TestBackends()), BackendName);

}  // namespace
