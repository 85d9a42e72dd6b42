// The target's install history: written through the client API, read with an ordinary query.
#include "InstallHistory.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "EscapedText.h"
#include "IntegrityRecord.h"
#include "Query.h"
#include "StateFolder.h"
#include "TargetObjects.h"

namespace qz::installer {

namespace {

// ReadHistory reads the columns by position, 0 to 15 in this order, so a change to this list needs
// the same change to its indices; entryId descending puts the newest entry first, which
// LastInstallOf relies on.
constexpr const char* kHistoryQuery =
    "SELECT entryId, operation, setupTitle, container, setupDigest, setupFolder, signer, "
    "userName, host, started, ended, outcome, objects, records, backupFolder, rejectedFolder "
    "FROM qzhistory ORDER BY entryId DESC";

// No end check: empty or non-numeric text gives 0, and "12x" gives 12.
int64_t Number(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

// Without a readable integrity record, only the digest is filled in. "record " lines give
// earlierDigest, and the last one wins. Each "file " line adds its count to records when the path
// ends in ".qzx" and to objects otherwise.
SetupSummary SummariseSetup(const std::string& setupFolder, const std::string& fingerprint) {
    SetupSummary summary;
    summary.digest = fingerprint;
    std::optional<std::string> record =
        ReadStateFileText(setupFolder + qz::kIntegrityRecordFileName);
    if (!record) return summary;
    size_t start = 0;
    while (start < record->size()) {
        size_t end = record->find('\n', start);
        if (end == std::string::npos) end = record->size();
        std::string line = record->substr(start, end - start);
        start = end + 1;
        if (line.rfind("record ", 0) == 0) {
            summary.earlierDigest = line.substr(7);
            continue;
        }
        if (line.rfind("file ", 0) != 0) continue;
        // file <sha256> <size> <count> <path>
        size_t countAt = line.find(' ', line.find(' ', 5) + 1) + 1;
        size_t pathAt = line.find(' ', countAt) + 1;
        // When the space after the size or after the count is missing, find gives npos, npos + 1
        // wraps to 0, and the line is skipped.
        if (countAt == 0 || pathAt == 0) continue;
        std::string count = line.substr(countAt, pathAt - countAt - 1);
        std::string path = line.substr(pathAt);
        if (count == "-") continue;
        // A path of exactly ".qzx" is not longer than 4 characters, so its count goes to objects.
        bool data = path.size() > 4 && path.compare(path.size() - 4, 4, ".qzx") == 0;
        (data ? summary.records : summary.objects) += Number(count);
    }
    return summary;
}

// entryId is reset to 0 for the first Write; Write then keeps the id the call leaves in the entry,
// and later Updates and Finish send that id instead of 0.
bool HistoryRecorder::Begin(ApiControl& control, HistoryLine line, std::string* error) {
    control_ = &control;
    line_ = std::move(line);
    line_.entryId = 0;
    return Write(error);
}

bool HistoryRecorder::Update(std::string* error) {
    // While control_ is null, nothing is written and the call reports success.
    if (!control_) return true;
    return Write(error);
}

bool HistoryRecorder::Finish(const std::string& outcome, std::string* error) {
    if (!control_) return true;
    line_.outcome = outcome;
    // The end time is in seconds since the epoch, as HistoryTime expects.
    line_.ended = static_cast<int64_t>(std::time(nullptr));
    return Write(error);
}

bool HistoryRecorder::Write(std::string* error) {
    // The entry borrows c_str() pointers from line_, so line_ must not change until the call
    // returns.
    ApiHistoryEntry entry{};
    entry.entryId = line_.entryId;
    entry.operation = line_.operation.c_str();
    entry.setupTitle = line_.setupTitle.c_str();
    entry.container = line_.container.c_str();
    entry.setupDigest = line_.setupDigest.c_str();
    entry.setupFolder = line_.setupFolder.c_str();
    entry.signer = line_.signer.c_str();
    entry.host = line_.host.c_str();
    entry.outcome = line_.outcome.c_str();
    entry.backupFolder = line_.backupFolder.c_str();
    entry.rejectedFolder = line_.rejectedFolder.c_str();
    entry.started = line_.started;
    entry.ended = line_.ended;
    entry.objects = line_.objects;
    entry.records = line_.records;
    ApiStatusList status{};
    ApiWriteHistoryEntry(control_, &entry, &status);
    bool failed = StatusHasFailure(status);
    if (failed && error)
        *error = "The target's install history could not be written: " + StatusText(status);
    ApiFreeStatusList(&status, 0);
    // The id is kept only on success, so a failed first write leaves it 0 and the next Write sends
    // 0 again.
    if (!failed) line_.entryId = entry.entryId;
    return !failed;
}

std::optional<std::vector<HistoryLine>> ReadHistory(const ApiControl& control, std::string* error) {
    QueryResult rows;
    QueryOutcome outcome = RunQuery(control, kHistoryQuery, rows);
    if (!outcome.ok) {
        // A server that no run has written to may have no history table yet.
        if (outcome.messages.find("qzhistory") != std::string::npos)
            return std::vector<HistoryLine>{};
        if (error) *error = "The target's install history cannot be read: " + outcome.messages;
        return std::nullopt;
    }
    std::vector<HistoryLine> history;
    for (size_t row = 0; row < rows.RowCount(); ++row) {
        // Column indices follow the order of kHistoryQuery.
        auto text = [&](size_t column) { return ValueText(rows, row, column); };
        HistoryLine line;
        line.entryId = Number(text(0));
        line.operation = text(1);
        line.setupTitle = text(2);
        line.container = text(3);
        line.setupDigest = text(4);
        line.setupFolder = text(5);
        line.signer = text(6);
        line.user = text(7);
        line.host = text(8);
        line.started = Number(text(9));
        line.ended = Number(text(10));
        line.outcome = text(11);
        line.objects = Number(text(12));
        line.records = Number(text(13));
        line.backupFolder = text(14);
        line.rejectedFolder = text(15);
        history.push_back(std::move(line));
    }
    return history;
}

// The history must be newest first. A line matches on digest or earlierDigest, and an empty digest
// never matches. For [finished rollback of backup B, install D with B, install D with A], B goes
// into undone first, so the install with A is returned. An install with no backup folder cannot be
// undone here.
std::optional<HistoryLine> LastInstallOf(const std::vector<HistoryLine>& history,
                                         const std::string& digest,
                                         const std::string& earlierDigest) {
    // Newest first: a rollback that finished is seen before the install whose backup it undid.
    std::set<std::string> undone;
    for (const HistoryLine& line : history) {
        if (line.operation == "rollback" && line.outcome == "finished" &&
            !line.backupFolder.empty()) {
            undone.insert(line.backupFolder);
        }
        // A run that stopped before any change installed nothing; one rolled back is undone.
        const bool same = (!digest.empty() && line.setupDigest == digest) ||
                          (!earlierDigest.empty() && line.setupDigest == earlierDigest);
        // kStoppedBeforeChange is skipped because such a run changed nothing on the target.
        if (line.operation == "install" && same && line.outcome != kStoppedBeforeChange &&
            (line.backupFolder.empty() || !undone.count(line.backupFolder))) {
            return line;
        }
    }
    return std::nullopt;
}

std::string HistoryTime(int64_t seconds) {
    // Zero or negative seconds mean the time was never set and give empty text.
    if (seconds <= 0) return "";
    std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    // "YYYY-MM-DD HH:MM:SS UTC" is 23 characters plus the terminator, well within 32.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

// Fields are separated by two spaces, user text goes through EncodeText, and only the first 16
// digits of the digest are shown. The backup and rejected folders go on indented lines of their
// own.
std::string HistoryLineText(const HistoryLine& line) {
    std::string text = HistoryTime(line.started) + "  " + line.operation + "  \"" +
                       EncodeText(line.setupTitle) + "\"";
    if (!line.container.empty()) text += " (" + EncodeText(line.container) + ")";
    text += "  by " + EncodeText(line.user) + " on host " + EncodeText(line.host);
    // An empty outcome means Finish never ran for that entry.
    text += "  " + (line.outcome.empty() ? std::string("did not end") : line.outcome);
    if (line.ended > 0) text += " at " + HistoryTime(line.ended);
    text += "  " + std::to_string(line.objects) + " objects, " + std::to_string(line.records) +
            " records";
    if (!line.setupDigest.empty()) text += "  digest " + line.setupDigest.substr(0, 16);
    if (!line.backupFolder.empty()) text += "\n    backup: " + EncodeText(line.backupFolder);
    if (!line.rejectedFolder.empty()) text += "\n    rejected: " + EncodeText(line.rejectedFolder);
    return text;
}

std::string EarlierInstallText(const HistoryLine& line) {
    // A setup without a title is named by its container instead.
    const std::string& name = line.setupTitle.empty() ? line.container : line.setupTitle;
    return "the install of \"" + EncodeText(name) + "\" by " + EncodeText(line.user) + " on host " +
           EncodeText(line.host) + ", " + HistoryTime(line.started) + ", " +
           (line.outcome.empty() ? std::string("which did not end") : line.outcome);
}

// Times are sent as HistoryTime text, so an unset time becomes an empty string, not 0.
std::string HistoryLineJson(const HistoryLine& line) {
    return "{\"entry\": " + std::to_string(line.entryId) +
           ", \"operation\": " + JsonString(line.operation) +
           ", \"setupTitle\": " + JsonString(line.setupTitle) +
           ", \"container\": " + JsonString(line.container) +
           ", \"setupDigest\": " + JsonString(line.setupDigest) +
           ", \"setupFolder\": " + JsonString(line.setupFolder) +
           ", \"signer\": " + JsonString(line.signer) + ", \"user\": " + JsonString(line.user) +
           ", \"host\": " + JsonString(line.host) +
           ", \"started\": " + JsonString(HistoryTime(line.started)) +
           ", \"ended\": " + JsonString(HistoryTime(line.ended)) +
           ", \"outcome\": " + JsonString(line.outcome) +
           ", \"objects\": " + std::to_string(line.objects) +
           ", \"records\": " + std::to_string(line.records) +
           ", \"backupFolder\": " + JsonString(line.backupFolder) +
           ", \"rejectedFolder\": " + JsonString(line.rejectedFolder) + "}";
}

// An empty history gives "[]\n"; otherwise each entry sits on its own line, indented by two
// spaces, with commas ending all but the last.
std::string HistoryJson(const std::vector<HistoryLine>& history) {
    std::string out = "[";
    for (size_t i = 0; i < history.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        out += "  " + HistoryLineJson(history[i]);
    }
    return out + (history.empty() ? "]\n" : "\n]\n");
}

}  // namespace qz::installer
