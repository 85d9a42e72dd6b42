// The packed stream against an independent reader and writer (Python's zlib), and its result codes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TestFiles.h"
#include "qzutl60.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using qz::test::TempFolder;

// Converts the shared helper's string into bytes so results can be compared with == against other
// Bytes values.
Bytes ReadFile(const fs::path& path) {
    const std::string bytes = qz::test::ReadFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    // Truncates because tests reuse the same path for successive samples, and a shorter rewrite
    // must not keep the old tail. Write errors are not checked here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes Text(const std::string& text) {
    // Copies the characters only, with no terminating NUL, so Text("abc") is exactly 3 bytes.
    return Bytes(text.begin(), text.end());
}

// A null pointer means "no input" to the library, so empty data is passed as a real address.
const unsigned char* Address(const Bytes& bytes) {
    // Static, so the address stays valid after return. With a zero length the byte itself is never
    // read.
    static const unsigned char kNothing = 0;
    return bytes.empty() ? &kNothing : bytes.data();
}

std::string ReferenceScript() {
    // When QZ_SOURCE_DIR is unset, the script is looked up relative to the working directory, so
    // the tests then have to run from the source root.
    const char* source = std::getenv("QZ_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/qzutl60_compression/packed_reference.py";
}

// Runs the independent reader/writer; its exit status (0 = the stream checked out).
int RunReference(const std::string& arguments) {
    std::string command = "python3 '" + ReferenceScript() + "' " + arguments;
    // std::system returns the shell's wait status, so 0 means python3 ran the script and it exited
    // with 0.
    return std::system(command.c_str());
}

// Inputs that exercise stored, fixed and dynamic blocks and more than one I/O chunk.
std::vector<std::pair<std::string, Bytes>> SampleInputs() {
    std::vector<std::pair<std::string, Bytes>> samples;
    samples.push_back({"empty", {}});
    samples.push_back({"abc", Text("abc")});
    std::string text;
    // Lines are added until the text first passes 1,048,676 bytes. Each line differs only in its
    // number, so the result is long and highly repetitive.
    for (int line = 0; text.size() < 1024 * 1024 + 100; ++line) {
        text += "filter " + std::to_string(line) + ": set field 536870913 to $USER$ on server\n";
    }
    samples.push_back({"text_1MiB", Text(text)});
    // 1 MiB plus 17 bytes of pseudo-random data that hardly compresses. The fixed seed makes every
    // run pack the same bytes.
    Bytes noise(1024 * 1024 + 17);
    std::mt19937 random(12345);
    for (auto& byte : noise) byte = static_cast<unsigned char>(random());
    samples.push_back({"random_1MiB", noise});
    return samples;
}

// Result of an in-memory pack: bytes stays empty unless code is 0.
struct Packed {
    int code;
    Bytes bytes;
};

// Copies the library's block into a vector and releases it with utlfree, so the caller owns
// nothing afterwards.
Packed PackInMemory(int level, const Bytes& input) {
    void* block = nullptr;
    uint32_t length = 0;
    Packed packed;
    packed.code =
        compressbuffer(level, Address(input), static_cast<uint32_t>(input.size()), &block, &length);
    // The block and length are only read on success, since a failing call gives no block to copy
    // or free.
    if (packed.code == 0) {
        packed.bytes.assign(static_cast<unsigned char*>(block),
                            static_cast<unsigned char*>(block) + length);
        utlfree(block);
    }
    return packed;
}

// Standard CRC-32 from zlib with a 0 start value, the value each stream's trailer is compared
// with.
uint32_t CrcOf(const Bytes& data) {
    return static_cast<uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// The four ways of packing, each leaving the stream in a file for the reference reader.
enum class PackRoute { kBufferToBuffer, kFileToBuffer, kBufferToFile, kFileToFile };

// Writes the input to folder/"input" and opens both descriptors whatever the route, so all four
// routes start from the same files. For buffer-output routes the packed file is created empty here
// and filled from the returned block below. The results of open are not checked.
int PackVia(PackRoute route, int level, const Bytes& input, const TempFolder& folder,
            const fs::path& packed_path) {
    fs::path input_path = folder / "input";
    WriteFile(input_path, input);
    int input_fd = open(input_path.c_str(), O_RDONLY);
    int output_fd = open(packed_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    void* block = nullptr;
    uint32_t length = 0;
    // Stays -1 only if the route matches no case.
    int code = -1;
    switch (route) {
        case PackRoute::kBufferToBuffer:
            code = compressbuffer(level, Address(input), input.size(), &block, &length);
            break;
        case PackRoute::kFileToBuffer:
            code = compressfiletobuffer(level, input_fd, &block, &length);
            break;
        case PackRoute::kBufferToFile:
            code = compressbuffertofile(level, Address(input), input.size(), output_fd);
            break;
        case PackRoute::kFileToFile:
            code = compressfiletofile(level, input_fd, output_fd);
            break;
    }
    // Both descriptors are closed before the block is written, so the truncating ofstream is the
    // only writer to packed_path at that point.
    close(input_fd);
    close(output_fd);
    // Only the buffer-output routes set block. For the file-output routes, packed_path already
    // holds the stream.
    if (block) {
        WriteFile(packed_path, Bytes(static_cast<unsigned char*>(block),
                                     static_cast<unsigned char*>(block) + length));
        utlfree(block);
    }
    return code;
}

TEST(compression_test, abc_gives_the_documented_header_and_trailer) {
    // Level 6 packing of "abc"; the exact header bytes and the CRC trailer are checked below.
    Packed packed = PackInMemory(6, Text("abc"));
    ASSERT_EQ(packed.code, 0);
    // At least the 8-byte header plus the 4-byte trailer.
    ASSERT_GE(packed.bytes.size(), 12u);
    // The first four bytes are fixed. Bytes 4–7 are the input length, least significant byte
    // first, here 3.
    const Bytes header = {0x1F, 0x8C, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(packed.bytes.begin(), packed.bytes.begin() + 8), header);
    uint32_t crc = CrcOf(Text("abc"));
    // The trailer is the CRC-32 of the unpacked data, least significant byte first.
    const Bytes trailer = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                           static_cast<unsigned char>(crc >> 16),
                           static_cast<unsigned char>(crc >> 24)};
    EXPECT_EQ(Bytes(packed.bytes.end() - 4, packed.bytes.end()), trailer);

    void* block = nullptr;
    // Starts at 99 so the check below shows the call overwrote it.
    uint32_t length = 99;
    ASSERT_EQ(uncompressbuffer(packed.bytes.data(), packed.bytes.size(), &block, &length), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(block, "abc", 4), 0);  // the NUL at index 3 included
    utlfree(block);
}

TEST(compression_test, every_route_is_read_by_an_independent_inflater) {
    // Packs each sample by each route and has the Python reader unpack the result. The unpacked
    // file must equal the input exactly.
    TempFolder folder;
    const PackRoute routes[] = {PackRoute::kBufferToBuffer, PackRoute::kFileToBuffer,
                                PackRoute::kBufferToFile, PackRoute::kFileToFile};
    for (const auto& [name, input] : SampleInputs()) {
        for (PackRoute route : routes) {
            // Every level through one route; the others share the deflater set-up.
            std::vector<int> levels = {6};
            // Only buffer-to-buffer runs levels 1, 6 and 9; every other route runs level 6 alone.
            if (route == PackRoute::kBufferToBuffer) levels = {1, 6, 9};
            for (int level : levels) {
                SCOPED_TRACE(name + " route " + std::to_string(static_cast<int>(route)) +
                             " level " + std::to_string(level));
                // The same file names are reused on every pass. PackVia and the reference writer
                // replace their contents.
                fs::path packed = folder / "packed";
                ASSERT_EQ(PackVia(route, level, input, folder, packed), 0);
                fs::path unpacked = folder / "unpacked";
                ASSERT_EQ(
                    RunReference("read '" + packed.string() + "' '" + unpacked.string() + "'"), 0);
                EXPECT_TRUE(ReadFile(unpacked) == input);
            }
        }
    }
}

TEST(compression_test, streams_of_an_independent_deflater_are_read_by_every_route) {
    // The reverse direction: zlib in the Python script writes each sample at level 9, and all four
    // unpacking routes must return the input unchanged.
    TempFolder folder;
    for (const auto& [name, input] : SampleInputs()) {
        SCOPED_TRACE(name);
        fs::path input_path = folder / "input";
        fs::path packed_path = folder / "packed";
        WriteFile(input_path, input);
        // In "write" mode the script takes the input path, the output path and the level.
        ASSERT_EQ(
            RunReference("write '" + input_path.string() + "' '" + packed_path.string() + "' 9"),
            0);
        Bytes packed = ReadFile(packed_path);

        void* block = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(uncompressbuffer(Address(packed), packed.size(), &block, &length), 0);
        EXPECT_EQ(length, input.size());
        EXPECT_TRUE(Bytes(static_cast<unsigned char*>(block),
                          static_cast<unsigned char*>(block) + length) == input);
        // The block carries one NUL just past the data, so reading index length stays inside it.
        EXPECT_EQ(static_cast<unsigned char*>(block)[length], 0);
        utlfree(block);

        int packed_fd = open(packed_path.c_str(), O_RDONLY);
        lseek(packed_fd, 5,
              SEEK_SET);  // the reader starts from the beginning whatever the position
        ASSERT_EQ(uncompressfiletobuffer(packed_fd, &block, &length), 0);
        EXPECT_TRUE(Bytes(static_cast<unsigned char*>(block),
                          static_cast<unsigned char*>(block) + length) == input);
        utlfree(block);

        fs::path out_path = folder / "out";
        int out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // Reuses packed_fd after the previous read moved its position. This only passes because
        // the reader rewinds the descriptor.
        ASSERT_EQ(uncompressfiletofile(packed_fd, out_fd), 0);
        close(out_fd);
        EXPECT_TRUE(ReadFile(out_path) == input);

        // Reopening with O_TRUNC empties the earlier output, so the comparison sees only what this
        // route wrote.
        out_fd = open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(uncompressbuffertofile(packed.data(), packed.size(), out_fd), 0);
        close(out_fd);
        EXPECT_TRUE(ReadFile(out_path) == input);
        close(packed_fd);
    }
}

// Packs input as this library's stream with zlib's deflater under the given settings; a full flush
// halfway puts an empty stored block and a byte boundary inside the stream.
Bytes PackWithZlib(const Bytes& input, int level, int strategy, bool flush_halfway) {
    // Value-initialising z_stream leaves zalloc, zfree and opaque null, so zlib uses its default
    // allocator. Window bits of -15 give raw deflate data with no zlib header or checksum of its
    // own.
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    // Same four leading bytes as the library's header, followed by the input length, least
    // significant byte first.
    Bytes packed = {0x1F, 0x8C, 0x02, 0x00};
    for (int i = 0; i < 4; ++i)
        packed.push_back(static_cast<unsigned char>(input.size() >> (8 * i)));
    // deflateBound plus spare room lets the whole stream fit in one output buffer, so Z_FINISH can
    // end the stream in a single call.
    Bytes out(deflateBound(&stream, input.size()) + 64);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // Without a flush, half is 0, so the final call gets the whole input.
    size_t half = flush_halfway ? input.size() / 2 : 0;
    // next_in is set once. The flushing call advances it past the first half, and the finishing
    // call goes on from there.
    stream.next_in = const_cast<unsigned char*>(Address(input));
    if (flush_halfway) {
        stream.avail_in = static_cast<uInt>(half);
        EXPECT_EQ(deflate(&stream, Z_FULL_FLUSH), Z_OK);
    }
    stream.avail_in = static_cast<uInt>(input.size() - half);
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // total_out counts the bytes of both deflate calls together.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    packed.insert(packed.end(), out.begin(), out.end());
    uint32_t crc = CrcOf(input);
    for (int i = 0; i < 4; ++i) packed.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return packed;
}

// Whole blocks are inflated by a different inflater from streams; both must read every block
// type and layout another deflater writes.
TEST(compression_test, every_kind_of_deflate_stream_is_read_by_the_buffer_routes) {
    // One deflate setting: level, zlib strategy and whether to full-flush halfway.
    struct Kind {
        const char* name;
        int level, strategy;
        bool flush_halfway;
    } const kinds[] = {
        {"stored blocks only", 0, Z_DEFAULT_STRATEGY, false},
        {"fixed Huffman codes", 6, Z_FIXED, false},
        {"Huffman codes without matches", 6, Z_HUFFMAN_ONLY, false},
        {"run-length matches", 6, Z_RLE, false},
        {"filtered", 9, Z_FILTERED, false},
        {"full flush halfway", 1, Z_DEFAULT_STRATEGY, true},
    };
    TempFolder folder;
    // Each sample is packed with each kind and unpacked twice, once from a buffer and once from a
    // file.
    for (const auto& [name, input] : SampleInputs()) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(name + ", " + kind.name);
            Bytes packed = PackWithZlib(input, kind.level, kind.strategy, kind.flush_halfway);
            void* block = nullptr;
            uint32_t length = 0;
            ASSERT_EQ(uncompressbuffer(Address(packed), packed.size(), &block, &length), 0);
            ASSERT_EQ(length, input.size());
            EXPECT_TRUE(Bytes(static_cast<unsigned char*>(block),
                              static_cast<unsigned char*>(block) + length) == input);
            // Even for zlib-made streams, the returned block ends with a NUL just past the data.
            EXPECT_EQ(static_cast<unsigned char*>(block)[length], 0);
            utlfree(block);

            // The same stream is written out so the file route reads exactly the bytes the buffer
            // route just checked.
            WriteFile(folder / "packed", packed);
            int fd = open((folder / "packed").c_str(), O_RDONLY);
            ASSERT_EQ(uncompressfiletobuffer(fd, &block, &length), 0);
            close(fd);
            EXPECT_TRUE(Bytes(static_cast<unsigned char*>(block),
                              static_cast<unsigned char*>(block) + length) == input);
            utlfree(block);
        }
    }
}

