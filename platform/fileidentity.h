// Whether two path texts name the same file or folder, by the identity of
// what they reach (device and file number), not by their spelling.
#pragma once

namespace platform {

// Symbolic links are followed. *same is false when either path reaches
// nothing; the result is 0, or the error number when a path exists but
// cannot be examined (it is then unknown whether they are the same).
int sameFile(const char* first, const char* second, bool* same);

}  // namespace platform
