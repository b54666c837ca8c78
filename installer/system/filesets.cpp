/*
 * Reads the description's FileSet elements into set records and their FN children into file
 * records, then looks up each file's payload entry and size. Record texts live in FileRecordTexts,
 * an arena of large blocks whose copies stay in place until clear; keepShared lets records with
 * the same destination or condition point to one copy. parseFileLogFlags turns a Log attribute
 * into flag bits.
 */
#include "installer/system/filesets.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/pxml.h"
#include "installer/engine/installer.h"
#include "installer/engine/payload.h"
#include "platform/asciifold.h"

namespace {

// At most limit characters of text (null: empty) into the field.
void copyCut(char* field, const char* text, int limit) { strCopyBounded(field, text ? text : "", limit + 1); }

// Each block of FileRecordTexts holds this many bytes unless a single text needs more.
const size_t textBlockSize = 64 * 1024;

}  // namespace

// Stores a zero-terminated copy of at most limit characters; a limit of 0 or less stores an empty
// string.
const char* FileRecordTexts::keep(const char* text, int limit) {
    if (!text)
        text = "";
    size_t length = strnlen(text, size_t(limit > 0 ? limit : 0));
    // A text that does not fit starts a new block and the rest of the old one goes unused; with 6
    // bytes left, a 10-character text needs 11 and opens a new 65536-byte block.
    if (length + 1 > room - used) {
        size_t size = std::max(textBlockSize, length + 1);
        // The data of earlier blocks stays where it is until clear, so pointers already handed out
        // remain valid.
        blocks.emplace_back(new char[size]);
        used = 0;
        room = size;
    }
    char* copy = blocks.back().get() + used;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    used += length + 1;
    return copy;
}

const char* FileRecordTexts::keepShared(const char* text, int limit) {
    if (!text)
        text = "";
    // The key is the text already cut to limit, so texts that agree in their first limit
    // characters share one copy.
    std::string key(text, strnlen(text, size_t(limit > 0 ? limit : 0)));
    auto found = shared.find(key);
    if (found != shared.end())
        return found->second;
    // Only a text not seen before takes room in the blocks.
    const char* copy = keep(key.c_str(), limit);
    shared.emplace(key, copy);
    return copy;
}

// Every pointer returned by keep or keepShared is invalid after this.
void FileRecordTexts::clear() {
    blocks.clear();
    used = room = 0;
    shared.clear();
}

// An absent or empty list means FileLogUninstall alone; otherwise the named flags are combined, so
// "cleanup;Uninstall" gives both and "Uninstall;None" gives 0.
uint8_t parseFileLogFlags(const char* list) {
    if (!list || !*list)
        return FileLogUninstall;
    uint8_t flags = 0;
    std::string text = list;
    // at runs up to size + 1 so that a last word without a trailing ';' is read too.
    for (size_t at = 0; at <= text.size();) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        // Empty words from ";;" are skipped and unknown words are ignored, so a list of just ";"
        // yields 0, not the default.
        if (word.empty())
            continue;
        // None wins wherever it stands and ends the parse at once.
        if (platform::equalsFoldedAscii(word, "None"))
            return 0;
        if (platform::equalsFoldedAscii(word, "Uninstall"))
            flags |= FileLogUninstall;
        else if (platform::equalsFoldedAscii(word, "Cleanup"))
            flags |= FileLogCleanup;
    }
    return flags;
}

