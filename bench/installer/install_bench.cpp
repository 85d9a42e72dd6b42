// Creates and installs a packing-list setup that carries N records of one form. End to end, the
// `qzsetup create` and `qzsetup install` programs (each a process that logs in, as a user runs
// them) are timed against moving the same form's table with the sqlite3 program (`.dump` of the
// source, loaded into a new database), interleaved, medians of wall and CPU time; both sides' rows
// are compared with the source's. In process, it also prints the install's peak memory against
// the largest data file beside one bare client import call, and the fixed cost of the steps (the
// same setup without data).
//   bench_installer [--records N] [--form NAME]
//   (QZ_BENCH_ROUNDS: rounds; default 7, and 3 from 500,000 records)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <iostream>

#include <sqlite3.h>

#include "InstallPipeline.h"
#include "ServerFixture.h"
#include "bench_support.h"

namespace fs = std::filesystem;
using namespace qz::testing;
using Clock = std::chrono::steady_clock;

// Every heap allocation of the process passes through here, so the bench can tell the peak of live
// heap bytes during one phase: process-wide peaks are dominated by the stand-in server's argon2id
// password check, which takes 64 MiB at every login.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<long> liveHeap{0};
std::atomic<long> peakHeap{0};

void Count(long bytes) {
    long now = liveHeap.fetch_add(bytes) + bytes;
    long peak = peakHeap.load();
    while (now > peak && !peakHeap.compare_exchange_weak(peak, now)) {
    }
}

// Starts a phase: its peak is measured from the heap's present size.
long StartHeapPhase() {
    peakHeap = liveHeap.load();
    return liveHeap.load();
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
    void* pointer = __libc_malloc(size);
    if (pointer) Count(static_cast<long>(malloc_usable_size(pointer)));
    return pointer;
}
void* calloc(size_t count, size_t size) {
    void* pointer = __libc_calloc(count, size);
    if (pointer) Count(static_cast<long>(malloc_usable_size(pointer)));
    return pointer;
}
void* realloc(void* pointer, size_t size) {
    long before = pointer ? static_cast<long>(malloc_usable_size(pointer)) : 0;
    void* moved = __libc_realloc(pointer, size);
    if (moved)
        Count(static_cast<long>(malloc_usable_size(moved)) - before);
    else if (size == 0)
        Count(-before);
    return moved;
}
// Large files are read into storage aligned to huge pages.
void* aligned_alloc(size_t alignment, size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    if (pointer) Count(static_cast<long>(malloc_usable_size(pointer)));
    return pointer;
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return ENOMEM;
    Count(static_cast<long>(malloc_usable_size(pointer)));
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    if (pointer) Count(-static_cast<long>(malloc_usable_size(pointer)));
    __libc_free(pointer);
}
}

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
long StatusKilobytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, std::strlen(key), key) == 0 && line[std::strlen(key)] == ':') {
            return std::stol(line.substr(std::strlen(key) + 1));
        }
    }
    return 0;
}

struct Measured {
    double seconds = 0;
    long baselineBytes = 0;   // resident before the work
    long peakBytes = 0;       // highest resident during the work
    long heapPhaseBytes = 0;  // peak live heap of the phase the work marked, above its start
};

// Set by the measured work: the heap's size when its phase of interest began.
long heapPhaseStart = -1;

// Runs work in a child process, so that its peak memory is measured from its own start: the peak
// mark is reset right before the work.
template <typename Work>
Measured InChild(Work work) {
    int channel[2];
    if (pipe(channel) != 0) throw std::runtime_error("no pipe");
    Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        long numbers[3] = {StatusKilobytes("VmRSS"), 0, 0};
        int status = work();
        numbers[1] = StatusKilobytes("VmHWM");
        numbers[2] = heapPhaseStart < 0 ? 0 : peakHeap.load() - heapPhaseStart;
        if (write(channel[1], numbers, sizeof numbers) != sizeof numbers) status = 1;
        std::fflush(nullptr);
        _exit(status);
    }
    close(channel[1]);
    long numbers[3] = {0, 0, 0};
    ssize_t got = read(channel[0], numbers, sizeof numbers);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Measured measured;
    measured.seconds = Seconds(start);
    if (got != sizeof numbers || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measured child failed");
    }
    measured.baselineBytes = numbers[0] * 1024;
    measured.peakBytes = numbers[1] * 1024;
    measured.heapPhaseBytes = numbers[2];
    return measured;
}

// The whole output of a finished program's run, or "" when it failed.
std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

