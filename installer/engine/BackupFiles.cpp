// The backup folder on disk: QZBackup.ini (target, setup, object lists), replaced.def, the records
// files, and QZBackup.sha256 over all of them.
#include "BackupFiles.h"
#include "StateFolder.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "EscapedText.h"

namespace qz::installer {

namespace {

namespace fs = std::filesystem;

constexpr size_t kKeyWidth = 18;

std::string KeyLine(const char* key, std::string_view value) {
    std::string line = key;
    line.resize(kKeyWidth, ' ');
    line += ": ";
    line.append(value);
    line += '\n';
    return line;
}

bool ReadBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    bytes = text.str();
    return !in.bad();
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// "type\encoded name"
std::string ObjectValue(const BackupObject& object) {
    return std::to_string(object.itemType) + "\\" + EncodeText(object.name);
}

bool ParseObjectValue(std::string_view value, uint32_t& number, std::string& name) {
    size_t slash = value.find('\\');
    if (slash == 0 || slash == std::string_view::npos || slash > 9) return false;
    number = 0;
    for (char c : value.substr(0, slash)) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return DecodeText(value.substr(slash + 1), name) && !name.empty();
}

std::string FormFile(size_t index, const char* suffix) {
    return "records/" + std::to_string(index + 1) + suffix;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

bool SetupDigest(const std::string& setupFolder, std::string& digest, std::string* error) {
    std::string manifest, record;
    if (!ReadBytes(setupFolder + "QZInstaller.ini", manifest)) {
        if (error)
            *error = "the setup's manifest " + setupFolder + "QZInstaller.ini cannot be read";
        return false;
    }
    ReadBytes(setupFolder + "QZInstaller.sha256", record);
    digest = Sha256Hex(manifest + record);
    return true;
}

bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteBackupFolder(const std::string& folder, const Backup& backup,
                       const std::string& replacedText, std::string* error) {
    std::string parent = folder.substr(0, folder.find_last_of('/', folder.size() - 2) + 1);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create the folder " + parent + ": " + std::strerror(errno);
        return false;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (error) *error = "cannot create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    std::map<std::string, std::string> files;  // relative path -> bytes
    std::string info =
        "# A backup taken before an install; \"qzsetup rollback FOLDER\" puts the target back.\n";
    info += KeyLine("SERVER", backup.server);
    info += KeyLine("TCPPORT", std::to_string(backup.port));
    if (!backup.serverId.empty()) info += KeyLine("SERVERID", backup.serverId);
    info += KeyLine("USERNAME", EncodeText(backup.user));
    info += KeyLine("SETUPFOLDER", EncodeText(backup.setupFolder));
    info += KeyLine("SETUPDIGEST", backup.setupDigest);
    info += KeyLine("TAKEN", backup.taken);
    for (const BackupObject& object : backup.replaced) {
        info += KeyLine("REPLACED", ObjectValue(object));
    }
    for (const BackupObject& object : backup.created)
        info += KeyLine("CREATED", ObjectValue(object));
    for (size_t i = 0; i < backup.forms.size(); ++i) {
        const BackupForm& form = backup.forms[i];
        info += KeyLine("FORM", std::to_string(i + 1) + "\\" + EncodeText(form.name));
        std::string ids;
        if (form.newAbove) ids += "above " + std::to_string(*form.newAbove) + "\n";
        for (const std::string& id : form.newIds) ids += id + "\n";
        files[FormFile(i, ".ids")] = ids;
        if (!form.overwritten.empty()) files[FormFile(i, ".qzx")] = form.overwritten;
    }
    files[kBackupInfoFile] = info;
    if (!backup.replaced.empty()) files[kBackupReplacedFile] = replacedText;

    bool ok = backup.forms.empty() || mkdir((folder + "records").c_str(), 0700) == 0;
    std::string why = ok ? "" : "cannot create " + folder + "records: " + std::strerror(errno);
    std::string record;
    for (auto it = files.begin(); ok && it != files.end(); ++it) {
        ok = WritePrivateFile(folder + it->first, it->second, &why);
        record += Sha256Hex(it->second) + " " + std::to_string(it->second.size()) + " " +
                  it->first + "\n";
    }
    if (ok) {
        record += "record " + Sha256Hex(record) + "\n";
        ok = WritePrivateFile(folder + kBackupRecordFile, record, &why);
    }
    if (!ok) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (error) *error = why;
    }
    return ok;
}

std::optional<Backup> ReadBackup(const std::string& given, std::string* error) {
    std::string folder = given;
    if (folder.empty() || folder.back() != '/') folder += '/';
    auto fail = [&](const std::string& text) -> std::optional<Backup> {
        if (error) *error = text;
        return std::nullopt;
    };
    std::string record;
    if (!ReadBytes(folder + kBackupRecordFile, record)) {
        std::error_code ignored;
        if (!fs::is_directory(folder, ignored)) return fail(given + " is not a folder");
        return fail("its integrity record " + std::string(kBackupRecordFile) + " is missing");
    }
    std::vector<std::string_view> lines = SplitLines(record);
    if (lines.empty() || lines.back().substr(0, 7) != "record ") {
        return fail("its integrity record " + std::string(kBackupRecordFile) + " is incomplete");
    }
    size_t covered = record.size() - lines.back().size() - 1;
    if (lines.back().substr(7) != Sha256Hex(std::string_view(record).substr(0, covered))) {
        return fail("its integrity record " + std::string(kBackupRecordFile) + " was changed");
    }
    std::map<std::string, std::string> files;
    std::vector<std::string> problems;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t first = line.find(' '), second = line.find(' ', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            return fail("line " + std::to_string(i + 1) + " of its integrity record is not " +
                        "\"digest size path\"");
        }
        std::string path(line.substr(second + 1));
        std::string bytes;
        if (path.find("..") != std::string::npos || path.empty() || path[0] == '/') {
            return fail("its integrity record names the path \"" + path + "\"");
        }
        if (!ReadBytes(folder + path, bytes)) {
            problems.push_back(path + " is missing");
        } else if (std::to_string(bytes.size()) != line.substr(first + 1, second - first - 1) ||
                   Sha256Hex(bytes) != line.substr(0, first)) {
            problems.push_back(path + " was changed");
        } else {
            files[path] = bytes;
        }
    }
    std::error_code walkError;
    for (auto it = fs::recursive_directory_iterator(folder, walkError);
         !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
        std::string path = it->path().string().substr(folder.size());
        if (it->is_directory() && path == "records") continue;
        if (path == kBackupRecordFile || path == kBackupRolledBackFile) continue;
        bool listed = false;
        for (size_t i = 0; i + 1 < lines.size() && !listed; ++i) {
            listed = lines[i].size() > path.size() &&
                     lines[i].substr(lines[i].size() - path.size() - 1) == " " + path;
        }
        if (!listed) problems.push_back(path + " was added");
    }
    if (!problems.empty()) {
        std::string text;
        for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
        return fail(text);
    }
    auto info = files.find(kBackupInfoFile);
    if (info == files.end()) return fail(std::string(kBackupInfoFile) + " is missing");

