// The target connection lives for the whole process; what its status list holds at the end is
// released.
#include "InstallerState.h"

namespace qz::installer {

TargetConnection::~TargetConnection() {
    ApiFreeStatusList(&status, 0);
}

}  // namespace qz::installer
