// qzserver: creates and administers stand-in QZ System servers, each one SQLite database file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Password.h"
#include "ProcessSecrets.h"
#include "ProgressLine.h"
#include "QzEngine.h"
#include "QzServerAdmin.h"
#include "ServerDiff.h"

namespace {

// Parses the command line of the server administration tool and runs one command per invocation.
// main first keeps secrets out of core dumps, then dispatches on the first argument to a function
// that checks its own arguments. Mistakes are answered through Usage or WrongCount and failures
// through Fail, both with exit status 2. Commands that read or write objects open an administrator
// session with Open and report through its Status, while create, register, adduser, demo, sql and
// history call helpers of qz::platform and print their message. Import reads definition files
// whole through ImportText but hands record files to the session as a descriptor, with
// ProgressLine drawing progress on standard error.
const char kUsage[] =
    "usage: qzserver COMMAND ...\n"
    "\n"
    "Administers stand-in QZ System servers. Server NAME is the database file NAME.qzdb in\n"
    "$QZ_SERVER_DIR (default ~/.local/share/qz/servers), or else the PostgreSQL database its\n"
    "entry NAME.qzpg there names; the tool reaches that one as the role libpq's defaults name\n"
    "(PGUSER, PGPASSWORD, ~/.pgpass). Names are 1 to 64 of letters, digits, dots, hyphens and\n"
    "underscores, not starting with a dot.\n"
    "\n"
    "commands:\n"
    "  create NAME [--postgres CONNINFO] --port N --admin USER [--password-stdin]\n"
    "        create a server with one user; the password is asked for twice without echo, or\n"
    "        read as one line of standard input with --password-stdin. With --postgres the server\n"
    "        is laid out in the existing PostgreSQL database the libpq connection string\n"
    "        CONNINFO names (its role must be allowed to create roles), N is the PostgreSQL\n"
    "        port, USER becomes a login role, and the entry NAME.qzpg is written\n"
    "  register NAME --postgres CONNINFO\n"
    "        write only the entry NAME.qzpg of a server that exists in PostgreSQL\n"
    "  adduser NAME USER [--password-stdin]\n"
    "        add a user to a server; on a terminal the password is asked twice\n"
    "  demo NAME\n"
    "        load the service-desk demo: forms, workflow, menus, containers and records\n"
    "  sql NAME \"SELECT ...\" [--time-limit SECONDS]\n"
    "        run one read-only statement, stopped after SECONDS (1 to 3600, default 10);\n"
    "        rows as tab-separated values, NULL empty, and inside a value \\\\, \\t, \\n and\n"
    "        \\r for a backslash, tab, line feed and carriage return\n"
    "  ls NAME [KIND]\n"
    "        list the objects of every kind, or of one: forms, filters, activelinks, menus,\n"
    "        escalations, containers, applications, packinglists\n"
    "  export NAME KIND OBJECT\n"
    "        write an object's definition text to standard output; KIND is form, filter,\n"
    "        activelink, menu, escalation, container, application or records (or 1, 5, 6, 8,\n"
    "        9, 12, 16, 30)\n"
    "  import NAME FILE [OPTIONS]\n"
    "        import definition or record text (a file that begins with records is read in\n"
    "        pieces and holds records only); OPTIONS is the option word (default 1), the\n"
    "        sum of one word of each group that applies:\n"
    "          objects    1 replace existing objects\n"
    "          conflicts  16 display conflict error, 48 take no action, 32 replace with the\n"
    "                     new type; 64 keep fields that exist only on the server\n"
    "          records    2048 new IDs for all records, 128 reject duplicates, 256 new IDs\n"
    "                     for duplicates, 512 replace old records, 1024 update old records\n"
    "  history NAME\n"
    "        the server's install history, newest first: each install, recovery and rollback\n"
    "        with its setup, user, host, start, end, outcome, counts and folders\n"
    "  diff A B\n"
    "        compare two servers' forms, workflow, menus, containers and records, each\n"
    "        server's own name counting as equal to the other's; exit 0 when equal, 1 and\n"
    "        the differences otherwise\n"
    "\n"
    "  --version\n"
    "        print the program's version\n"
    "\n"
    "import and export show how far the records are on standard error: on a terminal one line\n"
    "per file, drawn again in place; elsewhere a line every 10 seconds and one when it ends.\n"
    "\n"
    "exit status: 0 success, 1 differences (diff), 2 usage or failure\n";

// Exit status 1 is kept for diff finding differences, so every failure returns 2.
constexpr int kExitFailure = 2;

// A newline is added only when the message lacks one, so messages that already end in one are not
// followed by a blank line.
int Fail(const std::string& message) {
    std::fprintf(stderr, "qzserver: %s%s", message.c_str(),
                 !message.empty() && message.back() == '\n' ? "" : "\n");
    return kExitFailure;
}

constexpr const char* kCommands =
    "use create, register, adduser, demo, sql, ls, export, import, history or diff";

// A command given wrongly is answered with what is wrong and that command's own usage line: the
// whole help printed instead would bury the mistake.
int Usage(const std::string& command, const std::string& mistake, const char* arguments) {
    std::fprintf(stderr, "qzserver: %s: %s; usage: qzserver %s %s (see qzserver --help)\n",
                 command.c_str(), mistake.c_str(), command.c_str(), arguments);
    return kExitFailure;
}

// For a command that takes from `least` to `most` arguments.
int WrongCount(const std::string& command, const std::vector<std::string>& args, size_t least,
               size_t most, const char* arguments) {
    // Below least, the answer is only missing arguments. Otherwise the argument named is the first
    // one past most: for register N --postgres C X, with most 3, it is args[3], X.
    return Usage(command,
                 args.size() < least
                     ? std::string("missing arguments")
                     : "unexpected \"" + args[std::min(most, args.size() - 1)] + "\"",
                 arguments);
}

// The terminal is asked without echo, and its echo comes back whatever ends the program there;
// otherwise standard input gives one line. A new password typed blind is asked twice, so that a
// typing slip does not become a password nobody knows.
bool ReadPassword(bool fromStdin, const std::string& prompt, std::string& password,
                  std::string& error) {
    std::optional<std::string> read;
    // Only an interactive standard input without --password-stdin counts as a terminal. A pipe or
    // file is read as one line even without the flag, and is not asked for twice.
    const bool terminal = !fromStdin && isatty(STDIN_FILENO);
    if (terminal) {
        read = qz::qzsetup::PromptPassword(prompt);
    } else {
        read = qz::qzsetup::ReadPasswordLine();
    }
    if (!read) {
        error = "no password given";
        return false;
    }
    if (terminal) {
        std::optional<std::string> again = qz::qzsetup::PromptPassword("Again, to confirm: ");
        // A failed second prompt counts as a mismatch. On a mismatch both copies are wiped; the
        // confirmation is always wiped, and on success the password is moved out for the caller to
        // wipe.
        const bool same = again && *again == *read;
        if (again) qz::WipeSecret(*again);
        if (!same) {
            qz::WipeSecret(*read);
            error = "the two passwords differ; nothing was changed";
            return false;
        }
    }
    password = std::move(*read);
    return true;
}

// Singular and plural words map to the same item; records is the one kind listed with a single
// word.
struct KindWord {
    const char* word;
    uint32_t item;
};
constexpr KindWord kKindWords[] = {
    {"form", qz::rpc::kItemForm},
    {"forms", qz::rpc::kItemForm},
    {"filter", qz::rpc::kItemFilter},
    {"filters", qz::rpc::kItemFilter},
    {"activelink", qz::rpc::kItemActiveLink},
    {"activelinks", qz::rpc::kItemActiveLink},
    {"menu", qz::rpc::kItemMenu},
    {"menus", qz::rpc::kItemMenu},
    {"escalation", qz::rpc::kItemEscalation},
    {"escalations", qz::rpc::kItemEscalation},
    {"container", qz::rpc::kItemContainer},
    {"containers", qz::rpc::kItemContainer},
    {"application", qz::rpc::kItemApplication},
    {"applications", qz::rpc::kItemApplication},
    {"records", qz::rpc::kItemRecords},
};

bool KindOf(const std::string& word, uint32_t& item) {
    for (const KindWord& kind : kKindWords) {
        // The decimal item number also matches, which is how the numbers in the usage text work as
        // kinds; the first entry with that item wins.
        if (word == kind.word || word == std::to_string(kind.item)) {
            item = kind.item;
            return true;
        }
    }
    return false;
}

std::unique_ptr<qz::rpc::Session> Open(const std::string& server, qz::rpc::Status& status) {
    // Every session this tool opens is an administrator session in the server directory
    // qz::platform names.
    return qz::rpc::Session::OpenAsAdministrator(qz::platform::ServerDirectory(), server, status);
}

int Create(const std::vector<std::string>& args) {
    std::string name, admin, conninfo;
    bool postgres = false;
    int port = 0;
    bool fromStdin = false;
    const char* usage = "NAME [--postgres CONNINFO] --port N --admin USER [--password-stdin]";
    if (args.empty()) return Usage("create", "missing arguments", usage);
    name = args[0];
    // Options come in any order after the name, and a repeated one overrides the earlier one. A
    // flag with no value after it falls through to the needs a value branch.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" && i + 1 < args.size()) {
            char* end = nullptr;
            long value = std::strtol(args[++i].c_str(), &end, 10);
            // An empty value or one with trailing characters fails: strtol leaves end on the first
            // unread character, and an empty string gives 0, which is below the range.
            if (*end || value < 1 || value > 65535)
                return Fail("--port needs a number from 1 to 65535");
            port = static_cast<int>(value);
        } else if (args[i] == "--admin" && i + 1 < args.size()) {
            admin = args[++i];
        } else if (args[i] == "--postgres" && i + 1 < args.size()) {
            postgres = true;
            conninfo = args[++i];
        } else if (args[i] == "--password-stdin") {
            fromStdin = true;
        } else if (args[i] == "--port" || args[i] == "--admin" || args[i] == "--postgres") {
            return Usage("create", args[i] + " needs a value", usage);
        } else {
            return Usage("create", "unknown argument \"" + args[i] + "\"", usage);
        }
    }
    // port stays 0 only when --port was not given, since any accepted value is at least 1.
    if (port == 0 || admin.empty()) return Fail("create needs --port N and --admin USER");
    std::string password, error;
    if (!ReadPassword(fromStdin, "Password of " + admin + " on " + name + ": ", password, error)) {
        return Fail(error);
    }
    auto result = postgres
                      ? qz::platform::CreatePostgresServer(name, conninfo, port, admin, password)
                      : qz::platform::CreateServer(name, port, admin, password);
    // The password is wiped whether or not creation worked.
    qz::WipeSecret(password);
    if (!result.ok) return Fail(result.message);
    std::printf("%s\n", result.message.c_str());
    return 0;
}

