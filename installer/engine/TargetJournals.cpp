// Journals on the target: written through the client API after each local write, read back with
// an ordinary query by the next run on any machine.
#include "TargetJournals.h"

#include <sys/stat.h>

#include <memory>

#include "BackupFiles.h"
#include "Query.h"
#include "StateFolder.h"

namespace qz::installer {

namespace {

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::vector<std::string> PullTargetJournals(const ApiControl& control,
                                            const std::string& serverId) {
    std::vector<std::string> lines;
    QueryResult rows;
    QueryOutcome outcome =
        RunQuery(control, "SELECT name, body FROM qzjournal ORDER BY name", rows);
    // A server that no run has written a journal to may have no table for them yet.
    if (!outcome.ok) {
        if (outcome.messages.find("qzjournal") == std::string::npos) {
            lines.push_back("The install journals kept on the server cannot be read: " +
                            outcome.messages);
        }
        return lines;
    }
    std::string error;
    std::optional<std::string> folder = TargetStateFolder(serverId, &error);
    if (!folder) {
        if (rows.RowCount() > 0) lines.push_back(error);
        return lines;
    }
    for (size_t row = 0; row < rows.RowCount(); ++row) {
        std::string name = ValueText(rows, row, 0);
        // Only a journal's name: nothing the server holds can name another file.
        if (!IsJournalName(name)) continue;
        std::string path = *folder + name;
        if (Exists(path) || Exists(path + ".set-aside")) continue;
        if (!WritePrivateFile(path, ValueText(rows, row, 1), &error)) {
            lines.push_back("The install journal " + name +
                            " kept on the server could not be taken: " + error);
            continue;
        }
        lines.push_back("The install journal " + name +
                        " of a run on another machine was taken from the server.");
    }
    return lines;
}

JournalMirror TargetJournalMirror(ApiControl& control,
                                  std::function<void(const std::string&)> log) {
    auto reported = std::make_shared<bool>(false);
    return [&control, log, reported](const std::string& name, const std::string* text) {
        ApiStatusList status{};
        ApiWriteInstallJournal(&control, name.c_str(), text ? text->c_str() : nullptr, &status);
        if (StatusHasFailure(status) && !*reported) {
            *reported = true;
            log("The install journal could not be kept on the server (another machine could not "
                "put this run right): " +
                StatusText(status));
        }
        ApiFreeStatusList(&status, 0);
    };
}

}  // namespace qz::installer
