// qzsetup plan and qzsetup verify: the installer engine's plan and check after an install, printed.
#ifndef QZ_TOOLS_QZSETUP_CHECK_H
#define QZ_TOOLS_QZSETUP_CHECK_H

#include <optional>
#include <ostream>
#include <string>

#include "Arguments.h"

namespace qz::qzsetup {

// Prints the plan (or its JSON) to out, problems to err. Exit status: 0 nothing would be refused
// or rejected, 1 something would, 2 no manifest, a bad setup or a failed login.
int RunPlan(const CheckArguments& arguments, const std::optional<std::string>& password,
            std::ostream& out, std::ostream& err);

// Prints the differences (or their JSON) to out. Exit status: 0 nothing differs, 1 something
// differs, 2 as for RunPlan.
int RunVerify(const CheckArguments& arguments, const std::optional<std::string>& password,
              std::ostream& out, std::ostream& err);

}  // namespace qz::qzsetup

#endif