int Register(const std::vector<std::string>& args) {
    const char* usage = "NAME --postgres CONNINFO";
    // A three-word call with anything other than --postgres in the middle names that word instead
    // of giving a count message.
    if (args.size() == 3 && args[1] != "--postgres")
        return Usage("register", "unexpected \"" + args[1] + "\"", usage);
    if (args.size() != 3) return WrongCount("register", args, 3, 3, usage);
    // Only the entry is written here; no password is read and no session is opened.
    auto result = qz::platform::RegisterPostgresServer(args[0], args[2]);
    if (!result.ok) return Fail(result.message);
    std::printf("%s\n", result.message.c_str());
    return 0;
}

int AddUser(const std::vector<std::string>& args) {
    // Example: adduser N U X uses most 2 and names X, while adduser N U --password-stdin X uses
    // most 3 and also names X.
    if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "--password-stdin")) {
        const bool fromStdin = args.size() > 2 && args[2] == "--password-stdin";
        return WrongCount("adduser", args, 2, fromStdin ? 3 : 2, "NAME USER [--password-stdin]");
    }
    std::string password, error;
    // The flag is the only allowed third word, so three arguments mean the password comes from
    // standard input.
    if (!ReadPassword(args.size() == 3, "Password of " + args[1] + " on " + args[0] + ": ",
                      password, error)) {
        return Fail(error);
    }
    auto result = qz::platform::AddUser(args[0], args[1], password);
    qz::WipeSecret(password);
    if (!result.ok) return Fail(result.message);
    std::printf("%s\n", result.message.c_str());
    return 0;
}

