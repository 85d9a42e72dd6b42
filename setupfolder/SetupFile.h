// Files of a setup folder: opened beneath the folder without following any link, only regular
// ones; a definition file read whole into storage of its own size without zero fill, a data file
// read a line at a time in pieces of a fixed size.
#ifndef QZ_SETUPFOLDER_SETUPFILE_H
#define QZ_SETUPFOLDER_SETUPFILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "IntegrityRecord.h"

namespace qz {

// The largest file ReadSetupFileText reads whole: 1 GiB. A definition file is sent in one call, so
// a larger one could not be held by the client and the server together; data files are read in
// pieces (OpenSetupFile, ForEachSetupFileLine) and have no such limit.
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

// How much of a file ForEachSetupFileLine reads at a time.
inline constexpr std::size_t kSetupFilePiece = std::size_t{1} << 20;

// Hands every line of an open file to `visit` with its number (from 1), read from the start in
// pieces of `pieceBytes`, so that memory stays at a piece and the longest line whatever the file's
// size. A line is what ReadSetupFileText's text holds between line feeds: a CR before the line feed
// is dropped. Stops when `visit` returns false (then false, *error untouched); false, with *error
// completing "the file X ...", when the file cannot be read or holds a NUL byte. With `verified`,
// the bytes are hashed as they are read and must be exactly that entry of the integrity record;
// that is known only at the end, after every line was visited, so a caller that acts on the lines
// undoes what it did when this returns false.
bool ForEachSetupFileLine(
    int descriptor, const std::function<bool(std::string_view line, std::size_t number)>& visit,
    std::string* error, std::size_t pieceBytes = kSetupFilePiece,
    const RecordedFile* verified = nullptr);

}  // namespace qz

#endif
