// Fuzzes the definition text reader: whatever it accepts must write back as text that it reads
// again to the same objects, also after the server references are rewritten both ways.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DefinitionText.h"

namespace def = qz::rpc::def;

namespace {

std::string WriteAll(const std::vector<def::Object>& objects) {
    std::string text;
    for (const def::Object& object : objects) def::Write(object, text);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<def::Object> objects;
    std::string error;
    if (!def::Parse(text, objects, error)) return 0;
    bool tooLong = false;
    for (const def::Object& object : objects) {
        if (!def::Validate(object, error, tooLong)) return 0;
    }
    std::string written = WriteAll(objects);
    std::vector<def::Object> again;
    if (!def::Parse(written, again, error) || again.size() != objects.size() ||
        WriteAll(again) != written) {
        std::abort();
    }
    // Stored form and back: the stored form reads again, and exporting is stable.
    for (def::Object& object : again) def::ToStored(object, "alpha");
    std::string stored = WriteAll(again);
    std::vector<def::Object> reread;
    if (!def::Parse(stored, reread, error) || reread.size() != again.size()) std::abort();
    for (def::Object& object : reread) def::ToExported(object, "alpha");
    std::string exported = WriteAll(reread);
    std::vector<def::Object> last;
    if (!def::Parse(exported, last, error)) std::abort();
    for (def::Object& object : last) def::ToStored(object, "alpha");
    if (WriteAll(last) != stored) std::abort();
    return 0;
}
