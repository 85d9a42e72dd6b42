// Timing helpers shared by the benchmarks: interleaved runs, medians of wall and CPU time, child
// processes with their own CPU time and peak memory, and the one ratio line `./qz bench` collects.
#ifndef QZ_BENCH_SUPPORT_H
#define QZ_BENCH_SUPPORT_H

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace qzbench {

// A text as one word for the shell, in single quotes.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell command; its standard output, and in *ok whether it ended with status 0.
inline std::string Shell(const std::string& command, bool* ok) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *ok = false;
        return out;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    *ok = pclose(pipe) == 0;
    return out;
}

// One timed run: wall seconds, CPU seconds (of this process, or of the child for child runs) and
// the peak resident memory in kilobytes where it is known (child runs only).
struct Sample {
    double wall = 0, cpu = 0;
    long peak_kilobytes = 0;
};

inline double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

inline Sample Time(const std::function<void()>& body) {
    auto start = std::chrono::steady_clock::now();
    double cpu = ProcessCpuSeconds();
    body();
    Sample sample;
    sample.cpu = ProcessCpuSeconds() - cpu;
    sample.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return sample;
}

// Runs body in a forked child; its exit status 0 means success. CPU time is the child's user plus
// system time (its own children included when they were waited for).
inline Sample TimeChild(const std::function<bool()>& body, bool* ok) {
    auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Sample sample;
    sample.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    sample.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    sample.peak_kilobytes = usage.ru_maxrss;
    *ok = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return sample;
}

// This benchmark's own path; a child that is handed "/proc/self/exe" would find itself there.
inline std::string SelfPath() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// A forked child starts with its parent's resident pages counted as its own, and the kernel keeps
// that peak across exec, so a program timed straight from a benchmark holding large buffers would
// show the benchmark's memory. Programs therefore run under a small relay, built beside the
// benchmarks (bench/support/relay.c), which runs the program and writes its peak memory in
// kilobytes into a file.
inline std::string RelayPath() {
    const std::string self = SelfPath();
    return self.substr(0, self.rfind('/') + 1) + "qzbench_relay";
}

// Runs a program (argv[0] looked up in PATH) with standard output into out_path and standard
// input from in_path (neither redirected when empty), through the relay; false when it could not
// run or failed. Wall and CPU time include the relay's own start, about a millisecond.
inline Sample TimeProgram(const std::vector<std::string>& argv, const std::string& out_path,
                          bool* ok, const std::string& in_path = "") {
    std::string peak_path = "/tmp/qzbench-peak-" + std::to_string(getpid());
    std::vector<std::string> relay = {RelayPath(), peak_path, out_path, in_path};
    relay.insert(relay.end(), argv.begin(), argv.end());
    // A benchmark that times itself as the peer names "/proc/self/exe", which in the relay
    // would be the relay.
    const size_t program = relay.size() - argv.size();
    if (!argv.empty() && argv[0] == "/proc/self/exe") relay[program] = SelfPath();
    // Started without copying this process: a fork of a benchmark holding hundreds of megabytes
    // costs the child tens of milliseconds of page-table work, which would be timed as the
    // program's.
    std::vector<char*> args;
    for (const std::string& a : relay) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t child = -1;
    int status = 0;
    rusage usage{};
    const bool started = posix_spawn(&child, args[0], nullptr, nullptr, args.data(), environ) == 0;
    if (started) wait4(child, &status, 0, &usage);
    Sample sample;
    sample.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    sample.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    *ok = started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    sample.peak_kilobytes = 0;
    if (FILE* peak = std::fopen(peak_path.c_str(), "r")) {
        if (std::fscanf(peak, "%ld", &sample.peak_kilobytes) != 1) sample.peak_kilobytes = 0;
        std::fclose(peak);
    }
    std::remove(peak_path.c_str());
    return sample;
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The medians of a series of samples.
struct Medians {
    double wall, cpu;
    long peak_kilobytes;
};
inline Medians Summarise(const std::vector<Sample>& samples) {
    std::vector<double> wall, cpu;
    long peak = 0;
    for (const Sample& s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
        peak = std::max(peak, s.peak_kilobytes);
    }
    return {Median(wall), Median(cpu), peak};
}

// Runs ours and the peer alternately, rounds times each (the order swapping every round, so that
// neither always runs on a warm cache or right after the other's memory was freed), and returns
// the medians of each.
inline std::pair<Medians, Medians> Interleave(int rounds, const std::function<Sample()>& ours,
                                              const std::function<Sample()>& peer) {
    std::vector<Sample> a, b;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            a.push_back(ours());
            b.push_back(peer());
        } else {
            b.push_back(peer());
            a.push_back(ours());
        }
    }
    return {Summarise(a), Summarise(b)};
}

// Prints both medians and the line `./qz bench` gathers into its table: speed of ours over speed
// of the peer (the peer's time over ours), by wall time and by CPU time.
inline void Report(const std::string& what, const std::string& peer, double megabytes,
                   const Medians& ours, const Medians& theirs) {
    auto rate = [&](double seconds) { return megabytes > 0 ? megabytes / seconds : 0.0; };
    std::printf("  %-44s ours %8.3f s wall %8.3f s CPU", what.c_str(), ours.wall, ours.cpu);
    if (megabytes > 0) std::printf(" %8.1f MB/s", rate(ours.wall));
    std::printf("\n  %-44s peer %8.3f s wall %8.3f s CPU", ("  (" + peer + ")").c_str(),
                theirs.wall, theirs.cpu);
    if (megabytes > 0) std::printf(" %8.1f MB/s", rate(theirs.wall));
    std::printf("\n  RATIO %s | %s: ours / peer = %.2fx wall, %.2fx CPU\n", what.c_str(),
                peer.c_str(), theirs.wall / ours.wall, theirs.cpu / ours.cpu);
}

// Rounds from QZ_BENCH_ROUNDS (default fallback), at least 1.
inline int Rounds(int fallback) {
    const char* value = std::getenv("QZ_BENCH_ROUNDS");
    int rounds = value ? std::atoi(value) : fallback;
    return rounds > 0 ? rounds : fallback;
}

}  // namespace qzbench

#endif
