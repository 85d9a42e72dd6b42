// The read operations of a session: SQL against the metadata and form tables, container
// references and object lists; and the one write that is not an import, a filter's enable flag.
#include <cstdlib>

#include "QzEngine.h"
#include "Database.h"
#include "Sql.h"
#include "Storage.h"
#include "qzcatalog.h"

namespace qz::rpc {

// Runs a session's reads and its one non-import write, each reporting failure through Status and
// returning false. Client SQL is bounded in length and in time: QuerySql takes the session's own
// limit or else ClientSqlTimeLimit from the environment, and WriterWaitSeconds derives a writer's
// wait from that same limit. GetContainer finds the container's id by name before reading its
// references in position order, and ListObjects maps an item kind to one fixed SELECT. Database
// failures arrive as EngineError exceptions, which each method catches and turns into a status
// entry after clearing its output.
uint32_t ClientSqlTimeLimit() {
    constexpr uint32_t kDefaultSeconds = 60, kMostSeconds = 3600;
    const char* configured = std::getenv("QZ_SQL_TIME_LIMIT");
    if (!configured || !*configured) return kDefaultSeconds;
    char* end = nullptr;
    unsigned long seconds = std::strtoul(configured, &end, 10);
    // Any bad setting falls back to 60 seconds: "30s" leaves end on 's', "0" and "7200" fall
    // outside 1 to 3600, and a leading '-' is refused because strtoul would wrap it to a huge
    // value.
    if (*end || seconds < 1 || seconds > kMostSeconds || *configured == '-') return kDefaultSeconds;
    return static_cast<uint32_t>(seconds);
}

uint32_t WriterWaitSeconds() {
    // Ten seconds beyond the client limit, so with the default of 60 a writer waits 70 seconds,
    // longer than a client statement may hold the read lock.
    return ClientSqlTimeLimit() + 10;
}

bool Session::QuerySql(std::string_view sql, uint32_t maxRetrieve, std::vector<QueryRow>& rows,
                       uint32_t& matches, Status& status) {
    rows.clear();
    matches = 0;
    // Checked before the database is touched; kMaxSql is 49999 characters.
    if (sql.size() > kMaxSql) {
        status.Error(QZ_MSG_SQL_TOO_LONG, std::to_string(sql.size()) + " characters");
        return false;
    }
    // A client's statement is never unbounded: on SQLite it holds the read lock that every
    // writer of the server waits for.
    const uint32_t seconds = sqlTimeLimit_ ? sqlTimeLimit_ : ClientSqlTimeLimit();
    return db_->QueryReadOnly(sql, maxRetrieve, seconds, rows, matches, status);
}

bool Session::GetContainer(std::string_view name, const std::vector<int32_t>& types,
                           std::vector<Reference>& references, Status& status) {
    references.clear();
    try {
        Statement find(*db_, "SELECT containerId FROM qzcontainer WHERE name = ?");
        find.Bind(1, name);
        // A name with no row in qzcontainer is an error, not an empty list.
        if (!find.Step()) {
            status.Error(QZ_MSG_NO_SUCH_CONTAINER, "container \"" + std::string(name) + "\"");
            return false;
        }
        Statement select(*db_,
                         "SELECT referenceType, name, referenceObjId FROM qzreference"
                         " WHERE containerId = ? ORDER BY position");
        select.Bind(1, find.Int(0));
        while (select.Step()) {
            int32_t type = static_cast<int32_t>(select.Int(0));
            // An empty type list asks for every reference; otherwise only the listed types are
            // kept, and the rest are skipped without ending the loop.
            bool asked = types.empty();
            for (int32_t wanted : types) asked = asked || wanted == type;
            if (!asked) continue;
            Reference reference;
            reference.type = static_cast<uint32_t>(type);
            reference.name = select.Text(1);
            // Only form references carry an object id; every other type gets 0.
            reference.objectId = type == kRefForm ? static_cast<int32_t>(select.Int(2)) : 0;
            references.push_back(std::move(reference));
        }
        return true;
    } catch (const EngineError& error) {
        // A failure partway through drops the references gathered so far, so the caller never sees
        // a partial list.
        references.clear();
        status.Error(error.number, error.appended);
        return false;
    }
}

bool Session::SetFilter(std::string_view name, uint32_t enable, Status& status) {
    // Refused before any statement is run, so a bad flag touches no row.
    if (enable > 1) {
        status.Error(QZ_MSG_ARGUMENT, "enable flag " + std::to_string(enable) + ", not 0 or 1");
        return false;
    }
    try {
        Statement update(*db_, "UPDATE filter SET enable = ? WHERE name = ?");
        update.Bind(1, static_cast<int64_t>(enable)).Bind(2, name).Step();
        // No changed row means no filter has this name.
        if (update.Changes() == 0) {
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
            // Applications are the containers whose containerType is 2.
            sql = "SELECT name FROM qzcontainer WHERE containerType = 2 ORDER BY name";
            break;
        case kItemMapping:
            sql = "SELECT name FROM distmapping ORDER BY name";
            break;
        // Any other kind, kItemRecords included, has no list.
        default:
            status.Error(QZ_MSG_ITEM_KIND, std::to_string(kind));
            return false;
    }
    try {
        Statement select(*db_, sql);
        while (select.Step()) names.push_back(select.Text(0));
        return true;
    } catch (const EngineError& error) {
        names.clear();
        status.Error(error.number, error.appended);
        return false;
    }
}

}  // namespace qz::rpc
