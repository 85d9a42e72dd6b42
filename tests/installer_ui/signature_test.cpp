// Who signed the setup, on the login page: each kind of signature gives its line, and Install
// refuses a bad signature in a message box before anything reaches a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "IntegrityRecord.h"
#include "MainDialog.h"
#include "Resources.h"
#include "SetupSignature.h"
#include "WindowTest.h"

namespace qz::installer::test {
namespace {

namespace fs = std::filesystem;

// Both keys are made on the first call, whichever flag it carries, because control passes both
// static declarations before returning; every later call returns the same keys, so the trusted key
// file, the signatures and the expected fingerprints all agree for the whole run. A failed
// generation throws with the library's error text.
const qz::SecretKey& Key(bool trusted) {
    auto make = [](const char* name) {
        std::string error;
        auto pair = qz::GenerateKeyPair(name, "window test passphrase", &error);
        if (!pair) throw std::runtime_error(error);
        // Only the secret half is kept; the public half is recovered through Public() wherever a
        // fingerprint or the trusted key file needs it.
        return std::move(pair->first);
    };
    static const qz::SecretKey trustedKey = make("Release Team");
    static const qz::SecretKey unknownKey = make("Someone Else");
    return trusted ? trustedKey : unknownKey;
}

// A setup folder (a manifest and its integrity record) and a configuration folder that trusts the
// "Release Team" key, named by XDG_CONFIG_HOME while it lives.
class SignedSetup {
  public:
    // Order matters: the manifest and the definition it names are written first, then the
    // integrity record over them, then the trusted key, and the environment is set last.
    SignedSetup() {
        WriteFile(setup_.Path() / "QZInstaller.ini",
                  ManifestLine("SETUPTYPE", "APPLICATION") + ManifestLine("SERVER", "nowhere") +
                      ManifestLine("USERNAME", "Demo") + ManifestLine("PASSWORD", "x") +
                      ManifestLine("APPLICATION", "struct\\application.def"));
        WriteFile(setup_.Path() / "struct" / "application.def", "begin application\r\nend\r\n");
        std::string error;
        // The record covers both files written above, and Sign later signs this record.
        if (!qz::WriteIntegrityRecord(setup_.FolderText(), &error)) throw std::runtime_error(error);
        // Only the "Release Team" public key is trusted here, so a signature by "Someone Else" can
        // be read and named but is not trusted.
        WriteFile(config_.Path() / "qz" / "trusted-keys" / "release.qzpub",
                  qz::PublicKeyText(Key(true).Public()));
        // The variable is process-wide and the destructor removes it rather than restoring an
        // earlier value, so only one SignedSetup should be alive at a time.
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    }
    ~SignedSetup() { unsetenv("XDG_CONFIG_HOME"); }

    // Signs the folder as it stands, so it must come after the constructor's integrity record; any
    // failure throws with the error text.
    void Sign(bool trusted) {
        std::string error;
        if (!qz::SignSetupFolder(setup_.FolderText(), Key(trusted), &error)) {
            throw std::runtime_error(error);
        }
    }
    // A definition file edited and the record written again: only the signature still tells.
    void ChangeAfterSigning() {
        WriteFile(setup_.Path() / "struct" / "application.def",
                  "begin application\r\n   name           : changed\r\nend\r\n");
        std::string error;
        // Rewriting the record makes it agree with the edited file again, so the folder's files
        // and record are consistent and the signed record is the one that differs.
        if (!qz::WriteIntegrityRecord(setup_.FolderText(), &error)) throw std::runtime_error(error);
    }
    std::string Folder() const { return setup_.FolderText(); }

