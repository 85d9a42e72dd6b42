// Key files and QZInstaller.sig. Every reader takes the exact format or nothing: a signature that
// could be read two ways would let one text pass for another.
#include "SetupSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Sha256.h"
#include "TextStream.h"
#include "WholeFile.h"

namespace qz {

namespace {

// The first line of each file names its format and version, and FieldReader refuses a file whose
// first line differs from the expected one by even a byte.
constexpr std::string_view kPublicKeyFormat = "qz-public-key 1";
constexpr std::string_view kSecretKeyFormat = "qz-secret-key 1";
constexpr std::string_view kSignatureFormat = "qz-setup-signature 1";
// The first word of a secret key file's kdf line, written by SealedSecretKeyText and required by
// ParseSealedSecretKey.
constexpr std::string_view kKdfName = "argon2id13";
// Upper bound used by SignerNameProblem for a signer's name, counted in bytes, not characters.
constexpr std::size_t kMaxNameBytes = 64;
// Every file of these formats is a few hundred bytes; a larger one is not one of them.
constexpr std::size_t kMaxFileBytes = 4096;
// A secret key file names its own cost; these bounds keep a crafted one from asking for more
// memory or time than any key this program makes.
constexpr std::uint64_t kMaxOpsLimit = 64;
// 4 << 30 bytes is 4 GiB; the shift is done on a 64-bit value so that it cannot overflow.
constexpr std::uint64_t kMaxMemLimit = std::uint64_t(4) << 30;

// sodium_init runs once, on the first call, through the static local; its result is remembered, so
// a failed start makes every later call report failure too. Zero and one are both accepted.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void RequireSodium() {
    // Without a working crypto library no signature can be made or checked at all.
    if (!SodiumReady()) std::abort();
}

template <std::size_t N>
std::string Base64(const std::array<unsigned char, N>& bytes) {
    // ENCODED_LEN counts the terminating NUL: for 32 bytes it is 45, that is, 44 base64 characters
    // with padding plus the NUL.
    std::vector<char> text(sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL));
    sodium_bin2base64(text.data(), text.size(), bytes.data(), N, sodium_base64_VARIANT_ORIGINAL);
    // Built from the NUL-terminated buffer, so the NUL counted in the length is dropped.
    return std::string(text.data());
}

// Exactly N bytes in canonical base64, nothing before or after.
template <std::size_t N>
bool FromBase64(std::string_view text, std::array<unsigned char, N>& bytes) {
    // The text must have the exact padded length, one less than ENCODED_LEN because of the NUL: 44
    // characters for 32 bytes, no more and no fewer.
    if (text.size() != sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL) - 1) {
        return false;
    }
    std::size_t length = 0;
    const char* end = nullptr;
    // No ignore set is passed, so a blank or line end inside the text makes the decode fail
    // instead of being skipped.
    if (sodium_base642bin(bytes.data(), N, text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    // The same bytes have one text only: no other padding bits, no second spelling.
    return length == N && end == text.data() + text.size() && Base64(bytes) == text;
}

// "2026-12-14T21:50:43Z"
bool IsUtcTime(std::string_view text) {
    // Only the shape is checked: each 'd' needs an ASCII digit and every other position must match
    // exactly, so ranges of month, day or hour are not looked at.
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
        if (!ok) return false;
    }
    return true;
}

// The current time in the shape IsUtcTime accepts, so a signature this program stamps passes
// ParseSignature's time check; 32 bytes hold the 20 characters and the NUL.
std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The whole lines of a small text file, each ended by LF (CR LF is taken as LF); false when text
// after the last line end is left over.
bool SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    // The lines are views into `text`, which must outlive them. For example, "a\r\nb\n" gives "a"
    // and "b" and true; "a\nb" gives "a" and false; empty text gives no lines and true.
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return false;
        std::string_view line = text.substr(0, end);
        // Only one CR directly before the LF is dropped; a CR anywhere else stays in the line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return true;
}

