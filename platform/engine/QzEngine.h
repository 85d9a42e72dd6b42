// The server engine qzrpc60.dll: a QZ System server kept in one SQLite database file or in a
// PostgreSQL database, its logins, its metadata tables and the import and export of definitions
// and records.
#ifndef QZ_PLATFORM_ENGINE_QZENGINE_H
#define QZ_PLATFORM_ENGINE_QZENGINE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(QZRPC_BUILDING)
#define QZRPC_API __attribute__((visibility("default")))
#else
#define QZRPC_API
#endif

namespace qz::rpc {

class Database;

// Message types of a status entry, as the client API numbers them.
enum MessageType : uint32_t { kOk = 0, kWarning = 1, kError = 2, kFatal = 3 };

struct StatusEntry {
    uint32_t type = kOk;
    int32_t number = 0;
    std::string text;      // from the message catalog
    std::string appended;  // what the catalog text is about: a name, a line, a database message
};

// The messages of one call. Every text comes from the message catalog by number.
class QZRPC_API Status {
  public:
    void Add(uint32_t type, int32_t number, std::string appended = {});
    void Error(int32_t number, std::string appended = {}) {
        Add(kError, number, std::move(appended));
    }
    const std::vector<StatusEntry>& Entries() const { return entries_; }
    // The worst message type, 0 when there is no entry.
    uint32_t Worst() const;
    bool Failed() const { return Worst() >= kError; }
    // All entries as "TYPE number: text (appended)" lines, for tools and tests.
    std::string Describe() const;