// Rows of a read-only statement on a server, with time for a million of them on a busy machine.
std::string AllRows(const std::string& server, const std::string& sql) {
    std::string rows;
    qz::platform::AdminResult run = qz::platform::RunSql(server, sql, rows, 3600);
    if (!run.ok) throw std::runtime_error("SQL on " + server + " failed: " + run.message);
    return rows;
}

// End to end through the programs a user runs: `qzsetup create` from the source, then `qzsetup
// install` into a target made afresh (not timed); the setup folder is removed after each round.
struct ProgramRun {
    std::string packingList, form, programFolder, passwordFile, work;
    bool withData = true;

    qzbench::Sample operator()(bool* ok) const {
        CreateServer("bench_target", 3030, "Bench", "bench-secret");
        std::vector<std::string> create = {QZ_SETUP_PROGRAM,   "create",        "--server",
                                           "bench_source",     "--port",        "2020",
                                           "--user",           "Bench",         "--password-stdin",
                                           "--packing-list",   packingList,     "--target-server",
                                           "bench_target",     "--target-port", "3030",
                                           "--target-user",    "Bench",         "--replace",
                                           "--program-folder", programFolder,   "--yes"};
        if (withData) {
            create.push_back("--data");
            create.push_back("1:" + form);
        }
        const std::string createOut = work + "/create.out";
        bool created = false, installed = false;
        qzbench::Sample made = qzbench::TimeProgram(create, createOut, &created, passwordFile);
        const std::string setup = LastLine(createOut);
        qzbench::Sample install{};
        if (created && !setup.empty()) {
            install = qzbench::TimeProgram({QZ_SETUP_PROGRAM, "install", setup, "--password-stdin"},
                                           work + "/install.out", &installed, passwordFile);
        }
        *ok = created && installed;
        if (!setup.empty()) fs::remove_all(setup);
        return {made.wall + install.wall, made.cpu + install.cpu,
                std::max(made.peak_kilobytes, install.peak_kilobytes)};
    }
};

