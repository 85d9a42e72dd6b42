// The integrity record proves a setup whole, not who made it: anyone who edits a definition file
// can write a new record. Only a signature by a key the target trusts says who built it.
#include "SetupTrust.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "StateFolder.h"

namespace qz::installer {

namespace {

namespace fs = std::filesystem;

// Ends with "/" like every trust folder, because the trusted-keys folder name and the policy file
// name are appended to it directly.
constexpr const char* kSystemConfigFolder = "/etc/qz/";

// Only these exact lowercase words count. "Signed" or any other word gives nothing, and
// ReadPolicyFile then reports the line as malformed.
std::optional<SigningPolicy> PolicyFromWord(const std::string& word) {
    if (word == "signed") return SigningPolicy::Signed;
    if (word == "unsigned") return SigningPolicy::Unsigned;
    return std::nullopt;
}

// Compares byte by byte after tolower, so strings of different lengths never match: "prod" equals
// "PROD" but not "prod.".
bool SameServerName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Splits on spaces and tabs only, and a run of them counts as one break, so "target  prod\tsigned"
// gives three words. Carriage returns are not separators; the file text reaches here with CRLF
// already folded.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// The policy one folder's file sets for the target, and the line that sets it; nothing when the
// file is missing or sets none for the target.
bool ReadPolicyFile(const std::string& path, const std::string& targetServer,
                    std::optional<SigningPolicy>& policy, std::string& source, std::string* error) {
    std::error_code code;
    // A missing file is no error: the function returns true and leaves policy and source as they
    // were.
    if (!fs::exists(fs::symlink_status(path, code))) return true;
    std::string why;
    std::optional<std::string> text = ReadStateFileText(path, &why);
    if (!text) {
        if (error) *error = "The signing policy " + path + " cannot be read: " + why + ".";
        return false;
    }
    std::optional<SigningPolicy> fallback, forTarget;
    std::string fallbackSource, targetSource;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < text->size()) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        std::vector<std::string> words = Words(line);
        // Words never holds an empty word, so words[0][0] is in range. A first word starting with
        // "#" makes the whole line a comment, even "#default signed".
        if (words.empty() || words[0][0] == '#') continue;
        const std::string where = path + " line " + std::to_string(lineNumber);
        // In both line forms the last word carries the policy; for "target prod signed" that is
        // "signed".
        std::optional<SigningPolicy> value = PolicyFromWord(words.back());
        // A later matching line overrides an earlier one, so within one file the last default line
        // and the last line for the target win.
        if (words[0] == "default" && words.size() == 2 && value) {
            fallback = value;
            fallbackSource = where;
        } else if (words[0] == "target" && words.size() == 3 && value) {
            // Stricter rather than looser: a line for "prod" holds for "PROD" too.
            if (SameServerName(words[1], targetServer)) {
                forTarget = value;
                targetSource = where;
            }
        } else {
            if (error) {
                *error = "The signing policy " + where +
                         " is neither \"default signed|unsigned\" nor \"target SERVER "
                         "signed|unsigned\".";
            }
            return false;
        }
    }
    // A target line beats a default line whatever their order. With "default signed" and "target
    // prod unsigned", prod gets Unsigned from this file.
    policy = forTarget ? forTarget : fallback;
    source = forTarget ? targetSource : fallbackSource;
    return true;
}

// The *.qzpub files of a trust folder in name order; one that cannot be used is named in warnings.
void ReadTrustFolder(const std::string& folder, TrustSettings& settings) {
    std::error_code code;
    fs::directory_iterator walk(folder, code);
    // The same holds for a path that is not a folder or cannot be listed.
    if (code) return;  // no trust folder: nobody is trusted from here
    std::vector<std::string> paths;
    // A failing increment sets code and ends the walk, and the paths found so far are kept.
    for (; !code && walk != fs::directory_iterator(); walk.increment(code)) {
        if (walk->path().extension() == kPublicKeyExtension) paths.push_back(walk->path());
    }
    // Sorting gives keys and warnings the same order on every run, whatever order the directory
    // lists them in.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        std::string error;
        std::optional<PublicKey> key = ReadPublicKeyFile(path, &error);
        if (key) {
            settings.keys.push_back(std::move(*key));
        } else {
            // A bad key file in a trust folder only adds a warning. CheckSetupSigner puts these
            // warnings first in its log lines.
            settings.warnings.push_back("Warning: " + error + "; it is not trusted.");
        }
    }
}