    Backup backup;
    backup.folder = folder;
    std::map<size_t, std::string> forms;
    for (std::string_view line : SplitLines(info->second)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.size() < kKeyWidth + 2)
            return fail("QZBackup.ini has the line \"" + std::string(line) + "\"");
        std::string key(line.substr(0, line.find(' ')));
        std::string_view value = line.substr(kKeyWidth + 2);
        BackupObject object;
        bool ok = true;
        if (key == "SERVER") {
            backup.server = value;
        } else if (key == "TCPPORT") {
            int64_t port = 0;
            ok = !value.empty() && value.size() < 6;
            for (char c : value) ok = ok && c >= '0' && c <= '9';
            if (ok) port = std::stoll(std::string(value));
            backup.port = static_cast<int32_t>(port);
        } else if (key == "SERVERID") {
            backup.serverId = value;
            ok = IsServerId(backup.serverId);
        } else if (key == "USERNAME") {
            ok = DecodeText(value, backup.user);
        } else if (key == "SETUPFOLDER") {
            ok = DecodeText(value, backup.setupFolder);
        } else if (key == "SETUPDIGEST") {
            backup.setupDigest = value;
        } else if (key == "TAKEN") {
            backup.taken = value;
        } else if (key == "REPLACED" || key == "CREATED") {
            ok = ParseObjectValue(value, object.itemType, object.name);
            (key == "REPLACED" ? backup.replaced : backup.created).push_back(object);
        } else if (key == "FORM") {
            uint32_t index = 0;
            std::string name;
            ok = ParseObjectValue(value, index, name) && index > 0 && !forms.count(index);
            forms[index] = name;
        }
        if (!ok) return fail("QZBackup.ini has the line \"" + std::string(line) + "\"");
    }
    if (backup.server.empty()) return fail("QZBackup.ini names no server");
    if (!backup.replaced.empty() && !files.count(kBackupReplacedFile)) {
        return fail(std::string(kBackupReplacedFile) + " is missing");
    }
    for (const auto& [index, name] : forms) {
        BackupForm form;
        form.name = name;
        auto ids = files.find(FormFile(index - 1, ".ids"));
        if (ids == files.end()) return fail(FormFile(index - 1, ".ids") + " is missing");
        for (std::string_view line : SplitLines(ids->second)) {
            bool above = line.substr(0, 6) == "above ";
            std::string_view digits = above ? line.substr(6) : line;
            bool ok = !digits.empty() && digits.size() <= 15;
            for (char c : digits) ok = ok && c >= '0' && c <= '9';
            if (!ok)
                return fail(FormFile(index - 1, ".ids") + " has the line \"" + std::string(line) +
                            "\"");
            if (above) {
                form.newAbove = std::stoll(std::string(digits));
            } else {
                form.newIds.emplace_back(digits);
            }
        }
        auto overwritten = files.find(FormFile(index - 1, ".qzx"));
        if (overwritten != files.end()) form.overwritten = overwritten->second;
        backup.forms.push_back(std::move(form));
    }
    return backup;
}

}  // namespace qz::installer