// Reads the fields of a file line by line, each line "word value", in a fixed order.
class FieldReader {
  public:
    FieldReader(std::string_view text, std::string_view format, std::string* error)
        : error_(error) {
        // A file cut short still gives its whole lines, so that a refusal can name who it claims.
        if (text.size() > kMaxFileBytes) {
            ok_ = Fail("it is larger than " + std::to_string(kMaxFileBytes) + " bytes");
        } else if (text.empty()) {
            ok_ = Fail("it is empty");
        } else {
            // cut_ records trailing bytes with no LF; those bytes are not in lines_, yet the whole
            // lines before them are still read, so fields can be reported before End refuses the
            // file.
            cut_ = !SplitLines(text, lines_);
            // No whole line at all can only mean a non-empty text without any LF.
            if (lines_.empty()) {
                ok_ = Fail("its last line is cut off");
            } else if (lines_[0] != format) {
                ok_ = Fail("its first line is not \"" + std::string(format) + "\"");
            }
        }
        next_ = 1;
    }

    bool ok() const { return ok_; }

    // The value of the next line, which must begin with the word and a blank.
    std::optional<std::string_view> Next(std::string_view word) {
        // Once the reader has failed, every later call returns nothing, so callers can chain
        // fields and check once.
        if (!ok_) return std::nullopt;
        // Running out of lines is reported as a cut-off line when trailing bytes were left over,
        // else as a missing field.
        if (next_ >= lines_.size()) {
            ok_ = Fail(cut_ ? "its last line is cut off"
                            : "it ends before its \"" + std::string(word) + "\" line");
            return std::nullopt;
        }
        std::string_view line = lines_[next_];
        // A line that is only the word fails here; "word " with nothing after it passes and yields
        // an empty value, which each field's own check then judges. The value is everything after
        // the first blank.
        if (line.size() <= word.size() || line.substr(0, word.size()) != word ||
            line[word.size()] != ' ') {
            ok_ = Fail("line " + std::to_string(next_ + 1) + " is not its \"" + std::string(word) +
                       "\" line");
            return std::nullopt;
        }
        ++next_;
        return line.substr(word.size() + 1);
    }

    // A value that failed its own check.
    bool Bad(std::string_view word, const std::string& why) {
        // The message reads like "its name is empty", joining the field's word and the reason.
        ok_ = Fail("its " + std::string(word) + " " + why);
        return false;
    }

    // Called after the last field: a file with leftover bytes after its final LF, or with more
    // lines than fields were read, is refused even when every field was valid.
    bool End() {
        if (ok_ && cut_) {
            ok_ = Fail("its last line is cut off");
        } else if (ok_ && next_ != lines_.size()) {
            ok_ = Fail("line " + std::to_string(next_ + 1) + " is more than the format has");
        }
        return ok_;
    }

  private:
    bool Fail(const std::string& why) {
        // Only the first reason is written, because every failure sets ok_ to false right after
        // this call; a later failure cannot overwrite the reason that caused the refusal.
        if (error_ && ok_) *error_ = why;
        return false;
    }

    std::vector<std::string_view> lines_;
    std::size_t next_ = 0;
    std::string* error_;
    bool ok_ = true;
    bool cut_ = false;  // text after the last line end
};

// The value must also pass SignerNameProblem, and a refusal is reported under "name" even when the
// line's word is "signer".
std::optional<std::string_view> NameField(FieldReader& reader, std::string_view word) {
    std::optional<std::string_view> name = reader.Next(word);
    if (!name) return std::nullopt;
    std::string problem = SignerNameProblem(*name);
    if (!problem.empty()) {
        reader.Bad("name", problem);
        return std::nullopt;
    }
    return name;
}

bool KeyField(FieldReader& reader, PublicKeyBytes& key) {
    std::optional<std::string_view> text = reader.Next("key");
    if (!text) return false;
    if (!FromBase64(*text, key)) return reader.Bad("key", "is not 32 bytes in base64");
    return true;
}

