// The files that manifest values name, opened only inside the setup folder.
#ifndef QZ_INSTALLER_ENGINE_SETUPPATHS_H
#define QZ_INSTALLER_ENGINE_SETUPPATHS_H

#include <optional>
#include <string>

namespace qz::installer {

// The file that a manifest value names, given the installer's folder and the value as the
// settings hold it (folder in front). The manifest text's backslashes become "/". Nothing when the
// text is empty, absolute, names a drive or has a ".." component; then *refusal says why. Links
// are refused by the open itself (SetupFile.h).
std::optional<std::string> SetupFilePath(const std::string& installerFolder,
                                         const std::string& value, std::string* refusal);

// The manifest text of a value: the value without the installer's folder in front.
std::string ManifestText(const std::string& installerFolder, const std::string& value);

}  // namespace qz::installer

#endif
