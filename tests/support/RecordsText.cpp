// Records files as the server's import reads them.
#include "RecordsText.h"

namespace qz::test {

std::string RecordsText(const std::string& form, const std::vector<uint32_t>& fieldIds,
                        const std::vector<std::string>& records) {
    std::string text = "begin records\n   form           : " + form + "\n   fields         : ";
    // A backslash follows every field ID, including the last, so {1, 2} gives "1\2\". An empty
    // records list gives no record lines.
    for (uint32_t id : fieldIds) text += std::to_string(id) + "\\";
    text += "\n";
    for (const std::string& record : records) text += "   record         : " + record + "\n";
    return text + "end\n";
}

}  // namespace qz::test
