// Times compressbuffer and uncompressbuffer against zlib doing the same job at level 6: raw deflate
// of the whole block in one call plus its CRC-32, and raw inflate plus CRC-32 back. zlib inflates
// our output to the original before anything is timed, and both packed sizes are printed.
//   bench_qzutl60_compression [megabytes per data set (default 16)]   (also QZ_BENCH_ROUNDS)
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "qzutl60.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Definition-like text: lines of workflow statements with varied names, numbers, qualifications
// and dates, as definition files and exported records hold them.
Bytes DefinitionText(size_t size, unsigned seed) {
    static const char* const kVerbs[] = {"set field", "push field", "run process", "message",
                                         "goto",      "call guide", "open window", "commit"};
    static const char* const kFields[] = {
        "Status",      "Assigned To",   "Short Description", "Request ID", "Submitter",
        "Create Date", "Last Modified", "Priority",          "Category",   "Work Log",
        "Region",      "Site",          "Approver",          "Due Date",   "Impact"};
    static const char* const kValues[] = {"$USER$",     "$DATE$", "\"New\"",  "\"In Progress\"",
                                          "\"Closed\"", "$NULL$", "\"High\"", "$SERVER$"};
    // The generator is seeded, so a given size and seed yield the same text on every run; the two
    // data sets in main differ only by their seeds.
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 200);
    // Lines are appended whole until the text reaches size, so the last one usually runs past it;
    // the resize below cuts the text to exactly size bytes, possibly mid-line.
    while (text.size() < size) {
        // Each of the four kinds of line is picked with equal chance.
        switch (random() % 4) {
            case 0:
                text += "filter " + std::to_string(random() % 100000) + " on '" +
                        kFields[random() % 15] + "' = " + kValues[random() % 8] + "\n";
                break;
            case 1:
                text += std::string("   ") + kVerbs[random() % 8] + " " +
                        std::to_string(536870913 + random() % 4000) + " to " +
                        kValues[random() % 8] + ";\n";
                break;
            case 2:
                text += "   qualification: ('" + std::string(kFields[random() % 15]) + "' > " +
                        std::to_string(random() % 1000000) + ") AND ('" + kFields[random() % 15] +
                        "' != $NULL$)\n";
                break;
            default:
                text += "   changed " + std::to_string(1600000000 + random() % 200000000) +
                        " by user" + std::to_string(random() % 500) + "\n";
        }
    }
    text.resize(size);
    return Bytes(text.begin(), text.end());
}

// Definition text with one line in four followed by 16-64 random bytes (attachments, packed
// values): the deflater meets data it cannot shrink as well.
Bytes MixedData(size_t size, unsigned seed) {
    // The text is made with the seed, and the inserted bytes come from a second generator seeded
    // one higher, so they do not repeat the text's draws.
    Bytes text = DefinitionText(size, seed);
    std::mt19937 random(seed + 1);
    Bytes data;
    data.reserve(size + 100);
    for (unsigned char c : text) {
        data.push_back(c);
        // After one newline in four, 16 + random() % 48 bytes follow, that is 16 to 63 of them.
        if (c == '\n' && random() % 4 == 0)
            for (int n = 16 + random() % 48; n > 0; --n)
                data.push_back(static_cast<unsigned char>(random()));
        // The check comes after any insertion, so the data holds at least size bytes and at most
        // 63 past it; the reserve of size + 100 covers that.
        if (data.size() >= size) break;
    }
    return data;
}

// The packed stream made with zlib: header, raw deflate of the whole block, CRC-32 of the input
// (little-endian machine). Output blocks are allocated without zero fill, as ours are.
struct Block {
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    Bytes Copy() const { return Bytes(bytes.get(), bytes.get() + size); }
};

Block ZlibPack(const Bytes& input) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound plus 12 leaves room for the 8-byte prefix and the 4-byte CRC around the deflate
    // output, so one deflate call with Z_FINISH can end the stream; if it does not, the run
    // aborts.
    size_t capacity = deflateBound(&stream, input.size()) + 12;
    Block out{std::unique_ptr<unsigned char[]>(new unsigned char[capacity]), 0};
    stream.next_in = const_cast<unsigned char*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.bytes.get() + 8;
    stream.avail_out = static_cast<uInt>(capacity - 12);
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    const unsigned char header[4] = {0x1F, 0x8C, 0x02, 0x00};
    // The length and the CRC are copied in host byte order with memcpy.
    uint32_t length = static_cast<uint32_t>(input.size());
    std::memcpy(out.bytes.get(), header, 4);
    std::memcpy(out.bytes.get() + 4, &length, 4);
    uint32_t crc = static_cast<uint32_t>(crc32(0L, input.data(), static_cast<uInt>(input.size())));
    // For example, 16,000,000 bytes deflated to 3,000,000 give a block of 3,000,012 bytes, with
    // the CRC in the last four.
    out.size = 8 + stream.total_out + 4;
    std::memcpy(out.bytes.get() + out.size - 4, &crc, 4);
    deflateEnd(&stream);
    return out;
}

