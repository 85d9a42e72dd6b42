// Fuzzes the manifest reader and the data-reference split: any bytes, no crash, and every value
// is exactly the rest of one line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    qz::ManifestValues values;
    qz::ParseManifestText(text, "/setup/", values);
    for (const qz::ManifestKeyEntry& entry : qz::kManifestKeys) {
        const std::string& value = values[entry.key];
        if (value.find('\n') != std::string::npos) {
            std::abort();  // a value never runs into the next line
        }
        if (entry.kind == qz::ManifestValueKind::FilePath && !value.empty() &&
            value.rfind("/setup/", 0) != 0) {
            std::abort();  // file values always carry the folder
        }
    }
    for (const std::string& reference : values.dataFiles) {
        qz::DataReference parts;
        if (qz::SplitDataReference(reference, parts) &&
            parts.filePath.size() + parts.formName.size() + 3 != reference.size()) {
            std::abort();
        }
    }
    return 0;
}
