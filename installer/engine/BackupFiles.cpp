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
#include "Sha256.h"
#include "WholeFile.h"
#include "StateFolder.h"

namespace qz::installer {

namespace {

namespace fs = std::filesystem;

// Keys are padded to this width and followed by ": ", so every value starts at column 20;
// ParseBackupInfo relies on this by cutting each line at kKeyWidth + 2 rather than at the colon.
constexpr size_t kKeyWidth = 18;

// Pads the key with spaces to the fixed width. For example, "SERVER" gets 12 spaces, then ": ",
// the value and a newline. A key longer than the width would be cut short by resize; every key
// written in this file is shorter.
std::string KeyLine(const char* key, std::string_view value) {
    std::string line = key;
    line.resize(kKeyWidth, ' ');
    line += ": ";
    line.append(value);
    line += '\n';
    return line;
}

// The backup's files as stored, never through a link: the same rule wherever its record is read.
bool ReadBytes(const std::string& path, std::string& bytes) {
    // A file that cannot be read leaves `bytes` untouched and yields false. The caller decides
    // whether that means a missing file or a missing folder.
    std::optional<std::string> read = qz::ReadWholeFile(path, {});
    if (!read) return false;
    bytes = std::move(*read);
    return true;
}

// A final newline gives no empty last line. "a\nb\n" yields "a" and "b", "a\n\nb" yields "a", ""
// and "b", and empty text yields no lines. The views point into `text`, so they live only as long
// as the caller's buffer.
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
    // For example, item type 5 and name X give "5\" followed by EncodeText("X"). ParseObjectValue
    // splits at the first backslash, so the escaping of the name is what keeps that split
    // unambiguous.
    return std::to_string(object.itemType) + "\\" + EncodeText(object.name);
}

// The number must be 1 to 9 decimal digits before the first backslash. Nine digits stay below
// 1,000,000,000, so the sum cannot overflow uint32_t. The decoded name must also be non-empty.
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

// Numbering starts at 1 on disk: index 0 with ".ids" gives "records/1.ids". ReadBackup turns the
// 1-based number on a FORM line back into the 0-based index by passing index - 1.
std::string FormFile(size_t index, const char* suffix) {
    return "records/" + std::to_string(index + 1) + suffix;
}

constexpr const char* kSealKeyFile = "backup-seal.key";
constexpr const char* kWholeSuffix = ".all.qzx";

// At most 15 digits, so the largest value, 999,999,999,999,999, fits int64_t without overflow;
// this also covers 15-digit request IDs. Empty text, signs and any other character are refused,
// while leading zeros are accepted.
bool ParseCount(std::string_view text, int64_t& number) {
    if (text.empty() || text.size() > 15) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

// Reads a key file only when it is this user's own regular 0600 file of exactly the key's size.
std::optional<std::string> ReadKeyFile(const std::string& path, std::string* error) {
    // O_NOFOLLOW refuses a link as the last path part. O_NONBLOCK keeps the open from waiting on a
    // FIFO, which the S_ISREG test then refuses. Checking with fstat on the open descriptor tests
    // the very file that is read.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
    // The file must be regular, owned by the effective user, carry no group or other permission
    // bits, and hold exactly crypto_auth_hmacsha256_KEYBYTES bytes. A single read must return all
    // of them; a short read counts as failure.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
              (info.st_mode & 077) == 0 && info.st_size == static_cast<off_t>(key.size()) &&
              read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    close(fd);
    if (!ok) {
        if (error) {
            *error = "the key file " + path + " is not this user's own 0600 file of " +
                     std::to_string(key.size()) + " bytes";
        }
        return std::nullopt;
    }
    return key;
}

}  // namespace

// WriteBackupFolder calls this with create true. ReadBackup calls it with false, so reading a
// backup never makes a key; a missing key means no existing backup can be checked.
std::optional<std::string> BackupSealKey(bool create, std::string* error) {
    std::optional<std::string> state = InstallerStateFolder();
    if (!state) {
        if (error)
            *error = "neither XDG_STATE_HOME nor HOME names a folder for the installer's state";
        return std::nullopt;
    }
    const std::string path = *state + kSealKeyFile;
    struct stat info {};
    // Only a path that does not exist at all is created. An existing entry, including a link, or
    // any other lstat error falls through to ReadKeyFile, which refuses what is not a proper key
    // file.
    if (lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
        if (!create) {
            if (error) *error = "this user has no key that seals backups (" + path + " is missing)";
            return std::nullopt;
        }
        if (sodium_init() < 0) {
            if (error) *error = "the crypto library cannot be started";
            return std::nullopt;
        }
        // EEXIST is accepted because the state folder is shared with the backups and may be there
        // already.
        if (mkdir(state->c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot create the folder " + *state + ": " + std::strerror(errno);
            return std::nullopt;
        }
        // Written whole under a name of its own, then linked into place: a second installer
        // starting at the same moment reads either no key or the whole one.
        std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
        crypto_auth_hmacsha256_keygen(reinterpret_cast<unsigned char*>(key.data()));
        // The temporary name carries the process id. Any leftover from an earlier run with the
        // same id is unlinked first, because WritePrivateFile opens with O_EXCL and would
        // otherwise fail.
        const std::string fresh = path + "." + std::to_string(getpid()) + ".new";
        unlink(fresh.c_str());
        bool written = WritePrivateFile(fresh, key, error);
        bool linked = written && link(fresh.c_str(), path.c_str()) == 0;
        // errno is saved right after link, before sodium_memzero and unlink run, so the test below
        // sees link's own error.
        int code = errno;
        sodium_memzero(key.data(), key.size());
        // The temporary name is removed whether or not linking worked; once linked, the key stays
        // reachable under `path`.
        if (written) unlink(fresh.c_str());
        // EEXIST means another installer linked its key first. That case is not an error: the
        // other process's key is read below and used by both.
        if (written && !linked && code != EEXIST) {
            if (error) *error = "cannot create " + path + ": " + std::strerror(code);
            return std::nullopt;
        }
        if (!written) return std::nullopt;
    }
    return ReadKeyFile(path, error);
}

// HMAC-SHA-256 of the record under the user's key, returned as text through HexText. Only the
// holder of the key file can produce a seal that matches.
std::string BackupSeal(std::string_view record, std::string_view key) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(record.data()),
                                  record.size());
    crypto_auth_hmacsha256_final(&state, mac);
    return qz::HexText(mac, sizeof mac);
}

