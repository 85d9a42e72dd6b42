// Rejected records as data files: the rejected lines, their block's header lines and the reasons.
#include "RejectedRecords.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

std::string RejectedRecordsText(std::string_view imported, const ApiRejectedRecordList& rejected,
                                const std::string& dataFile) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = imported; !rest.empty();) {
        size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    std::string out, comments, records;
    size_t blockBegin = lines.size();
    auto flush = [&] {
        if (records.empty()) return;
        out += comments;
        out += kBeginRecords;
        out += '\n';
        for (size_t i = blockBegin + 1; i < lines.size(); ++i) {
            if (lines[i].substr(0, kRecordPrefix.size()) == kRecordPrefix || lines[i] == "end") {
                break;
            }
            out.append(lines[i]);
            out += '\n';
        }
        out += records;
        out += "end\n";
        comments.clear();
        records.clear();
    };
    for (uint32_t i = 0; i < rejected.numItems; ++i) {
        const ApiRejectedRecord& record = rejected.rejectedList[i];
        if (record.line == 0 || record.line > lines.size()) continue;
        size_t index = record.line - 1;
        size_t begin = index;
        while (begin > 0 && lines[begin] != kBeginRecords) --begin;
        if (begin != blockBegin) {
            flush();
            blockBegin = begin;
        }
        comments += "# line " + std::to_string(record.line) + " of " + dataFile + ": ";
        for (const char* c = record.reason; c && *c; ++c) comments += *c == '\n' ? ' ' : *c;
        comments += '\n';
        records.append(lines[index]);
        records += '\n';
    }
    flush();
    return out;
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
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::string path = folder + fileName;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    bool ok = done == bytes.size() && fsync(fd) == 0;
    if (!ok && error) *error = "cannot write " + path + ": " + std::strerror(errno);
    if (close(fd) != 0 && ok) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace qz::installer