// The fingerprint line must equal the one recomputed from the key just read, so a file whose
// fingerprint names another key is refused.
bool FingerprintField(FieldReader& reader, const PublicKeyBytes& key) {
    std::optional<std::string_view> text = reader.Next("fingerprint");
    if (!text) return false;
    if (*text != KeyFingerprint(key)) return reader.Bad("fingerprint", "is not its key's");
    return true;
}

// Reads a small regular file, never through a link; nothing, with *error, otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, std::string* error) {
    // O_NOFOLLOW makes the open fail with ELOOP when the path itself is a link; O_NONBLOCK keeps
    // the open from waiting on a FIFO, which the fstat check below then refuses.
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) {
        if (error) *error = errno == ELOOP ? "is a symbolic link" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        if (error) *error = "is not a regular file";
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int code = errno;
            close(descriptor);
            if (error) *error = std::strerror(code);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // Reading stops soon after the limit, so at most kMaxFileBytes plus one buffer is held;
        // FieldReader then refuses the text because of its size.
        if (bytes.size() > kMaxFileBytes) break;  // the reader refuses it by its size
    }
    close(descriptor);
    return bytes;
}

// Appends "/" unless one is already there: "setup" becomes "setup/", and an empty folder becomes
// "/".
std::string WithSeparator(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// The SHA-256 of the raw key bytes, of which only the first 8 bytes are kept, as 16 hex digits
// split into four groups of four joined by "-", 19 characters in all.
std::string KeyFingerprint(const PublicKeyBytes& key) {
    RequireSodium();
    const Sha256Digest digest =
        Sha256Of(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    std::string hex = HexText(digest.data(), 8);
    return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" +
           hex.substr(12, 4);
}

// An empty result means the name is acceptable. Bytes from 0x80 up pass, while bytes below 0x20
// and 0x7f do not; inner blanks are allowed but a leading or trailing one is not, for example
// "build " is refused.
std::string SignerNameProblem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > kMaxNameBytes) {
        return "is longer than " + std::to_string(kMaxNameBytes) + " bytes";
    }
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return "holds a control character";
    }
    if (name.front() == ' ' || name.back() == ' ') return "begins or ends with a blank";
    return "";
}

// Writes exactly the lines ParsePublicKey reads, in its order, each ended by LF; the name is not
// checked here.
std::string PublicKeyText(const PublicKey& key) {
    return std::string(kPublicKeyFormat) + "\nname " + key.name + "\nkey " + Base64(key.key) +
           "\nfingerprint " + KeyFingerprint(key.key) + "\n";
}

// The chain stops at the first field that fails, and the reason for that failure is what ends up
// in *error.
std::optional<PublicKey> ParsePublicKey(std::string_view text, std::string* error) {
    FieldReader reader(text, kPublicKeyFormat, error);
    PublicKey key;
    std::optional<std::string_view> name = NameField(reader, "name");
    if (!name || !KeyField(reader, key.key) || !FingerprintField(reader, key.key) ||
        !reader.End()) {
        return std::nullopt;
    }
    key.name = std::string(*name);
    return key;
}

std::optional<PublicKey> ReadPublicKeyFile(const std::string& path, std::string* error) {
    std::string why;
    std::optional<std::string> text = ReadSmallFile(path, &why);
    std::optional<PublicKey> key;
    // `why` receives the reason from whichever stage failed, reading or parsing, and is prefixed
    // with the path only on failure.
    if (text) key = ParsePublicKey(*text, &why);
    if (!key && error) *error = "the public key file " + path + " cannot be used: " + why;
    return key;
}

std::optional<SealedSecretKey> ReadSealedSecretKeyFile(const std::string& path,
                                                       std::string* error) {
    std::string why;
    std::optional<std::string> text = ReadSmallFile(path, &why);
    std::optional<SealedSecretKey> key;
    if (text) key = ParseSealedSecretKey(*text, &why);
    if (!key && error) *error = "the secret key file " + path + " cannot be used: " + why;
    return key;
}

