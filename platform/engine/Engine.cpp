// Servers as database files: their creation, users and logins, and the session through which
// every client call reaches one, whichever kind of server it is.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "QzEngine.h"
#include "PostgresServer.h"
#include "ServerFolder.h"
#include "SqliteDatabase.h"
#include "Sql.h"
#include "Progress.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The hash to store for a password: argon2id with the interactive limits of libsodium.
bool HashPassword(const std::string& password, std::string& hash) {
    if (!SodiumReady()) return false;
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(
            out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return false;
    }
    hash = out;
    return true;
}

// Every call that reaches data checks the password. A full argon2id verification per call would
// make a dialog that runs twenty queries take seconds, so a verified password is remembered for
// the process as a keyed digest (never in the clear), bound to the stored hash it matched.
class LoginCache {
  public:
    bool Verify(const std::string& database, const std::string& user, const std::string& password,
                const std::string& storedHash) {
        unsigned char digest[crypto_generichash_BYTES];
        {
            std::lock_guard<std::mutex> lock(mutex_);
            Digest(password, digest);
            auto found = entries_.find(database + '\0' + user);
            if (found != entries_.end() && found->second.hash == storedHash &&
                sodium_memcmp(found->second.digest, digest, sizeof digest) == 0) {
                return true;
            }
        }
        if (crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) != 0) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        Entry& entry = entries_[database + '\0' + user];
        entry.hash = storedHash;
        std::memcpy(entry.digest, digest, sizeof digest);
        return true;
    }

  private:
    struct Entry {
        std::string hash;
        unsigned char digest[crypto_generichash_BYTES];
    };
    void Digest(const std::string& password, unsigned char* digest) {
        if (!keyed_) {
            randombytes_buf(key_, sizeof key_);
            keyed_ = true;
        }
        crypto_generichash(digest, crypto_generichash_BYTES,
                           reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                           key_, sizeof key_);
    }
    std::mutex mutex_;
    bool keyed_ = false;
    unsigned char key_[crypto_generichash_KEYBYTES];
    std::map<std::string, Entry> entries_;
};

LoginCache& Logins() {
    static LoginCache* cache = new LoginCache();  // lives for the process, used at exit too
    return *cache;
}

// A hash of a password nobody has, verified when the user is unknown so that an unknown user
// takes as long as a wrong password.
const std::string& DecoyHash() {
    static const std::string hash = [] {
        std::string value;
        unsigned char random[16];
        randombytes_buf(random, sizeof random);
        HashPassword(std::string(reinterpret_cast<char*>(random), sizeof random), value);
        return value;
    }();
    return hash;
}

std::unique_ptr<SqliteDatabase> OpenDatabase(const std::string& path, int flags, Status& status,
                                             const std::string& server) {
    std::string error;
    std::unique_ptr<SqliteDatabase> db = SqliteDatabase::Open(path, flags, error);
    if (!db) status.Error(QZ_MSG_SERVER_DATABASE, server + ": " + error);
    return db;
}

// Opens an existing server database and reads its port; reports why it cannot.
// Server databases whose sessions ended, each kept open for the next session of the same file in
// this process. Opening one makes SQLite parse the whole schema, one table per form, so a process
// that makes many calls would pay that parse on every call. A kept connection holds no
// transaction and so no lock: other writers go on as before, and its next statement sees their
// changes. It is given out again only to the process that opened it and only while the file at
// the path is the same file, unchanged since: a server removed, put back or written over by other
// means than a connection of its own is opened afresh.
class KeptDatabases {
  public:
    static constexpr size_t kMaxKept = 4;

    std::unique_ptr<SqliteDatabase> Take(const std::string& path) {
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        DropInherited();
        for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
            if (kept->path != path) continue;
            std::unique_ptr<SqliteDatabase> db = std::move(kept->db);
            const bool same = SameFile(kept->file, now);
            kept_.erase(kept);
            return same ? std::move(db) : nullptr;
        }
        return nullptr;
    }
    void Give(const std::string& path, std::unique_ptr<Database> db) {
        auto* sqlite = dynamic_cast<SqliteDatabase*>(db.get());
        struct stat file {};
        if (!sqlite || !sqlite3_get_autocommit(sqlite->Handle()) ||
            sqlite3_next_stmt(sqlite->Handle(), nullptr) != nullptr ||
            ::stat(path.c_str(), &file) != 0) {
            return;
        }
        db.release();
        std::unique_ptr<SqliteDatabase> owned(sqlite);
        std::lock_guard<std::mutex> lock(mutex_);
        DropInherited();
        if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
        kept_.push_back({path, file, std::move(owned)});
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.clear();
    }

  private:
    struct Kept {
        std::string path;
        struct stat file;
        std::unique_ptr<SqliteDatabase> db;
    };
    static bool SameFile(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    }
    // A child made by fork must not go on with its parent's connections.
    void DropInherited() {
        if (owner_ == ::getpid()) return;
        kept_.clear();
        owner_ = ::getpid();
    }
    std::mutex mutex_;
    std::vector<Kept> kept_;
    pid_t owner_ = ::getpid();
};

