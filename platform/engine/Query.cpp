// The read operations of a session: SQL against the metadata and form tables, container
// references and object lists; and the one write that is not an import, a filter's enable flag.
#include <strings.h>

#include <chrono>
#include <climits>
#include <cstring>

#include "QzEngine.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {
namespace {

// Functions a statement may not call: fts3_tokenizer hands out and takes in raw pointers.
constexpr const char* kRefusedFunctions[] = {"fts3_tokenizer"};

// Lets a client statement read data and nothing else; the login table stays hidden.
struct ReadOnlyGuard {
    bool refusedWrite = false;
    bool refusedLogins = false;
    const char* refusedFunction = nullptr;

    static int Authorize(void* self, int action, const char* first, const char* second, const char*,
                         const char*) {
        auto* guard = static_cast<ReadOnlyGuard*>(self);
        switch (action) {
            case SQLITE_FUNCTION:
                for (const char* refused : kRefusedFunctions) {
                    if (second && strcasecmp(second, refused) == 0) {
                        guard->refusedFunction = refused;
                        return SQLITE_DENY;
                    }
                }
                return SQLITE_OK;
            case SQLITE_SELECT:
            case SQLITE_RECURSIVE:
                return SQLITE_OK;
            case SQLITE_READ:
                if (first && strcasecmp(first, "qzlogin") == 0) {
                    guard->refusedLogins = true;
                    return SQLITE_DENY;
                }
                return SQLITE_OK;
            default:
                guard->refusedWrite = true;
                return SQLITE_DENY;
        }
    }
};

// Stops a statement once its time is up; SQLite asks every kSteps steps of its virtual machine.
struct Deadline {
    static constexpr int kSteps = 10000;
    std::chrono::steady_clock::time_point end;
    bool passed = false;

    static int Check(void* self) {
        auto* deadline = static_cast<Deadline*>(self);
        deadline->passed = deadline->passed || std::chrono::steady_clock::now() >= deadline->end;
        return deadline->passed ? 1 : 0;
    }
};

bool OnlyBlanksAndSemicolons(const char* tail) {
    for (; tail && *tail; ++tail) {
        if (!std::strchr(" \t\r\n;", *tail)) return false;
    }
    return true;
}

bool DeclaredUnsigned(const char* declared) {
    if (!declared) return false;
    for (const char* p = declared; *p; ++p) {
        if (strncasecmp(p, "UNSIGNED", 8) == 0) return true;
    }
    return false;
}

QueryValue ValueOf(sqlite3_stmt* stmt, int column) {
    QueryValue value;
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return value;
        case SQLITE_INTEGER: {
            int64_t number = sqlite3_column_int64(stmt, column);
            if (DeclaredUnsigned(sqlite3_column_decltype(stmt, column)) && number >= 0 &&
                number <= static_cast<int64_t>(UINT32_MAX)) {
                value.type = kUnsigned;
                value.integer = number;
            } else if (number >= INT32_MIN && number <= INT32_MAX) {
                value.type = kInteger;
                value.integer = number;
            } else {
                // Wider than the value record holds: its decimal digits, never a cut number.
                value.type = kText;
                value.text = std::to_string(number);
            }
            return value;
        }
        default: {
            const unsigned char* text = sqlite3_column_text(stmt, column);
            value.type = kText;
            value.text.assign(text ? reinterpret_cast<const char*>(text) : "",
                              static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
            return value;
        }
    }
}

}  // namespace