// The kdf line holds the algorithm name, the operation count, the memory in bytes and the salt,
// separated by single blanks, which is how ParseSealedSecretKey splits it.
std::string SealedSecretKeyText(const SealedSecretKey& key) {
    return std::string(kSecretKeyFormat) + "\nname " + key.publicKey.name + "\nkey " +
           Base64(key.publicKey.key) + "\nkdf " + std::string(kKdfName) + " " +
           std::to_string(key.opsLimit) + " " + std::to_string(key.memLimit) + " " +
           Base64(key.salt) + "\nsealed " + Base64(key.nonce) + " " + Base64(key.box) + "\n";
}

// Unlike a public key file, a secret key file has no fingerprint line: name, key, kdf and sealed
// follow the format line.
std::optional<SealedSecretKey> ParseSealedSecretKey(std::string_view text, std::string* error) {
    RequireSodium();
    FieldReader reader(text, kSecretKeyFormat, error);
    SealedSecretKey key;
    std::optional<std::string_view> name = NameField(reader, "name");
    if (!name || !KeyField(reader, key.publicKey.key)) return std::nullopt;
    key.publicKey.name = std::string(*name);

    std::optional<std::string_view> kdf = reader.Next("kdf");
    if (!kdf) return std::nullopt;
    std::vector<std::string_view> parts;
    // Splits at every blank; a value without a blank gives a single part, so the count check below
    // refuses it.
    for (std::string_view rest = *kdf;;) {
        std::size_t blank = rest.find(' ');
        parts.push_back(rest.substr(0, blank));
        if (blank == std::string_view::npos) break;
        rest.remove_prefix(blank + 1);
    }
    if (parts.size() != 4 || parts[0] != kKdfName) {
        reader.Bad("kdf", "is not \"argon2id13 OPS MEMORY SALT\"");
        return std::nullopt;
    }
    // Operations must lie between the library's minimum and kMaxOpsLimit, and memory between its
    // minimum and 4 GiB; the moderate values GenerateKeyPair writes fall inside both ranges.
    if (!ParseDecimal(parts[1], key.opsLimit) || key.opsLimit < crypto_pwhash_OPSLIMIT_MIN ||
        key.opsLimit > kMaxOpsLimit || !ParseDecimal(parts[2], key.memLimit) ||
        key.memLimit < crypto_pwhash_MEMLIMIT_MIN || key.memLimit > kMaxMemLimit) {
        reader.Bad("kdf", "asks for a cost out of bounds");
        return std::nullopt;
    }
    if (!FromBase64(parts[3], key.salt)) {
        reader.Bad("kdf", "salt is not 16 bytes in base64");
        return std::nullopt;
    }

    std::optional<std::string_view> sealed = reader.Next("sealed");
    if (!sealed) return std::nullopt;
    // Split at the first blank into nonce and box; a further blank would end up in the box text,
    // and FromBase64 refuses that by its length.
    std::size_t blank = sealed->find(' ');
    if (blank == std::string_view::npos || !FromBase64(sealed->substr(0, blank), key.nonce) ||
        !FromBase64(sealed->substr(blank + 1), key.box)) {
        reader.Bad("sealed key", "is not a nonce and a sealed seed in base64");
        return std::nullopt;
    }
    if (!reader.End()) return std::nullopt;
    return key;
}

// The secret bytes are copied and then wiped in the source, so afterwards only this object holds
// the key.
SecretKey::SecretKey(SecretKey&& other) noexcept
    : public_(std::move(other.public_)), secret_(other.secret_) {
    sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
    // Without this guard a self-move would wipe this object's own key.
    if (this != &other) {
        public_ = std::move(other.public_);
        secret_ = other.secret_;
        sodium_memzero(other.secret_.data(), other.secret_.size());
    }
    return *this;
}

SecretKey::~SecretKey() {
    sodium_memzero(secret_.data(), secret_.size());
}

