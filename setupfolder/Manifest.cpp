// The manifest's key table, its line format and its reader.
#include "Manifest.h"

#include <cstdio>

#include "TextStream.h"

namespace qz {

namespace {

// A key text is its word padded to 18 characters, then ": "; checked here for every row.
constexpr bool IsKeyText(std::string_view word, std::string_view text) {
    if (word.size() > 18 || text.size() != kManifestKeyTextLength) {
        return false;
    }
    for (std::size_t i = 0; i < 18; ++i) {
        const char expected = i < word.size() ? word[i] : ' ';
        if (text[i] != expected) {
            return false;
        }
    }
    return text[18] == ':' && text[19] == ' ';
}

using Kind = ManifestValueKind;
using Key = ManifestKey;

constexpr std::array<ManifestKeyEntry, kManifestKeyCount> kTable = {{
    {Key::SetupType, "SETUPTYPE", "SETUPTYPE         : ", Kind::Setting},
    {Key::Server, "SERVER", "SERVER            : ", Kind::Setting},
    {Key::TcpPort, "TCPPORT", "TCPPORT           : ", Kind::Setting},
    {Key::UserName, "USERNAME", "USERNAME          : ", Kind::Setting},
    {Key::Password, "PASSWORD", "PASSWORD          : ", Kind::Setting},
    {Key::DisableFilters, "DISABLEFILTERS", "DISABLEFILTERS    : ", Kind::Setting},
    {Key::ReplaceObjects, "REPLACEOBJECTS", "REPLACEOBJECTS    : ", Kind::Setting},
    {Key::ConflictingTypes, "CONFLICTINGTYPES", "CONFLICTINGTYPES  : ", Kind::Setting},
    {Key::DeleteExtraFields, "DELETEEXTRAFIELDS", "DELETEEXTRAFIELDS : ", Kind::Setting},
    {Key::Title, "TITLE", "TITLE             : ", Kind::Setting},
    {Key::Subtitle, "SUBTITLE", "SUBTITLE          : ", Kind::Setting},
    {Key::ActiveLinks, "ACTIVELINKS", "ACTIVELINKS       : ", Kind::FilePath},
    {Key::Filters, "FILTERS", "FILTERS           : ", Kind::FilePath},
    {Key::Escalations, "ESCALATIONS", "ESCALATIONS       : ", Kind::FilePath},
    {Key::Containers, "CONTAINERS", "CONTAINERS        : ", Kind::FilePath},
    {Key::Menus, "MENUS", "MENUS             : ", Kind::FilePath},
    {Key::FormsRegular, "FORMSREGULAR", "FORMSREGULAR      : ", Kind::FilePath},
    {Key::FormsJoin, "FORMSJOIN", "FORMSJOIN         : ", Kind::FilePath},
    {Key::FormsOther, "FORMSOTHER", "FORMSOTHER        : ", Kind::FilePath},
    {Key::PackingList, "PACKINGLIST", "PACKINGLIST       : ", Kind::FilePath},
    {Key::DataFile, "DATAFILE", "DATAFILE          : ", Kind::DataList},
    {Key::Application, "APPLICATION", "APPLICATION       : ", Kind::FilePath},
    {Key::FormsGroup, "FORMSGROUP", "FORMSGROUP        : ", Kind::FilePath},
    {Key::FormsCurrency, "FORMSCURRENCY", "FORMSCURRENCY     : ", Kind::FilePath},
    {Key::DataFileGroup, "DATAFILEGROUP", "DATAFILEGROUP     : ", Kind::FilePath},
    {Key::DataFileCurrency, "DATAFILECURRENCY", "DATAFILECURRENCY  : ", Kind::FilePath},
}};

constexpr bool TableIsSound() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].key) != i ||
            !IsKeyText(kTable[i].word, kTable[i].text)) {
            return false;
        }
    }
    return true;
}
static_assert(TableIsSound(), "every key text is its word padded to 18, ': ', in enum order");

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

std::string ManifestLine(ManifestKey key, std::string_view value) {
    std::string line(ManifestKeyInfo(key).text);
    line.append(value);
    line.push_back('\n');
    return line;
}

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

bool ReadManifest(const std::string& folder, ManifestValues& settings) {
    std::FILE* file = std::fopen((folder + kManifestFileName).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string text;
    char buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;  // a folder of that name, or a file that cannot be read
    }
    ParseManifestText(text, folder, settings);
    return true;
}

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