int List(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return WrongCount("ls", args, 1, 2, "NAME [KIND]");
    struct Section {
        const char* title;
        const char* sql;
    };
    const Section sections[] = {
        {"forms",
         "SELECT name, CASE schemaType WHEN 1 THEN 'regular' WHEN 2 THEN 'join'"
         " ELSE 'type ' || schemaType END, schemaId FROM qzschema ORDER BY name"},
        {"filters",
         "SELECT name, CASE enable WHEN 1 THEN 'enabled' ELSE 'disabled' END"
         " FROM filter ORDER BY name"},
        {"activelinks",
         "SELECT name, CASE enable WHEN 1 THEN 'enabled' ELSE 'disabled' END"
         " FROM actlink ORDER BY name"},
        {"escalations",
         "SELECT name, CASE enable WHEN 1 THEN 'enabled' ELSE 'disabled' END"
         " FROM escalation ORDER BY name"},
        {"menus", "SELECT name, '' FROM charmenu ORDER BY name"},
        {"applications",
         "SELECT name, label FROM qzcontainer WHERE containerType = 2 ORDER BY name"},
        {"packinglists",
         "SELECT name, label FROM qzcontainer WHERE containerType = 3 ORDER BY name"},
        {"containers", "SELECT name, 'type ' || containerType FROM qzcontainer ORDER BY name"},
    };
    // A kind is accepted as a section title or as its singular, which is the same test the loop
    // below uses to pick sections.
    if (args.size() == 2 &&
        std::none_of(std::begin(sections), std::end(sections), [&](const Section& section) {
            return args[1] == section.title || args[1] + "s" == section.title;
        })) {
        return Fail("unknown kind \"" + args[1] +
                    "\": use forms, filters, activelinks, escalations, menus, applications, "
                    "packinglists or containers");
    }
    qz::rpc::Status status;
    auto session = Open(args[0], status);
    if (!session) return Fail(status.Describe());
    for (const Section& section : sections) {
        std::string title = section.title;
        if (args.size() == 2 && args[1] != title && args[1] + "s" != title) continue;
        // The containers query lists every container type, so a full listing leaves it out rather
        // than repeat the applications and packing lists; it is shown only when asked for by name.
        if (args.size() == 1 && title == "containers") continue;
        std::vector<qz::rpc::QueryRow> rows;
        uint32_t matches = 0;
        // The first failing section query ends the command with status 2, after the earlier
        // sections have already printed.
        if (!session->QuerySql(section.sql, 0, rows, matches, status))
            return Fail(status.Describe());
        std::printf("%s (%zu)\n", section.title, rows.size());
        for (const auto& row : rows) {
            std::string extra = row[1].text;
            if (title == "forms" && extra == "regular") {
                // The form's table is named by its number alone: no text of the server's
                // enters the statement.
                std::vector<qz::rpc::QueryRow> count;
                if (session->QuerySql("SELECT count(*) FROM T" + std::to_string(row[2].integer), 0,
                                      count, matches, status) &&
                    !count.empty()) {
                    // When the count query fails or returns no row, this is skipped and only the
                    // form type is shown.
                    extra += ", " + std::to_string(count[0][0].integer) + " records";
                }
            }
            // Rows with an empty second value, as every menu has, print without a tab.
            std::printf("  %s%s%s\n", row[0].text.c_str(), extra.empty() ? "" : "\t",
                        extra.c_str());
        }
    }
    return 0;
}

