// A signature vouches for what was built: a setup that no longer matches its integrity record is
// never signed, and a key pair is written whole or not at all.
#include "Sign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "IntegrityRecord.h"

namespace qz::qzsetup {

namespace {

// NAME with every character outside [A-Za-z0-9._-] written as "_": a file name in the working
// directory whatever the name holds.
std::string DefaultKeyPath(const std::string& name) {
    std::string path;
    for (char c : name) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '_' || c == '-';
        path += plain ? c : '_';
    }
    // A leading dot also becomes "_", so the key files are not hidden: ".team" gives "_team".
    if (path[0] == '.') path[0] = '_';
    return path;
}

// Creates a new file with the mode and writes the text; an existing file is never replaced.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode,
                  std::string* error) {
    // O_EXCL makes an existing path a failure instead of a replacement, so a key already on disk
    // is never overwritten.
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (descriptor < 0) {
        *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    // The mode asked for, whatever the umask.
    bool ok = fchmod(descriptor, mode) == 0;
    std::size_t written = 0;
    // write may store only part of the text, so the loop continues from where the last call
    // stopped until every byte is out.
    while (ok && written < text.size()) {
        ssize_t got = write(descriptor, text.data() + written, text.size() - written);
        // A write cut short by a signal is retried. Any other error, or a return of zero, ends the
        // loop with ok false.
        if (got < 0 && errno == EINTR) continue;
        ok = got > 0;
        if (ok) written += static_cast<std::size_t>(got);
    }
    // fsync runs before the file counts as written, so a reported success means the bytes were
    // flushed to disk.
    ok = ok && fsync(descriptor) == 0;
    // errno is saved here because close can change it, and the message below needs the earlier
    // error.
    int code = errno;
    // close comes first in the expression, so it runs even after a failed write and the descriptor
    // is released on every path past open.
    ok = close(descriptor) == 0 && ok;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(code);
        // A partly written file is removed rather than left at the path.
        unlink(path.c_str());
    }
    return ok;
}

}  // namespace

// Returns 0 when both files are written, and 2 when no pair was made or either file failed.
int RunKeygen(const KeygenArguments& arguments, const std::string& passphrase, std::ostream& out,
              std::ostream& err) {
    std::string error;
    std::optional<std::pair<SecretKey, SealedSecretKey>> made =
        GenerateKeyPair(arguments.name, passphrase, &error);
    if (!made) {
        err << "qzsetup: no key pair was made: " << error << "." << std::endl;
        return 2;
    }
    // Both files share one base: with output keys/release, they are keys/release followed by each
    // extension.
    const std::string base =
        arguments.output.empty() ? DefaultKeyPath(arguments.name) : arguments.output;
    const std::string secretPath = base + kSecretKeyExtension;
    const std::string publicPath = base + kPublicKeyExtension;
    // The secret key is written first, with mode 0600 so only its owner can read it.
    if (!WriteNewFile(secretPath, SealedSecretKeyText(made->second), 0600, &error)) {
        err << "qzsetup: no key pair was made: " << error << "." << std::endl;
        return 2;
    }
    if (!WriteNewFile(publicPath, PublicKeyText(made->first.Public()), 0644, &error)) {
        // The secret file just written is deleted, so a failure on the second file leaves neither
        // file behind.
        unlink(secretPath.c_str());
        err << "qzsetup: no key pair was made: " << error << "." << std::endl;
        return 2;
    }
    out << "Secret key: " << secretPath << " (keep it; it signs as " << arguments.name << ")\n"
        << "Public key: " << publicPath << " (hand it to those who install)\n"
        << "Fingerprint: " << KeyFingerprint(made->first.Public().key) << std::endl;
    return 0;
}

// Reads the sealed key, then opens it with the passphrase. An error from either step is printed on
// err, and nothing is returned.
std::optional<SecretKey> OpenKeyFile(const std::string& path, const std::string& passphrase,
                                     std::ostream& err) {
    std::string error;
    std::optional<SealedSecretKey> sealed = ReadSealedSecretKeyFile(path, &error);
    std::optional<SecretKey> key;
    if (sealed) key = OpenSecretKey(*sealed, passphrase, &error);
    if (!key) {
        // Only an opening failure gets the file's path in front; a read error is printed just as
        // ReadSealedSecretKeyFile gave it.
        if (sealed) error = "the secret key file " + path + " cannot be opened: " + error;
        err << "qzsetup: " << error << "." << std::endl;
    }
    return key;
}

// Any status but Verified refuses. A missing record asks for a rebuild; any other mismatch lists
// each problem on its own indented line.
bool CheckSignable(const std::string& setupFolder, std::ostream& err) {
    IntegrityCheck check = CheckIntegrityRecord(setupFolder);
    if (check.status != IntegrityStatus::Verified) {
        err << "qzsetup: " << setupFolder << " was not signed: ";
        if (check.status == IntegrityStatus::NoRecord) {
            err << "it has no integrity record (" << kIntegrityRecordFileName
                << "), which the signature signs; build it again." << std::endl;
        } else {
            err << "it does not match its integrity record (" << kIntegrityRecordFileName << "):";
            for (const std::string& problem : check.problems) err << "\n  " << problem;
            err << std::endl;
        }
        return false;
    }
    return true;
}

bool SignSetup(const std::string& setupFolder, const SecretKey& key, std::ostream& out,
               std::ostream& err) {
    // Signing happens only after CheckSignable passes, and its message on err explains any
    // refusal.
    if (!CheckSignable(setupFolder, err)) return false;
    std::string error;
    if (!SignSetupFolder(setupFolder, key, &error)) {
        err << "qzsetup: " << setupFolder << " was not signed: " << error << "." << std::endl;
        return false;
    }
    out << "Signed by " << key.Public().name << " (" << KeyFingerprint(key.Public().key)
        << "): " << setupFolder << (setupFolder.back() == '/' ? "" : "/") << kSignatureFileName
        << std::endl;
    return true;
}

}  // namespace qz::qzsetup
