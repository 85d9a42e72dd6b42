// Progress reports of record imports and exports: what a caller is told, on each backend.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

#include "PlatformFixture.h"
#include "TempFolder.h"
#include "TestFiles.h"

namespace {

using Report = std::pair<uint64_t, uint64_t>;  // done, total

struct Reports {
    std::vector<Report> seen;
    // A call the function makes back into the library, with another control record.
    const ApiControl* other = nullptr;
    int otherFailures = 0;
};

void Record(void* context, uint64_t done, uint64_t total) {
    auto* reports = static_cast<Reports*>(context);
    reports->seen.emplace_back(done, total);
    if (reports->other) {
        ApiControl control = *reports->other;
        ApiQueryResult result{};
        ApiStatusList status{};
        if (ApiQuerySql(&control, "SELECT count(*) FROM qzschema", 0, &result, nullptr, &status) !=
                0 ||
            result.numItems != 1) {
            ++reports->otherFailures;
        }
        ApiFreeQueryResult(&result);
        ApiFreeStatusList(&status, 0);
    }
}

// `count` records of form R with request IDs first, first + 1, ...
std::string RecordsText(int first, int count) {
    std::string text =
        "begin records\n   form           : R\n   fields         : 1\\600\\601\\602\\603\\\n";
    char line[128];
    for (int id = first; id < first + count; ++id) {
        std::snprintf(line, sizeof line, "   record         : %015d\tname %d\t%d\t1.5\t\\N\n", id,
                      id, id);
        text += line;
    }
    return text + "end\n";
}

// What a caller must be able to rely on: done never falls, the total stays, the last report is
// the whole count, and between the first and the last no more than 4,096 records pass unseen.
void ExpectSteadyReports(const std::vector<Report>& seen, uint64_t total) {
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), Report(0, total));
    EXPECT_EQ(seen.back(), Report(total, total));
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].first, seen[i - 1].first) << "report " << i;
        EXPECT_LE(seen[i].first - seen[i - 1].first, 4096u) << "report " << i;
        EXPECT_EQ(seen[i].second, total) << "report " << i;
    }
}

// The fixture's helpers call with a copy of the control record, which has no progress function:
// these call with the record itself.
int32_t ImportText(ApiControl& control, const std::string& text, uint32_t options,
                   std::string* messages = nullptr) {
    ApiStatusList status{};
    int32_t result = ApiImportDefinitions(&control, nullptr, text.c_str(), options, &status);
    for (uint32_t i = 0; messages && i < status.numItems; ++i) {
        const ApiStatusEntry& entry = status.statusList[i];
        *messages += std::to_string(entry.messageNum) + " " + entry.messageText + " " +
                     (entry.appendedText ? entry.appendedText : "") + "\n";
    }
    ApiFreeStatusList(&status, 0);
    return result;
}

std::string ExportRecords(ApiControl& control) {
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    std::snprintf(item.itemName, sizeof item.itemName, "R");
    ApiExportItemList items{1, &item};
    char* text = nullptr;
    ApiStatusList status{};
    ApiExportDefinitions(&control, &items, nullptr, 0, nullptr, &text, &status);
    std::string out = text ? text : "";
    ApiFreeText(text);
    ApiFreeStatusList(&status, 0);
    return out;
}

int32_t SetProgress(ApiControl& control, ApiProgressFunc func, void* context) {
    ApiStatusList status{};
    int32_t result = ApiSetProgress(&control, func, context, &status);
    if (status.numItems != 0) result = -1;
    ApiFreeStatusList(&status, 0);
    return result;
}

