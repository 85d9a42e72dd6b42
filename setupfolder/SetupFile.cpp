// Opening and reading the files of a setup folder: check and open in one step, then one read into
// storage of the file's own size, or reads of a piece at a time handed out as lines.
#include "SetupFile.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Sha256.h"

namespace qz {

namespace {

// O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused after fstat.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

const char* const kLinkRefusal =
    "is a symbolic link or lies under one; a setup's files are opened only inside its folder";

class Descriptor {
  public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { Reset(-1); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    void Release() { descriptor_ = -1; }
    void Reset(int descriptor) {
        if (descriptor_ >= 0) close(descriptor_);
        descriptor_ = descriptor;
    }

  private:
    int descriptor_;
};

// Whether the kernel resolves beneath a folder in one step: unknown (0), yes (1), no (2).
std::atomic<int> openat2Support{0};

int OpenWithOpenat2(int folder, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = kFileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
#else
    (void)folder;
    (void)relative;
    errno = ENOSYS;
    return -1;
#endif
}

// One component at a time, each relative to the one before and never through a link. A link
// among the folders opens as the link itself (O_PATH | O_NOFOLLOW) and then fails O_DIRECTORY.
int OpenComponentWise(int folder, const std::string& relative) {
    Descriptor current;
    int at = folder;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = relative.find('/', start);
        const bool last = end == std::string::npos;
        const std::string component =
            relative.substr(start, last ? std::string::npos : end - start);
        if (component == "..") {
            errno = EXDEV;
            return -1;
        }
        if (last) {
            if (component.empty() || component == ".") {
                errno = EISDIR;
                return -1;
            }
            return openat(at, component.c_str(), kFileFlags);
        }
        if (!component.empty() && component != ".") {
            int next = openat(at, component.c_str(), kFolderFlags);
            if (next < 0) {
                const int code = errno;
                struct stat status {};
                if (code == ENOTDIR &&
                    fstatat(at, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(status.st_mode)) {
                    errno = ELOOP;
                } else {
                    errno = code;
                }
                return -1;
            }
            current.Reset(next);
            at = next;
        }
        start = end + 1;
    }
}

int OpenBeneath(int folder, const std::string& relative, BeneathResolution resolution) {
    if (resolution == BeneathResolution::Automatic && openat2Support.load() != 2) {
        const int descriptor = OpenWithOpenat2(folder, relative);
        if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM)) {
            openat2Support.store(1);
            return descriptor;
        }
        // Not offered here (an old kernel, or a sandbox that filters the call).
        openat2Support.store(2);
    }
    return OpenComponentWise(folder, relative);
}

std::optional<FileText> Refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
}

std::string SystemReason(const char* what, int code) {
    return std::string(what) + " (" + std::strerror(code) + ")";
}

// Room for a file's bytes. Every first touch of a fresh 4 KiB page is a fault, and on a virtual
// machine faults are dear: a large file's room is asked for in 2 MiB pages, which the system
// backs (and zeroes) in one step each where it can.
char* Allocate(std::size_t bytes) {
    constexpr std::size_t kLargePage = std::size_t{2} << 20;
    if (bytes < 2 * kLargePage) return static_cast<char*>(std::malloc(bytes));
    const std::size_t rounded = (bytes + kLargePage - 1) & ~(kLargePage - 1);
    void* room = std::aligned_alloc(kLargePage, rounded);
    if (room != nullptr) madvise(room, rounded, MADV_HUGEPAGE);  // a wish: small pages do too
    return static_cast<char*>(room);
}

// The bytes read are those the integrity check hashed. Kept to one call on the raw bytes, so that
// it can become a hash taken while the file is read.
bool IsVerifiedContent(std::string_view raw, const RecordedFile* verified, std::string* error) {
    std::string why;
    if (!verified || MatchesRecordedFile(raw, *verified, &why)) return true;
    if (error) {
        *error =
            "changed after the setup's files were checked against their integrity record (it " +
            why + "); nothing of it was imported";
    }
    return false;
}

// Reads the open file whole: one allocation of its size and one byte more, no zero fill; a file
// that turns out longer than its size changed while it was read.
std::optional<FileText> ReadOpenFile(int descriptor, std::string* error,
                                     const RecordedFile* verified) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return Refuse(error, SystemReason("cannot be read", errno));
    if (!S_ISREG(status.st_mode)) return Refuse(error, "is not a regular file");
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    if (size > kLargestSetupFile) {
        return Refuse(error, "has " + std::to_string(size) +
                                 " bytes, more than a setup's file may have (" +
                                 std::to_string(kLargestSetupFile) + ")");
    }
    FileText::Bytes bytes(Allocate(size + 1));
    if (!bytes) {
        return Refuse(error, "has " + std::to_string(size) +
                                 " bytes, more than this machine's memory can hold now");
    }
    std::size_t used = 0;
    for (;;) {
        // One byte more than the size is asked for, so that growth is seen.
        const ssize_t got = read(descriptor, bytes.get() + used, size + 1 - used);
        if (got > 0) {
            used += static_cast<std::size_t>(got);
            if (used > size) return Refuse(error, "changed while it was read");
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            return Refuse(error, SystemReason("cannot be read", errno));
        }
    }
    if (!IsVerifiedContent(std::string_view(bytes.get(), used), verified, error))
        return std::nullopt;
    if (const void* nul = std::memchr(bytes.get(), '\0', used)) {
        const std::size_t offset = static_cast<const char*>(nul) - bytes.get();
        return Refuse(error, "holds a NUL byte at offset " + std::to_string(offset) +
                                 "; a setup's definition and data files are text");
    }
    // Runs between carriage returns move down in one piece each, not byte by byte.
    char* const data = bytes.get();
    char* const end = data + used;
    char* out = static_cast<char*>(std::memchr(data, '\r', used));
    if (out == nullptr) out = end;
    for (char* in = out; in < end;) {
        char* cr =
            static_cast<char*>(std::memchr(in + 1, '\r', static_cast<std::size_t>(end - in - 1)));
        if (cr == nullptr) cr = end;
        // `in` is a carriage return: dropped when a line feed follows it.
        if (in + 1 < end && in[1] == '\n') ++in;
        const std::size_t run = static_cast<std::size_t>(cr - in);
        if (out != in) std::memmove(out, in, run);
        out += run;
        in = cr;
    }
    *out = '\0';
    const std::size_t folded = static_cast<std::size_t>(out - data);
    return FileText(std::move(bytes), folded);
}

}  // namespace

