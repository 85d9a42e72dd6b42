// What must hold before an install changes anything on its target: checked by the plan and by the
// install itself, with the same words, so that a plan that passes is not followed by an install
// that fails at every step.
#ifndef QZ_INSTALLER_ENGINE_TARGETPREFLIGHT_H
#define QZ_INSTALLER_ENGINE_TARGETPREFLIGHT_H

#include <string>
#include <vector>

#include "InstallerState.h"
#include "qzapi.h"

namespace qz::installer {

// Why the logged-in target would refuse an install of the setup, one sentence each, ending in
// "the install would be refused.": the login may not change definitions and filters, the setup
// does not carry the container it names, or a data file's form is neither on the target nor
// among the setup's forms. Empty when the install may go ahead. Only reads the target.
std::vector<std::string> PreflightRefusals(const ApiControl& target, const std::string& user,
                                           const std::string& server, const InstallerState& state);

}  // namespace qz::installer

#endif
