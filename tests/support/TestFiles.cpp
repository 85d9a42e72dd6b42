// Whole files as tests read them.
#include "TestFiles.h"

#include <fstream>
#include <sstream>

namespace qz::test {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace qz::test
