// The PostgreSQL backend of the storage interface: one connection per session, statements
// prepared once per connection, text parameters always bound, never spliced into SQL.
#include "PostgresDatabase.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qzcatalog.h"

namespace qz::rpc {
namespace {

// Type numbers of the built-in types the engine reads (pg_type.oid).
constexpr Oid kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kOidOid = 26,
              kFloat4Oid = 700, kFloat8Oid = 701;
// Rows a cursor hands over per fetch: large enough that the round trips vanish, small enough
// that a batch stays a few megabytes.
constexpr int kFetchRows = 2000;
// The lock that serialises the writers of a server, as SQLite's write lock does: a table lock that
// only the function the server's roles may call takes, and that a read-only transaction (the
// client's SQL) cannot take at all.
constexpr const char* kWriterLock = "SELECT qzlockwriters()";
// A client statement with no time limit of its own stops after this long.
constexpr uint32_t kDefaultQuerySeconds = 60;
// SQLSTATEs that decide which message a failed client statement gives.
constexpr std::string_view kReadOnlyState = "25006", kCanceledState = "57014",
                           kSyntaxState = "42601", kLockTimeoutState = "55P03",
                           kUndefinedFunctionState = "42883";

// A null message gives an empty string. The trailing newlines and spaces that libpq messages end
// with are removed.
std::string Trimmed(const char* text) {
    std::string value = text ? text : "";
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value;
}

// Prefers the result's primary message. Without a result or that field, it falls back to the
// connection's last error message.
std::string ErrorOf(const PGresult* result, PGconn* conn) {
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return primary ? Trimmed(primary) : Trimmed(PQerrorMessage(conn));
}

// Empty when there is no result or no SQLSTATE, so comparisons with the state constants then fail.
std::string_view StateOf(const PGresult* result) {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? std::string_view(state) : std::string_view();
}

// The engine writes `?` placeholders; PostgreSQL numbers them. Quoted text and identifiers are
// left alone.
std::string NumberPlaceholders(std::string_view sql, int& count) {
    // For example "SELECT ? WHERE a = '?' AND b = ?" becomes "SELECT $1 WHERE a = '?' AND b = $2",
    // with count 2. A doubled quote inside text closes and reopens the quote, so the text stays
    // quoted.
    std::string out;
    out.reserve(sql.size() + 16);
    count = 0;
    char quote = 0;
    for (char c : sql) {
        if (quote) {
            if (c == quote) quote = 0;
            out += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$' + std::to_string(++count);
        } else {
            out += c;
        }
    }
    return out;
}

// Bool is not among these types, so callers that want it as a number test kBoolOid as well.
bool IsIntegerType(Oid type) {
    return type == kInt8Oid || type == kInt4Oid || type == kInt2Oid || type == kOidOid;
}

// Results come in text format: a boolean is 't' or 'f', and a number is its decimal digits. Text
// that from_chars cannot read leaves 0.
int64_t IntegerOf(const PGresult* result, int row, int column) {
    const char* text = PQgetvalue(result, row, column);
    if (PQftype(result, column) == kBoolOid) return text[0] == 't' ? 1 : 0;
    int64_t value = 0;
    std::from_chars(text, text + PQgetlength(result, row, column), value);
    return value;
}

// Installed as the notice processor, so server notices are dropped rather than printed.
void IgnoreNotice(void*, const char*) {}

// Runs a statement in one of two ways. As a prepared statement whose name the connection caches,
// every row comes in one result; as a cursor, rows are fetched kFetchRows at a time. Parameters
// are bound as text and sent on the first Step.
class PgStatement final : public StatementBackend {
  public:
    PgStatement(PostgresDatabase& db, std::string_view sql, bool cursor)
        : db_(db), cursor_(cursor) {
        // values_ and null_ get one slot per placeholder, and every parameter starts NULL until
        // bound.
        sql_ = NumberPlaceholders(sql, parameters_);
        values_.resize(static_cast<size_t>(parameters_));
        null_.assign(static_cast<size_t>(parameters_), true);
        // A cursor is declared with the full SQL on the first Step, so only the plain form is
        // prepared here.
        if (!cursor_) name_ = db_.PreparedName(sql_, parameters_);
    }
    ~PgStatement() override { CloseCursor(); }

    // Every value goes as text, and the server reads it as the type it infers for the parameter.
    void BindInt(int index, int64_t value) override { Set(index, std::to_string(value)); }
    void BindReal(int index, double value) override {
        char text[40];
        // 17 significant digits give back the same double when the server parses the text.
        std::snprintf(text, sizeof text, "%.17g", value);
        Set(index, text);
    }
    // The last argument is ignored. The text is copied, so the view need not outlive the call.
    void BindText(int index, std::string_view value, bool) override {
        Set(index, std::string(value));
    }
    void BindNull(int index) override {
        Slot(index);
        null_[static_cast<size_t>(index - 1)] = true;
    }
    // The first call runs the statement, and row_ starts at -1 so the first increment reaches row
    // 0. For a cursor, the next batch is fetched when the current one runs out; an empty batch
    // means the end and closes the cursor.
    bool Step() override {
        if (!started_) {
            Run();
            started_ = true;
            row_ = -1;
        }
        if (++row_ < PQntuples(result_.get())) return true;
        // A prepared statement had all its rows in the one result.
        if (!cursor_ || !cursorOpen_) return false;
        Fetch();
        row_ = 0;
        if (PQntuples(result_.get()) > 0) return true;
        CloseCursor();
        return false;
    }
    // Clears the result and marks every parameter NULL, so all must be bound again; the prepared
    // name is kept.
    void Reset() override {
        CloseCursor();
        result_ = PgResult();
        started_ = false;
        changes_ = 0;
        null_.assign(null_.size(), true);
    }
    int64_t Changes() const override { return changes_; }
    int ColumnCount() const override { return PQnfields(result_.get()); }
    ValueKind Kind(int column) const override {
        // Goes by the result's column type, so a value of a type not listed here, such as numeric
        // or date, comes back as text.
        if (PQgetisnull(result_.get(), row_, column)) return ValueKind::kNull;
        Oid type = PQftype(result_.get(), column);
        if (IsIntegerType(type) || type == kBoolOid) return ValueKind::kInteger;
        if (type == kFloat8Oid || type == kFloat4Oid) return ValueKind::kReal;
        return ValueKind::kText;
    }
    int64_t Int(int column) const override {
        // A NULL reads as 0.
        if (PQgetisnull(result_.get(), row_, column)) return 0;
        return IntegerOf(result_.get(), row_, column);
    }
    double Real(int column) const override {
        return std::strtod(PQgetvalue(result_.get(), row_, column), nullptr);
    }
    // The view points into result_, so it is valid only until the next fetch or Reset replaces
    // that result.
    std::string_view Text(int column) const override {
        return {PQgetvalue(result_.get(), row_, column),
                static_cast<size_t>(PQgetlength(result_.get(), row_, column))};
    }