int Installer::readFileSets(Payload& payload) {
    // One record per FN element at most: the table gets room for all of
    // them at once, not step by step.
    int named = 0;
    // Counts FN elements across the whole description, also outside FileSets, so the count may
    // exceed the records made.
    for (int i = 0; i < description.Count(); ++i) {
        const PXMLNode* node = description.GetNode(i);
        if (node->name && std::strcmp(node->name, "FN") == 0)
            ++named;
    }
    int held = files.Count();
    if (held + named > files.capacity) {
        files.Resize(held + named, true);
        files.Resize(held);
    }
    // The payload's files of the records, looked up all at once.
    std::vector<const char*> aliases;
    // aliases[k] belongs to files[held + k]: both grow together, one entry per record made.
    aliases.reserve(size_t(named));
    for (int set = description.FindNext("FileSet", -1); set >= 0; set = description.FindNext("FileSet", set)) {
        const char* name = description.GetAttribute(set, "Name");
        // A set without a Name is passed over together with its FN children.
        if (!name)
            continue;
        FileSetRecord setRecord;
        // Zeroed so the fixed text fields hold zeros past what copyCut writes.
        std::memset(&setRecord, 0, sizeof setRecord);
        copyCut(setRecord.name, name, 198);
        copyCut(setRecord.description, description.GetAttribute(set, "Desc"), 1022);
        copyCut(setRecord.condition, description.GetAttribute(set, "Condition"), 510);
        int setIndex = fileSets.Count();
        // setIndex, the set's place in fileSets, links its file records back to it.
        fileSets.Add(setRecord);

        // From the last child to the first: a set's files enter the table in
        // reverse document order.
        for (int i = description.Count() - 1; i > set; --i) {
            const PXMLNode* node = description.GetNode(i);
            if (node->parent != set || !node->name || std::strcmp(node->name, "FN") != 0)
                continue;
            const char* text = node->text;
            if (!text || !*text)
                continue;
            // Built in its place in the table.
            files.Resize(files.Count() + 1);
            FileRecord& r = files[files.Count() - 1];
            r = FileRecord();
            r.setIndex = setIndex;
            // The name follows the last separator that is not the text's final
            // character.
            size_t length = std::strlen(text);
            // For "dir\\app.exe" the name is "app.exe"; for "dir/sub/" the final separator is left
            // out of the search, giving "sub/".
            const char* base = text;
            for (size_t k = 0; k + 1 < length; ++k)
                if (text[k] == '/' || text[k] == '\\')
                    base = text + k + 1;
            r.fileName = fileTexts.keep(base, 258);
            // A missing Dest or Condition is stored as an empty string, shared like any other
            // text.
            r.destination = fileTexts.keepShared(description.GetAttribute(i, "Dest"), 1558);
            if (const char* alias = description.GetAttribute(i, "Alias")) {
                r.alias = fileTexts.keep(alias, 258);
            } else {
                // Without an Alias attribute, the alias is derived from the whole FN text, not
                // from the name.
                r.alias = fileTexts.keep(derivedAlias(text).c_str(), 258);
            }
            r.condition = fileTexts.keepShared(description.GetAttribute(i, "Condition"), 510);
            aliases.push_back(r.alias);
            // These four flags depend only on whether the attribute is present, whatever its
            // value.
            r.expandVariables = description.GetAttribute(i, "ExpandVarsInFile") != nullptr;
            r.executable = description.GetAttribute(i, "Executable") != nullptr;
            r.okIfMissing = description.GetAttribute(i, "OkIfMissing") != nullptr;
            r.backupExisting = description.GetAttribute(i, "BackupExisting") != nullptr;
            const char* strip = description.GetAttribute(i, "StripExeExt");
            // StripExeExt is evaluated now as a condition and counts only for executable files.
            r.stripExeExtension = r.executable && strip && evaluateCondition(strip) != 0;
            r.logFlags = parseFileLogFlags(description.GetAttribute(i, "Log"));
        }
    }
    // Duplicates are followed to the file whose data they share.
    std::vector<int> headers(aliases.size());
    // One lookup for all aliases fills headers in the same order; a negative entry means the
    // payload has no such file, and the size is then 0.
    payload.findAliases(aliases.data(), int(aliases.size()), headers.data());
    for (size_t k = 0; k < aliases.size(); ++k) {
        FileRecord& r = files[held + int(k)];
        r.payloadIndex = headers[k];
        r.size = headers[k] >= 0 ? payload.item(headers[k]).size : 0;
    }
    return 0;
}

// 0 when the description has a ProductDesc element, -1 otherwise.
int Installer::readProductDesc() { return description.FindNext("ProductDesc", -1) >= 0 ? 0 : -1; }