int Export(const std::vector<std::string>& args) {
    uint32_t kind = 0;
    if (args.size() != 3) return WrongCount("export", args, 3, 3, "NAME KIND OBJECT");
    if (!KindOf(args[1], kind)) {
        return Fail("unknown kind \"" + args[1] +
                    "\": use form, filter, activelink, menu, escalation, container, application "
                    "or records (or 1, 5, 6, 8, 9, 12, 16, 30)");
    }
    qz::rpc::Status status;
    auto session = Open(args[0], status);
    if (!session) return Fail(status.Describe());
    std::string text;
    // The count goes to standard error: standard output is the text.
    qz::tools::ProgressLine progress(qz::tools::StandardError());
    // Progress reaches progress through its Report member, so the export's count is drawn on
    // standard error while the text builds in memory.
    session->SetProgress({&qz::tools::ProgressLine::Report, &progress});
    progress.Begin(args[2]);
    if (!session->ExportDefinitions({qz::rpc::Item{kind, args[2]}}, text, status)) {
        progress.Abandon();
        return Fail(status.Describe());
    }
    // The progress line ends before the text is written, and warnings left in status go to
    // standard error after it, so standard output carries only the text.
    progress.End();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!status.Entries().empty()) std::fputs(status.Describe().c_str(), stderr);
    return 0;
}

