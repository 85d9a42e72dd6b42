// The setup manifest QZInstaller.ini: its key texts, the lines the creator writes, and the reader.
#ifndef QZ_SHARED_MANIFEST_H
#define QZ_SHARED_MANIFEST_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr const char* kManifestFileName = "QZInstaller.ini";
// A key text is the key word padded with blanks to 18 characters, a colon and one blank; the
// value begins right after it.
inline constexpr std::size_t kManifestKeyTextLength = 20;

enum class ManifestKey {
    SetupType,
    Server,
    TcpPort,
    UserName,
    Password,
    DisableFilters,
    ReplaceObjects,
    ConflictingTypes,
    DeleteExtraFields,
    Title,
    Subtitle,
    ActiveLinks,
    Filters,
    Escalations,
    Containers,
    Menus,
    FormsRegular,
    FormsJoin,
    FormsOther,
    PackingList,
    DataFile,
    Application,
    FormsGroup,
    FormsCurrency,
    DataFileGroup,
    DataFileCurrency,
};
inline constexpr std::size_t kManifestKeyCount = 26;

// What a key's value means to the reader.
enum class ManifestValueKind {
    Setting,   // stored as it stands
    FilePath,  // relative to the setup folder: stored with the folder in front
    DataList,  // DATAFILE: every line adds a reference, with the folder in front
};

struct ManifestKeyEntry {
    ManifestKey key;
    std::string_view word;  // "SERVER"
    std::string_view text;  // "SERVER            : "
    ManifestValueKind kind;
};

// All 26 keys, in the order of ManifestKey.
extern const std::array<ManifestKeyEntry, kManifestKeyCount> kManifestKeys;

const ManifestKeyEntry& ManifestKeyInfo(ManifestKey key);

// One manifest line as the creator writes it: the key text, the value and "\n" (stored as CR LF
// by the text stream that writes it).
std::string ManifestLine(ManifestKey key, std::string_view value);

// The values read from a manifest: one text per key (empty when the key is absent) and the DATAFILE
// references in file order. File-valued keys hold the setup folder in front of the manifest text.
struct ManifestValues {
    std::array<std::string, kManifestKeyCount> values;
    std::vector<std::string> dataFiles;

    const std::string& operator[](ManifestKey key) const {
        return values[static_cast<std::size_t>(key)];
    }
    std::string& operator[](ManifestKey key) { return values[static_cast<std::size_t>(key)]; }
};

// Reads folder + "QZInstaller.ini" into settings (replacing what it held). The folder ends with a
// separator. False only when the file cannot be opened or read; lines that match no key text are
// skipped, a key that occurs again overwrites its value, DATAFILE lines accumulate.
bool ReadManifest(const std::string& folder, ManifestValues& settings);

// The same, from manifest text already in memory (CR LF or LF line ends).
void ParseManifestText(std::string_view text, const std::string& folder, ManifestValues& settings);

// The three parts of a data reference ("data\T_0.qzx/5/T", folder in front), split from its end:
// the form name follows the last "/", the handling digit stands before it, the file path is what
// precedes the "/" in front of the digit. False when the reference has no such shape.
struct DataReference {
    std::string filePath;
    char handling = 0;
    std::string formName;
};
bool SplitDataReference(std::string_view reference, DataReference& parts);

}  // namespace qz

#endif
