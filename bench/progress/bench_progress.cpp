// Times a record import through the client API with progress reported as qzsetup install reports
// it (the installer engine's relay to a view that feeds the command line's live line, drawn to
// nowhere) against the same import without, interleaved, by wall and CPU time. Reporting must
// cost under 1%: the ratio stays at 0.99 or above.
// Usage: bench_progress [RECORDS]   (default 1000000; rounds from QZ_BENCH_ROUNDS, default 5)
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "Progress.h"
#include "ProgressLine.h"
#include "QzServerAdmin.h"
#include "RecordProgress.h"
#include "bench_support.h"
#include "qzapi.h"

namespace {

constexpr int kFields = 10;  // the request ID and nine data fields

std::string FormText() {
    std::string text = "begin schema\n   name           : Bench\n   schema-type    : 1\n";
    for (int i = 0; i < kFields; ++i) {
        int id = i == 0 ? 1 : 600 + i;
        int datatype = i % 3 == 2 ? 2 : 4;
        text += "   field {\n      id          : " + std::to_string(id) +
                "\n      name        : Field " + std::to_string(id) +
                "\n      datatype    : " + std::to_string(datatype) + "\n   }\n";
    }
    return text + "end\n";
}

std::string RecordsText(int count) {
    std::string text = "begin records\n   form           : Bench\n   fields         : 1\\";
    for (int i = 1; i < kFields; ++i) text += std::to_string(600 + i) + "\\";
    text += "\n";
    char value[64];
    for (int r = 1; r <= count; ++r) {
        std::snprintf(value, sizeof value, "   record         : %015d", r);
        text += value;
        for (int i = 1; i < kFields; ++i) {
            if (i % 3 == 2) {
                std::snprintf(value, sizeof value, "\t%d", r * i);
            } else {
                std::snprintf(value, sizeof value, "\tvalue %d of field %d", r, i);
            }
            text += value;
        }
        text += "\n";
    }
    return text + "end\n";
}

// The installer engine's reports drawn as qzsetup draws them: one live line, ended by the summary.
class LineView : public qz::installer::RecordProgressView {
  public:
    explicit LineView(qz::tools::ProgressLine& line) : line_(line) {}
    void ShowProgress(const std::string& form, uint64_t done, uint64_t total) override {
        if (done == 0 && total == 0) {
            line_.Begin(form);
            return;
        }
        line_.Update(done, total);
    }
    void EndProgress(const std::string& summary) override {
        ended = !summary.empty();
        line_.EndWith(summary);
    }
    bool ended = false;

  private:
    qz::tools::ProgressLine& line_;
};

void ShowThroughView(void* context, uint64_t done, uint64_t total) {
    static_cast<LineView*>(context)->ShowProgress("Bench", done, total);
}

bool Check(int32_t result, ApiStatusList& status, const char* what) {
    bool ok = result < 2;
    if (!ok) {
        std::fprintf(stderr, "%s failed:", what);
        for (uint32_t i = 0; i < status.numItems; ++i) {
            std::fprintf(
                stderr, " %d %s %s;", status.statusList[i].messageNum,
                status.statusList[i].messageText,
                status.statusList[i].appendedText ? status.statusList[i].appendedText : "");
        }
        std::fprintf(stderr, "\n");
    }
    ApiFreeStatusList(&status, 0);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: bench_progress [RECORDS]\n");
        return 2;
    }
    // In memory where the system has it: the disk's flush times vary by tens of percent on a
    // shared machine and would hide a cost of 1%, which is work of the processor alone.
    const bool inMemory = std::filesystem::is_directory("/dev/shm");
    std::string pattern = inMemory ? "/dev/shm/qz-bench-XXXXXX" : "/tmp/qz-bench-XXXXXX";
    char* folder = mkdtemp(pattern.data());
    if (!folder) return 1;
    setenv("QZ_SERVER_DIR", folder, 1);
    auto created = qz::platform::CreateServer("bench", 2020, "admin", "secret");
    if (!created.ok) {
        std::fprintf(stderr, "%s\n", created.message.c_str());
        return 1;
    }
    ApiControl control{};
    std::strcpy(control.user, "admin");
    std::strcpy(control.password, "secret");
    std::strcpy(control.server, "bench");
    const std::string form = FormText(), records = RecordsText(count);
    ApiExportItem item{};
    item.itemType = API_ITEM_RECORDS;
    std::strcpy(item.itemName, "Bench");
    ApiExportItemList items{1, &item};

    // The live line as a terminal gets it, written nowhere: its clock and formatting are counted.
    qz::tools::ProgressOutput output;
    output.write = [](std::string_view) {};
    output.seconds = qz::tools::StandardError().seconds;
    output.terminal = true;
    qz::tools::ProgressLine line(output);
    LineView view(line);
    bool ok = true;
    uint64_t reports = 0;
    auto import = [&](bool reported) {
        // Every round starts from an empty form, untimed.
        ApiStatusList status{};
        ApiDeleteObject(&control, API_ITEM_FORM, "Bench", &status);
        ApiFreeStatusList(&status, 0);
        ok = Check(ApiImportDefinitions(&control, nullptr, form.c_str(), 0, &status), status,
                   "form import") &&
             ok;
        view.ended = false;
        qzbench::Sample sample = qzbench::Time([&] {
            qz::installer::ReportedRecords relay(control, reported ? &view : nullptr, "Bench");
            ok = Check(ApiImportDefinitions(&control, &items, records.c_str(),
                                            API_IMPORT_DUP_REJECT, &status),
                       status, "record import") &&
                 ok;
            relay.Finish();
        });
        if (reported) reports += view.ended ? 1 : 0;
        return sample;
    };
    const int rounds = qzbench::Rounds(5);
    auto [with, without] = qzbench::Interleave(
        rounds, [&] { return import(true); }, [&] { return import(false); });
    std::filesystem::remove_all(folder);
    if (!ok || reports != static_cast<uint64_t>(rounds)) {
        std::fprintf(stderr, "an import failed or its progress never reached the end\n");
        return 1;
    }
    std::printf("records: %d of %d fields, %d rounds each, interleaved, medians, server in %s\n",
                count, kFields, rounds, inMemory ? "/dev/shm" : "/tmp");
    // The reporting alone, as the import's loop runs it: a step per record and the live line's
    // function every 4,096. On a busy machine the two imports above differ by more than 1% from
    // noise alone; this part is what reporting adds, timed on its own.
    qzbench::Sample alone = qzbench::Time([&] {
        view.ShowProgress("Bench", 0, 0);
        qz::rpc::Progress progress({&ShowThroughView, &view}, static_cast<uint64_t>(count));
        progress.Start();
        for (int record = 0; record < count; ++record) progress.Step();
        progress.Finish();
        view.EndProgress("Bench: done");
    });
    std::printf("  reporting alone: %.3f ms CPU for %d records, %.4f%% of the import's CPU time\n",
                alone.cpu * 1e3, count, 100 * alone.cpu / without.cpu);
    qzbench::Report("client API import with progress", "the same import without",
                    records.size() / 1e6, with, without);
    return 0;
}
