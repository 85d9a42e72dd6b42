// Rewrites a large generated definition file with defreplaceserverfile and, over a copy of it, with
// sed applying every rule the rewrite applies to such a file (each substitution with /g, on the
// same line shapes); the two results must be byte for byte the same. Each runs as its own
// process, interleaved, and the medians of wall and CPU time and the peak memory are printed.
//   bench_qzutl60_defrewrite [megabytes]      (default 100; QZ_BENCH_MB also sets it)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qzutl60.h"

namespace fs = std::filesystem;

namespace {

std::string Prefix(int blanks, const char* word) {
    std::string prefix = std::string(blanks, ' ') + word;
    prefix.resize(18, ' ');
    return prefix + ": ";
}

// A definition file of filters and forms. A third of the filters name the server in open-server,
// a third in a set-field value (as a counted string); other values hold the name inside longer
// words or under other counts, which must stay.
void Generate(const fs::path& path, size_t bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror("bench: generate");
        std::exit(1);
    }
    size_t written = 0;
    for (long block = 0; written < bytes; ++block) {
        std::string text = "begin filter\r\n   name           : Route Ticket " +
                           std::to_string(block) +
                           "\r\n   timestamp      : " + std::to_string(1700000000 + block * 37) +
                           "\r\n   owner          : Demo\r\n"
                           "   enable         : 1\r\n   query          : 4\\1\\2\\7\\8\\Ticket " +
                           std::to_string(block % 997) + "\r\n   {\r\n";
        const char* server = block % 3 == 0 ? "alpha" : "gamma";
        text += Prefix(6, "set-field") + "536870913\\4\\1\\101\\11\\Escalated\\102\\5\\" + server +
                "\\103\\12\\alpha server" + "\r\n";
        text += Prefix(6, "open-server") + (block % 3 == 1 ? "alpha" : "beta") + "\r\n";
        text += Prefix(6, "push-field") + "3\\8\\Priority\\1\\" + std::to_string(block % 7) +
                "\\104\\9\\alphabeta\r\n";
        text += "   }\r\n   help-text      : runs on alpha and the alphabet servers\r\nend\r\n";
        text +=
            "begin schema\r\n   name           : Tickets " + std::to_string(block % 13) + "\r\n";
        text +=
            "tablefield-server : delta\r\n   field          : { 536870913 \\ Status \\ 4 "
            "}\r\nend\r\n";
        std::fwrite(text.data(), 1, text.size(), file);
        written += text.size();
    }
    std::fclose(file);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--rewrite") == 0)
        return defreplaceserverfile(argv[2], argv[3]) ? 0 : 1;

    size_t megabytes = 100;
    if (const char* env = std::getenv("QZ_BENCH_MB")) megabytes = std::strtoul(env, nullptr, 10);
    if (argc > 1) megabytes = std::strtoul(argv[1], nullptr, 10);
    if (megabytes == 0) megabytes = 1;
    const int rounds = qzbench::Rounds(5);
    fs::path folder = fs::temp_directory_path() / ("qzutl60_bench_" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path source = folder / "source.def", ours = folder / "ours.def",
             theirs = folder / "sed.def";
    Generate(source, megabytes << 20);
    double size_mb = static_cast<double>(fs::file_size(source)) / 1e6;

    // Every rule that meets this file: a counted server name inside set-field values (followed by
    // a backslash or the line's end) becomes \1\@, an open-server naming it becomes @.
    const std::string script =
        "/^      set-field   : /s/\\\\5\\\\alpha\\(\\\\\\|\r$\\)/\\\\1\\\\@\\1/g\n"
        "/^      open-server : alpha\r$/s/alpha/@/g\n";
    auto fresh = [&](const fs::path& copy) {
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    };
    bool ok = true;
    auto [a, b] = qzbench::Interleave(
        rounds,
        [&] {
            fresh(ours);
            bool done = false;
            qzbench::Sample s = qzbench::TimeProgram(
                {"/proc/self/exe", "--rewrite", ours.string(), "alpha"}, "", &done);
            ok = ok && done;
            return s;
        },
        [&] {
            fresh(theirs);
            bool done = false;
            qzbench::Sample s = qzbench::TimeProgram(
                {"env", "LC_ALL=C", "sed", "-i", "-e", script, theirs.string()}, "", &done);
            ok = ok && done;
            return s;
        });
    bool same = ok && ReadFile(ours) == ReadFile(theirs) && ReadFile(ours) != ReadFile(source);
    if (!std::getenv("QZ_BENCH_KEEP")) fs::remove_all(folder);
    std::printf(
        "defreplaceserverfile against sed over a %.1f MB definition file, median of %d "
        "interleaved runs; outputs %s\n",
        size_mb, rounds, same ? "identical" : "DIFFER (or a run failed)");
    qzbench::Report("defreplaceserverfile", "sed -i, every rule, /g", size_mb, a, b);
    std::printf("  %-44s peak memory ours %.1f MB, sed %.1f MB\n", "", a.peak_kilobytes / 1024.0,
                b.peak_kilobytes / 1024.0);
    return same ? 0 : 1;
}
