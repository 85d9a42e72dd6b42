// Fuzzes the reader of a setup's integrity record: any bytes, no crash; every entry it accepts is
// keyed by its clean path, and the record written from the entries reads back as the same entries.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "IntegrityRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::map<std::string, qz::RecordedFile> files;
    std::string why;
    if (!qz::ParseIntegrityRecord(text, files, &why)) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    std::vector<qz::RecordedFile> listed;
    for (const auto& [path, file] : files) {
        if (path != file.path || qz::RecordedPathKey(path) != path || path.empty()) std::abort();
        if (qz::EscapeRecordedPath(path).find_first_of("\r\n") != std::string::npos) std::abort();
        listed.push_back(file);
    }
    // Stored with CR LF line ends, as the creator writes it.
    std::string stored;
    for (char c : qz::IntegrityRecordText(listed)) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    std::map<std::string, qz::RecordedFile> again;
    if (!qz::ParseIntegrityRecord(stored, again, &why) || again.size() != files.size())
        std::abort();
    for (const auto& [path, file] : again) {
        const qz::RecordedFile& first = files.at(path);
        if (file.size != first.size || file.sha256 != first.sha256 || file.count != first.count)
            std::abort();
    }
    return 0;
}