// What the buffer route writes at any level, zlib's own inflater reads back whole.
TEST(compression_test, zlib_inflates_what_every_level_writes) {
    // Strips the 8-byte header and the 4-byte trailer from the library's stream and inflates the
    // rest as raw deflate with zlib.
    for (const auto& [name, input] : SampleInputs()) {
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(name + " level " + std::to_string(level));
            Packed packed = PackInMemory(level, input);
            ASSERT_EQ(packed.code, 0);
            ASSERT_GE(packed.bytes.size(), 12u);
            z_stream stream{};
            ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
            // One byte larger than the input, so the buffer is never zero-sized for the empty
            // sample. Any surplus output would also show up in the final comparison.
            Bytes out(input.size() + 1);
            stream.next_in = packed.bytes.data() + 8;
            stream.avail_in = static_cast<uInt>(packed.bytes.size() - 12);
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
            EXPECT_EQ(stream.avail_in, 0u);  // the trailer follows the stream's end at once
            out.resize(stream.total_out);
            inflateEnd(&stream);
            EXPECT_TRUE(out == input);
        }
    }
}

TEST(compression_test, levels_outside_one_to_nine_compress_like_level_six) {
    // Sample 2 is the 1 MiB text. Levels 0, 10 and -3 must give byte-identical output to level 6.
    // Level 1 must differ, which shows the level really changes this input's stream.
    Bytes input = SampleInputs()[2].second;
    Bytes six = PackInMemory(6, input).bytes;
    ASSERT_FALSE(six.empty());
    EXPECT_TRUE(PackInMemory(0, input).bytes == six);
    EXPECT_TRUE(PackInMemory(10, input).bytes == six);
    EXPECT_TRUE(PackInMemory(-3, input).bytes == six);
    EXPECT_FALSE(PackInMemory(1, input).bytes == six);
}

