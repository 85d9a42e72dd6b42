// Converts Japanese text with mbconvert_ex and with iconv(3) in the same run (Shift-JIS -> EUC-JP,
// EUC-JP -> Shift-JIS, Shift-JIS -> ISO-2022-JP) and prints each rate and their ratio; then
// converts a large Shift-JIS file into EUC-JP with mbconvertfile2native_ex and with the iconv
// program, each in a child process, and prints time and peak memory of both.
//   bench_qzutl60_convert [text megabytes] [file megabytes]   (default 50 and 200; also
//   QZ_BENCH_MB and QZ_BENCH_FILE_MB)
#include <iconv.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "qzutl60.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t Megabytes(int argc, char** argv, int index, const char* variable, size_t fallback) {
    if (argc > index) return std::strtoul(argv[index], nullptr, 10);
    if (const char* value = std::getenv(variable)) return std::strtoul(value, nullptr, 10);
    return fallback;
}

std::string IconvAll(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    std::string out(text.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* o = out.data();
    size_t out_left = out.size();
    if (cd == (iconv_t)-1 || iconv(cd, &in, &in_left, &o, &out_left) == (size_t)-1 ||
        iconv(cd, nullptr, nullptr, &o, &out_left) == (size_t)-1) {
        std::fprintf(stderr, "bench: iconv %s -> %s failed\n", from, to);
        std::exit(1);
    }
    iconv_close(cd);
    out.resize(out.size() - out_left);
    return out;
}

// Japanese prose in Shift-JIS: kanji, hiragana, katakana, full-width digits, ASCII words and line
// ends, about megabytes long.
std::string ShiftJisText(size_t bytes) {
    const char* paragraph =
        "\xe6\x9c\xac\xe6\x97\xa5\xe3\x81\xae\xe4\xbc\x9a\xe8\xad\xb0\xe3\x81\xa7\xe3\x81\xaf"
        "\xe3\x80\x81\xe6\x96\xb0\xe3\x81\x97\xe3\x81\x84\xe3\x82\xb7\xe3\x82\xb9\xe3\x83\x86"
        "\xe3\x83\xa0\xef\xbc\x88QZ Server 6.0\xef\xbc\x89\xe3\x81\xae\xe5\xb0\x8e\xe5\x85\xa5"
        "\xe8\xa8\x88\xe7\x94\xbb\xe3\x81\xab\xe3\x81\xa4\xe3\x81\x84\xe3\x81\xa6\xe8\xa9\xb1"
        "\xe3\x81\x97\xe5\x90\x88\xe3\x81\x84\xe3\x81\xbe\xe3\x81\x97\xe3\x81\x9f\xe3\x80\x82"
        "\xe6\x8b\x85\xe5\xbd\x93\xe8\x80\x85\xef\xbc\x9a\xe5\xb1\xb1\xe7\x94\xb0 (Yamada)\xe3"
        "\x80\x81\xe6\x9c\x9f\xe9\x99\x90\xef\xbc\x9a\xef\xbc\x91\xef\xbc\x92\xe6\x9c\x88"
        "\xef\xbc\x93\xef\xbc\x91\xe6\x97\xa5\xe3\x80\x82\r\n";
    std::string unit = IconvAll("SHIFT_JIS", "UTF-8", paragraph);
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) text += unit;
    return text;
}

struct Rate {
    double ours, theirs;
};

// CPU time of the calling thread: the machine may be shared, and wall time would charge the
// conversions for other processes' work.
double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Best of three runs of each, in megabytes of source per CPU second.
Rate Compare(const std::string& source, int from, int to, const char* from_name,
             const char* to_name, size_t growth) {
    std::vector<char> ours(source.size() * growth + 1);
    std::string theirs(source.size() * 3 + 16, '\0');
    double best_ours = 1e9, best_theirs = 1e9;
    for (int round = 0; round < 3; ++round) {
        double start = CpuSeconds();
        mbconvert_ex(source.c_str(), from, ours.data(), to);
        best_ours = std::min(best_ours, CpuSeconds() - start);

        iconv_t cd = iconv_open(to_name, from_name);
        start = CpuSeconds();
        char* in = const_cast<char*>(source.data());
        size_t in_left = source.size();
        char* out = theirs.data();
        size_t out_left = theirs.size();
        iconv(cd, &in, &in_left, &out, &out_left);
        iconv(cd, nullptr, nullptr, &out, &out_left);
        best_theirs = std::min(best_theirs, CpuSeconds() - start);
        iconv_close(cd);
    }
    double megabytes = source.size() / 1e6;
    return {megabytes / best_ours, megabytes / best_theirs};
}

