// Telling running programs that a system setting changed, as the system's
// broadcast of a setting change does. Here a broadcast is a line in the
// system root's events/broadcast.log, where tests and people can see it.
#pragma once

#include <string>

namespace platform {

// area names the setting, such as "Environment"; 0 or an error number.
int broadcastSettingChange(const char* area);

// The areas broadcast so far, oldest first (empty when there were none).
int readSettingChanges(std::string* log);

}  // namespace platform
