// This test program replaces operator new: it records the largest block
// asked for, and refuses blocks above 256 MB as a system out of memory would,
// so that a file that asks for gigabytes takes the path of a failed
// allocation instead of the machine's memory.
#pragma once

#include <cstddef>

namespace hosttest {

const size_t largestAllowedBlock = size_t(256) << 20;

// The largest block asked of operator new since the last reset, also when it
// was refused.
size_t largestAllocation();
void resetLargestAllocation();

}  // namespace hosttest