// A detached signature of fixed size, so its length is not asked for.
SignatureBytes SecretKey::Sign(std::string_view message) const {
    RequireSodium();
    SignatureBytes signature{};
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_.data());
    return signature;
}

namespace {

// The key that seals the seed, from the passphrase and the file's salt and cost.
bool DeriveSealingKey(const SealedSecretKey& key, const std::string& passphrase,
                      std::array<unsigned char, crypto_secretbox_KEYBYTES>& sealing,
                      std::string* error) {
    // The key comes from Argon2id with the file's salt, operation count and memory; a failure is
    // reported as a lack of memory, with memLimit in MiB: 268435456 bytes becomes 256.
    if (crypto_pwhash(sealing.data(), sealing.size(), passphrase.data(), passphrase.size(),
                      key.salt.data(), key.opsLimit, static_cast<std::size_t>(key.memLimit),
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
        if (error) {
            *error = "the key derivation could not have the " + std::to_string(key.memLimit >> 20) +
                     " MiB of memory it needs";
        }
        return false;
    }
    return true;
}

}  // namespace

// Name and passphrase are checked before any costly work. A random seed yields the key pair, and
// the seed itself is what gets sealed, so OpenSecretKey derives the same pair from it.
std::optional<std::pair<SecretKey, SealedSecretKey>> GenerateKeyPair(const std::string& name,
                                                                     const std::string& passphrase,
                                                                     std::string* error) {
    RequireSodium();
    std::string problem = SignerNameProblem(name);
    if (!problem.empty()) {
        if (error) *error = "the signer's name " + problem;
        return std::nullopt;
    }
    if (passphrase.empty()) {
        if (error) *error = "the passphrase is empty";
        return std::nullopt;
    }
    std::pair<SecretKey, SealedSecretKey> made;
    SecretKey& secret = made.first;
    SealedSecretKey& sealed = made.second;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    randombytes_buf(seed.data(), seed.size());
    crypto_sign_seed_keypair(secret.public_.key.data(), secret.secret_.data(), seed.data());
    secret.public_.name = name;
    sealed.publicKey = secret.public_;
    // New keys use the library's moderate cost, which is written into the file so that opening
    // uses the same cost.
    sealed.opsLimit = crypto_pwhash_OPSLIMIT_MODERATE;
    sealed.memLimit = crypto_pwhash_MEMLIMIT_MODERATE;
    // Fresh salt and nonce for every key made, so two keys sealed with one passphrase use
    // different sealing keys.
    randombytes_buf(sealed.salt.data(), sealed.salt.size());
    randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
    std::array<unsigned char, crypto_secretbox_KEYBYTES> sealing{};
    bool derived = DeriveSealingKey(sealed, passphrase, sealing, error);
    if (derived) {
        crypto_secretbox_easy(sealed.box.data(), seed.data(), seed.size(), sealed.nonce.data(),
                              sealing.data());
    }
    // The seed and the sealing key are wiped on both paths before returning.
    sodium_memzero(seed.data(), seed.size());
    sodium_memzero(sealing.data(), sealing.size());
    if (!derived) return std::nullopt;
    return made;
}

std::optional<SecretKey> OpenSecretKey(const SealedSecretKey& sealed, const std::string& passphrase,
                                       std::string* error) {
    RequireSodium();
    std::array<unsigned char, crypto_secretbox_KEYBYTES> sealing{};
    if (!DeriveSealingKey(sealed, passphrase, sealing, error)) return std::nullopt;
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    // The box is authenticated, so a wrong passphrase and an altered box or nonce both fail here
    // and cannot be told apart.
    bool opened = crypto_secretbox_open_easy(seed.data(), sealed.box.data(), sealed.box.size(),
                                             sealed.nonce.data(), sealing.data()) == 0;
    sodium_memzero(sealing.data(), sealing.size());
    if (!opened) {
        if (error) *error = "the passphrase is wrong, or the key file was changed";
        return std::nullopt;
    }
    SecretKey secret;
    crypto_sign_seed_keypair(secret.public_.key.data(), secret.secret_.data(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    // The box covers only the seed, so the pair derived from it is compared with the file's key
    // line; a file whose key line names another key is refused.
    if (secret.public_.key != sealed.publicKey.key) {
        if (error) *error = "its sealed key does not belong to its public key";
        return std::nullopt;
    }
    secret.public_.name = sealed.publicKey.name;
    return secret;
}

// The exact bytes that are signed: every line of the signature file but the last. The fingerprint
// is recomputed from the key, and because the parsers accept only one spelling of each field,
// rebuilding this text from a parsed signature gives back the bytes that were signed.
std::string SignedMessage(const SetupSignature& signature) {
    return std::string(kSignatureFormat) + "\nsigner " + signature.signer + "\nkey " +
           Base64(signature.key) + "\nfingerprint " + KeyFingerprint(signature.key) + "\ntime " +
           signature.time + "\nrecord " +
           HexText(signature.record.data(), signature.record.size()) + "\n";
}

// The file is the signed message followed by one line holding the signature.
std::string SignatureText(const SetupSignature& signature) {
    return SignedMessage(signature) + "signature " + Base64(signature.signature) + "\n";
}

// Only the form is checked here, not the signature itself (SignatureVerifies does that). The claim
// is filled as fields pass: the signer once the name is accepted, the fingerprint once key and
// fingerprint agree; a later failure leaves them set.
std::optional<SetupSignature> ParseSignature(std::string_view text, std::string* error,
                                             SignatureClaim* claim) {
    RequireSodium();
    FieldReader reader(text, kSignatureFormat, error);
    SetupSignature signature;
    std::optional<std::string_view> signer = NameField(reader, "signer");
    if (!signer) return std::nullopt;
    signature.signer = std::string(*signer);
    if (claim) claim->signer = signature.signer;
    if (!KeyField(reader, signature.key) || !FingerprintField(reader, signature.key)) {
        return std::nullopt;
    }
    if (claim) claim->fingerprint = KeyFingerprint(signature.key);
    std::optional<std::string_view> time = reader.Next("time");
    if (!time) return std::nullopt;
    if (!IsUtcTime(*time)) {
        reader.Bad("time", "is not a UTC time like 2026-12-14T21:50:43Z");
        return std::nullopt;
    }
    signature.time = std::string(*time);
    std::optional<std::string_view> record = reader.Next("record");
    if (!record) return std::nullopt;
    if (!ParseHexText(*record, signature.record.data(), signature.record.size())) {
        reader.Bad("record", "is not 64 lower-case hex digits");
        return std::nullopt;
    }
    std::optional<std::string_view> bytes = reader.Next("signature");
    if (!bytes) return std::nullopt;
    if (!FromBase64(*bytes, signature.signature)) {
        reader.Bad("signature", "is not 64 bytes in base64");
        return std::nullopt;
    }
    if (!reader.End()) return std::nullopt;
    return signature;
}

// Checked only against the key named inside the signature itself; whether that key is one to trust
// is left to the caller, which gets it in the check's key.
bool SignatureVerifies(const SetupSignature& signature) {
    RequireSodium();
    std::string message = SignedMessage(signature);
    return crypto_sign_verify_detached(signature.signature.data(),
                                       reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), signature.key.data()) == 0;
}

// The SHA-256 of the record as stored; a symbolic link shows up as ELOOP and is reported as such.
std::optional<DigestBytes> IntegrityRecordDigest(const std::string& setupFolder,
                                                 std::string* error) {
    RequireSodium();
    const std::string path = WithSeparator(setupFolder) + kIntegrityRecordFileName;
    WholeFileFailure failure;
    std::optional<std::string> record = ReadWholeFile(path, {}, &failure);
    if (!record) {
        if (error) {
            if (failure.kind == WholeFileFailure::NotRegular) {
                *error = std::string(kIntegrityRecordFileName) + " is not a regular file";
            } else {
                *error =
                    std::string(kIntegrityRecordFileName) + " cannot be read: " +
                    (failure.code == ELOOP ? "it is a symbolic link" : std::strerror(failure.code));
            }
        }
        return std::nullopt;
    }
    return Sha256Of(*record);
}

// The record's digest is taken first, and the message then signed covers that digest, the signer's
// name and key, and the time.
bool SignSetupFolder(const std::string& setupFolder, const SecretKey& key, std::string* error) {
    std::optional<DigestBytes> record = IntegrityRecordDigest(setupFolder, error);
    if (!record) return false;
    SetupSignature signature;
    signature.signer = key.Public().name;
    signature.key = key.Public().key;
    signature.time = UtcNow();
    signature.record = *record;
    signature.signature = key.Sign(SignedMessage(signature));

    // Written beside and renamed over: a signature is never seen half-written.
    const std::string folder = WithSeparator(setupFolder);
    std::string temporary = folder + kSignatureFileName + ".XXXXXX";
    // mkstemp creates a uniquely named file beside the final one, readable by the owner only;
    // chmod widens it to 0644 once it is written.
    int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        if (error) *error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // The descriptor is closed right away, and the text is written through the path.
    close(descriptor);
    std::string writeError;
    if (!WriteTextFile(temporary, SignatureText(signature), &writeError) ||
        chmod(temporary.c_str(), 0644) != 0 ||
        rename(temporary.c_str(), (folder + kSignatureFileName).c_str()) != 0) {
        // When WriteTextFile succeeded its message stays empty, so the failure came from chmod or
        // rename and errno names it.
        if (writeError.empty()) writeError = std::strerror(errno);
        // The temporary file is removed on any failure; a signature already in place stays as it
        // was, because the rename is the only step that replaces it.
        unlink(temporary.c_str());
        if (error) *error = "cannot write " + folder + kSignatureFileName + ": " + writeError;
        return false;
    }
    return true;
}

// Steps in order: read, parse, verify against the named key, then compare the signed digest with
// the record in the folder; the first one that fails sets the problem, and the status stays Bad.
SignatureCheck CheckSetupSignature(const std::string& setupFolder) {
    SignatureCheck check;
    const std::string path = WithSeparator(setupFolder) + kSignatureFileName;
    struct stat status {};
    // Only a missing file leaves the check as constructed; any other lstat failure, or a file that
    // exists, goes on and is judged Bad until it passes every step.
    if (lstat(path.c_str(), &status) != 0 && errno == ENOENT) return check;
    check.status = SignatureStatus::Bad;
    std::string why;
    std::optional<std::string> text = ReadSmallFile(path, &why);
    if (!text) {
        check.problem = "it cannot be read: " + why;
        return check;
    }
    SignatureClaim claim;
    std::optional<SetupSignature> signature = ParseSignature(*text, &why, &claim);
    // Copied even when parsing fails, so the problem can be shown with whose signature the file
    // claims to be.
    check.signer = claim.signer;
    check.fingerprint = claim.fingerprint;
    if (!signature) {
        check.problem = "it is not a whole signature: " + why;
        return check;
    }
    if (!SignatureVerifies(*signature)) {
        check.problem = "it was not made by the key it names";
        return check;
    }
    std::optional<DigestBytes> record = IntegrityRecordDigest(setupFolder, &why);
    if (!record) {
        check.problem = why;
        return check;
    }
    // A valid signature by the named key over a different record still fails: the signature is
    // tied to this setup's record through its digest.
    if (*record != signature->record) {
        check.problem = std::string("it signs another integrity record than this setup's ") +
                        kIntegrityRecordFileName;
        return check;
    }
    check.status = SignatureStatus::Valid;
    // The key is filled in only for a valid signature; whether it is trusted is for the caller to
    // decide.
    check.key = signature->key;
    return check;
}

}  // namespace qz
