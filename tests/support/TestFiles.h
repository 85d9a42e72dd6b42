// Whole files as tests read them.
#ifndef QZ_TESTS_SUPPORT_TESTFILES_H
#define QZ_TESTS_SUPPORT_TESTFILES_H

#include <filesystem>
#include <string>

namespace qz::test {

// Every byte of the file as it lies on disk (no line-end folding); empty when it cannot be read,
// so that a missing file shows up in the assertion that compares its text.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace qz::test

#endif