struct ChildRun {
    double seconds;
    long peak_kilobytes;
    bool ok;
};

template <typename Body>
ChildRun InChild(Body body) {
    auto start = Clock::now();
    pid_t child = fork();
    if (child == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    return {Seconds(start), usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

}  // namespace

int main(int argc, char** argv) {
    const size_t text_mb = Megabytes(argc, argv, 1, "QZ_BENCH_MB", 50);
    const size_t file_mb = Megabytes(argc, argv, 2, "QZ_BENCH_FILE_MB", 200);

    std::string sjis = ShiftJisText(text_mb * 1000000);
    std::string euc = IconvAll("EUC-JP", "SHIFT_JIS", sjis);
    std::printf("mbconvert_ex against iconv(3), %.1f MB of Japanese text (best of 3, CPU time)\n",
                sjis.size() / 1e6);
    std::printf("  %-26s %10s %10s %8s\n", "pair", "ours MB/s", "iconv MB/s", "ratio");
    struct Row {
        const char* label;
        const std::string* source;
        int from, to;
        const char *from_name, *to_name;
        size_t growth;
    } const rows[] = {
        {"Shift-JIS -> EUC-JP", &sjis, 5, 4, "SHIFT_JIS", "EUC-JP", 2},
        {"EUC-JP -> Shift-JIS", &euc, 4, 5, "EUC-JP", "SHIFT_JIS", 1},
        {"Shift-JIS -> ISO-2022-JP", &sjis, 5, 3, "SHIFT_JIS", "ISO-2022-JP", 8},
    };
    for (const Row& row : rows) {
        Rate rate = Compare(*row.source, row.from, row.to, row.from_name, row.to_name, row.growth);
        std::printf("  %-26s %10.1f %10.1f %7.2fx\n", row.label, rate.ours, rate.theirs,
                    rate.ours / rate.theirs);
    }

    fs::path folder = fs::temp_directory_path() / ("qzconv-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path source = folder / "source.txt", target = folder / "target.txt";
    {
        std::string unit = sjis.substr(0, std::min<size_t>(sjis.size(), 1 << 20));
        FILE* file = std::fopen(source.c_str(), "wb");
        for (size_t written = 0; written < file_mb * 1000000; written += unit.size())
            std::fwrite(unit.data(), 1, unit.size(), file);
        std::fclose(file);
    }
    sjis.clear();
    sjis.shrink_to_fit();
    euc.clear();
    euc.shrink_to_fit();
    double size_mb = fs::file_size(source) / 1e6;
    std::printf("\nmbconvertfile2native_ex Shift-JIS -> EUC-JP on a %.1f MB file\n", size_mb);
    ChildRun ours = InChild([&] {
        mbsetnativecharset(4);
        return mbconvertfile2native_ex(source.c_str(), target.c_str(), 0, 5) == 1;
    });
    std::string command = "iconv -f SHIFT_JIS -t EUC-JP '" + source.string() + "' > '" +
                          (folder / "iconv.txt").string() + "'";
    ChildRun theirs = InChild([&] { return std::system(command.c_str()) == 0; });
    bool same =
        ours.ok && theirs.ok && fs::file_size(target) == fs::file_size(folder / "iconv.txt");
    std::printf("  %-26s %8.2f s %8.1f MB/s  peak %6.1f MB\n", "ours", ours.seconds,
                size_mb / ours.seconds, ours.peak_kilobytes / 1024.0);
    std::printf("  %-26s %8.2f s %8.1f MB/s  (peak of the shell and iconv together)\n",
                "iconv program", theirs.seconds, size_mb / theirs.seconds);
    std::printf("  ratio %.2fx; peak memory %s 16 MB; outputs %s\n", theirs.seconds / ours.seconds,
                ours.peak_kilobytes < 16 * 1024 ? "under" : "OVER",
                same ? "of equal size" : "DIFFER");
    fs::remove_all(folder);
    return ours.ok && ours.peak_kilobytes < 16 * 1024 ? 0 : 1;
}
