/*
 * Keeps the engine's error messages as fixed-size entries in one PArray. add cuts each text to fit
 * an entry, get uses a size-query protocol that reports the bytes needed when the buffer is short,
 * remove shifts later entries up, and reportTo sends every entry to the UI's detail lines.
 */
#include "installer/system/fixedstringlist.h"

#include <cstring>

#include "installer/ui/installerui.h"

FixedStringList::FixedStringList() : entries(-1) {}

FixedStringList::~FixedStringList() { entries.Free(); }

void FixedStringList::add(const char* text) {
    if (!text)
        return;
    // Copied first: the text may live in the block that growing replaces.
    Entry copy;
    size_t n = strnlen(text, EntrySize - 1);
    std::memcpy(copy.text, text, n);
    copy.text[n] = '\0';
    entries.Add(copy);
}

int FixedStringList::get(int index, char* buffer, int* length) const {
    if (index < 0 || index >= entries.Count() || !length)
        return 0;
    const char* text = entries[index].text;
    int n = static_cast<int>(std::strlen(text));
    // The terminator needs room too: a buffer of exactly the text's length
    // would lose its last character.
    if (*length <= n || !buffer) {
        *length = n + 1;
        return 0;
    }
    std::memcpy(buffer, text, static_cast<size_t>(n) + 1);
    return 1;
}

void FixedStringList::remove(int first, int n) {
    const int count = entries.Count();
    if (first < 0 || n <= 0 || first >= count)
        return;
    if (n > count - first)
        n = count - first;
    // Example: entries A B C D E with remove(1, 2) copy D to 1 and E to 2, then resize to 3,
    // leaving A D E; remove(1, 10) clamps n to 4, copies nothing and leaves A.
    for (int i = first; i + n < count; ++i)
        entries[i] = entries[i + n];
    entries.Resize(count - n);
}

void FixedStringList::reportTo(InstallerUI* ui, const char* heading) const {
    if (!ui)
        return;
    if (heading) {
        ui->processEvents();
        ui->addLogText(heading, false);
    }
    for (int i = 0; i < entries.Count(); ++i) {
        ui->processEvents();
        // Passing true on entries 0, 32, 64, … asks the UI to show the lines in batches; the final
        // null call shows the rest.
        ui->addLogText(entries[i].text, i % 32 == 0);
    }
    ui->addLogText(nullptr, true);
}
