// The folder of servers: names, the file or entry each name stands for, and what a new server or
// login must look like before either kind of server is touched.
#include "ServerFolder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qzcatalog.h"

namespace qz::rpc {
namespace {

constexpr const char* kDatabaseSuffix = ".qzdb";
constexpr const char* kEntrySuffix = ".qzpg";

// Programs trim blanks around a typed user and password before they log in, so a login that
// starts or ends with one could never be used.
bool BlankEdged(const std::string& text) {
    // The check for NUL keeps strchr from matching the string's own terminator.
    auto blank = [](char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; };
    return !text.empty() && (blank(text.front()) || blank(text.back()));
}

}  // namespace

std::string DefaultServerDirectory() {
    // The configured folder wins. Otherwise the path is built under HOME, or under "." when HOME
    // is unset or empty.
    const char* configured = std::getenv("QZ_SERVER_DIR");
    if (configured && *configured) return configured;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/qz/servers";
}

bool IsValidServerName(std::string_view name) {
    // A leading dot is refused, so a name can be neither a hidden file nor "." or "..". The
    // allowed characters rule out any slash.
    if (name.empty() || name.size() > kMaxServerName || name.front() == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string ServerDatabasePath(const std::string& folder, std::string_view name) {
    if (!IsValidServerName(name)) return {};
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    path += kDatabaseSuffix;
    return path;
}

std::string ServerEntryPath(const std::string& folder, std::string_view name) {
    std::string path = ServerDatabasePath(folder, name);
    if (path.empty()) return path;
    // Swaps the database suffix for the entry suffix, for example "main.qzdb" to "main.qzpg". An
    // invalid name gives an empty path.
    return path.substr(0, path.size() - std::strlen(kDatabaseSuffix)) + kEntrySuffix;
}

bool HasServerEntry(const std::string& folder, const std::string& name) {
    std::error_code error;
    return std::filesystem::is_regular_file(ServerEntryPath(folder, name), error);
}

bool UsesPostgres(const std::string& folder, const std::string& server) {
    std::error_code error;
    // A database file takes precedence, so an entry counts only when no database file of that name
    // exists.
    return IsValidServerName(server) &&
           !std::filesystem::exists(ServerDatabasePath(folder, server), error) &&
           HasServerEntry(folder, server);
}

bool CreateServerFolder(const std::string& folder) {
    if (folder.empty()) {
        errno = ENOENT;
        return false;
    }
    // Creates every prefix in turn: "a/b/c" makes "a", "a/b" and "a/b/c". The search starts at 1
    // so that a leading "/" does not produce an empty first part.
    for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
        const std::string part = folder.substr(0, end);
        if (::mkdir(part.c_str(), 0700) == 0) {
            // The mode is meant whatever the umask says.
            ::chmod(part.c_str(), 0700);
        } else if (errno != EEXIST) {
            return false;
        }
        if (end == std::string::npos) break;
    }
    struct stat info {};
    // EEXIST is also returned for a file, so the final stat confirms that a directory stands
    // there.
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ValidAccessText(const std::string& text) {
    if (text.empty() || text.size() > kMaxAccess || BlankEdged(text)) return false;
    for (unsigned char c : text) {
        // Unlike a user name, a password is not checked for control bytes.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

bool ValidPassword(const std::string& password) {
    return !password.empty() && password.size() <= kMaxAccess && !BlankEdged(password);
}

bool ValidNewServer(const std::string& name, int32_t port, const std::string& adminUser,
                    const std::string& adminPassword, Status& status) {
    if (!IsValidServerName(name)) {
        status.Error(QZ_MSG_SERVER_NAME, "\"" + name + "\"");
        return false;
    }
    // Ports run from 1 to 65535; 0 is refused.
    if (port < 1 || port > 65535) {
        status.Error(QZ_MSG_PORT, std::to_string(port));
        return false;
    }
    return ValidNewLogin(adminUser, adminPassword, status);
}

bool ValidNewLogin(const std::string& user, const std::string& password, Status& status) {
    if (!ValidAccessText(user)) {
        status.Error(QZ_MSG_USER_NAME, "\"" + user + "\"");
        return false;
    }
    if (!ValidPassword(password)) {
        status.Error(QZ_MSG_PASSWORD);
        return false;
    }
    return true;
}

}  // namespace qz::rpc
