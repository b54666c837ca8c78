// One use of the firewall's current profile: authorised programs and open
// ports. Every failure is thrown: NonFatalError when the firewall service
// cannot be reached at all, GenericError for everything else.
#pragma once

#include <memory>

namespace platform {
namespace firewall {
class Profile;
}
}  // namespace platform

class FirewallOperations {
public:
    // Opens the current profile.
    FirewallOperations();
    ~FirewallOperations();
    FirewallOperations(const FirewallOperations&) = delete;
    FirewallOperations& operator=(const FirewallOperations&) = delete;

    void init();
    void release();

    bool isEnabled();
    // 1 when the firewall was in that state already, else 0.
    int setEnabled(bool on);

    // 1 when the program was authorised now, 0 when it was authorised and
    // enabled already (nothing changed).
    int addApplication(const char* path, const char* name);
    bool appIsEnabled(const char* path);
    // False when there was no entry for the program: nothing was removed.
    bool removeApplication(const char* path);

    // flags: bit 0 TCP, bit 1 UDP. 1 when the port was opened now, 0 when it
    // was open and enabled already.
    int addPort(int port, int flags, const char* name);
    bool portIsEnabled(int port, int flags);
    // False when there was no entry for the port: nothing was removed.
    bool removePort(int port, int flags);

    // The firewall's protocol number of the flags: 256 for both, 6 TCP, 17 UDP.
    static int checkProtocol(int flags);

    // The error number of the profile's last call that failed (what a
    // message thrown for it does not say), 0 when none did.
    int failure() const { return lastFailure; }

private:
    void requireInitialised() const;
    // rc, noted when it is a failure.
    int noted(int rc) {
        if (rc != 0)
            lastFailure = rc;
        return rc;
    }

    int initialised;
    int lastFailure = 0;
    std::unique_ptr<platform::firewall::Profile> profile;  // null when released
};
