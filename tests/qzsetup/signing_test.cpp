// Signed setups as users meet them: keys made and setups signed by qzsetup, and each kind of
// signature under both signing policies, with the exit status, the message and the login page's
// line. A setup edited by someone without the key is refused under "signed" even when its
// integrity record was rewritten to match.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>

#include "InstallHistory.h"
#include "IntegrityRecord.h"
#include "ServerFixture.h"
#include "SetupTrust.h"

namespace fs = std::filesystem;
using namespace qz::testing;
using qz::installer::SignatureVerdict;
using qz::installer::TrustFolders;

namespace {

// Server names, ports and the passphrase for this suite. The same passphrase protects both secret
// keys made in SetUpTestSuite.
const char* const kSource = "sigsource";
const int kSourcePort = 2044;
const char* const kTarget = "sigtarget";
const int kTargetPort = 3044;
const char* const kPassphrase = "long enough passphrase";

// One finished qzsetup run: its exit code with its captured output and error streams. The status
// stays -1 if a signal ended it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the qzsetup found in QZ_BIN_DIR through the shell, with input, output and error bound to
// fixed files under TestRoot. An unset QZ_BIN_DIR throws before anything runs.
Outcome QzSetup(const std::vector<std::string>& arguments, const std::string& input) {
    const fs::path in = TestRoot() / "signing.in", out = TestRoot() / "signing.out",
                   err = TestRoot() / "signing.err";
    WriteBytes(in, input);
    const char* binDir = std::getenv("QZ_BIN_DIR");
    if (!binDir) throw std::runtime_error("QZ_BIN_DIR names no folder of programs");
    std::string command = Quoted((fs::path(binDir) / "qzsetup").string());
    for (const std::string& argument : arguments) command += " " + Quoted(argument);
    command += " <" + Quoted(in) + " >" + Quoted(out) + " 2>" + Quoted(err);
    Outcome run;
    int status = std::system(command.c_str());
    // WIFEXITED and WEXITSTATUS turn the wait status from std::system into the exit code, or -1
    // for a signal.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(out);
    run.err = ReadBytes(err);
    return run;
}

// Returns "" for text with no lines.
std::string LastLine(const std::string& text) {
    std::vector<std::string> lines = Lines(text);
    return lines.empty() ? std::string() : lines.back();
}

// Returns the first line that begins with start, or "" if none does.
std::string LineStarting(const std::string& text, const std::string& start) {
    for (const std::string& line : Lines(text)) {
        if (line.rfind(start, 0) == 0) return line;
    }
    return "";
}

// Every member is static and filled once in SetUpTestSuite. Tests copy the shared setups with
// CopySetup before changing anything, so the originals stay intact for later tests.
class SigningTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CreateServer(kSource, kSourcePort, "Demo", "demo-secret");
        qz::platform::AdminResult loaded = qz::platform::LoadDemoContent(kSource);
        ASSERT_TRUE(loaded.ok) << loaded.message;
        ProgramFolder();
        CreateServer(kTarget, kTargetPort, "Admin", "target-secret");
        // XDG_CONFIG_HOME points each qzsetup run at this folder, and only keys placed in its
        // trusted-keys folder are trusted.
        config_ = TestRoot() / "config";
        fs::create_directories(config_ / "qz" / "trusted-keys");
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        keys_ = TestRoot() / "keys";
        fs::create_directories(keys_);

        // Two key pairs with the same passphrase: "Trusted Signer" under keys_/trusted and
        // "Unknown Signer" under keys_/unknown. Their .qzkey and .qzpub files are used below.
        for (const char* name : {"trusted", "unknown"}) {
            const Outcome made = QzSetup(
                {"keygen",
                 std::string(name) == std::string("trusted") ? "Trusted Signer" : "Unknown Signer",
                 "--output", (keys_ / name).string(), "--password-stdin"},
                std::string(kPassphrase) + "\n");
            ASSERT_EQ(made.status, 0) << made.err;
        }
        // Only the trusted key's public file is put into trusted-keys, so the unknown key stays
        // untrusted.
        fs::copy_file(keys_ / "trusted.qzpub", config_ / "qz" / "trusted-keys" / "trusted.qzpub");
        // The fingerprints are read through the library so the expected messages can be built from
        // them.
        trustedFingerprint_ = FingerprintOf("trusted");
        unknownFingerprint_ = FingerprintOf("unknown");

