/* The packed stream: one routine that compresses and decompresses blobs between memory and file
 * descriptors, behind the eight exported wrappers. A whole block in memory is deflated and
 * inflated in one call by libdeflate where the build has it (QZ_USE_LIBDEFLATE); streams, file
 * routes and every error path go through zlib. Both write and read the same raw deflate format. */
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#ifdef QZ_USE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "crt_streams.h"
#include "qzutl60.h"

enum {
    kHeaderSize = 8,
    kTrailerSize = 4,
    kDefaultLevel = 6,
    kWindowBits = -15, /* negative: raw deflate, no zlib or gzip wrapper */
    kMemoryLevel = 8,
};

/* Descriptor input and output move through buffers of this size; memory output is also produced
 * in pieces of this size so that each piece is still in cache when its CRC-32 is taken. */
#define CHUNK_SIZE ((size_t)256 * 1024)

/* A deflate stream cannot expand one input byte into more than 1032 output bytes: the shortest
 * length/distance pair is two bits and stands for at most 258 bytes. A header announcing more than
 * this is refused before its block is allocated; inflating still tells a stream that merely ends
 * short (3005) from a broken one (3006). */
#define MAX_INFLATE_RATIO 1032u

typedef enum { kCompress, kDecompress } Direction;

static void PutLittleEndian32(unsigned char* out, uint32_t value) {
    out[0] = (unsigned char)value;
    out[1] = (unsigned char)(value >> 8);
    out[2] = (unsigned char)(value >> 16);
    out[3] = (unsigned char)(value >> 24);
}

static uint32_t GetLittleEndian32(const unsigned char* in) {
    return (uint32_t)in[0] | (uint32_t)in[1] << 8 | (uint32_t)in[2] << 16 | (uint32_t)in[3] << 24;
}

static void PutHeader(unsigned char* out, uint32_t uncompressed_length) {
    out[0] = 0x1F;
    out[1] = 0x8C;
    out[2] = 0x02;
    out[3] = 0x00;
    PutLittleEndian32(out + 4, uncompressed_length);
}

/* Writes all bytes, resuming after partial writes and signals; 0 on success. */
static int WriteAll(int fd, const unsigned char* data, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        data += written;
        length -= (size_t)written;
    }
    return 0;
}