  private:
    // Indexes are 1-based like the placeholders: with 3 placeholders, both 0 and 4 throw.
    std::string& Slot(int index) {
        if (index < 1 || index > parameters_) {
            throw EngineError{QZ_MSG_DATABASE, "binding: parameter " + std::to_string(index) +
                                                   " of " + std::to_string(parameters_)};
        }
        return values_[static_cast<size_t>(index - 1)];
    }
    void Set(int index, std::string value) {
        Slot(index) = std::move(value);
        null_[static_cast<size_t>(index - 1)] = false;
    }
    // A NULL parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers stay
    // valid only while values_ is not changed.
    std::vector<const char*> Pointers() const {
        std::vector<const char*> pointers(values_.size());
        for (size_t i = 0; i < values_.size(); ++i) {
            pointers[i] = null_[i] ? nullptr : values_[i].c_str();
        }
        return pointers;
    }
    void Run() {
        std::vector<const char*> pointers = Pointers();
        PGconn* conn = db_.Handle();
        if (cursor_) {
            // NextName gives a name not yet used on this connection, so several cursors may be
            // open at once.
            cursorName_ = db_.NextName("qzc");
            // No parameter types are given, so the server infers them. The last argument asks for
            // text results, which IntegerOf and Text expect.
            result_ = PgResult(PQexecParams(
                conn, ("DECLARE " + cursorName_ + " NO SCROLL CURSOR FOR " + sql_).c_str(),
                parameters_, nullptr, pointers.data(), nullptr, nullptr, 0));
            db_.Check(result_.get(), PGRES_COMMAND_OK, "opening a cursor");
            cursorOpen_ = true;
            // The first batch is fetched at once, so Step finds rows in result_.
            Fetch();
            return;
        }
        result_ = PgResult(
            PQexecPrepared(conn, name_.c_str(), parameters_, pointers.data(), nullptr, nullptr, 0));
        ExecStatusType state = PQresultStatus(result_.get());
        // A statement that returns rows must end in PGRES_TUPLES_OK, and any other in
        // PGRES_COMMAND_OK. An empty query, for one, fails the check.
        db_.Check(result_.get(), state == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK,
                  "running a statement");
        const char* changed = PQcmdTuples(result_.get());
        // After an INSERT, UPDATE or DELETE, PQcmdTuples is the row count, e.g. "3" for UPDATE 3.
        // For other statements it is empty, which gives 0.
        changes_ = changed && *changed ? std::atoll(changed) : 0;
    }
    // Each fetch replaces result_, so Text views into the previous batch must not be used after
    // it.
    void Fetch() {
        result_ = PgResult(PQexec(
            db_.Handle(),
            ("FETCH FORWARD " + std::to_string(kFetchRows) + " FROM " + cursorName_).c_str()));
        db_.Check(result_.get(), PGRES_TUPLES_OK, "reading rows");
    }
    void CloseCursor() {
        if (!cursorOpen_) return;
        cursorOpen_ = false;
        // After a failure the transaction is gone, and the cursor with it.
        if (PQtransactionStatus(db_.Handle()) == PQTRANS_INTRANS) {
            // The result of CLOSE is discarded, so a failure of it is not reported.
            PgResult closed(PQexec(db_.Handle(), ("CLOSE " + cursorName_).c_str()));
        }
    }

    PostgresDatabase& db_;
    bool cursor_;
    std::string sql_, name_, cursorName_;
    int parameters_ = 0;
    std::vector<std::string> values_;
    std::vector<bool> null_;
    PgResult result_;
    bool started_ = false, cursorOpen_ = false;
    // Index of the current row in result_; -1 before the first Step.
    int row_ = -1;
    int64_t changes_ = 0;
};

// A query of many rows read as the text rows of COPY TO STDOUT, one at a time: the fastest way
// out of the server, and no more than one row held. Nothing else runs on the connection until
// the last row is read; the query takes no parameters.
class PgCopyOutStatement final : public StatementBackend {
  public:
    PgCopyOutStatement(PostgresDatabase& db, std::string_view sql) : db_(db), sql_(sql) {
        // The column types, which the rows of COPY do not carry.
        const std::string& name = db_.PreparedName(sql_, 0);
        PgResult described(PQdescribePrepared(db_.Handle(), name.c_str()));
        db_.Check(described.get(), PGRES_COMMAND_OK, "describing a statement");
        for (int i = 0; i < PQnfields(described.get()); ++i) {
            types_.push_back(PQftype(described.get(), i));
        }
        values_.resize(types_.size());
        // Every column reads as NULL until a row is split.
        null_.assign(types_.size(), 1);
    }
    ~PgCopyOutStatement() override { Drain(); }

