// Firewall exceptions of an installation: one FirewallOperations per call,
// its exceptions turned into 0 done, 1 service unreachable, 2 failed; a
// removal also answers 3 when there was nothing to remove.
#include <cstring>
#include <string>

#include "foundation/pconsole.h"
#include "installer/system/errors.h"
#include "installer/system/windows/firewalloperations.h"
#include "installer/system/windows/wini.h"
#include "platform/files.h"
#include "utils/numbertext.h"

namespace {

// Runs change on a fresh FirewallOperations, which sets the result to 0
// once its work is done, and logs what either throws; *why receives the
// reason of a failure: what the firewall's store said, else the message.
template <typename Change>
int runFirewallChange(PConsole* log, const char* what, std::string* why, Change change) {
    // Starts at 2 so that a change which throws a GenericError, or never sets it, reports a
    // failure; a NonFatalError turns it into 1.
    int result = 2;
    int failure = 0;
    why->clear();
    try {
        FirewallOperations firewall;
        try {
            change(firewall, result);
        } catch (const GenericError&) {
            // The store's failure code is read here, before rethrowing, because the
            // FirewallOperations object is destroyed once the exception leaves this inner try
            // block.
            failure = firewall.failure();
            throw;
        }
    } catch (const NonFatalError& e) {
        // This also catches a NonFatalError thrown while constructing FirewallOperations; its
        // message becomes the reason.
        result = 1;
        *why = e.getMessage();
        if (log)
            log->Printf("WARNING: (Firewall %s) %s", what, e.getMessage());
    } catch (const GenericError& e) {
        *why = failure ? platform::errorMessage(failure) : std::string(e.getMessage());
        if (log)
            log->Printf("ERROR: (Firewall %s) %s", what, e.getMessage());
    }
    return result;
}

}  // namespace

int Wini::addFirewallApplication(const char* path, const char* name, int* added) {
    // Cleared first, so *added reads 0 after every early return or thrown error.
    if (added)
        *added = 0;
    if (!path || !name)
        return 2;
    // The reason for any failure lands in the firewallFailure member.
    return runFirewallChange(logConsole, "App", &firewallFailure, [&](FirewallOperations& firewall, int& result) {
        int now = firewall.addApplication(path, name);
        if (added)
            *added = now;
        // Set only after addApplication returned without throwing; *added carries whatever that
        // call returned.
        result = 0;
    });
}

int Wini::removeFirewallApplication(const char* path) {
    if (!path)
        return 2;
    return runFirewallChange(logConsole, "App", &firewallFailure, [&](FirewallOperations& firewall, int& result) {
        // A false return from removeApplication means nothing was there to remove, so the result
        // is 3.
        result = firewall.removeApplication(path) ? 0 : 3;
    });
}

int Wini::addFirewallPort(const FirewallPortRule& rule, int* openedProtocols) {
    if (openedProtocols)
        *openedProtocols = 0;
    // Only the TCP and UDP bits count and other bits are ignored; with neither set, 2 is returned
    // without touching the firewall.
    int bits = rule.protocol & (FirewallPortRule::ProtocolTcp | FirewallPortRule::ProtocolUdp);
    if (!bits)
        return 2;
    // The length is bounded by the array size minus one, so a name with no NUL is read at most to
    // its last-but-one byte: 63 characters for a 64-byte array.
    std::string name(rule.name, strnlen(rule.name, sizeof rule.name - 1));
    bool both = bits == (FirewallPortRule::ProtocolTcp | FirewallPortRule::ProtocolUdp);
    return runFirewallChange(logConsole, "Port", &firewallFailure, [&](FirewallOperations& firewall, int& result) {
        // Once one protocol is open the result stays 0; *openedProtocols
        // tells which ones this call opened.
        for (int bit : {int(FirewallPortRule::ProtocolTcp), int(FirewallPortRule::ProtocolUdp)}) {
            if (!(bits & bit))
                continue;
            // With both protocols, a rule named "Web" becomes "Web TCP" and "Web UDP"; a single
            // protocol keeps the bare name.
            std::string ruleName = both ? name + (bit == FirewallPortRule::ProtocolTcp ? " TCP" : " UDP") : name;
            if (firewall.addPort(rule.port, bit, ruleName.c_str()) && openedProtocols)
                *openedProtocols |= bit;
            // Set after each addPort call that returned without throwing, whatever it returned.
            result = 0;
        }
    });
}

int Wini::removeFirewallPort(const char* entry) {
    if (!entry)
        return 2;
    PConsole* log = logConsole;
    return runFirewallChange(log, "Port", &firewallFailure, [&](FirewallOperations& firewall, int& result) {
        // The entry holds the port, a TAB, a ';'-separated list of protocols, a TAB and the rule
        // name, such as "8080\tTCP;UDP\tWeb".
        const char* tab = std::strchr(entry, '\t');
        std::string portText = tab ? std::string(entry, tab) : std::string(entry);
        std::string rest = tab ? tab + 1 : "";
        size_t split = rest.find('\t');
        std::string protocols = rest.substr(0, split);
        std::string name = split == std::string::npos ? std::string() : rest.substr(split + 1);
        int32_t port = 0;
        // A malformed entry throws, so the result stays 2 and the exception's message becomes the
        // reason.
        if (rest.empty() || name.empty() || !OrvoUtils::parseInt(&port, portText.c_str()))
            throw GenericError("Invalid firewall port action log entry: \"%s\"", entry);
        int bits = 0;
        size_t from = 0;
        // For "TCP;X", the TCP bit is set and a warning naming the whole list "TCP;X" is logged.
        while (from <= protocols.size()) {
            size_t end = protocols.find(';', from);
            std::string piece = protocols.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (piece == "TCP")
                bits |= FirewallPortRule::ProtocolTcp;
            else if (piece == "UDP")
                bits |= FirewallPortRule::ProtocolUdp;
            else if (log)
                log->Printf("WARNING: Malformed action log entry for firewall port: \"%s\"", protocols.c_str());
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        // Done once one protocol was removed; 3 when none was there.
        int removed = 3;
        for (int bit : {int(FirewallPortRule::ProtocolTcp), int(FirewallPortRule::ProtocolUdp)}) {
            if ((bits & bit) && firewall.removePort(port, bit))
                removed = 0;
        }
        // When no known protocol was named, the result stays 2.
        if (bits)
            result = removed;
    });
}