  private:
    std::vector<StatusEntry> entries_;
};

// Value types of a query value, as the client API numbers them.
enum ValueType : uint32_t { kNull = 0, kInteger = 2, kText = 4, kUnsigned = 40 };

struct QueryValue {
    uint32_t type = kNull;
    int64_t integer = 0;
    std::string text;
};
using QueryRow = std::vector<QueryValue>;

struct Reference {
    uint32_t type = 0;
    std::string name;
    int32_t objectId = 0;
};

// Item kinds and reference types, as the client API numbers them.
enum ItemKind : uint32_t {
    kItemForm = 1,
    kItemFilter = 5,
    kItemActiveLink = 6,
    kItemMenu = 8,
    kItemEscalation = 9,
    kItemContainer = 12,
    kItemApplication = 16,
    kItemRecords = 30,
    kItemMapping = 31  // a distributed mapping: export and delete by name (an extension)
};
enum ReferenceType : uint32_t {
    kRefForm = 2,
    kRefFilter = 3,
    kRefEscalation = 4,
    kRefActiveLink = 5,
    kRefContainer = 6,
    kRefMenu = 7
};

struct Item {
    uint32_t kind = 0;
    std::string name;
};

// A record line that an import did not store, and why.
struct RejectedRecord {
    int line = 0;  // of the imported text, from 1
    int32_t number = 0;
    std::string reason;
};

// Import option words.
enum ImportOption : uint32_t {
    kImportReplace = 1,
    kConflictError = 16,
    kConflictNoAction = 48,
    kConflictReplaceType = 32,
    kKeepServerFields = 64,
    kDupNewIdAll = 2048,
    kDupReject = 128,
    kDupNewId = 256,
    kDupReplace = 512,
    kDupMerge = 1024
};

inline constexpr size_t kMaxObjectName = 255;
inline constexpr size_t kMaxServerName = 64;
inline constexpr size_t kMaxAccess = 30;
inline constexpr size_t kMaxSql = 49999;

// The folder of server databases when the caller names none: $QZ_SERVER_DIR, else
// ~/.local/share/qz/servers. Read anew on every call.
QZRPC_API std::string DefaultServerDirectory();

// A server name is a plain file name: 1 to 64 of [A-Za-z0-9._-], not starting with a dot.
QZRPC_API bool IsValidServerName(std::string_view name);

// The database file of server `name` in `folder` ("" when the name is not valid).
QZRPC_API std::string ServerDatabasePath(const std::string& folder, std::string_view name);

// Creates `folder` with every missing parent, each new one open to its owner only (0700); folders
// that exist keep their modes. False, with errno set, when a folder cannot be made.
QZRPC_API bool CreateServerFolder(const std::string& folder);

// Creates the database of a new server with one user, in `folder` (created when missing). The
// database is open to its owner only (0600), and so are the journals SQLite makes beside it,
// which take the database's mode.
QZRPC_API bool CreateServer(const std::string& folder, const std::string& name, int32_t port,
                            const std::string& adminUser, const std::string& adminPassword,
                            Status& status);

// The server entry of a server kept in PostgreSQL: NAME.qzpg in `folder` ("" when the name is
// not valid). It holds one line, a libpq connection string naming host, port, database and TLS
// settings, never a user or password. A NAME.qzdb beside it wins.
QZRPC_API std::string ServerEntryPath(const std::string& folder, std::string_view name);

// Lays out a new server in the existing PostgreSQL database that `conninfo` names (connecting as
// its role, which must be allowed to create roles and schemas there) and writes its entry, with
// `port` as the server's port. The server's roles are qz_<database>_user and
// qz_<database>_admin; `adminUser` becomes a login role with a SCRAM-SHA-256 password that is a
// member of the administrator role (a role of that name that exists already must have this
// password).
QZRPC_API bool CreatePostgresServer(const std::string& folder, const std::string& name,
                                    const std::string& conninfo, int32_t port,
                                    const std::string& adminUser, const std::string& adminPassword,
                                    Status& status);

// Writes only the entry of a server that exists in the PostgreSQL database `conninfo` names.
QZRPC_API bool RegisterPostgresServer(const std::string& folder, const std::string& name,
                                      const std::string& conninfo, Status& status);

// Adds a user to an existing server.
QZRPC_API bool AddLogin(const std::string& folder, const std::string& server,
                        const std::string& user, const std::string& password, Status& status);

// The holder of a server's install lease: who runs an install, recovery or rollback on it, and
// until when the lease holds unless renewed. Times are seconds since 1970; renewed, expires and
// serverTime by the server's clock, started by the holder's.
struct LeaseHolder {
    std::string token;  // chosen by the taker, 32 hex digits; renewing and releasing name it
    std::string user;
    std::string host;
    std::string operation;
    int64_t process = 0;
    int64_t started = 0;
    int64_t renewed = 0;
    int64_t expires = 0;
    int64_t serverTime = 0;
};

// One line of a server's install history.
struct HistoryEntry {
    int64_t entryId = 0;  // 0: a new line
    std::string operation, setupTitle, container, setupDigest, setupFolder, signer, user, host,
        outcome, backupFolder, rejectedFolder;
    int64_t started = 0, ended = 0, objects = 0, records = 0;
};

// Told how far a long import or export is: records done of total (0 when not known). Called on
// the caller's thread while the call's transaction is open.
using ProgressFunc = void (*)(void* context, uint64_t done, uint64_t total);
struct ProgressSink {
    ProgressFunc func = nullptr;  // null: nobody is told
    void* context = nullptr;
};

// One opened and authenticated conversation with a server. Every operation reports through
// `status`; a failed operation changes nothing.
class QZRPC_API Session {
  public:
    // Opens the server as a client does: the name must be known, the port 0 or the server's
    // own, the user and password those of one of its users. A server in PostgreSQL is reached
    // on the given port (0: its entry's), and the PostgreSQL server authenticates the login.
    static std::unique_ptr<Session> Open(const std::string& folder, const std::string& server,
                                         int32_t port, const std::string& user,
                                         const std::string& password, Status& status);
    // Opens the server for its administrator, who owns the database file: no login. A server in
    // PostgreSQL is reached as the role libpq's defaults name, which must administer it.
    static std::unique_ptr<Session> OpenAsAdministrator(const std::string& folder,
                                                        const std::string& server, Status& status);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& ServerName() const { return name_; }
    int32_t Port() const { return port_; }
    // Whether the login may change definitions and filters. A SQLite server has no plain users:
    // every login of its file may. On PostgreSQL, a member of the server's administrator role.
    bool Administrator() const { return administrator_; }

