// QZInstaller: the application object and start-up.
#include "QZInstaller.h"

#include <wx/image.h>

#include "MainDialog.h"
#include "Resources.h"
#include "engine/InstallSignals.h"

namespace qz::installer {

int RunInstaller(InstallerState& state) {
    MainDialog dialog(state);
    if (!dialog.Initialise()) {
        ShowInstallerMessage(nullptr, "QZInstaller.ini cannot be found. Setup has been cancelled.",
                             MessageIcon::None);
        return kExitManifestMissing;
    }
    dialog.ShowModal();
    if (int signal = InterruptingSignal()) return InterruptedExitStatus(signal);
    return 0;
}

bool QZInstaller::OnInit() {
    // The folder is taken before anything else can change the working directory.
    state_.installerFolder = InstallerFolderFromWorkingDirectory().value_or(std::string());
    wxInitAllImageHandlers();
    CatchInstallSignals();
    return true;
}

int QZInstaller::OnRun() {
    return RunInstaller(state_);
}

}  // namespace qz::installer