  private:
    TempFolder setup_;
    TempFolder config_;
};

// The expected texts embed this fingerprint of the same cached key the setup was signed with.
std::string Fingerprint(bool trusted) {
    return qz::KeyFingerprint(Key(trusted).Public().key);
}

// Each case gets its own SignedSetup and installer, so a signature made for one case never carries
// over to the next; only the bad signature is expected in red.
TEST(LoginPage, shows_who_signed_the_setup) {
    struct Case {
        const char* name;
        std::function<void(SignedSetup&)> make;
        std::string line;
        bool red;
    } cases[] = {
        {"unsigned", [](SignedSetup&) {}, "Not signed", false},
        {"signed by a trusted key", [](SignedSetup& setup) { setup.Sign(true); },
         "Signed by Release Team (" + Fingerprint(true) + ")", false},
        {"signed by an unknown key", [](SignedSetup& setup) { setup.Sign(false); },
         "Signed by Someone Else (" + Fingerprint(false) + "), a key not trusted here", false},
        {"changed after signing",
         [](SignedSetup& setup) {
             setup.Sign(true);
             setup.ChangeAfterSigning();
         },
         "Bad signature, claiming Release Team (" + Fingerprint(true) + ")", true},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from the checks below.
        SCOPED_TRACE(c.name);
        SignedSetup setup;
        c.make(setup);
        // The installer opens after make has run, so the login page reads the signature state the
        // case produced.
        ShownInstaller installer(setup.Folder());
        ASSERT_TRUE(installer.initialised);
        wxStaticText* line = installer.dialog->LoginPage()->SignatureLine();
        EXPECT_EQ(line->GetId(), kSignatureLine);
        EXPECT_TRUE(line->IsShownOnScreen());
        EXPECT_EQ(line->GetLabelText(), wxString(c.line));
        // Compares whether the colour is red with the case's flag, so the unsigned and unknown-key
        // lines must not be red either.
        EXPECT_EQ(line->GetForegroundColour() == *wxRED, c.red);
        // Inside the login fields' frame, above the first caption.
        EXPECT_EQ(wxRect(line->GetPosition(), line->GetSize()),
                  DialogRect(installer.dialog->LoginPage(), 16, 79, 220, 9));
        // Screenshots are taken for two cases only, the bad signature and the trusted one.
        if (c.red) SaveScreenshot(installer.dialog, "installer-login-bad-signature");
        if (std::string(c.name) == "signed by a trusted key") {
            SaveScreenshot(installer.dialog, "installer-login-signed");
        }
    }
}

// Uses the same tampered folder as the table's last case and checks that Install stops with one
// message box, leaves the login page in place and records no signer.
TEST(MainDialog, install_refuses_a_bad_signature_and_stays_on_the_login_page) {
    SignedSetup setup;
    setup.Sign(true);
    setup.ChangeAfterSigning();
    ShownInstaller installer(setup.Folder());
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    // Created before the click so it answers the message box the refusal raises.
    ModalAnswerer answerer;
    Click(dialog.InstallButton());
    // The wait needs both an outcome and the install to have ended, so an outcome set while the
    // install is still running does not pass.
    ASSERT_TRUE(WaitUntil([&] {
        return dialog.LastOutcome().has_value() && !dialog.IsInstalling();
    })) << "Install did not end";
    EXPECT_EQ(dialog.LastOutcome(), InstallOutcome::Stopped);
    // Exactly one message: the refusal is the only box shown before Install stops.
    ASSERT_EQ(answerer.messages.size(), 1u);
    EXPECT_EQ(answerer.messages[0],
              "The signature of this setup (QZInstaller.sig) claims Release Team (" +
                  Fingerprint(true) +
                  "), but it signs another integrity record than this setup's "
                  "QZInstaller.sha256, so nothing was installed. The setup was changed after it "
                  "was signed, or the signature is not its own: copy the whole setup folder again "
                  "from where it was built and signed.");
    EXPECT_TRUE(dialog.LoginPage()->IsShown());
    EXPECT_TRUE(dialog.InstallButton()->IsEnabled());
    // A refused signature leaves no signer in the installer's state.
    EXPECT_FALSE(installer.state.signer.has_value());
}

}  // namespace
}  // namespace qz::installer::test