TEST(compression_test, data_that_is_not_packed_gives_no_block_and_success) {
    // Input that does not start with a complete header is treated as unpacked data. The call
    // returns 0 with no block and length 0, so a caller has to check the block, not the code.
    struct Case {
        const char* name;
        Bytes input;
    } cases[] = {
        {"plain text", Text("plain text that is long enough")},
        {"right magic, short header", {0x1F, 0x8C, 0x02, 0x00, 0x03}},
        {"empty", {}},
        {"second byte wrong", {0x1F, 0x8B, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x4B, 0x4C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null value and a length of 7 before the call prove that both are reset.
        void* block = reinterpret_cast<void*>(1);
        uint32_t length = 7;
        EXPECT_EQ(uncompressbuffer(Address(c.input), c.input.size(), &block, &length), 0);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(length, 0u);
    }
    TempFolder folder;
    WriteFile(folder / "plain", Text("plain text"));
    int input_fd = open((folder / "plain").c_str(), O_RDONLY);
    // A fresh file in a new folder, so a size of 0 afterwards means the call wrote nothing.
    int output_fd = open((folder / "out").c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_EQ(uncompressfiletofile(input_fd, output_fd), 0);
    // lseek to the end returns the file's size.
    EXPECT_EQ(lseek(output_fd, 0, SEEK_END), 0);  // nothing written
    close(input_fd);
    close(output_fd);
}

TEST(compression_test, damaged_streams_give_their_codes_and_no_block) {
    // Damaged copies of the level 6 stream of the 1 MiB text, each paired with the code the
    // readers must return.
    Bytes input = SampleInputs()[2].second;
    Bytes good = PackInMemory(6, input).bytes;
    // More than 100 bytes, so the halfway index lies well inside the deflate data, after the
    // 8-byte header and before the trailer.
    ASSERT_GT(good.size(), 100u);
    auto with_length = [&](uint32_t length) {
        Bytes damaged = good;
        // Rewrites header bytes 4–7, the announced length, least significant byte first.
        for (int i = 0; i < 4; ++i) damaged[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        return damaged;
    };
    auto flipped = [&](size_t index) {
        Bytes damaged = good;
        // XOR with 0x55 changes the byte in several bits.
        damaged[index] ^= 0x55;
        return damaged;
    };
    struct Case {
        const char* name;
        Bytes packed;
        int code;
    } cases[] = {
        {"one byte more announced", with_length(input.size() + 1), UTL_COMPRESS_LENGTH_MISMATCH},
        {"one byte less announced", with_length(input.size() - 1), UTL_COMPRESS_LENGTH_MISMATCH},
        {"announced length far beyond what the data can hold", with_length(0xFFFFFFF0u),
         UTL_COMPRESS_LENGTH_MISMATCH},
        {"flipped byte in the deflate data", flipped(good.size() / 2), UTL_COMPRESS_DATA_ERROR},
        {"flipped byte in the trailer", flipped(good.size() - 2), UTL_COMPRESS_DATA_ERROR},
        {"trailer cut off", Bytes(good.begin(), good.end() - 4), UTL_COMPRESS_DATA_ERROR},
        {"deflate data cut short", Bytes(good.begin(), good.begin() + good.size() / 2),
         UTL_COMPRESS_DATA_ERROR},
        {"header only", Bytes(good.begin(), good.begin() + 8), UTL_COMPRESS_DATA_ERROR},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* block = reinterpret_cast<void*>(1);
        uint32_t length = 7;
        EXPECT_EQ(uncompressbuffer(c.packed.data(), c.packed.size(), &block, &length), c.code);
        // On a damaged stream, block and length are left exactly as they were passed. For unpacked
        // input, by contrast, they are set to null and 0.
        EXPECT_EQ(block, reinterpret_cast<void*>(1));
        EXPECT_EQ(length, 7u);

        WriteFile(folder / "damaged", c.packed);
        int input_fd = open((folder / "damaged").c_str(), O_RDONLY);
        // The file route must return the same code for the same damaged bytes.
        EXPECT_EQ(uncompressfiletobuffer(input_fd, &block, &length), c.code);
        close(input_fd);
    }
}

TEST(compression_test, missing_arguments_give_3008) {
    // Each call lacks a required pointer or passes descriptor 0, which these routes treat as
    // missing.
    const char text[] = "abc";
    void* block = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(compressbuffer(6, text, 3, nullptr, nullptr), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(compressbuffer(6, text, 3, &block, nullptr), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(compressbuffer(6, nullptr, 3, &block, &length), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(compressbuffertofile(6, text, 3, 0), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(uncompressbuffer(nullptr, 0, &block, &length), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(uncompressbuffer(text, 3, nullptr, &length), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(uncompressfiletobuffer(0, &block, &length), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(uncompressfiletofile(0, 0), UTL_COMPRESS_MISSING_ARGUMENT);
    EXPECT_EQ(compressfiletofile(6, 0, 0), UTL_COMPRESS_MISSING_ARGUMENT);
    // None of the failing calls allocated a block.
    EXPECT_EQ(block, nullptr);
}

TEST(compression_test, descriptors_that_cannot_be_positioned_give_3009) {
    // Pipe ends cannot be positioned with lseek, so every route that seeks its descriptor must
    // fail with the descriptor code.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    void* block = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(compressfiletobuffer(6, pipe_ends[0], &block, &length),
              UTL_COMPRESS_DESCRIPTOR_ERROR);
    EXPECT_EQ(compressbuffertofile(6, "abc", 3, pipe_ends[1]), UTL_COMPRESS_DESCRIPTOR_ERROR);
    EXPECT_EQ(uncompressfiletobuffer(pipe_ends[0], &block, &length), UTL_COMPRESS_DESCRIPTOR_ERROR);
    EXPECT_EQ(block, nullptr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
}

TEST(compression_test, a_stream_that_cannot_be_written_whole_is_never_reported_as_success) {
    // Writes to /dev/full always fail with no space left. The large random sample and a 3-byte
    // input must both be reported as incomplete, whatever amount gets buffered before the write.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    Bytes input = SampleInputs()[3].second;
    EXPECT_EQ(compressbuffertofile(6, input.data(), input.size(), full), UTL_COMPRESS_INCOMPLETE);
    EXPECT_EQ(compressbuffertofile(6, "abc", 3, full), UTL_COMPRESS_INCOMPLETE);
    Bytes packed = PackInMemory(6, input).bytes;
    // Unpacking into /dev/full must fail the same way.
    EXPECT_EQ(uncompressbuffertofile(packed.data(), packed.size(), full), UTL_COMPRESS_INCOMPLETE);
    close(full);
}

TEST(compression_test, file_input_starts_at_its_position_and_output_at_the_file_start) {
    // Input is read from its current position, and output is written from offset 0 whatever its
    // position.
    TempFolder folder;
    WriteFile(folder / "input", Text("SKIPabc"));
    // A longer old output file: the stream is written over its start and the file not truncated.
    WriteFile(folder / "packed", Bytes(200, 'x'));
    int input_fd = open((folder / "input").c_str(), O_RDONLY);
    int output_fd = open((folder / "packed").c_str(), O_RDWR);
    // Skips "SKIP", so only "abc" is packed.
    lseek(input_fd, 4, SEEK_SET);
    lseek(output_fd, 50, SEEK_SET);
    ASSERT_EQ(compressfiletofile(6, input_fd, output_fd), 0);
    close(input_fd);
    Bytes packed = ReadFile(folder / "packed");
    // The old file is 200 bytes and keeps that size, because the shorter stream overwrites its
    // start without truncating.
    EXPECT_EQ(packed.size(), 200u);
    // Byte 4 is the low byte of the announced length: 3 for "abc".
    EXPECT_EQ(packed[4], 3);  // "abc" only

    void* block = nullptr;
    uint32_t length = 0;
    // output_fd was opened read-write so the same descriptor, still positioned after the write,
    // can be read back.
    ASSERT_EQ(uncompressfiletobuffer(output_fd, &block, &length), 0);
    EXPECT_EQ(std::string(static_cast<char*>(block), length), "abc");
    utlfree(block);
    close(output_fd);
}

TEST(compression_test, decompression_to_a_file_appends_at_its_position) {
    // Unlike packing to a file, unpacking writes at the descriptor's current position, after the 5
    // bytes already there.
    TempFolder folder;
    Bytes packed = PackInMemory(6, Text("abc")).bytes;
    int output_fd = open((folder / "out").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_EQ(write(output_fd, "head:", 5), 5);
    ASSERT_EQ(uncompressbuffertofile(packed.data(), packed.size(), output_fd), 0);
    close(output_fd);
    EXPECT_TRUE(ReadFile(folder / "out") == Text("head:abc"));
}

}  // namespace
