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
// whole word, and inside longer words.
std::string DefinitionBlock() {
    return "begin schema\n"
           "   name           : Tickets\n"
           "   timestamp      : 1104773337\n"
           "   owner          : Demo\n"
           "   help-text      : Opened on alpha by the alphabet team\n"
           "   member-a       : \\5\\alpha\\Customers\n"
           "   member-b       : \\5\\alpha\\Tickets\n"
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

}  // namespace

int main(int argc, char** argv) {
    if (int relayed = qzbench::RelayMain(argc, argv); relayed >= 0) return relayed;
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
         // The rules: a counted server where a join member or a menu names one, and a table
         // field's server line that is the server alone. Anything else keeps the name.
         "s/^\\(   member-[ab]       : \\|      menu        : \\)\\\\5\\\\alpha\\\\/"
         "\\1\\\\1\\\\@\\\\/; "
         "s/^tablefield-server : alpha\\(\\r\\?\\)$/tablefield-server : @\\1/",
         input},
        peer, &sedOk);
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const bool same = sedOk && read(ours) == read(peer);
    std::filesystem::remove_all(folder);
    if (!sedOk) {
        std::fprintf(stderr, "sed failed\n");
        return 1;
    }

    std::printf(
        "server-name rewriting of %.0f MB of form definitions (read, rewrite, write), one "
        "run each; outputs %s\n",
        megabytes, same ? "identical" : "DIFFER");
    qzbench::Report("server-name rewriting", "sed, the same rules", megabytes * 1.048576,
                    {oursRun.wall, oursRun.cpu, 0}, {sedRun.wall, sedRun.cpu, 0});
    std::printf("  ours through the CR LF stream: %7.3f s (as the builder writes form files)\n",
                crlfSeconds);
    if (!same) return 1;
    return 0;
}