        // An application setup signed as it is created, and the same re-signed by the unknown key.
        const std::string application =
            Lines(Sql(kSource, "SELECT name FROM qzcontainer WHERE containerType = 2"))[0];
        // stdin holds the source password first, then the signing passphrase that --sign needs.
        Outcome created = QzSetup(CreateArguments("--application", application, true),
                                  std::string("demo-secret\n") + kPassphrase + "\n");
        ASSERT_EQ(created.status, 0) << created.err;
        signed_ = LastLine(created.out);
        // The "Signed by" line gives the signer, the fingerprint and the signature file, which
        // sits directly inside the setup folder. signed_ is the folder's path and ends with a
        // separator.
        ASSERT_EQ(LineStarting(created.out, "Signed by "), "Signed by Trusted Signer (" +
                                                               trustedFingerprint_ +
                                                               "): " + signed_ + "QZInstaller.sig");
        // unknown_ is a copy of the signed setup whose signature is replaced by one from the
        // unknown key.
        unknown_ = CopySetup(signed_, "signed-by-unknown");
        SignAs(unknown_, "unknown");

        // A packing-list setup signed afterwards: another setup's signature by a trusted key.
        const std::string packingList = Lines(Sql(kSource, kLargestPackingList))[0];
        // This packing-list setup is created unsigned and then signed by the trusted key. Its
        // signature is grafted onto other setups in the cases below.
        created = QzSetup(CreateArguments("--packing-list", packingList, false), "demo-secret\n");
        ASSERT_EQ(created.status, 0) << created.err;
        other_ = LastLine(created.out);
        SignAs(other_, "trusted");
    }

    // Removes the variable so later suites in the same process do not see this suite's config
    // folder.
    static void TearDownTestSuite() { unsetenv("XDG_CONFIG_HOME"); }

    // Builds the create command for a container of the given kind, adding --sign with the trusted
    // secret key when sign is true.
    static std::vector<std::string> CreateArguments(const char* kind, const std::string& container,
                                                    bool sign) {
        std::vector<std::string> arguments = {"create",
                                              "--server",
                                              kSource,
                                              "--port",
                                              std::to_string(kSourcePort),
                                              "--user",
                                              "Demo",
                                              "--password-stdin",
                                              kind,
                                              container,
                                              "--target-server",
                                              kTarget,
                                              "--target-port",
                                              std::to_string(kTargetPort),
                                              "--target-user",
                                              "Admin",
                                              "--replace",
                                              "--yes",
                                              "--program-folder",
                                              ProgramFolder()};
        if (sign) {
            arguments.push_back("--sign");
            arguments.push_back((keys_ / "trusted.qzkey").string());
        }
        return arguments;
    }

    // Signs a setup with the named key. It also checks that the integrity record is byte for byte
    // unchanged, so signing touches only the signature. An ASSERT here returns only from SignAs.
    static void SignAs(const std::string& setup, const char* key) {
        const std::string before = ReadBytes(setup + qz::kIntegrityRecordFileName);
        Outcome run = QzSetup(
            {"sign", setup, (keys_ / (std::string(key) + ".qzkey")).string(), "--password-stdin"},
            std::string(kPassphrase) + "\n");
        ASSERT_EQ(run.status, 0) << run.err;
        // Signing writes the signature and nothing else.
        ASSERT_EQ(ReadBytes(setup + qz::kIntegrityRecordFileName), before);
    }

    // Throws with the reader's error text when the public key file cannot be read.
    static std::string FingerprintOf(const char* key) {
        std::string error;
        std::optional<qz::PublicKey> read =
            qz::ReadPublicKeyFile((keys_ / (std::string(key) + ".qzpub")).string(), &error);
        if (!read) throw std::runtime_error(error);
        return qz::KeyFingerprint(read->key);
    }

    // Replaces the whole signing-policy file. Tests that set it remove it before they end.
    static void SetPolicy(const std::string& text) {
        WriteBytes(config_ / "qz" / "signing-policy", text);
    }

    // Shared across tests: the folders, both fingerprints and the three setups (signed, re-signed
    // by the unknown key, and the other signed setup).
    static fs::path config_, keys_;
    static std::string trustedFingerprint_, unknownFingerprint_;
    static std::string signed_, unknown_, other_;
};

