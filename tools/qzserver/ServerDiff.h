// Compares two servers' forms, workflow, menus, containers and records, each server's own name
// standing for the other's.
#ifndef QZ_TOOLS_QZSERVER_SERVERDIFF_H
#define QZ_TOOLS_QZSERVER_SERVERDIFF_H

#include <string>

#include "QzEngine.h"

namespace qz::qzserver {

// Appends one line per difference to `report`; false when the servers cannot be read.
bool DiffServers(qz::rpc::Session& a, qz::rpc::Session& b, std::string& report,
                 qz::rpc::Status& status);

}  // namespace qz::qzserver

#endif
