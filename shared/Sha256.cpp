// SHA-256 by libsodium, which picks the processor's fastest implementation once at start.
#include "Sha256.h"

#include <cstdlib>

namespace qz {

namespace {

void EnsureSodium() {
    // A library that cannot start cannot hash anything: no program can go on without it.
    static const bool started = sodium_init() >= 0;
    if (!started) std::abort();
}

}  // namespace

Sha256::Sha256() {
    EnsureSodium();
    crypto_hash_sha256_init(&state_);
}

void Sha256::Update(const void* bytes, std::size_t size) {
    crypto_hash_sha256_update(&state_, static_cast<const unsigned char*>(bytes),
                              static_cast<unsigned long long>(size));
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    crypto_hash_sha256_final(&state_, digest.data());
    return digest;
}

std::string Sha256::FinishHex() {
    const Sha256Digest digest = Finish();
    return HexText(digest.data(), digest.size());
}

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256 hash;
    hash.Update(bytes);
    return hash.Finish();
}

std::string Sha256Hex(std::string_view bytes) {
    const Sha256Digest digest = Sha256Of(bytes);
    return HexText(digest.data(), digest.size());
}

std::string HexText(const unsigned char* bytes, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(2 * size, '0');
    for (std::size_t i = 0; i < size; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return hex;
}

bool ParseHexText(std::string_view text, unsigned char* bytes, std::size_t size) {
    if (text.size() != 2 * size) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool ParseDecimal(std::string_view text, std::uint64_t& number) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

}  // namespace qz