// O_EXCL means an existing file or link at `path` is never written over. The 0600 mode is still
// reduced by the process umask.
bool WritePrivateFile(const std::string& path, std::string_view bytes, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // write may take only part of the bytes, so the loop continues from `done`. An interrupted
    // call (EINTR) is simply retried.
    while (done < bytes.size()) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            unlink(path.c_str());  // a file cut short must not be read as whole later
            return false;
        }
        done += static_cast<size_t>(written);
    }
    // fsync runs before the function returns, so a file named in the integrity record is on disk
    // before the record itself is written.
    if (fsync(fd) != 0 || close(fd) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        unlink(path.c_str());
        return false;
    }
    return true;
}

bool WriteBackupFolder(const std::string& folder, const Backup& backup,
                       const std::string& replacedText, std::string* error) {
    // `folder` must end with "/". Searching for the last "/" from size - 2 skips that trailing
    // slash, so "/s/backups/run/" gives the parent "/s/backups/".
    std::string parent = folder.substr(0, folder.find_last_of('/', folder.size() - 2) + 1);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = "cannot create the folder " + parent + ": " + std::strerror(errno);
        return false;
    }
    // Unlike the parent, the run folder must be new: EEXIST is an error here, so two runs never
    // write into one folder.
    if (mkdir(folder.c_str(), 0700) != 0) {
        if (error) *error = "cannot create the folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // A std::map writes and records the files in sorted path order, so the same backup always
    // gives the same integrity record.
    std::map<std::string, std::string> files;  // relative path -> bytes
    std::string info =
        "# A backup taken before an install; \"qzsetup rollback FOLDER\" puts the target back.\n";
    info += KeyLine("SERVER", backup.server);
    info += KeyLine("TCPPORT", std::to_string(backup.port));
    // SERVERID is left out when empty; ParseBackupInfo then leaves serverId empty as well.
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
    // Forms are numbered from 1. Each FORM line "N\name" owns records/N.ids, which is always
    // written even when empty. The .qzx and .all.qzx files are written only for non-empty text, so
    // a missing file reads back as "".
    for (size_t i = 0; i < backup.forms.size(); ++i) {
        const BackupForm& form = backup.forms[i];
        info += KeyLine("FORM", std::to_string(i + 1) + "\\" + EncodeText(form.name));
        std::string ids;
        // This line has to come first, because ParseBackupIds accepts the "above N at most M" form
        // only on the first line.
        if (form.newAbove) {
            ids += "above " + std::to_string(*form.newAbove) + " at most " +
                   std::to_string(form.newAtMost) + "\n";
        }
        for (const std::string& id : form.newIds) ids += id + "\n";
        files[FormFile(i, ".ids")] = ids;
        if (!form.overwritten.empty()) files[FormFile(i, ".qzx")] = form.overwritten;
        if (!form.whole.empty()) files[FormFile(i, kWholeSuffix)] = form.whole;
    }
    files[kBackupInfoFile] = info;
    // replaced.def exists exactly when some object is listed as replaced, and ReadBackup demands
    // it on the same condition.
    if (!backup.replaced.empty()) files[kBackupReplacedFile] = replacedText;

    std::string why;
    // The key is fetched only after the folder exists. If it cannot be had, the folder just made
    // is removed again, so no unsealed folder is left behind.
    std::optional<std::string> key = BackupSealKey(true, &why);
    if (!key) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (error) *error = "the backup cannot be sealed: " + why;
        return false;
    }
    // The records subfolder is created only when there are forms; ReadBackup's walk skips it by
    // name.
    bool ok = backup.forms.empty() || mkdir((folder + "records").c_str(), 0700) == 0;
    if (!ok) why = "cannot create " + folder + "records: " + std::strerror(errno);
    std::string record;
    // Each record line reads "sha256 size path". The loop stops at the first failed write, and the
    // record built so far is then dropped along with the folder.
    for (auto it = files.begin(); ok && it != files.end(); ++it) {
        ok = WritePrivateFile(folder + it->first, it->second, &why);
        record += Sha256Hex(it->second) + " " + std::to_string(it->second.size()) + " " +
                  it->first + "\n";
    }
    if (ok) {
        // The "record" line is a digest over all file lines. The "seal" line is an HMAC over those
        // lines plus the "record" line. ParseBackupRecord checks both from the end of the file
        // backwards.
        record += "record " + Sha256Hex(record) + "\n";
        record += "seal " + BackupSeal(record, *key) + "\n";
        ok = WritePrivateFile(folder + kBackupRecordFile, record, &why);
    }
    // On any failure the whole folder is removed, so a partial backup is never left where
    // ReadBackup could find it.
    if (!ok) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (error) *error = why;
    }
    // The key bytes are wiped on success and on failure alike.
    sodium_memzero(key->data(), key->size());
    return ok;
}

