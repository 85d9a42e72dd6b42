// The manifest's key table, its line format and its reader.
#include "Manifest.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "TextStream.h"
#include "WholeFile.h"

namespace qz {

namespace {

using Kind = ManifestValueKind;
using Key = ManifestKey;

// A key text is the word padded with blanks to 18 characters, then ": ".
using KeyText = std::array<char, kManifestKeyTextLength>;

// Each key text is exactly 20 characters: "SERVER" becomes "SERVER", twelve blanks, then ": ". A
// word longer than 18 characters would be cut short here, which is why the static_assert below
// rejects such words.
constexpr KeyText MakeKeyText(std::string_view word) {
    KeyText text{};
    for (std::size_t i = 0; i < 18; ++i) text[i] = i < word.size() ? word[i] : ' ';
    text[18] = ':';
    text[19] = ' ';
    return text;
}

// Holds the characters the string_views in kTable point into, so it must stay at namespace scope.
// Its entries follow QZ_MANIFEST_KEYS order, which is also ManifestKey order, so an enumerator's
// value indexes its own text.
constexpr std::array<KeyText, kManifestKeyCount> kKeyTexts = {{
#define QZ_MANIFEST_TEXT(key, word, setting, kind) MakeKeyText(#word),
    QZ_MANIFEST_KEYS(QZ_MANIFEST_TEXT)
#undef QZ_MANIFEST_TEXT
}};

// Entries follow ManifestKey order, which lets ManifestKeyInfo index the table directly instead of
// searching it.
constexpr std::array<ManifestKeyEntry, kManifestKeyCount> kTable = {{
#define QZ_MANIFEST_ENTRY(key, word, setting, kind)                         \
    {Key::key, #word,                                                       \
     std::string_view(kKeyTexts[static_cast<std::size_t>(Key::key)].data(), \
                      kManifestKeyTextLength),                              \
     Kind::kind},
    QZ_MANIFEST_KEYS(QZ_MANIFEST_ENTRY)
#undef QZ_MANIFEST_ENTRY
}};

constexpr bool WordsFitTheirTexts() {
    for (const ManifestKeyEntry& entry : kTable) {
        if (entry.word.size() > 18) return false;
    }
    return true;
}
static_assert(WordsFitTheirTexts(), "a key's word leaves room for its padding and \": \"");

// A line matches a key only when its first 20 characters equal that key's text exactly, including
// case and padding. Whatever follows is the value and may be empty: "TCPPORT" padded to 18, then
// ": 1234", stores "1234". Lines shorter than 20 characters, or matching no key, change nothing.
// Paths are joined by plain concatenation, so the folder must already end with a separator.
void StoreLine(std::string_view line, const std::string& folder, ManifestValues& settings) {
    if (line.size() < kManifestKeyTextLength) {
        return;
    }
    const std::string_view head = line.substr(0, kManifestKeyTextLength);
    const std::string_view value = line.substr(kManifestKeyTextLength);
    for (const ManifestKeyEntry& entry : kTable) {
        if (entry.text != head) {
            continue;
        }
        switch (entry.kind) {
            case Kind::Setting:
                settings[entry.key].assign(value);
                break;
            case Kind::FilePath:
                settings[entry.key] = folder + std::string(value);
                break;
            case Kind::DataList:
                settings.dataFiles.push_back(folder + std::string(value));
                break;
        }
        return;
    }
}

}  // namespace

const std::array<ManifestKeyEntry, kManifestKeyCount> kManifestKeys = kTable;

const ManifestKeyEntry& ManifestKeyInfo(ManifestKey key) {
    return kTable[static_cast<std::size_t>(key)];
}

// Because the line begins with the exact key text, StoreLine reads the same value back from it.
std::string ManifestLine(ManifestKey key, std::string_view value) {
    std::string line(ManifestKeyInfo(key).text);
    line.append(value);
    line.push_back('\n');
    return line;
}

// The settings are cleared first, so values from an earlier read never survive. A trailing "\n"
// ends the loop on empty text rather than adding an empty line.
void ParseManifestText(std::string_view text, const std::string& folder, ManifestValues& settings) {
    settings = ManifestValues{};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // the CR of a CR LF line end
        }
        StoreLine(line, folder, settings);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// The file name is appended to the folder directly, so the folder must end with a separator.
bool ReadManifest(const std::string& folder, ManifestValues& settings) {
    // A folder of that name, or a file that cannot be read, is no manifest.
    std::optional<std::string> text =
        ReadWholeFile(folder + kManifestFileName, {.followLinks = true});
    if (!text) return false;
    ParseManifestText(*text, folder, settings);
    return true;
}

// The switch has one case per key, generated from the key list. DATAFILE cases return the
// function-static empty string, so the returned reference stays valid after the call.
const std::string& ManifestSettings::Value(ManifestKey key) const {
    static const std::string kNone;
    switch (key) {
#define QZ_MANIFEST_VALUE_Setting(setting) return setting;
#define QZ_MANIFEST_VALUE_FilePath(setting) return setting;
#define QZ_MANIFEST_VALUE_DataList(setting) return kNone;
#define QZ_MANIFEST_VALUE(key, word, setting, kind) \
    case Key::key:                                  \
        QZ_MANIFEST_VALUE_##kind(setting)
        QZ_MANIFEST_KEYS(QZ_MANIFEST_VALUE)
#undef QZ_MANIFEST_VALUE
#undef QZ_MANIFEST_VALUE_DataList
#undef QZ_MANIFEST_VALUE_FilePath
#undef QZ_MANIFEST_VALUE_Setting
    }
    return kNone;
}

// The values are taken by value so that each text can be moved out of them rather than copied.
ManifestSettings SettingsOf(ManifestValues values) {
    ManifestSettings settings;
#define QZ_MANIFEST_TAKE_Setting(key, setting) settings.setting = std::move(values[Key::key]);
#define QZ_MANIFEST_TAKE_FilePath(key, setting) settings.setting = std::move(values[Key::key]);
#define QZ_MANIFEST_TAKE_DataList(key, setting) settings.setting = std::move(values.dataFiles);
#define QZ_MANIFEST_TAKE(key, word, setting, kind) QZ_MANIFEST_TAKE_##kind(key, setting)
    QZ_MANIFEST_KEYS(QZ_MANIFEST_TAKE)
#undef QZ_MANIFEST_TAKE
#undef QZ_MANIFEST_TAKE_DataList
#undef QZ_MANIFEST_TAKE_FilePath
#undef QZ_MANIFEST_TAKE_Setting
    return settings;
}

// FormsGroup appears twice among the install steps but is listed only once here. Duplicates are
// removed by a linear search, so the 12 definition steps yield 11 keys in first-seen order.
std::vector<ManifestKey> PackingListDefinitionKeys() {
    std::vector<ManifestKey> keys;
    for (const InstallOrderStep& step : kInstallOrder) {
        if (step.kind == SetupFileKind::Definition &&
            std::find(keys.begin(), keys.end(), step.key) == keys.end())
            keys.push_back(step.key);
    }
    return keys;
}

std::vector<ManifestKey> PackingListDataKeys() {
    std::vector<ManifestKey> keys;
    for (const InstallOrderStep& step : kInstallOrder) {
        if (step.kind == SetupFileKind::Data) keys.push_back(step.key);
    }
    return keys;
}

std::string DataReferenceText(std::string_view filePath, char handling, std::string_view formName) {
    std::string reference(filePath);
    reference += '/';
    reference += handling;
    reference += '/';
    reference.append(formName);
    return reference;
}

// The reference is split from its end, so the file path may itself contain "/" but the form name
// may not. For "data\T_0.qzx/5/T", the last slash is at 14 and the slash at 12 confirms the shape,
// giving handling '5', path "data\T_0.qzx" and form "T". The check lastSlash < 2 keeps lastSlash -
// 2 from wrapping around, and parts is reset first so that a false result leaves it empty.
bool SplitDataReference(std::string_view reference, DataReference& parts) {
    parts = DataReference{};
    const std::size_t lastSlash = reference.rfind('/');
    if (lastSlash == std::string_view::npos || lastSlash < 2 || reference[lastSlash - 2] != '/') {
        return false;
    }
    parts.formName.assign(reference.substr(lastSlash + 1));
    parts.handling = reference[lastSlash - 1];
    parts.filePath.assign(reference.substr(0, lastSlash - 2));
    return true;
}

}  // namespace qz
