// Switching the target's filters off and on again around the imports, with the server's messages
// in the message log.
#ifndef QZ_INSTALLER_ENGINE_FILTERSWITCHING_H
#define QZ_INSTALLER_ENGINE_FILTERSWITCHING_H

#include <cstdint>
#include <string>
#include <vector>

#include "Connection.h"
#include "InstallerWindow.h"

namespace qz::installer {

// Switches one filter on (1) or off (0); the server's messages stay in target.status.
void SetFilterEnabled(TargetConnection& target, const std::string& name, uint32_t enable);

// Disables each filter and examines each call: the message log gets the server's messages and one
// line per filter that stays enabled. Returns the filters that were disabled, in order.
std::vector<std::string> DisableFilters(TargetConnection& target, InstallerWindow& window,
                                        const std::vector<std::string>& names);

// Enables each filter again and examines each call: the message log gets the server's messages
// and one line per filter that stays disabled. Returns the filters left disabled.
std::vector<std::string> EnableFilters(TargetConnection& target, InstallerWindow& window,
                                       const std::vector<std::string>& names);

// The names in double quotes, separated by ", ".
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace qz::installer

#endif
