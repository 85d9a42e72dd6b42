// qzsetup history and qzsetup backups: what the target's own install history says.
#ifndef QZ_TOOLS_QZSETUP_HISTORY_H
#define QZ_TOOLS_QZSETUP_HISTORY_H

#include <optional>
#include <ostream>
#include <string>

#include "Arguments.h"

namespace qz::qzsetup {

// Prints the target's history, newest first (or its JSON), or with `backups` the backups it
// names. Exit status: 0 printed, 2 no manifest, a failed login or a history that cannot be read.
int RunHistory(const CheckArguments& arguments, const std::optional<std::string>& password,
               bool backups, std::ostream& out, std::ostream& err);

}  // namespace qz::qzsetup

#endif
