// Whom a target trusts to build its setups: trusted public keys and the signing policy, read from
// the system's and the user's configuration folders, and the one judgement of a setup's signature
// that the window, qzsetup install, plan and verify share.
#ifndef QZ_INSTALLER_ENGINE_SETUPTRUST_H
#define QZ_INSTALLER_ENGINE_SETUPTRUST_H

#include <optional>
#include <string>
#include <vector>

#include "SetupSignature.h"

namespace qz::installer {

inline constexpr const char* kTrustedKeysFolderName = "trusted-keys";
inline constexpr const char* kSigningPolicyFileName = "signing-policy";

// The configuration folders that hold a trusted-keys/ folder and a signing-policy file, each
// ending with "/": the system's first, then the user's.
struct TrustFolders {
    std::vector<std::string> folders;
};

// /etc/qz/, then $XDG_CONFIG_HOME/qz/ (else $HOME/.config/qz/; a relative XDG_CONFIG_HOME is
// ignored, as the XDG rules ask).
TrustFolders DefaultTrustFolders();

enum class SigningPolicy {
    Unsigned,  // a setup nobody trusted signed installs, with a warning line
    Signed,    // only setups signed by a trusted key install
};

// The keys trusted for a target and the policy that holds for it.
struct TrustSettings {
    std::vector<PublicKey> keys;
    SigningPolicy policy = SigningPolicy::Unsigned;
    std::string policySource;           // the file and line that set Signed, "" for the default
    std::vector<std::string> warnings;  // key files in a trust folder that could not be used
};

// Reads every *.qzpub file of each folder's trusted-keys/, the extra key files (trusted for this
// run only) and the policy files. A folder's policy file sets "default POLICY" and
// "target SERVER POLICY" lines; for the target the strictest of the folders' policies holds, so
// the system's `signed` cannot be lifted by a user. Nothing, with *error, when an extra key file
// or a policy file cannot be read or is not in its format.
std::optional<TrustSettings> ReadTrustSettings(const TrustFolders& folders,
                                               const std::string& targetServer,
                                               const std::vector<std::string>& extraKeyFiles,
                                               std::string* error);

// Who signed a setup, as far as its signature shows.
struct SignatureVerdict {
    enum class Kind {
        Unsigned,   // no QZInstaller.sig
        Trusted,    // a valid signature by a trusted key
        Untrusted,  // a valid signature by a key not trusted here
        Bad,        // a signature that does not match this setup, or cannot be read
    } kind = Kind::Unsigned;
    std::string signer;       // the name the signature claims, "" when it names none
    std::string fingerprint;  // of the key it names, "" when it names none
    std::string problem;      // for Bad: why

    // The login page's line: "Signed by Ann (3f2a-91c0-5b7e-22d1)", "Not signed", ...
    std::string PageLine() const;
};

// The setup folder's signature judged against the trusted keys (no policy).
SignatureVerdict JudgeSignature(const std::string& setupFolder, const std::vector<PublicKey>& keys);

// The same, for the login page before a target is chosen: the keys of the trust folders (those
// that can be read) and the extra key files.
SignatureVerdict JudgeSetupSignature(const std::string& setupFolder,
                                     const std::vector<std::string>& extraKeyFiles,
                                     const TrustFolders& folders);

// The verified signer of an installed setup, for its history.
struct SetupSigner {
    std::string name;
    std::string fingerprint;
    bool trusted = false;  // its key was trusted for the target
};

struct SignerCheck {
    bool allowed = false;
    std::string refusal;                // when not allowed: the whole message
    std::vector<std::string> logLines;  // when allowed: warnings and the signer, one line each
    std::optional<SetupSigner> signer;  // a valid signature's signer
    SignatureVerdict verdict;
};

// The signature check of an install, plan or verify: after the integrity check, before login. A
// bad signature is refused whatever the policy; under `signed` so is an unsigned setup and one
// signed by a key not trusted for the target.
SignerCheck CheckSetupSigner(const std::string& setupFolder, const std::string& targetServer,
                             const std::vector<std::string>& extraKeyFiles,
                             const TrustFolders& folders);

}  // namespace qz::installer

#endif