    void BindInt(int, int64_t) override { NoParameters(); }
    void BindReal(int, double) override { NoParameters(); }
    void BindText(int, std::string_view, bool) override { NoParameters(); }
    void BindNull(int) override { NoParameters(); }
    // The first call starts COPY, and each call then waits for one row, since PQgetCopyData with
    // async 0 blocks. A negative length ends the copy, -1 on completion or -2 on error, and the
    // check of the final result reports an error.
    bool Step() override {
        if (!started_) {
            started_ = true;
            PgResult result(PQexec(db_.Handle(), ("COPY (" + sql_ + ") TO STDOUT").c_str()));
            db_.Check(result.get(), PGRES_COPY_OUT, "reading rows");
            copying_ = true;
        }
        if (!copying_) return false;
        char* row = nullptr;
        int length = PQgetCopyData(db_.Handle(), &row, 0);
        if (length < 0) {
            copying_ = false;
            // The results after this one are cleared, so the connection is ready for the next
            // command.
            PgResult result(PQgetResult(db_.Handle()));
            while (PGresult* more = PQgetResult(db_.Handle())) PQclear(more);
            db_.Check(result.get(), PGRES_COMMAND_OK, "reading rows");
            return false;
        }
        // Split copies the fields into values_, so the row from libpq can be freed at once.
        Split(std::string_view(row, static_cast<size_t>(length)));
        PQfreemem(row);
        return true;
    }
    // Reads any unread rows so the connection is free; the next Step then runs the COPY again.
    void Reset() override {
        Drain();
        started_ = false;
    }
    // COPY TO reports no changed rows.
    int64_t Changes() const override { return 0; }
    int ColumnCount() const override { return static_cast<int>(types_.size()); }
    ValueKind Kind(int column) const override {
        if (null_[static_cast<size_t>(column)]) return ValueKind::kNull;
        Oid type = types_[static_cast<size_t>(column)];
        if (IsIntegerType(type) || type == kBoolOid) return ValueKind::kInteger;
        if (type == kFloat8Oid || type == kFloat4Oid) return ValueKind::kReal;
        return ValueKind::kText;
    }
    // There is no NULL test: a NULL column has empty text, which from_chars cannot read, so it
    // gives 0.
    int64_t Int(int column) const override {
        const std::string& text = values_[static_cast<size_t>(column)];
        if (types_[static_cast<size_t>(column)] == kBoolOid) return text == "t" ? 1 : 0;
        int64_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }
    double Real(int column) const override {
        return std::strtod(values_[static_cast<size_t>(column)].c_str(), nullptr);
    }
    std::string_view Text(int column) const override {
        return values_[static_cast<size_t>(column)];
    }

