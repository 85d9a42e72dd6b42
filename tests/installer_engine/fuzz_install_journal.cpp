// Fuzzes the install journal reader: any bytes, no crash; whatever it accepts writes back as a text
// it reads to the same contents. The input is read twice: as it is, and with every checksum line
// made to match, so that the lines behind the checksums are reached too.
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "InstallJournal.h"

namespace {

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return text;
}

std::string Resealed(const std::string& text) {
    std::string out, entry, seal;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) return out + entry + text.substr(start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("checksum ", 0) == 0) {
            seal = Sha256Hex(seal + entry);
            out += entry + "checksum " + seal + "\n";
            entry.clear();
        } else {
            entry += line + "\n";
        }
    }
    return out + entry;
}

void Check(const std::string& text) {
    using namespace qz::installer;
    std::string problem;
    bool torn = false;
    std::optional<JournalContents> contents = ParseJournalText(text, &problem, &torn);
    if (!contents) {
        if (problem.empty()) std::abort();  // a refusal always says why
        return;
    }
    std::optional<JournalContents> again = ParseJournalText(JournalText(*contents), &problem);
    if (!again || !(*again == *contents)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (sodium_init() < 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Check(text);
    Check(Resealed(text));
    return 0;
}
