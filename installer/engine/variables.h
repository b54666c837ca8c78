// The installer's variable table: named texts with an expression that can be
// recomputed, a default and two flags. Names compare ASCII case-insensitively
// over their first 1023 characters. The engine's operations on variables
// (lookup forms, built-ins, [NAME] and $NAME expansion, recalculation) are
// members of Installer, in variables.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/containers.h"
#include "foundation/hashmap.h"

enum VariableFlags : int32_t {
    VariableRecalculate = 0x1,  // recomputed from the expression whenever another variable is set
    VariableVerbatim = 0x2,     // texts kept as given, doubled separators included
    VariableKeepFlags = 0x10000,  // defineVariable: keep the stored flags of an existing variable
};

const int variableNameSize = 1024;
const int variableTextSize = 1560;

struct VariableRecord {
    int32_t flags;
    char name[variableNameSize];
    char value[variableTextSize];
    char expression[variableTextSize];  // text with $NAME references
    char defaultValue[variableTextSize];
};

class VariableTable {
public:
    VariableTable();
    VariableTable(const VariableTable&) = delete;
    VariableTable& operator=(const VariableTable&) = delete;

    int count() const { return records.Count(); }
    const VariableRecord& operator[](int i) const { return records[i]; }
    // For changing flags and texts; the name changes only through rename.
    VariableRecord& at(int i) {
        ++changes;
        return records[i];
    }
    // Grows with every record handed out for changing, added or renamed:
    // what was worked out from the table still holds while it stays.
    uint64_t generation() const { return changes; }

    // Index of the record of that name, -1 when there is none.
    int find(const char* name) const;
    // Appends a record of that name (cut to 1023 characters) with flags 0
    // and empty texts; its index.
    int append(const char* name);
    // Stores the name as now spelled; it must equal the old one but for case.
    void rename(int i, const char* name);

private:
    PArray<VariableRecord> records;
    PHashMap index;  // folded name -> record index
    bool indexComplete;  // false once an insert ran out of memory: search the records
    uint64_t changes = 0;
};

// The length of the [NAME] reference that text begins with: up to and with
// its ']', or to the end of the text when none closes it; 0 when text opens
// no reference.
size_t variableReferenceLength(const char* text);

// The names that the $NAME references of text address, in order. Each '$'
// and the run of '$', digits, ASCII letters and '_' after it is one
// reference; a lone '$' gives an empty name.
std::vector<std::string> dollarReferenceNames(const char* text);
