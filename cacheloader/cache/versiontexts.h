// The library's version number and texts, and the set-up of its log file.
#pragma once

#include "cacheloader/foundation/dvnstring.h"

// Its hex digits 3, 10, 00 match the version text.
const unsigned int quvVersionNumber = 0x31000;

// The host application's name, a blank and its version year.
const char* quvHostLabel();
const char* quvBuildId();
const char* quvProductLabel();
// "3.10.00, Build ID: " and the build id.
DVNUtils::DvnString quvVersionText();
// "Simulated with v" + version text + " for " + host label + " from Feb 13 2018".
DVNUtils::DvnString quvOriginText();

// Chooses the library's log file: the folder "DravoniFD" under the folder
// that SystemDrive names (C: when unset), named after the host label. With
// startNew the old log is kept as ".backup", the file emptied and a banner
// with the system's figures written first.
void setUpLogFile(bool startNew);
