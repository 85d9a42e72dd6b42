// The engine's storage: the metadata tables of a server database, the objects kept in them, and
// the import and export of definitions and records. Failures throw EngineError.
#ifndef QZ_PLATFORM_ENGINE_STORAGE_H
#define QZ_PLATFORM_ENGINE_STORAGE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Database.h"
#include "DefinitionText.h"
#include "QzEngine.h"

namespace qz::rpc {

class Progress;

inline constexpr std::string_view kApplicationStateForm = "QZ System Application State";
inline constexpr int64_t kApplicationNameField = 2200;

// Creates every table of a new server and its built-in forms.
void CreateStorage(Database& db, const std::string& name, int32_t port, int64_t now);

// Inside a write transaction: the tables a server keeps for its installers, and its identity,
// made when missing (InstallState.cpp).
void CreateInstallState(Database& db);

// Imports the objects of `text` (all of them, or those the items name) in one transaction.
// Objects that exist and may not be replaced are reported in `status` and skipped; any other
// failure throws and leaves the database unchanged.
// `rejected`, when given, receives the record lines that were not stored; `progress` is told how
// far the records are.
void ImportText(Database& db, const std::string& own, const std::vector<Item>* items,
                std::string_view text, uint32_t options, Status& status,
                std::vector<RejectedRecord>* rejected = nullptr, ProgressSink progress = {});

// Deletes one object and what belongs to it only; throws when there is no such object.
void DeleteObject(Database& db, uint32_t kind, std::string_view name);

// The definition text of the items, in order; `progress` is told how far their records are.
void ExportItems(Database& db, const std::string& own, const std::vector<Item>& items,
                 std::string& text, Status& status, ProgressSink progress = {});

// The form's id and type; false when there is no such form.
bool FindForm(Database& db, std::string_view name, int64_t& schemaId, int64_t& schemaType);

// Records of one form (Records.cpp). `rejected` receives the duplicates refused under 128;
// `currentLine` follows the record line being stored (0 outside the records); `progress`, when
// given, counts each record. With `flush`, the text is handed over (and emptied by it) whenever a
// megabyte has gathered, and at the end: a table of any size is written in pieces.
void ExportRecords(Database& db, std::string_view form, std::string& text,
                   const std::function<void(std::string&)>& flush = {},
                   Progress* progress = nullptr);
void ImportRecords(Database& db, const def::Object& records, std::string_view form,
                   uint32_t options, Status& status,
                   std::vector<RejectedRecord>* rejected = nullptr, int* currentLine = nullptr,
                   Progress* progress = nullptr);
// How many records a regular form holds; 0 for any other name.
int64_t CountRecords(Database& db, std::string_view form);

// What an import must know of a records object's request IDs before it stores the first record,
// gathered a record at a time from the raw ID values.
struct RecordIds {
    size_t count = 0;
    int64_t largest = 0;    // the largest valid ID, 0 for none
    int64_t first = 0;      // of the first record, 0 when it is not a valid ID
    int64_t previous = 0;   // scratch: the ID before
    bool ascending = true;  // every ID is valid and above the one before
    void Note(std::string_view idValue);
    // No record meets an ID that is stored, on the server (up to `largestStored`) or earlier on.
    bool AscendAbove(int64_t largestStored) const {
        return count == 0 || (ascending && first > largestStored);
    }
};
// Where field 1 stands in the records' "fields" line (npos when it cannot be told), and the raw
// value at that place of a record line.
size_t RecordIdIndex(const def::Object& header);
std::string_view RequestIdValue(std::string_view values, size_t idIndex);

// The import of one records object whose record lines come one at a time: the header's "form"
// and "fields" and the records' IDs are known first. Add each record, then Finish; all of it
// inside the caller's transaction. Throws EngineError.
class RecordImport {
  public:
    RecordImport(Database& db, const def::Object& header, std::string_view form, uint32_t options,
                 const RecordIds& ids, Status& status, std::vector<RejectedRecord>* rejected,
                 int* currentLine, Progress* progress = nullptr);
    ~RecordImport();
    RecordImport(const RecordImport&) = delete;
    RecordImport& operator=(const RecordImport&) = delete;
    void Add(const def::RecordLine& record);
    void Finish();

  private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

// What a data file must be for its import to be committed: its size, and its SHA-256 as 64
// lower-case hex digits (empty: not checked).
struct DataFileExpectation {
    std::optional<uint64_t> size;
    std::string sha256;
};

// Imports the records objects of the file open at `fd` (a regular file, read from its start with
// pread, never held whole) in one transaction, as ImportText imports the same text: into the form
// each object names, or into `form` when given. A file that is not as `expected`, or that changes
// while it is read, stores nothing (QZ_MSG_DATA_FILE_CHANGED); a file that cannot be read gives
// QZ_MSG_DATA_FILE_READ. `progress` is told how far the records are.
void ImportDataFile(Database& db, int fd, const DataFileExpectation& expected,
                    const std::string* form, uint32_t options, Status& status,
                    std::vector<RejectedRecord>* rejected, ProgressSink progress = {});

// Deletes records by request ID; returns how many of the IDs the form did not hold.
size_t DeleteRecords(Database& db, std::string_view form, const std::vector<std::string>& ids);
// Adds the application to "QZ System Application State" unless it is listed there.
void RegisterApplication(Database& db, std::string_view application);

int64_t Now();

// A user name a person can type at a login: 1 to 30 characters, no control character, no blank
// at either end (the programs trim those).
bool ValidAccessText(const std::string& text);
// A password: 1 to 30 characters, no blank at either end.
bool ValidPassword(const std::string& password);
// What a new server of either kind needs: a valid name, a TCP port, an administrator's user name
// and password. Reports the first fault in `status`.
bool ValidNewServer(const std::string& name, int32_t port, const std::string& adminUser,
                    const std::string& adminPassword, Status& status);

}  // namespace qz::rpc

#endif
