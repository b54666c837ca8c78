// The current user's system proxy settings, read once per run so that the
// description can offer them (OS_HTTP_PROXY, OS_HTTPS_PROXY).
#pragma once

#include "foundation/charstring.h"
#include "foundation/containers.h"
#include "utils/error.h"

struct ProxySettings {
    int enabled = 0;                 // 1 when the user's proxy is switched on
    OrvoUtils::CharString http;      // "http://" and the server, for each protocol
    OrvoUtils::CharString https;
    OrvoUtils::CharString ftp;
    OrvoUtils::CharString bypass;    // the bypass list as stored
    PArray<OrvoUtils::CharString> bypassList;  // split at ';'
};

// Fills settings with a copy of the kept settings, reading them from the
// registry first when they were not read yet or refresh is set. The chain is
// that of a failing open of the settings key or read of "ProxyEnable".
OrvoUtils::ErrorRef& getSystemProxy(OrvoUtils::ErrorRef& out, ProxySettings& settings, bool refresh);
