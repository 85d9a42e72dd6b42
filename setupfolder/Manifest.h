// The setup manifest QZInstaller.ini: its key texts, the lines the creator writes, and the reader.
#ifndef QZ_SETUPFOLDER_MANIFEST_H
#define QZ_SETUPFOLDER_MANIFEST_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

inline constexpr const char* kManifestFileName = "QZInstaller.ini";
// The two values of SETUPTYPE.
inline constexpr std::string_view kPackingListSetup = "PACKINGLIST";
inline constexpr std::string_view kApplicationSetup = "APPLICATION";

// A key text is the key word padded with blanks to 18 characters, a colon and one blank; the
// value begins right after it.
inline constexpr std::size_t kManifestKeyTextLength = 20;

// Every key of the manifest, once: its enumerator, its word, the installer's setting that holds
// its value and what the value means to the reader (ManifestValueKind). Everything else that lists
// keys is made from this one list.
#define QZ_MANIFEST_KEYS(KEY)                                             \
    KEY(SetupType, SETUPTYPE, setupType, Setting)                         \
    KEY(Server, SERVER, server, Setting)                                  \
    KEY(TcpPort, TCPPORT, tcpPort, Setting)                               \
    KEY(UserName, USERNAME, userName, Setting)                            \
    KEY(Password, PASSWORD, password, Setting)                            \
    KEY(DisableFilters, DISABLEFILTERS, disableFilters, Setting)          \
    KEY(ReplaceObjects, REPLACEOBJECTS, replaceObjects, Setting)          \
    KEY(ConflictingTypes, CONFLICTINGTYPES, conflictingTypes, Setting)    \
    KEY(DeleteExtraFields, DELETEEXTRAFIELDS, deleteExtraFields, Setting) \
    KEY(Title, TITLE, title, Setting)                                     \
    KEY(Subtitle, SUBTITLE, subtitle, Setting)                            \
    KEY(ActiveLinks, ACTIVELINKS, activeLinks, FilePath)                  \
    KEY(Filters, FILTERS, filters, FilePath)                              \
    KEY(Escalations, ESCALATIONS, escalations, FilePath)                  \
    KEY(Containers, CONTAINERS, containers, FilePath)                     \
    KEY(Menus, MENUS, menus, FilePath)                                    \
    KEY(FormsRegular, FORMSREGULAR, formsRegular, FilePath)               \
    KEY(FormsJoin, FORMSJOIN, formsJoin, FilePath)                        \
    KEY(FormsOther, FORMSOTHER, formsOther, FilePath)                     \
    KEY(PackingList, PACKINGLIST, packingList, FilePath)                  \
    KEY(DataFile, DATAFILE, dataFiles, DataList)                          \
    KEY(Application, APPLICATION, application, FilePath)                  \
    KEY(FormsGroup, FORMSGROUP, formsGroup, FilePath)                     \
    KEY(FormsCurrency, FORMSCURRENCY, formsCurrency, FilePath)            \
    KEY(DataFileGroup, DATAFILEGROUP, dataFileGroup, FilePath)            \
    KEY(DataFileCurrency, DATAFILECURRENCY, dataFileCurrency, FilePath)

enum class ManifestKey {
#define QZ_MANIFEST_ENUMERATOR(key, word, setting, kind) key,
    QZ_MANIFEST_KEYS(QZ_MANIFEST_ENUMERATOR)
#undef QZ_MANIFEST_ENUMERATOR
};
inline constexpr std::size_t kManifestKeyCount = 0
#define QZ_MANIFEST_ONE(key, word, setting, kind) +1
    QZ_MANIFEST_KEYS(QZ_MANIFEST_ONE)
#undef QZ_MANIFEST_ONE
    ;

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

// The manifest's values by name, as the installer keeps them: one text per key (empty when the
// manifest lacks it), file-valued keys with the setup folder in front, and the DATAFILE references
// in manifest order.
struct ManifestSettings {
#define QZ_MANIFEST_SETTING_Setting(setting) std::string setting;
#define QZ_MANIFEST_SETTING_FilePath(setting) std::string setting;
#define QZ_MANIFEST_SETTING_DataList(setting) std::vector<std::string> setting;
#define QZ_MANIFEST_SETTING(key, word, setting, kind) QZ_MANIFEST_SETTING_##kind(setting)
    QZ_MANIFEST_KEYS(QZ_MANIFEST_SETTING)
#undef QZ_MANIFEST_SETTING
#undef QZ_MANIFEST_SETTING_DataList
#undef QZ_MANIFEST_SETTING_FilePath
#undef QZ_MANIFEST_SETTING_Setting

    // The text of a single-valued key; DATAFILE has none (dataFiles holds its references) and
    // gives an empty text.
    const std::string& Value(ManifestKey key) const;
};

// The named settings of values read from a manifest.
ManifestSettings SettingsOf(ManifestValues values);

// How an install takes a file the manifest names: definitions are imported, data files' records
// are added.
enum class SetupFileKind { Definition, Data };

// One step of a packing list's install: the file of `key`, taken only when `alsoNeeds` (when set)
// names a file too. The Group form comes first, then its data, then the Group form again: its
// definition may refer to its own records.
struct InstallOrderStep {
    ManifestKey key;
    SetupFileKind kind;
    std::optional<ManifestKey> alsoNeeds;
};

// A packing list's steps in the order an install takes them. The DATAFILE references follow them in
// manifest order; an application setup imports its APPLICATION file alone.
inline constexpr InstallOrderStep kInstallOrder[] = {
    {ManifestKey::FormsGroup, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::DataFileGroup, SetupFileKind::Data, std::nullopt},
    {ManifestKey::FormsGroup, SetupFileKind::Definition, ManifestKey::DataFileGroup},
    {ManifestKey::FormsCurrency, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::DataFileCurrency, SetupFileKind::Data, std::nullopt},
    {ManifestKey::FormsRegular, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::FormsJoin, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::FormsOther, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::ActiveLinks, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::Filters, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::Escalations, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::Containers, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::Menus, SetupFileKind::Definition, std::nullopt},
    {ManifestKey::PackingList, SetupFileKind::Definition, std::nullopt},
};

// What a packing list's install reads, in its order: the definition files, each once, and the
// single data files (the DATAFILE references follow them).
std::vector<ManifestKey> PackingListDefinitionKeys();
std::vector<ManifestKey> PackingListDataKeys();

// A data reference as the manifest holds it: the data file's manifest text, "/", the duplicate
// handling digit, "/" and the form name ("data\T_0.qzx/5/T").
std::string DataReferenceText(std::string_view filePath, char handling, std::string_view formName);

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
