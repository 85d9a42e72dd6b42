// The application object of the setup creator: records the program folder, runs the main dialog,
// and ends the program when it closes.
#ifndef QZ_SETUPCREATOR_UI_QZSETUPCREATOR_H
#define QZ_SETUPCREATOR_UI_QZSETUPCREATOR_H

#include <string>

#include <wx/app.h>

namespace qz::creator {

// The process's working directory at start-up followed by "/", or empty when it cannot be read
// in 260 characters.
std::string ReadProgramFolder();

// Runs the start-up login and the main dialog modally; the program's exit status: 1 when the
// start-up login was cancelled, else 0 once the main dialog has closed.
int RunSetupCreator(const std::string& programFolder);

class QZSetupCreatorApp : public wxApp {
  public:
    bool OnInit() override;
    int OnRun() override;

    // Set once, before the main dialog exists.
    std::string programFolder;
};

}  // namespace qz::creator

#endif
