// Threads as the system sees them: start with a stack size, join or let go,
// priority, processor affinity, names, and the processor layout (NUMA nodes).
// Threads are named by their system-wide id (currentThreadId of system.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A started thread, until it is joined or detached.
struct ThreadHandle {
    uint64_t value = 0;
    bool valid = false;
};

// Runs body(argument) on a new thread. stackSize 0 takes the system's
// default; a smaller size than the system allows is raised to its minimum; a
// negative one is refused. 0 or an error number.
int startThread(void (*body)(void*), void* argument, int64_t stackSize, ThreadHandle* thread);
// Waits for the thread to end and releases it.
int joinThread(ThreadHandle* thread);
// Lets the thread release itself when it ends.
int detachThread(ThreadHandle* thread);

// Below-normal or normal priority of a thread of this process; normal is the
// process's priority when it started. Raising a lowered thread again may need privileges the
// process lacks: the error number then says so and the thread stays low.
int setThreadLowPriority(uint32_t threadId, bool low);
bool isThreadLowPriority(uint32_t threadId);

// Processors (by number) that a thread may run on; an empty list on failure.
std::vector<int> threadAffinity(uint32_t threadId);
int setThreadAffinity(uint32_t threadId, const std::vector<int>& processors);
// The processors that the process as a whole may use (those of its main
// thread).
std::vector<int> processAffinity();

// Names the calling thread for debuggers and process listings; long names
// are cut to what the system keeps.
void setCurrentThreadName(const char* name);
std::string currentThreadName();

// The processors of each NUMA node, in node order, as the system lists them
// under nodeFolder (normally /sys/devices/system/node); empty when it lists
// none.
std::vector<std::vector<int>> numaNodes(const char* nodeFolder);
extern const char* const systemNodeFolder;

// Number of threads of this process.
int processThreadCount();

}  // namespace platform