fs::path SigningTest::config_, SigningTest::keys_;
std::string SigningTest::trustedFingerprint_, SigningTest::unknownFingerprint_;
std::string SigningTest::signed_, SigningTest::unknown_, SigningTest::other_;

std::string SignatureLine(const std::string& text, const char* word) {
    return LineStarting(text, std::string(word) + " ");
}

TEST_F(SigningTest, each_signature_under_each_policy_installs_warns_or_is_refused) {
    const std::string trusted = "Trusted Signer (" + trustedFingerprint_ + ")";
    const std::string unknown = "Unknown Signer (" + unknownFingerprint_ + ")";
    // The warnings printed when a setup is installed under the "unsigned" policy.
    const std::string notSigned =
        "Warning: this setup is not signed (it has no QZInstaller.sig): who built it was not "
        "verified.";
    const std::string untrustedWarning = "Warning: this setup is signed by " + unknown +
                                         ", a key not trusted here: who built it was not verified.";
    const std::string policy =
        "the signing policy for the target \"sigtarget\" (signed, set in " + config_.string() +
        "/qz/signing-policy line 3) takes only setups signed by a trusted key";
    // Builds the full refusal for a bad signature from the signer it claims and the reason it
    // fails.
    auto bad = [](const std::string& claims, const std::string& problem) {
        return "The signature of this setup (QZInstaller.sig) claims " + claims + ", but " +
               problem +
               ", so nothing was installed. The setup was changed after it was signed, or the "
               "signature is not its own: copy the whole setup folder again from where it was "
               "built and signed.";
    };
    // Used both when the signature belongs to another setup and when the record was rewritten
    // after a change. Either way, the signature covers a different record.
    const std::string anotherRecord =
        "it signs another integrity record than this setup's QZInstaller.sha256";

    // One way of getting or tampering with a signature, with its login-page line and the result
    // under each policy.
    struct Case {
        const char* name;
        std::string from;                                      // the setup copied
        std::function<void(const std::string& setup)> change;  // then made to the copy
        std::string pageLine;
        // Under "unsigned", then under "signed": the exit status and a line of the output (0) or
        // the whole refusal (2).
        int unsignedStatus;
        std::string unsignedText;
        int signedStatus;
        std::string signedText;
    };
    // A bad signature is refused under both policies. A missing or untrusted signature is refused
    // only under "signed", and a trusted one installs under both.
    const std::vector<Case> cases = {
        {"unsigned", signed_,
         [](const std::string& setup) { fs::remove(setup + "QZInstaller.sig"); }, "Not signed", 0,
         notSigned, 2,
         "This setup is not signed (it has no QZInstaller.sig), and " + policy +
             ", so nothing was installed."},
        {"signed by a trusted key", signed_, [](const std::string&) {}, "Signed by " + trusted, 0,
         "Signed by " + trusted + ", a trusted key.", 0,
         "Signed by " + trusted + ", a trusted key."},
        {"signed by an unknown key", unknown_, [](const std::string&) {},
         "Signed by " + unknown + ", a key not trusted here", 0, untrustedWarning, 2,
         "This setup is signed by " + unknown + ", a key not trusted here, and " + policy +
             ", so nothing was installed. To trust a signer, put their public key file (.qzpub) "
             "in " +
             config_.string() + "/qz/trusted-keys/."},
        {"signature of another setup", signed_,
         [&](const std::string& setup) {
             fs::copy_file(other_ + "QZInstaller.sig", setup + "QZInstaller.sig",
                           fs::copy_options::overwrite_existing);
         },
         "Bad signature, claiming " + trusted, 2, bad(trusted, anotherRecord), 2,
         bad(trusted, anotherRecord)},
        {"a file changed after signing, the record rewritten to match", signed_,
         [](const std::string& setup) {
             std::string manifest = ReadBytes(setup + "QZInstaller.ini");
             // Changing the manifest and then rewriting the integrity record makes the record
             // match the files, but no longer the record the signature covers.
             manifest += "TITLE             : Not what was signed\r\n";
             WriteBytes(setup + "QZInstaller.ini", manifest);
             std::string error;
             if (!qz::WriteIntegrityRecord(setup, &error)) throw std::runtime_error(error);
         },
         "Bad signature, claiming " + trusted, 2, bad(trusted, anotherRecord), 2,
         bad(trusted, anotherRecord)},
        {"signature file cut", signed_,
         [](const std::string& setup) {
             std::string signature = ReadBytes(setup + "QZInstaller.sig");
             // Cutting the last 30 bytes leaves a signature whose last line is incomplete.
             WriteBytes(setup + "QZInstaller.sig", signature.substr(0, signature.size() - 30));
         },
         "Bad signature, claiming " + trusted, 2,
         bad(trusted, "it is not a whole signature: its last line is cut off"), 2,
         bad(trusted, "it is not a whole signature: its last line is cut off")},
        {"signature bytes swapped for another signature's", signed_,
         [&](const std::string& setup) {
             std::string signature = ReadBytes(setup + "QZInstaller.sig");
             const std::string mine = SignatureLine(signature, "signature");
             const std::string theirs =
                 SignatureLine(ReadBytes(other_ + "QZInstaller.sig"), "signature");
             // The key name still claims the trusted signer, but the signature bytes are the other
             // setup's, so they do not check out against this one.
             signature.replace(signature.find(mine), mine.size(), theirs);
             WriteBytes(setup + "QZInstaller.sig", signature);
         },
         "Bad signature, claiming " + trusted, 2,
         bad(trusted, "it was not made by the key it names"), 2,
         bad(trusted, "it was not made by the key it names")},
        {"signer's name swapped for a trusted one", unknown_,
         [](const std::string& setup) {
             std::string signature = ReadBytes(setup + "QZInstaller.sig");
             // "Unknown Signer" and "Trusted Signer" are both 14 characters, so the rest of the
             // file stays in place. The fingerprint is still the unknown key's, so the claimed
             // name does not match the key that signed.
             signature.replace(signature.find("Unknown Signer"), 14, "Trusted Signer");
             WriteBytes(setup + "QZInstaller.sig", signature);
         },
         "Bad signature, claiming Trusted Signer (" + unknownFingerprint_ + ")", 2,
         bad("Trusted Signer (" + unknownFingerprint_ + ")", "it was not made by the key it names"),
         2,
         bad("Trusted Signer (" + unknownFingerprint_ + ")",
             "it was not made by the key it names")},
    };
    // One trust folder, ending with a separator, which holds trusted-keys and the signing-policy
    // file.
    const TrustFolders folders{{config_.string() + "/qz/"}};
    for (const Case& c : cases) {
        // Each case works on a fresh copy, so one case's change never reaches the next.
        std::string setup = CopySetup(c.from, "signing");
        c.change(setup);
        // The page line does not depend on the policy, so it is checked once per case.
        EXPECT_EQ(qz::installer::JudgeSetupSignature(setup, {}, folders).PageLine(), c.pageLine)
            << c.name;
        for (bool strict : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (strict ? ", policy signed" : ", policy unsigned"));
            // The default is set too, so that the target's own line is what decides.
            SetPolicy(
                strict ? "# for the production target\ndefault unsigned\ntarget sigtarget signed\n"
                       : "default unsigned\ntarget other signed\n");
            // --no-backup leaves the target's state unchanged between runs and adds a warning as
            // the last line on stderr.
            Outcome run =
                QzSetup({"install", setup, "--password-stdin", "--no-backup"}, "target-secret\n");
            const int status = strict ? c.signedStatus : c.unsignedStatus;
            const std::string& text = strict ? c.signedText : c.unsignedText;
            EXPECT_EQ(run.status, status) << run.out << run.err;
            if (status == 0) {
                // The first 16 characters find the line, and the whole line must then match. For
                // example, "Signed by Truste" or "Warning: this se".
                EXPECT_EQ(LineStarting(run.out, text.substr(0, 16)), text) << run.out;
                EXPECT_EQ(LastLine(run.err),
                          "qzsetup: warning: --no-backup: no backup of the target "
                          "is taken, so this install cannot be rolled back.");
            } else {
                // A refusal is the last line on stderr, prefixed "qzsetup: ".
                EXPECT_EQ(LastLine(run.err), "qzsetup: " + text);
                // Refused before the login.
                EXPECT_EQ(run.out.find("Attempting to login"), std::string::npos) << run.out;
            }
        }
    }
    // Removes the policy so other tests start with no policy file.
    fs::remove(config_ / "qz" / "signing-policy");
}

