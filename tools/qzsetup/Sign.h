// qzsetup keygen and sign: a signer's key pair, and the signature of a setup folder.
#ifndef QZ_TOOLS_QZSETUP_SIGN_H
#define QZ_TOOLS_QZSETUP_SIGN_H

#include <iosfwd>
#include <optional>
#include <string>

#include "Arguments.h"
#include "SetupSignature.h"

namespace qz::qzsetup {

// Makes the key pair's two files, printing their paths and the key's fingerprint. Returns the exit
// status: 0 made, 2 not made (nothing is left behind).
int RunKeygen(const KeygenArguments& arguments, const std::string& passphrase, std::ostream& out,
              std::ostream& err);

// The secret key of a key file, opened with its passphrase; nothing, with a message on err.
std::optional<SecretKey> OpenKeyFile(const std::string& path, const std::string& passphrase,
                                     std::ostream& err);

// Whether the setup folder matches its integrity record and so may be signed; false, with a message
// on err, otherwise.
bool CheckSignable(const std::string& setupFolder, std::ostream& err);

// Signs a setup folder that matches its integrity record and prints who signed it. False, with a
// message on err, when the setup is not whole or the signature cannot be written.
bool SignSetup(const std::string& setupFolder, const SecretKey& key, std::ostream& out,
               std::ostream& err);

}  // namespace qz::qzsetup

#endif
