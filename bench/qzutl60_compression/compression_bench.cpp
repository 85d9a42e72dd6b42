// Times compressbuffer and uncompressbuffer against zlib's compress2 and uncompress (level 6, the
// same data, in one run) and prints both throughputs and their ratio.
//   bench_qzutl60_compression [megabytes (default 100)] [rounds (default 3)]
// The data is text-like (records of workflow definitions with varying numbers and names) mixed
// with some random bytes, so the deflater does real work in both directions.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qzutl60.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> MakeData(size_t size) {
    std::vector<unsigned char> data;
    data.reserve(size);
    std::mt19937 random(20261214);
    const char* words[] = {"filter", "active link", "escalation",  "set field",     "push field",
                           "$USER$", "Status",      "Assigned To", "qualification", "'Request ID'"};
    while (data.size() < size) {
        std::string line = std::string(words[random() % 10]) + " " +
                           std::to_string(random() % 100000) + " = " + words[random() % 10] + ";";
        if (random() % 8 == 0) {
            for (int i = 0; i < 16; ++i) line += static_cast<char>(random());
        }
        line += "\n";
        data.insert(data.end(), line.begin(), line.end());
    }
    data.resize(size);
    return data;
}

// Runs the two bodies alternately, so that both see the same load on a shared machine, and keeps
// the best time of each.
template <typename Ours, typename Theirs>
std::pair<double, double> BestSeconds(int rounds, Ours ours, Theirs theirs) {
    double best_ours = 1e30, best_theirs = 1e30;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        ours();
        auto middle = Clock::now();
        theirs();
        auto end = Clock::now();
        best_ours = std::min(best_ours, std::chrono::duration<double>(middle - start).count());
        best_theirs = std::min(best_theirs, std::chrono::duration<double>(end - middle).count());
    }
    return {best_ours, best_theirs};
}

void Row(const char* what, double megabytes, double ours, double zlib) {
    std::printf("%-12s ours %8.1f MB/s   zlib %8.1f MB/s   ratio %.3f\n", what, megabytes / ours,
                megabytes / zlib, zlib / ours);
}

}  // namespace

int main(int argc, char** argv) {
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (megabytes == 0 || megabytes > 4000 || rounds < 1) {
        std::fprintf(stderr, "usage: %s [megabytes 1-4000] [rounds]\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> data = MakeData(megabytes << 20);
    const uint32_t size = static_cast<uint32_t>(data.size());

    void* packed = nullptr;
    uint32_t packed_length = 0;
    // zlib's callers allocate the output themselves: each round takes a fresh block, as ours does.
    std::unique_ptr<unsigned char[]> zlib_packed;
    uLongf zlib_packed_length = 0;
    auto [ours_compress, zlib_compress] = BestSeconds(
        rounds,
        [&] {
            utlfree(packed);
            packed = nullptr;
            if (compressbuffer(6, data.data(), size, &packed, &packed_length) != 0) std::abort();
        },
        [&] {
            zlib_packed_length = compressBound(size);
            zlib_packed.reset(new unsigned char[zlib_packed_length]);
            if (compress2(zlib_packed.get(), &zlib_packed_length, data.data(), size, 6) != Z_OK) {
                std::abort();
            }
        });

    void* unpacked = nullptr;
    uint32_t unpacked_length = 0;
    std::unique_ptr<unsigned char[]> zlib_unpacked;
    auto [ours_uncompress, zlib_uncompress] = BestSeconds(
        rounds,
        [&] {
            utlfree(unpacked);
            unpacked = nullptr;
            if (uncompressbuffer(packed, packed_length, &unpacked, &unpacked_length) != 0) {
                std::abort();
            }
        },
        [&] {
            uLongf length = size;
            zlib_unpacked.reset(new unsigned char[size]);
            if (uncompress(zlib_unpacked.get(), &length, zlib_packed.get(), zlib_packed_length) !=
                Z_OK) {
                std::abort();
            }
        });
    if (unpacked_length != size || std::memcmp(unpacked, data.data(), size) != 0) std::abort();

    std::printf("%zu MB, best of %d rounds, level 6 (packed %u bytes, zlib %lu bytes)\n", megabytes,
                rounds, packed_length, static_cast<unsigned long>(zlib_packed_length));
    Row("compress", static_cast<double>(megabytes), ours_compress, zlib_compress);
    Row("uncompress", static_cast<double>(megabytes), ours_uncompress, zlib_uncompress);
    utlfree(packed);
    utlfree(unpacked);
    return 0;
}
