// Writes and checks QZInstaller.sha256. The digest line makes an edit of the record itself show;
// it guards against damage and mistakes, not against someone who rewrites the whole record.
#include "IntegrityRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "EscapedText.h"
#include "Sha256.h"
#include "TextStream.h"
#include "WholeFile.h"

namespace qz {

namespace {

namespace fs = std::filesystem;

// The record's first line; ParseIntegrityRecord refuses any record whose first line, with its CR
// removed, differs from it.
constexpr std::string_view kFormatLine = "qz-setup-record 1";
constexpr std::string_view kFileWord = "file ";
// Starts the last line, whose hex SHA-256 covers every byte before that line as stored.
constexpr std::string_view kDigestWord = "record ";
constexpr std::string_view kObjectPrefix = "begin ";
constexpr std::string_view kRecordPrefix = kRecordLinePrefix;

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Which lines a file's count counts, by its name; empty for files without a count.
std::string_view CountedPrefix(std::string_view path) {
    // ".def" files count lines that begin "begin " and ".qzx" files count record lines; any other
    // file gets an empty prefix, which leaves its count unset.
    if (EndsWith(path, ".def")) return kObjectPrefix;
    if (EndsWith(path, ".qzx")) return kRecordPrefix;
    return {};
}

// Data files are read in pieces wherever they are read, so only the others have a largest size.
bool IsDataFilePath(std::string_view path) {
    return EndsWith(path, ".qzx");
}

// Counts the lines that begin with a prefix, fed in pieces of any size.
class LinePrefixCounter {
  public:
    explicit LinePrefixCounter(std::string_view prefix) : prefix_(prefix) {}

    // matched_ and deciding_ survive between calls, so a prefix split across two pieces still
    // counts: with prefix "begin ", feeding "begin a\nbeg" and then "in x\n" counts 2, the second
    // line matching three bytes in each piece. The input's first line is judged too, since
    // deciding_ starts true. prefix_ must not be empty, as prefix_[matched_] is read.
    void Feed(std::string_view bytes) {
        const char* at = bytes.data();
        const char* const end = at + bytes.size();
        while (at < end) {
            if (!deciding_) {
                // The rest of a decided line is skipped in one search: records are long.
                at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
                // No line end is left in this piece, so all of it belongs to the decided line, and
                // the next piece resumes the skip.
                if (!at) return;
            }
            const char c = *at++;
            if (c == '\n') {
                // A line end, counted or not, restarts matching at the prefix's first byte.
                matched_ = 0;
                deciding_ = true;
            } else if (c == prefix_[matched_]) {
                if (++matched_ == prefix_.size()) {
                    ++count_;
                    deciding_ = false;
                }
            } else {
                // One differing byte settles the line as uncounted; a later match within the same
                // line is never counted.
                deciding_ = false;
            }
        }
    }
    std::uint64_t count() const { return count_; }