// A definition or record file read whole, with every CR LF made LF (files written through text
// streams end their lines in CR LF). It is read piece by piece straight into one block mapped at
// the file's size, and each piece has its CR LF folded in place while it is still in the cache: a
// file of records is held once, and copied only by the kernel.
class ImportText {
  public:
    ImportText() = default;
    ImportText(const ImportText&) = delete;
    ImportText& operator=(const ImportText&) = delete;
    // The block is unmapped on destruction, so the data behind View lives only as long as this
    // object.
    ~ImportText() { Release(); }

    bool Read(const std::string& path, std::string& error) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        struct stat status {};
        bool ok = fstat(fd, &status) == 0;
        // A failed fstat skips the reads and ends in cannot read; a known size maps the block
        // once, rounded up by Grow.
        if (ok && status.st_size > 0) ok = Grow(static_cast<size_t>(status.st_size));
        // A file that grows while it is read (or reports no size) is read on; whether it has
        // more is asked of a small probe, so that a file read to its size is not copied.
        while (ok) {
            char probe[4096];
            size_t at = size_ + (crHeld_ ? 1 : 0);  // a held CR keeps its byte until decided
            // full is true when the block has no room left, which is so from the start for an
            // empty or sizeless file, whose allocated_ is 0. Example: a 2 MiB file with no CR
            // fills its block exactly; the probe read then returns 0 and the loop ends with no
            // growth and no copy.
            bool full = at == allocated_;
            char* into = full ? probe : data_ + at;
            ssize_t got = read(fd, into, full ? sizeof probe : std::min(kPiece, allocated_ - at));
            // An interrupted read is retried; any other error ends the loop with ok false.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            if (full) {
                // The block grows by half, and at least by the probe's size: a full 2 MiB block
                // asks for 3 MiB, which Grow rounds up to 4 MiB.
                if (!Grow(std::max(allocated_ + allocated_ / 2, at + sizeof probe))) {
                    ok = false;
                    break;
                }
                std::memcpy(data_ + at, probe, static_cast<size_t>(got));
            }
            // Fold compacts the bytes just read at at down to size_, so after every piece the text
            // is contiguous at the front of the block.
            Fold(at, static_cast<size_t>(got));
        }
        close(fd);
        if (!ok) {
            // outOfMemory_ is set only by a failed mapping. Read and fstat errors give cannot read
            // without the system's reason.
            error = (outOfMemory_ ? "not enough memory to read " : "cannot read ") + path;
            return false;
        }
        if (crHeld_) data_[size_++] = '\r';  // a CR at the very end is no line end
        return true;
    }
    std::string_view View() const { return {data_, size_}; }

  private:
    // Each direct read asks for at most this much, and less when the block has less room left.
    static constexpr size_t kPiece = 256 * 1024;

    // The block is mapped whole and asked for huge pages: a file of records is hundreds of
    // megabytes, and faulting it in 4 KiB at a time costs more than reading it.
    bool Grow(size_t capacity) {
        constexpr size_t kHugePage = 2 * 1024 * 1024;
        // Capacity is rounded up to a whole number of 2 MiB pages, so 3,000,000 bytes map
        // 4,194,304.
        capacity = (capacity + kHugePage - 1) / kHugePage * kHugePage;
        void* bigger =
            mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bigger == MAP_FAILED) {
            outOfMemory_ = true;
            return false;
        }
        madvise(bigger, capacity, MADV_HUGEPAGE);  // only a wish: 4 KiB pages do as well
        // The old text and a held CR's reserved slot are copied before the old block is unmapped;
        // the first Grow has nothing to copy.
        if (size_ || crHeld_) std::memcpy(bigger, data_, size_ + (crHeld_ ? 1 : 0));
        Release();
        data_ = static_cast<char*>(bigger);
        allocated_ = capacity;
        return true;
    }
    void Release() {
        // allocated_ is left unchanged, because Grow sets it right after this and the destructor
        // needs it only while data_ is set.
        if (data_) munmap(data_, allocated_);
        data_ = nullptr;
    }

    // Folds the length bytes just read at from onto the end of the text. A CR that ends a piece
    // is held: the next piece tells whether it begins a CR LF.
    void Fold(size_t from, size_t length) {
        char* text = data_;
        // size_ is never past from, since from is size_ plus at most the held slot. Text therefore
        // only moves toward the front, and memmove handles the overlap.
        size_t end = from + length;
        if (crHeld_) {
            crHeld_ = false;
            // The held CR is written into its reserved slot unless this piece opens with LF; in
            // that case the loop below moves the LF into that slot.
            if (text[from] != '\n') text[size_++] = '\r';
        }
        while (from < end) {
            const void* found = std::memchr(text + from, '\r', end - from);
            // run is the number of bytes up to the next CR or the piece's end. Example: "a\r\nb"
            // from 0 keeps "a", drops the CR before the LF, then moves "\nb" down by one, leaving
            // "a\nb".
            size_t run = (found ? static_cast<const char*>(found) - text : end) - from;
            if (size_ != from) std::memmove(text + size_, text + from, run);
            size_ += run;
            from += run;
            if (from == end) break;
            // A CR as the piece's last byte is not written yet: its slot at size_ stays reserved,
            // and the next read starts one byte past it.
            if (from + 1 == end) {
                crHeld_ = true;
                break;
            }
            if (text[from + 1] != '\n') text[size_++] = '\r';  // a lone CR stays
            ++from;
        }
    }

    char* data_ = nullptr;
    // size_ is the folded text's length and allocated_ the mapped capacity.
    size_t size_ = 0, allocated_ = 0;
    // crHeld_ marks a CR whose fate waits on the next byte; outOfMemory_ only chooses the error
    // message.
    bool crHeld_ = false, outOfMemory_ = false;
};

