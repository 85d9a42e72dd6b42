// Fuzzes the definition-file rewriting over arbitrary files and server names under several native
// character sets. Input: one byte choosing the native set, the server name up to a NUL, the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qzutl60.h"

namespace {

const int kNativeCodes[] = {0, 4, 5, 7, 9, 10, 11, 12, 13};

bool NamesServer(const std::string& file, const std::string& server) {
    // Every rewrite needs the name (one-byte characters compared without case) in the file.
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    return lower(file).find(lower(server)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    mbsetnativecharset(kNativeCodes[data[0] % (sizeof kNativeCodes / sizeof kNativeCodes[0])]);
    const char* rest = reinterpret_cast<const char*>(data + 1);
    size_t rest_size = size - 1;
    const void* end = std::memchr(rest, '\0', rest_size < 80 ? rest_size : 80);
    if (!end) return 0;
    std::string server(rest, static_cast<const char*>(end));
    std::string file(static_cast<const char*>(end) + 1, rest + rest_size);

    FILE* definition = std::tmpfile();
    FILE* work = std::tmpfile();
    if (!definition || !work) std::abort();
    std::fwrite(file.data(), 1, file.size(), definition);
    std::rewind(definition);
    unsigned char result = defreplaceserver(definition, work, nullptr, server.c_str());
    std::rewind(definition);
    std::string after;
    char block[4096];
    size_t count;
    while ((count = std::fread(block, 1, sizeof block, definition)) > 0) after.append(block, count);
    std::fclose(definition);
    std::fclose(work);
    if (server.empty() && result) std::abort();  // an empty name is refused
    if (!result && after != file) std::abort();  // a failure leaves the file as it was
    if (result && !NamesServer(file, server) && after != file) std::abort();
    return 0;
}