KeptDatabases& Kept() {
    // Lives for the process; its files are closed at exit.
    static KeptDatabases* kept = [] {
        auto* made = new KeptDatabases();
        std::atexit([] { Kept().Clear(); });
        return made;
    }();
    return *kept;
}

// The key under which a server's database is kept: its absolute path, so that a process that
// changes its working folder never reaches another server through a relative one.
std::string KeptPath(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? std::string() : absolute.string();
}

// Opens an existing server database, or takes the kept connection to it, and reads its port;
// reports why it cannot. `keptPath` receives the key to keep the connection under afterwards.
std::unique_ptr<Database> OpenServer(const std::string& folder, const std::string& server,
                                     int32_t& port, Status& status,
                                     std::string* keptPath = nullptr) {
    if (!IsValidServerName(server)) {
        status.Error(QZ_MSG_SERVER_NAME, "\"" + server + "\"");
        return nullptr;
    }
    std::string path = ServerDatabasePath(folder, server);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        status.Error(QZ_MSG_SERVER_UNKNOWN, server);
        return nullptr;
    }
    const std::string key = keptPath ? KeptPath(path) : std::string();
    std::unique_ptr<SqliteDatabase> db = key.empty() ? nullptr : Kept().Take(key);
    if (!db) db = OpenDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, status, server);
    if (!db) return nullptr;
    if (keptPath) *keptPath = key;
    sqlite3_stmt* stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db->Handle(), "SELECT port FROM qzserver", -1, &stmt, nullptr) ==
                  SQLITE_OK &&
              sqlite3_step(stmt) == SQLITE_ROW;
    if (ok) port = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    const int code = sqlite3_errcode(db->Handle()) & 0xff;
    if (!ok && (code == SQLITE_BUSY || code == SQLITE_LOCKED)) {
        // The busy timeout has been waited out: another program is writing, or holds the file.
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": " + BusyDatabaseText(path));
        return nullptr;
    }
    if (!ok) {
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": not a QZ System server database (" +
                                                 sqlite3_errmsg(db->Handle()) + ")");
        return nullptr;
    }
    return db;
}

}  // namespace

bool CreateServer(const std::string& folder, const std::string& name, int32_t port,
                  const std::string& adminUser, const std::string& adminPassword, Status& status) {
    if (!ValidNewServer(name, port, adminUser, adminPassword, status)) return false;
    std::string hash;
    if (!HashPassword(adminPassword, hash)) {
        status.Error(QZ_MSG_INTERNAL, "password hashing failed");
        return false;
    }
    if (!CreateServerFolder(folder)) {
        status.Error(QZ_MSG_SERVER_DATABASE, folder + ": " + std::strerror(errno));
        return false;
    }
    std::error_code error;
    std::string path = ServerDatabasePath(folder, name);
    if (std::filesystem::exists(path, error)) {
        status.Error(QZ_MSG_SERVER_EXISTS, path);
        return false;
    }
    // Built under a temporary name and linked into place whole, so that no half-made server is
    // ever visible and an existing one is never overwritten.
    std::mt19937_64 random{std::random_device{}()};
    std::string temporary = path + ".new-" + std::to_string(random());
    // The file holds password hashes and every record: made 0600 before SQLite opens it, so that
    // it never exists with SQLite's default mode, and its journals follow its mode.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        status.Error(QZ_MSG_SERVER_DATABASE, temporary + ": " + std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
            std::filesystem::remove(temporary, error);
        }
        return false;
    }
    ::close(fd);
    std::unique_ptr<SqliteDatabase> db =
        OpenDatabase(temporary, SQLITE_OPEN_READWRITE, status, name);
    if (!db) {
        std::filesystem::remove(temporary, error);
        return false;
    }
    bool ok = Guarded(status, [&] {
        Transaction transaction(*db);
        CreateStorage(*db, name, port, Now());
        Execute(*db, "CREATE TABLE qzlogin(name TEXT PRIMARY KEY, passwordHash TEXT NOT NULL)");
        Statement login(*db, "INSERT INTO qzlogin(name, passwordHash) VALUES(?, ?)");
        login.Bind(1, adminUser).Bind(2, hash).Step();
        transaction.Commit();
    });
    db.reset();
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0) {
        status.Error(errno == EEXIST ? QZ_MSG_SERVER_EXISTS : QZ_MSG_SERVER_DATABASE,
                     path + ": " + std::strerror(errno));
        ok = false;
    }
    std::filesystem::remove(temporary, error);
    return ok;
}

