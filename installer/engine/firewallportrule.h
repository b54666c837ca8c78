// A port exception of the Firewall step, as the Windows layer opens it.
#pragma once

struct FirewallPortRule {
    enum : int { ProtocolTcp = 1, ProtocolUdp = 2 };

    int port = 0;
    char name[512] = {};   // at most 511 characters
    int protocol = 0;      // ProtocolTcp and ProtocolUdp bits
};
