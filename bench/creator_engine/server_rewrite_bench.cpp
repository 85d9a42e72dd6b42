// Times the removal of the source server's name from form definitions against sed applying the same
// rules over the same text; the outputs must be byte for byte the same.
//   bench_server_rewrite [megabytes=100]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "ContainerExport.h"
#include "TextStream.h"
#include "bench_support.h"

namespace {

// Form definitions in the shape the server exports, with the server's name in references, as a
// whole word, and inside longer words. A member whose form is named like the server, a member of
// another server with such a form, and a CR LF server line tell a peer that rewrites too much or
// too little.
std::string DefinitionBlock() {
    return "begin schema\n"
           "   name           : Tickets\n"
           "   timestamp      : 1104773337\n"
           "   owner          : Demo\n"
           "   help-text      : Opened on alpha by the alphabet team\n"
           "   member-a       : \\5\\alpha\\Customers\n"
           "   member-b       : \\5\\alpha\\Tickets\n"
           "   member-a       : \\5\\alpha\\5\\alpha\\\n"
           "   member-b       : \\4\\beta\\5\\alpha\\\n"
           "   field {\n"
           "      id             : 536870913\n"
           "      name           : Short Description\n"
           "      datatype       : 4\n"
           "      maxlength      : 128\n"
           "      menu        : \\5\\alpha\\Ticket Types\n"
           "      qualifier      : 1\\5\\alpha\\4\\7\\Ticket\\\n"
           "   }\n"
           "   field {\n"
           "      id             : 536870914\n"
           "      menu        : \\5\\alphabet\\Letters\n"
           "tablefield-server : alpha\n"
           "tablefield-server : alpha\r\n"
           "tablefield-server : alphabet\n"
           "   }\n"
           "   display-prop   : 4\\20\\4\\10\\Standard\\ \"alpha\" rest\n"
           "end\n";
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The input as the export call hands it over: one block of memory (mapped, not copied).
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat info {};
        if (fd >= 0 && fstat(fd, &info) == 0 && info.st_size > 0) {
            size_ = static_cast<std::size_t>(info.st_size);
            void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = data == MAP_FAILED ? nullptr : static_cast<const char*>(data);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    ~MappedFile() {
        if (data_ != nullptr) {
            munmap(const_cast<char*>(data_), size_);
        }
    }
    std::string_view text() const { return {data_, data_ == nullptr ? 0 : size_}; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Where two outputs first part: the line number (from 1) and that line of each, control bytes
// shown as \xHH so that a lost or added CR is visible.
struct Difference {
    std::size_t line = 1;
    std::string ours, peer;
};

Difference FirstDifference(std::string_view ours, std::string_view peer) {
    std::size_t at = 0;
    while (at < ours.size() && at < peer.size() && ours[at] == peer[at]) {
        ++at;
    }
    Difference difference;
    for (std::size_t i = 0; i < at; ++i) {
        difference.line += ours[i] == '\n' ? 1 : 0;
    }
    const std::size_t lineStart = at == 0 ? 0 : ours.rfind('\n', at - 1) + 1;
    auto shown = [lineStart](std::string_view text) {
        if (lineStart >= text.size()) {
            return std::string("(end of output)");
        }
        const std::size_t end = text.find('\n', lineStart);
        std::string line;
        for (char c :
             text.substr(lineStart, end == std::string_view::npos ? end : end - lineStart)) {
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
                line += escaped;
            } else {
                line.push_back(c);
            }
        }
        return line;
    };
    difference.ours = shown(ours);
    difference.peer = shown(peer);
    return difference;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 100.0;
    if (megabytes <= 0) {
        std::fprintf(stderr, "usage: %s [megabytes]\n", argv[0]);
        return 2;
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("qz_server_rewrite_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string input = (folder / "forms.def").string();
    const std::string ours = (folder / "ours.def").string();
    const std::string oursCrlf = (folder / "ours_crlf.def").string();
    const std::string peer = (folder / "sed.def").string();
    {
        std::FILE* out = std::fopen(input.c_str(), "wb");
        const std::string block = DefinitionBlock();
        const auto bytes = static_cast<std::size_t>(megabytes * 1024 * 1024);
        for (std::size_t written = 0; out != nullptr && written < bytes; written += block.size()) {
            std::fwrite(block.data(), 1, block.size(), out);
        }
        if (out == nullptr || std::fclose(out) != 0) {
            std::fprintf(stderr, "cannot write %s\n", input.c_str());
            return 1;
        }
    }

    // Ours, as sed does it: the rewritten text written out as it is made.
    auto start = std::chrono::steady_clock::now();
    const qzbench::Sample oursRun = qzbench::Time([&] {
        MappedFile text(input);
        std::FILE* out = std::fopen(ours.c_str(), "wb");
        if (out == nullptr) {
            return;
        }
        qz::RewriteServerName(text.text(), "alpha", [out](std::string_view piece) {
            std::fwrite(piece.data(), 1, piece.size(), out);
        });
        std::fclose(out);
    });

    // As the builder writes a form file: through the CR LF text stream.
    start = std::chrono::steady_clock::now();
    {
        MappedFile text(input);
        qz::TextFileWriter out;
        out.Open(oursCrlf);
        qz::RewriteServerName(text.text(), "alpha",
                              [&out](std::string_view piece) { out.Write(piece); });
        out.Close();
    }
    const double crlfSeconds = Seconds(start);

    bool sedOk = false;
    const qzbench::Sample sedRun = qzbench::TimeProgram(
        {"env", "LC_ALL=C", "sed", "-e",
         // The rewrite's rules: the counted server that starts a join member's or a menu's value,
         // and a table field's server line that is the server alone (a CR before the line end
         // kept). Each changes the one place where a value starts, so none takes /g. A line is
         // picked by its address and then changed by a plain search, which sed runs in about two
         // thirds of the time of one substitution with alternatives and groups.
         "/^   member-[ab]       : \\\\5\\\\alpha\\\\/{s/\\\\5\\\\alpha\\\\/\\\\1\\\\@\\\\/;b};"
         "/^      menu        : \\\\5\\\\alpha\\\\/{s/\\\\5\\\\alpha\\\\/\\\\1\\\\@\\\\/;b};"
         "/^tablefield-server : alpha\\r\\?$/s/alpha/@/",
         input},
        peer, &sedOk);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string oursText = read(ours);
    const std::string peerText = sedOk ? read(peer) : std::string();
    std::filesystem::remove_all(folder);
    if (!sedOk) {
        std::fprintf(stderr, "sed failed\n");
        return 1;
    }
    if (oursText != peerText) {
        // Times against a peer that did other work compare nothing, so no ratio is reported.
        const Difference at = FirstDifference(oursText, peerText);
        std::fprintf(stderr,
                     "outputs DIFFER (ours %zu bytes, sed %zu bytes), first at line %zu:\n"
                     "  ours: %s\n  sed:  %s\n",
                     oursText.size(), peerText.size(), at.line, at.ours.c_str(), at.peer.c_str());
        return 1;
    }

    std::printf(
        "server-name rewriting of %.0f MB of form definitions (read, rewrite, write), one "
        "run each; outputs identical\n",
        megabytes);
    qzbench::Report("server-name rewriting", "sed, the same rules", megabytes * 1.048576,
                    {oursRun.wall, oursRun.cpu, 0}, {sedRun.wall, sedRun.cpu, 0});
    std::printf("  ours through the CR LF stream: %7.3f s (as the builder writes form files)\n",
                crlfSeconds);
    return 0;
}
