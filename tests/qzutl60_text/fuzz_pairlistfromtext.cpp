// Fuzzes the pair-text parser: whatever the text announces, it must not write past the pairs it
// allocates or their 4-byte name fields, must answer with a documented code, and what it accepts
// must survive a round trip through pairlisttotext into a buffer of exactly the needed size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qzutl60.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as a C caller would pass it
    UtlPairList list = {0, nullptr};
    int code = pairlistfromtext(text.c_str(), &list);
    Check(code == 0 || code == PAIRLIST_NO_MEMORY || code == PAIRLIST_NO_SEPARATOR ||
          code == PAIRLIST_NAME_TOO_LONG || code == PAIRLIST_TRUNCATED ||
          code == PAIRLIST_BAD_NUMBER);
    if (code != 0) {
        Check(list.count == 0 && list.pairs == nullptr);
        return 0;
    }
    for (uint32_t i = 0; i < list.count; ++i) Check(std::strlen(list.pairs[i].name) <= 3);

    // Measure, then write into a heap buffer of exactly that size.
    std::unique_ptr<char[]> large(new char[size * 2 + 64]);
    uint32_t position = 0;
    Check(pairlisttotext(&list, &position, static_cast<uint32_t>(size * 2 + 64), large.get()) == 0);
    std::unique_ptr<char[]> exact(new char[position + 1]);
    uint32_t exact_position = 0;
    Check(pairlisttotext(&list, &exact_position, position + 1, exact.get()) == 0);
    Check(exact_position == position);
    uint32_t short_position = 0;
    Check(pairlisttotext(&list, &short_position, position, exact.get()) ==
          PAIRLIST_BUFFER_TOO_SMALL);

    UtlPairList again = {0, nullptr};
    Check(pairlistfromtext(large.get(), &again) == 0);
    Check(again.count == list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
        Check(std::strcmp(again.pairs[i].name, list.pairs[i].name) == 0);
        Check(again.pairs[i].number == list.pairs[i].number);
    }
    utlfree(again.pairs);
    utlfree(list.pairs);
    return 0;
}
