// Fuzzes mbmimereadline over arbitrary mail bodies, transfer types, charset pairs and line sizes:
// every line it stores fits the destination, and reading ends.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qzutl60.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const int kCodes[] = {0, 3, 4, 5, 9, 10, 14, 17, 23, 24};
    const int source = kCodes[data[0] % 10], target = kCodes[(data[0] / 10) % 10];
    const int type = data[1] % 5;
    const int line_size = 2 + data[2] % 64;
    FILE* file = fmemopen(const_cast<uint8_t*>(data + 3), size - 3, "rb");
    if (!file) return 0;
    std::vector<char> destination(line_size);
    int reads = 0;
    while (mbmimereadline(destination.data(), line_size, file, source, type, target)) {
        if (std::memchr(destination.data(), '\0', destination.size()) == nullptr) std::abort();
        if (type == 4 || ++reads > static_cast<int>(size) + 1) break;
    }
    std::fclose(file);

    // The header encoder over the same bytes as a subject, into the documented size.
    std::vector<char> subject(reinterpret_cast<const char*>(data + 3),
                              reinterpret_cast<const char*>(data + size));
    subject.push_back('\0');
    std::vector<char> header(40 * std::strlen(subject.data()) + 128);
    if (!mbmimeencodeheader(header.data(), subject.data(), type == 3 ? 3 : target, source))
        std::abort();
    return 0;
}