    // Lets QuerySql run a statement for at most `seconds` and then stop it with an ERROR entry;
    // 0, the default, gives a client's limit (ClientSqlTimeLimit in Database.h).
    void SetSqlTimeLimit(uint32_t seconds) { sqlTimeLimit_ = seconds; }
    // Record imports and exports of this session report to `sink` every few thousand records,
    // once with none done when the count is known, and once at the end with done == total.
    void SetProgress(ProgressSink sink) { progress_ = sink; }
    // Runs one read-only statement. maxRetrieve 0 is no limit; matches counts every row.
    bool QuerySql(std::string_view sql, uint32_t maxRetrieve, std::vector<QueryRow>& rows,
                  uint32_t& matches, Status& status);
    // The container's references of the asked types, in container order.
    bool GetContainer(std::string_view name, const std::vector<int32_t>& types,
                      std::vector<Reference>& references, Status& status);
    // The definition text of the items (for kind 30, the form's records).
    bool ExportDefinitions(const std::vector<Item>& items, std::string& text, Status& status);
    // The same, with `serverName` written where a definition names the server that holds it
    // ("@" gives the text in which every server is "this server", for comparing servers).
    bool ExportDefinitionsAs(const std::vector<Item>& items, const std::string& serverName,
                             std::string& text, Status& status);
    // Writes the records of a regular form, as ExportDefinitions writes them for kind 30, to the
    // descriptor `fd` a megabyte at a time; with `crlf`, every line ends in CR LF, as a setup's
    // data files do. One read transaction; a failed write is an ERROR entry.
    bool ExportRecordsTo(std::string_view form, int fd, bool crlf, Status& status);
    // Reads definitions or records from text in one transaction. items null: every object.
    bool ImportDefinitions(const std::vector<Item>* items, std::string_view text, uint32_t options,
                           Status& status);
    // The same, and `rejected` receives every record line that was not stored: the duplicates
    // refused under 128, or every record of an import that stored nothing.
    bool ImportDefinitions(const std::vector<Item>* items, std::string_view text, uint32_t options,
                           std::vector<RejectedRecord>& rejected, Status& status);
    // Imports the records of a data file open at `fd` as the text import with rejected lines
    // does, reading it in pieces: into `form` when not null, else the form each records object
    // names. With `expectedSize` or `expectedSha256` (64 hex digits; empty for none) a file that
    // differs stores nothing.
    bool ImportDataFile(int fd, const std::optional<uint64_t>& expectedSize,
                        const std::string& expectedSha256, const std::string* form,
                        uint32_t options, std::vector<RejectedRecord>& rejected, Status& status);
    // Deletes one object (kinds 1, 5, 6, 8, 9, 12, 16, 31) in one transaction; a form takes its
    // records with it, an application its line in "QZ System Application State".
    bool DeleteObject(uint32_t kind, std::string_view name, Status& status);
    // Deletes the objects in one transaction: all of them, or none when one fails.
    bool DeleteObjects(const std::vector<Item>& items, Status& status);
    // Deletes the records of a regular form by request ID, in one transaction. IDs the form does
    // not hold give one WARNING entry; the others are deleted.
    bool DeleteRecords(std::string_view form, const std::vector<std::string>& requestIds,
                       Status& status);
    // Changes a filter's enable flag and nothing else.
    bool SetFilter(std::string_view name, uint32_t enable, Status& status);
    // Every object name of a kind (1, 5, 6, 8, 9, 12, 16), sorted; for tools.
    bool ListObjects(uint32_t kind, std::vector<std::string>& names, Status& status);

    // ---- What the server keeps for the installers that change it (InstallState.cpp) ----
    // The server's own identity, 32 hex digits: made with the server, or, for a server made
    // before, by the first call that asks, in one transaction so that every caller gets the same.
    bool ServerId(std::string& id, Status& status);
    // Takes the server's one install lease for `seconds` when it is free, held under the taker's
    // own token (a renewal) or under `replaceToken` (a lease the caller found stale). Otherwise
    // `taken` is false and `holder` says who holds it. The taker's user is the login's.
    bool TakeLease(LeaseHolder& taker, uint32_t seconds, std::string_view replaceToken, bool& taken,
                   LeaseHolder& holder, Status& status);
    // Gives the lease up when it is held under `token`.
    bool ReleaseLease(std::string_view token, Status& status);
    // Keeps the text of one install journal under its name; an empty text removes it.
    bool WriteJournal(std::string_view name, std::string_view text, Status& status);
    // Adds a line to the install history (entryId 0: it receives the line's number) or
    // rewrites the line entryId names.
    bool WriteHistory(HistoryEntry& entry, Status& status);

  private:
    Session(std::unique_ptr<Database> db, std::string name, int32_t port);
    std::unique_ptr<Database> db_;
    std::string name_;
    int32_t port_;
    bool administrator_ = true;
    uint32_t sqlTimeLimit_ = 0;
    ProgressSink progress_;
    std::string keptPath_;  // where the SQLite connection is kept for the next session
};

}  // namespace qz::rpc

#endif
