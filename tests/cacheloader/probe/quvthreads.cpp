// A host that asks the library for blocks and channels on several threads
// at once, for the tests of the memory check in a memory control group. It
// loads the probe module (the library's objects with test entry points).
//   quvthreads blocks MEGABYTES THREADS
//     THREADS threads ask at once for a block of MEGABYTES each, made as
//     the library makes its arrays and left unfilled; then one block made
//     is filled and one more asked for; then all are freed and THREADS
//     threads ask at once again. Prints "made N", "after one was filled:
//     made N" and "after all were freed: made N".
//   quvthreads channels FILE:CHANNEL[,CHANNEL...][+FILE:CHANNEL...]...
//     opens each FILE once, then one thread per argument asks at once for
//     its channels in turn, those of the files joined by + one file after
//     the other; prints "FILE:CHANNEL decoded" or "FILE:CHANNEL refused"
//     for each. A channel decoded stays until the end.
// Exit status 0, or 2 for bad arguments or a probe that cannot be loaded.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cacheloader/quvloader.h"

namespace {

void* probe = nullptr;

template <typename F>
F symbol(const char* name) {
    void* address = dlsym(probe, name);
    if (!address) {
        std::fprintf(stderr, "quvthreads: the probe lacks %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<F>(address);
}

// Runs body(i) on n threads that start it together.
void atOnce(int n, const std::function<void(int)>& body) {
    std::atomic<int> waiting{n};
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            body(i);
        });
    for (std::thread& t : threads)
        t.join();
}

int blocks(long long megabytes, int threads) {
    auto make = symbol<void* (*)(long long)>("probeMakeBlock");
    auto fill = symbol<void (*)(void*, long long)>("probeFillBlock");
    auto release = symbol<void (*)(void*)>("probeFreeBlock");
    const long long bytes = megabytes << 20;
    std::vector<void*> made(threads, nullptr);
    auto count = [&] {
        int n = 0;
        for (void* b : made)
            n += b != nullptr;
        return n;
    };
    atOnce(threads, [&](int i) { made[i] = make(bytes); });
    std::printf("made %d\n", count());
    void* more = nullptr;
    for (void* b : made)
        if (b) {
            fill(b, bytes);
            more = make(bytes);
            break;
        }
    std::printf("after one was filled: made %d\n", more ? 1 : 0);
    release(more);
    for (void*& b : made) {
        release(b);
        b = nullptr;
    }
    atOnce(threads, [&](int i) { made[i] = make(bytes); });
    std::printf("after all were freed: made %d\n", count());
    for (void* b : made)
        release(b);
    return 0;
}

int channels(int argc, char** argv) {
    auto open = symbol<IQuv* (*)(const char*)>("_Z7newIQuvPKc");
    auto close = symbol<void (*)(IQuv*)>("_Z10deleteIQuvP4IQuv");
    struct Channel {
        std::string file;
        int channel;
        bool decoded;
    };
    // What each thread asks for, in turn.
    std::vector<std::vector<Channel>> asked;
    std::map<std::string, IQuv*> frames;
    for (int a = 0; a < argc; ++a) {
        const std::string arg = argv[a];
        std::vector<Channel> one;
        for (size_t part = 0; part <= arg.size();) {
            size_t partEnd = arg.find('+', part);
            if (partEnd == std::string::npos)
                partEnd = arg.size();
            const std::string files = arg.substr(part, partEnd - part);
            part = partEnd + 1;
            const size_t colon = files.rfind(':');
            if (colon == std::string::npos)
                return 2;
            const std::string file = files.substr(0, colon);
            for (size_t at = colon + 1; at <= files.size();) {
                size_t end = files.find(',', at);
                if (end == std::string::npos)
                    end = files.size();
                one.push_back({file, std::atoi(files.substr(at, end - at).c_str()), false});
                at = end + 1;
            }
            // The factory is called from one thread at a time.
            if (!frames.count(file) && !(frames[file] = open(file.c_str()))) {
                std::fprintf(stderr, "quvthreads: %s cannot be opened\n", file.c_str());
                return 2;
            }
        }
        asked.push_back(one);
    }
    atOnce(static_cast<int>(asked.size()), [&](int i) {
        for (Channel& c : asked[i])
            c.decoded = frames[c.file]->getChannel(c.channel) != nullptr;
    });
    for (const std::vector<Channel>& one : asked)
        for (const Channel& c : one)
            std::printf("%s:%d %s\n", c.file.c_str(), c.channel, c.decoded ? "decoded" : "refused");
    for (auto& f : frames)
        close(f.second);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "channels" && !(mode == "blocks" && argc == 4)) {
        std::fprintf(stderr, "usage: quvthreads blocks MEGABYTES THREADS | "
                             "channels FILE:CHANNEL[,CHANNEL...][+FILE:CHANNEL...]...\n");
        return 2;
    }
    probe = dlopen(QUVPROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!probe) {
        std::fprintf(stderr, "quvthreads: %s\n", dlerror());
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (mode == "blocks") {
        const long long megabytes = std::atoll(argv[2]);
        const int threads = std::atoi(argv[3]);
        return megabytes > 0 && threads > 0 && threads <= 64 ? blocks(megabytes, threads) : 2;
    }
    return channels(argc - 2, argv + 2);
}
