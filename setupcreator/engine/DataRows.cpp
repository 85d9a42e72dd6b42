// The data list of a packing-list setup as the main dialog edits it.
#include "DataRows.h"

#include <algorithm>
#include <utility>

namespace qz {

namespace {

// Indexed by the option character minus '1', so '1' reads entry 0 and '5' reads entry 4;
// DataOptionText checks the range before indexing.
constexpr const char* kOptionTexts[] = {
    "1. Generate New ID for All Records",          "2. Reject Duplicate Records",
    "3. Generate New ID for Duplicate Records",    "4. Replace Old Record with New Record",
    "5. Update Old Record with New Record's Data",
};

}  // namespace

void AddDataForms(std::vector<DataRow>& rows, const std::vector<DataForm>& forms) {
    for (const DataForm& form : forms) {
        // The search covers rows already appended in this call, so a name that appears twice in
        // forms is added only once.
        const bool present = std::any_of(rows.begin(), rows.end(), [&](const DataRow& row) {
            return row.formName == form.name;
        });
        // A new row starts with option '5' and the form's record count.
        if (!present) rows.push_back(DataRow{form.name, '5', form.records});
    }
}

bool MoveDataRow(std::vector<DataRow>& rows, std::size_t row, bool down) {
    if (row >= rows.size()) return false;
    // Row 0 has no row above it and the last row none below; with 3 rows, row 2 moving down gives
    // 3 >= 3 and returns false.
    if (down ? row + 1 >= rows.size() : row == 0) return false;
    std::swap(rows[row], rows[down ? row + 1 : row - 1]);
    return true;
}

std::string DataOptionText(char option) {
    // A character outside '1' to '5', such as '0' or '6', would index outside the five texts, so
    // it gets an empty string instead.
    if (option < '1' || option > '5') return {};
    return kOptionTexts[option - '1'];
}

}  // namespace qz
