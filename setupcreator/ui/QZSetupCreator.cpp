// The application object of the setup creator: records the program folder, runs the main dialog,
// and ends the program when it closes.
#include "QZSetupCreator.h"

#include <unistd.h>

#include <wx/config.h>

#include "QZSetupCreatorDlg.h"

namespace qz::creator {

std::string ReadProgramFolder() {
    char folder[261];
    if (!getcwd(folder, sizeof folder)) return {};
    return std::string(folder) + "/";
}

int RunSetupCreator(const std::string& programFolder) {
    auto* dialog = new QZSetupCreatorDlg(nullptr, programFolder);
    if (wxTheApp) wxTheApp->SetTopWindow(dialog);
    const bool loggedIn = dialog->Initialise();
    if (loggedIn) dialog->ShowModal();
    dialog->Destroy();
    return loggedIn ? 0 : 1;
}

bool QZSetupCreatorApp::OnInit() {
    // The progress window's position lives in the user's settings of this program.
    SetAppName("QZSetupCreator");
    SetVendorName("Mendara");
    programFolder = ReadProgramFolder();
    return true;
}

int QZSetupCreatorApp::OnRun() {
    const int status = RunSetupCreator(programFolder);
    // Delete the dialog and anything else pending before the toolkit goes.
    DeletePendingObjects();
    return status;
}

}  // namespace qz::creator
