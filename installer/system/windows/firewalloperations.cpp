/*
 * Wraps one opened firewall profile: construction opens it, the destructor closes it, and every
 * query or change first checks that it is still open. The add calls look for an entry that already
 * exists and is enabled, and they return 0 when one is found so the caller can tell that nothing
 * changed. The remove calls return false when no entry was there. Port rules are keyed by the port
 * and by the protocol that checkProtocol derives from the flags. Each failure is thrown. The
 * remove calls also keep the profile's error number through noted, so failure() can report it.
 */
#include "installer/system/windows/firewalloperations.h"

#include "installer/system/errors.h"
#include "platform/firewall.h"

namespace fw = platform::firewall;

// initialised is set only after init returns. When init throws, construction fails, and init has
// already closed whatever it opened.
FirewallOperations::FirewallOperations() : initialised(0) {
    init();
    initialised = 1;
}

FirewallOperations::~FirewallOperations() {
    if (initialised)
        release();
}

// The profile is opened and checked inside the try block. A failure closes it before the exception
// leaves, so a half-opened profile is never kept.
void FirewallOperations::init() {
    try {
        profile.reset(new fw::Profile);
        int rc = profile->open();
        // An unreachable firewall service throws NonFatalError. Every other failure to open the
        // profile throws GenericError.
        if (rc == fw::errUnreachable)
            throw NonFatalError("CoCreateInstance failed (Firewall service stopped/unaccessible)! Error(%d)", rc);
        if (rc)
            throw GenericError("Getting Current profile failed! Error(%d)", rc);
    } catch (...) {
        release();
        throw;
    }
}

void FirewallOperations::release() {
    if (profile)
        profile->close();
    profile.reset();
}

void FirewallOperations::requireInitialised() const {
    if (!initialised || !profile)
        throw GenericError("Firewall Operations is not properly initialized!");
}

bool FirewallOperations::isEnabled() {
    requireInitialised();
    bool on = false;
    if (int rc = profile->getEnabled(&on))
        throw GenericError("Firewall Enabled query failed! Error(%d)", rc);
    return on;
}

// isEnabled runs first and does the initialisation check. Asking for the state the firewall
// already has changes nothing and returns 1.
int FirewallOperations::setEnabled(bool on) {
    if (isEnabled() == on)
        return 1;
    if (int rc = profile->setEnabled(on))
        throw GenericError("Firewall Enable call failed! Error(%d)", rc);
    return 0;
}

int FirewallOperations::addApplication(const char* path, const char* name) {
    requireInitialised();
    if (!path || !name)
        throw GenericError("Invalid input arguments - FirewallOperations::addApplication()");
    // An entry that is present but disabled counts as absent here, so the program is added again.
    if (appIsEnabled(path))
        return 0;
    if (int rc = fw::checkPath(path))
        throw GenericError("Putting process image file name failed! Error(%d)", rc);
    if (int rc = fw::checkName(name))
        throw GenericError("Putting application name failed! Error(%d)", rc);
    fw::Application application;
    application.path = path;
    application.name = name;
    // This call's error number is not kept by noted, so failure() does not reflect it.
    if (profile->addApplication(application))
        throw GenericError("Adding the application %s failed!", name);
    return 1;
}

bool FirewallOperations::appIsEnabled(const char* path) {
    requireInitialised();
    if (!path)
        throw GenericError("Invalid input arguments - FirewallOperations::appIsEnabled()");
    // A path the firewall cannot hold is in none of its entries.
    if (fw::checkPath(path))
        return false;
    fw::Application found;
    bool exists = false;
    if (int rc = profile->findApplication(path, &found, &exists))
        throw GenericError("Getting Authorized Applications failed! Error(%d)", rc);
    // A found entry counts only when it is enabled.
    return exists && found.enabled;
}

bool FirewallOperations::removeApplication(const char* path) {
    requireInitialised();
    if (!path)
        throw GenericError("Invalid input arguments - FirewallOperations::removeApplication()");
    bool exists = false;
    // A path that fails checkPath skips the lookup, so exists stays false and the removal below is
    // still tried.
    bool valid = fw::checkPath(path) == 0;
    // noted stores the profile's error number, because this message does not include it.
    if (valid && noted(profile->findApplication(path, nullptr, &exists)) != 0)
        throw GenericError("Getting Authorized Applications failed!");
    // A path the firewall cannot hold names no program: that is no removal
    // done already, but a damaged request.
    if (valid && !exists)
        return false;
    if (noted(profile->removeApplication(path)))
        throw GenericError("Removing application %s", path);
    return true;
}

int FirewallOperations::addPort(int port, int flags, const char* name) {
    requireInitialised();
    if (!name)
        throw GenericError("Invalid input arguments - FirewallOperations::addPort()");
    // Only an enabled rule for the same port and protocol counts as present.
    if (portIsEnabled(port, flags))
        return 0;
    if (int rc = fw::checkPort(port))
        throw GenericError("Putting port failed for port %d! Error(%d)", port, rc);
    fw::OpenPort open;
    open.port = port;
    open.protocol = checkProtocol(flags);
    if (int rc = fw::checkName(name))
        throw GenericError("Putting name to port rule failed! Error(%d)", rc);
    open.name = name;
    if (int rc = profile->addPort(open))
        throw GenericError("Adding the port %d failed! Error(%d)", port, rc);
    return 1;
}

bool FirewallOperations::portIsEnabled(int port, int flags) {
    requireInitialised();
    int protocol = checkProtocol(flags);
    if (fw::checkPort(port))
        return false;
    fw::OpenPort found;
    bool exists = false;
    if (int rc = profile->findPort(port, protocol, &found, &exists))
        throw GenericError("Getting Globally opened ports failed! Error(%d)", rc);
    return exists && found.enabled;
}

bool FirewallOperations::removePort(int port, int flags) {
    requireInitialised();
    int protocol = checkProtocol(flags);
    bool exists = false;
    // A port that fails checkPort skips the lookup and still goes on to removePort, as with an
    // invalid application path.
    if (fw::checkPort(port) == 0) {
        if (int rc = noted(profile->findPort(port, protocol, nullptr, &exists)))
            throw GenericError("Getting globally open ports failed! Error(%d)", rc);
    }
    if (fw::checkPort(port) == 0 && !exists)
        return false;
    if (int rc = noted(profile->removePort(port, protocol)))
        throw GenericError("Removing port %ld! Error (%d)", static_cast<long>(port), rc);
    return true;
}

// Both protocols are chosen only when the low byte is exactly 3. For example, 0x103 gives
// ProtocolAny, 5 gives TCP through bit 0, and 4 throws because it has neither bit.
int FirewallOperations::checkProtocol(int flags) {
    if ((flags & 0xff) == 3)
        return fw::ProtocolAny;
    if (flags & 1)
        return fw::ProtocolTcp;
    if (flags & 2)
        return fw::ProtocolUdp;
    throw GenericError("Invalid firewall protocol or none specified!");
}
