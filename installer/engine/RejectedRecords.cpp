// Rejected records as data files: the rejected lines, their block's header lines and the reasons.
#include "RejectedRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "SetupFile.h"

namespace qz::installer {

namespace {

const std::string_view kRecordPrefix = "   record ";
const std::string_view kBeginRecords = "begin records";

// The catalog's reasons for records that were not refused themselves: another record of the text
// was, or the server's database failed (a cut connection, a full disk).
constexpr int32_t kNotStoredForAnother = 335;
constexpr int32_t kDatabaseFailed = 556;

}  // namespace

std::vector<ApiRejectedRecord> RefusedRecords(const ApiRejectedRecordList& rejected) {
    std::vector<ApiRejectedRecord> all(rejected.rejectedList,
                                       rejected.rejectedList + rejected.numItems);
    bool anyRefused = std::any_of(all.begin(), all.end(), [](const ApiRejectedRecord& record) {
        return record.messageNum != kNotStoredForAnother && record.messageNum != kDatabaseFailed;
    });
    return anyRefused ? all : std::vector<ApiRejectedRecord>{};
}

namespace {

// Gathers the rejected lines of a text seen one line at a time, in order, and hands out each
// records block's part of the rejected file as soon as the block is behind: memory holds one
// block's header lines and its rejected lines, whatever the size of the text.
class RejectedLinesCollector {
  public:
    using Emit = std::function<bool(std::string_view text)>;

    RejectedLinesCollector(const ApiRejectedRecordList& rejected, const std::string& dataFile,
                           Emit emit)
        : dataFile_(dataFile), emit_(std::move(emit)) {
        wanted_.assign(rejected.rejectedList, rejected.rejectedList + rejected.numItems);
        // By line, the order of the text; records of one line keep the server's order.
        std::stable_sort(
            wanted_.begin(), wanted_.end(),
            [](const ApiRejectedRecord& a, const ApiRejectedRecord& b) { return a.line < b.line; });
        next_ = std::find_if(wanted_.begin(), wanted_.end(),
                             [](const ApiRejectedRecord& record) { return record.line > 0; });
    }

    bool Line(std::string_view line, size_t number) {
        // The first line opens a block whether it is "begin records" or not: rejected lines
        // before any such line are written under the header lines that follow it.
        if (number == 1 || line == kBeginRecords) {
            if (!Flush()) return false;
            header_.clear();
            inHeader_ = true;
        } else if (inHeader_) {
            if (line.substr(0, kRecordPrefix.size()) == kRecordPrefix || line == "end") {
                inHeader_ = false;
            } else {
                header_.append(line);
                header_ += '\n';
            }
        }
        for (; next_ != wanted_.end() && next_->line == number; ++next_) {
            comments_ += "# line " + std::to_string(number) + " of " + dataFile_ + ": ";
            for (const char* c = next_->reason; c && *c; ++c) comments_ += *c == '\n' ? ' ' : *c;
            comments_ += '\n';
            records_.append(line);
            records_ += '\n';
        }
        return true;
    }

    bool Finish() { return Flush(); }

  private:
    bool Flush() {
        if (records_.empty()) return true;
        std::string block = std::move(comments_);
        block += kBeginRecords;
        block += '\n';
        block += header_;
        block += records_;
        block += "end\n";
        comments_.clear();
        records_.clear();
        return emit_(block);
    }

    const std::string& dataFile_;
    Emit emit_;
    std::vector<ApiRejectedRecord> wanted_;
    std::vector<ApiRejectedRecord>::const_iterator next_;
    std::string header_, comments_, records_;
    bool inHeader_ = false;
};

// A file opened for appending, written with CR LF line ends as every data file has them and
// synced when closed.
class RejectedFileWriter {
  public:
    ~RejectedFileWriter() {
        if (fd_ >= 0) close(fd_);
    }

    bool Open(const std::string& folder, const std::string& fileName, std::string* error) {
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return Fail(error, "cannot create the folder " + folder + ": " + std::strerror(errno));
        }
        path_ = folder + fileName;
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return Fail(error, "cannot open " + path_ + ": " + std::strerror(errno));
        struct stat status {};
        if (fstat(fd_, &status) != 0) {
            return Fail(error, "cannot open " + path_ + ": " + std::strerror(errno));
        }
        startSize_ = status.st_size;
        return true;
    }

    bool Write(std::string_view text, std::string* error) {
        std::string bytes;
        bytes.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n') bytes += '\r';
            bytes += c;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t written = write(fd_, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        if (done == bytes.size()) return true;
        return Fail(error, "cannot write " + path_ + ": " + std::strerror(errno));
    }

    // Takes back everything written since Open; what the file held before stays.
    void Undo() {
        if (fd_ >= 0 && ftruncate(fd_, startSize_) != 0) {
            // The file keeps lines it should not; the caller's message already says the save
            // failed.
        }
    }

    bool Close(std::string* error) {
        bool ok = fsync(fd_) == 0;
        if (!ok) Fail(error, "cannot write " + path_ + ": " + std::strerror(errno));
        if (close(fd_) != 0 && ok) {
            Fail(error, "cannot write " + path_ + ": " + std::strerror(errno));
            ok = false;
        }
        fd_ = -1;
        return ok;
    }

  private:
    static bool Fail(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    std::string path_;
    int fd_ = -1;
    off_t startSize_ = 0;
};

}  // namespace

std::string RejectedRecordsText(std::string_view imported, const ApiRejectedRecordList& rejected,
                                const std::string& dataFile) {
    std::string out;
    RejectedLinesCollector collector(rejected, dataFile, [&out](std::string_view block) {
        out.append(block);
        return true;
    });
    size_t number = 0;
    for (std::string_view rest = imported; !rest.empty();) {
        size_t end = rest.find('\n');
        collector.Line(rest.substr(0, end), ++number);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    collector.Finish();
    return out;
}

bool AppendRejectedRecords(const std::string& folder, const std::string& fileName, int dataFile,
                           const qz::RecordedFile* verified, const ApiRejectedRecordList& rejected,
                           const std::string& dataFileName, std::string* error) {
    RejectedFileWriter writer;
    if (!writer.Open(folder, fileName, error)) return false;
    std::string writeError;
    RejectedLinesCollector collector(rejected, dataFileName, [&](std::string_view block) {
        return writer.Write(block, &writeError);
    });
    std::string readError;
    const bool read = qz::ForEachSetupFileLine(
        dataFile,
        [&](std::string_view line, size_t number) { return collector.Line(line, number); },
        &readError, qz::kSetupFilePiece, verified);
    if (!read || !collector.Finish()) {
        writer.Undo();
        std::string closeError;
        writer.Close(&closeError);
        if (error) {
            *error =
                !writeError.empty() ? writeError : "the file \"" + dataFileName + "\" " + readError;
        }
        return false;
    }
    return writer.Close(error);
}

std::string RejectedFileName(const std::string& form) {
    std::string name = form.empty() ? "_" : form;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '_' || c == '-' || (c == '.' && i > 0);
        if (!plain) name[i] = '_';
    }
    return name + ".qzx";
}

bool AppendRejectedFile(const std::string& folder, const std::string& fileName,
                        std::string_view text, std::string* error) {
    RejectedFileWriter writer;
    if (!writer.Open(folder, fileName, error)) return false;
    if (!writer.Write(text, error)) {
        std::string closeError;
        writer.Close(&closeError);
        return false;
    }
    return writer.Close(error);
}

}  // namespace qz::installer
