#include "installer/system/cleanuplog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/stringarrays.h"
#include "installer/system/filehelpers.h"
#include "installer/system/trustedfiles.h"
#include "platform/files.h"
#include "platform/systemenv.h"

using OrvoUtils::CharString;

namespace {

const char* const typeWords[CleanupLog::TypeCount] = {"NONE", "FILE", "DIR", "ENV"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Unsigned bytes, a prefix first: the order of the merged lists.
bool unsignedLess(const CharString& a, const CharString& b) {
    const char* x = a.c_str() ? a.c_str() : "";
    const char* y = b.c_str() ? b.c_str() : "";
    return std::strcmp(x, y) < 0;
}

}  // namespace

CleanupLog::CleanupLog() : lists{PArray<CharString>(100), PArray<CharString>(100), PArray<CharString>(100),
                                 PArray<CharString>(100)},
                           sorted(false) {}

void CleanupLog::clear() {
    for (PArray<CharString>& l : lists)
        l.Resize(0);
    damaged.clear();
    sorted = true;
}

void CleanupLog::keepDamaged(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (std::find(damaged.begin(), damaged.end(), line) != damaged.end())
            continue;
        bool cut = line.empty() || line.back() != '\n';
        bool cutLast = !damaged.empty() && (damaged.back().empty() || damaged.back().back() != '\n');
        if (!cutLast)
            damaged.push_back(line);
        else if (!cut)
            damaged.insert(damaged.end() - 1, line);
        else
            // Only the last line can lack its end; a NUL keeps this one
            // damaged once it has one.
            damaged.insert(damaged.end() - 1, line + std::string(1, '\0') + "\n");
    }
}

int CleanupLog::totalCount() const {
    int n = 0;
    for (const PArray<CharString>& l : lists)
        n += l.Count();
    return n;
}

const PArray<CharString>& CleanupLog::list(int index) const {
    static const PArray<CharString> none;
    return index >= 0 && index < TypeCount ? lists[index] : none;
}

void CleanupLog::add(int type, const char* text) {
    if (!text)
        return;
    lists[type].Add(CharString(text));
    sorted = false;
}

void CleanupLog::addLine(const char* text) { add(TypeNone, text); }
void CleanupLog::addFile(const char* path) { add(TypeFile, path); }
void CleanupLog::addDir(const char* path) { add(TypeDir, path); }
void CleanupLog::addEnv(const char* name) { add(TypeEnv, name); }

void CleanupLog::remove(int type, const char* text) {
    if (!text)
        return;
    int at = findString(lists[type], CharString(text));
    if (at >= 0)
        removeStringAt(lists[type], at);
}

void CleanupLog::removeFile(const char* path) { remove(TypeFile, path); }
void CleanupLog::removeDir(const char* path) { remove(TypeDir, path); }
void CleanupLog::removeEnv(const char* name) { remove(TypeEnv, name); }

void CleanupLog::sortUnique() {
    if (sorted)
        return;
    for (PArray<CharString>& l : lists) {
        if (l.Count() > 1)
            sortCharStrings(l.items, 0, l.Count() - 1);
        int kept = 0;
        for (int i = 0; i < l.Count(); ++i)
            if (kept == 0 || !sameString(l[i], l[kept - 1]))
                l[kept++] = l[i];
        l.Resize(kept);
    }
    sorted = true;
}

// Sorting and merging must share one order, or the walk over both lists
// keeps duplicates (and a later removal leaves a copy behind); the merge's
// unsigned order is the one kept.
void CleanupLog::merge(CleanupLog& other) {
    sortUnique();
    other.sortUnique();
    keepDamaged(other.damaged);
    for (int t = 0; t < TypeCount; ++t) {
        std::vector<CharString> all;
        all.reserve(size_t(lists[t].Count() + other.lists[t].Count()));
        for (int i = 0; i < lists[t].Count(); ++i)
            all.push_back(lists[t][i]);
        for (int i = 0; i < other.lists[t].Count(); ++i)
            all.push_back(other.lists[t][i]);
        std::stable_sort(all.begin(), all.end(), unsignedLess);
        all.erase(std::unique(all.begin(), all.end(), sameString), all.end());
        // One resize: growing by the list's step of 100 would copy the whole
        // list again every hundred entries.
        lists[t].Resize(int(all.size()));
        for (size_t i = 0; i < all.size(); ++i)
            lists[t][int(i)] = all[i];
    }
    sorted = true;
}

