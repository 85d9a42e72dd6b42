// Fuzzes the readers of a backup folder's lists (its integrity record, QZBackup.ini and the ids
// files): any bytes, no crash, and nothing accepted that a rollback could misread.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "BackupFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace qz::installer;

    std::vector<BackupRecordLine> lines;
    std::string_view sealed;
    std::string seal, why;
    if (ParseBackupRecord(text, lines, sealed, seal, &why)) {
        // The seal covers a prefix of the text, and no path leads out of the folder.
        if (sealed.data() != text.data() || sealed.size() > text.size()) std::abort();
        for (const BackupRecordLine& line : lines) {
            if (line.path.empty() || line.path[0] == '/' ||
                line.path.find("..") != std::string::npos) {
                std::abort();
            }
        }
    }

    Backup backup;
    std::map<size_t, std::string> forms;
    if (ParseBackupInfo(text, backup, forms, &why)) {
        if (backup.server.empty()) std::abort();
        for (const auto& [index, name] : forms) {
            if (index == 0 || name.empty()) std::abort();
        }
    }

    BackupForm form;
    if (ParseBackupIds(text, form, &why)) {
        // Only request IDs are deleted: 1 to 15 digits, never zero.
        for (const std::string& id : form.newIds) {
            if (id.empty() || id.size() > 15 ||
                id.find_first_not_of("0123456789") != std::string::npos ||
                id.find_first_not_of('0') == std::string::npos) {
                std::abort();
            }
        }
        if (form.newAbove && (*form.newAbove < 0 || form.newAtMost < 0)) std::abort();
    }
    return 0;
}
