// Fuzzes mbconvert_ex over every supported pair (and a copying one) with arbitrary bytes, each into
// a destination of exactly the documented size, and the file conversion of each convertible pair
// against the string conversion of the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "convert_internal.h"
#include "qzutl60.h"

namespace {

struct Pair {
    int from, to;
    size_t growth;
};
const Pair kPairs[] = {{5, 4, 2},   {4, 5, 1},   {5, 3, 8},  {3, 5, 1},   {3, 4, 1},
                       {4, 3, 8},   {9, 10, 2},  {10, 9, 1}, {14, 23, 1}, {23, 14, 1},
                       {17, 24, 1}, {24, 17, 1}, {7, 9, 1}};

std::string TempPath(const char* name) {
    return "/tmp/fuzz_mbconvert_ex." + std::to_string(getpid()) + "." + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Pair& pair = kPairs[data[0] % (sizeof kPairs / sizeof kPairs[0])];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();  // a NUL-terminated string ends at its first NUL
    if (convert_growth(pair.from, pair.to) != pair.growth) std::abort();

    std::vector<char> out(text.size() * pair.growth + 1);
    if (mbconvert_ex(text.c_str(), pair.from, out.data(), pair.to) != out.data()) std::abort();
    if (std::strlen(out.data()) > text.size() * pair.growth) std::abort();

    // A text without NUL never gains one, so the string conversion loses nothing.
    if (ConvertFunction* convert = convert_function(pair.from, pair.to)) {
        std::vector<unsigned char> raw(text.size() * pair.growth + 1);
        ConvertState state = {0, 0, 0};
        size_t written = convert(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                 raw.data(), &state);
        if (state.consumed != text.size() || written != std::strlen(out.data()) ||
            std::memchr(raw.data(), 0, written))
            std::abort();
    }

    // Whole-file conversion of the same bytes gives the string conversion when the text holds no
    // NUL, whatever the block boundaries (the file is small; blocks are exercised by the tests).
    if (mbfileconvertible(pair.from, pair.to) && text.size() < 4096 && (data[0] & 0x80)) {
        int previous = mbsetnativecharset(pair.to);
        std::string source = TempPath("source"), target = TempPath("target");
        FILE* file = std::fopen(source.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        if (!mbconvertfile2native_ex(source.c_str(), target.c_str(), 0, pair.from)) std::abort();
        file = std::fopen(target.c_str(), "rb");
        std::vector<char> converted(text.size() * pair.growth + 1);
        size_t got = std::fread(converted.data(), 1, converted.size(), file);
        std::fclose(file);
        if (got != std::strlen(out.data()) || std::memcmp(converted.data(), out.data(), got) != 0)
            std::abort();
        std::remove(source.c_str());
        std::remove(target.c_str());
        mbsetnativecharset(previous);
    }
    return 0;
}