  private:
    std::string_view prefix_;
    std::size_t matched_ = 0;
    bool deciding_ = true;  // still within the first prefix_.size() bytes of a line
    std::uint64_t count_ = 0;
};

// Counts over a text held whole in memory with a single Feed.
std::uint64_t CountPrefixedLines(std::string_view text, std::string_view prefix) {
    LinePrefixCounter counter(prefix);
    counter.Feed(text);
    return counter.count();
}

// Paths are file names the creator made; a backslash, CR or LF in one is escaped so that every
// entry stays one line.
std::string EscapePath(std::string_view path) {
    return EncodeText(path, Escaping::kPath);
}

bool UnescapePath(std::string_view escaped, std::string& path) {
    return DecodeText(escaped, path, Escaping::kPath);
}

// Exactly twice kSha256Bytes hex digits, lower-case only: an upper-case digest is refused.
bool IsHexDigest(std::string_view text) {
    return text.size() == 2 * kSha256Bytes && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "file <sha256> <size> <count or -> <path>"
bool ParseFileLine(std::string_view line, RecordedFile& file) {
    // The caller has already checked that the line begins with "file ". Three fields are split off
    // at single blanks and everything after the third blank is the escaped path, blanks included:
    // "file <digest> 120 - a b.txt" gives size 120, no count and path "a b.txt".
    line.remove_prefix(kFileWord.size());
    std::array<std::string_view, 3> fields;
    for (std::string_view& field : fields) {
        std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return false;
        field = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    }
    if (!IsHexDigest(fields[0]) || !ParseDecimal(fields[1], file.size)) return false;
    file.sha256 = std::string(fields[0]);
    file.count.reset();
    // "-" marks a file without a count, leaving file.count empty after the reset above.
    if (fields[2] != "-") {
        std::uint64_t count = 0;
        if (!ParseDecimal(fields[2], count)) return false;
        file.count = count;
    }
    // An empty path, or one whose escapes do not decode, makes the whole line invalid.
    return UnescapePath(line, file.path) && !file.path.empty();
}

std::string SystemReason(int code) {
    return std::strerror(code);
}

// Appends "/" only when it is missing, so "out" and "out/" both give "out/"; an empty folder gives
// "/".
std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// Every entry under the folder that is not a folder itself, as a relative path; links are listed,
// never followed.
bool ListSetupFiles(const std::string& setupFolder, std::vector<std::string>& paths,
                    std::string* error) {
    std::error_code code;
    // root ends in "/", so cutting its length off each walked path leaves a path relative to the
    // folder with no leading "/".
    const std::string root = WithSeparator(fs::path(setupFolder).generic_string());
    fs::recursive_directory_iterator walk(setupFolder, code);
    for (; !code && walk != fs::recursive_directory_iterator(); walk.increment(code)) {
        // symlink_status describes a link itself, so a link to a folder is listed as an entry, not
        // descended into, and Measure later refuses it.
        fs::file_status status = walk->symlink_status(code);
        if (code) break;
        if (fs::is_directory(status)) continue;
        // Taken apart as text: resolving the path would follow a link to where it points.
        std::string relative = walk->path().generic_string().substr(root.size());
        // The record and the signature file are never listed, so neither is measured nor reported
        // as added.
        if (relative != kIntegrityRecordFileName && relative != kSignatureFileName)
            paths.push_back(relative);
    }
    // Any error from the walk or from a status call ends the listing with failure.
    if (code) {
        if (error)
            *error = "cannot list the setup folder \"" + setupFolder + "\": " + code.message();
        return false;
    }
    // Sorting makes the result independent of the order the directory yields its entries.
    std::sort(paths.begin(), paths.end());
    return true;
}

// Only called for files that have a count, so anything not ".def" is called records.
std::string CountWord(std::string_view path) {
    return CountedPrefix(path) == kObjectPrefix ? "objects" : "records";
}

// Measures one file, reading at most stopAfter + 1 bytes: a file found longer than that is given
// that size without the rest being read. `stop` is asked between pieces.
std::optional<RecordedFile> Measure(const std::string& setupFolder, const std::string& relativePath,
                                    std::string* error, std::uint64_t stopAfter,
                                    const StopRequested& stop) {
    const std::string path = WithSeparator(setupFolder) + relativePath;
    // Never a link, never a FIFO that would wait for a writer.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        if (error) *error = errno == ELOOP ? "is a symbolic link" : SystemReason(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        int code = errno;
        close(descriptor);
        if (error) *error = S_ISREG(status.st_mode) ? SystemReason(code) : "is not a regular file";
        return std::nullopt;
    }
    RecordedFile file;
    file.path = relativePath;
    std::string_view prefix = CountedPrefix(relativePath);
    LinePrefixCounter counter(prefix.empty() ? kObjectPrefix : prefix);
    Sha256 hash;
    std::array<char, 1 << 16> buffer;
    // Reads 64 KiB pieces and asks stop before each read, the first included. Reading ends at end
    // of file or with the first piece that takes the total past stopAfter, and size, digest and
    // count then cover only the bytes read: with stopAfter 100, a 65 536-byte read of a larger
    // file ends it with size 65 536.
    for (;;) {
        if (stop && stop()) {
            close(descriptor);
            if (error) *error = "was not read to its end: the check was asked to stop";
            return std::nullopt;
        }
        ssize_t got = read(descriptor, buffer.data(), buffer.size());
        // A read cut short by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            close(descriptor);
            if (error) *error = SystemReason(code);
            return std::nullopt;
        }
        if (got == 0) break;
        hash.Update(buffer.data(), static_cast<std::size_t>(got));
        file.size += static_cast<std::uint64_t>(got);
        if (!prefix.empty())
            counter.Feed(std::string_view(buffer.data(), static_cast<size_t>(got)));
        if (file.size > stopAfter) break;
    }
    close(descriptor);
    file.sha256 = hash.FinishHex();
    // Files without a counted prefix keep count empty; the counter was built with kObjectPrefix
    // only so that it never holds an empty prefix.
    if (!prefix.empty()) file.count = counter.count();
    return file;
}

}  // namespace