void FileText::Release::operator()(char* bytes) const {
    std::free(bytes);
}

int OpenSetupFile(const std::string& folder, const std::string& relative, std::string* error,
                  BeneathResolution resolution) {
    Descriptor folderDescriptor(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderDescriptor.get() < 0) {
        Refuse(error, SystemReason("cannot be opened: the setup folder is not there", errno));
        return -1;
    }
    Descriptor file(OpenBeneath(folderDescriptor.get(), relative, resolution));
    if (file.get() < 0) {
        const int code = errno;
        Refuse(error, code == ELOOP || code == EXDEV ? kLinkRefusal
                                                     : SystemReason("cannot be opened", code));
        return -1;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        Refuse(error, SystemReason("cannot be read", errno));
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        Refuse(error, "is not a regular file");
        return -1;
    }
    const int descriptor = file.get();
    file.Release();
    return descriptor;
}

bool ForEachSetupFileLine(
    int descriptor, const std::function<bool(std::string_view line, std::size_t number)>& visit,
    std::string* error, std::size_t pieceBytes, const RecordedFile* verified) {
    if (pieceBytes == 0) pieceBytes = 1;
    std::optional<Sha256> hash;
    if (verified) hash.emplace();
    std::string room;
    std::size_t kept = 0;  // bytes of an unfinished line at the start of room
    off_t offset = 0;
    std::size_t number = 0;
    // A CR is dropped only before a line feed, as ReadSetupFileText folds it.
    auto line = [&](const char* begin, const char* end, bool fed) {
        if (fed && end > begin && end[-1] == '\r') --end;
        return visit(std::string_view(begin, static_cast<std::size_t>(end - begin)), ++number);
    };
    for (;;) {
        // The room grows only while one line is longer than it.
        if (room.size() < kept + pieceBytes) room.resize(kept + pieceBytes);
        const ssize_t got = pread(descriptor, room.data() + kept, pieceBytes, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            Refuse(error, SystemReason("cannot be read", errno));
            return false;
        }
        if (got == 0) break;
        const char* const fresh = room.data() + kept;
        if (const void* nul = std::memchr(fresh, '\0', static_cast<std::size_t>(got))) {
            const auto at = static_cast<std::uint64_t>(offset) +
                            static_cast<std::uint64_t>(static_cast<const char*>(nul) - fresh);
            Refuse(error, "holds a NUL byte at offset " + std::to_string(at) +
                              "; a setup's definition and data files are text");
            return false;
        }
        offset += got;
        if (hash) hash->Update(fresh, static_cast<std::size_t>(got));
        const char* begin = room.data();
        const char* const end = fresh + got;
        for (const char* feed = static_cast<const char*>(
                 std::memchr(fresh, '\n', static_cast<std::size_t>(end - fresh)));
             feed != nullptr; feed = static_cast<const char*>(std::memchr(
                                  begin, '\n', static_cast<std::size_t>(end - begin)))) {
            if (!line(begin, feed, true)) return false;
            begin = feed + 1;
        }
        kept = static_cast<std::size_t>(end - begin);
        if (begin != room.data()) std::memmove(room.data(), begin, kept);
    }
    if (kept > 0 && !line(room.data(), room.data() + kept, false)) return false;
    if (!verified) return true;
    const auto size = static_cast<std::uint64_t>(offset);
    std::string why;
    if (size != verified->size) {
        why = "has " + std::to_string(size) + " bytes where the record says " +
              std::to_string(verified->size);
    } else if (hash->FinishHex() != verified->sha256) {
        why = "has another SHA-256 than the record";
    } else {
        return true;
    }
    Refuse(error,
           "changed after the setup's files were checked against their integrity record (it " +
               why + ")");
    return false;
}

std::optional<FileText> ReadSetupFileText(const std::string& folder, const std::string& relative,
                                          std::string* error, BeneathResolution resolution,
                                          const RecordedFile* verified) {
    Descriptor folderDescriptor(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folderDescriptor.get() < 0) {
        return Refuse(error,
                      SystemReason("cannot be opened: the setup folder is not there", errno));
    }
    Descriptor file(OpenBeneath(folderDescriptor.get(), relative, resolution));
    if (file.get() < 0) {
        const int code = errno;
        if (code == ELOOP || code == EXDEV) return Refuse(error, kLinkRefusal);
        return Refuse(error, SystemReason("cannot be opened", code));
    }
    return ReadOpenFile(file.get(), error, verified);
}

}  // namespace qz
