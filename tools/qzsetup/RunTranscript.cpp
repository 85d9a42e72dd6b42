// The run log and the --json report of the commands that change a server or make a setup.
#include "RunTranscript.h"

#include "InstallHistory.h"
#include "TargetObjects.h"

namespace qz::qzsetup {

namespace {

using installer::JsonString;

// A word of the command line as a shell would take it back: quoted when it holds anything but
// plain characters.
std::string ShellWord(const std::string& word) {
    // Starts true only for a non-empty word, so an empty value comes out as '' and still counts as
    // one argument.
    bool plain = !word.empty();
    // Reading each byte as unsigned keeps bytes from 0x80 up outside the letter ranges, so any
    // word holding such a byte is quoted.
    for (unsigned char c : word) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') ||
                          std::string_view("-_./:=@%+,").find(c) != std::string_view::npos;
        if (!safe) plain = false;
    }
    if (plain) return word;
    // Single quotes keep everything literal except a quote, which closes the quoting, is escaped
    // and reopens it: O'Brien becomes 'O'\''Brien'.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Builds a command line word by word. Each method returns the builder so calls chain, and each
// word is quoted on its own before a space joins it to the text.
class CommandWords {
  public:
    explicit CommandWords(const char* subcommand) : text_(std::string("qzsetup ") + subcommand) {}
    CommandWords& Word(const std::string& word) {
        text_ += " " + ShellWord(word);
        return *this;
    }
    // An empty string counts as an option not given, so neither the name nor an empty value is
    // written.
    CommandWords& Option(const char* name, const std::string& value) {
        if (!value.empty()) Word(name).Word(value);
        return *this;
    }
    // An optional that holds a value is written even when that value is empty, unlike the string
    // overload; the empty word then shows as ''.
    CommandWords& Option(const char* name, const std::optional<std::string>& value) {
        if (value) Word(name).Word(*value);
        return *this;
    }
    CommandWords& Flag(const char* name, bool given) {
        if (given) Word(name);
        return *this;
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// An empty path is written as JSON null rather than "", so a reader can tell that no file exists.
std::string JsonPath(const std::string& path) {
    return path.empty() ? "null" : JsonString(path);
}

std::string JsonLines(const std::vector<std::string>& lines) {
    std::string json = "[";
    // The comma goes before every element but the first: two lines give ["a","b"] and no lines
    // give [].
    for (size_t i = 0; i < lines.size(); ++i) json += (i ? "," : "") + JsonString(lines[i]);
    return json + "]";
}

}  // namespace

// The options appear in this fixed order, not the order they were typed. The setup folder always
// follows the subcommand directly.
std::string CommandText(const char* subcommand, const InstallArguments& arguments) {
    CommandWords words(subcommand);
    words.Word(arguments.setupFolder)
        .Option("--server", arguments.server)
        .Option("--port", arguments.port)
        .Option("--user", arguments.user)
        .Flag("--password-stdin", arguments.passwordStdin)
        .Flag("--restart", arguments.restart)
        .Flag("--no-backup", arguments.noBackup)
        .Flag("--again", arguments.again);
    // Each trusted key gets an --trust option of its own, in the order stored; Option skips an
    // empty key.
    for (const std::string& key : arguments.trustedKeys) words.Option("--trust", key);
    return words.Flag("--json", arguments.json).Text();
}

std::string CommandText(const RollbackArguments& arguments) {
    return CommandWords("rollback")
        .Word(arguments.backupFolder)
        .Option("--server", arguments.server)
        .Option("--port", arguments.port)
        .Option("--user", arguments.user)
        .Flag("--password-stdin", arguments.passwordStdin)
        .Flag("--json", arguments.json)
        .Text();
}

std::string CommandText(const CreateArguments& arguments) {
    CommandWords words("create");
    words.Option("--server", arguments.server)
        .Option("--port", arguments.port)
        .Option("--user", arguments.user)
        .Flag("--password-stdin", arguments.passwordStdin)
        .Option(arguments.packingList ? "--packing-list" : "--application",
                arguments.containerName);
    // Each data row is written back as --data X:FORM, with the one-character option before the
    // form name.
    for (const auto& [form, option] : arguments.dataRows)
        words.Option("--data", std::string(1, option) + ":" + form);
    // --conflicts is always written, because to_string never gives an empty string: a zero shows
    // as --conflicts 0.
    return words.Option("--target-server", arguments.targetServer)
        .Option("--target-port", arguments.targetPort)
        .Option("--target-user", arguments.targetUser)
        .Flag("--disable-filters", arguments.disableFilters)
        .Flag("--replace", arguments.replaceObjects)
        .Flag("--delete-extra-fields", arguments.deleteExtraFields)
        .Option("--conflicts", std::to_string(arguments.conflictingTypes))
        .Option("--title", arguments.title)
        .Option("--subtitle", arguments.subtitle)
        .Option("--program-folder", arguments.programFolder)
        .Flag("--yes", arguments.yes)
        .Option("--sign", arguments.signKey)
        .Flag("--json", arguments.json)
        .Text();
}

// PlaceFor with an empty identity places the log before any server is known. A failure only warns,
// and the run goes on without a log.
void BeginRunLog(installer::RunLog& log, std::ostream& err) {
    std::string error;
    if (!log.PlaceFor("", &error))
        err << "qzsetup: warning: this run keeps no log: " << error << std::endl;
}

void PlaceRunLog(installer::RunLog& log, const std::string& serverId) {
    std::string error;
    // Moves the log only when the identity is known and differs from where the log already lies. A
    // failed move is noted inside the log rather than printed, and the run carries on.
    if (!serverId.empty() && serverId != log.PlacedFor() && !log.PlaceFor(serverId, &error))
        log.Record("note", error);
}

std::vector<std::string> StepLines(const std::vector<installer::StepReport>& steps) {
    std::vector<std::string> lines;
    for (const installer::StepReport& step : steps) {
        // For step 3, "Importing Regular forms", failed with 2 records not stored, this gives "3
        // Importing Regular forms: failed, 2 records not stored". With 1 the word is "record";
        // with 0 the clause is left out.
        std::string line =
            std::to_string(step.number) + " " + step.description + ": " + step.result;
        if (step.recordsNotStored > 0) {
            line += ", " + std::to_string(step.recordsNotStored) +
                    (step.recordsNotStored == 1 ? " record" : " records") + " not stored";
        }
        lines.push_back(line);
    }
    return lines;
}

std::string OutcomeWords(installer::InstallOutcome outcome) {
    switch (outcome) {
        case installer::InstallOutcome::Finished:
            return "finished";
        case installer::InstallOutcome::FinishedWithErrors:
            return "finished with errors";
        case installer::InstallOutcome::Interrupted:
            return "interrupted";
        case installer::InstallOutcome::Stopped:
            // Stopped falls through to the shared return below, which also answers any value not
            // listed in the switch.
            break;
    }
    return "stopped";
}

std::string OutcomeWords(installer::RecoverOutcome outcome) {
    switch (outcome) {
        case installer::RecoverOutcome::Recovered:
            return "recovered";
        case installer::RecoverOutcome::Incomplete:
            return "incomplete";
        // As above, Stopped and any unlisted value share the final "stopped".
        case installer::RecoverOutcome::Stopped:
            break;
    }
    return "stopped";
}

std::string InstallJson(const char* subcommand, const installer::InstallerState& state,
                        const std::string& outcome, int exitStatus, const std::string& messages,
                        const std::string& logPath) {
    // The JSON is assembled by hand in a fixed key order. Every string goes through JsonString and
    // every number through to_string, and the object ends with a newline so each report is one
    // line.
    std::string json = std::string("{\"command\":") + JsonString(subcommand) +
                       ",\"setup\":" + JsonString(state.installerFolder) +
                       ",\"outcome\":" + JsonString(outcome) +
                       ",\"exitStatus\":" + std::to_string(exitStatus) + ",\"steps\":[";
    // Each step becomes an object with its number, description, result and count, joined by commas
    // as in JsonLines.
    for (size_t i = 0; i < state.steps.size(); ++i) {
        const installer::StepReport& step = state.steps[i];
        json += std::string(i ? "," : "") + "{\"number\":" + std::to_string(step.number) +
                ",\"step\":" + JsonString(step.description) +
                ",\"result\":" + JsonString(step.result) +
                ",\"recordsNotStored\":" + std::to_string(step.recordsNotStored) + "}";
    }
    // history is null when the state carries no history line; otherwise HistoryLineJson writes the
    // line in place.
    json += "],\"backup\":" + JsonPath(state.backupFolder) +
            ",\"rejected\":" + JsonPath(state.rejectedFolder) + ",\"log\":" + JsonPath(logPath) +
            ",\"history\":" +
            (state.historyLine ? installer::HistoryLineJson(*state.historyLine) : "null") +
            ",\"messages\":" + JsonString(messages) + "}\n";
    return json;
}

std::string RollbackJson(const std::string& backupFolder, const std::string& outcome,
                         int exitStatus, const std::vector<std::string>& lines,
                         const std::string& logPath) {
    return "{\"command\":\"rollback\",\"backup\":" + JsonString(backupFolder) +
           ",\"outcome\":" + JsonString(outcome) + ",\"exitStatus\":" + std::to_string(exitStatus) +
           ",\"lines\":" + JsonLines(lines) + ",\"log\":" + JsonPath(logPath) + "}\n";
}

std::string CreateJson(const std::string& outcome, int exitStatus, const std::string& setupFolder,
                       const std::vector<std::string>& lines, const std::string& error,
                       const std::string& logPath) {
    std::string json = "{\"command\":\"create\",\"outcome\":" + JsonString(outcome) +
                       ",\"exitStatus\":" + std::to_string(exitStatus) +
                       ",\"setup\":" + JsonPath(setupFolder);
    // Counts objects and records only when a setup folder was made. Without one, those two keys
    // are absent rather than null.
    if (!setupFolder.empty()) {
        installer::SetupSummary summary = installer::SummariseSetup(setupFolder, "");
        json += ",\"objects\":" + std::to_string(summary.objects) +
                ",\"records\":" + std::to_string(summary.records);
    }
    // An empty error becomes null, so a successful build reads "error":null.
    return json + ",\"lines\":" + JsonLines(lines) +
           ",\"error\":" + (error.empty() ? std::string("null") : JsonString(error)) +
           ",\"log\":" + JsonPath(logPath) + "}\n";
}

// Prints nothing when the log has no path, which is how a run without a log file shows.
void PrintLogPath(const installer::RunLog& log, std::ostream& lines) {
    if (!log.Path().empty()) lines << "Log: " << log.Path() << std::endl;
}

}  // namespace qz::qzsetup