int CleanupLog::read(std::string* why) {
    CharString path = cleanupLogPath();
    std::string content;
    if (!path.c_str()) {
        if (why)
            *why = "The common program files folder cannot be determined";
        return -1;
    }
    // What it lists is removed and shown: never the lines of a file that
    // another user's link led to.
    if (int rc = platform::readWholeFile(path.c_str(), &content, platform::OpenOwnLinksOnly)) {
        if (why)
            *why = unreadFileText(path.c_str(), rc);
        return rc == platform::errLinkOfOtherUser ? -2 : -1;
    }
    // Whole lines: nothing a person wrote is cut.
    std::vector<CharString> found[TypeCount];
    std::vector<std::string> broken;
    for (size_t at = 0; at < content.size();) {
        size_t end = content.find('\n', at);
        bool ended = end != std::string::npos;
        if (!ended)
            end = content.size();
        std::string raw = content.substr(at, end - at);
        if (!ended || raw.find('\0') != std::string::npos) {
            // A NUL would end the entry's text early, and a cut line may be
            // a cut path: either could name another file than was written.
            broken.push_back(ended ? raw + "\n" : raw);
            at = end + 1;
            continue;
        }
        size_t first = at;
        size_t last = end;
        while (first < last && isBlank(content[first]))
            ++first;
        while (last > first && isBlank(content[last - 1]))
            --last;
        at = end + 1;
        if (first == last)
            continue;
        std::string line = content.substr(first, last - first);
        int type = TypeNone;
        for (int t = TypeFile; t < TypeCount && type == TypeNone; ++t)
            if (line.compare(0, std::strlen(typeWords[t]), typeWords[t]) == 0)
                type = t;
        if (type == TypeNone) {
            found[TypeNone].push_back(CharString(line.c_str()));
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        tab = line.find_first_not_of('\t', tab);
        if (tab != std::string::npos)
            found[type].push_back(CharString(line.c_str() + tab));
    }
    for (int t = 0; t < TypeCount; ++t) {
        int n = lists[t].Count();
        lists[t].Resize(n + int(found[t].size()));
        for (size_t i = 0; i < found[t].size(); ++i)
            lists[t][n + int(i)] = found[t][i];
        if (!found[t].empty())
            sorted = false;
    }
    keepDamaged(broken);
    sortUnique();
    return 0;
}

int CleanupLog::write(std::string* error) {
    CharString path = cleanupLogPath();
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return -1;
    };
    if (!path.c_str())
        return fail("The common program files folder cannot be determined");
    // Written where another user's link leads, the lines would land in a
    // folder of that user's choice: refused as the read refuses it.
    auto refused = [&]() {
        if (error)
            *error = unreadFileText(path.c_str(), platform::errLinkOfOtherUser);
        return -2;
    };
    if (!platform::linkOfOtherUserOnWay(path.c_str()).empty())
        return refused();
    if (makeDirectories(path.c_str(), nullptr))
        return fail(std::string("Cannot create the folder of ") + path.c_str());
    // The folder written in is the one reached without such a link, also
    // when one is put on the way meanwhile.
    std::string text = path.c_str();
    const size_t cut = text.find_last_of('\\');
    const std::string folderPath = text.substr(0, cut);
    platform::Folder reached, folder;
    if (int rc = reached.openOwnLinksOnly(folderPath.c_str()))
        return rc == platform::errLinkOfOtherUser ? refused()
                                                  : fail("Cannot open the folder of " + text + ": " +
                                                         platform::errorMessage(rc));
    if (int rc = folder.open(folderPath.c_str()))
        return fail("Cannot open the folder of " + text + ": " + platform::errorMessage(rc));
    if (!folder.isSameAs(reached))
        return refused();
    sortUnique();
    std::string content;
    for (int t : {int(TypeFile), int(TypeDir), int(TypeEnv), int(TypeNone)}) {
        for (int i = 0; i < lists[t].Count(); ++i) {
            const char* text = lists[t][i].c_str() ? lists[t][i].c_str() : "";
            // A line break would make a second entry of the rest.
            if (std::strpbrk(text, "\r\n"))
                return fail(std::string("A cleanup entry holds a line break: ") + text);
            if (t != TypeNone) {
                content += typeWords[t];
                content += '\t';
            }
            content += text;
            content += '\n';
        }
    }
    for (const std::string& line : damaged)
        content += line;
    int rc = folder.writeFile(text.c_str() + cut + 1, content.data(), content.size(), 0600);
    if (rc)
        return fail("Cannot write " + text + ": " + platform::errorMessage(rc));
    return 0;
}

CharString cleanupLogPath() {
    std::string folder;
    const char* part = "\\ZelanGroup\\";
    if (platform::commonProgramFilesFolder(&folder)) {
        part = "\\Zelan Group\\";
        if (platform::commonProgramFilesFolder(&folder))
            return CharString();
    }
    return CharString((folder + part + "zelan_installs_cleanup.log").c_str());
}