  private:
    [[noreturn]] static void NoParameters() {
        throw EngineError{QZ_MSG_DATABASE, "binding: a query of many rows takes no parameters"};
    }
    // One row of COPY's text format: values separated by tabs, \N for NULL, backslash escapes.
    void Split(std::string_view row) {
        // For example the row "a\tb", a tab, "\N" and a newline gives a, tab, b in column 0 and
        // NULL in column 1. A field after the last expected column is ignored.
        if (!row.empty() && row.back() == '\n') row.remove_suffix(1);
        size_t column = 0;
        size_t start = 0;
        while (column < values_.size()) {
            size_t tab = row.find('\t', start);
            std::string_view field = row.substr(
                start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
            std::string& value = values_[column];
            value.clear();
            null_[column] = field == "\\N";
            if (!null_[column]) {
                for (size_t i = 0; i < field.size(); ++i) {
                    char c = field[i];
                    // A backslash at the end of a field has nothing to escape and is kept as it
                    // is.
                    if (c != '\\' || i + 1 == field.size()) {
                        value += c;
                        continue;
                    }
                    switch (char next = field[++i]) {
                        case 'n':
                            value += '\n';
                            break;
                        case 'r':
                            value += '\r';
                            break;
                        case 't':
                            value += '\t';
                            break;
                        case 'b':
                            value += '\b';
                            break;
                        case 'f':
                            value += '\f';
                            break;
                        case 'v':
                            value += '\v';
                            break;
                        // Any other escaped character stands for itself, so two backslashes give
                        // one.
                        default:
                            value += next;
                    }
                }
            }
            ++column;
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        // A row with fewer fields than columns leaves the remaining columns NULL.
        for (; column < values_.size(); ++column) null_[column] = 1;
    }
    // Reads what is left of a copy that was not read to its end.
    void Drain() {
        if (!copying_) return;
        // copying_ is cleared first, so a second Drain, or the destructor after Reset, does
        // nothing.
        copying_ = false;
        char* row = nullptr;
        while (PQgetCopyData(db_.Handle(), &row, 0) >= 0) PQfreemem(row);
        while (PGresult* result = PQgetResult(db_.Handle())) PQclear(result);
    }

    PostgresDatabase& db_;
    std::string sql_;
    std::vector<Oid> types_;
    std::vector<std::string> values_;
    std::vector<char> null_;
    bool started_ = false, copying_ = false;
};

// For example the names {"C1", "C2"} with prefix "t." give "t.C1, t.C2"; the default prefix adds
// nothing.
std::string Joined(const std::vector<std::string>& names, const char* prefix = "") {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + (prefix + name);
    return list;
}

// Records go to the server as one COPY in text format: straight into the data table when every
// record has a new ID, else into a scratch table from which one statement per duplicate option
// stores them.
class PgRecordLoader final : public RecordLoader {
  public:
    // The constructor starts the COPY. From here until Finish or the destructor, nothing else can
    // run on the connection.
    PgRecordLoader(PostgresDatabase& db, const RecordLoad& load) : db_(db), load_(load) {
        values_.resize(load.columns.size());
        null_.assign(load.columns.size(), true);
        // A handling of 0 loads straight into the table; any other value stages the rows first.
        direct_ = load.handling == 0;
        const std::string columns = Joined(load.columns);
        if (!direct_) {
            // LIMIT 0 copies the data table's column types with no rows, and qzline is added for
            // the line number. ON COMMIT DROP removes the table with the transaction even if
            // Finish never drops it.
            db_.Execute("CREATE TEMP TABLE qzload ON COMMIT DROP AS SELECT 0::BIGINT AS qzline, " +
                        columns + " FROM " + load.table + " LIMIT 0");
        }
        // For example a staged load of C1 and C2 sends "COPY qzload(qzline, C1, C2) FROM STDIN".
        const std::string copy = "COPY " + (direct_ ? load.table : std::string("qzload")) + "(" +
                                 (direct_ ? "" : "qzline, ") + columns + ") FROM STDIN";
        PgResult result(PQexec(db_.Handle(), copy.c_str()));
        db_.Check(result.get(), PGRES_COPY_IN, "starting to copy records");
        copying_ = true;
        // Reserves room beyond kBufferBytes, since Add appends a whole record before it checks the
        // size.
        buffer_.reserve(kBufferBytes + 64 * 1024);
    }
    // Without Finish, the copy is still open at this point.
    ~PgRecordLoader() override {
        if (!copying_) return;
        // Ends the copy with an error: the transaction fails and stores none of it.
        PQputCopyEnd(db_.Handle(), "the import stopped");
        while (PGresult* result = PQgetResult(db_.Handle())) PQclear(result);
    }

    // All values start NULL for the next record, so a column that is not bound is sent as \N.
    void Reset() override { null_.assign(null_.size(), true); }
    void Bind(int index, int64_t value) override {
        char text[24];
        // 24 bytes hold any int64 in decimal, sign included.
        Set(index,
            std::string_view(text, std::to_chars(text, text + sizeof text, value).ptr - text));
    }
    void Bind(int index, std::string_view value) override { Set(index, value); }
    void BindReal(int index, double value) override {
        char text[40];
        int length = std::snprintf(text, sizeof text, "%.17g", value);
        Set(index, std::string_view(text, static_cast<size_t>(length)));
    }
    // The text as written in the source is sent, not the parsed number, so the server parses it
    // itself.
    void BindNumber(int index, int64_t, std::string_view text) override { Set(index, text); }
    void BindRealNumber(int index, double, std::string_view text) override { Set(index, text); }
    void BindNull(int index) override { Slot(index) = true; }
    // In the staged form the line number goes first, and Finish orders duplicates by it.
    void Add(int line) override {
        if (!direct_) {
            char text[24];
            buffer_.append(text, std::to_chars(text, text + sizeof text, line).ptr);
            buffer_ += '\t';
        }
        for (size_t i = 0; i < values_.size(); ++i) {
            if (i) buffer_ += '\t';
            if (null_[i]) {
                buffer_ += "\\N";
                continue;
            }
            AppendEscaped(values_[i]);
        }
        buffer_ += '\n';
        // Sends once the buffer holds 1 MiB, so memory stays bounded whatever the number of
        // records.
        if (buffer_.size() >= kBufferBytes) Flush();
    }
    LoadOutcome Finish() override {
        // Anything still buffered is sent before the copy ends.
        Flush();
        copying_ = false;
        // A null error message ends the copy normally. Any result other than 1 means the end could
        // not be sent.
        if (PQputCopyEnd(db_.Handle(), nullptr) != 1) {
            throw EngineError{QZ_MSG_DATABASE,
                              "copying records: " + Trimmed(PQerrorMessage(db_.Handle()))};
        }
        {
            // The COPY's own result carries errors in the data, such as a value the column type
            // refuses. Later results are cleared so the connection is ready.
            PgResult result(PQgetResult(db_.Handle()));
            while (PGresult* more = PQgetResult(db_.Handle())) PQclear(more);
            db_.Check(result.get(), PGRES_COMMAND_OK, "copying records");
        }
        LoadOutcome outcome;
        // The rows went straight into the table, so no duplicates are sought and the outcome is
        // empty.
        if (direct_) return outcome;
        const std::string& table = load_.table;
        const std::string columns = Joined(load_.columns);
        // Records whose ID is on the server or on an earlier line of the text, in line order.
        const std::string duplicates =
            "WITH ranked AS (SELECT qzline, C1, row_number() OVER (PARTITION BY C1 ORDER BY"
            " qzline) AS k FROM qzload) SELECT r.qzline, r.C1 FROM ranked r WHERE r.k > 1 OR"
            " EXISTS (SELECT 1 FROM " +
            table + " t WHERE t.C1 = r.C1)";
        // Sets every column but C1 from the proposed row. For {"C1", "C2", "C3"} this gives
        // "UPDATE SET C2 = excluded.C2, C3 = excluded.C3", and for C1 alone it gives "NOTHING".
        auto assignments = [](const std::vector<std::string>& names) {
            std::string list;
            for (const std::string& name : names) {
                if (name == "C1") continue;
                list += (list.empty() ? "" : ", ") + name + " = excluded." + name;
            }
            return list.empty() ? std::string("NOTHING") : "UPDATE SET " + list;
        };
        switch (load_.handling) {
            case kDupReject: {
                PgResult found = db_.Run(duplicates + " ORDER BY r.qzline");
                for (int i = 0; i < PQntuples(found.get()); ++i) {
                    outcome.existing.emplace_back(
                        std::atoi(PQgetvalue(found.get(), i, 0)),
                        std::strtoll(PQgetvalue(found.get(), i, 1), nullptr, 10));
                }
                // DISTINCT ON with ORDER BY C1, qzline keeps the first line of each ID. ON
                // CONFLICT skips IDs already in the table, so only new IDs are stored.
                db_.Run("INSERT INTO " + table + "(" + columns + ") SELECT DISTINCT ON (C1) " +
                        columns + " FROM qzload ORDER BY C1, qzline ON CONFLICT (C1) DO NOTHING");
                break;
            }
            case kDupNewId: {
                const std::string next = std::to_string(load_.nextId);
                db_.Run(
                    "WITH found AS (" + duplicates +
                        "), numbered AS (SELECT qzline, row_number() OVER (ORDER BY qzline) AS n"
                        " FROM found) UPDATE qzload l SET C1 = $1::BIGINT + n.n - 1 FROM numbered n"
                        " WHERE l.qzline = n.qzline",
                    {next.c_str()});
                // Records whose new ID is above this bound are dropped and counted in exhausted
                // instead of being stored.
                PgResult left = db_.Run("DELETE FROM qzload WHERE C1 > 999999999999999");
                outcome.exhausted = static_cast<size_t>(std::atoll(PQcmdTuples(left.get())));
                // After renumbering, every staged ID is new, so a plain insert stores them all.
                db_.Run("INSERT INTO " + table + "(" + columns + ") SELECT " + columns +
                        " FROM qzload");
                break;
            }
            // Replace assigns every column of the table, so a column that was not loaded takes
            // what the inserted row would get. Merge assigns only the loaded columns and keeps the
            // rest.
            case kDupReplace:
            case kDupMerge:
                // The last record of an ID in the text is the one that stays, as when each
                // replaces or merges into the one before.
                db_.Run(
                    "INSERT INTO " + table + "(" + columns + ") SELECT DISTINCT ON (C1) " +
                    columns + " FROM qzload ORDER BY C1, qzline DESC ON CONFLICT (C1) DO " +
                    assignments(load_.handling == kDupReplace ? load_.allColumns : load_.columns));
                break;
            default:
                // Thrown before the DROP, but the temporary table still goes with the transaction.
                throw EngineError{QZ_MSG_RECORD_OPTION,
                                  "option word " + std::to_string(load_.handling)};
        }
        // Dropped now rather than only at commit, so another load in the same transaction can
        // create qzload again.
        db_.Execute("DROP TABLE qzload");
        return outcome;
    }

  private:
    static constexpr size_t kBufferBytes = 1 << 20;

    // Checks a 1-based index against the column count and returns that column's NULL flag.
    char& Slot(int index) {
        if (index < 1 || static_cast<size_t>(index) > values_.size()) {
            throw EngineError{QZ_MSG_DATABASE, "binding: value " + std::to_string(index)};
        }
        return null_[static_cast<size_t>(index - 1)];
    }
    // Copies the clean runs of a value whole and escapes the bytes COPY's text format gives a
    // meaning; most values have none.
    void AppendEscaped(std::string_view value) {
        // For example the value a, tab, b is sent as "a\tb", and a backslash is sent as two
        // backslashes.
        const char* at = value.data();
        const char* const end = at + value.size();
        while (at < end) {
            const char* special = at;
            while (special < end && !kSpecial[static_cast<unsigned char>(*special)]) ++special;
            buffer_.append(at, static_cast<size_t>(special - at));
            if (special == end) break;
            buffer_ += '\\';
            switch (*special) {
                case '\t':
                    buffer_ += 't';
                    break;
                case '\n':
                    buffer_ += 'n';
                    break;
                case '\r':
                    buffer_ += 'r';
                    break;
                default:
                    buffer_ += '\\';
            }
            at = special + 1;
        }
    }
    // Built at compile time; true only for backslash, tab, newline and carriage return.
    static constexpr auto kSpecial = [] {
        std::array<bool, 256> special{};
        special['\\'] = special['\t'] = special['\n'] = special['\r'] = true;
        return special;
    }();

    void Set(int index, std::string_view value) {
        Slot(index) = false;
        values_[static_cast<size_t>(index - 1)].assign(value.data(), value.size());
    }
    void Flush() {
        if (buffer_.empty()) return;
        // PQputCopyData gives 1 when the data is queued. The cast to int holds because the buffer
        // stays near kBufferBytes.
        if (PQputCopyData(db_.Handle(), buffer_.data(), static_cast<int>(buffer_.size())) != 1) {
            throw EngineError{QZ_MSG_DATABASE,
                              "copying records: " + Trimmed(PQerrorMessage(db_.Handle()))};
        }
        buffer_.clear();
    }

    PostgresDatabase& db_;
    RecordLoad load_;
    bool direct_ = false, copying_ = false;
    std::vector<std::string> values_;
    std::vector<char> null_;
    std::string buffer_;
};

}  // namespace

// The loader starts its COPY on construction, so the caller must call Finish or destroy it before
// running anything else on this connection.
std::unique_ptr<RecordLoader> PostgresDatabase::LoadRecords(const RecordLoad& load) {
    return std::make_unique<PgRecordLoader>(*this, load);
}

std::unique_ptr<PostgresDatabase> PostgresDatabase::Connect(const std::string& conninfo,
                                                            int32_t port, const std::string* user,
                                                            const std::string* password,
                                                            const std::string& server,
                                                            Status& status) {
    // Keywords after dbname override the entry; connect_timeout and sslmode before it are only
    // defaults (TLS when the server offers it).
    // LATIN1 on the client side makes every byte a character, so texts of any encoding pass
    // through the server unchanged.
    std::vector<const char*> keys = {"connect_timeout", "sslmode", "dbname"};
    // values lines up with keys entry by entry, and both end with a null pair for libpq.
    std::vector<const char*> values = {"10", "prefer", conninfo.c_str()};
    // Declared outside the if, so its pointer stays valid until the connect call.
    const std::string portText = std::to_string(port);
    // A port of 0 leaves the port to the connection string or to libpq's default.
    if (port != 0) {
        keys.push_back("port");
        values.push_back(portText.c_str());
    }
    if (user) {
        keys.push_back("user");
        values.push_back(user->c_str());
    }
    if (password) {
        keys.push_back("password");
        values.push_back(password->c_str());
    }
    keys.push_back("client_encoding");
    values.push_back("LATIN1");
    keys.push_back("application_name");
    values.push_back("qzrpc60");
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The last argument makes libpq read the dbname value as a connection string whose own
    // keywords take part.
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn) {
        status.Add(kFatal, QZ_MSG_INTERNAL, "out of memory");
        return nullptr;
    }
    // Three messages: with no user given, libpq's default role failed; a failure after the server
    // asked for a password is a bad login; anything else is put down to the server or port.
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string reason = Trimmed(PQerrorMessage(conn));
        if (!user) {
            // Administration logs in as libpq's default role: say where that role and its
            // password come from, since nothing on the command line named them.
            const char* role = PQuser(conn);
            status.Error(QZ_MSG_LOGIN_FAILED,
                         "the PostgreSQL role \"" + std::string(role ? role : "") +
                             "\" (PGUSER, else the login name) on server " + server + ": " +
                             reason +
                             "; set PGUSER to a role that may administer the server and give "
                             "its password in PGPASSWORD or ~/.pgpass");
        } else if (PQconnectionUsedPassword(conn)) {
            status.Error(QZ_MSG_LOGIN_FAILED,
                         "user \"" + *user + "\" on server " + server + ": " + reason);
        } else {
            status.Error(QZ_MSG_SERVER_PORT, server + ": " + reason);
        }
        PQfinish(conn);
        return nullptr;
    }
    // Notices are ignored for the life of the connection.
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    std::unique_ptr<PostgresDatabase> db(new PostgresDatabase(conn));
    // A login is only as good as the check of its password: a role the PostgreSQL server lets
    // in unchecked (trust, peer) would log in with any password.
    if (password && !PQconnectionUsedPassword(conn)) {
        status.Error(QZ_MSG_LOGIN_FAILED,
                     "user \"" + (user ? *user : std::string()) + "\" on server " + server +
                         ": the PostgreSQL server let the role in without checking its password;"
                         " a login needs password authentication");
        // db is destroyed on return, which closes the connection.
        return nullptr;
    }
    bool superuser = false;
    try {
        // One round trip gives the database name, sets the search path to the engine's schema for
        // the whole session (the false of set_config), and reads whether the role is a superuser.
        PgResult setup = db->Run(
            "SELECT current_database(), set_config('search_path', $1, false),"
            " (SELECT rolsuper FROM pg_roles WHERE rolname = current_user)",
            {kPostgresSchema});
        db->database_ = PQgetvalue(setup.get(), 0, 0);
        superuser = PQgetvalue(setup.get(), 0, 2)[0] == 't';
    } catch (const EngineError& error) {
        status.Error(QZ_MSG_SERVER_DATABASE, server + ": " + error.appended);
        return nullptr;
    }
    // A superuser passes every right check of the server's roles; it administers the cluster,
    // and is never a login of a server.
    if (user && superuser) {
        // Only a named login is refused; the default role used when no user is given may be a
        // superuser.
        status.Error(QZ_MSG_LOGIN_FAILED, "user \"" + *user + "\" on server " + server +
                                              ": the role is a superuser of the PostgreSQL server,"
                                              " which cannot be a login of a server");
        return nullptr;
    }
    return db;
}

// Closes the connection, and with it the prepared statements and cursors it held.
PostgresDatabase::~PostgresDatabase() {
    PQfinish(conn_);
}

// A missing result counts as a fatal error. The thrown message is what was being done followed by
// the server's message, e.g. "committing: ...".
void PostgresDatabase::Check(const PGresult* result, ExecStatusType expected,
                             std::string_view what) const {
    ExecStatusType state = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (state == expected) return;
    std::string appended(what);
    appended += ": ";
    appended += ErrorOf(result, conn_);
    throw EngineError{QZ_MSG_DATABASE, appended};
}

// A null entry in params is sent as SQL NULL, and results come in text format.
PgResult PostgresDatabase::Run(const std::string& sql, const std::vector<const char*>& params) {
    PgResult result(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                 params.data(), nullptr, nullptr, 0));
    ExecStatusType state = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    Check(result.get(), state == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK,
          "running a statement");
    return result;
}

