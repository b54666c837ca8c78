// A header that a definition before its include changes.
#pragma once

#ifdef ZELAN_BATCHFIXTURE_WIDE
constexpr int fixtureWidth = 2;
#else
constexpr int fixtureWidth = 1;
#endif
