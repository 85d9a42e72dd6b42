// The qzsetup command that enables again the filters an interrupted install left disabled.
#ifndef QZ_TOOLS_QZSETUP_RECOVERCOMMAND_H
#define QZ_TOOLS_QZSETUP_RECOVERCOMMAND_H

#include <string>

#include "TargetSession.h"

namespace qz::qzsetup {

// "qzsetup recover SETUPFOLDER --server S --port P --user U" with the values the install used,
// each word quoted for a POSIX shell where it needs it; never a password. A control character is
// shown as "?", so that nothing of a manifest's values reaches the terminal as a command.
std::string RecoverCommand(const std::string& setupFolder, const installer::LoginValues& login);

}  // namespace qz::qzsetup

#endif
