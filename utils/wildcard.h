// Shell-pattern matching of texts in the manner of fnmatch, with the
// backslash as the path separator.
#pragma once

#include <cstdint>

namespace OrvoUtils {

enum WildcardFlags : int {
    WildcardNoEscape = 0x01,      // the backslash is an ordinary character
    WildcardPathName = 0x02,      // "?", "*" and brackets never match a backslash
    WildcardPeriod = 0x04,        // a leading dot needs a literal dot
    WildcardLeadingDir = 0x08,    // with WildcardPathName: a match may stop at a separator
    WildcardCaseFold = 0x10,      // letters compare without regard to case
    WildcardPrefixDirs = 0x20,    // a text that names a folder above the pattern matches
};

// 0 when text matches pattern, 1 when it does not.
int wildcardMatch(const char* pattern, const char* text, int flags);
// The same, also counting into *tries the text positions at which the rest
// of the pattern after a star was tried (for tests of its cost: the count
// grows at most polynomially with the lengths).
int wildcardMatchCounted(const char* pattern, const char* text, int flags, int64_t* tries);

}  // namespace OrvoUtils
