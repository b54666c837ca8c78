#include "platform/posix/memoryfigures.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace posix {

namespace {

const uint64_t noLimit = UINT64_MAX;

// The first word of a control group's file as a number; false for "max",
// a missing file or anything else.
bool readNumber(const std::string& path, uint64_t* value) {
    std::ifstream in(path);
    std::string word;
    if (!(in >> word) || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(word.c_str(), &end, 10);
    if (errno == ERANGE || *end)
        return false;
    *value = n;
    return true;
}

// The sum of the values of the keys in a memory.stat file (0 for those
// missing).
uint64_t statSum(const std::string& path, const char* first, const char* second) {
    std::ifstream in(path);
    std::string key;
    uint64_t value = 0;
    uint64_t sum = 0;
    while (in >> key >> value)
        if (key == first || key == second)
            sum += value;
    return sum;
}

// A path of mountinfo with its escapes (a blank is \040) undone.
std::string unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 3).c_str(), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool hasWord(const std::string& list, const char* word) {
    std::istringstream words(list);
    std::string w;
    while (std::getline(words, w, ','))
        if (w == word)
            return true;
    return false;
}

// Where a hierarchy is mounted: the group it shows at its mount point and
// that point.
struct Mount {
    std::string groupRoot;
    std::string point;
};

// The mount of the version 2 hierarchy, or of the version 1 hierarchy that
// holds the memory controller.
bool findMount(const std::string& root, bool version2, Mount* mount) {
    std::ifstream in(root + "/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        // ID, parent, device, root, mount point, options, optional fields,
        // "-", file system type, source, its options.
        std::istringstream fields(line);
        std::vector<std::string> before;
        std::string f;
        while (fields >> f && f != "-")
            before.push_back(f);
        std::string type, source, options;
        if (before.size() < 5 || !(fields >> type >> source >> options))
            continue;
        if (version2 ? type == "cgroup2" : type == "cgroup" && hasWord(options, "memory")) {
            mount->groupRoot = unescaped(before[3]);
            mount->point = root + unescaped(before[4]);
            return true;
        }
    }
    return false;
}

// The room that the group at folder and those above it up to top leave.
uint64_t roomUpTo(const std::string& top, std::string folder, bool version2) {
    uint64_t least = noLimit;
    for (;;) {
        uint64_t limit = 0;
        uint64_t charged = 0;
        if (readNumber(folder + (version2 ? "/memory.max" : "/memory.limit_in_bytes"), &limit) &&
            readNumber(folder + (version2 ? "/memory.current" : "/memory.usage_in_bytes"), &charged)) {
            const uint64_t cache = version2 ? statSum(folder + "/memory.stat", "active_file", "inactive_file")
                                            : statSum(folder + "/memory.stat", "total_active_file",
                                                      "total_inactive_file");
            const uint64_t used = charged > cache ? charged - cache : 0;
            const uint64_t room = limit > used ? limit - used : 0;
            least = room < least ? room : least;
        }
        if (folder.size() <= top.size())
            return least;
        folder.erase(folder.rfind('/'));
    }
}

}  // namespace

uint64_t memoryGroupRoom(const std::string& root) {
    std::ifstream in(root + "/proc/self/cgroup");
    std::string line;
    uint64_t least = noLimit;
    // "ID:controllers:path"; version 2 has ID 0 and no controllers.
    while (std::getline(in, line)) {
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!version2 && !hasWord(controllers, "memory"))
            continue;
        std::string path = line.substr(second + 1);
        Mount mount;
        if (path.empty() || path[0] != '/' || !findMount(root, version2, &mount))
            continue;
        // The mount shows the hierarchy from its group down: the process's
        // group must lie there (a group outside a namespace reads as "/..").
        std::string base = mount.groupRoot == "/" ? std::string() : mount.groupRoot;
        if (path.compare(0, base.size(), base) != 0 || (path.size() > base.size() && path[base.size()] != '/'))
            continue;
        path.erase(0, base.size());
        if (path.find("/..") != std::string::npos)
            continue;
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        std::string top = mount.point;
        while (!top.empty() && top.back() == '/')
            top.pop_back();
        const uint64_t room = roomUpTo(top, top + path, version2);
        least = room < least ? room : least;
    }
    return least;
}

MemoryFigures memoryFiguresUnder(const std::string& root) {
    MemoryFigures m;
    std::ifstream meminfo(root + "/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value >> unit) {
        if (key == "MemTotal:")
            m.totalPhysical = value * 1024;
        else if (key == "MemAvailable:")
            m.availablePhysical = value * 1024;
    }
    // A group's limit is met before the machine runs short: its out-of-
    // memory killer ends the process.
    // Nothing at all left would read as a machine that tells nothing.
    const uint64_t room = memoryGroupRoom(root);
    if (room < m.availablePhysical)
        m.availablePhysical = room > 0 ? room : 1;
    std::ifstream status(root + "/proc/self/status");
    std::string line;
    uint64_t used = 0;
    while (std::getline(status, line)) {
        std::istringstream in(line);
        in >> key >> value;
        if (key == "VmRSS:")
            m.processResident = value * 1024;
        else if (key == "VmHWM:")
            m.processPeakResident = value * 1024;
        else if (key == "VmSize:")
            used = value * 1024;
    }
    // The user half of a 48-bit address space, unless a limit is set.
    m.totalVirtual = uint64_t(1) << 47;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < m.totalVirtual)
        m.totalVirtual = limit.rlim_cur;
    m.availableVirtual = used < m.totalVirtual ? m.totalVirtual - used : 0;
    return m;
}

}  // namespace posix
}  // namespace platform
