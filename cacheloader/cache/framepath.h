// Frame numbers in file names: the placeholders of a sequence pattern, the
// frame number a file name carries, and the patterns made from a file name.
//
// A pattern's file-name part (after the last '/' or '\') may hold
//   printf form  '%', optional '0', optional width, one of d i u D I U
//   token form   "<frame", optional '0', optional width, '>'
//   hash form    a run of '#' (zero-padded to the run's length)
// Widths above 12 count as 12; "%%" is no placeholder.
#pragma once

#include <climits>
#include <cstdint>

#include "cacheloader/foundation/dvnstring.h"

namespace DVNUtils {

// A file name without a frame number; as a frame argument of makeFramePath,
// "put the text in place of every placeholder".
const int32_t frameNone = INT_MAX;
// No frame: placeholders become empty.
const int32_t frameUnset = INT_MIN;

// The pattern with every placeholder of its file-name part replaced by the
// frame number (by at most 15 characters of text for frameNone). Null gives
// an empty text.
DvnString makeFramePath(const char* pattern, int32_t frame, const char* text);

// A printf placeholder, a complete token placeholder or any '#' anywhere in
// the path.
bool isSequencePath(const char* path);

// Indices of the first character (a '-' included) and the last digit of the
// frame number: the last run of digits before the extension. Both -1 when
// there is none.
void findFrameNumber(const char* path, int* first, int* last);
// The frame number, frameNone when there is none. Runs outside the 32-bit
// range are clamped to it.
int32_t getFrameNumber(const char* path);

// The frame number of a file path replaced: mode 0 by '#' (one per character
// when the number is zero-padded), mode 1 by "<frame[0]N>", other modes by
// nothing. A path without a frame number comes back unchanged.
DvnString makeSequencePattern(const char* path, int mode);

// Signed, right-aligned in width (at most 12): with zeroPad "-0012", else
// "  -12". frameUnset gives "". The buffer holds at least 16 bytes.
void formatFrameNumber(int32_t value, char* buffer, int width, bool zeroPad);
// The value read as unsigned; at most bufferSize - 1 characters. frameUnset
// gives "".
void formatUnsignedFrame(int32_t value, char* buffer, int width, bool zeroPad, int bufferSize);

}  // namespace DVNUtils
