// The payload offset slot: 20 bytes in the program's data that read
// "_BIN" "ARYIMAGEOFFSET_" and a NUL until packing overwrites the first four
// with the payload's file offset (little-endian int32). The program never
// writes it.
#pragma once

#include <cstdint>

// True while the slot still begins with "_BIN".
bool isPayloadOffsetMissing();
// The slot's first four bytes as an int32.
int32_t getPayloadOffset();
