// The data list of a packing-list setup as the main dialog edits it: adding chosen forms, moving a
// row, and the texts of the duplicate options.
#ifndef QZ_CREATOR_DATAROWS_H
#define QZ_CREATOR_DATAROWS_H

#include <cstddef>
#include <string>
#include <vector>

#include "SetupRequest.h"
#include "SourceServer.h"

namespace qz {

// Appends each form whose name no row has yet (exact, case-sensitive), with its record count and
// option '5'; forms already there are left as they are.
void AddDataForms(std::vector<DataRow>& rows, const std::vector<DataForm>& forms);

// Swaps the row with the one below it (down) or above it. False, and nothing changes, when there
// is no such row.
bool MoveDataRow(std::vector<DataRow>& rows, std::size_t row, bool down);

// The text of a duplicate option "1" to "5" ("5. Update Old Record with New Record's Data"); empty
// for any other character.
std::string DataOptionText(char option);

}  // namespace qz

#endif