// Prepares each distinct SQL text once per connection; a second call with the same text returns
// the cached name without a round trip.
const std::string& PostgresDatabase::PreparedName(const std::string& sql, int parameters) {
    auto found = prepared_.find(sql);
    if (found != prepared_.end()) return found->second;
    std::string name = NextName("qzs");
    // The declared parameter count lets the server check the text against the number of values
    // bound later.
    PgResult result(PQprepare(conn_, name.c_str(), sql.c_str(), parameters, nullptr));
    Check(result.get(), PGRES_COMMAND_OK, "preparing a statement");
    return prepared_.emplace(sql, std::move(name)).first->second;
}

std::string PostgresDatabase::QuoteIdentifier(std::string_view name) const {
    // Escaping goes through the connection, so it follows the client encoding. The result must be
    // freed with PQfreemem, which happens after it is copied into text.
    char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
    if (!quoted) throw EngineError{QZ_MSG_DATABASE, Trimmed(PQerrorMessage(conn_))};
    std::string text = quoted;
    PQfreemem(quoted);
    return text;
}

std::string PostgresDatabase::QuoteLiteral(std::string_view value) const {
    char* quoted = PQescapeLiteral(conn_, value.data(), value.size());
    if (!quoted) throw EngineError{QZ_MSG_DATABASE, Trimmed(PQerrorMessage(conn_))};
    std::string text = quoted;
    PQfreemem(quoted);
    return text;
}

