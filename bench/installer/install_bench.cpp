// Creates and installs a packing-list setup that carries N records of one form, and compares the
// install with the bare client call that imports the same data file. Prints records per second
// for each half and the install's peak memory against the largest data file.
//   bench_installer [--records N] [--form NAME]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>

#include "InstallSteps.h"
#include "ServerFixture.h"

namespace fs = std::filesystem;
using namespace qz::testing;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Grows the form's records on the source to at least `wanted` by importing its own records again
// with new request IDs, doubling each time.
void GrowRecords(const std::string& server, int port, const std::string& form, int wanted) {
    qz::SourceConnection connection;
    LogIn(connection.control, connection.status, server, port, "Bench", "bench-secret");
    while (RecordCount(server, form) < wanted) {
        ApiExportItem item{};
        item.itemType = API_ITEM_RECORDS;
        std::snprintf(item.itemName, sizeof item.itemName, "%s", form.c_str());
        ApiExportItemList items{1, &item};
        char* text = nullptr;
        ApiExportDefinitions(&connection.control, &items, nullptr, 0, nullptr, &text,
                             &connection.status);
        ApiFreeStatusList(&connection.status, 0);
        if (!text) throw std::runtime_error("no records exported from " + form);
        int before = RecordCount(server, form);
        ApiImportDefinitions(&connection.control, &items, text, API_IMPORT_DUP_NEW_ID_ALL,
                             &connection.status);
        ApiFreeText(text);
        ApiFreeStatusList(&connection.status, 0);
        if (RecordCount(server, form) <= before) throw std::runtime_error("records did not grow");
    }
}

// Runs work in a child process; its wall time and peak resident memory in bytes.
template <typename Work>
std::pair<double, long> InChild(Work work) {
    Clock::time_point start = Clock::now();
    pid_t child = fork();
    if (child == 0) {
        int status = work();
        std::fflush(nullptr);
        _exit(status);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = Seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the measured child failed");
    }
    return {seconds, usage.ru_maxrss * 1024L};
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
    try {
        CreateServer("bench_source", 2020, "Bench", "bench-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent("bench_source");
        if (!loaded.ok) throw std::runtime_error(loaded.message);
        GrowRecords("bench_source", 2020, form, wanted);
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
        auto [installSeconds, installPeak] = InChild([&] {
            qz::installer::RecordingInstallerWindow window;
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

        // The peer: the same data file through one bare client call on a fresh target.
        CreateServer("bench_peer", 4040, "Bench", "bench-secret");
        auto [peerSeconds, peerPeak] = InChild([&] {
            ApiControl control{};
            ApiStatusList status{};
            LogIn(control, status, "bench_peer", 4040, "Bench", "bench-secret");
            std::string text = ReadBytes(setup + "struct/formsregular.def");
            ApiImportDefinitions(&control, nullptr, text.c_str(), API_IMPORT_REPLACE, &status);
            ApiFreeStatusList(&status, 0);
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

        std::printf("records of %s: %d; largest data file: %.1f MB\n", form.c_str(), records,
                    largest / 1e6);
        std::printf("create:  %8.2f s  %10.0f records/s\n", createSeconds, records / createSeconds);
        std::printf("install: %8.2f s  %10.0f records/s  peak %.1f MB (%.2f x the data file)\n",
                    installSeconds, records / installSeconds, installPeak / 1e6,
                    static_cast<double>(installPeak) / largest);
        std::printf("peer (one bare import call): %8.2f s  %10.0f records/s  peak %.1f MB\n",
                    peerSeconds, records / peerSeconds, peerPeak / 1e6);
        std::printf("install / peer time ratio: %.2f\n", installSeconds / peerSeconds);
        std::printf("install peak under 4 x the data file: %s\n",
                    installPeak < 4 * static_cast<long>(largest) ? "yes" : "NO");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_installer: %s\n", error.what());
        return 1;
    }
    return 0;
}
