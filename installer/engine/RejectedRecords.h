// The records an install did not store, written back as a data file with the reason for each so
// that they can be fixed and imported again.
#ifndef QZ_INSTALLER_ENGINE_REJECTEDRECORDS_H
#define QZ_INSTALLER_ENGINE_REJECTEDRECORDS_H

#include <string>
#include <string_view>
#include <vector>

#include "IntegrityRecord.h"
#include "qzapi.h"

namespace qz::installer {

// Data-file text of the rejected lines of `imported` (the text the import was given, "\n" line
// ends): per records block of the text, one comment line per rejected record ("# line N of
// <dataFile>: reason") and then the block with the block's own header lines and those records.
std::string RejectedRecordsText(std::string_view imported, const ApiRejectedRecordList& rejected,
                                const std::string& dataFile);

// Appends the rejected-records text of a data file (as RejectedRecordsText makes it) to a file of
// the folder as AppendRejectedFile does, reading the open data file from its start in pieces and
// writing each records block as soon as it is read, so that memory stays flat at any size. With
// `verified` the bytes read must be that entry of the integrity record; when they are not, or the
// file cannot be read, nothing is added to the file and *error says why.
bool AppendRejectedRecords(const std::string& folder, const std::string& fileName, int dataFile,
                           const qz::RecordedFile* verified, const ApiRejectedRecordList& rejected,
                           const std::string& dataFileName, std::string* error);

// The records of the list worth fixing and importing again: all of them when the server refused
// at least one for what it holds (the others of the file were not stored because of it), none
// when the import failed as a whole (its database failed: a cut connection, a full disk), which
// the server's messages tell once.
std::vector<ApiRejectedRecord> RefusedRecords(const ApiRejectedRecordList& rejected);

// The file name of a form's rejected records: the name with every byte outside [A-Za-z0-9._-]
// (and a leading dot) written as "_", then ".qzx".
std::string RejectedFileName(const std::string& form);

// Appends text to a file, creating it 0600 (and its folder 0700) when missing; CR LF line ends as
// every data file has them.
bool AppendRejectedFile(const std::string& folder, const std::string& fileName,
                        std::string_view text, std::string* error);

}  // namespace qz::installer

#endif