// Always the prepared form, so the whole result is held in memory.
std::unique_ptr<StatementBackend> PostgresDatabase::Prepare(std::string_view sql) {
    return std::make_unique<PgStatement>(*this, sql, false);
}

// A query without parameters streams through COPY; one with parameters, which COPY cannot take,
// goes through a cursor.
std::unique_ptr<StatementBackend> PostgresDatabase::PrepareLarge(std::string_view sql) {
    int parameters = 0;
    NumberPlaceholders(sql, parameters);
    if (parameters == 0) return std::make_unique<PgCopyOutStatement>(*this, sql);
    return std::make_unique<PgStatement>(*this, sql, true);
}

// PQexec accepts several statements separated by semicolons, which Begin and WriterLockSql rely
// on; the state checked is that of the last statement.
void PostgresDatabase::Execute(std::string_view sql) {
    PgResult result(PQexec(conn_, std::string(sql).c_str()));
    ExecStatusType state = result.get() ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    Check(result.get(), state == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK,
          "running a statement");
}

// Builds one script: an empty table for the lock, closed to the user role, and a SECURITY DEFINER
// function that refuses read-only transactions and takes an EXCLUSIVE lock on that table. Only the
// user role is granted execute. The lock lasts until the end of the transaction.
std::string PostgresDatabase::WriterLockSql() const {
    const std::string schema = QuoteIdentifier(kPostgresSchema);
    const std::string user = QuoteIdentifier(UserRole());
    return "CREATE TABLE IF NOT EXISTS " + schema + ".qzwriterlock (); REVOKE ALL ON " + schema +
           ".qzwriterlock FROM " + user + "; CREATE OR REPLACE FUNCTION " + schema +
           ".qzlockwriters() RETURNS void LANGUAGE plpgsql SECURITY"
           " DEFINER SET search_path = pg_catalog AS $$BEGIN IF"
           " current_setting('transaction_read_only')::boolean THEN RAISE EXCEPTION"
           " 'only a transaction that writes takes the writers lock'; END IF; LOCK TABLE " +
           schema + ".qzwriterlock IN EXCLUSIVE MODE; END$$; REVOKE ALL ON FUNCTION " + schema +
           ".qzlockwriters() FROM PUBLIC; GRANT EXECUTE ON FUNCTION " + schema +
           ".qzlockwriters() TO " + user;
}

