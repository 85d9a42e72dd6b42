// Paths that come from the manifest are outside input: only files inside the setup folder are
// opened.
#include "SetupPaths.h"

namespace qz::installer {

std::string ManifestText(const std::string& installerFolder, const std::string& value) {
    if (value.compare(0, installerFolder.size(), installerFolder) == 0) {
        return value.substr(installerFolder.size());
    }
    return value;
}

namespace {

bool Refuse(std::string* refusal, const char* why) {
    if (refusal) *refusal = why;
    return false;
}

// A manifest text is relative to the setup folder; its separators are backslashes.
bool StaysInside(const std::string& relative, std::string* refusal) {
    if (relative.empty()) return Refuse(refusal, "is empty");
    if (relative[0] == '/') return Refuse(refusal, "is absolute");
    if (relative.size() >= 2 && relative[1] == ':' &&
        ((relative[0] >= 'A' && relative[0] <= 'Z') ||
         (relative[0] >= 'a' && relative[0] <= 'z'))) {
        return Refuse(refusal, "names a drive");
    }
    size_t start = 0;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (relative.compare(start, end - start, "..") == 0) {
            return Refuse(refusal, "has a \"..\" component");
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

std::optional<std::string> SetupFilePath(const std::string& installerFolder,
                                         const std::string& value, std::string* refusal) {
    if (value.compare(0, installerFolder.size(), installerFolder) != 0) {
        Refuse(refusal, "does not lie in the setup folder");
        return std::nullopt;
    }
    std::string relative = value.substr(installerFolder.size());
    for (char& c : relative) {
        if (c == '\\') c = '/';
    }
    if (!StaysInside(relative, refusal)) return std::nullopt;

    // Links are refused when the file is opened (ReadSetupFileText), in the same step as the
    // open, so that no link swapped in between a check and the open can lead out.
    return installerFolder + relative;
}

}  // namespace qz::installer
