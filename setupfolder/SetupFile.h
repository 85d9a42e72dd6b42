// Whole files of a setup folder: opened beneath the folder without following any link, only
// regular ones, read into storage of their own size without zero fill.
#ifndef QZ_SETUPFOLDER_SETUPFILE_H
#define QZ_SETUPFOLDER_SETUPFILE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "IntegrityRecord.h"

namespace qz {

// The largest definition or data file a setup may hold: 1 GiB. The import sends a file in one
// call, so a larger one could not be held by the client and the server together.
inline constexpr std::uint64_t kLargestSetupFile = kLargestRecordedFile;

// The text of one file, CR LF pairs folded to "\n". It holds no NUL byte, so c_str() is the whole
// text.
class FileText {
  public:
    // Storage from malloc or aligned_alloc, released with free.
    struct Release {
        void operator()(char* bytes) const;
    };
    using Bytes = std::unique_ptr<char, Release>;

    FileText(Bytes bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}
    const char* c_str() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::string_view view() const { return {bytes_.get(), size_}; }

  private:
    Bytes bytes_;  // size_ bytes and a terminating NUL
    std::size_t size_;
};

// How a path beneath the folder is resolved: by the kernel in one step (openat2 with
// RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS) where it offers that, else one component at a time with
// O_NOFOLLOW; or always the latter.
enum class BeneathResolution { Automatic, ComponentWise };

// Reads the file at `relative` ("/"-separated, checked by SetupFilePath) inside `folder`. Every
// component is resolved relative to the folder's descriptor and none may be a symbolic link, so
// that a link swapped in at any moment cannot lead out of the folder. Refused, with *error
// completing "the file X ...": a link or a path under one, anything but a regular file (a FIFO is
// never waited on), a file larger than kLargestSetupFile or than the memory can hold, a file that
// grows while it is read, and a file holding a NUL byte. With `verified`, the bytes read must be
// exactly the file that entry of the setup's integrity record lists: a file changed or swapped
// since the check is refused, so that only bytes that were verified are ever imported.
std::optional<FileText> ReadSetupFileText(
    const std::string& folder, const std::string& relative, std::string* error,
    BeneathResolution resolution = BeneathResolution::Automatic,
    const RecordedFile* verified = nullptr);

// Opens the file as ReadSetupFileText does, refusing what it refuses before reading, and reads
// nothing: a data file is handed to the server to read in pieces, at any size. A descriptor the
// caller closes, or -1 with *error completing "the file X ...".
int OpenSetupFile(const std::string& folder, const std::string& relative, std::string* error,
                  BeneathResolution resolution = BeneathResolution::Automatic);

}  // namespace qz

#endif
