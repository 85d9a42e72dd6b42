// One loop for every whole-file read, so that links, signals and line ends are handled alike.
#include "WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qz {

namespace {

// Closes the descriptor when one is open and records the reason only when the caller asked for it;
// returning nullopt lets every failure path end in a single return.
std::optional<std::string> Fail(WholeFileFailure* failure, WholeFileFailure::Kind kind, int code,
                                int descriptor) {
    if (descriptor >= 0) close(descriptor);
    if (failure) *failure = WholeFileFailure{kind, code};
    return std::nullopt;
}

// Compacts in place, dropping a CR only when an LF follows it, so a lone CR stays: "a\r\r\nb"
// becomes "a\r\nb", folded once and not again.
void FoldCrLf(std::string& text) {
    std::size_t out = 0;
    for (std::size_t in = 0; in < text.size(); ++in) {
        if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
        text[out++] = text[in];
    }
    text.resize(out);
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, const WholeFileRules& rules,
                                         WholeFileFailure* failure) {
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer; the regular-file check
    // below then refuses it.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (rules.followLinks ? 0 : O_NOFOLLOW);
    const int descriptor = open(path.c_str(), flags);
    if (descriptor < 0) return Fail(failure, WholeFileFailure::Open, errno, -1);
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        return Fail(failure, WholeFileFailure::Read, errno, descriptor);
    }
    if (!S_ISREG(status.st_mode)) {
        return Fail(failure, WholeFileFailure::NotRegular,
                    S_ISDIR(status.st_mode) ? EISDIR : EINVAL, descriptor);
    }
    if (static_cast<std::uint64_t>(status.st_size) > rules.limit) {
        return Fail(failure, WholeFileFailure::TooLarge, EFBIG, descriptor);
    }
    std::string bytes;
    // The stat size only sizes the reservation; the loop reads until end of file, whatever the
    // size is by then.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char block[65536];
    for (;;) {
        const ssize_t got = read(descriptor, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Fail(failure, WholeFileFailure::Read, errno, descriptor);
        if (got == 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
        // Checked again after each block, because the file can grow between fstat and the read.
        if (bytes.size() > rules.limit) {
            return Fail(failure, WholeFileFailure::TooLarge, EFBIG, descriptor);
        }
    }
    close(descriptor);
    if (rules.foldCrLf) FoldCrLf(bytes);
    return bytes;
}

}  // namespace qz
