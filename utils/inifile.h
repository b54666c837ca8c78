// Reading and editing INI-style text files line by line, without the
// system's profile functions. Section names compare ASCII case-insensitively,
// key names exactly; a key is the text before the first "=" as written.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace OrvoUtils {

// With key and value: sets key=value in section (in place, or after the
// section's last key line, or in a new section at the end of the file).
// With insertBefore as well: the line goes before that key's line.
// With key alone: removes the key's first line in the section.
// Without key: removes the section's header and key lines.
// A missing file counts as empty and is created. The file is replaced whole
// (temporary file, flush, rename), through a symbolic link, keeping its
// owner, group and mode; a UTF-8 byte-order mark and CR LF line ends stay.
// 1 when the file was written; 0 when file or section is missing, an
// argument holds a line break, the section "]", or the key "=" or a leading
// ";" or "[", or when the file cannot be read (other than not existing),
// holds NUL bytes, or cannot be written. *error (may be null) then receives
// the error number of files.h that says why (errInvalid for the arguments
// and for NUL bytes).
int writeIniString(const char* file, const char* section, const char* key, const char* value,
                   const char* insertBefore, int* error = nullptr);

// With section and key: the key's value (section matched exactly) or the
// default. With section alone: the section's key names. Without section:
// every section name. Each item is followed by a terminator and the whole by a
// second one; items are cut to fit. Returns the bytes before the final
// terminator; 0 when file or buffer is missing, size is below 2, or the file
// cannot be read (the buffer is then untouched).
int readIniString(const char* file, const char* section, const char* key, const char* defaultValue, char* buffer,
                  int size);

// A section as writeIniString sees it, so that what is read here is what a
// write will replace or remove.
struct IniSection {
    bool exists = false;   // a header names it; the nameless one always exists
    int otherLines = 0;    // its lines that are no key lines: comments, blank and other text
    std::vector<std::pair<std::string, std::string>> keys;  // each key line's key and value, in file order
};

// Reads the section whole, without length limits. 1 when the file was read,
// 0 when it does not exist (an empty section), -1 when it cannot be read
// (*error, when given, receives the read's error number), -2 when it holds
// NUL bytes: no text the editor can rewrite (a file saved as UTF-16, say),
// which writeIniString refuses as well.
int readIniSection(const char* file, const char* section, IniSection* out, int* error = nullptr);

}  // namespace OrvoUtils