/* Reads up to length bytes, stopping early only at end of file; the count read, or -1. */
static ssize_t ReadFully(int fd, unsigned char* data, size_t length) {
    size_t total = 0;
    while (total < length) {
        ssize_t got = read(fd, data + total, length - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += (size_t)got;
    }
    return (ssize_t)total;
}

static uint32_t Crc32(uint32_t crc, const unsigned char* data, size_t length) {
    while (length > 0) {
        uInt piece = length > UINT_MAX ? UINT_MAX : (uInt)length;
        crc = (uint32_t)crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return crc;
}

/* ---- compression ------------------------------------------------------------------------------
 */

#ifdef QZ_USE_LIBDEFLATE
/* Deflates a whole block in memory at once into a block sized as the zlib route sizes it; the
 * same result codes. */
static int CompressWhole(int level, const unsigned char* input, uint32_t input_length,
                         void** out_block, uint32_t* out_length) {
    size_t block_size = (size_t)(((uint64_t)input_length + 8) / 100 + input_length + 20);
    unsigned char* block = malloc(block_size);
    if (!block) return UTL_COMPRESS_NO_MEMORY;
    struct libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor) {
        free(block);
        return UTL_COMPRESS_NO_MEMORY;
    }
    PutHeader(block, input_length);
    size_t deflated =
        libdeflate_deflate_compress(compressor, input, input_length, block + kHeaderSize,
                                    block_size - kHeaderSize - kTrailerSize);
    libdeflate_free_compressor(compressor);
    if (deflated == 0) { /* the block's bound was reached: the caller takes the zlib route */
        free(block);
        return UTL_COMPRESS_INCOMPLETE;
    }
    PutLittleEndian32(block + kHeaderSize + deflated,
                      (uint32_t)libdeflate_crc32(0, input, input_length));
    size_t packed_length = kHeaderSize + deflated + kTrailerSize;
    unsigned char* shrunk = realloc(block, packed_length);
    *out_block = shrunk ? shrunk : block;
    *out_length = (uint32_t)packed_length;
    return UTL_COMPRESS_OK;
}
#endif

static int Compress(int level, int input_fd, int output_fd, const unsigned char* input,
                    uint32_t input_length, void** out_block, uint32_t* out_length) {
    if (!output_fd && (!out_block || !out_length)) return UTL_COMPRESS_MISSING_ARGUMENT;
    if (!input_fd && !input) return UTL_COMPRESS_MISSING_ARGUMENT;
    if (level < 1 || level > 9) level = kDefaultLevel;
#ifdef QZ_USE_LIBDEFLATE
    if (!input_fd && !output_fd) {
        /* libdeflate needs more room than the block's bound for small incompressible inputs,
         * where zlib falls back to stored blocks that fit: such a block goes the zlib route. */
        int status = CompressWhole(level, input, input_length, out_block, out_length);
        if (status != UTL_COMPRESS_INCOMPLETE) return status;
    }
#endif

    if (output_fd && lseek(output_fd, 0, SEEK_SET) < 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;

    uint64_t total_input = input_length;
    if (input_fd) {
        struct stat status;
        if (fstat(input_fd, &status) != 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;
        off_t position = lseek(input_fd, 0, SEEK_CUR);
        if (position < 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;
        total_input = status.st_size > position ? (uint64_t)(status.st_size - position) : 0;
    }
    if (total_input > UINT32_MAX) return UTL_COMPRESS_INCOMPLETE;

    unsigned char header[kHeaderSize];
    PutHeader(header, (uint32_t)total_input);

    /* Memory output: one block sized for the deflate worst case, shrunk at the end. */
    unsigned char* block = NULL;
    size_t block_size = 0;
    unsigned char* out_chunk = NULL;
    unsigned char* in_chunk = NULL;
    if (!output_fd) {
        block_size = (size_t)((total_input + 8) / 100 + total_input + 20);
        block = malloc(block_size);
        if (!block) return UTL_COMPRESS_NO_MEMORY;
        memcpy(block, header, kHeaderSize);
    } else {
        out_chunk = malloc(CHUNK_SIZE);
        if (!out_chunk) return UTL_COMPRESS_NO_MEMORY;
    }
    if (input_fd) {
        in_chunk = malloc(CHUNK_SIZE);
        if (!in_chunk) {
            free(block);
            free(out_chunk);
            return UTL_COMPRESS_NO_MEMORY;
        }
    }

    int result = UTL_COMPRESS_OK;
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    int init =
        deflateInit2(&stream, level, Z_DEFLATED, kWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY);
    if (init != Z_OK) {
        free(block);
        free(out_chunk);
        free(in_chunk);
        return init == Z_MEM_ERROR ? UTL_COMPRESS_NO_MEMORY : UTL_COMPRESS_INCOMPLETE;
    }
    if (output_fd && WriteAll(output_fd, header, kHeaderSize) != 0)
        result = UTL_COMPRESS_INCOMPLETE;

    if (block) {
        stream.next_out = block + kHeaderSize;
        stream.avail_out = (uInt)(block_size - kHeaderSize - kTrailerSize);
    }
    uint32_t crc = (uint32_t)crc32(0L, Z_NULL, 0);
    uint64_t remaining = total_input;
    const unsigned char* memory_input = input;
    int finished = 0;
    while (result == UTL_COMPRESS_OK && !finished) {
        if (stream.avail_in == 0 && remaining > 0) {
            size_t piece = remaining < CHUNK_SIZE ? (size_t)remaining : CHUNK_SIZE;
            if (input_fd) {
                ssize_t got = ReadFully(input_fd, in_chunk, piece);
                if (got != (ssize_t)piece) { /* a read error, or the file shrank under us */
                    result = UTL_COMPRESS_DESCRIPTOR_ERROR;
                    break;
                }
                stream.next_in = in_chunk;
            } else {
                stream.next_in = (Bytef*)memory_input;
                memory_input += piece;
            }
            stream.avail_in = (uInt)piece;
            crc = Crc32(crc, stream.next_in, piece);
            remaining -= piece;
        }
        if (output_fd) {
            stream.next_out = out_chunk;
            stream.avail_out = (uInt)CHUNK_SIZE;
        } else if (stream.avail_out == 0) {
            result = UTL_COMPRESS_INCOMPLETE; /* the block's bound was reached */
            break;
        }
        int status = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
            finished = 1;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            result = UTL_COMPRESS_INCOMPLETE;
        }
        if (output_fd && result == UTL_COMPRESS_OK) {
            size_t produced = CHUNK_SIZE - stream.avail_out;
            if (WriteAll(output_fd, out_chunk, produced) != 0) result = UTL_COMPRESS_INCOMPLETE;
        }
    }
    uint64_t deflated = stream.total_out;
    deflateEnd(&stream);
    free(in_chunk);
    free(out_chunk);

    unsigned char trailer[kTrailerSize];
    PutLittleEndian32(trailer, crc);
    if (result == UTL_COMPRESS_OK && output_fd) {
        if (WriteAll(output_fd, trailer, kTrailerSize) != 0) result = UTL_COMPRESS_INCOMPLETE;
    }
    if (result == UTL_COMPRESS_OK && block) {
        uint64_t packed_length = kHeaderSize + deflated + kTrailerSize;
        if (packed_length > UINT32_MAX) {
            result = UTL_COMPRESS_INCOMPLETE;
        } else {
            memcpy(block + kHeaderSize + deflated, trailer, kTrailerSize);
            unsigned char* shrunk = realloc(block, (size_t)packed_length);
            if (shrunk) block = shrunk;
            *out_block = block;
            *out_length = (uint32_t)packed_length;
            block = NULL;
        }
    }
    free(block);
    return result;
}

/* ---- decompression ----------------------------------------------------------------------------
 */

/* Where inflated bytes go: the caller's block while it has room, then a small buffer that only
 * counts (so a stream longer than announced is still checked to its end), or, through a buffer
 * taken when first needed, the output file. */
typedef struct InflateTarget {
    unsigned char* block;
    uint64_t block_capacity;
    unsigned char* scratch; /* CHUNK_SIZE bytes for descriptor output */
    unsigned char overflow[4096];
    int output_fd;
    uint64_t produced;
    uint32_t crc;
    int write_failed;
} InflateTarget;

/* Points the inflater at the next output space; 0, or -1 when no memory for it. */
static int PointOutput(z_stream* stream, InflateTarget* target) {
    if (target->output_fd) {
        if (!target->scratch) target->scratch = malloc(CHUNK_SIZE);
        if (!target->scratch) return -1;
        stream->next_out = target->scratch;
        stream->avail_out = (uInt)CHUNK_SIZE;
    } else if (target->block && target->produced < target->block_capacity) {
        uint64_t room = target->block_capacity - target->produced;
        stream->next_out = target->block + target->produced;
        stream->avail_out = (uInt)(room < CHUNK_SIZE ? room : CHUNK_SIZE);
    } else {
        stream->next_out = target->overflow;
        stream->avail_out = (uInt)sizeof target->overflow;
    }
    return 0;
}

static void TakeOutput(InflateTarget* target, const unsigned char* start, size_t length) {
    target->crc = Crc32(target->crc, start, length);
    target->produced += length;
    if (target->output_fd && !target->write_failed &&
        WriteAll(target->output_fd, start, length) != 0) {
        target->write_failed = 1;
    }
}

#ifdef QZ_USE_LIBDEFLATE
/* Inflates data (deflate stream then trailer) into the caller's block of block_capacity bytes in
 * one call. Returns 1 with *result set when the stream inflated and fitted; 0 when it did not, so
 * that the zlib route, which tells every kind of damage apart, reads it again. */
static int InflateWhole(const unsigned char* data, uint64_t data_length, InflateTarget* target,
                        int* result) {
    struct libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    if (!decompressor) return 0;
    size_t used = 0, produced = 0;
    enum libdeflate_result status =
        libdeflate_deflate_decompress_ex(decompressor, data, (size_t)data_length, target->block,
                                         (size_t)target->block_capacity, &used, &produced);
    libdeflate_free_decompressor(decompressor);
    if (status != LIBDEFLATE_SUCCESS) return 0;
    target->produced = produced;
    target->crc = (uint32_t)libdeflate_crc32(0, target->block, produced);
    if (data_length - used < kTrailerSize || GetLittleEndian32(data + used) != target->crc)
        *result = UTL_COMPRESS_DATA_ERROR;
    else
        *result = UTL_COMPRESS_OK;
    return 1;
}
#endif

/* Inflates data (deflate stream then trailer) into target; 0 or a result code. */
static int InflatePacked(const unsigned char* data, uint64_t data_length, InflateTarget* target) {
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    int init = inflateInit2(&stream, kWindowBits);
    if (init != Z_OK) return init == Z_MEM_ERROR ? UTL_COMPRESS_NO_MEMORY : UTL_COMPRESS_DATA_ERROR;

    const unsigned char* next = data;
    uint64_t remaining = data_length;
    int result = UTL_COMPRESS_DATA_ERROR;
    for (;;) {
        if (stream.avail_in == 0 && remaining > 0) {
            uInt piece = remaining > UINT_MAX ? UINT_MAX : (uInt)remaining;
            stream.next_in = (Bytef*)next;
            stream.avail_in = piece;
            next += piece;
            remaining -= piece;
        }
        if (PointOutput(&stream, target) != 0) {
            result = UTL_COMPRESS_NO_MEMORY;
            break;
        }
        unsigned char* start = stream.next_out;
        uInt room = stream.avail_out;
        int status = inflate(&stream, Z_NO_FLUSH);
        TakeOutput(target, start, room - stream.avail_out);
        if (status == Z_STREAM_END) {
            result = UTL_COMPRESS_OK;
            break;
        }
        if (status == Z_MEM_ERROR) {
            result = UTL_COMPRESS_NO_MEMORY;
            break;
        }
        if (status == Z_OK) continue;
        /* Z_BUF_ERROR with input left means the output was full; without input the stream ended
         * before its last block. Everything else is broken data. */
        if (status == Z_BUF_ERROR && (stream.avail_in > 0 || remaining > 0)) continue;
        break;
    }
    uint64_t unread = stream.avail_in + remaining;
    inflateEnd(&stream);
    if (result != UTL_COMPRESS_OK) return result;

    if (unread < kTrailerSize) return UTL_COMPRESS_DATA_ERROR;
    const unsigned char* trailer = data + (data_length - unread);
    if (GetLittleEndian32(trailer) != target->crc) return UTL_COMPRESS_DATA_ERROR;
    if (target->write_failed) return UTL_COMPRESS_INCOMPLETE;
    return UTL_COMPRESS_OK;
}

static int Decompress(int input_fd, int output_fd, const unsigned char* input,
                      uint32_t input_length, void** out_block, uint32_t* out_length) {
    if (!output_fd && (!out_block || !out_length)) return UTL_COMPRESS_MISSING_ARGUMENT;
    if (!input_fd && !input) return UTL_COMPRESS_MISSING_ARGUMENT;

    unsigned char header[kHeaderSize];
    uint64_t available; /* bytes of the whole input, header included */
    unsigned char* file_data = NULL;
    if (input_fd) {
        if (lseek(input_fd, 0, SEEK_SET) < 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;
        ssize_t got = ReadFully(input_fd, header, kHeaderSize);
        if (got < 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;
        available = (uint64_t)got;
    } else {
        available = input_length;
        memcpy(header, input, available < kHeaderSize ? (size_t)available : kHeaderSize);
    }
    if (available < kHeaderSize || header[0] != 0x1F || header[1] != 0x8C) {
        if (!output_fd) {
            *out_block = NULL;
            *out_length = 0;
        }
        return UTL_COMPRESS_OK;
    }
    uint32_t expected = GetLittleEndian32(header + 4);

    const unsigned char* data;
    uint64_t data_length;
    if (input_fd) {
        struct stat status;
        if (fstat(input_fd, &status) != 0) return UTL_COMPRESS_DESCRIPTOR_ERROR;
        data_length = status.st_size > kHeaderSize ? (uint64_t)status.st_size - kHeaderSize : 0;
        if (data_length > SIZE_MAX - 1) return UTL_COMPRESS_NO_MEMORY;
        file_data = malloc(data_length ? (size_t)data_length : 1);
        if (!file_data) return UTL_COMPRESS_NO_MEMORY;
        ssize_t got = ReadFully(input_fd, file_data, (size_t)data_length);
        if (got < 0) {
            free(file_data);
            return UTL_COMPRESS_DESCRIPTOR_ERROR;
        }
        data_length = (uint64_t)got;
        data = file_data;
    } else {
        data = input + kHeaderSize;
        data_length = input_length - kHeaderSize;
    }

    InflateTarget target;
    memset(&target, 0, sizeof target);
    target.crc = (uint32_t)crc32(0L, Z_NULL, 0);
    target.output_fd = output_fd;
    int result = UTL_COMPRESS_NO_MEMORY;
    int plausible = (uint64_t)expected <= data_length * MAX_INFLATE_RATIO + MAX_INFLATE_RATIO;
    if (!output_fd && plausible) {
        target.block = malloc((size_t)expected + 1);
        target.block_capacity = expected;
        if (target.block) target.block[expected] = '\0';
    }
    if (output_fd || !plausible || target.block) {
#ifdef QZ_USE_LIBDEFLATE
        if (!target.block || !InflateWhole(data, data_length, &target, &result)) {
            target.produced = 0;
            target.crc = (uint32_t)crc32(0L, Z_NULL, 0);
            result = InflatePacked(data, data_length, &target);
        }
#else
        result = InflatePacked(data, data_length, &target);
#endif
        if (result == UTL_COMPRESS_OK && target.produced != expected) {
            result = UTL_COMPRESS_LENGTH_MISMATCH;
        }
    }
    if (result == UTL_COMPRESS_OK && !output_fd) {
        *out_block = target.block;
        *out_length = expected;
        target.block = NULL;
    }
    free(target.block);
    free(target.scratch);
    free(file_data);
    return result;
}

/* The one routine behind the eight exports. The packed stream is binary: a descriptor the caller
 * opened in text mode is read and written in binary mode for the call and given back its mode. */
static int PackedStream(Direction direction, int level, int input_fd, int output_fd,
                        const void* input, uint32_t input_length, void** out_block,
                        uint32_t* out_length) {
    int input_mode = 0, output_mode = 0;
    int switch_output = output_fd && output_fd != input_fd;
    if (input_fd && !utl_descriptor_begin_binary(input_fd, &input_mode))
        return UTL_COMPRESS_DESCRIPTOR_ERROR;
    if (switch_output && !utl_descriptor_begin_binary(output_fd, &output_mode)) {
        if (input_fd) utl_descriptor_end_binary(input_fd, input_mode);
        return UTL_COMPRESS_DESCRIPTOR_ERROR;
    }
    int result =
        direction == kCompress
            ? Compress(level, input_fd, output_fd, input, input_length, out_block, out_length)
            : Decompress(input_fd, output_fd, input, input_length, out_block, out_length);
    if (switch_output) utl_descriptor_end_binary(output_fd, output_mode);
    if (input_fd) utl_descriptor_end_binary(input_fd, input_mode);
    return result;
}

int compressfiletofile(int level, int input_fd, int output_fd) {
    return PackedStream(kCompress, level, input_fd, output_fd, NULL, 0, NULL, NULL);
}

int uncompressfiletofile(int input_fd, int output_fd) {
    return PackedStream(kDecompress, 0, input_fd, output_fd, NULL, 0, NULL, NULL);
}

int compressbuffer(int level, const void* input, uint32_t input_length, void** out_block,
                   uint32_t* out_length) {
    return PackedStream(kCompress, level, 0, 0, input, input_length, out_block, out_length);
}

int uncompressbuffer(const void* input, uint32_t input_length, void** out_block,
                     uint32_t* out_length) {
    return PackedStream(kDecompress, 0, 0, 0, input, input_length, out_block, out_length);
}

int compressfiletobuffer(int level, int input_fd, void** out_block, uint32_t* out_length) {
    return PackedStream(kCompress, level, input_fd, 0, NULL, 0, out_block, out_length);
}

int uncompressfiletobuffer(int input_fd, void** out_block, uint32_t* out_length) {
    return PackedStream(kDecompress, 0, input_fd, 0, NULL, 0, out_block, out_length);
}

int compressbuffertofile(int level, const void* input, uint32_t input_length, int output_fd) {
    return PackedStream(kCompress, level, 0, output_fd, input, input_length, NULL, NULL);
}

int uncompressbuffertofile(const void* input, uint32_t input_length, int output_fd) {
    return PackedStream(kDecompress, 0, 0, output_fd, input, input_length, NULL, NULL);
}