void PostgresDatabase::Begin(bool write) {
    if (!write) {
        // Repeatable read gives a whole reading transaction one snapshot.
        Execute("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        return;
    }
    // Every lock a writer waits for, the writers' lock or a table that a user's own session locked,
    // is waited for a bounded time: nobody holds an import up for longer.
    const uint32_t seconds = WriterWaitSeconds();
    // lock_timeout is in milliseconds, so 30 seconds become 30000. SET LOCAL ends with the
    // transaction.
    std::string sql = "BEGIN; SET LOCAL lock_timeout = " + std::to_string(seconds * 1000) + "; ";
    // Within this transaction only, the administrator acts as the admin role.
    if (administrator_) sql += "SET LOCAL ROLE " + QuoteIdentifier(AdminRole()) + "; ";
    sql += kWriterLock;
    PgResult result(PQexec(conn_, sql.c_str()));
    // The writers' function does not exist. Only an administrator may create it, so any other
    // session falls through to the failure check below.
    if (StateOf(result.get()) == kUndefinedFunctionState && administrator_) {
        // A server made before writers took this lock: its administrator makes the lock, once,
        // and the write starts again.
        Rollback();
        // Made in a transaction of its own, which commits before the write begins again.
        PgResult made(PQexec(conn_, ("BEGIN; SET LOCAL ROLE " + QuoteIdentifier(AdminRole()) +
                                     "; " + WriterLockSql() + "; COMMIT")
                                        .c_str()));
        // Rolled back before Check throws, so the connection is not left inside the failed
        // transaction.
        if (PQresultStatus(made.get()) != PGRES_COMMAND_OK) Rollback();
        Check(made.get(), PGRES_COMMAND_OK, "making the writers' lock of a server made earlier");
        // The whole begin is sent again, now that the function exists.
        result = PgResult(PQexec(conn_, sql.c_str()));
    }
    // The lock was not obtained within the wait set above.
    if (StateOf(result.get()) == kLockTimeoutState) {
        Rollback();
        throw EngineError{QZ_MSG_DATABASE, "another writer kept the server for more than " +
                                               std::to_string(seconds) +
                                               " seconds; try again once it is done"};
    }
    // A failure is rolled back first, and Check then throws with the server's message.
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) Rollback();
    Check(result.get(), PGRES_TUPLES_OK, "starting to write");
}

void PostgresDatabase::Commit() {
    PgResult result(PQexec(conn_, "COMMIT"));
    Check(result.get(), PGRES_COMMAND_OK, "committing");
    // A transaction that failed earlier answers COMMIT with ROLLBACK.
    if (std::strcmp(PQcmdStatus(result.get()), "COMMIT") != 0) {
        // An aborted transaction answers COMMIT with the tag ROLLBACK and a success status, so
        // only the tag tells the two apart.
        throw EngineError{QZ_MSG_DATABASE, "committing: the transaction was rolled back"};
    }
}

// Does nothing outside a transaction. The result of ROLLBACK is discarded, so this never throws.
void PostgresDatabase::Rollback() noexcept {
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) return;
    PgResult result(PQexec(conn_, "ROLLBACK"));
}

std::string PostgresDatabase::TypeName(ColumnType type) const {
    switch (type) {
        case ColumnType::kKey:
            // A column generated by default as identity still accepts an explicit ID.
            return "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
        case ColumnType::kRequestId:
            return "BIGINT PRIMARY KEY";
        case ColumnType::kInteger:
            return "BIGINT";
        case ColumnType::kUnsigned:
            return "qzunsigned";
        case ColumnType::kReal:
            return "DOUBLE PRECISION";
        case ColumnType::kText:
            // Byte order, as SQLite compares and sorts.
            return "TEXT COLLATE \"C\"";
    }
    // Reached only for a value outside the enumeration.
    return "TEXT";
}

// InvalidOid marks a result column that is not a table column, which is never unsigned.
bool PostgresDatabase::IsUnsignedColumn(Oid table, int column) {
    return table != InvalidOid && unsignedColumns_.count({table, column}) > 0;
}