// `sealed` is set to a view into `record`, so it is valid only while the caller's record buffer
// lives.
bool ParseBackupRecord(std::string_view record, std::vector<BackupRecordLine>& lines,
                       std::string_view& sealed, std::string& seal, std::string* error) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    const std::string name = kBackupRecordFile;
    lines.clear();
    std::vector<std::string_view> raw = SplitLines(record);
    // The record ends with a newline, so SplitLines yields no empty last line and raw.back() is
    // the seal line itself.
    if (raw.size() < 2 || raw.back().substr(0, 5) != "seal ") {
        // A record whose last line is "record" has the unsealed layout. It gets its own message
        // instead of being reported as cut short.
        if (!raw.empty() && raw.back().substr(0, 7) == "record ") {
            return fail(
                "it carries no seal: it was taken before backups were sealed, so it "
                "cannot be told from a forged one");
        }
        return fail("its integrity record " + name + " is incomplete");
    }
    seal = std::string(raw.back().substr(5));
    // The views from SplitLines point into `record`, so the pointer difference gives the offset of
    // the seal line. Everything before that offset is exactly what BackupSeal was computed over.
    sealed = record.substr(0, static_cast<size_t>(raw.back().data() - record.data()));
    std::string_view digest = raw[raw.size() - 2];
    if (digest.substr(0, 7) != "record ") {
        return fail("its integrity record " + name + " is incomplete");
    }
    const size_t covered = static_cast<size_t>(digest.data() - record.data());
    // This digest needs no key and only shows that the lines still agree with each other. The seal
    // check in ReadBackup is the one that depends on the user's key.
    if (digest.substr(7) != Sha256Hex(record.substr(0, covered))) {
        return fail("its integrity record " + name + " was changed");
    }
    // The last two lines, the digest and the seal, are not file lines and are skipped by i + 2 <
    // size.
    for (size_t i = 0; i + 2 < raw.size(); ++i) {
        std::string_view line = raw[i];
        size_t first = line.find(' ');
        // The line is split at its first two spaces only, so a path may itself contain spaces.
        size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) {
            return fail("line " + std::to_string(i + 1) + " of its integrity record is not " +
                        "\"digest size path\"");
        }
        BackupRecordLine entry{std::string(line.substr(0, first)),
                               std::string(line.substr(first + 1, second - first - 1)),
                               std::string(line.substr(second + 1))};
        // The path must be relative, non-empty and free of "..", so folder + path is read only
        // under the backup folder's own name.
        if (entry.path.find("..") != std::string::npos || entry.path.empty() ||
            entry.path[0] == '/') {
            return fail("its integrity record names the path \"" + EncodeText(entry.path) + "\"");
        }
        lines.push_back(std::move(entry));
    }
    return true;
}

