// Creates and installs a packing-list setup that carries N records of one form, and compares the
// install with the bare client call that imports the same data file, and create + install end to
// end with moving the form's table by the sqlite3 program (.dump of the source, loaded into a new
// database). Prints records per second for each half and the install's peak memory against the
// largest data file.
//   bench_installer [--records N] [--form NAME]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <cstdio>
#include <iostream>

#include "InstallSteps.h"
#include "bench_support.h"
#include "ServerFixture.h"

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

}  // namespace

int main(int argc, char** argv) {
    if (int relayed = qzbench::RelayMain(argc, argv); relayed >= 0) return relayed;
    int wanted = 100000;
    std::string form = "User";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--records") wanted = std::stoi(argv[i + 1]);
        if (option == "--form") form = argv[i + 1];
    }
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
        double createCpu = qzbench::ProcessCpuSeconds();
        std::string setup = BuildSetup(request, "bench_source", 2020, "Bench", "bench-secret");
        double createSeconds = Seconds(start);
        createCpu = qzbench::ProcessCpuSeconds() - createCpu;

        uintmax_t largest = 0;
        std::string dataFile;
        for (const auto& entry : fs::directory_iterator(setup + "data")) {
            if (entry.file_size() > largest) {
                largest = entry.file_size();
                dataFile = entry.path();
            }
        }

        CreateServer("bench_target", 3030, "Bench", "bench-secret");
        rusage before{}, after{};
        getrusage(RUSAGE_CHILDREN, &before);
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
        getrusage(RUSAGE_CHILDREN, &after);
        auto cpu = [](const rusage& u) {
            return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
                   u.ru_stime.tv_usec / 1e6;
        };
        const double installCpu = cpu(after) - cpu(before);
        if (RecordCount("bench_target", form) != records) {
            throw std::runtime_error("the target did not receive every record");
        }

        // End to end by the sqlite3 program: the form's table dumped from the source and loaded
        // into a new database, each a process; its rows must equal the target's.
        const std::string table = "T" + Lines(Sql("bench_source",
                                                  "SELECT schemaId FROM qzschema "
                                                  "WHERE name = '" +
                                                      form + "'"))[0];
        const fs::path servers = qz::platform::ServerDirectory();
        const fs::path dump = servers / "dump.sql", peerDb = servers / "loaded.db";
        bool dumped = false, load_ok = false;
        qzbench::Sample dumpRun = qzbench::TimeProgram(
            {"sqlite3", (servers / "bench_source.qzdb").string(), ".dump " + table}, dump.string(),
            &dumped);
        qzbench::Sample loadRun = qzbench::TimeProgram(
            {"sqlite3", peerDb.string(), ".read " + dump.string()}, "", &load_ok);
        // The install gives every record a new request ID (the setup's data option 1), after the
        // target's own records: the rest of each row must be the same, in the same order.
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
        const bool same = dumped && load_ok && !columns.empty() &&
                          Sql("bench_target", rows) == Sql("bench_source", rows);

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
        std::printf("create:  %8.2f s  %10.0f records/s\n", createSeconds, records / createSeconds);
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
        std::printf("end to end: target rows %s the source's\n",
                    same ? "identical to" : "DIFFER from");
        qzbench::Medians ours{createSeconds + install.seconds, createCpu + installCpu, 0};
        qzbench::Medians theirs{dumpRun.wall + loadRun.wall, dumpRun.cpu + loadRun.cpu, 0};
        qzbench::Report("create + install, " + std::to_string(records) + " records",
                        "sqlite3 .dump + load", largest / 1e6, ours, theirs);
        if (!same) return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_installer: %s\n", error.what());
        return 1;
    }
    return 0;
}
