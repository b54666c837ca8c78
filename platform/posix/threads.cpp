/*
 * Wraps POSIX threads, nice values, processor affinity and thread names behind a handle of plain
 * integers, and reads the NUMA layout and thread count from the kernel's /sys and /proc trees.
 * startThread passes the body and argument to the new thread through a heap record that the thread
 * takes over. Priority changes are measured against the process's nice value as first read, which
 * is cached once, so lowering and restoring always return to the same base. Affinity calls size
 * their processor sets to at least 1024 processors, or more when a requested processor needs it.
 */
#include "platform/threads.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace platform {

namespace {

// Owned by the new thread once pthread_create succeeds; otherwise startThread deletes it.
struct StartRecord {
    void (*body)(void*);
    void* argument;
};

void* threadEntry(void* start) {
    // Copied out and freed before the body runs, so the record does not live on while a long body
    // keeps the thread busy.
    StartRecord record = *static_cast<StartRecord*>(start);
    delete static_cast<StartRecord*>(start);
    record.body(record.argument);
    return nullptr;
}

pthread_t toPthread(const ThreadHandle& handle) { return static_cast<pthread_t>(handle.value); }

// Nice values step in weights of about 1.25; five steps leave a worker about
// three times less processor time than a thread at normal priority.
const int lowPriorityStep = 5;

// The process's priority when it started. Read later, it would be the main
// thread's current one, which lowering the main thread moves.
int readProcessNice() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    return errno == 0 ? nice : 0;
}

int normalNice() {
    // A function-local static, read on the first call only; later calls return that first value
    // even after the main thread's nice value has changed.
    static const int nice = readProcessNice();
    return nice;
}

// Read while the program starts, before any thread can have been lowered.
[[maybe_unused]] const int startNice = normalNice();

size_t cpuSetCount() {
    long configured = sysconf(_SC_NPROCESSORS_CONF);
    // At least 1024, also when sysconf fails and returns -1, so a set never comes out too small
    // for the processors the kernel may report.
    return static_cast<size_t>(std::max<long>(configured, 1024));
}

std::vector<int> affinityOf(pid_t id) {
    std::vector<int> processors;
    size_t count = cpuSetCount();
    cpu_set_t* set = CPU_ALLOC(count);
    // An empty list means either that the allocation failed or that sched_getaffinity refused.
    if (!set)
        return processors;
    size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(id, bytes, set) == 0) {
        for (size_t cpu = 0; cpu < count; ++cpu)
            if (CPU_ISSET_S(cpu, bytes, set))
                processors.push_back(static_cast<int>(cpu));
    }
    CPU_FREE(set);
    return processors;
}

// "0-3,8,10-11" as the kernel writes processor lists.
std::vector<int> parseProcessorList(const std::string& text) {
    std::vector<int> processors;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, ',')) {
        char* end = nullptr;
        long first = std::strtol(piece.c_str(), &end, 10);
        // A piece that does not start with a number is skipped.
        if (end == piece.c_str())
            continue;
        long last = first;
        if (*end == '-')
            last = std::strtol(end + 1, &end, 10);
        // Negative, reversed or huge ranges (above 1048576) are dropped whole rather than clipped.
        if (first < 0 || last < first || last > 1 << 20)
            continue;
        for (long cpu = first; cpu <= last; ++cpu)
            processors.push_back(static_cast<int>(cpu));
    }
    // Overlapping pieces such as "0-3,2" give {0,1,2,3}, each processor once.
    std::sort(processors.begin(), processors.end());
    processors.erase(std::unique(processors.begin(), processors.end()), processors.end());
    return processors;
}

}  // namespace

const char* const systemNodeFolder = "/sys/devices/system/node";

int startThread(void (*body)(void*), void* argument, int64_t stackSize, ThreadHandle* thread) {
    // A stackSize of 0 keeps the system's default stack.
    if (!body || !thread || stackSize < 0)
        return EINVAL;
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0)
        return error;
    if (stackSize > 0) {
        int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
        int64_t size = std::max<int64_t>(stackSize, PTHREAD_STACK_MIN);
        // Rounded up to whole pages: with 4096-byte pages, 10000 becomes 12288 if that is above
        // PTHREAD_STACK_MIN.
        size = (size + page - 1) / page * page;
        error = pthread_attr_setstacksize(&attributes, static_cast<size_t>(size));
    }
    StartRecord* start = nullptr;
    if (error == 0) {
        start = new (std::nothrow) StartRecord{body, argument};
        if (!start)
            error = ENOMEM;
    }
    pthread_t id;
    if (error == 0) {
        error = pthread_create(&id, &attributes, threadEntry, start);
        if (error != 0)
            delete start;
    }
    // Reached on every path after a successful init, so the attributes are always destroyed.
    pthread_attr_destroy(&attributes);
    if (error != 0)
        return error;
    // The handle is written only on success; on failure the caller's handle is left untouched.
    thread->value = static_cast<uint64_t>(id);
    thread->valid = true;
    return 0;
}

