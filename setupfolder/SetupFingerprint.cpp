// The one digest a setup is known by.
#include "SetupFingerprint.h"

#include <sys/stat.h>

#include <cstring>

#include "IntegrityRecord.h"
#include "Manifest.h"
#include "Sha256.h"
#include "WholeFile.h"

namespace qz {

std::optional<SetupFingerprint> FingerprintSetup(const std::string& setupFolder,
                                                 std::string* error) {
    // The integrity record is tried before the manifest, and the first name that lstat finds
    // decides the result: a record that exists but cannot be read fails the fingerprint instead of
    // falling back to the manifest.
    for (const char* name : {kIntegrityRecordFileName, kManifestFileName}) {
        const std::string path = setupFolder + name;
        struct stat info {};
        // Any lstat failure, not only a missing file, counts as absent and moves on to the next
        // name.
        if (lstat(path.c_str(), &info) != 0) continue;
        WholeFileFailure failure;
        std::optional<std::string> bytes =
            ReadWholeFile(path, {.limit = kLargestFingerprintedFile}, &failure);
        if (!bytes) {
            if (error) {
                // Failures other than open and read are reported as the file not being regular or
                // being over the size limit.
                if (failure.kind == WholeFileFailure::Open) {
                    *error = "Cannot open " + path + ": " + std::strerror(failure.code);
                } else if (failure.kind == WholeFileFailure::Read) {
                    *error = "Cannot read " + path + ": " + std::strerror(failure.code);
                } else {
                    *error = path + " is not a regular file of at most " +
                             std::to_string(kLargestFingerprintedFile) + " bytes.";
                }
            }
            return std::nullopt;
        }
        return SetupFingerprint{name, Sha256Hex(*bytes)};
    }
    if (error) {
        *error = std::string("Neither ") + kIntegrityRecordFileName + " nor " + kManifestFileName +
                 " is in " + setupFolder;
    }
    return std::nullopt;
}

}  // namespace qz