TEST_F(SigningTest, plan_refuses_as_install_does_and_trust_adds_a_key_for_one_run) {
    // A default of "signed" alone is enough to refuse an untrusted signer before anything is
    // installed.
    SetPolicy("default signed\n");
    auto plan = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"plan", unknown_, "--password-stdin"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return QzSetup(arguments, "target-secret\n");
    };
    Outcome refused = plan({});
    EXPECT_EQ(refused.status, 2) << refused.out;
    EXPECT_NE(refused.err.find("This setup is signed by Unknown Signer"), std::string::npos)
        << refused.err;
    // A target's own line holds however its name is typed.
    SetPolicy("default unsigned\ntarget sigtarget signed\n");
    // The server name, typed with spaces and in different letter case, still matches the "target
    // sigtarget" line.
    Outcome typed = plan({"--server", " SigTarget "});
    EXPECT_EQ(typed.status, 2) << typed.out;
    EXPECT_NE(typed.err.find("This setup is signed by Unknown Signer"), std::string::npos)
        << typed.err;
    // --trust adds the unknown public key for this run only. The test expects exactly the trusted
    // line on stderr and a status below 2.
    Outcome trusted = plan({"--trust", (keys_ / "unknown.qzpub").string()});
    EXPECT_LT(trusted.status, 2) << trusted.err;
    EXPECT_EQ(trusted.err,
              "qzsetup: Signed by Unknown Signer (" + unknownFingerprint_ + "), a trusted key.\n");
    // A key file that cannot be read is an error, not a key less.
    Outcome missing = plan({"--trust", (keys_ / "nobody.qzpub").string()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "qzsetup: --trust: the public key file " + (keys_ / "nobody.qzpub").string() +
                  " cannot be used: No such file or directory. Nothing was installed.\n");
    fs::remove(config_ / "qz" / "signing-policy");
}

