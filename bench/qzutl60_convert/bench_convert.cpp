// Times the charset conversions against glibc's iconv(3) in memory and against the iconv program on
// files, on varied text made from every character both sides map alike, mixed with ASCII; every
// output is compared byte for byte with the peer's before it is timed.
//   bench_qzutl60_convert [text megabytes] [file megabytes]   (default 20 and 100; also
//   QZ_BENCH_MB, QZ_BENCH_FILE_MB and QZ_BENCH_ROUNDS)
#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qzutl60.h"

namespace fs = std::filesystem;
using qzbench::Sample;

namespace {

size_t Megabytes(int argc, char** argv, int index, const char* variable, size_t fallback) {
    if (argc > index) return std::strtoul(argv[index], nullptr, 10);
    if (const char* value = std::getenv(variable)) return std::strtoul(value, nullptr, 10);
    return fallback;
}

// The whole text through iconv(3), or nothing when it refuses any of it.
std::optional<std::string> Iconv(iconv_t cd, const std::string& text) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out(text.size() * 3 + 16, '\0');
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    char* o = out.data();
    size_t out_left = out.size();
    if (iconv(cd, &in, &in_left, &o, &out_left) == (size_t)-1 ||
        iconv(cd, nullptr, nullptr, &o, &out_left) == (size_t)-1)
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

std::string Ours(const std::string& text, int from, int to) {
    std::vector<char> out(text.size() * 8 + 1);
    return mbconvert_ex(text.c_str(), from, out.data(), to);
}

// Every two-byte character of the set whose conversion by us and by iconv agrees both ways (and,
// for Shift-JIS, into ISO-2022-JP too, but for the escape back noted in InMemory). The characters
// are enumerated as the two-byte codes 0xA1A1-0xFEFE of the EUC form (Big5 itself: leads 0xA1-0xFE,
// trails 0x40-0xFE), so that a Shift-JIS half-width katakana pair is never taken for one character.
struct Pool {
    std::vector<std::string> characters;
    size_t candidates = 0;
};
Pool MakePool(int code, int other, const char* name, const char* other_name) {
    iconv_t to = iconv_open(other_name, name), back = iconv_open(name, other_name);
    iconv_t jis = code == 5 ? iconv_open("ISO-2022-JP", name) : (iconv_t)-1;
    auto jis_agrees = [&](const std::string& c) {
        if (jis == (iconv_t)-1) return true;
        std::optional<std::string> theirs = Iconv(jis, c);
        if (!theirs || theirs->size() < 3) return false;
        theirs->back() = 'J';  // ESC ( B closes iconv's double-byte run, ESC ( J ours
        return *theirs == Ours(c, code, 3);
    };
    Pool pool;
    for (int lead = 0xA1; lead <= 0xFE; ++lead)
        for (int trail = code == 9 ? 0x40 : 0xA1; trail <= 0xFE; ++trail) {
            std::string c{static_cast<char>(lead), static_cast<char>(trail)};
            if (code == 5) {  // the EUC-JP code, as Shift-JIS
                std::optional<std::string> sjis = Iconv(back, c);
                if (!sjis || sjis->size() != 2) continue;
                c = *sjis;
            }
            ++pool.candidates;
            std::string ours = Ours(c, code, other);
            std::optional<std::string> theirs = Iconv(to, c);
            if (theirs && *theirs == ours && Ours(ours, other, code) == c &&
                Iconv(back, ours) == c && jis_agrees(c))
                pool.characters.push_back(c);
        }
    iconv_close(to);
    iconv_close(back);
    if (jis != (iconv_t)-1) iconv_close(jis);
    return pool;
}

// Text of about bytes bytes: runs of 1-12 characters drawn from the pool, ASCII words, numbers and
// punctuation between them, CRLF line ends every 40-100 bytes; about two thirds of the bytes are
// two-byte characters.
std::string MakeText(const Pool& pool, size_t bytes, unsigned seed) {
    static const char* const kWords[] = {"QZ",     "Server", "6.0",    "Status", "Assigned",
                                         "ticket", "form",   "filter", "OK",     "#1024",
                                         "(note)", "admin",  "x",      "a,",     "2026-12-14"};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(bytes + 64);
    size_t line = 0;
    while (text.size() < bytes) {
        if (random() % 3 != 0) {
            for (int n = 1 + random() % 12; n > 0; --n)
                text += pool.characters[random() % pool.characters.size()];
        } else {
            text += ' ';
            text += kWords[random() % std::size(kWords)];
            text += ' ';
        }
        if (text.size() - line > 40 + random() % 60) {
            text += "\r\n";
            line = text.size();
        }
    }
    return text;
}

struct Pair {
    const char* label;
    int from, to;
    const char *from_name, *to_name;
};

// Compares and times one pair in memory; false when the outputs differ.
bool InMemory(const Pair& pair, const std::string& source, int rounds) {
    iconv_t cd = iconv_open(pair.to_name, pair.from_name);
    std::optional<std::string> expected = Iconv(cd, source);
    std::string ours = Ours(source, pair.from, pair.to);
    if (pair.to == 3 && expected) {
        // We switch back to JIS-Roman (ESC ( J) where iconv switches to ASCII (ESC ( B); the text
        // has neither backslash nor tilde, where the two differ.
        for (size_t at = 0; (at = expected->find("\x1b(B", at)) != std::string::npos; at += 3)
            (*expected)[at + 2] = 'J';
    }
    if (!expected || *expected != ours) {
        size_t at = 0;
        while (expected && at < ours.size() && at < expected->size() && ours[at] == (*expected)[at])
            ++at;
        std::printf("  %s: OUTPUTS DIFFER from iconv's at byte %zu\n", pair.label, at);
        if (expected && std::getenv("QZ_BENCH_SHOW"))
            for (size_t i = at > 8 ? at - 8 : 0; i < at + 8; ++i)
                std::printf("%02X/%02X ", (unsigned char)ours[i], (unsigned char)(*expected)[i]);
        iconv_close(cd);
        return false;
    }
    std::vector<char> out(source.size() * 8 + 1);
    std::string theirs(source.size() * 3 + 16, '\0');
    auto [a, b] = qzbench::Interleave(
        rounds,
        [&] {
            return qzbench::Time(
                [&] { mbconvert_ex(source.c_str(), pair.from, out.data(), pair.to); });
        },
        [&] {
            return qzbench::Time([&] {
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
                char* in = const_cast<char*>(source.data());
                size_t in_left = source.size();
                char* o = theirs.data();
                size_t out_left = theirs.size();
                iconv(cd, &in, &in_left, &o, &out_left);
                iconv(cd, nullptr, nullptr, &o, &out_left);
            });
        });
    iconv_close(cd);
    qzbench::Report(std::string(pair.label) + " in memory", "iconv(3)", source.size() / 1e6, a, b);
    return true;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Converts a file into the native charset with mbconvertfile2native_ex and with the iconv program;
// false when the outputs differ or the conversion failed.
bool OnFile(const Pair& pair, const fs::path& source, const fs::path& folder, int rounds) {
    fs::path ours = folder / "ours.out", theirs = folder / "iconv.out";
    bool ours_ok = true, theirs_ok = true;
    auto [a, b] = qzbench::Interleave(
        rounds,
        [&] {
            // A fresh process of this program, so that its peak memory is the conversion's own.
            bool ok = false;
            Sample s =
                qzbench::TimeProgram({"/proc/self/exe", "--convert-file", std::to_string(pair.from),
                                      std::to_string(pair.to), source.string(), ours.string()},
                                     "", &ok);
            ours_ok = ours_ok && ok;
            return s;
        },
        [&] {
            bool ok = false;
            Sample s = qzbench::TimeProgram(
                {"iconv", "-f", pair.from_name, "-t", pair.to_name, source.string()},
                theirs.string(), &ok);
            theirs_ok = theirs_ok && ok;
            return s;
        });
    bool same = ours_ok && theirs_ok && ReadFile(ours) == ReadFile(theirs);
    double megabytes = fs::file_size(source) / 1e6;
    if (!same) {
        std::printf("  %s file: OUTPUTS DIFFER from the iconv program's\n", pair.label);
        return false;
    }
    qzbench::Report(std::string(pair.label) + " file", "iconv program", megabytes, a, b);
    std::printf("  %-44s peak memory ours %.1f MB, iconv %.1f MB\n", "", a.peak_kilobytes / 1024.0,
                b.peak_kilobytes / 1024.0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--convert-file") == 0) {
        mbsetnativecharset(std::atoi(argv[3]));
        return mbconvertfile2native_ex(argv[4], argv[5], 0, std::atoi(argv[2])) == 1 ? 0 : 1;
    }
    const size_t text_mb = Megabytes(argc, argv, 1, "QZ_BENCH_MB", 20);
    const size_t file_mb = Megabytes(argc, argv, 2, "QZ_BENCH_FILE_MB", 100);
    const int rounds = qzbench::Rounds(7);

    Pool big5 = MakePool(9, 10, "BIG5", "EUC-TW");
    Pool sjis = MakePool(5, 4, "SHIFT_JIS", "EUC-JP");
    std::printf("charset conversions against iconv, median of %d interleaved runs\n", rounds);
    std::printf(
        "  text: the characters where both agree both ways (Big5 %zu of %zu codes, "
        "Shift-JIS %zu of %zu), mixed with ASCII\n",
        big5.characters.size(), big5.candidates, sjis.characters.size(), sjis.candidates);

    std::string big5_text = MakeText(big5, text_mb * 1000000, 9);
    std::string sjis_text = MakeText(sjis, text_mb * 1000000, 5);
    std::string euctw_text = Ours(big5_text, 9, 10), eucjp_text = Ours(sjis_text, 5, 4);
    bool ok = true;
    ok &= InMemory({"Big5 -> EUC-TW", 9, 10, "BIG5", "EUC-TW"}, big5_text, rounds);
    ok &= InMemory({"EUC-TW -> Big5", 10, 9, "EUC-TW", "BIG5"}, euctw_text, rounds);
    ok &= InMemory({"Shift-JIS -> EUC-JP", 5, 4, "SHIFT_JIS", "EUC-JP"}, sjis_text, rounds);
    ok &= InMemory({"EUC-JP -> Shift-JIS", 4, 5, "EUC-JP", "SHIFT_JIS"}, eucjp_text, rounds);
    ok &=
        InMemory({"Shift-JIS -> ISO-2022-JP", 5, 3, "SHIFT_JIS", "ISO-2022-JP"}, sjis_text, rounds);
    euctw_text.clear();
    eucjp_text.clear();
    big5_text.clear();
    sjis_text.clear();

    fs::path folder = fs::temp_directory_path() / ("qzconv-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int file_rounds = std::max(3, rounds / 2);
    struct FileCase {
        Pair pair;
        const Pool* pool;
        int source_code;
    } const files[] = {{{"Big5 -> EUC-TW", 9, 10, "BIG5", "EUC-TW"}, &big5, 9},
                       {{"EUC-TW -> Big5", 10, 9, "EUC-TW", "BIG5"}, &big5, 10},
                       {{"Shift-JIS -> EUC-JP", 5, 4, "SHIFT_JIS", "EUC-JP"}, &sjis, 5}};
    std::printf(
        "\nwhole files of %zu MB into the native charset against the iconv program, median "
        "of %d\n",
        file_mb, file_rounds);
    for (const FileCase& c : files) {
        fs::path source = folder / "source.txt";
        {
            std::string text = MakeText(*c.pool, file_mb * 1000000, 77);
            if (c.source_code == 10) text = Ours(text, 9, 10);
            std::ofstream(source, std::ios::binary)
                .write(text.data(), (std::streamsize)text.size());
        }
        ok &= OnFile(c.pair, source, folder, file_rounds);
    }
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