std::uint64_t CountDefinitionObjects(std::string_view text) {
    return CountPrefixedLines(text, kObjectPrefix);
}

std::uint64_t CountDataRecords(std::string_view text) {
    return CountPrefixedLines(text, kRecordPrefix);
}

std::optional<RecordedFile> MeasureSetupFile(const std::string& setupFolder,
                                             const std::string& relativePath, std::string* error,
                                             const StopRequested& stop) {
    // With UINT64_MAX as the limit the size can never pass it, so the whole file is read.
    return Measure(setupFolder, relativePath, error, UINT64_MAX, stop);
}

bool MatchesRecordedFile(std::string_view bytes, const RecordedFile& expected, std::string* why) {
    auto differs = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    // Size is compared first, so a file of the wrong length is reported by its size without being
    // hashed.
    if (bytes.size() != expected.size) {
        return differs("has " + std::to_string(bytes.size()) + " bytes where the record says " +
                       std::to_string(expected.size));
    }
    if (Sha256Hex(bytes) != expected.sha256) return differs("has another SHA-256 than the record");
    return true;
}

// Drops empty and "." components and joins the rest with "/": "./a//b/" gives "a/b". ".."
// components are kept as they stand.
std::string RecordedPathKey(std::string_view relativePath) {
    std::string key;
    while (!relativePath.empty()) {
        std::size_t slash = relativePath.find('/');
        std::string_view component = relativePath.substr(0, slash);
        if (!component.empty() && component != ".") {
            if (!key.empty()) key += '/';
            key.append(component);
        }
        if (slash == std::string_view::npos) break;
        relativePath.remove_prefix(slash + 1);
    }
    return key;
}

std::string EscapeRecordedPath(std::string_view path) {
    return EscapePath(path);
}

