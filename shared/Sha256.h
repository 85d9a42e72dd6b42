// SHA-256 of bytes, fed in pieces or at once, and its text of 64 lower-case hex digits.
#ifndef QZ_SHARED_SHA256_H
#define QZ_SHARED_SHA256_H

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

inline constexpr std::size_t kSha256Bytes = crypto_hash_sha256_BYTES;
using Sha256Digest = std::array<unsigned char, kSha256Bytes>;

// A hash fed in pieces of any size; Finish ends it.
class Sha256 {
  public:
    Sha256();
    void Update(const void* bytes, std::size_t size);
    void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
    Sha256Digest Finish();
    std::string FinishHex();

  private:
    crypto_hash_sha256_state state_;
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