// Whether the file's first object is records: such a file is a data file, imported as it is
// read, however large.
std::optional<bool> HoldsRecords(const std::string& path) {
    // Binary mode keeps CR bytes, which the loop strips along with the LF. Only a failed open
    // gives nullopt, leaving errno for the caller.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    char line[64];
    bool records = false;
    // Lines longer than 63 characters arrive in chunks and the first chunk decides, so such a line
    // never counts as the marker.
    while (std::fgets(line, sizeof line, file)) {
        std::string_view text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        // Blank and # lines are skipped, and the first other line decides; leading spaces keep it
        // from matching. An empty file, or one holding only comments, is not records.
        if (text.empty() || text.front() == '#') continue;
        records = text == "begin records";
        break;
    }
    std::fclose(file);
    return records;
}

int Import(const std::vector<std::string>& args) {
    if (args.size() < 2 || args.size() > 3)
        return WrongCount("import", args, 2, 3, "NAME FILE [OPTIONS]");
    uint32_t options = qz::rpc::kImportReplace;
    if (args.size() == 3) {
        char* end = nullptr;
        // Any decimal number is taken as the option word, without checking its groups.
        options = static_cast<uint32_t>(std::strtoul(args[2].c_str(), &end, 10));
        // An empty value is refused on its own test, because strtoul then leaves end at the start,
        // on the terminator.
        if (*end || args[2].empty())
            return Fail("OPTIONS must be an option word, a number (see qzserver --help)");
    }
    qz::tools::ProgressLine progress(qz::tools::StandardError());
    const size_t slash = args[1].find_last_of('/');
    // The progress line names the file by its last path component.
    progress.Begin(slash == std::string::npos ? args[1] : args[1].substr(slash + 1));
    std::optional<bool> records = HoldsRecords(args[1]);
    if (!records) {
        // errno is saved before Abandon, which may change it.
        const int error = errno;
        progress.Abandon();
        return Fail("cannot read " + args[1] + ": " + std::strerror(error));
    }
    ImportText file;
    std::string error;
    // A definition file is read whole before the session is opened; a records file is left for the
    // session to read.
    if (!*records && !file.Read(args[1], error)) {
        progress.Abandon();
        return Fail(error);
    }
    qz::rpc::Status status;
    auto session = Open(args[0], status);
    if (!session) {
        progress.Abandon();
        return Fail(status.Describe());
    }
    session->SetProgress({&qz::tools::ProgressLine::Report, &progress});
    bool ok = false;
    if (*records) {
        // The file is opened again as a descriptor, and the session reads the records from it as
        // it imports them.
        int fd = open(args[1].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            progress.Abandon();
            return Fail("cannot open " + args[1]);
        }
        std::vector<qz::rpc::RejectedRecord> rejected;
        ok = session->ImportDataFile(fd, std::nullopt, "", nullptr, options, rejected, status);
        close(fd);
    } else {
        ok = session->ImportDefinitions(nullptr, file.View(), options, status);
    }
    // Refused duplicates still went through every record: the count is shown with the refusal.
    if (ok || progress.Finished()) {
        progress.End();
    } else {
        progress.Abandon();
    }
    // Entries left in status, warnings or errors, are printed whether or not the import worked.
    if (!status.Entries().empty()) std::fputs(status.Describe().c_str(), stderr);
    if (!ok) return kExitFailure;
    std::printf("imported %s into %s\n", args[1].c_str(), args[0].c_str());
    return 0;
}