bool AddLogin(const std::string& folder, const std::string& server, const std::string& user,
              const std::string& password, Status& status) {
    if (!ValidNewLogin(user, password, status)) return false;
    if (UsesPostgres(folder, server))
        return AddPostgresLogin(folder, server, user, password, status);
    int32_t port = 0;
    std::unique_ptr<Database> db = OpenServer(folder, server, port, status);
    if (!db) return false;
    std::string hash;
    return Guarded(status, [&] {
        if (!HashPassword(password, hash)) throw EngineError{QZ_MSG_INTERNAL, "password hashing"};
        Transaction transaction(*db);
        Statement find(*db, "SELECT 1 FROM qzlogin WHERE name = ?");
        find.Bind(1, user);
        if (find.Step()) throw EngineError{QZ_MSG_LOGIN_EXISTS, user};
        Statement login(*db, "INSERT INTO qzlogin(name, passwordHash) VALUES(?, ?)");
        login.Bind(1, user).Bind(2, hash).Step();
        transaction.Commit();
    });
}

Session::Session(std::unique_ptr<Database> db, std::string name, int32_t port)
    : db_(std::move(db)), name_(std::move(name)), port_(port) {}

Session::~Session() {
    if (!keptPath_.empty()) {
        Kept().Give(keptPath_, std::move(db_));
    } else {
        ReleaseDatabase(std::move(db_));
    }
}

std::unique_ptr<Session> Session::Open(const std::string& folder, const std::string& server,
                                       int32_t port, const std::string& user,
                                       const std::string& password, Status& status) {
    if (!SodiumReady()) {
        status.Add(kFatal, QZ_MSG_INTERNAL, "libsodium cannot start");
        return nullptr;
    }
    if (UsesPostgres(folder, server)) {
        bool administrator = false;
        std::unique_ptr<PostgresDatabase> db =
            OpenPostgresServer(folder, server, port, &user, &password, administrator, status);
        if (!db) return nullptr;
        int32_t used = static_cast<int32_t>(std::atoi(PQport(db->Handle())));
        std::unique_ptr<Session> session(new Session(std::move(db), server, used));
        session->administrator_ = administrator;
        return session;
    }
    int32_t serverPort = 0;
    std::string keptPath;
    std::unique_ptr<Database> db = OpenServer(folder, server, serverPort, status, &keptPath);
    if (!db) return nullptr;
    std::unique_ptr<Session> session(new Session(std::move(db), server, serverPort));
    session->keptPath_ = std::move(keptPath);
    if (port != 0 && port != serverPort) {
        status.Error(QZ_MSG_SERVER_PORT, server + ", port " + std::to_string(port));
        return nullptr;
    }
    std::string stored;
    bool known = false;
    try {
        Statement find(*session->db_, "SELECT passwordHash FROM qzlogin WHERE name = ?");
        find.Bind(1, user);
        if (find.Step()) {
            known = true;
            stored = find.Text(0);
        }
    } catch (const EngineError&) {
        // A database that cannot say refuses the login like an unknown user.
    }
    std::string database = ServerDatabasePath(folder, server);
    bool verified = false;
    if (known) {
        verified = Logins().Verify(database, user, password, stored);
    } else {
        // An unknown user costs as much time as a wrong password; the decoy never matches.
        bool decoy =
            crypto_pwhash_str_verify(DecoyHash().c_str(), password.data(), password.size()) == 0;
        (void)decoy;
    }
    if (!verified || user.empty()) {
        status.Error(QZ_MSG_LOGIN_FAILED, "user \"" + user + "\" on server " + server);
        return nullptr;
    }
    return session;
}

std::unique_ptr<Session> Session::OpenAsAdministrator(const std::string& folder,
                                                      const std::string& server, Status& status) {
    if (UsesPostgres(folder, server)) {
        bool administrator = false;
        std::unique_ptr<PostgresDatabase> db =
            OpenPostgresServer(folder, server, 0, nullptr, nullptr, administrator, status);
        if (!db) return nullptr;
        int32_t used = static_cast<int32_t>(std::atoi(PQport(db->Handle())));
        return std::unique_ptr<Session>(new Session(std::move(db), server, used));
    }
    int32_t port = 0;
    std::unique_ptr<Database> db = OpenServer(folder, server, port, status);
    if (!db) return nullptr;
    return std::unique_ptr<Session>(new Session(std::move(db), server, port));
}

