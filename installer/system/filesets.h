// The description's file sets and the files they list, as the main
// installation reads them: one record per FileSet element, one per FN child
// (text: the file's path in the package), each found in the payload by its
// alias. The readers are Installer operations in filesets.cpp.
#pragma once

#include <cstdint>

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

struct FileRecord {
    int32_t setIndex;
    char destination[1560];  // the raw Dest text, at most 1558 characters
    char alias[260];         // at most 258
    char fileName[260];      // at most 258
    int64_t size;            // from the payload's header; 0 when none matches
    bool expandVariables;
    bool executable;
    bool okIfMissing;
    bool stripExeExtension;
    bool backupExisting;
    uint8_t logFlags;
    char condition[512];  // at most 510
};

// The flags of a Log attribute: ';'-separated words compared without regard
// to case; "None" gives 0 at once, "Uninstall" adds 1, "Cleanup" 2. A null or
// empty list gives 1.
uint8_t parseFileLogFlags(const char* list);
