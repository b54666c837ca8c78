// A definition before an include, which must reach the header, though the
// file before it in a batch includes the same header as it is.
#define ZELAN_BATCHFIXTURE_WIDE
#include "width.h"

static_assert(fixtureWidth == 2, "the definition before the include did not reach the header");

int wide() { return fixtureWidth; }