// Whether the table `table` of `loaded` holds exactly the rows of the same table of `source`.
bool SameTable(const fs::path& loaded, const fs::path& source, const std::string& table) {
    sqlite3* db = nullptr;
    bool same = false;
    if (sqlite3_open_v2(loaded.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        const std::string sql =
            "ATTACH '" + source.string() + "' AS src; SELECT (SELECT COUNT(*) FROM " + table +
            ") = (SELECT COUNT(*) FROM src." + table + ") AND NOT EXISTS (SELECT * FROM " + table +
            " EXCEPT SELECT * FROM src." + table + ")";
        sqlite3_exec(
            db, sql.c_str(),
            [](void* out, int, char** values, char**) {
                *static_cast<bool*>(out) = values[0] && std::string(values[0]) == "1";
                return 0;
            },
            &same, nullptr);
    }
    sqlite3_close(db);
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    int wanted = 100000;
    std::string form = "User";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--records") wanted = std::stoi(argv[i + 1]);
        if (option == "--form") form = argv[i + 1];
    }
    // The creator copies the built runtime files into each setup, as it does for a user.
    setenv("QZ_BIN_DIR", fs::path(QZ_SETUP_PROGRAM).parent_path().c_str(), 0);
    try {
        CreateServer("bench_source", 2020, "Bench", "bench-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent("bench_source");
        if (!loaded.ok) throw std::runtime_error(loaded.message);
        GrowRecords("bench_source", 2020, "Bench", "bench-secret", form, wanted);
        const int records = RecordCount("bench_source", form);
        std::string packingList = Lines(Sql("bench_source", kLargestPackingList))[0];

        qz::SetupRequest request;
        request.containerName = packingList;
        request.dataRows.push_back({form, '1'});
        request.targetServer = "bench_target";
        request.targetUser = "Bench";
        request.replaceObjects = 1;
        Clock::time_point start = Clock::now();
        std::string setup = BuildSetup(request, "bench_source", 2020, "Bench", "bench-secret");
        double createSeconds = Seconds(start);

        uintmax_t largest = 0;
        std::string dataFile;
        for (const auto& entry : fs::directory_iterator(setup + "data")) {
            if (entry.file_size() > largest) {
                largest = entry.file_size();
                dataFile = entry.path();
            }
        }

        CreateServer("bench_target", 3030, "Bench", "bench-secret");
        Measured install = InChild([&] {
            qz::installer::RecordingInstallerWindow window;
            // The data phase: from the first "Preparing to import data...." to the end.
            window.onCall = [](const std::string& call) {
                if (heapPhaseStart < 0 && call == "status Preparing to import data....") {
                    heapPhaseStart = StartHeapPhase();
                }
            };
            qz::installer::InstallOutcome outcome =
                InstallSetup(setup, {"bench_target", "3030", "Bench", "bench-secret"}, window);
            if (outcome != qz::installer::InstallOutcome::Finished) {
                std::cerr << window.messageLog;
                return 1;
            }
            return 0;
        });
        if (RecordCount("bench_target", form) != records) {
            throw std::runtime_error("the target did not receive every record");
        }

        // The install gives every record a new request ID (the setup's data option 1), after the
        // target's own records: the rest of each row must be the same, in the same order.
        const std::string table = FormTable("bench_source", form);
        std::string columns;
        {
            const std::string create =
                Sql("bench_source", "SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
            for (size_t at = create.find('('); at != std::string::npos;
                 at = create.find(", C", at + 1)) {
                size_t start = create.find('C', at), end = start;
                while (end + 1 < create.size() &&
                       std::isdigit(static_cast<unsigned char>(create[end + 1])))
                    ++end;
                std::string column = create.substr(start, end - start + 1);
                if (column != "C1") columns += (columns.empty() ? "" : ", ") + column;
            }
        }
        const std::string rows = "SELECT " + columns + " FROM " + table +
                                 " ORDER BY C1 DESC LIMIT " + std::to_string(records);
        const bool same =
            !columns.empty() && AllRows("bench_target", rows) == AllRows("bench_source", rows);
        // The fixed cost of reaching a server: a login and the probe query, nothing imported. The
        // stand-in checks the password with argon2id, which takes its own memory on every login.
        Measured login = InChild([&] {
            ApiControl control{};
            ApiStatusList status{};
            LogIn(control, status, "bench_target", 3030, "Bench", "bench-secret");
            qz::QueryResult probe;
            qz::RunQuery(control, "SELECT schemaId FROM qzschema", probe);
            ApiFreeStatusList(&status, 0);
            return probe.RowCount() > 0 ? 0 : 1;
        });

        // The peer: the same data file through one bare client call on a fresh target.
        CreateServer("bench_peer", 4040, "Bench", "bench-secret");
        Measured peer = InChild([&] {
            ApiControl control{};
            ApiStatusList status{};
            LogIn(control, status, "bench_peer", 4040, "Bench", "bench-secret");
            std::string text = ReadBytes(setup + "struct/formsregular.def");
            ApiImportDefinitions(&control, nullptr, text.c_str(), API_IMPORT_REPLACE, &status);
            ApiFreeStatusList(&status, 0);
            heapPhaseStart = StartHeapPhase();
            text = ReadBytes(dataFile);
            ApiExportItem item{};
            item.itemType = API_ITEM_RECORDS;
            std::snprintf(item.itemName, sizeof item.itemName, "%s", form.c_str());
            ApiExportItemList items{1, &item};
            ApiImportDefinitions(&control, &items, text.c_str(), API_IMPORT_DUP_NEW_ID_ALL,
                                 &status);
            bool ok = status.numItems == 0;
            ApiFreeStatusList(&status, 0);
            return ok ? 0 : 1;
        });

        long installGrowth = install.peakBytes - install.baselineBytes;
        long peerGrowth = peer.peakBytes - peer.baselineBytes;
        std::printf("records of %s: %d; largest data file: %.1f MB\n", form.c_str(), records,
                    largest / 1e6);
        std::printf(
            "in process (the source's login checked before): create %.2f s  %.0f records/s\n",
            createSeconds, records / createSeconds);
        std::printf(
            "install: %8.2f s  %10.0f records/s  memory: %.1f MB before, peak %.1f MB, "
            "growth %.1f MB = %.2f x the data file\n",
            install.seconds, records / install.seconds, install.baselineBytes / 1e6,
            install.peakBytes / 1e6, installGrowth / 1e6,
            static_cast<double>(installGrowth) / largest);
        std::printf(
            "peer, one bare import call: %8.2f s  %10.0f records/s  growth %.1f MB = %.2f x\n",
            peer.seconds, records / peer.seconds, peerGrowth / 1e6,
            static_cast<double>(peerGrowth) / largest);
        std::printf(
            "heap peak while importing the data: install %.1f MB = %.2f x the data file, "
            "peer %.1f MB = %.2f x (under 4 x: %s)\n",
            install.heapPhaseBytes / 1e6, static_cast<double>(install.heapPhaseBytes) / largest,
            peer.heapPhaseBytes / 1e6, static_cast<double>(peer.heapPhaseBytes) / largest,
            install.heapPhaseBytes < 4 * static_cast<long>(largest) ? "yes" : "NO");
        long loginGrowth = login.peakBytes - login.baselineBytes;
        std::printf("login and probe alone: growth %.1f MB (the stand-in's argon2id check)\n",
                    loginGrowth / 1e6);
        std::printf("install / peer time ratio: %.2f\n", install.seconds / peer.seconds);
        std::printf("in process: target rows %s the source's\n",
                    same ? "identical to" : "DIFFER from");
        if (!same) return 1;

        // End to end, programs on both sides, interleaved. Ours: the two qzsetup runs. The peer:
        // the sqlite3 program dumps the form's table from the source and loads it into a new
        // database.
        const fs::path servers = qz::platform::ServerDirectory();
        const fs::path work = servers.parent_path();
        const std::string passwordFile = (work / "password").string();
        std::ofstream(passwordFile) << "bench-secret\n";
        ProgramRun ours{packingList, form, ProgramFolder(), passwordFile, work.string()};
        const fs::path dump = work / "dump.sql", peerDb = work / "loaded.db";
        bool oursOk = true, peerOk = true;
        // Small runs vary more from round to round on a shared machine, and cost little.
        const int rounds = qzbench::Rounds(records < 500000 ? 7 : 3);
        auto [oursMedians, peerMedians] = qzbench::Interleave(
            rounds,
            [&] {
                bool ok = false;
                qzbench::Sample sample = ours(&ok);
                oursOk = oursOk && ok && RecordCount("bench_target", form) == records;
                return sample;
            },
            [&] {
                fs::remove(peerDb);
                bool dumped = false, loaded = false;
                qzbench::Sample dumpRun = qzbench::TimeProgram(
                    {"sqlite3", (servers / "bench_source.qzdb").string(), ".dump " + table},
                    dump.string(), &dumped);
                qzbench::Sample loadRun = qzbench::TimeProgram(
                    {"sqlite3", peerDb.string(), ".read " + dump.string()}, "", &loaded);
                peerOk = peerOk && dumped && loaded;
                return qzbench::Sample{dumpRun.wall + loadRun.wall, dumpRun.cpu + loadRun.cpu,
                                       std::max(dumpRun.peak_kilobytes, loadRun.peak_kilobytes)};
            });
        const bool oursSame =
            oursOk && AllRows("bench_target", rows) == AllRows("bench_source", rows);
        const bool peerSame = peerOk && SameTable(peerDb, servers / "bench_source.qzdb", table);
        std::printf(
            "end to end, %d rounds: qzsetup target rows %s the source's; sqlite3 loaded "
            "rows %s the source's; peak memory %.1f MB ours, %.1f MB peer\n",
            rounds, oursSame ? "identical to" : "DIFFER from",
            peerSame ? "identical to" : "DIFFER from", oursMedians.peak_kilobytes / 1e3,
            peerMedians.peak_kilobytes / 1e3);
        qzbench::Report("create + install, " + std::to_string(records) + " records",
                        "sqlite3 .dump + load", largest / 1e6, oursMedians, peerMedians);

        // The fixed cost: the same packing list without data, its steps each a server call.
        ProgramRun bare = ours;
        bare.withData = false;
        std::vector<qzbench::Sample> bareRuns;
        bool bareOk = true;
        for (int round = 0; round < rounds; ++round) {
            bool ok = false;
            bareRuns.push_back(bare(&ok));
            bareOk = bareOk && ok;
        }
        const qzbench::Medians fixed = qzbench::Summarise(bareRuns);
        std::printf("create + install without data (the fixed cost): %.3f s wall, %.3f s CPU%s\n",
                    fixed.wall, fixed.cpu, bareOk ? "" : " (FAILED)");
        // Each program checks its user's password once, memory-hard by design; the peer has no
        // login. Shown apart so that a reader can tell that share from the rest of the work.
        std::printf(
            "of which the two logins (one argon2id check each, %.3f s wall alone): %.3f s; "
            "without them ours / peer would be %.2fx wall (for information only)\n",
            login.seconds, 2 * login.seconds,
            peerMedians.wall / std::max(1e-9, oursMedians.wall - 2 * login.seconds));
        if (!oursSame || !peerSame || !bareOk) return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_installer: %s\n", error.what());
        return 1;
    }
    return 0;
}
