// The engine's storage: the metadata tables of a server database, the objects kept in them, and
// the import and export of definitions and records. Failures throw EngineError.
#ifndef QZ_PLATFORM_ENGINE_STORAGE_H
#define QZ_PLATFORM_ENGINE_STORAGE_H

#include <cstdint>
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
// given, counts each record.
void ExportRecords(Database& db, std::string_view form, std::string& text,
                   Progress* progress = nullptr);
void ImportRecords(Database& db, const def::Object& records, std::string_view form,
                   uint32_t options, Status& status,
                   std::vector<RejectedRecord>* rejected = nullptr, int* currentLine = nullptr,
                   Progress* progress = nullptr);
// How many records a regular form holds; 0 for any other name.
int64_t CountRecords(Database& db, std::string_view form);
// Deletes records by request ID; returns how many of the IDs the form did not hold.
size_t DeleteRecords(Database& db, std::string_view form, const std::vector<std::string>& ids);
// Adds the application to "QZ System Application State" unless it is listed there.
void RegisterApplication(Database& db, std::string_view application);

int64_t Now();

}  // namespace qz::rpc

#endif
