// A long data import in the installer's window: the window names the form and counts its records,
// a window minimised and restored while the server call runs is painted again at once, and a close
// asked for meanwhile waits for the run's end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <wx/image.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "MainDialog.h"
#include "QzServerAdmin.h"
#include "ScreenCapture.h"
#include "WindowTest.h"

namespace qz::installer::test {
namespace {

namespace fs = std::filesystem;

constexpr int kRecords = 800'000;
constexpr const char* kTarget = "bulkprod";
constexpr const char* kPassword = "Target#Pass1";

// A setup of one form and its records, written as the creator writes one (CR LF), without an
// integrity record: what is measured is the import, not the build.
std::string WriteBulkSetup(const fs::path& folder) {
    std::string form = "begin schema\r\n   name           : Bulk\r\n   schema-type    : 1\r\n";
    for (int id : {1, 600, 601, 602}) {
        form += "   field {\r\n      id          : " + std::to_string(id) +
                "\r\n      name        : Field " + std::to_string(id) +
                "\r\n      datatype    : 4\r\n   }\r\n";
    }
    WriteFile(folder / "struct" / "formsregular.def", form + "end\r\n");
    WriteFile(folder / "struct" / "packinglist.def",
              "begin container\r\n   name           : Bulk Setup\r\n   container-type : 3\r\n"
              "   reference      : 2\\Bulk\r\nend\r\n");
    fs::create_directories(folder / "data");
    std::ofstream data(folder / "data" / "Bulk_0.qzx", std::ios::binary);
    data << "begin records\r\n   form           : Bulk\r\n   fields         : "
            "1\\600\\601\\602\\\r\n";
    char line[160];
    for (int id = 1; id <= kRecords; ++id) {
        std::snprintf(line, sizeof line,
                      "   record         : %015d\tfirst value of %d\tsecond value of %d\tthird "
                      "value of %d\r\n",
                      id, id, id, id);
        data << line;
    }
    data << "end\r\n";
    data.close();
    WriteFile(folder / "QZInstaller.ini",
              ManifestLine("SETUPTYPE", "PACKINGLIST") + ManifestLine("SERVER", kTarget) +
                  ManifestLine("TCPPORT", "2093") + ManifestLine("USERNAME", "Demo") +
                  ManifestLine("DISABLEFILTERS", "0") + ManifestLine("REPLACEOBJECTS", "1") +
                  ManifestLine("FORMSREGULAR", "struct\\formsregular.def") +
                  ManifestLine("PACKINGLIST", "struct\\packinglist.def") +
                  ManifestLine("DATAFILE", "data\\Bulk_0.qzx/5/Bulk"));
    return folder.string() + "/";
}

// How many pixels of the area are near the colour.
int PixelsNear(const wxImage& image, const wxColour& colour, const wxRect& area) {
    int count = 0;
    for (int y = area.GetTop(); y <= area.GetBottom() && y < image.GetHeight(); ++y) {
        for (int x = area.GetLeft(); x <= area.GetRight() && x < image.GetWidth(); ++x) {
            if (std::abs(image.GetRed(x, y) - colour.Red()) < 40 &&
                std::abs(image.GetGreen(x, y) - colour.Green()) < 40 &&
                std::abs(image.GetBlue(x, y) - colour.Blue()) < 40)
                ++count;
        }
    }
    return count;
}

// How many pixels of the area are dark as text is drawn (the theme's text is a dark grey, smoothed
// at its edges).
int DarkPixels(const wxImage& image, const wxRect& area) {
    int count = 0;
    for (int y = area.GetTop(); y <= area.GetBottom() && y < image.GetHeight(); ++y) {
        for (int x = area.GetLeft(); x <= area.GetRight() && x < image.GetWidth(); ++x) {
            if (image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y) < 300) ++count;
        }
    }
    return count;
}

TEST(ImportProgress,
     a_window_minimised_and_restored_during_a_long_import_is_painted_with_its_count) {
    TempFolder folder;
    fs::create_directories(folder.Path() / "servers");
    fs::create_directories(folder.Path() / "state");
    setenv("QZ_SERVER_DIR", (folder.Path() / "servers").c_str(), 1);
    setenv("XDG_STATE_HOME", (folder.Path() / "state").c_str(), 1);
    const platform::AdminResult made = platform::CreateServer(kTarget, 2093, "Demo", kPassword);
    ASSERT_TRUE(made.ok) << made.message;
    const std::string setup = WriteBulkSetup(folder.Path() / "setup");

    ShownInstaller installer(setup);
    ASSERT_TRUE(installer.initialised);
    MainDialog& dialog = *installer.dialog;
    const std::string title = dialog.GetLabel().ToStdString();
    ModalAnswerer answerer;

    // Steps taken while the server call runs: the timer fires only when the window's messages
    // run, which during the import happens through its count.
    enum class Phase { Waiting, Minimised, Restored, Captured } phase = Phase::Waiting;
    auto since = std::chrono::steady_clock::now();
    wxImage screen;
    wxRect lineOnScreen, windowOnScreen;
    std::string countShown, statusShown;
    bool minimised = false, closedDuringRun = true;
    const bool managed = qz::test::WindowManagerRuns();
    wxTimer steps;
    steps.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const auto now = std::chrono::steady_clock::now();
        Installer& page = *dialog.MessagesPage();
        switch (phase) {
            case Phase::Waiting:
                if (page.ProgressText().find(" of 800,000 records (") == std::string::npos) return;
                dialog.Iconize(true);
                break;
            case Phase::Minimised:
                if (now - since < std::chrono::milliseconds(150)) return;
                // A busy window manager takes its time; its answer arrives with the messages.
                if (managed && !dialog.IsIconized() && now - since < std::chrono::milliseconds(600))
                    return;
                minimised = dialog.IsIconized();
                dialog.Iconize(false);
                dialog.Raise();
                break;
            case Phase::Restored:
                if (now - since < std::chrono::milliseconds(300)) return;
                if (managed && dialog.IsIconized() && now - since < std::chrono::milliseconds(600))
                    return;
                // What the display shows now, not what a forced repaint would draw.
                screen = qz::test::CaptureShown(title);
                windowOnScreen = qz::test::ShownRect(title);
                lineOnScreen = page.ProgressLine()->GetScreenRect();
                countShown = page.ProgressText();
                statusShown = page.StatusText();
                // The close box in the middle of the import: the window stays until the run ends.
                dialog.Close();
                closedDuringRun = !dialog.IsShown();
                break;
            case Phase::Captured:
                return;
        }
        phase = static_cast<Phase>(static_cast<int>(phase) + 1);
        since = now;
    });
    steps.Start(20);

    wxTextCtrl* field = dialog.LoginPage()->PasswordField();
    FocusOn(field);
    TypeText(kPassword);
    ASSERT_EQ(field->GetValue(), kPassword);
    Click(dialog.InstallButton());
    ASSERT_TRUE(
        WaitUntil([&] { return dialog.LastOutcome().has_value() && !dialog.IsInstalling(); },
                  std::chrono::seconds(300)));
    steps.Stop();
    ASSERT_EQ(dialog.LastOutcome(), InstallOutcome::Finished) << dialog.MessageLogText();
    ASSERT_EQ(phase, Phase::Captured) << "the import ended before the window was restored";
    // Only a window manager minimises a window, and one busy with earlier tests may not have
    // done so yet: the picture is checked either way, and the test says which it saw.
    RecordProperty("minimised", minimised ? "yes" : "no");
    EXPECT_EQ(statusShown, "Preparing to import data....");
    EXPECT_EQ(countShown.rfind("Bulk: ", 0), 0u) << countShown;
    ASSERT_TRUE(screen.IsOk());

    // Painted: the dialog's face fills most of the window, and the count's line holds text.
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    const wxRect whole(0, 0, screen.GetWidth(), screen.GetHeight());
    EXPECT_GT(PixelsNear(screen, face, whole), screen.GetWidth() * screen.GetHeight() / 3)
        << "the restored window was not painted";
    const wxRect line(lineOnScreen.GetPosition() - windowOnScreen.GetPosition(),
                      lineOnScreen.GetSize());
    EXPECT_GT(DarkPixels(screen, line), 30) << "the count is not drawn";
    EXPECT_GT(PixelsNear(screen, face, line), line.GetWidth() * line.GetHeight() / 2);

    // The picture for the documents: the window as the user saw it after restoring it.
    const char* configured = std::getenv("QZ_SCREENSHOT_DIR");
    const fs::path shots = configured != nullptr ? configured : "screenshots";
    fs::create_directories(shots);
    screen.SaveFile((shots / "installer-import-progress.png").string(), wxBITMAP_TYPE_PNG);

    // After the run the count's line gives way to the final status, and the close asked for
    // during it is done.
    EXPECT_EQ(dialog.MessagesPage()->ProgressText(), "");
    EXPECT_FALSE(closedDuringRun);
    EXPECT_FALSE(dialog.IsShown());
}

}  // namespace
}  // namespace qz::installer::test
