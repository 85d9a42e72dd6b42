// The install history a target keeps of itself: one line per install, recovery and rollback,
// written through the client API and read back with an ordinary query.
#ifndef QZ_INSTALLER_ENGINE_INSTALLHISTORY_H
#define QZ_INSTALLER_ENGINE_INSTALLHISTORY_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qzapi.h"

namespace qz::installer {

// The outcome of a run that changed nothing.
inline constexpr const char* kStoppedBeforeChange = "stopped before any change";

struct HistoryLine {
    int64_t entryId = 0;
    std::string operation;  // "install", "recover", "rollback"
    std::string setupTitle, container, setupDigest, setupFolder;
    std::string signer;  // who signed the setup; empty for an unsigned one
    std::string user, host;
    int64_t started = 0, ended = 0;  // seconds since 1970; ended 0 while the run lasts
    std::string outcome;             // empty while the run lasts (or when it died)
    int64_t objects = 0, records = 0;
    std::string backupFolder, rejectedFolder;
};

// What a setup folder says of itself for the history: its fingerprint (FingerprintSetup), given,
// and the objects and records its integrity record says it carries.
struct SetupSummary {
    std::string digest;
    // What builds before this one wrote to the history for the same setup: the digest line of its
    // integrity record (empty without one). An earlier install is known by either.
    std::string earlierDigest;
    int64_t objects = 0, records = 0;
};
SetupSummary SummariseSetup(const std::string& setupFolder, const std::string& fingerprint);

// One run's line in the target's history: written when the run begins (no outcome yet), and
// rewritten when it ends. A history that cannot be written is reported, never fatal to the run.
class HistoryRecorder {
  public:
    // Writes the line; *error says why when it could not be.
    bool Begin(ApiControl& control, HistoryLine line, std::string* error);
    bool Finish(const std::string& outcome, std::string* error);
    // Writes the line again as Line() holds it now, with no outcome yet.
    bool Update(std::string* error);
    HistoryLine& Line() { return line_; }

  private:
    bool Write(std::string* error);
    ApiControl* control_ = nullptr;
    HistoryLine line_;
};

// The target's history, newest first. Nothing, with *error, when it cannot be read; empty when no
// run has written one yet.
std::optional<std::vector<HistoryLine>> ReadHistory(const ApiControl& control, std::string* error);

// The newest install of the setup with this digest, from a history, leaving out runs that stopped
// before any change and installs a later rollback of their backup undid.
std::optional<HistoryLine> LastInstallOf(const std::vector<HistoryLine>& history,
                                         const std::string& digest,
                                         const std::string& earlierDigest = "");

// "2026-12-14 10:02:15 UTC"; "" for 0.
std::string HistoryTime(int64_t seconds);
// One line for people: when, what, who, where, outcome, counts, folders.
std::string HistoryLineText(const HistoryLine& line);
// "install of "Service Desk" by Admin on host db7, 2026-12-14 10:02:15 UTC, finished"
std::string EarlierInstallText(const HistoryLine& line);
// The history as a JSON array of objects, newest first.
std::string HistoryJson(const std::vector<HistoryLine>& history);
// One line of it as a JSON object.
std::string HistoryLineJson(const HistoryLine& line);

}  // namespace qz::installer

#endif