std::string Named(const SignatureVerdict& verdict) {
    // Signer "Ann" with fingerprint "3f2a" gives "Ann (3f2a)". An empty signer and fingerprint
    // give "no signer".
    std::string text = verdict.signer.empty() ? std::string("no signer") : verdict.signer;
    if (!verdict.fingerprint.empty()) text += " (" + verdict.fingerprint + ")";
    return text;
}

std::string PolicyClause(const std::string& targetServer, const TrustSettings& trust) {
    // policySource is the file and line that first raised the policy to Signed, so the message
    // names the line that demands signing.
    return "the signing policy for the target \"" + targetServer + "\" (signed, set in " +
           trust.policySource + ") takes only setups signed by a trusted key";
}

std::string TrustHint(const TrustFolders& folders) {
    std::string hint = "To trust a signer, put their public key file (" +
                       std::string(kPublicKeyExtension) + ") in ";
    // The last folder is the user's when HOME or XDG_CONFIG_HOME supplied one; otherwise it is the
    // system folder.
    if (folders.folders.empty()) return hint + "a trust folder.";
    return hint + folders.folders.back() + kTrustedKeysFolderName + "/.";
}

}  // namespace

TrustFolders DefaultTrustFolders() {
    TrustFolders folders;
    folders.folders.push_back(kSystemConfigFolder);
    // XDG_CONFIG_HOME takes precedence over HOME. When neither is absolute, only the system folder
    // is used.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config != nullptr && config[0] == '/') {
        folders.folders.push_back(std::string(config) + "/qz/");
    } else if (home != nullptr && home[0] == '/') {
        folders.folders.push_back(std::string(home) + "/.config/qz/");
    }
    return folders;
}

std::optional<TrustSettings> ReadTrustSettings(const TrustFolders& folders,
                                               const std::string& targetServer,
                                               const std::vector<std::string>& extraKeyFiles,
                                               std::string* error) {
    TrustSettings settings;
    for (const std::string& folder : folders.folders) {
        // Keys from every folder accumulate, so the same key in two folders is listed twice.
        ReadTrustFolder(folder + kTrustedKeysFolderName, settings);
        std::optional<SigningPolicy> policy;
        std::string source;
        // A fresh policy per folder, so one folder's file never carries over to the next.
        if (!ReadPolicyFile(folder + kSigningPolicyFileName, targetServer, policy, source, error)) {
            return std::nullopt;
        }
        // The policy only ever rises. An Unsigned from the user's folder cannot lower a Signed
        // from the system's, and the source stays the first folder that set Signed.
        if (policy == SigningPolicy::Signed && settings.policy != SigningPolicy::Signed) {
            settings.policy = SigningPolicy::Signed;
            settings.policySource = source;
        }
    }
    // Unlike keys in the trust folders, an extra key file that cannot be read fails the whole read
    // instead of adding a warning.
    for (const std::string& path : extraKeyFiles) {
        std::string why;
        std::optional<PublicKey> key = ReadPublicKeyFile(path, &why);
        if (!key) {
            if (error) *error = "--trust: " + why + ".";
            return std::nullopt;
        }
        settings.keys.push_back(std::move(*key));
    }
    return settings;
}

std::string SignatureVerdict::PageLine() const {
    switch (kind) {
        case Kind::Unsigned:
            return "Not signed";
        case Kind::Trusted:
            return "Signed by " + Named(*this);
        case Kind::Untrusted:
            return "Signed by " + Named(*this) + ", a key not trusted here";
        case Kind::Bad:
            // Bad breaks out so its line is built after the switch, where it also serves any value
            // outside the listed kinds.
            break;
    }
    return "Bad signature, claiming " + Named(*this);
}

