/*
 * Keeps an ordered list of heap copies of C texts as `char*` entries in a `PArray`. Every entry is
 * a `malloc`ed copy made by `copyText`, and the list frees it on `set`, `removeAt`, `clear` and
 * destruction. `insert` and `removeAt` shift the pointer array with `memmove` and adjust the
 * count. `readLines` clears the list and refills it through `add`.
 */
#include "utils/stringlist.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace OrvoUtils {
namespace {

// Turns a null text into an empty copy and throws `std::bad_alloc` when `malloc` fails, so no
// entry is ever null.
char* copyText(const char* text) {
    if (!text)
        text = "";
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, text, n + 1);
    return copy;
}

}  // namespace

StringList::StringList() : items(100) {}

StringList::~StringList() { clear(); }

void StringList::clear() {
    for (int i = 0; i < items.count; ++i)
        std::free(items.items[i]);
    items.Free();
}

const char* StringList::add(const char* text) {
    char* copy = copyText(text);
    items.Add(copy);
    return copy;
}

const char* StringList::insert(int i, const char* text) {
    if (i < 0 || i > items.count)
        return nullptr;
    char* copy = copyText(text);
    // The move length assumes `Resize` raised `count` by one, so `count - 1 - i` is the number of
    // old entries from `i` on, and they shift one slot right; with `i` equal to the old count
    // nothing moves and the copy lands at the end.
    items.Resize(items.count + 1);
    std::memmove(items.items + i + 1, items.items + i, sizeof(char*) * static_cast<size_t>(items.count - 1 - i));
    items.items[i] = copy;
    return copy;
}

void StringList::set(int i, const char* text) {
    if (i < 0 || i >= items.count)
        return;
    // The copy is made before the old entry is freed, so if `copyText` throws the entry is left as
    // it was.
    char* copy = copyText(text);
    std::free(items.items[i]);
    items.items[i] = copy;
}

void StringList::removeAt(int i) {
    if (i < 0 || i >= items.count)
        return;
    std::free(items.items[i]);
    // Closes the gap by shifting the later pointers one slot left; only `count` drops, and the
    // array keeps its size.
    std::memmove(items.items + i, items.items + i + 1, sizeof(char*) * static_cast<size_t>(items.count - 1 - i));
    --items.count;
}

void StringList::print(FILE* stream) const {
    if (!stream)
        return;
    for (int i = 0; i < items.count; ++i)
        std::fprintf(stream, "%s\n", items.items[i]);
}

void StringList::readLines(FILE* stream) {
    clear();
    if (!stream)
        return;
    char buffer[4096];
    // `fgets` stops after `sizeof buffer - 1` bytes, so a longer line arrives as several entries;
    // only a trailing line feed is dropped, and a carriage return before it stays.
    while (std::fgets(buffer, sizeof buffer, stream)) {
        size_t n = std::strlen(buffer);
        if (n > 0 && buffer[n - 1] == '\n')
            buffer[n - 1] = '\0';
        add(buffer);
    }
}

}  // namespace OrvoUtils
