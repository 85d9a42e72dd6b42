// The integrity record of a setup folder: every file's size, SHA-256 and object or record count,
// written last by the creator and checked by the installer before it reaches a server.
#ifndef QZ_SETUPFOLDER_INTEGRITYRECORD_H
#define QZ_SETUPFOLDER_INTEGRITYRECORD_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr const char* kIntegrityRecordFileName = "QZInstaller.sha256";
// The signature signs the record, so the record cannot list it: it is the one other file a setup
// folder may hold beside what the record lists.
inline constexpr const char* kSignatureFileName = "QZInstaller.sig";

// The largest definition file (or any other but a data file) a setup may hold: 1 GiB. The installer
// sends a definition file in one call, so a larger one could not be held by the client and the
// server together; the check refuses a record that lists a larger one before it reads a byte of
// it. Data files (".qzx") are read in pieces everywhere and may be of any size.
inline constexpr std::uint64_t kLargestRecordedFile = std::uint64_t{1} << 30;

// One file of a setup as the record lists it.
struct RecordedFile {
    std::string path;  // relative to the setup folder, "/" between components
    std::uint64_t size = 0;
    std::string sha256;                  // 64 lower-case hex digits
    std::optional<std::uint64_t> count;  // objects of a .def file, records of a .qzx file
};

// The text of a record listing these files (sorted by path), its digest line last.
std::string IntegrityRecordText(std::vector<RecordedFile> files);

// Lists every file under the folder (the record and the signature excepted) and writes the record.
// False, with *error naming the file and the reason, when a file cannot be read or the record
// cannot be written.
bool WriteIntegrityRecord(const std::string& setupFolder, std::string* error);

enum class IntegrityStatus {
    NoRecord,     // the folder holds no record: a setup from an older build
    Verified,     // every file is as recorded and nothing was added
    Failed,       // problems names each bad file
    Interrupted,  // the caller asked the check to stop before it was done
};

struct IntegrityCheck {
    IntegrityStatus status = IntegrityStatus::NoRecord;
    std::vector<std::string> problems;  // "struct/filters.def: ...", one per bad file
    // The record as it was read and checked, by path; what is imported later is compared with
    // these entries, never with the record read again.
    std::map<std::string, RecordedFile> files;
};

// Asked between the pieces of every file hashed: true ends the check at once.
using StopRequested = std::function<bool()>;

// Compares the folder with its record: missing, changed, grown, shrunk and added files, a file
// whose object or record count differs, and a record that was changed itself. A file the record
// lists as larger than kLargestRecordedFile (a data file excepted), or that is larger than the
// record says, is refused without being read.
IntegrityCheck CheckIntegrityRecord(const std::string& setupFolder, const StopRequested& stop = {});

// The entries of a record's text; false, with *why, when the text is not a whole, unchanged record.
bool ParseIntegrityRecord(std::string_view raw, std::map<std::string, RecordedFile>& files,
                          std::string* why);

// What one file of a setup measures: size, SHA-256 and (for .def and .qzx paths) the count.
// Nothing when it cannot be read or `stop` asked to stop; then *error says why.
std::optional<RecordedFile> MeasureSetupFile(const std::string& setupFolder,
                                             const std::string& relativePath, std::string* error,
                                             const StopRequested& stop = {});

// Whether bytes read for an import are exactly the file the record lists (size and SHA-256);
// false with *why saying how they differ.
bool MatchesRecordedFile(std::string_view bytes, const RecordedFile& expected, std::string* why);

// A relative path as the record keys it: "/" between components, no empty or "." component.
std::string RecordedPathKey(std::string_view relativePath);

// A path as the record writes it, for messages too: "\\", "\n" and "\r" for a backslash and the
// line breaks, so that a name never breaks a line.
std::string EscapeRecordedPath(std::string_view path);

// How a record line of data text begins: every count of records counts the lines that begin so.
inline constexpr std::string_view kRecordLinePrefix = "   record         : ";

// The object blocks of definition text: lines that begin with "begin ".
std::uint64_t CountDefinitionObjects(std::string_view text);

// The record lines of data text: lines that begin with kRecordLinePrefix.
std::uint64_t CountDataRecords(std::string_view text);

}  // namespace qz

#endif
