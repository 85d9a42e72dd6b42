// Fuzzes the character-aware string operations and the charset name functions over arbitrary
// bytes and charset codes; every buffer is exactly the size its function documents, so a write
// past it is caught by the address sanitizer. Input: native code byte, code byte, number byte,
// then a text and a second text separated by a NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "qzutl60.h"

namespace {

const int kCodes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 23, 40, 64, 65};

int Code(uint8_t b) {
    return kCodes[b % (sizeof kCodes / sizeof kCodes[0])];
}

// A heap copy of exactly size bytes (plus nothing), so reads or writes beyond it are caught.
std::unique_ptr<char[]> Exact(const std::string& text, size_t size) {
    std::unique_ptr<char[]> buffer(new char[size]);
    std::memcpy(buffer.get(), text.c_str(), text.size() + 1 <= size ? text.size() + 1 : size);
    return buffer;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    mbsetnativecharset(Code(data[0]));
    int code = Code(data[1]);
    int n = data[2] % 40 - 4;
    std::string input(reinterpret_cast<const char*>(data + 3), size - 3);
    size_t split = input.find('\0');
    std::string text = input.substr(0, split);
    std::string other = split == std::string::npos ? std::string() : input.substr(split + 1);
    other = other.substr(0, other.find('\0'));
    int length = static_cast<int>(text.size());

    auto t = Exact(text, text.size() + 1);
    const char* s = t.get();
    int count = mbcharcount(s);
    Check(count >= 0 && count <= length);
    for (int i = 0; i <= length; ++i) {
        Check(mbcharlen_ex(s + i, length - i + 1, code) <= mbmaxcharlen_ex(code));
        int start = mbcharstart_ex(s, i, code);
        Check(start >= 0 && (start <= i || !mbnativeismultibyte()));
    }
    for (int offset = 0; offset < length;) {
        int next = mbnextcharoffset(s, offset);
        if (!next) break;
        Check(next > offset && next <= length);
        offset = next;
    }
    int bad = -1;
    if (!mbvalidate_ex(s, &bad, code) && mbnativeismultibyte()) Check(bad >= 0 && bad < length);
    mbvalidateclass(s, &bad, 104 + data[2] % 3);
    Check(mbnativestrlen(s) >= length);
    Check(utf8fitlen(s, n) <= (n > 0 ? n : 0));

    if (n > 0) {
        auto destination = Exact("", static_cast<size_t>(n));
        Check(mbstrncpycount(destination.get(), s, n) <= n);
    }
    {
        auto copy = Exact(text, text.size() + 1);
        Check(mbleft(copy.get(), n) <= count);
        copy = Exact(text, text.size() + 1);
        Check(mbright(copy.get(), n) <= count);
        copy = Exact(text, text.size() + 1);
        Check(mbmid(copy.get(), n, data[1] % 40 - 2) <= count);
        copy = Exact(text, text.size() + 1);
        mbstrupr(copy.get());
        mbstrlwr(copy.get());
        Check(std::strlen(copy.get()) == text.size());
    }
    const char* pattern = other.c_str();
    const char* hit = mbstrstr(s, pattern);
    Check(!hit || (hit >= s && hit <= s + length));
    hit = mbstrrstr(s, pattern);
    Check(!hit || (hit >= s && hit <= s + length));
    Check(mbcharindex(s, pattern) <= count);
    Check(mbstrcspn(s, pattern) <= length);
    mbstrpbrk(s, pattern);
    mbstrchr(s, other.empty() ? 0 : other[0]);
    mbstrrchr(s, other.empty() ? 0 : other[0]);
    mbstricmp(s, pattern);
    mbstrnicmp(s, pattern, n);
    mbstrncmp(s, pattern, n);
    {
        auto copy = Exact(text, text.size() + 1);
        char* continuation = nullptr;
        int tokens = 0;
        for (char* token = mbstrtok_r(copy.get(), pattern, &continuation);
             token && tokens <= length + 1; token = mbstrtok_r(nullptr, pattern, &continuation))
            ++tokens;
        Check(tokens <= length + 1);
    }
    char* padded = nullptr;
    if (mbpadleft(&padded, s, n, pattern)) std::free(padded);
    if (mbpadright(&padded, s, n, pattern)) std::free(padded);

    // The name functions with their documented buffer sizes.
    mbcharsetfromname(s);
    mbcharsetfrommimename(s);
    auto result = Exact("", text.size() + 8);
    mblocalecodeset(s, result.get());
    if (text.size() < 13) {
        auto name = Exact(text, 13);
        mbisotowindowsname(name.get());
    }
    auto iana = Exact("", 22);
    mbiananame(iana.get(), data[1]);
    return 0;
}
