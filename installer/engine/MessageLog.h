// The message log: server status lists and single lines as the messages page shows them.
#ifndef QZ_INSTALLER_ENGINE_MESSAGELOG_H
#define QZ_INSTALLER_ENGINE_MESSAGELOG_H

#include <cstdint>
#include <string>

#include "InstallerWindow.h"
#include "qzapi.h"

namespace qz::installer {

// The name written for a status entry's type: "OK", "WARNING", "ERROR", "FATAL", "BAD STATUS".
std::string MessageTypeName(uint32_t type);

// The text blocks of a status list as the message log shows them: the first entry whatever its
// type, after it only ERROR and FATAL entries; six lines a block, each ended by CR LF.
std::string StatusListBlocks(const ApiStatusList& status);

// True when a status list holds an entry that is neither OK nor WARNING.
bool StatusListHasFailure(const ApiStatusList& status);

// Appends the blocks of the list to the window's message log and empties the list.
void RenderStatusList(ApiStatusList& status, InstallerWindow& window);

// Appends one line (ended by CR LF) to the window's message log.
void AppendLogLine(InstallerWindow& window, const std::string& line);

}  // namespace qz::installer

#endif
