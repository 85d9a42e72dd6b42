// The files a manifest names: only files inside the setup folder, whatever the manifest says.
#ifndef QZ_SETUPFOLDER_SETUPPATHS_H
#define QZ_SETUPFOLDER_SETUPPATHS_H

#include <optional>
#include <string>

namespace qz {

// The file that a manifest value names, given the setup folder and the value as the settings hold
// it (folder in front). The manifest text's backslashes become "/". Nothing when the text is
// empty, absolute, names a drive or has a ".." component; then *refusal says why. Links are
// refused by the open itself (SetupFile.h).
std::optional<std::string> SetupFilePath(const std::string& setupFolder, const std::string& value,
                                         std::string* refusal);

// The manifest text of a value: the value without the setup folder in front.
std::string ManifestText(const std::string& setupFolder, const std::string& value);

}  // namespace qz

#endif