bool Session::ExportDefinitions(const std::vector<Item>& items, std::string& text, Status& status) {
    return ExportDefinitionsAs(items, name_, text, status);
}

bool Session::ExportDefinitionsAs(const std::vector<Item>& items, const std::string& serverName,
                                  std::string& text, Status& status) {
    text.clear();
    bool ok = Guarded(status, [&] {
        // One read transaction, so that the text is one consistent picture of the server.
        Transaction transaction(*db_, false);
        ExportItems(*db_, serverName, items, text, status, progress_);
        transaction.Commit();
    });
    if (!ok) text.clear();
    return ok;
}

bool Session::ExportRecordsTo(std::string_view form, int fd, bool crlf, Status& status) {
    return Guarded(status, [&] {
        if (form.size() > kMaxObjectName) {
            throw EngineError{QZ_MSG_NAME_TOO_LONG, std::string(form.substr(0, 40)) + "..."};
        }
        std::string lines;
        auto write = [&](std::string& text) {
            std::string_view out = text;
            if (crlf) {
                lines.clear();
                for (size_t at = 0; at < text.size();) {
                    size_t feed = text.find('\n', at);
                    if (feed == std::string::npos) feed = text.size();
                    lines.append(text, at, feed - at);
                    if (feed < text.size()) lines += "\r\n";
                    at = feed + 1;
                }
                out = lines;
            }
            while (!out.empty()) {
                const ssize_t put = ::write(fd, out.data(), out.size());
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) {
                    throw EngineError{QZ_MSG_DATA_FILE_WRITE,
                                      std::string("writing the records: ") +
                                          std::strerror(put < 0 ? errno : EIO)};
                }
                out.remove_prefix(static_cast<size_t>(put));
            }
            text.clear();
        };
        Transaction transaction(*db_, false);
        std::string text;
        std::optional<Progress> told;
        if (progress_.func) {
            told.emplace(progress_, static_cast<uint64_t>(CountRecords(*db_, form)));
            told->Start();
        }
        ExportRecords(*db_, form, text, write, told ? &*told : nullptr);
        transaction.Commit();
        if (told) told->Finish();
    });
}

bool Session::ImportDefinitions(const std::vector<Item>* items, std::string_view text,
                                uint32_t options, Status& status) {
    return Guarded(
        status, [&] { ImportText(*db_, name_, items, text, options, status, nullptr, progress_); });
}

bool Session::ImportDefinitions(const std::vector<Item>* items, std::string_view text,
                                uint32_t options, std::vector<RejectedRecord>& rejected,
                                Status& status) {
    rejected.clear();
    return Guarded(status, [&] {
        ImportText(*db_, name_, items, text, options, status, &rejected, progress_);
    });
}

bool Session::ImportDataFile(int fd, const std::optional<uint64_t>& expectedSize,
                             const std::string& expectedSha256, const std::string* form,
                             uint32_t options, std::vector<RejectedRecord>& rejected,
                             Status& status) {
    rejected.clear();
    return Guarded(status, [&] {
        qz::rpc::ImportDataFile(*db_, fd, DataFileExpectation{expectedSize, expectedSha256}, form,
                                options, status, &rejected, progress_);
    });
}

bool Session::DeleteObject(uint32_t kind, std::string_view name, Status& status) {
    return Guarded(status, [&] {
        Transaction transaction(*db_);
        qz::rpc::DeleteObject(*db_, kind, name);
        transaction.Commit();
    });
}

bool Session::DeleteObjects(const std::vector<Item>& items, Status& status) {
    return Guarded(status, [&] {
        Transaction transaction(*db_);
        for (const Item& item : items) qz::rpc::DeleteObject(*db_, item.kind, item.name);
        transaction.Commit();
    });
}

bool Session::DeleteRecords(std::string_view form, const std::vector<std::string>& requestIds,
                            Status& status) {
    return Guarded(status, [&] {
        Transaction transaction(*db_);
        size_t missing = qz::rpc::DeleteRecords(*db_, form, requestIds);
        transaction.Commit();
        if (missing > 0) {
            status.Add(kWarning, QZ_MSG_NO_SUCH_RECORD,
                       std::to_string(missing) + " of " + std::to_string(requestIds.size()) +
                           " request IDs of form \"" + std::string(form) + "\"");
        }
    });
}

}  // namespace qz::rpc
