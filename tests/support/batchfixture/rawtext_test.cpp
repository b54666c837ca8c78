// Fixtures of C and XML text whose lines look like directives, in raw
// strings and a comment: none of them is the file's own, and the include
// and definition after them are.
#include <cstring>

namespace {

const char* const source = R"(#include "nowhere.h"
#define WIDTH 3
#if 0
)";

const char* const description = R"xml(<?xml version="1.0"?>
#include <nowhere>
<!-- ")" -->
#ifdef NEVER
)xml";

/* A comment that holds one:
#include "nowhere.h"
#if 1
*/

// Neither an escaped quote nor digit separators begin a text.
const char* const quote = "R\"(";
const char tick = '"';
const long long big = 1'000'000; const char* const late = R"(
#include "nowhere.h"
)";

}  // namespace

#include <map>

#define THIRD_LIMIT 3

int third() {
    std::map<int, size_t> sizes{{0, std::strlen(source)},  {1, std::strlen(description)}, {2, std::strlen(quote)},
                                {3, std::strlen(late)}};
    return static_cast<int>(sizes.size()) + THIRD_LIMIT + tick + static_cast<int>(big % 7);
}
