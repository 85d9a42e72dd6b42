// Start-up state of the installer: its folder, the settings read from the manifest, the banner
// texts, and the whole-file reader used for every definition and data file.
#include "InstallerState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

std::optional<std::string> ReadFileText(const std::string& path, std::string* error) {
    auto fail = [error](int code, int descriptor) -> std::optional<std::string> {
        if (error) *error = std::strerror(code);
        if (descriptor >= 0) close(descriptor);
        return std::nullopt;
    };
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return fail(errno, -1);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return fail(errno, descriptor);
    if (S_ISDIR(status.st_mode)) return fail(EISDIR, descriptor);
    // One buffer of the file's size (and one byte to see the end); CR LF pairs are folded in
    // place, so the text is never copied. A file that grows meanwhile is read to its end.
    std::string text(S_ISREG(status.st_mode) ? static_cast<size_t>(status.st_size) + 1 : 65536,
                     '\0');
    size_t used = 0;
    for (;;) {
        if (used == text.size()) text.resize(text.size() + text.size() / 2 + 65536);
        ssize_t got = read(descriptor, text.data() + used, text.size() - used);
        if (got > 0) {
            used += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return fail(errno, descriptor);
        }
    }
    text.resize(used);
    close(descriptor);

    size_t out = 0;
    for (size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
    return text;
}

}  // namespace qz::installer
