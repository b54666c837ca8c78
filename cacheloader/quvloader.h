// quvloader: reads fluid-simulation cache frames for host applications.
//
// This is the library's only public header; a host needs nothing else. The
// thread-manager interfaces below cross the library's boundary in both
// directions (a host may hand in its own pool, or take the library's), so
// their virtual operations keep exactly this order. Both sides are built
// with g++ for x86-64 and share the C++ run-time library's heap.
#pragma once

#include <atomic>
#include <cstdint>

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

// One named group of particles of a frame. The frame owns it: it lives as
// long as its frame and is never deleted by a host.
class IDravoniFDPrtGroup {
public:
    virtual const char* getName() = 0;
    // 0 while the group holds no positions (also once they turn out
    // damaged: the group then reads as empty).
    virtual int getCount() = 0;
    // Copies the particle's value of a channel (getChannelElementSize bytes)
    // to out; 0 when the channel, the particle or its data is not there.
    virtual int getValue(int particle, int channel, void* out) = 0;
    virtual int hasChannel(int channel) = 0;
    virtual int getChannelElementSize(int channel) = 0;
    // The index of the particle with this ID, -1 when there is none.
    virtual int findById(int64_t id) = 0;
    virtual int getChannelDataType(int channel) = 0;
    virtual int getChannelComponents(int channel) = 0;

protected:
    virtual ~IDravoniFDPrtGroup() = default;
};

// One frame of a simulation cache: a voxel grid of up to 32 float channels,
// its transform, and particle groups. Channel data is decoded on first
// request; one frame may be read from several threads at once.
class IQuv {
public:
    // X * Y * Z floats, voxel (x, y, z) at x + X * (y + Y * z); null for a
    // channel the frame does not hold, one that is damaged, and one larger
    // than the memory available (a frame is dense: every voxel takes 4 bytes
    // however few bytes the file stores it in).
    virtual const float* getChannel(int channel) = 0;
    virtual int hasChannel(int channel) = 0;
    virtual void getDims(int out[3]) = 0;
    // Three column vectors and an offset: a world position p lies at the
    // voxel position x * c0 + y * c1 + z * c2 + offset.
    virtual void getTransform(float out[12]) = 0;
    // The groups that hold positions, in the file's order; an index names
    // the same group for the frame's life.
    virtual int getParticleGroupsCount() = 0;
    virtual IDravoniFDPrtGroup* getParticleGroup(int index) = 0;
    virtual IDravoniFDPrtGroup* getParticleGroupByName(const char* name) = 0;
    // Frames opened with other than the default options belong to the host,
    // which deletes them; shared frames go back through deleteIQuv.
    virtual ~IQuv() = default;
};

// 0x31000: version 3.10.00.
QUV_EXPORT unsigned int DravoniFDSDKGetVersionNumber();

// Channel mapping texts: entries "id,name;" naming the grid of a Field3D or
// OpenVDB file that fills a channel. Texts are copied into buf cut to
// bufSize - 1 characters; 1 when all fitted, 0 when cut, -1 for an index
// out of range.
QUV_EXPORT int quvComposeChannelMappingsString(char* buf, int bufSize, int* ids, const char* const* names, int count);
QUV_EXPORT int quvDecomposeChannelMappingsString(int* outId, char* outName, int nameSize, const char* mapping,
                                                 int index);
QUV_EXPORT int quvGenerateDefaultChannelMappings(char* buf, int bufSize, const char* path);
QUV_EXPORT int quvGet3rdPartyChannelName(char* buf, int bufSize, int* outFlag, const char* path, int index);

// Loads the run-time modules field3dio and openvdbio; returns the modules now
// usable (1 field3dio, 2 openvdbio). With a suffix, a module is the file
// NAME_SUFFIX.so in the first of the ';'-separated search folders that holds
// one, or, without search folders, NAME_SUFFIX.so found by the system's
// library search. With an empty suffix the search folders are not looked
// at: NAME.so is found by the system's library search. value is only stored.
// A module once loaded stays loaded: later calls report it without looking
// again. Set-up and finalizeQuvaLoader may be called from any thread, also
// while others open frames: each call runs whole, after the others, and
// waits for imports of a module's format that are under way; imports that
// begin while it waits wait for it.
QUV_EXPORT int initalizeQuvaLoader(const char* searchPaths, const char* suffix, int value);
// The same; then the library's jobs and the modules run on manager (owned by
// the host) until finalizeQuvaLoader.
QUV_EXPORT int initalizeQuvaLoader(const char* searchPaths, const char* suffix, int value,
                                   OrvoUtils::ThreadManager* manager);
QUV_EXPORT void finalizeQuvaLoader();

// Open one frame; null when it cannot be loaded (missing, damaged, replaced
// each time it was read, or particles read with it larger than the memory
// available). A pipe or device is refused at once. With the default options
// (maxVoxels -1, headerOnly false) a file already open under the same path,
// mapping and modification time gives the same frame, counted once more.
// Frames may be opened and released from several threads at once.
QUV_EXPORT IQuv* newIQuv(const char* path);
QUV_EXPORT IQuv* newIQuvMaxVox(const char* path, int64_t maxVoxels, bool headerOnly);
QUV_EXPORT IQuv* newIQuvWithChannelsMapping(const char* path, const char* mapping);
QUV_EXPORT IQuv* newIQuvWithChannelsMappingMaxVox(const char* path, const char* mapping, int64_t maxVoxels,
                                                  bool headerOnly);
// Drops one count of a shared frame and destroys it at 0; null and frames
// opened with other options are ignored. Give each count back once: once a
// frame is gone its address may belong to a newer frame, whose count a call
// with the old pointer would drop.
QUV_EXPORT void deleteIQuv(IQuv* frame);

// The library's own pool, for hosts without one; owned by the caller and
// given back with destroyDefaultThreadManager. Null when it cannot be made.
QUV_EXPORT OrvoUtils::ThreadManager* createDefaultThreadManager();
// Ends the workers of a pool made by createDefaultThreadManager and frees it;
// null, and a pool the library did not make, are ignored.
QUV_EXPORT void destroyDefaultThreadManager(OrvoUtils::ThreadManager* manager);
