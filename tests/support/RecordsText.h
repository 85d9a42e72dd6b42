// Records files as the server's import reads them, made from their lines.
#ifndef QZ_TESTS_SUPPORT_RECORDSTEXT_H
#define QZ_TESTS_SUPPORT_RECORDSTEXT_H

#include <cstdint>
#include <string>
#include <vector>

namespace qz::test {

// "begin records", the form, the field IDs, one "record" line per entry of `records` (each its
// values already joined by tabs and escaped), "end".
std::string RecordsText(const std::string& form, const std::vector<uint32_t>& fieldIds,
                        const std::vector<std::string>& records);

}  // namespace qz::test

#endif
