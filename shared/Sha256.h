// SHA-256 of bytes, fed in pieces or at once, and its text of 64 lower-case hex digits; the hex
// and decimal digits of digests and sizes.
#ifndef QZ_SHARED_SHA256_H
#define QZ_SHARED_SHA256_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The system crypto library's context, kept out of this header.
struct evp_md_ctx_st;

namespace qz {

inline constexpr std::size_t kSha256Bytes = 32;
using Sha256Digest = std::array<unsigned char, kSha256Bytes>;

// A hash fed in pieces of any size; Finish ends it.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* bytes, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    Sha256Digest Finish();
    std::string FinishHex();

  private:
    ::evp_md_ctx_st* context_;
};

Sha256Digest Sha256Of(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// Bytes as lower-case hex digits, two a byte.
std::string HexText(const unsigned char* bytes, std::size_t size);

// Exactly 2 * size lower-case hex digits into `size` bytes; false for any other text.
bool ParseHexText(std::string_view text, unsigned char* bytes, std::size_t size);

// A decimal number of at most 19 digits, without sign, blank or leading zero (so that one number
// has one text); false for any other text.
bool ParseDecimal(std::string_view text, std::uint64_t& number);

}  // namespace qz

#endif
