// Whether this program was built under a sanitizer, and how often a test
// repeats a program there.
#pragma once

#include <vector>

namespace testsupport {

// g++ says so with its own macros, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// A program of a sanitizer build starts and ends several times slower, and
// the normal build already runs a test's every repetition: there a test that
// runs a program over and over (writers at once, rounds, sizes) runs the few.
constexpr int repetitions(int normal, int underSanitizers) {
    return sanitized ? underSanitizers : normal;
}

// The rows of a table of cases that run in this build: all of them, or,
// under a sanitizer, those whose member sanitized says so.
template <class Case>
std::vector<Case> rowsForThisBuild(const std::vector<Case>& all) {
    std::vector<Case> chosen;
    for (const Case& c : all)
        if (c.sanitized || !sanitized)
            chosen.push_back(c);
    return chosen;
}

}  // namespace testsupport
