// Control variables: installer variables, named by the description, through
// which the engine tells the description what it found or did (earlier
// installations, failures, the page condition). The engine reads their names
// and looks for earlier installations in controlvariables.cpp.
#pragma once

#include <cstdint>

// One role per child of InstallerControlVariables, named by its tag.
enum ControlVariableRole : int32_t {
    ControlPreviousInstallation,
    ControlLegacyInstallation,
    ControlShouldUninstall,
    ControlCustomizeSettings,
    ControlProgressDetails,
    ControlInstallError,
    ControlUninstallError,
    ControlDlgCondition,
    ControlExternalLegacyInstallation,
    ControlInstallationsCount,
    ControlVariableCount,
};

// The tag of a role ("PreviousInstallation", ...); null outside the roles.
const char* controlVariableTag(int role);

// The registry flags of another product's application from the words of its
// Details attribute: 2, plus 1 (the 32-bit view) for "x86"; *substring is
// set by "substring" (match by part of the name).
int externalApplicationFlags(const char* details, bool* substring);

// What the engine knows about an earlier installation of this product.
enum PreviousInstallationState : int32_t {
    PreviousNone = 0,
    PreviousRegistered = 1,  // its uninstall registration was found
    PreviousLogOnly = 2,     // no registration, but its action log exists
};
