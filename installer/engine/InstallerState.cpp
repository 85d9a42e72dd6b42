// Start-up state of the installer: its folder, the settings read from the manifest and the
// banner texts.
#include "InstallerState.h"

#include <unistd.h>

#include <memory>

#include "Fields.h"

namespace qz::installer {

std::optional<std::string> InstallerFolderFromWorkingDirectory() {
    std::unique_ptr<char, decltype(&free)> path(getcwd(nullptr, 0), &free);
    if (!path) return std::nullopt;
    std::string folder(path.get());
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

void TrimBannerTexts(InstallerSettings& settings) {
    settings.title = Trimmed(settings.title);
    settings.subtitle = Trimmed(settings.subtitle);
}

std::string BannerLine1(const InstallerSettings& settings) {
    return settings.title.empty() ? "  Setup is ready to update your system"
                                  : "  " + settings.title;
}

std::string BannerLine2(const InstallerSettings& settings) {
    return settings.subtitle.empty() ? "   click Install to continue" : "   " + settings.subtitle;
}

}  // namespace qz::installer
