// quvloader: reads fluid-simulation cache frames for host applications.
//
// This is the library's only public header; a host needs nothing else. The
// thread-manager interfaces below cross the library's boundary in both
// directions (a host may hand in its own pool, or take the library's), so
// their virtual operations keep exactly this order. Both sides are built
// with g++ for x86-64 and share the C++ run-time library's heap.
#pragma once

#include <atomic>

#if defined(__GNUC__)
#define QUV_EXPORT __attribute__((visibility("default")))
#else
#define QUV_EXPORT
#endif

namespace OrvoUtils {

// A procedure that a thread manager runs on one worker without waiting.
class ThreadProcedure {
public:
    virtual void run(void* data) = 0;
    // Names the worker thread while it runs; null leaves it unnamed.
    virtual const char* getName() { return nullptr; }

protected:
    ~ThreadProcedure() = default;
};

// A job that ThreadManager::run runs on n workers at once. Each part splits
// the work by threadIndex and threadCount, adds its progress units to its
// counter and stops early once the abort flag is non-zero.
class MultiThreaded {
public:
    virtual void run(std::atomic<int>* abortFlag, std::atomic<int>* progressCounter, int threadIndex,
                     int threadCount) = 0;
    virtual const char* getName() { return nullptr; }

    std::atomic<int> progressBase{0};  // progress counted outside the workers
    std::atomic<int> abortCode{0};     // the run's result code; 0 while running

protected:
    ~MultiThreaded() = default;
};

// What the caller of ThreadManager::run may supply to watch and steer it.
class ThreadProgress {
public:
    virtual void setProgress(int value) { (void)value; }
    // Non-zero asks the run to stop; it becomes the run's result.
    virtual int getAbortCode() { return 0; }
    // Whether the waiting thread may run the caller's event processing.
    virtual bool isInteractive() { return false; }
    virtual void processEvents() {}
    virtual void log(int level, int code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
        (void)level;
        (void)code;
        (void)format;
    }
    virtual void beginThreads() {}
    virtual void endThreads() {}

protected:
    ~ThreadProgress() = default;
};

// A pool of worker threads. It has no virtual destructor: a pool is destroyed
// by whoever made it (destroyDefaultThreadManager for the library's).
class ThreadManager {
public:
    // Ends every worker; a worker that does not end within 2 s is let go
    // (never killed).
    virtual void terminateThreads(bool force) = 0;
    // Runs the job on threadCount workers (0: the default count) and waits;
    // returns the job's result code.
    virtual int run(int threadCount, MultiThreaded* job, ThreadProgress* progress, bool reportProgress) = 0;
    // Workers given work afterwards run below normal priority.
    virtual void setLowPriority(bool low) = 0;
    // Runs procedure->run(data) on a worker and returns at once: 0, or -1
    // when no worker could be started (the procedure then does not run).
    virtual int startThread(ThreadProcedure* procedure, void* data) = 0;
    virtual void setStackSize(int size) = 0;
    // The index of the calling worker, -1 on a thread that is not one.
    virtual int getCurrentThreadIndex() = 0;

protected:
    ~ThreadManager() = default;
};

}  // namespace OrvoUtils

// Channel mapping texts: entries "id,name;" naming the grid of a Field3D or
// OpenVDB file that fills a channel. Texts are copied into buf cut to
// bufSize - 1 characters; 1 when all fitted, 0 when cut, -1 for an index
// out of range.
QUV_EXPORT int quvComposeChannelMappingsString(char* buf, int bufSize, int* ids, const char* const* names, int count);
QUV_EXPORT int quvDecomposeChannelMappingsString(int* outId, char* outName, int nameSize, const char* mapping,
                                                 int index);
QUV_EXPORT int quvGenerateDefaultChannelMappings(char* buf, int bufSize, const char* path);
QUV_EXPORT int quvGet3rdPartyChannelName(char* buf, int bufSize, int* outFlag, const char* path, int index);

// The library's own pool, for hosts without one; owned by the caller and
// given back with destroyDefaultThreadManager. Null when it cannot be made.
QUV_EXPORT OrvoUtils::ThreadManager* createDefaultThreadManager();
// Ends the workers of a pool made by createDefaultThreadManager and frees it;
// null, and a pool the library did not make, are ignored.
QUV_EXPORT void destroyDefaultThreadManager(OrvoUtils::ThreadManager* manager);
