// Key files and the setup signature: what is written reads back to the same, a key opens only with
// its passphrase, and every text that is not exactly the format is refused with its reason.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SetupSignature.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

// One key pair for the whole program: the passphrase derivation is slow on purpose.
const std::pair<qz::SecretKey, qz::SealedSecretKey>& TheKeyPair() {
    // A function-local static runs its initializer on the first call only; if the initializer
    // throws, the next call tries again.
    static const auto made = [] {
        std::string error;
        auto pair = qz::GenerateKeyPair("Ann Example", "correct horse", &error);
        // Throwing stops any test that needs the pair, with the generator's reason, instead of
        // letting it read an empty optional.
        if (!pair) throw std::runtime_error(error);
        return std::move(*pair);
    }();
    return made;
}

using qz::test::ReadFile;

void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // next line reads it; binary mode writes CR LF exactly as given.
    std::ofstream(path, std::ios::binary) << text;
}

// A setup folder of two files and a record; the record's bytes are all a signature covers.
fs::path MakeSetup(const std::string& name, const std::string& record) {
    // The process id keeps parallel runs of the test program apart; the name keeps the setups of
    // one run apart.
    fs::path folder =
        fs::temp_directory_path() / ("qz_signature_" + std::to_string(getpid())) / name;
    // Clearing first matters when a name is reused: the loop below makes "case" for every row, and
    // without this the "unsigned" row would still find the signature written for the row before
    // it.
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteFile(folder / "QZInstaller.ini", "SETUPTYPE         : APPLICATION\r\n");
    WriteFile(folder / qz::kIntegrityRecordFileName, record);
    return folder;
}

std::string WithCrLf(const std::string& text) {
    std::string out;
    // Every LF gets a CR before it, so an LF that already follows a CR would get a second one.
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string WithoutCr(std::string text) {
    // std::erase drops every CR, which gives the LF-only text that SignatureText writes.
    std::erase(text, '\r');
    return text;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A missing piece throws, so a row whose edit did not apply fails rather than quietly testing
    // the untouched text; only the first match is replaced.
    if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" in the text");
    return text.replace(at, from.size(), to);
}

// The same bytes spelled with a padding bit set: the last digit before "=" one higher.
std::string OtherPaddingBits(std::string base64) {
    static const std::string kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The digit before a single closing "=" carries two unused low bits. In the written form they
    // are zero, so the digit's index is a multiple of four, and adding one stays inside the table
    // and changes only those bits.
    char& last = base64[base64.size() - 2];
    last = kDigits[kDigits.find(last) + 1];
    return base64;
}

