// Who built a setup: Ed25519 key pairs of signers, and the detached signature QZInstaller.sig that
// signs the setup's integrity record (and through it every file) with the signer's name and time.
// Only the formats and the cryptography live here; what a target trusts is the installer's.
#ifndef QZ_SETUPFOLDER_SETUPSIGNATURE_H
#define QZ_SETUPFOLDER_SETUPSIGNATURE_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "IntegrityRecord.h"
#include "Sha256.h"

namespace qz {

inline constexpr const char* kPublicKeyExtension = ".qzpub";
inline constexpr const char* kSecretKeyExtension = ".qzkey";

using PublicKeyBytes = std::array<unsigned char, 32>;
using SignatureBytes = std::array<unsigned char, 64>;
using DigestBytes = Sha256Digest;

// A signer's public key and the name it was made for.
struct PublicKey {
    std::string name;
    PublicKeyBytes key{};
};

// The short fingerprint people compare: the first 8 bytes of the key's SHA-256 as four groups of
// four hex digits, "3f2a-91c0-5b7e-22d1".
std::string KeyFingerprint(const PublicKeyBytes& key);

// A signer's name is one line of 1 to 64 bytes, without control characters and without blanks at
// either end. Empty when the name may be used, else why not.
std::string SignerNameProblem(std::string_view name);

// The text of a public key file, and its reader. The reader refuses anything but the exact format,
// including a fingerprint line that does not belong to the key.
std::string PublicKeyText(const PublicKey& key);
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error);

// Reads a public key file (never through a link); nothing, with *error naming the file, otherwise.
std::optional<PublicKey> ReadPublicKeyFile(const std::string& path, std::string* error);

// A secret key file as stored: the public half in clear, the key's seed sealed with a key derived
// from the passphrase.
struct SealedSecretKey {
    PublicKey publicKey;
    std::uint64_t opsLimit = 0;
    std::uint64_t memLimit = 0;
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 24> nonce{};
    std::array<unsigned char, 48> box{};  // the 32-byte seed and its 16-byte tag
};

std::string SealedSecretKeyText(const SealedSecretKey& key);
std::optional<SealedSecretKey> ParseSealedSecretKey(std::string_view text, std::string* error);

std::optional<SealedSecretKey> ReadSealedSecretKeyFile(const std::string& path, std::string* error);

// An opened secret key; its bytes are wiped when it goes.
class SecretKey {
  public:
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    SecretKey(SecretKey&& other) noexcept;
    SecretKey& operator=(SecretKey&& other) noexcept;
    ~SecretKey();

    const PublicKey& Public() const { return public_; }
    // The signature of a message by this key.
    SignatureBytes Sign(std::string_view message) const;

  private:
    friend std::optional<SecretKey> OpenSecretKey(const SealedSecretKey&, const std::string&,
                                                  std::string*);
    friend std::optional<std::pair<SecretKey, SealedSecretKey>> GenerateKeyPair(const std::string&,
                                                                                const std::string&,
                                                                                std::string*);
    PublicKey public_;
    std::array<unsigned char, 64> secret_{};
};

// A new key pair for the name, its secret sealed with the passphrase. Nothing, with *error, when
// the name may not be used, the passphrase is empty or the system refuses the memory the key
// derivation needs.
std::optional<std::pair<SecretKey, SealedSecretKey>> GenerateKeyPair(const std::string& name,
                                                                     const std::string& passphrase,
                                                                     std::string* error);

// The secret key, when the passphrase is the one it was sealed with.
std::optional<SecretKey> OpenSecretKey(const SealedSecretKey& sealed, const std::string& passphrase,
                                       std::string* error);

// QZInstaller.sig: who signed which integrity record, when.
struct SetupSignature {
    std::string signer;
    PublicKeyBytes key{};
    std::string time;      // UTC, "2026-12-14T21:50:43Z"
    DigestBytes record{};  // SHA-256 of QZInstaller.sha256 as stored
    SignatureBytes signature{};
};

// The bytes a signature signs: every field but the signature, in a fixed text form.
std::string SignedMessage(const SetupSignature& signature);
std::string SignatureText(const SetupSignature& signature);
// Whom a signature file names, as far as it can be read.
struct SignatureClaim {
    std::string signer;
    std::string fingerprint;  // of the key it names
};

// Reads the fields of a signature file without verifying anything. When the text is not a whole
// signature file, *claim (when given) still receives the signer and key it names, if it does.
std::optional<SetupSignature> ParseSignature(std::string_view text, std::string* error,
                                             SignatureClaim* claim = nullptr);
// Whether the signature was made by the key it names.
bool SignatureVerifies(const SetupSignature& signature);

// The SHA-256 of the setup folder's integrity record as stored; nothing, with *error, when it
// cannot be read.
std::optional<DigestBytes> IntegrityRecordDigest(const std::string& setupFolder,
                                                 std::string* error);

// Signs the setup folder's integrity record now and writes QZInstaller.sig, replacing an earlier
// signature and changing no other file. False, with *error, when the record cannot be read or the
// signature cannot be written.
bool SignSetupFolder(const std::string& setupFolder, const SecretKey& key, std::string* error);

enum class SignatureStatus {
    Unsigned,  // no QZInstaller.sig
    Valid,     // made by the key it names, over this folder's integrity record
    Bad,       // unreadable, not made by the key it names, or over another record
};

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::Unsigned;
    std::string signer;       // the name the signature claims ("" when it names none)
    std::string fingerprint;  // of the key it names ("" when it names none)
    PublicKeyBytes key{};     // for Valid: the key that made it
    std::string problem;      // for Bad: why
};

// Checks the folder's signature against its integrity record, trusting nobody yet.
SignatureCheck CheckSetupSignature(const std::string& setupFolder);

}  // namespace qz

#endif
