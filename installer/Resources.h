// The installer's resource numbers, its dialog font, dialog-unit geometry and its pictures.
#ifndef QZ_INSTALLER_RESOURCES_H
#define QZ_INSTALLER_RESOURCES_H

#include <string>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/gdicmn.h>
#include <wx/window.h>

namespace qz::installer {

// Dialogs, controls and strings carry these numbers as their window ids.
enum ResourceId : int {
    kLoginPageId = 102,
    kMessagesPageId = 132,
    kMainDialogId = 134,
    kAboutDialogId = 135,

    kServerField = 1000,
    kPortField = 1001,
    kUserField = 1002,
    kPasswordField = 1003,
    kInstructionText = 1007,
    kAboutButton = 1008,
    kInstallButton = 1011,
    kStatusLine = 1012,
    kExitSetupButton = 1015,
    kMessageLog = 1016,
    kCompletePicture = 1017,
    kBusyPicture = 1018,
    kBannerLine1 = 1020,
    kBannerLine2 = 1021,
    kSignatureLine = 1022,
    kWarningPicture = 1023,
    kShowChangesButton = 1024,
    kUndoLastInstallButton = 1025,
    kUndoInstallButton = 1026,
    kCopyLogButton = 1030,
    kSaveLogButton = 1031,
};

// The installer's pictures, by their bitmap numbers.
enum class Picture : int {
    Logo = 129,       // a box with a disc
    AboutLogo = 131,  // the logo with the name "QZ Installer"
    Busy = 133,       // setup carries out the task below, please wait
    Complete = 136,   // setup is complete, see the list below
    Warning = 137,    // setup finished with errors, see the list below
};

// String 102: the instruction on the login page.
inline constexpr const char* kInstructionString =
    "Make sure the information listed below is correct, then click Install to begin. Or, click "
    "Exit Setup to quit.";

inline constexpr const char* kProgramCaption = "QZ Installer 2.0";
inline constexpr const char* kMessageBoxCaption = "QZ Installer";

// The 8-point dialog font that every dialog of the installer uses; the machine's closest sans-serif
// face stands in when the classic one is not installed.
wxFont DialogFont();

// A rectangle given in dialog units of `window` (which must already carry the dialog font), in
// pixels of that window's client area.
wxRect DialogRect(const wxWindow* window, int x, int y, int width, int height);
wxSize DialogSize(const wxWindow* window, int width, int height);

// The picture, decoded from the PNG embedded in the program. `size` scales it when the dialog
// units of this machine make the picture's control larger or smaller than the drawing.
wxBitmap LoadPicture(Picture picture, const wxSize& size = wxDefaultSize);

// Texts cross between the engine (8-bit, UTF-8 on this machine) and the windows here. Bytes that
// are not UTF-8 are shown as Latin-1 rather than dropped.
wxString ToWindowText(const std::string& text);
std::string FromWindowText(const wxString& text);

}  // namespace qz::installer

#endif