// Sorting by path gives the same text for the same files whatever order they arrive in.
std::string IntegrityRecordText(std::vector<RecordedFile> files) {
    std::sort(files.begin(), files.end(),
              [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
    std::string text = std::string(kFormatLine) + "\n";
    for (const RecordedFile& file : files) {
        text += std::string(kFileWord) + file.sha256 + " " + std::to_string(file.size) + " " +
                (file.count ? std::to_string(*file.count) : std::string("-")) + " " +
                EscapePath(file.path) + "\n";
    }
    // The record is stored with CR LF line ends; the digest covers the stored bytes.
    std::string stored;
    for (char c : text) {
        if (c == '\n') stored += '\r';
        stored += c;
    }
    // The returned text keeps LF ends and the digest line does not cover itself; the digest is of
    // the CR LF form, matching the raw bytes ParseIntegrityRecord hashes when the file is stored
    // with CR LF.
    return text + std::string(kDigestWord) + Sha256Hex(stored) + "\n";
}

bool WriteIntegrityRecord(const std::string& setupFolder, std::string* error) {
    std::vector<std::string> paths;
    // The first file that cannot be listed or measured stops the write, and no record is written.
    if (!ListSetupFiles(setupFolder, paths, error)) return false;
    std::vector<RecordedFile> files;
    for (const std::string& path : paths) {
        std::string why;
        std::optional<RecordedFile> file = MeasureSetupFile(setupFolder, path, &why);
        if (!file) {
            if (error)
                *error = "Cannot read \"" + WithSeparator(setupFolder) + path + "\": " + why + ".";
            return false;
        }
        files.push_back(std::move(*file));
    }
    return WriteTextFile(WithSeparator(setupFolder) + kIntegrityRecordFileName,
                         IntegrityRecordText(std::move(files)), error);
}

bool ParseIntegrityRecord(std::string_view raw, std::map<std::string, RecordedFile>& files,
                          std::string* why) {
    auto refuse = [&](const std::string& text) {
        if (why) *why = text;
        return false;
    };
    files.clear();
    // The last "\nrecord " marks the digest line, so it can never be the first line; digestAt is
    // then moved past the "\n" to that line's start.
    std::size_t digestAt = raw.rfind(std::string("\n") + std::string(kDigestWord));
    if (digestAt == std::string_view::npos) return refuse("has no digest line");
    ++digestAt;
    std::string_view digestLine = raw.substr(digestAt);
    // Only CR and LF are stripped from the end; any other text after the digest must match it, so
    // nothing else may follow the digest line.
    while (!digestLine.empty() && (digestLine.back() == '\n' || digestLine.back() == '\r')) {
        digestLine.remove_suffix(1);
    }
    digestLine.remove_prefix(kDigestWord.size());
    // The digest is checked against everything before its line, CRs included, before any line is
    // parsed.
    if (digestLine != Sha256Hex(raw.substr(0, digestAt))) {
        return refuse("was changed: its digest line does not match its lines");
    }
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    // The byte just before digestAt is "\n", so find never returns npos here and the loop stops
    // exactly at the digest line.
    while (start < digestAt) {
        std::size_t end = raw.find('\n', start);
        std::string_view line = raw.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (lineNumber == 1) {
            if (line != kFormatLine) return refuse("is not a record this installer reads");
            continue;
        }
        RecordedFile file;
        if (line.substr(0, kFileWord.size()) != kFileWord || !ParseFileLine(line, file) ||
            RecordedPathKey(file.path) != file.path) {
            return refuse("line " + std::to_string(lineNumber) + " is not a file entry");
        }
        std::string path = file.path;
        // A path listed twice refuses the whole record rather than keeping either entry.
        if (!files.emplace(path, std::move(file)).second) {
            return refuse("lists \"" + EscapePath(path) + "\" twice");
        }
    }
    return true;
}

IntegrityCheck CheckIntegrityRecord(const std::string& setupFolder, const StopRequested& stop) {
    IntegrityCheck check;
    const std::string recordPath = WithSeparator(setupFolder) + kIntegrityRecordFileName;
    struct stat recordStatus {};
    // A missing record is not a failure: the check comes back as constructed, with no problems.
    // Any other lstat result, failure included, goes on to reading the record.
    if (lstat(recordPath.c_str(), &recordStatus) != 0 && errno == ENOENT) return check;
    check.status = IntegrityStatus::Failed;
    auto refuseRecord = [&](const std::string& why) {
        check.problems.push_back(std::string(kIntegrityRecordFileName) + ": " + why);
        return check;
    };
    // Stopping discards the problems found so far, so an interrupted check never returns a partial
    // list.
    auto interrupted = [&] {
        check.status = IntegrityStatus::Interrupted;
        check.problems.clear();
        check.files.clear();
        return check;
    };

    WholeFileFailure failure;
    std::optional<std::string> raw = ReadWholeFile(recordPath, {}, &failure);
    if (!raw) {
        if (failure.kind == WholeFileFailure::NotRegular)
            return refuseRecord("is not a regular file");
        return refuseRecord("cannot be read (" + SystemReason(failure.code) + ")");
    }
    std::map<std::string, RecordedFile> recorded;
    std::string why;
    if (!ParseIntegrityRecord(*raw, recorded, &why)) return refuseRecord(why);

    std::vector<std::string> present;
    std::string listError;
    // A listing failure ends the check as Failed with only that problem, before any file is
    // compared.
    if (!ListSetupFiles(setupFolder, present, &listError)) {
        check.problems.push_back(listError);
        return check;
    }
    std::set<std::string> presentSet(present.begin(), present.end());
    // Recorded files are checked in path order; each problem is one line starting with the escaped
    // path, and one file's problem never stops the others being checked.
    for (const auto& [path, expected] : recorded) {
        if (stop && stop()) return interrupted();
        const std::string shown = EscapePath(path);
        if (presentSet.count(path) == 0) {
            check.problems.push_back(shown + ": missing");
            continue;
        }
        // A non-data file recorded as larger than kLargestRecordedFile is refused by that size
        // alone, without opening the file.
        if (expected.size > kLargestRecordedFile && !IsDataFilePath(path)) {
            check.problems.push_back(shown + ": the record says " + std::to_string(expected.size) +
                                     " bytes, more than a setup's file may have (" +
                                     std::to_string(kLargestRecordedFile) + ")");
            continue;
        }
        // A file grown past its recorded size is refused without reading it: it may be huge.
        struct stat status {};
        const std::string full = WithSeparator(setupFolder) + path;
        // lstat shows a link as itself, not as a regular file, so a link skips this test and
        // Measure refuses it.
        if (lstat(full.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
            static_cast<std::uint64_t>(status.st_size) > expected.size) {
            check.problems.push_back(shown + ": extra bytes: " + std::to_string(status.st_size) +
                                     " bytes where the record says " +
                                     std::to_string(expected.size));
            continue;
        }
        // With the recorded size as the limit, a file that grew after the lstat is read at most
        // one 64 KiB piece past that size.
        std::optional<RecordedFile> actual = Measure(setupFolder, path, &why, expected.size, stop);
        // Measure also fails when stopped, so asking again tells an interruption apart from a read
        // error.
        if (stop && stop()) return interrupted();
        if (!actual) {
            check.problems.push_back(shown + ": " + why);
            continue;
        }
        std::vector<std::string> differences;
        if (actual->size < expected.size) {
            differences.push_back("truncated: " + std::to_string(actual->size) +
                                  " bytes where the record says " + std::to_string(expected.size));
        } else if (actual->size > expected.size) {
            differences.push_back("extra bytes: more than the " + std::to_string(expected.size) +
                                  " bytes the record says");
        }
        // Counts are compared only when both the record and the file have one, so a "-" entry
        // never yields a count difference.
        if (expected.count && actual->count && *expected.count != *actual->count) {
            differences.push_back(std::to_string(*actual->count) + " " + CountWord(path) +
                                  " where the record says " + std::to_string(*expected.count));
        }
        if (actual->sha256 != expected.sha256) {
            // When the digest is the only difference the line says "changed"; otherwise it follows
            // the size or count difference.
            differences.push_back(differences.empty() ? "changed: its SHA-256 differs"
                                                      : "its SHA-256 differs");
        }
        if (!differences.empty()) {
            std::string line = shown + ": ";
            for (std::size_t i = 0; i < differences.size(); ++i) {
                line += (i ? "; " : "") + differences[i];
            }
            check.problems.push_back(line);
        }
    }
    // Present paths are used as listed; any absent from the record is reported after all recorded
    // files.
    for (const std::string& path : present) {
        if (recorded.count(path) == 0)
            check.problems.push_back(EscapePath(path) + ": added, not in the record");
    }
    // Verified only with no problem at all, and only then are the recorded entries handed back in
    // files.
    if (check.problems.empty()) {
        check.status = IntegrityStatus::Verified;
        check.files = std::move(recorded);
    }
    return check;
}

}  // namespace qz
