// How the registry store names keys and values (used by the store only).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {
namespace reg {

// Name lengths count as Windows counts them: UTF-16 units; a byte that is
// not UTF-8 counts as the surrogate pair it travels as.
size_t utf16Units(const std::string& text);
// Windows compares names by upper-casing each UTF-16 unit; the folded form
// is that, with ASCII then lower-cased so that stored names read naturally.
std::string foldName(const std::string& name);
bool equalsFolded(const std::string& a, const std::string& b);
// 1 to 255 characters, no '\\' and no control character.
bool validKeyName(const std::string& name);
// At most 16383 characters.
bool validValueName(const std::string& name);
// The file name of a key or value (see the definition).
std::string entryOf(const std::string& name);
// Whether a folder's name is one the store gives a key.
bool isEntryName(const std::string& entry);
// A key path's names, empty ones left out, and back.
std::vector<std::string> splitPath(const std::string& path);
std::string joinPath(const std::vector<std::string>& parts);

}  // namespace reg
}  // namespace platform
