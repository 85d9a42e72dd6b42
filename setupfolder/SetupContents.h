// What a setup folder carries: the objects of its definition files and the records of its data
// files, read from the files the manifest names.
#ifndef QZ_SETUPFOLDER_SETUPCONTENTS_H
#define QZ_SETUPFOLDER_SETUPCONTENTS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Manifest.h"

namespace qz {

// One object block of a definition file.
struct SetupObject {
    std::string kind;        // the word of its kind line: "schema", "filter", "active link", ...
    uint32_t itemType = 0;   // the export item kind (API_ITEM_*); 0 for a distributed mapping
    std::string name;        // the name, unescaped
    std::string definition;  // its text from "begin" to "end", each line ended by "\n"
};

struct DefinitionFileContents {
    std::string key;   // the manifest key: "FORMSREGULAR", "FILTERS", "APPLICATION", ...
    std::string path;  // the manifest text: "struct\filters.def"
    std::vector<SetupObject> objects;
};

// One record line of a data file.
struct SetupRecord {
    std::string requestId;  // as written: 15 digits
    std::string line;       // the record's values as the file holds them (escaped, tab-separated)
};

struct DataFileContents {
    std::string key;           // "DATAFILEGROUP", "DATAFILECURRENCY" or "DATAFILE"
    std::string path;          // the manifest text of the file: "data\HD_Ticket_1.qzx"
    std::string formName;      // the form that receives the records (the data reference's)
    char duplicateOption = 0;  // '1' to '5'
    std::string fields;        // the field ids of the record columns: "1\2\7\"
    std::vector<SetupRecord> records;
    size_t recordCount = 0;  // record lines, whatever RecordDetail kept of them
};

// Every file in the order an install imports it; the group form's file is listed once.
struct SetupContents {
    std::vector<DefinitionFileContents> definitionFiles;
    std::vector<DataFileContents> dataFiles;
};

// Reads every definition and data file the settings name (file-valued settings with the folder in
// front, as the manifest's reader leaves them). Nothing when a path is refused, a file cannot be
// read or does not parse; *error then names each such file and why, one per line.
std::optional<SetupContents> ReadSetupContents(const std::string& setupFolder,
                                               const ManifestSettings& settings,
                                               std::string* error);

// The object blocks of definition text ("\n" line ends). False, with *error naming the line,
// when a block is not closed or a line stands outside any block.
bool ParseDefinitionObjects(std::string_view text, std::vector<SetupObject>& objects,
                            std::string* error);

// How much of each record ParseDataRecords keeps: the backup needs only the request IDs, and none
// at all for records that all get new IDs; every record is checked whatever is kept.
enum class RecordDetail { IdsAndValues, IdsOnly, Nothing };

// The fields line and the record lines of a data file's text. False, with *error naming the line,
// when the text holds no records block, field 1 is not among the fields, or a record lacks its
// request ID.
bool ParseDataRecords(std::string_view text, DataFileContents& file, std::string* error,
                      RecordDetail detail = RecordDetail::IdsAndValues);

// Called with each record's request ID as written (15 digits, unchecked beyond being there).
using RequestIdVisitor = std::function<void(std::string_view requestId)>;

// Checks a data file as ParseDataRecords checks its text, read from the open file from its start a
// piece at a time (ForEachSetupFileLine), so that a file of any size takes the memory of a piece
// and its longest line. Keeps the fields line and the count in `file`, no record; hands each
// request ID to `onRequestId` when one is given. False, with *error naming the line or saying why
// the file cannot be read (completing "the file X ...": "holds a NUL byte ...").
bool ScanDataRecords(int descriptor, DataFileContents& file, std::string* error,
                     const RequestIdVisitor& onRequestId = {}, size_t pieceBytes = size_t{1} << 20);

// The export item kind of a kind word ("filter" gives API_ITEM_FILTER); 0 when it has none.
uint32_t ItemTypeOfKind(std::string_view kind);

}  // namespace qz

#endif