TEST(KeyFiles, a_key_pair_reads_back_and_opens_only_with_its_passphrase) {
    const auto& [secret, sealed] = TheKeyPair();
    const qz::PublicKey& key = secret.Public();
    EXPECT_EQ(key.name, "Ann Example");
    const std::string fingerprint = qz::KeyFingerprint(key.key);
    // Of the fingerprint's shape, only its length and its first dash are checked.
    EXPECT_EQ(fingerprint.size(), 19u);
    EXPECT_EQ(fingerprint[4], '-');

    std::string error;
    std::optional<qz::PublicKey> publicKey = qz::ParsePublicKey(qz::PublicKeyText(key), &error);
    ASSERT_TRUE(publicKey) << error;
    EXPECT_EQ(publicKey->name, key.name);
    EXPECT_EQ(publicKey->key, key.key);
    EXPECT_NE(qz::PublicKeyText(key).find("fingerprint " + fingerprint + "\n"), std::string::npos);

    std::optional<qz::SealedSecretKey> read =
        qz::ParseSealedSecretKey(qz::SealedSecretKeyText(sealed), &error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(qz::SealedSecretKeyText(*read), qz::SealedSecretKeyText(sealed));
    // The seed is sealed: neither it nor the secret key shows in the file.
    EXPECT_EQ(qz::SealedSecretKeyText(sealed).find("correct horse"), std::string::npos);

    std::optional<qz::SecretKey> opened = qz::OpenSecretKey(*read, "correct horse", &error);
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(opened->Public().key, key.key);
    // For these signatures to be equal, Sign must give the same bytes for the same key and
    // message.
    EXPECT_EQ(opened->Sign("message"), secret.Sign("message"));

    EXPECT_FALSE(qz::OpenSecretKey(*read, "correct hors", &error));
    EXPECT_EQ(error, "the passphrase is wrong, or the key file was changed");
    // A public key swapped in the file would make the signer claim someone else's key.
    qz::SealedSecretKey swapped = *read;
    // One flipped bit in the stored public key leaves the sealed seed as it was, so the refusal
    // shows that the two are checked against each other.
    swapped.publicKey.key[0] ^= 1;
    EXPECT_FALSE(qz::OpenSecretKey(swapped, "correct horse", &error));
    EXPECT_EQ(error, "its sealed key does not belong to its public key");
}

TEST(KeyFiles, names_and_passphrases_that_cannot_make_a_key_are_refused) {
    struct Case {
        std::string name, passphrase, error;
    } cases[] = {
        {"", "p", "the signer's name is empty"},
        {std::string(65, 'a'), "p", "the signer's name is longer than 64 bytes"},
        {"Ann\nfingerprint x", "p", "the signer's name holds a control character"},
        {" Ann", "p", "the signer's name begins or ends with a blank"},
        {"Ann", "", "the passphrase is empty"},
    };
    // Each row breaks exactly one rule, and the whole reason text is compared; a name holding a
    // newline would start a line of its own in the key file.
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(qz::GenerateKeyPair(c.name, c.passphrase, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(KeyFiles, texts_not_exactly_in_the_format_are_refused_with_the_reason) {
    const std::string text = qz::PublicKeyText(TheKeyPair().first.Public());
    // keyLine runs from "key " up to the newline before "fingerprint", without its line end, so
    // rows can replace or move the whole key line.
    const size_t keyAt = text.find("\nkey ") + 1;
    const std::string keyLine = text.substr(keyAt, text.find("\nfingerprint") - keyAt);
    // The format has four lines (first, name, key and fingerprint), so a fifth is refused; 5000
    // added bytes pass the 4096-byte cap.
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // empty: read
    } cases[] = {
        {"as written", text, ""},
        {"CR LF line ends", WithCrLf(text), ""},
        {"empty", "", "it is empty"},
        {"cut in its last line", text.substr(0, text.size() - 3), "its last line is cut off"},
        {"cut after a line", text.substr(0, text.find("\nfingerprint") + 1),
         "it ends before its \"fingerprint\" line"},
        {"another format", Replaced(text, "qz-public-key 1", "qz-public-key 2"),
         "its first line is not \"qz-public-key 1\""},
        {"fingerprint of another key", Replaced(text, "fingerprint ", "fingerprint 0"),
         "its fingerprint is not its key's"},
        {"key too short", Replaced(text, keyLine, "key AAAA"), "its key is not 32 bytes in base64"},
        {"key spelled with other padding bits", Replaced(text, keyLine, OtherPaddingBits(keyLine)),
         "its key is not 32 bytes in base64"},
        {"a line more", text + "comment x\n", "line 5 is more than the format has"},
        {"name with a tab", Replaced(text, "Ann Example", "Ann\tExample"),
         "its name holds a control character"},
        {"lines swapped",
         Replaced(text, "name Ann Example\n" + keyLine + "\n", keyLine + "\nname Ann Example\n"),
         "line 2 is not its \"name\" line"},
        {"too large", text + std::string(5000, '#'), "it is larger than 4096 bytes"},
    };
    for (const Case& c : cases) {
        std::string error;
        std::optional<qz::PublicKey> key = qz::ParsePublicKey(c.text, &error);
        // An empty reason marks a text that must read; every other row must be refused with
        // exactly that reason.
        EXPECT_EQ(key.has_value(), std::string(c.error).empty()) << c.name << ": " << error;
        if (!key) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(SetupSignature, a_signed_setup_verifies_and_every_change_to_its_record_or_signature_shows) {
    const qz::SecretKey& key = TheKeyPair().first;
    // The record uses CR LF, and so does the signature written beside it, as the search for
    // "\r\nsigner" shows.
    const std::string record = "qz-setup-record 1\r\nrecord 00\r\n";
    fs::path setup = MakeSetup("signed", record);
    std::string error;
    ASSERT_TRUE(qz::SignSetupFolder(setup.string(), key, &error)) << error;
    const std::string signature = ReadFile(setup / qz::kSignatureFileName);
    // Nothing but the signature was written.
    EXPECT_EQ(ReadFile(setup / qz::kIntegrityRecordFileName), record);
    // Three entries: the setup file, the record and the new signature.
    EXPECT_EQ(std::distance(fs::directory_iterator(setup), fs::directory_iterator()), 3);
    EXPECT_NE(signature.find("\r\nsigner Ann Example\r\n"), std::string::npos) << signature;

    std::optional<qz::SetupSignature> parsed = qz::ParseSignature(signature, &error);
    ASSERT_TRUE(parsed) << error;
    // SignatureText writes LF line ends, so the file's CRs are removed before comparing.
    EXPECT_EQ(qz::SignatureText(*parsed), WithoutCr(signature));

    const std::string fingerprint = qz::KeyFingerprint(key.Public().key);
    // A bad signature still reports the signer it names when its signer line is present: half a
    // signature still holds that line, but its first 12 bytes do not.
    struct Case {
        const char* name;
        std::string record;     // the record beside the signature
        std::string signature;  // the signature file; empty: none
        qz::SignatureStatus status;
        std::string problem;
        std::string signer;
    } cases[] = {
        {"untouched", record, signature, qz::SignatureStatus::Valid, "", "Ann Example"},
        {"unsigned", record, "", qz::SignatureStatus::Unsigned, "", ""},
        {"record rewritten", "qz-setup-record 1\r\nrecord 01\r\n", signature,
         qz::SignatureStatus::Bad,
         "it signs another integrity record than this setup's QZInstaller.sha256", "Ann Example"},
        {"another signer's name", record, Replaced(signature, "signer Ann", "signer Bob"),
         qz::SignatureStatus::Bad, "it was not made by the key it names", "Bob Example"},
        {"another time", record, Replaced(signature, "time 2", "time 1"), qz::SignatureStatus::Bad,
         "it was not made by the key it names", "Ann Example"},
        {"cut", record, signature.substr(0, signature.size() / 2), qz::SignatureStatus::Bad, "",
         "Ann Example"},
        {"cut before its signer", record, signature.substr(0, 12), qz::SignatureStatus::Bad, "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets a fresh "case" folder, which MakeSetup empties first.
        fs::path copy = MakeSetup("case", c.record);
        if (!c.signature.empty()) WriteFile(copy / qz::kSignatureFileName, c.signature);
        qz::SignatureCheck check = qz::CheckSetupSignature(copy.string());
        EXPECT_EQ(check.status, c.status) << check.problem;
        EXPECT_EQ(check.signer, c.signer);
        if (!c.problem.empty()) {
            EXPECT_EQ(check.problem, c.problem);
        }
        // For cut signatures only the start of the problem text is fixed; rfind at position 0
        // returning 0 is a starts-with test.
        if (c.status == qz::SignatureStatus::Bad && c.problem.empty()) {
            EXPECT_EQ(check.problem.rfind("it is not a whole signature: ", 0), 0u) << check.problem;
        }
        if (c.status == qz::SignatureStatus::Valid) {
            EXPECT_EQ(check.fingerprint, fingerprint);
        }
    }

    // A link in place of the signature is never followed.
    fs::path linked = MakeSetup("linked", record);
    // The link points at a valid signature, so the Bad result comes from the link itself and not
    // from what it points at.
    fs::create_symlink(setup / qz::kSignatureFileName, linked / qz::kSignatureFileName);
    qz::SignatureCheck check = qz::CheckSetupSignature(linked.string());
    EXPECT_EQ(check.status, qz::SignatureStatus::Bad);
    EXPECT_EQ(check.problem, "it cannot be read: is a symbolic link");
    // This removes the per-process folder that holds every setup the test made; an assertion that
    // fails earlier returns before this line and leaves them behind.
    fs::remove_all(setup.parent_path());
}

}  // namespace
