// The installer's settings are the manifest's values, read once at start-up.
#include <utility>

#include "InstallerState.h"
#include "Manifest.h"

namespace qz::installer {

bool ReadInstallerSettings(InstallerState& state) {
    qz::ManifestValues values;
    if (!qz::ReadManifest(state.installerFolder, values)) return false;
    state.settings = qz::SettingsOf(std::move(values));
    return true;
}

}  // namespace qz::installer