int Sql(const std::vector<std::string>& args) {
    unsigned seconds = qz::platform::kSqlTimeLimitSeconds;
    // Only the form NAME STATEMENT --time-limit SECONDS takes a limit. The flag without its value
    // gets the range message rather than a count error.
    if (args.size() == 4 && args[2] == "--time-limit") {
        char* end = nullptr;
        long value = std::strtol(args[3].c_str(), &end, 10);
        if (args[3].empty() || *end || value < 1 || value > 3600)
            return Fail("--time-limit needs a number of seconds from 1 to 3600");
        seconds = static_cast<unsigned>(value);
    } else if (args.size() == 3 && args[2] == "--time-limit") {
        return Fail("--time-limit needs a number of seconds from 1 to 3600");
    } else if (args.size() != 2) {
        // Any other count lands here: for sql N S X, X is the word named.
        return WrongCount("sql", args, 2, 2, "NAME \"SELECT ...\" [--time-limit SECONDS]");
    }
    std::string rows;
    auto result = qz::platform::RunSql(args[0], args[1], rows, seconds);
    if (!result.ok) return Fail(result.message);
    std::fwrite(rows.data(), 1, rows.size(), stdout);
    return 0;
}

std::string UtcText(const std::string& seconds) {
    // A value that is not a number parses as 0 and, like any other non-positive time, gives an
    // empty text, which History treats as unset.
    std::time_t time = static_cast<std::time_t>(std::atoll(seconds.c_str()));
    if (time <= 0) return "";
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    // The 23 characters of this format fit the 32-byte buffer.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

int History(const std::vector<std::string>& args) {
    if (args.size() != 1) return WrongCount("history", args, 1, 1, "NAME");
    std::string rows;
    qz::platform::AdminResult result =
        qz::platform::RunSql(args[0],
                             "SELECT started, operation, setupTitle, container, userName, host,"
                             " outcome, ended, objects, records, backupFolder, rejectedFolder"
                             " FROM qzhistory ORDER BY entryId DESC",
                             rows);
    if (!result.ok) {
        // A server no installer has reached has no history yet.
        if (result.message.find("qzhistory") != std::string::npos) {
            std::printf("no install has been recorded on %s\n", args[0].c_str());
            return 0;
        }
        return Fail(result.message);
    }
    // With no rows the message is printed and the loop below does nothing.
    if (rows.empty()) std::printf("no install has been recorded on %s\n", args[0].c_str());
    size_t start = 0;
    while (start < rows.size()) {
        size_t end = rows.find('\n', start);
        std::string line = rows.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> values;
        size_t from = 0;
        // Values are split at every tab, and empty ones are kept. resize then pads a short row to
        // the 12 selected columns so that each index below exists.
        for (size_t tab = line.find('\t');; tab = line.find('\t', from)) {
            values.push_back(line.substr(from, tab == std::string::npos ? tab : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        values.resize(12);
        std::string text = UtcText(values[0]) + "  " + values[1] + "  \"" + values[2] + "\"";
        if (!values[3].empty()) text += " (" + values[3] + ")";
        text += "  by " + values[4] + " on host " + values[5] + "  " +
                (values[6].empty() ? std::string("did not end") : values[6]);
        if (!UtcText(values[7]).empty()) text += " at " + UtcText(values[7]);
        text += "  " + values[8] + " objects, " + values[9] + " records";
        if (!values[10].empty()) text += "\n    backup: " + values[10];
        if (!values[11].empty()) text += "\n    rejected: " + values[11];
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

int Diff(const std::vector<std::string>& args) {
    if (args.size() != 2) return WrongCount("diff", args, 2, 2, "A B");
    qz::rpc::Status status;
    auto a = Open(args[0], status);
    // B is opened only after A succeeds, so status describes the first server that failed to open.
    auto b = a ? Open(args[1], status) : nullptr;
    if (!a || !b) return Fail(status.Describe());
    std::string report;
    if (!qz::qzserver::DiffServers(*a, *b, report, status)) return Fail(status.Describe());
    if (report.empty()) {
        std::printf("servers %s and %s hold the same objects and records\n", args[0].c_str(),
                    args[1].c_str());
        return 0;
    }
    std::fputs(report.c_str(), stdout);
    // Exit 1 marks differences, distinct from the failure status 2.
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Dump protection comes first, before any command can read a password; if it cannot be set, no
    // command runs.
    if (!qz::KeepSecretsOutOfDumps())
        return Fail(std::string("cannot keep passwords out of core dumps: ") +
                    std::strerror(errno));
    if (argc < 2) return Fail(std::string("no command: ") + kCommands + " (see qzserver --help)");
    std::string command = argv[1];
    // args holds every word after the command word, and each command checks them itself.
    std::vector<std::string> args(argv + 2, argv + argc);
    // Help and version are answered before dispatch and ignore any further arguments.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("qzserver %s\n", QZ_TOOLS_VERSION);
        return 0;
    }
    if (command == "create") return Create(args);
    if (command == "register") return Register(args);
    if (command == "adduser") return AddUser(args);
    if (command == "demo") {
        // demo takes exactly the server name.
        if (args.size() != 1) return WrongCount("demo", args, 1, 1, "NAME");
        auto result = qz::platform::LoadDemoContent(args[0]);
        if (!result.ok) return Fail(result.message);
        std::printf("%s\n", result.message.c_str());
        return 0;
    }
    if (command == "sql") return Sql(args);
    if (command == "ls") return List(args);
    if (command == "export") return Export(args);
    if (command == "import") return Import(args);
    if (command == "diff") return Diff(args);
    if (command == "history") return History(args);
    // A command word that matches none of the names above fails with the list of commands.
    return Fail("unknown command \"" + command + "\": " + kCommands + " (see qzserver --help)");
}
