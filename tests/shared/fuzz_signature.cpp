// Fuzzes the readers of signature, public key and secret key files: any bytes, no crash, and
// whatever is read is written back as the very text it was read from (CR LF taken as LF), so that
// no two texts read as the same signature.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "SetupSignature.h"

namespace {

std::string WithLfLineEnds(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string canonical = WithLfLineEnds(text);
    std::string error;
    qz::SignatureClaim claim;
    if (std::optional<qz::SetupSignature> signature = qz::ParseSignature(text, &error, &claim)) {
        if (qz::SignatureText(*signature) != canonical || claim.signer != signature->signer ||
            claim.fingerprint != qz::KeyFingerprint(signature->key)) {
            std::abort();
        }
        qz::SignatureVerifies(*signature);
    } else if (error.empty()) {
        std::abort();  // a refusal always says why
    }
    if (std::optional<qz::PublicKey> key = qz::ParsePublicKey(text, &error)) {
        if (qz::PublicKeyText(*key) != canonical) std::abort();
    }
    if (std::optional<qz::SealedSecretKey> sealed = qz::ParseSealedSecretKey(text, &error)) {
        if (qz::SealedSecretKeyText(*sealed) != canonical) std::abort();
    }
    return 0;
}
