// Fuzzes the XML encoding rewrite over arbitrary texts and charset codes under several native
// character sets (the declaration is searched character by character). Input: native code byte,
// charset code byte, then the text. The result must keep the text up to "encoding=".
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzutl60.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

const int kCodes[] = {0, 1, 3, 4, 5, 7, 9, 10, 11, 12, 13, 14, 23, 40, 64, 65};

int Code(uint8_t b) {
    return kCodes[b % (sizeof kCodes / sizeof kCodes[0])];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    mbsetnativecharset(Code(data[0]));
    int charset = data[1] % 2 ? Code(data[1] / 2) : data[1] - 100;
    std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    text = text.c_str();
    char* out = reinterpret_cast<char*>(1);
    xmlsetencoding(text.c_str(), charset, &out);
    if (out) {
        const char* encoding = std::strstr(out, "encoding=\"");
        Check(encoding != nullptr);
        size_t before = static_cast<size_t>(encoding - out);
        Check(before < 80 && text.compare(0, before, out, before) == 0);
        Check(std::strlen(out) < text.size() + 80);
        utlfree(out);
    }
    return 0;
}