// Unknown keys are accepted and ignored. A repeated scalar key keeps its last value, while a
// repeated FORM number is refused.
bool ParseBackupInfo(std::string_view text, Backup& backup, std::map<size_t, std::string>& forms,
                     std::string* error) {
    auto fail = [&](std::string_view line) {
        if (error) *error = "QZBackup.ini has the line \"" + EncodeText(line) + "\"";
        return false;
    };
    for (std::string_view line : SplitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        // KeyLine with an empty value writes exactly 20 characters, so an empty value passes here.
        // An empty SERVER is caught after the loop instead.
        if (line.size() < kKeyWidth + 2) return fail(line);
        // The key is the text up to the first space and at most kKeyWidth characters, which
        // matches the padding KeyLine adds.
        std::string key(line.substr(0, std::min(line.find(' '), kKeyWidth)));
        std::string_view value = line.substr(kKeyWidth + 2);
        BackupObject object;
        bool ok = true;
        if (key == "SERVER") {
            backup.server = value;
        } else if (key == "TCPPORT") {
            int64_t port = 0;
            // At most 5 digits are allowed, so the value stays within 0 to 99999 before the cast
            // to int32_t.
            ok = value.size() < 6 && ParseCount(value, port);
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
            // Number 0 is refused because ReadBackup uses index - 1, which would wrap around for
            // 0. A duplicate number is refused so that two FORM lines cannot claim the same files.
            ok = ParseObjectValue(value, index, name) && index > 0 && !forms.count(index);
            forms[index] = name;
        }
        if (!ok) return fail(line);
    }
    if (backup.server.empty()) {
        if (error) *error = "QZBackup.ini names no server";
        return false;
    }
    return true;
}

// Empty text yields no lines and leaves the form with no new IDs. Each ID is kept as written, so
// "000000000000123" keeps its leading zeros.
bool ParseBackupIds(std::string_view text, BackupForm& form, std::string* error) {
    const std::string_view above = "above ", atMost = " at most ";
    bool first = true;
    for (std::string_view line : SplitLines(text)) {
        bool ok;
        if (first && line.substr(0, above.size()) == above) {
            // "above N at most M": what the install may have added with new IDs, and how many.
            std::string_view rest = line.substr(above.size());
            size_t split = rest.find(atMost);
            int64_t highest = 0, count = 0;
            ok = split != std::string_view::npos && ParseCount(rest.substr(0, split), highest) &&
                 ParseCount(rest.substr(split + atMost.size()), count);
            if (ok) {
                form.newAbove = highest;
                form.newAtMost = count;
            }
        } else {
            int64_t id = 0;
            // Zero is refused in any spelling: "0" and "000" both fail the id > 0 test.
            ok = ParseCount(line, id) && id > 0;
            if (ok) form.newIds.emplace_back(line);
        }
        if (!ok) {
            if (error) *error = "has the line \"" + EncodeText(line) + "\"";
            return false;
        }
        first = false;
    }
    return true;
}

