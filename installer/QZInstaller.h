// QZInstaller: the application object, which runs the main window from start-up to the end.
#ifndef QZ_INSTALLER_QZINSTALLER_H
#define QZ_INSTALLER_QZINSTALLER_H

#include <wx/app.h>

#include "engine/InstallerState.h"

namespace qz::installer {

// The exit status of a start in a folder without a readable QZInstaller.ini.
inline constexpr int kExitManifestMissing = 3;

// Start-up and the modal run of the main window on `state` (whose folder is the working directory
// at start-up, or empty when it could not be determined). Returns the program's exit status: 0
// when the main window closed, kExitManifestMissing after telling the user that the manifest is
// missing, 128 + the signal's number when SIGINT, SIGTERM or SIGHUP ended it.
int RunInstaller(InstallerState& state);

class QZInstaller : public wxApp {
  public:
    bool OnInit() override;
    int OnRun() override;

  private:
    InstallerState state_;
};

}  // namespace qz::installer

#endif