TEST_F(SigningTest, keygen_writes_a_private_secret_key_and_never_overwrites_a_key) {
    // The secret key file must be readable only by its owner (0600), while the public file may be
    // read by all (0644).
    struct stat status {};
    ASSERT_EQ(stat((keys_ / "trusted.qzkey").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((keys_ / "trusted.qzpub").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    const std::string before = ReadBytes(keys_ / "trusted.qzkey");
    // Making the same pair again fails because the key file already exists, and the old key is
    // left as it was.
    Outcome again = QzSetup(
        {"keygen", "Trusted Signer", "--output", (keys_ / "trusted").string(), "--password-stdin"},
        "another passphrase\n");
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.err, "qzsetup: no key pair was made: cannot create " +
                             (keys_ / "trusted.qzkey").string() + ": File exists.\n");
    EXPECT_EQ(ReadBytes(keys_ / "trusted.qzkey"), before);

    // A wrong passphrase stops the signing with status 2.
    Outcome wrong =
        QzSetup({"sign", signed_, (keys_ / "trusted.qzkey").string(), "--password-stdin"},
                "not the passphrase\n");
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "qzsetup: the secret key file " + (keys_ / "trusted.qzkey").string() +
                             " cannot be opened: the passphrase is wrong, or the key file was "
                             "changed.\n");
}

TEST_F(SigningTest, a_setup_that_does_not_match_its_record_is_not_signed) {
    // Adding a file that is not in the record makes the folder no longer match its integrity
    // record.
    std::string setup = CopySetup(signed_, "unsignable");
    const std::string signature = ReadBytes(setup + "QZInstaller.sig");
    WriteBytes(setup + "notes.txt", "added\n");
    Outcome run = QzSetup({"sign", setup, (keys_ / "trusted.qzkey").string(), "--password-stdin"},
                          std::string(kPassphrase) + "\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qzsetup: " + setup +
                           " was not signed: it does not match its integrity record "
                           "(QZInstaller.sha256):\n  notes.txt: added, not in the record\n");
    // The refused sign must leave the existing signature as it was.
    EXPECT_EQ(ReadBytes(setup + "QZInstaller.sig"), signature);
}

TEST_F(SigningTest, an_install_leaves_its_verified_signer_for_the_history) {
    // The same install is run in process twice, signed and then without the signature.
    for (bool signedSetup : {true, false}) {
        SCOPED_TRACE(signedSetup ? "signed" : "unsigned");
        std::string setup = CopySetup(signed_, "history");
        if (!signedSetup) fs::remove(setup + "QZInstaller.sig");
        qz::installer::InstallerState state;
        state.installerFolder = setup;
        ASSERT_TRUE(qz::installer::ReadInstallerSettings(state));
        // No backup, so each pass installs straight onto the target.
        state.takeBackup = false;
        state.trustFolders = TrustFolders{{config_.string() + "/qz/"}};
        qz::installer::RecordingInstallerWindow window;
        EXPECT_EQ(
            qz::installer::Install(
                state, {kTarget, std::to_string(kTargetPort), "Admin", "target-secret"}, window),
            qz::installer::InstallOutcome::Finished)
            << window.messageLog;
        // A signer is recorded only when the setup has a signature that verifies.
        ASSERT_EQ(state.signer.has_value(), signedSetup);
        if (signedSetup) {
            EXPECT_EQ(state.signer->name, "Trusted Signer");
            EXPECT_EQ(state.signer->fingerprint, trustedFingerprint_);
            EXPECT_TRUE(state.signer->trusted);
        }
        // The target's history names the signer of the install, or no one.
        std::string error;
        std::optional<std::vector<qz::installer::HistoryLine>> history =
            qz::installer::ReadHistory(state.target.control, &error);
        ASSERT_TRUE(history && !history->empty()) << error;
        // The signed pass's history line already exists when the unsigned pass reads the history.
        // Expecting "" here therefore relies on front() being the newest install.
        EXPECT_EQ(history->front().signer,
                  signedSetup ? "Trusted Signer (" + trustedFingerprint_ + ")" : "");
    }
}

TEST(SigningPolicy, the_strictest_folder_decides_and_a_bad_policy_file_is_an_error) {
    const fs::path root = TestRoot() / "policies";
    // Two policy folders, system first and then user, each ending with a separator. The stricter
    // of the two decides.
    const TrustFolders folders{{(root / "system").string() + "/", (root / "user").string() + "/"}};
    struct Case {
        const char* name;
        const char* system;  // nullptr: no file
        const char* user;
        qz::installer::SigningPolicy policy;
        std::string error;
    } cases[] = {
        {"no files", nullptr, nullptr, qz::installer::SigningPolicy::Unsigned, ""},
        {"user's default", nullptr, "default signed\n", qz::installer::SigningPolicy::Signed, ""},
        {"another target's line", nullptr, "target prod signed\n",
         qz::installer::SigningPolicy::Unsigned, ""},
        {"the target's line wins over the default", nullptr,
         "default signed\r\ntarget sigtarget unsigned\r\n", qz::installer::SigningPolicy::Unsigned,
         ""},
        {"the system's signed is not lifted by the user", "default signed\n",
         "default unsigned\ntarget sigtarget unsigned\n", qz::installer::SigningPolicy::Signed, ""},
        {"a target's line in other letter case", nullptr, "target SigTarget signed\n",
         qz::installer::SigningPolicy::Signed, ""},
        {"a misspelt policy", nullptr, "# mine\ndefault sigend\n",
         qz::installer::SigningPolicy::Unsigned,
         "The signing policy " + (root / "user").string() +
             "/signing-policy line 2 is neither \"default signed|unsigned\" nor \"target SERVER "
             "signed|unsigned\"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from empty folders, with a policy file written only where the case
        // gives text.
        fs::remove_all(root);
        fs::create_directories(root / "system");
        fs::create_directories(root / "user");
        if (c.system) WriteBytes(root / "system" / "signing-policy", c.system);
        if (c.user) WriteBytes(root / "user" / "signing-policy", c.user);
        std::string error;
        std::optional<qz::installer::TrustSettings> trust =
            qz::installer::ReadTrustSettings(folders, "sigtarget", {}, &error);
        EXPECT_EQ(trust.has_value(), c.error.empty());
        EXPECT_EQ(error, c.error);
        if (trust) {
            EXPECT_EQ(trust->policy, c.policy);
        }
    }
}

}  // namespace