bool PostgresDatabase::QueryReadOnly(std::string_view sql, uint32_t maxRetrieve,
                                     uint32_t timeLimitSeconds, std::vector<QueryRow>& rows,
                                     uint32_t& matches, Status& status) {
    // Messages quote only the first 200 bytes of the statement.
    const std::string statement(sql.substr(0, 200));
    const uint32_t seconds = timeLimitSeconds ? timeLimitSeconds : kDefaultQuerySeconds;
    try {
        // Loaded once per connection and kept in unsignedColumns_ for every later query.
        if (!unsignedLoaded_) {
            // Columns of the unsigned domain are reported as unsigned, as SQLite reports those
            // declared UNSIGNED.
            PgResult columns =
                Run("SELECT a.attrelid, a.attnum FROM pg_attribute a JOIN pg_type t ON t.oid ="
                    " a.atttypid JOIN pg_namespace n ON n.oid = t.typnamespace WHERE t.typname ="
                    " 'qzunsigned' AND n.nspname = $1",
                    {kPostgresSchema});
            for (int i = 0; i < PQntuples(columns.get()); ++i) {
                unsignedColumns_.insert(
                    {static_cast<Oid>(std::strtoul(PQgetvalue(columns.get(), i, 0), nullptr, 10)),
                     std::atoi(PQgetvalue(columns.get(), i, 1))});
            }
            unsignedLoaded_ = true;
        }
        // Rolled back whatever happens: settings a statement changes go with the transaction.
        Execute("BEGIN READ ONLY; SET LOCAL statement_timeout = " +
                std::to_string(static_cast<uint64_t>(seconds) * 1000));
    } catch (const EngineError& error) {
        // Rolled back here so the connection is left outside a transaction.
        Rollback();
        status.Error(error.number, error.appended);
        return false;
    }
    // Rolled back, and session locks it took released: the connection may serve a later session.
    auto end = [this] {
        // Rollback ends the read-only transaction, and its statement_timeout with it.
        Rollback();
        // Advisory locks taken at session level outlive the transaction, so they are released
        // here.
        PgResult unlocked(PQexec(conn_, "SELECT pg_advisory_unlock_all()"));
    };
    // Clears any rows already gathered, so a failure returns no partial result.
    auto fail = [&](int32_t number, std::string appended) {
        end();
        rows.clear();
        matches = 0;
        status.Error(number, std::move(appended));
        return false;
    };
    std::string text(sql);
    // The empty name is the unnamed statement, which each later unnamed prepare replaces. Parse
    // errors surface here.
    PgResult prepared(PQprepare(conn_, "", text.c_str(), 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        std::string error = ErrorOf(prepared.get(), conn_);
        // Several statements in one text fail to prepare with a syntax error that mentions
        // multiple commands, and that case gets its own message.
        if (StateOf(prepared.get()) == kSyntaxState &&
            error.find("multiple commands") != std::string::npos) {
            return fail(QZ_MSG_SQL_SEVERAL, statement);
        }
        return fail(QZ_MSG_SQL_FAILED, error + ": " + statement);
    }
    // A statement that yields no rows (SET, DEALLOCATE, a transaction command) is no reading.
    PgResult described(PQdescribePrepared(conn_, ""));
    if (PQresultStatus(described.get()) != PGRES_COMMAND_OK) {
        return fail(QZ_MSG_SQL_FAILED, ErrorOf(described.get(), conn_) + ": " + statement);
    }
    // A statement with no result columns is taken as a write and refused.
    if (PQnfields(described.get()) == 0) return fail(QZ_MSG_SQL_WRITE, statement);
    if (!PQsendQueryPrepared(conn_, "", 0, nullptr, nullptr, nullptr, 0)) {
        return fail(QZ_MSG_SQL_FAILED, Trimmed(PQerrorMessage(conn_)) + ": " + statement);
    }
    // Each row then arrives as its own result, so rows beyond maxRetrieve are counted and dropped
    // without being held.
    PQsetSingleRowMode(conn_);
    std::string failure;
    // Every result is read up to the null that ends them, even after a failure, so the connection
    // is ready for the commands in end.
    int32_t failureNumber = 0;
    while (PGresult* raw = PQgetResult(conn_)) {
        PgResult result(raw);
        ExecStatusType state = PQresultStatus(raw);
        if (state == PGRES_SINGLE_TUPLE) {
            ++matches;
            // A maxRetrieve of 0 keeps every row. With a limit of 2 and 5 matching rows, matches
            // reaches 5 and rows holds 2.
            if (maxRetrieve != 0 && rows.size() >= maxRetrieve) continue;
            QueryRow row;
            int columns = PQnfields(raw);
            row.reserve(static_cast<size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                QueryValue value;
                Oid type = PQftype(raw, i);
                // A single-row result holds its row at index 0.
                if (PQgetisnull(raw, 0, i)) {
                    // NULL stays the empty value.
                } else if (IsIntegerType(type) || type == kBoolOid) {
                    // The column's table and position tell whether it belongs to the unsigned
                    // domain.
                    value = IntegerValue(IntegerOf(raw, 0, i),
                                         IsUnsignedColumn(PQftable(raw, i), PQftablecol(raw, i)));
                } else {
                    value.type = kText;
                    value.text.assign(PQgetvalue(raw, 0, i),
                                      static_cast<size_t>(PQgetlength(raw, 0, i)));
                }
                row.push_back(std::move(value));
            }
            rows.push_back(std::move(row));
        } else if (state != PGRES_TUPLES_OK && state != PGRES_COMMAND_OK && failure.empty()) {
            // Only the first failure is kept.
            std::string_view code = StateOf(raw);
            // The canceled state arrives when statement_timeout stops the query, and the read-only
            // state when it tries to write in the read-only transaction.
            failureNumber = code == kCanceledState   ? QZ_MSG_SQL_TIME_LIMIT
                            : code == kReadOnlyState ? QZ_MSG_SQL_WRITE
                                                     : QZ_MSG_SQL_FAILED;
            if (failureNumber == QZ_MSG_SQL_TIME_LIMIT) {
                failure = "after " + std::to_string(seconds) +
                          (seconds == 1 ? " second: " : " seconds: ") + statement;
            } else if (failureNumber == QZ_MSG_SQL_WRITE) {
                failure = statement;
            } else {
                failure = ErrorOf(raw, conn_) + ": " + statement;
            }
        }
    }
    if (!failure.empty()) return fail(failureNumber, failure);
    // Success rolls back too, so nothing the statement did is kept.
    end();
    return true;
}

}  // namespace qz::rpc
