// The description's file sets and the files they list, as the main
// installation reads them: one record per FileSet element, one per FN child
// (text: the file's path in the package), each found in the payload by its
// alias. The readers are Installer operations in filesets.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct FileSetRecord {
    char name[200];          // at most 198 characters
    char description[1024];  // at most 1022
    char condition[512];     // at most 510
};

// Log flags of a file (and of an environment step).
enum FileLogFlags : uint8_t {
    FileLogUninstall = 1,  // record the change for the uninstall
    FileLogCleanup = 2,    // list it in the deferred cleanup log
};

// The texts of the file records, each kept for as long as the records are.
// A product may list a hundred thousand files, each with texts of a few
// dozen bytes, which fields of their longest would take thousands for.
class FileRecordTexts {
public:
    // A copy of at most limit characters of text (null: empty).
    const char* keep(const char* text, int limit);
    // The same, kept once for all the records that give it (a folder, a
    // condition).
    const char* keepShared(const char* text, int limit);
    void clear();

private:
    std::vector<std::unique_ptr<char[]>> blocks;
    size_t used = 0;
    size_t room = 0;
    std::unordered_map<std::string, const char*> shared;
};

struct FileRecord {
    int32_t setIndex = 0;
    // The texts live in the engine's FileRecordTexts.
    const char* destination = "";  // the raw Dest text, at most 1558 characters
    const char* alias = "";        // at most 258
    const char* fileName = "";     // at most 258
    int64_t size = 0;              // from the payload's header; 0 when none matches
    int32_t payloadIndex = -1;     // of that header (duplicates followed); -1 for none
    bool expandVariables = false;
    bool executable = false;
    bool okIfMissing = false;
    bool stripExeExtension = false;
    bool backupExisting = false;
    uint8_t logFlags = 0;
    const char* condition = "";  // at most 510
};

// The flags of a Log attribute: ';'-separated words compared without regard
// to case; "None" gives 0 at once, "Uninstall" adds 1, "Cleanup" 2. A null or
// empty list gives 1.
uint8_t parseFileLogFlags(const char* list);
