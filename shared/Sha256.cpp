// SHA-256 by the system's crypto library, which uses the processor's SHA instructions where it
// has them: several times the speed of a portable implementation over a setup's data files.
#include "Sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace qz {

namespace {

// A crypto library that cannot hash bytes in memory cannot run at all: no program goes on
// without it.
void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    Require(context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

void Sha256::Update(const void* bytes, std::size_t size) {
    Require(EVP_DigestUpdate(context_, bytes, size) == 1);
}

Sha256Digest Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    Require(EVP_DigestFinal_ex(context_, digest.data(), &length) == 1 && length == digest.size());
    return digest;
}

std::string Sha256::FinishHex() {
    const Sha256Digest digest = Finish();
    return HexText(digest.data(), digest.size());
}

Sha256Digest Sha256Of(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    Require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) ==
                1 &&
            length == digest.size());
    return digest;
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