SignatureVerdict JudgeSignature(const std::string& setupFolder,
                                const std::vector<PublicKey>& keys) {
    // CheckSetupSignature decides Unsigned, Bad or Valid. A valid signature counts as trusted only
    // if one listed key equals its key byte for byte.
    SignatureCheck check = CheckSetupSignature(setupFolder);
    SignatureVerdict verdict;
    verdict.signer = check.signer;
    verdict.fingerprint = check.fingerprint;
    verdict.problem = check.problem;
    switch (check.status) {
        case SignatureStatus::Unsigned:
            verdict.kind = SignatureVerdict::Kind::Unsigned;
            break;
        case SignatureStatus::Bad:
            verdict.kind = SignatureVerdict::Kind::Bad;
            break;
        case SignatureStatus::Valid: {
            // A key is known by all its bytes; the short fingerprint is only what people compare.
            bool trusted = std::any_of(keys.begin(), keys.end(),
                                       [&](const PublicKey& key) { return key.key == check.key; });
            verdict.kind =
                trusted ? SignatureVerdict::Kind::Trusted : SignatureVerdict::Kind::Untrusted;
            break;
        }
    }
    return verdict;
}

SignatureVerdict JudgeSetupSignature(const std::string& setupFolder,
                                     const std::vector<std::string>& extraKeyFiles,
                                     const TrustFolders& folders) {
    // No policy file is read here, and unreadable keys from folders or extra files are dropped
    // silently. The login page can therefore show a verdict even where ReadTrustSettings would
    // fail.
    TrustSettings trust;
    for (const std::string& folder : folders.folders) {
        ReadTrustFolder(folder + kTrustedKeysFolderName, trust);
    }
    for (const std::string& path : extraKeyFiles) {
        if (std::optional<PublicKey> key = ReadPublicKeyFile(path, nullptr)) {
            trust.keys.push_back(std::move(*key));
        }
    }
    return JudgeSignature(setupFolder, trust.keys);
}

SignerCheck CheckSetupSigner(const std::string& setupFolder, const std::string& targetServer,
                             const std::vector<std::string>& extraKeyFiles,
                             const TrustFolders& folders) {
    SignerCheck result;
    std::string error;
    // An unreadable or malformed policy file or extra key file refuses before the signature is
    // looked at.
    std::optional<TrustSettings> trust =
        ReadTrustSettings(folders, targetServer, extraKeyFiles, &error);
    if (!trust) {
        result.refusal = error + " Nothing was installed.";
        return result;
    }
    // The verdict is stored in the result first, so callers see it on refusals too.
    SignatureVerdict& verdict = result.verdict = JudgeSignature(setupFolder, trust->keys);
    // The policy decides only between refusing and warning for unsigned and untrusted setups; a
    // bad signature is refused under either policy.
    const bool strict = trust->policy == SigningPolicy::Signed;
    switch (verdict.kind) {
        case SignatureVerdict::Kind::Bad:
            result.refusal = std::string("The signature of this setup (") + kSignatureFileName +
                             ") claims " + Named(verdict) + ", but " + verdict.problem +
                             ", so nothing was installed. The setup was changed after it was "
                             "signed, or the signature is not its own: copy the whole setup "
                             "folder again from where it was built and signed.";
            return result;
        case SignatureVerdict::Kind::Unsigned:
            if (strict) {
                result.refusal = std::string("This setup is not signed (it has no ") +
                                 kSignatureFileName + "), and " +
                                 PolicyClause(targetServer, *trust) + ", so nothing was installed.";
                return result;
            }
            result.logLines.push_back(std::string("Warning: this setup is not signed (it has no ") +
                                      kSignatureFileName + "): who built it was not verified.");
            break;
        case SignatureVerdict::Kind::Untrusted:
            if (strict) {
                result.refusal = "This setup is signed by " + Named(verdict) +
                                 ", a key not trusted here, and " +
                                 PolicyClause(targetServer, *trust) +
                                 ", so nothing was installed. " + TrustHint(folders);
                return result;
            }
            result.logLines.push_back("Warning: this setup is signed by " + Named(verdict) +
                                      ", a key not trusted here: who built it was not verified.");
            // An untrusted signer is still recorded, marked not trusted, while an unsigned setup
            // leaves signer empty.
            result.signer = SetupSigner{verdict.signer, verdict.fingerprint, false};
            break;
        case SignatureVerdict::Kind::Trusted:
            result.logLines.push_back("Signed by " + Named(verdict) + ", a trusted key.");
            result.signer = SetupSigner{verdict.signer, verdict.fingerprint, true};
            break;
    }
    // The key-file warnings go ahead of the signature line. Refused checks return earlier and
    // never carry them.
    result.logLines.insert(result.logLines.begin(), trust->warnings.begin(), trust->warnings.end());
    result.allowed = true;
    return result;
}

}  // namespace qz::installer