Block ZlibUnpack(const Bytes& packed, size_t length) {
    z_stream stream{};
    // Window bits of -15 mean raw inflate, matching the raw deflate made with -15.
    inflateInit2(&stream, -15);
    Block out{std::unique_ptr<unsigned char[]>(new unsigned char[length + 1]), 0};
    stream.next_in = const_cast<unsigned char*>(packed.data() + 8);
    // The 8-byte prefix and the 4-byte CRC trailer are skipped, so only the deflate stream is fed
    // to inflate.
    stream.avail_in = static_cast<uInt>(packed.size() - 12);
    stream.next_out = out.bytes.get();
    stream.avail_out = static_cast<uInt>(length + 1);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
    out.size = stream.total_out;
    inflateEnd(&stream);
    uint32_t trailer = 0;
    std::memcpy(&trailer, packed.data() + packed.size() - 4, 4);
    // The inflated bytes must match the stored CRC or the run aborts, so each timed unpack also
    // checks its result.
    if (crc32(0L, out.bytes.get(), static_cast<uInt>(out.size)) != trailer) std::abort();
    return out;
}

// Calls compressbuffer or uncompressbuffer through one signature, aborts on any nonzero result,
// and copies the block into a vector before freeing it with utlfree.
Bytes Ours(int (*route)(const void*, uint32_t, void**, uint32_t*), const Bytes& input) {
    void* block = nullptr;
    uint32_t length = 0;
    if (route(input.data(), static_cast<uint32_t>(input.size()), &block, &length) != 0)
        std::abort();
    Bytes out(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + length);
    utlfree(block);
    return out;
}

// Fixes level 6 so that compressbuffer fits the signature Ours takes, shared with
// uncompressbuffer.
int Compress6(const void* input, uint32_t length, void** block, uint32_t* out_length) {
    return compressbuffer(6, input, length, block, out_length);
}

bool Run(const char* name, const Bytes& data, int rounds) {
    // Three round trips are checked before any timing: zlib inflates ours, and uncompressbuffer
    // inflates both ours and zlib's.
    Bytes ours = Ours(Compress6, data), theirs = ZlibPack(data).Copy();
    bool inflates = ZlibUnpack(ours, data.size()).Copy() == data &&
                    Ours(uncompressbuffer, ours) == data && Ours(uncompressbuffer, theirs) == data;
    // For example, ours at 3,060,000 bytes against zlib's 3,000,000 gives 1.02, printed as
    // 102.00%, which still passes the check at the end.
    double size_ratio = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
    std::printf("%s, %.1f MB: packed ours %zu bytes, zlib %zu bytes (ours %.2f%% of zlib's)%s\n",
                name, data.size() / 1e6, ours.size(), theirs.size(), 100 * size_ratio,
                inflates ? "; zlib inflates ours to the original" : "; OUTPUT DOES NOT INFLATE");
    if (!inflates) return false;
    const uint32_t size = static_cast<uint32_t>(data.size());
    // Both sides allocate and free their output inside the timed body: compressbuffer's block
    // through utlfree, and ZlibPack's Block when its temporary is destroyed.
    auto [a, b] = qzbench::Interleave(
        rounds,
        [&] {
            return qzbench::Time([&] {
                void* block = nullptr;
                uint32_t length = 0;
                if (compressbuffer(6, data.data(), size, &block, &length) != 0) std::abort();
                utlfree(block);
            });
        },
        [&] { return qzbench::Time([&] { ZlibPack(data); }); });
    qzbench::Report(std::string("compressbuffer level 6, ") + name, "zlib deflate + crc32",
                    data.size() / 1e6, a, b);
    // Each side inflates its own packed output: uncompressbuffer on ours, ZlibUnpack on zlib's.
    auto [c, d] = qzbench::Interleave(
        rounds,
        [&] {
            return qzbench::Time([&] {
                void* block = nullptr;
                uint32_t length = 0;
                if (uncompressbuffer(ours.data(), static_cast<uint32_t>(ours.size()), &block,
                                     &length) != 0)
                    std::abort();
                utlfree(block);
            });
        },
        [&] { return qzbench::Time([&] { ZlibUnpack(theirs, data.size()); }); });
    qzbench::Report(std::string("uncompressbuffer, ") + name, "zlib inflate + crc32",
                    data.size() / 1e6, c, d);
    // Only the packed size decides success: ours may be at most 2% larger than zlib's, and the
    // timings never fail the run.
    return size_ratio <= 1.02;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 and is rejected. The upper bound keeps megabytes * 1000000
    // within the uint32_t sizes Run casts to.
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    if (megabytes == 0 || megabytes > 2000) {
        std::fprintf(stderr, "usage: %s [megabytes 1-2000]\n", argv[0]);
        return 2;
    }
    int rounds = qzbench::Rounds(7);
    std::printf("compressbuffer / uncompressbuffer against zlib, median of %d interleaved runs\n",
                rounds);
    // The second data set runs even when the first one fails, and either failure makes the exit
    // status 1.
    bool ok = Run("definition text", DefinitionText(megabytes * 1000000, 1), rounds);
    ok &= Run("text with binary", MixedData(megabytes * 1000000, 2), rounds);
    return ok ? 0 : 1;
}
