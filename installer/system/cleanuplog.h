// The deferred cleanup log: one file for the whole machine that lists what
// installations asked to be removed by an explicit cleanup run rather than
// by their own uninstall. LF lines: every "FILE" TAB path, then every "DIR"
// TAB path, then every "ENV" TAB name, then the lines without a type as
// they are; each group sorted and free of duplicates.
#pragma once

#include <string>
#include <vector>

#include "foundation/charstring.h"
#include "foundation/containers.h"

class CleanupLog {
public:
    enum Type { TypeNone = 0, TypeFile = 1, TypeDir = 2, TypeEnv = 3, TypeCount = 4 };

    CleanupLog();

    void clear();
    int totalCount() const;
    // The list of one type (an index outside 0..3 gives an empty list).
    const PArray<OrvoUtils::CharString>& list(int index) const;
    bool isSorted() const { return sorted; }

    // Append the text to its list (a null text is ignored); no duplicate check.
    void addLine(const char* text);
    void addFile(const char* path);
    void addDir(const char* path);
    void addEnv(const char* name);
    // Remove the first entry equal to the text (exact), if any.
    void removeFile(const char* path);
    void removeDir(const char* path);
    void removeEnv(const char* name);

    // Sorts each list (texts compared as signed bytes) and drops duplicates.
    void sortUnique();
    // Damaged lines read, each with its line end when it had one; the
    // writer puts them after all others, as they were.
    const std::vector<std::string>& damagedLines() const { return damaged; }
    // This object's lists become the union of both (other is sorted too),
    // ordered by unsigned bytes.
    void merge(CleanupLog& other);

    // Appends the file's entries, then sorts: 0, or -1 when there is no path
    // or the file cannot be read. A line holding a NUL, or a last line
    // without its line end (the file was cut), is damaged: it is never
    // taken as an entry, whose text could be a shorter path than the one
    // written, but kept as it is (damagedLines) and written back unchanged.
    // A symbolic link of another user on the file's way is not followed:
    // -2. why (when given) says why it could not be read.
    int read(std::string* why = nullptr);
    // Replaces the file by this object's lines: 0, or -1 (the file is then as
    // it was; error, when given, says why). A symbolic link of another user
    // on the file's way is not written through: -2.
    int write(std::string* error = nullptr);

    // Adds damaged lines (each with its line end when it has one), once each;
    // one without its line end stays last.
    void keepDamaged(const std::vector<std::string>& lines);

private:
    void add(int type, const char* text);
    void remove(int type, const char* text);

    PArray<OrvoUtils::CharString> lists[TypeCount];
    std::vector<std::string> damaged;
    bool sorted;
};

// The common program files folder, "\ZelanGroup\" and
// "zelan_installs_cleanup.log"; null when the folder cannot be had.
OrvoUtils::CharString cleanupLogPath();