// Every duplicate option, on the direct path and through the one that meets stored IDs: the
// reports count every record of the text, the refused ones too.
TEST_P(BackendTest, record_imports_report_every_record_and_end_at_the_total) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    constexpr int kCount = 10'000;
    struct Case {
        uint32_t option;
        int first;  // request ID of the text's first record
        bool refused;
    };
    const Case cases[] = {
        {API_IMPORT_DUP_NEW_ID_ALL, 1, false}, {API_IMPORT_DUP_REJECT, 5'001, true},
        {API_IMPORT_DUP_NEW_ID, 5'001, false}, {API_IMPORT_DUP_REPLACE, 1, false},
        {API_IMPORT_DUP_MERGE, 1, false},      {API_IMPORT_DUP_REJECT, 500'000, false},
    };
    // The function reads the server with another control record while the import's write
    // transaction is open, as a window that repaints might.
    ApiControl reader = Control("alpha");
    for (const Case& test : cases) {
        SCOPED_TRACE("option " + std::to_string(test.option) + " from " +
                     std::to_string(test.first));
        Reports reports;
        reports.other = &reader;
        ASSERT_EQ(SetProgress(alpha, Record, &reports), 0);
        std::string messages;
        int32_t result = ImportText(alpha, RecordsText(test.first, kCount), test.option, &messages);
        EXPECT_EQ(result, test.refused ? 2 : 0) << messages;
        ExpectSteadyReports(reports.seen, kCount);
        EXPECT_EQ(reports.otherFailures, 0);
    }
    // The reporting import tells the same, beside its list of the refused records.
    {
        Reports reports;
        ASSERT_EQ(SetProgress(alpha, Record, &reports), 0);
        const std::string text = RecordsText(29'001, 5'000);  // the cases above stored up to 30,000
        ApiRejectedRecordList rejected{};
        ApiStatusList status{};
        EXPECT_EQ(ApiImportDefinitionsReport(&alpha, nullptr, text.c_str(), API_IMPORT_DUP_REJECT,
                                             &rejected, &status),
                  2);
        EXPECT_EQ(rejected.numItems, 1'000u);
        ApiFreeRejectedRecordList(&rejected);
        ApiFreeStatusList(&status, 0);
        ExpectSteadyReports(reports.seen, 5'000);
    }
    // Calls without records report nothing, and a null function stops the reports.
    Reports quiet;
    ASSERT_EQ(SetProgress(alpha, Record, &quiet), 0);
    EXPECT_EQ(ImportText(alpha, kRecordForm, API_IMPORT_REPLACE), 0);
    EXPECT_TRUE(quiet.seen.empty());
    ASSERT_EQ(SetProgress(alpha, nullptr, nullptr), 0);
    EXPECT_EQ(ImportText(alpha, RecordsText(1, 100), API_IMPORT_DUP_REPLACE), 0);
    EXPECT_TRUE(quiet.seen.empty());
}

// An export counts its rows, and the function may read the server through the library with
// another control record while the export's transaction is open.
TEST_P(BackendTest, record_exports_report_their_rows_and_let_the_caller_read) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha"), reader = Control("alpha");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    ASSERT_EQ(Import(alpha, RecordsText(1, 9'000), API_IMPORT_DUP_REPLACE), 0);
    Reports reports;
    reports.other = &reader;
    ASSERT_EQ(SetProgress(alpha, Record, &reports), 0);
    const std::string exported = ExportRecords(alpha);
    EXPECT_TRUE(exported == RecordsText(1, 9'000));
    ExpectSteadyReports(reports.seen, 9'000);
    EXPECT_EQ(reports.otherFailures, 0);
    // The setting belongs to its control record alone.
    Reports others;
    ASSERT_EQ(SetProgress(reader, Record, &others), 0);
    ASSERT_EQ(SetProgress(reader, nullptr, nullptr), 0);
    reports.seen.clear();
    reports.other = nullptr;
    EXPECT_EQ(ExportRecords(reader).size(), exported.size());
    EXPECT_TRUE(others.seen.empty());
    EXPECT_TRUE(reports.seen.empty());
}

// A data file imported as it is read, and records exported to a file, report as the text calls
// do: the count is known from the file's first reading and from the form.
TEST_P(BackendTest, streamed_record_files_report_every_record_and_end_at_the_total) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    qz::test::TempFolder folder;
    const std::string dataFile = folder.FolderText() + "R.qzx";
    std::ofstream(dataFile, std::ios::binary) << RecordsText(1, 10'000);
    Reports reports;
    ASSERT_EQ(SetProgress(alpha, Record, &reports), 0);
    int fd = open(dataFile.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ApiRejectedRecordList rejected{};
    ApiStatusList status{};
    EXPECT_EQ(ApiImportDataFile(&alpha, "R", fd, API_SIZE_UNCHECKED, nullptr,
                                API_IMPORT_DUP_REPLACE, &rejected, &status),
              0);
    close(fd);
    ApiFreeRejectedRecordList(&rejected);
    ApiFreeStatusList(&status, 0);
    ExpectSteadyReports(reports.seen, 10'000);

    reports.seen.clear();
    const std::string exportFile = folder.FolderText() + "out.qzx";
    fd = open(exportFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ApiExportRecordsToFile(&alpha, "R", fd, 0, &status), 0);
    close(fd);
    ApiFreeStatusList(&status, 0);
    EXPECT_TRUE(qz::test::ReadFile(exportFile) == RecordsText(1, 10'000));
    ExpectSteadyReports(reports.seen, 10'000);
}

// A failed import reports no end: nothing was stored.
TEST_P(BackendTest, a_failed_record_import_never_reports_its_end) {
    MakeServer("alpha");
    ApiControl alpha = Control("alpha");
    ASSERT_EQ(Import(alpha, kRecordForm, 0), 0);
    std::string text = RecordsText(1, 6'000);
    text.insert(text.rfind("end\n"),
                "   record         : 000000000999999\tbad\tnot a number\t1\t\\N\n");
    Reports reports;
    ASSERT_EQ(SetProgress(alpha, Record, &reports), 0);
    EXPECT_EQ(ImportText(alpha, text, API_IMPORT_DUP_REPLACE), 2);
    ASSERT_FALSE(reports.seen.empty());
    EXPECT_EQ(reports.seen.front(), Report(0, 6'001));
    for (const Report& report : reports.seen) EXPECT_LT(report.first, 6'001u);
}

}  // namespace