std::optional<Backup> ReadBackup(const std::string& given, std::string* error) {
    std::string folder = given;
    // A trailing "/" is added so the folder can be joined directly to relative paths and cut off
    // again during the walk below.
    if (folder.empty() || folder.back() != '/') folder += '/';
    auto fail = [&](const std::string& text) -> std::optional<Backup> {
        if (error) *error = text;
        return std::nullopt;
    };
    std::string record;
    // Without a readable record, the message says which came first: no folder at all, a path that
    // is not a folder, or a folder lacking the record.
    if (!ReadBytes(folder + kBackupRecordFile, record)) {
        std::error_code ignored;
        if (!fs::exists(folder, ignored)) return fail(given + " does not exist");
        if (!fs::is_directory(folder, ignored)) return fail(given + " is not a folder");
        return fail("its integrity record " + std::string(kBackupRecordFile) + " is missing");
    }
    std::vector<BackupRecordLine> lines;
    std::string_view sealed;
    std::string seal, why;
    if (!ParseBackupRecord(record, lines, sealed, seal, &why)) return fail(why);
    // Only a backup this user's installer wrote is acted on: its seal needs the user's key.
    std::optional<std::string> key = BackupSealKey(false, &why);
    if (!key) return fail("its seal cannot be checked: " + why);
    const bool sealMatches = BackupSeal(sealed, *key) == seal;
    sodium_memzero(key->data(), key->size());
    if (!sealMatches) {
        return fail(
            "its seal does not match: it was changed after it was taken, or it was "
            "taken by another user or on another machine");
    }
    // Every file is checked and all problems are gathered, then joined with "; ", so one message
    // lists each missing, changed or added file.
    std::map<std::string, std::string> files;
    std::vector<std::string> problems;
    for (const BackupRecordLine& line : lines) {
        std::string bytes;
        if (!ReadBytes(folder + line.path, bytes)) {
            problems.push_back(line.path + " is missing");
        } else if (std::to_string(bytes.size()) != line.size || Sha256Hex(bytes) != line.sha256) {
            problems.push_back(line.path + " was changed");
        } else {
            files[line.path] = bytes;
        }
    }
    std::error_code walkError;
    // Apart from the records folder, the record file and ROLLED-BACK, every entry must be named in
    // the record. ROLLED-BACK lies outside the sealed record, so finding it is not counted as a
    // change. An error while walking ends the walk.
    for (auto it = fs::recursive_directory_iterator(folder, walkError);
         !walkError && it != fs::recursive_directory_iterator(); it.increment(walkError)) {
        // The folder prefix is cut off, so "/b/run/records/1.ids" becomes "records/1.ids", the
        // same form the record lines use.
        std::string path = it->path().string().substr(folder.size());
        if (it->is_directory() && path == "records") continue;
        if (path == kBackupRecordFile || path == kBackupRolledBackFile) continue;
        bool listed = std::any_of(lines.begin(), lines.end(),
                                  [&](const BackupRecordLine& line) { return line.path == path; });
        if (!listed) problems.push_back(EncodeText(path) + " was added");
    }
    if (!problems.empty()) {
        std::string text;
        for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
        return fail(text);
    }
    // QZBackup.ini is taken from the verified bytes, never read from disk a second time.
    auto info = files.find(kBackupInfoFile);
    if (info == files.end()) return fail(std::string(kBackupInfoFile) + " is missing");

    Backup backup;
    backup.folder = folder;
    std::map<size_t, std::string> forms;
    if (!ParseBackupInfo(info->second, backup, forms, &why)) return fail(why);
    if (!backup.replaced.empty() && !files.count(kBackupReplacedFile)) {
        return fail(std::string(kBackupReplacedFile) + " is missing");
    }
    // The map yields forms in ascending FORM number, and each form's files are found through that
    // number. A listed form without its .ids file is refused, while the two text files are
    // optional.
    for (const auto& [index, name] : forms) {
        BackupForm form;
        form.name = name;
        const std::string idsFile = FormFile(index - 1, ".ids");
        auto ids = files.find(idsFile);
        if (ids == files.end()) return fail(idsFile + " is missing");
        if (!ParseBackupIds(ids->second, form, &why)) return fail(idsFile + " " + why);
        auto overwritten = files.find(FormFile(index - 1, ".qzx"));
        if (overwritten != files.end()) form.overwritten = overwritten->second;
        auto whole = files.find(FormFile(index - 1, kWholeSuffix));
        if (whole != files.end()) form.whole = whole->second;
        backup.forms.push_back(std::move(form));
    }
    return backup;
}

}  // namespace qz::installer
