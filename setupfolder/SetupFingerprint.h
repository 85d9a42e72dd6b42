// Which setup a folder holds, as one digest: what the journal, the backup and the target's history
// name a setup by.
#ifndef QZ_SETUPFOLDER_SETUPFINGERPRINT_H
#define QZ_SETUPFOLDER_SETUPFINGERPRINT_H

#include <cstdint>
#include <optional>
#include <string>

namespace qz {

// A record or manifest larger than this is no setup's: the fingerprint refuses it.
inline constexpr std::uint64_t kLargestFingerprintedFile = 64 * 1024 * 1024;

struct SetupFingerprint {
    std::string file;    // "QZInstaller.sha256" or "QZInstaller.ini"
    std::string digest;  // 64 lower-case hex digits
};

// The SHA-256 of the setup's integrity record as stored, which covers every file of the setup; of
// its manifest for a setup without a record. Neither is read through a link. Nothing, with *error,
// when the file there cannot be read or neither is there. The folder ends with "/".
std::optional<SetupFingerprint> FingerprintSetup(const std::string& setupFolder,
                                                 std::string* error);

}  // namespace qz

#endif