int joinThread(ThreadHandle* thread) {
    if (!thread || !thread->valid)
        return EINVAL;
    int error = pthread_join(toPthread(*thread), nullptr);
    // Cleared even when the join fails, so a handle is never joined or detached twice.
    thread->valid = false;
    return error;
}

int detachThread(ThreadHandle* thread) {
    if (!thread || !thread->valid)
        return EINVAL;
    int error = pthread_detach(toPthread(*thread));
    thread->valid = false;
    return error;
}

int setThreadLowPriority(uint32_t threadId, bool low) {
    int normal = normalNice();
    // With a normal nice of 0 the result is 5; with 17 it is capped at 19, the highest nice value.
    int wanted = low ? std::min(normal + lowPriorityStep, 19) : normal;
    // On Linux, PRIO_PROCESS with a thread id changes only that thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), wanted) == 0 ? 0 : errno;
}

bool isThreadLowPriority(uint32_t threadId) {
    // getpriority can legitimately return -1, so only errno tells whether it failed.
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    return errno == 0 && nice > normalNice();
}

std::vector<int> threadAffinity(uint32_t threadId) { return affinityOf(static_cast<pid_t>(threadId)); }

std::vector<int> processAffinity() { return affinityOf(getpid()); }

int setThreadAffinity(uint32_t threadId, const std::vector<int>& processors) {
    if (processors.empty())
        return EINVAL;
    size_t count = cpuSetCount();
    for (int cpu : processors) {
        if (cpu < 0)
            return EINVAL;
        // The set grows to hold the highest processor named, so a processor beyond 1024 still
        // fits.
        count = std::max(count, static_cast<size_t>(cpu) + 1);
    }
    cpu_set_t* set = CPU_ALLOC(count);
    if (!set)
        return ENOMEM;
    size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set);
    for (int cpu : processors)
        CPU_SET_S(static_cast<size_t>(cpu), bytes, set);
    int error = sched_setaffinity(static_cast<pid_t>(threadId), bytes, set) == 0 ? 0 : errno;
    CPU_FREE(set);
    return error;
}

void setCurrentThreadName(const char* name) {
    if (!name)
        return;
    // The kernel keeps 15 bytes and a terminator.
    char cut[16];
    // strncpy leaves no terminator when the name is 15 bytes or longer, hence the explicit one
    // below.
    std::strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = '\0';
    pthread_setname_np(pthread_self(), cut);
}

std::string currentThreadName() {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return std::string();
    return name;
}

std::vector<std::vector<int>> numaNodes(const char* nodeFolder) {
    std::vector<std::pair<long, std::vector<int>>> found;
    DIR* folder = nodeFolder ? opendir(nodeFolder) : nullptr;
    if (!folder)
        return {};
    while (struct dirent* entry = readdir(folder)) {
        const char* name = entry->d_name;
        // Only entries named "node" followed by digits count; the check after strtol rejects names
        // like "node1x".
        if (std::strncmp(name, "node", 4) != 0 || name[4] < '0' || name[4] > '9')
            continue;
        char* end = nullptr;
        long number = std::strtol(name + 4, &end, 10);
        if (*end != '\0')
            continue;
        std::ifstream list(std::string(nodeFolder) + "/" + name + "/cpulist");
        std::string text;
        std::getline(list, text);
        // A node whose cpulist cannot be read is kept, with an empty processor list.
        found.emplace_back(number, parseProcessorList(text));
    }
    closedir(folder);
    // Sorted by node number, so with gaps (nodes 0 and 2) the result's index 1 holds node 2.
    std::sort(found.begin(), found.end());
    std::vector<std::vector<int>> nodes;
    for (auto& node : found)
        nodes.push_back(std::move(node.second));
    return nodes;
}

int processThreadCount() {
    DIR* folder = opendir("/proc/self/task");
    if (!folder)
        return 0;
    int count = 0;
    while (struct dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(folder);
    return count;
}

}  // namespace platform
