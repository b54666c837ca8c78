// Includes width.h as it is; see wide_test.cpp.
#include "width.h"

static_assert(fixtureWidth == 1, "a definition of another file reached the header");

int narrow() { return fixtureWidth; }
