// Fuzzes the packed-stream reader over arbitrary bytes, and the writer by a round trip of the same
// bytes: every result must be a documented code, a block only comes with success, and what was
// packed must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qzutl60.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool IsCode(int code) {
    return code == 0 || (code >= UTL_COMPRESS_LENGTH_MISMATCH && code <= UTL_COMPRESS_INCOMPLETE);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t kNothing = 0;
    const uint8_t* input = size ? data : &kNothing;

    static uint8_t untouched = 0;
    void* block = &untouched;
    uint32_t length = 12345;
    int code = uncompressbuffer(input, static_cast<uint32_t>(size), &block, &length);
    Check(IsCode(code));
    if (code == 0 && block) {
        Check(static_cast<const uint8_t*>(block)[length] == 0);
        utlfree(block);
    } else if (code != 0) {
        Check(block == &untouched && length == 12345);
    }

    void* packed = nullptr;
    uint32_t packed_length = 0;
    int level = size ? data[0] % 11 : 0;
    Check(compressbuffer(level, input, static_cast<uint32_t>(size), &packed, &packed_length) == 0);
    void* unpacked = nullptr;
    uint32_t unpacked_length = 0;
    Check(uncompressbuffer(packed, packed_length, &unpacked, &unpacked_length) == 0);
    Check(unpacked_length == size && std::memcmp(unpacked, input, size) == 0);
    utlfree(unpacked);
    utlfree(packed);
    return 0;
}
