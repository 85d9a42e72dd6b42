// A setup folder built by the creator's engine from the stand-in demo server, for tests that
// install it through the window.
#ifndef QZ_TESTS_INSTALLER_UI_DEMOSETUP_H
#define QZ_TESTS_INSTALLER_UI_DEMOSETUP_H

#include <filesystem>
#include <string>

#include "SetupRequest.h"

namespace qz::installer::test {

// Under `root`: servers/ (QZ_SERVER_DIR) with a demo source server `source` whose user Demo has
// `password`, state/ (XDG_STATE_HOME) and program/, the creator's program folder copied from
// QZ_BIN_DIR. Then builds the packing-list setup of `request` from that source. The setup
// folder, or "" with *error saying what failed.
std::string BuildDemoSetup(const std::filesystem::path& root, const char* source, int port,
                           const char* password, const SetupRequest& request, std::string* error);

}  // namespace qz::installer::test

#endif