bool Session::QuerySql(std::string_view sql, uint32_t maxRetrieve, std::vector<QueryRow>& rows,
                       uint32_t& matches, Status& status) {
    rows.clear();
    matches = 0;
    if (sql.size() > kMaxSql) {
        status.Error(QZ_MSG_SQL_TOO_LONG, std::to_string(sql.size()) + " characters");
        return false;
    }
    ReadOnlyGuard guard;
    sqlite3_set_authorizer(db_, &ReadOnlyGuard::Authorize, &guard);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    sqlite3_set_authorizer(db_, nullptr, nullptr);
    std::string statement(sql.substr(0, 200));
    if (rc != SQLITE_OK || !stmt) {
        if (guard.refusedFunction) {
            status.Error(QZ_MSG_SQL_FAILED, std::string("the function ") + guard.refusedFunction +
                                                " cannot be used: " + statement);
        } else if (guard.refusedWrite) {
            status.Error(QZ_MSG_SQL_WRITE, statement);
        } else if (guard.refusedLogins) {
            status.Error(QZ_MSG_SQL_FAILED, "the table qzlogin cannot be read");
        } else {
            status.Error(QZ_MSG_SQL_FAILED,
                         stmt              ? std::string(sqlite3_errmsg(db_)) + ": " + statement
                         : rc == SQLITE_OK ? "no statement"
                                           : std::string(sqlite3_errmsg(db_)) + ": " + statement);
        }
        sqlite3_finalize(stmt);
        return false;
    }
    if (!OnlyBlanksAndSemicolons(tail)) {
        sqlite3_finalize(stmt);
        status.Error(QZ_MSG_SQL_SEVERAL, statement);
        return false;
    }
    if (!sqlite3_stmt_readonly(stmt)) {
        sqlite3_finalize(stmt);
        status.Error(QZ_MSG_SQL_WRITE, statement);
        return false;
    }
    Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(sqlTimeLimit_)};
    if (sqlTimeLimit_ != 0)
        sqlite3_progress_handler(db_, Deadline::kSteps, &Deadline::Check, &deadline);
    int columns = sqlite3_column_count(stmt);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++matches;
        if (maxRetrieve != 0 && rows.size() >= maxRetrieve) continue;
        QueryRow row;
        row.reserve(static_cast<size_t>(columns));
        for (int i = 0; i < columns; ++i) row.push_back(ValueOf(stmt, i));
        rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) {
        if (deadline.passed) {
            status.Error(QZ_MSG_SQL_TIME_LIMIT,
                         "after " + std::to_string(sqlTimeLimit_) +
                             (sqlTimeLimit_ == 1 ? " second: " : " seconds: ") + statement);
        } else {
            status.Error(QZ_MSG_SQL_FAILED, std::string(sqlite3_errmsg(db_)) + ": " + statement);
        }
        rows.clear();
        matches = 0;
    }
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

bool Session::GetContainer(std::string_view name, const std::vector<int32_t>& types,
                           std::vector<Reference>& references, Status& status) {
    references.clear();
    try {
        Statement find(db_, "SELECT containerId FROM qzcontainer WHERE name = ?");
        find.Bind(1, name);
        if (!find.Step()) {
            status.Error(QZ_MSG_NO_SUCH_CONTAINER, "container \"" + std::string(name) + "\"");
            return false;
        }
        Statement select(db_,
                         "SELECT referenceType, name, referenceObjId FROM qzreference"
                         " WHERE containerId = ? ORDER BY position");
        select.Bind(1, find.Int(0));
        while (select.Step()) {
            int32_t type = static_cast<int32_t>(select.Int(0));
            bool asked = types.empty();
            for (int32_t wanted : types) asked = asked || wanted == type;
            if (!asked) continue;
            Reference reference;
            reference.type = static_cast<uint32_t>(type);
            reference.name = select.Text(1);
            reference.objectId = type == kRefForm ? static_cast<int32_t>(select.Int(2)) : 0;
            references.push_back(std::move(reference));
        }
        return true;
    } catch (const EngineError& error) {
        references.clear();
        status.Error(error.number, error.appended);
        return false;
    }
}

bool Session::SetFilter(std::string_view name, uint32_t enable, Status& status) {
    if (enable > 1) {
        status.Error(QZ_MSG_ARGUMENT, "enable flag " + std::to_string(enable) + ", not 0 or 1");
        return false;
    }
    try {
        Statement update(db_, "UPDATE filter SET enable = ? WHERE name = ?");
        update.Bind(1, static_cast<int64_t>(enable)).Bind(2, name).Step();
        if (sqlite3_changes(db_) == 0) {
            status.Error(QZ_MSG_NO_SUCH_FILTER, "filter \"" + std::string(name) + "\"");
            return false;
        }
        return true;
    } catch (const EngineError& error) {
        status.Error(error.number, error.appended);
        return false;
    }
}

bool Session::ListObjects(uint32_t kind, std::vector<std::string>& names, Status& status) {
    names.clear();
    const char* sql = nullptr;
    switch (kind) {
        case kItemForm:
            sql = "SELECT name FROM qzschema ORDER BY name";
            break;
        case kItemFilter:
            sql = "SELECT name FROM filter ORDER BY name";
            break;
        case kItemActiveLink:
            sql = "SELECT name FROM actlink ORDER BY name";
            break;
        case kItemMenu:
            sql = "SELECT name FROM charmenu ORDER BY name";
            break;
        case kItemEscalation:
            sql = "SELECT name FROM escalation ORDER BY name";
            break;
        case kItemContainer:
            sql = "SELECT name FROM qzcontainer ORDER BY name";
            break;
        case kItemApplication:
            sql = "SELECT name FROM qzcontainer WHERE containerType = 2 ORDER BY name";
            break;
        case kItemMapping:
            sql = "SELECT name FROM distmapping ORDER BY name";
            break;
        default:
            status.Error(QZ_MSG_ITEM_KIND, std::to_string(kind));
            return false;
    }
    try {
        Statement select(db_, sql);
        while (select.Step()) names.push_back(select.Text(0));
        return true;
    } catch (const EngineError& error) {
        names.clear();
        status.Error(error.number, error.appended);
        return false;
    }
}

}  // namespace qz::rpc
