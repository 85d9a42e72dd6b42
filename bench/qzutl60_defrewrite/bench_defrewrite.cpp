// Rewrites a large generated definition file with defreplaceserverfile and makes one substitution
// per line over a copy of the same file with sed, each in a child process of its own, and prints
// the time, throughput and peak memory of both and their ratio.
//   bench_qzutl60_defrewrite [megabytes]      (default 100; QZ_BENCH_MB also sets it)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qzutl60.h"

namespace fs = std::filesystem;

namespace {

struct Run {
    double seconds;
    long peak_kilobytes;
    int status;
};

// Runs argv in a child and measures its wall time and peak resident memory.
Run RunChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, usage.ru_maxrss, status};
}

std::string Prefix(int blanks, const char* word) {
    std::string prefix = std::string(blanks, ' ') + word;
    prefix.resize(18, ' ');
    return prefix + ": ";
}

// A definition file of filters, active links and forms; every 50th filter names the server.
void Generate(const fs::path& path, size_t bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror("bench: generate");
        std::exit(1);
    }
    size_t written = 0;
    for (long block = 0; written < bytes; ++block) {
        std::string text =
            "begin filter\r\n   name           : Route Ticket " + std::to_string(block) +
            "\r\n   timestamp      : 1700000000\r\n   owner          : Demo\r\n"
            "   enable         : 1\r\n   query          : 4\\1\\2\\7\\8\\Ticket\r\n   {\r\n";
        text += Prefix(6, "set-field") + "536870913\\4\\1\\101\\11\\Escalated\\102\\5\\" +
                (block % 50 == 0 ? "alpha" : "gamma") + "\r\n";
        text += Prefix(6, "open-server") + (block % 50 == 25 ? "alpha" : "beta") + "\r\n";
        text +=
            Prefix(6, "push-field") + "3\\8\\Priority\\1\\" + std::to_string(block % 7) + "\r\n";
        text += "   }\r\nend\r\nbegin schema\r\n   name           : Tickets\r\n";
        text +=
            "tablefield-server : delta\r\n   field          : { 536870913 \\ Status \\ 4 "
            "}\r\nend\r\n";
        std::fwrite(text.data(), 1, text.size(), file);
        written += text.size();
    }
    std::fclose(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--rewrite") == 0)
        return defreplaceserverfile(argv[2], argv[3]) ? 0 : 1;

    size_t megabytes = 100;
    if (const char* env = std::getenv("QZ_BENCH_MB")) megabytes = std::strtoul(env, nullptr, 10);
    if (argc > 1) megabytes = std::strtoul(argv[1], nullptr, 10);
    if (megabytes == 0) megabytes = 1;
    fs::path folder = fs::temp_directory_path() / ("qzutl60_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path ours = folder / "ours.def", theirs = folder / "sed.def";
    Generate(ours, megabytes << 20);
    fs::copy_file(ours, theirs);
    double size_mb = static_cast<double>(fs::file_size(ours)) / (1 << 20);

    std::string self = fs::canonical("/proc/self/exe").string();
    Run rewrite = RunChild({self, "--rewrite", ours.string(), "alpha"});
    Run sed = RunChild({"sed", "-i", "-e", "s/alpha/@/", theirs.string()});
    fs::remove_all(folder);
    if (rewrite.status != 0 || sed.status != 0) {
        std::fprintf(stderr, "bench: a run failed (defreplaceserverfile %d, sed %d)\n",
                     rewrite.status, sed.status);
        return 1;
    }
    std::printf("definition file: %.1f MB\n", size_mb);
    std::printf("defreplaceserverfile: %7.3f s  %8.1f MB/s  peak %6.1f MB\n", rewrite.seconds,
                size_mb / rewrite.seconds, rewrite.peak_kilobytes / 1024.0);
    std::printf("sed (one substitution): %7.3f s  %8.1f MB/s  peak %6.1f MB\n", sed.seconds,
                size_mb / sed.seconds, sed.peak_kilobytes / 1024.0);
    std::printf("throughput ratio (ours / sed): %.2f\n", sed.seconds / rewrite.seconds);
    return 0;
}
