// Small operations on path texts (UTF-8) that go with file sequences. Both
// '/' and '\' separate folders.
#pragma once

#include "cacheloader/foundation/dvnstring.h"

namespace OrvoUtils {
class FileList;
}

namespace DVNUtils {

// Index of the last c in text, -1 when there is none.
int findLastChar(const char* text, char c);
// The text after the last '.', ASCII letters in lower case; "" without '.'.
DvnString getExtension(const char* path);
// The folder part up to and including the last separator ("" without one);
// name, when given, receives the rest. strip removes the folder part's
// trailing separators.
DvnString splitPath(const char* path, DvnString* name, bool strip);
// The text up to and including the last '.', then extension; extension
// alone when the path has no '.'.
DvnString replaceExtension(const char* path, const char* extension);
// Every "$env(NAME)" replaced by the variable's value ("" when unset), again
// over what the values bring in; a text still holding tokens after 100
// rounds gives "".
DvnString expandEnvironmentTokens(const char* text);
// Round by round the first token of the table (in table order) found in the
// path is replaced everywhere by its value; then, unless frame is
// frameNone, the frame number goes into the placeholders. An empty path, or
// one still holding tokens after 100 rounds, gives "".
DvnString replacePathTokens(const char* path, const char* const* tokens, const char* const* values, int count,
                            int frame);
// Separators as '/', runs of them as one (a leading "\\" kept), ":/" as ":\";
// with trailingSlash a final '/' added, else a final '/' removed (but "./"
// stays).
DvnString normalizePath(const char* path, bool trailingSlash);
// Begins with "\\" or "//".
bool isUncPath(const char* path);
// A UNC path, also through a mapped network drive.
bool isNetworkPath(const char* path);
// Creates the folders of the path up to its last separator (what follows it
// is a file name). False for paths of 260 characters or more and names the
// system calls invalid; other failures, an existing folder among them, are
// passed over.
bool createDirectoriesForPath(const char* path);
// The files that match a wildcard pattern.
void listFiles(const char* pattern, OrvoUtils::FileList& list);

}  // namespace DVNUtils
