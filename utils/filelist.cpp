/*
 * Keeps the full names matched by a wildcard pattern as separately allocated C strings, with a
 * read cursor for walking them. find builds a fresh array before clear frees the old one, so a
 * failed search keeps the earlier list. get, next and sort work on the first count entries, and
 * clear frees each string and resets count and cursor.
 */
#include "utils/filelist.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"

namespace OrvoUtils {

bool FileList::find(const char* pattern) {
    if (!pattern || !*pattern)
        return false;
    std::vector<std::string> found;
    if (platform::findFiles(pattern, &found) != 0 || found.empty())
        return false;
    std::string text = pattern;
    size_t cut = text.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
    PArray<char*> kept;
    for (const std::string& name : found) {
        if (name == "." || name.compare(0, 2, "..") == 0)
            continue;
        std::string full = folder + name;
        char* copy = static_cast<char*>(std::malloc(full.size() + 1));
        // A failed allocation stops the scan; the names kept so far still replace the list.
        if (!copy)
            break;
        std::memcpy(copy, full.c_str(), full.size() + 1);
        kept.Add(copy);
    }
    clear();
    names = kept;
    count = kept.Count();
    cursor = 0;
    return true;
}

const char* FileList::get(int i) const { return i >= 0 && i < count ? names[i] : nullptr; }

const char* FileList::next() {
    if (cursor >= count)
        return nullptr;
    return names[cursor++];
}

void FileList::sort() {
    std::sort(names.items, names.items + count, [](const char* a, const char* b) {
        if (!a || !b)
            return !a && b;
        return std::strcmp(a, b) < 0;
    });
}

void FileList::clear() {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    names.Free();
    count = 0;
    cursor = 0;
}

}  // namespace OrvoUtils
