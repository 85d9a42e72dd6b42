// What a server keeps for the installers that change it: its own identity, the one install lease,
// the journals of unfinished runs and the install history. Kept in the server itself, so that
// every machine and every way of naming the server sees the same.
#include <sodium.h>

#include "PostgresDatabase.h"
#include "QzEngine.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {

namespace {

// {int}, {text} and {key} stand for the column types of the database that holds them.
const char* const kInstallTables[] = {
    "CREATE TABLE IF NOT EXISTS qzidentity(serverId {text} NOT NULL UNIQUE,"
    " created {int} NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qzlease(slot {int} PRIMARY KEY, token {text} NOT NULL,"
    " userName {text} NOT NULL, host {text} NOT NULL, operation {text} NOT NULL,"
    " process {int} NOT NULL, started {int} NOT NULL, renewed {int} NOT NULL,"
    " expires {int} NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qzjournal(name {text} PRIMARY KEY, body {text} NOT NULL,"
    " written {int} NOT NULL)",
    "CREATE TABLE IF NOT EXISTS qzhistory(entryId {key}, operation {text} NOT NULL,"
    " setupTitle {text} NOT NULL, container {text} NOT NULL, setupDigest {text} NOT NULL,"
    " setupFolder {text} NOT NULL, signer {text} NOT NULL, userName {text} NOT NULL,"
    " host {text} NOT NULL, started {int} NOT NULL, ended {int} NOT NULL,"
    " outcome {text} NOT NULL, objects {int} NOT NULL, records {int} NOT NULL,"
    " backupFolder {text} NOT NULL, rejectedFolder {text} NOT NULL)",
};
// The last table made: when it is there, so are the others.
constexpr const char* kLastTable = "qzhistory";
// One list serves both ReadLease's SELECT and TakeLease's INSERT. ReadLease's column indexes 0 to
// 7 and TakeLease's bind indexes 1 to 8 follow this order, so a column added or moved here must be
// matched in both.
constexpr const char* kLeaseColumns =
    "token, userName, host, operation, process, started, renewed, expires";

// Replaces every occurrence of each placeholder word with the database's own type name, e.g.
// "{int}" becomes "BIGINT" on PostgreSQL. Moving at past the inserted name keeps the next find
// from searching inside it.
std::string Typed(Database& db, std::string sql) {
    const std::pair<std::string_view, ColumnType> kTypes[] = {{"{key}", ColumnType::kKey},
                                                              {"{int}", ColumnType::kInteger},
                                                              {"{text}", ColumnType::kText}};
    for (const auto& [word, type] : kTypes) {
        const std::string name = db.TypeName(type);
        for (size_t at = sql.find(word); at != std::string::npos; at = sql.find(word, at)) {
            sql.replace(at, word.size(), name);
            at += name.size();
        }
    }
    return sql;
}

// Asks the backend's catalog for kLastTable alone; any database that is not PostgreSQL is looked
// up in sqlite_master. A row found means the tables are there.
bool TablesExist(Database& db) {
    auto* postgres = dynamic_cast<PostgresDatabase*>(&db);
    Statement find(db, postgres ? "SELECT 1 FROM pg_tables WHERE schemaname = current_schema()"
                                  " AND tablename = ?"
                                : "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    find.Bind(1, std::string_view(kLastTable));
    return find.Step();
}

// 16 random bytes become 32 lowercase hex digits; hex has room for those and the terminating NUL
// that sodium_bin2hex writes.
std::string NewServerId() {
    if (sodium_init() < 0) throw EngineError{QZ_MSG_INTERNAL, "the random source is not ready"};
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char hex[2 * sizeof random + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    return hex;
}

// Inside a write transaction: the tables, made when missing, and the server's identity. Only
// administrators write them; users of a server on PostgreSQL may read them.
void MakeInstallTables(Database& db) {
    // Once the tables exist nothing here runs, so the REVOKE below happens only in the transaction
    // that creates them.
    if (TablesExist(db)) return;
    for (const char* table : kInstallTables) Execute(db, Typed(db, table));
    if (auto* postgres = dynamic_cast<PostgresDatabase*>(&db)) {
        Execute(db,
                "REVOKE INSERT, UPDATE, DELETE ON qzidentity, qzlease, qzjournal, qzhistory"
                " FROM " +
                    postgres->QuoteIdentifier(postgres->UserRole()));
    }
}

// An empty string means there is no identity row yet, and callers treat it as not made. Only the
// first row is read.
std::string ReadServerId(Database& db) {
    Statement find(db, "SELECT serverId FROM qzidentity");
    return find.Step() ? find.Text(0) : std::string();
}

// The server's clock, so that the holders on every machine judge a lease by one clock.
int64_t ServerClock(Database& db) {
    // Without PostgreSQL the database is local, so the process clock is the one clock all holders
    // share.
    if (!dynamic_cast<PostgresDatabase*>(&db)) return Now();
    // clock_timestamp gives the time at this moment even inside a transaction, unlike now(), which
    // stays at the transaction's start; the value is seconds since the epoch.
    Statement now(db, "SELECT CAST(EXTRACT(EPOCH FROM clock_timestamp()) AS BIGINT)");
    now.Step();
    return now.Int(0);
}

// The lease lives in the row with slot 1. When no such row exists this returns false and leaves
// holder as it was.
bool ReadLease(Database& db, LeaseHolder& holder) {
    Statement find(db, std::string("SELECT ") + kLeaseColumns + " FROM qzlease WHERE slot = 1");
    if (!find.Step()) return false;
    holder.token = find.Text(0);
    holder.user = find.Text(1);
    holder.host = find.Text(2);
    holder.operation = find.Text(3);
    holder.process = find.Int(4);
    holder.started = find.Int(5);
    holder.renewed = find.Int(6);
    holder.expires = find.Int(7);
    return true;
}

// Whether the lease found may be taken by this taker.
bool MayTake(const LeaseHolder& found, const LeaseHolder& taker, std::string_view replaceToken) {
    // A matching token is a renewal by the holder itself, and a matching replaceToken lets a taker
    // replace a lease it names. An empty replaceToken never matches, so it cannot select a lease
    // whose token is empty.
    return found.token == taker.token || (!replaceToken.empty() && found.token == replaceToken);
}

void CheckText(std::string_view what, std::string_view value, size_t limit) {
    // The limit counts bytes and is inclusive: a 255-byte host passes, and 256 bytes throw.
    if (value.size() > limit)
        throw EngineError{QZ_MSG_ARGUMENT, std::string(what) + " is longer than " +
                                               std::to_string(limit) + " bytes"};
}

}  // namespace

// Runs inside the caller's write transaction. Calling it again is harmless: the tables are made
// only when missing, and the identity is inserted only when none is read.
void CreateInstallState(Database& db) {
    MakeInstallTables(db);
    if (!ReadServerId(db).empty()) return;
    Statement insert(db, "INSERT INTO qzidentity(serverId, created) VALUES(?, ?)");
    insert.Bind(1, NewServerId()).Bind(2, Now()).Step();
}

bool Session::ServerId(std::string& id, Status& status) {
    // Cleared first, so a failure leaves id empty.
    id.clear();
    return Guarded(status, [&] {
        {
            // Read first: a server that has its identity gives it without waiting for a writer.
            Transaction reading(*db_, false);
            // A read-only transaction cannot create the tables, and reading a missing table would
            // fail. A server without them therefore reads no id here and goes on to the write
            // below.
            if (TablesExist(*db_)) id = ReadServerId(*db_);
            reading.Commit();
        }
        if (!id.empty()) return;
        // Another writer may have made the identity since the read. CreateInstallState reads again
        // under the write lock, so a second id is not inserted.
        Transaction transaction(*db_);
        CreateInstallState(*db_);
        id = ReadServerId(*db_);
        transaction.Commit();
    });
}

bool Session::TakeLease(LeaseHolder& taker, uint32_t seconds, std::string_view replaceToken,
                        bool& taken, LeaseHolder& holder, Status& status) {
    // Reset first, so on any failure the caller sees nothing taken and an empty holder.
    taken = false;
    holder = LeaseHolder{};
    return Guarded(status, [&] {
        // The token must be exactly 32 lowercase hex digits; an uppercase digit or any other
        // length is refused.
        if (taker.token.size() != 32 ||
            taker.token.find_first_not_of("0123456789abcdef") != std::string::npos) {
            throw EngineError{QZ_MSG_ARGUMENT, "lease token"};
        }
        if (seconds == 0) throw EngineError{QZ_MSG_ARGUMENT, "lease time"};
        CheckText("the lease's host", taker.host, 255);
        CheckText("the lease's operation", taker.operation, 15);
        {
            // A lease held by another is reported without waiting for the writers: the holder
            // may be in the middle of a long import.
            Transaction reading(*db_, false);
            // held is false when the tables are missing, which leads on to the write path that
            // creates them.
            bool held = TablesExist(*db_) && ReadLease(*db_, holder);
            holder.serverTime = ServerClock(*db_);
            reading.Commit();
            // Returning from the lambda here ends without taking: taken stays false, and holder
            // names the other holder along with the server time.
            if (held && !MayTake(holder, taker, replaceToken)) return;
        }
        // The read above saw a snapshot, and the lease may have been taken or released since. It
        // is therefore read again under the writers' lock before anything is written.
        Transaction transaction(*db_);
        CreateInstallState(*db_);
        LeaseHolder found;
        int64_t now = ServerClock(*db_);
        if (ReadLease(*db_, found)) {
            // A renewal keeps the stored user, host, operation, process and start time from the
            // first take. A replacement through replaceToken writes the taker's own values
            // instead.
            if (!MayTake(found, taker, replaceToken)) {
                holder = found;
                holder.serverTime = now;
                return;
            }
            // A renewal keeps what the holder said when it took the lease.
            if (found.token == taker.token) {
                taker.user = found.user;
                taker.host = found.host;
                taker.operation = found.operation;
                taker.process = found.process;
                taker.started = found.started;
            }
            // The table holds at most the slot-1 row, so deleting everything removes exactly the
            // lease just read.
            Execute(*db_, "DELETE FROM qzlease");
        }
        taker.renewed = now;
        // The expiry counts from the server's clock: now 1000 and seconds 300 give renewed 1000
        // and expires 1300.
        taker.expires = now + seconds;
        taker.serverTime = now;
        Statement insert(*db_, std::string("INSERT INTO qzlease(slot, ") + kLeaseColumns +
                                   ") VALUES(1, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.Bind(1, taker.token)
            .Bind(2, taker.user)
            .Bind(3, taker.host)
            .Bind(4, taker.operation)
            .Bind(5, taker.process)
            .Bind(6, taker.started)
            .Bind(7, taker.renewed)
            .Bind(8, taker.expires)
            .Step();
        transaction.Commit();
        // After success holder mirrors what was written, including the fields a renewal kept.
        holder = taker;
        taken = true;
    });
}

// Deletes only a lease that carries this token. An unknown token, or no lease at all, deletes
// nothing and is not an error.
bool Session::ReleaseLease(std::string_view token, Status& status) {
    return Guarded(status, [&] {
        Transaction transaction(*db_);
        CreateInstallState(*db_);
        Statement remove(*db_, "DELETE FROM qzlease WHERE token = ?");
        remove.Bind(1, token).Step();
        transaction.Commit();
    });
}

bool Session::WriteJournal(std::string_view name, std::string_view text, Status& status) {
    return Guarded(status, [&] {
        if (name.empty()) throw EngineError{QZ_MSG_ARGUMENT, "journal name"};
        CheckText("a journal's name", name, kMaxObjectName);
        Transaction transaction(*db_);
        CreateInstallState(*db_);
        {
            // Delete then insert replaces any journal of this name. With empty text only the
            // delete runs, so an empty text removes the journal.
            Statement remove(*db_, "DELETE FROM qzjournal WHERE name = ?");
            remove.Bind(1, name).Step();
        }
        if (!text.empty()) {
            Statement insert(*db_, "INSERT INTO qzjournal(name, body, written) VALUES(?, ?, ?)");
            insert.Bind(1, name).Bind(2, text).Bind(3, ServerClock(*db_)).Step();
        }
        transaction.Commit();
    });
}

// An entryId of 0 inserts a new line and writes its generated number back into entry; any other
// value updates that line.
bool Session::WriteHistory(HistoryEntry& entry, Status& status) {
    return Guarded(status, [&] {
        Transaction transaction(*db_);
        CreateInstallState(*db_);
        const std::string* texts[] = {&entry.operation,    &entry.setupTitle,    &entry.container,
                                      &entry.setupDigest,  &entry.setupFolder,   &entry.signer,
                                      &entry.user,         &entry.host,          &entry.outcome,
                                      &entry.backupFolder, &entry.rejectedFolder};
        // Every text is checked before anything is written, so an over-long value leaves the table
        // unchanged.
        for (const std::string* text : texts) CheckText("a history value", *text, 4096);
        std::string sql =
            entry.entryId == 0
                ? "INSERT INTO qzhistory(operation, setupTitle, container, setupDigest,"
                  " setupFolder, signer, userName, host, outcome, backupFolder, rejectedFolder,"
                  " started, ended, objects, records) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?,"
                  " ?, ?, ?) RETURNING entryId"
                : "UPDATE qzhistory SET operation = ?, setupTitle = ?, container = ?,"
                  " setupDigest = ?, setupFolder = ?, signer = ?, userName = ?, host = ?,"
                  " outcome = ?, backupFolder = ?, rejectedFolder = ?, started = ?, ended = ?,"
                  " objects = ?, records = ? WHERE entryId = ?";
        Statement write(*db_, sql);
        // The 11 texts bind as 1 to 11 and the four numbers as 12 to 15, matching the column order
        // of both statements. The update adds entryId as 16 for its WHERE.
        int index = 0;
        for (const std::string* text : texts) write.Bind(++index, *text);
        for (int64_t number : {entry.started, entry.ended, entry.objects, entry.records}) {
            write.Bind(++index, number);
        }
        if (entry.entryId == 0) {
            if (!write.Step()) throw EngineError{QZ_MSG_DATABASE, "the history line has no number"};
            entry.entryId = write.Int(0);
            // Steps the statement to its end after RETURNING has given the number.
            while (write.Step()) {
            }
        } else {
            write.Bind(++index, entry.entryId).Step();
            // No row changed means no line has that number. The throw comes before Commit, so
            // nothing of the write stays.
            if (write.Changes() != 1) {
                throw EngineError{QZ_MSG_ARGUMENT, "history line " + std::to_string(entry.entryId)};
            }
        }
        transaction.Commit();
    });
}

}  // namespace qz::rpc
