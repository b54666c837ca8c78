// The simulated machine's firewall: whether its service runs, whether it is
// switched on, the programs it lets through (authorised applications) and
// its globally open ports. Kept in the system root's firewall.txt:
//   service=running            or stopped
//   enabled=1
//   APP<TAB>path<TAB>name<TAB>1               the last field: entry enabled
//   PORT<TAB>port<TAB>protocol<TAB>name<TAB>1 protocol 6, 17 or 256
// A missing file is a running, switched-on firewall without exceptions.
// Every change is written whole (temporary file, rename) under a lock that
// all processes of the root share, so that two changes at once lose
// nothing. Results are 0 or an error number of files.h.
#pragma once

#include <string>
#include <vector>

namespace platform {
namespace firewall {

// The firewall service does not answer (it is stopped).
extern const int errUnreachable;

enum Protocol : int { ProtocolTcp = 6, ProtocolUdp = 17, ProtocolAny = 256 };

struct Application {
    std::string path;   // the program; compared without regard to ASCII case, as the system does
    std::string name;
    bool enabled = true;
};

struct OpenPort {
    int port = 0;
    int protocol = ProtocolTcp;
    std::string name;
    bool enabled = true;
};

struct State {
    bool running = true;
    bool enabled = true;
    std::vector<Application> applications;
    std::vector<OpenPort> ports;
};

// 0, or errInvalid for what the store cannot hold: a null text or one with
// a TAB or a line break; an empty program path; a port outside 1..65535; a
// protocol other than the three above.
int checkPath(const char* path);
int checkName(const char* name);
int checkPort(int port);
int checkProtocol(int protocol);

// The current profile, opened for one use. Every operation reads the store
// anew, so changes of other processes are seen.
class Profile {
public:
    // errUnreachable when the service is stopped; errInvalid for a damaged store.
    int open();
    void close() { opened = false; }
    bool isOpen() const { return opened; }

    int getEnabled(bool* on);
    int setEnabled(bool on);

    // *exists is false when there is no entry for the path.
    int findApplication(const char* path, Application* found, bool* exists);
    // Replaces an entry of the same path.
    int addApplication(const Application& application);
    // errNotFound when there is no entry for the path.
    int removeApplication(const char* path);

    int findPort(int port, int protocol, OpenPort* found, bool* exists);
    // Replaces an entry of the same port and protocol.
    int addPort(const OpenPort& port);
    // errNotFound when there is no entry for them.
    int removePort(int port, int protocol);

private:
    bool opened = false;
};

// The whole store, for tests and the state tool; errInvalid for a damaged one.
int readState(State* state);
int writeState(const State& state);
// The store's text of a state.
std::string formatState(const State& state);

}  // namespace firewall
}  // namespace platform
