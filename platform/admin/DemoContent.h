// The demo content of a stand-in server: a small service-desk application with its forms,
// workflow, menus, containers and a few thousand records.
#ifndef QZ_PLATFORM_ADMIN_DEMOCONTENT_H
#define QZ_PLATFORM_ADMIN_DEMOCONTENT_H

#include <string>

#include "QzEngine.h"

namespace qz::platform {

struct DemoSummary {
    int forms = 0;
    int filters = 0;
    int activeLinks = 0;
    int escalations = 0;
    int menus = 0;
    int containers = 0;
    int records = 0;
    std::string Describe() const;
};

// The definition text of the demo objects, naming `server` wherever a definition names the
// server that holds it.
std::string DemoDefinitions(const std::string& server, DemoSummary& summary);

// Imports the demo definitions and records into the session's server, replacing what is there.
bool LoadDemo(rpc::Session& session, DemoSummary& summary, rpc::Status& status);

}  // namespace qz::platform

#endif
