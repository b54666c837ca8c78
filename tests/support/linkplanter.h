// Another user of a folder who, the moment a program creates a file there,
// puts a symbolic link to a victim file in its place: a program that opens
// its new file again by name would then write into the victim. The planter
// watches the folder (inotify) on a thread of its own from construction
// until destruction.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>
#include <thread>

namespace testsupport {

class LinkPlanter {
public:
    LinkPlanter(const std::string& folder, const std::string& victim)
        : folder(folder),
          victim(victim),
          watch(inotify_init1(IN_CLOEXEC)),
          stop(eventfd(0, EFD_CLOEXEC)) {
        if (watch >= 0)
            inotify_add_watch(watch, folder.c_str(), IN_CREATE);
        worker = std::thread([this] { run(); });
    }
    ~LinkPlanter() {
        const uint64_t one = 1;
        if (write(stop, &one, sizeof one) != sizeof one)
            std::terminate();
        worker.join();
        close(watch);
        close(stop);
    }
    LinkPlanter(const LinkPlanter&) = delete;
    LinkPlanter& operator=(const LinkPlanter&) = delete;

    bool watching() const { return watch >= 0 && stop >= 0; }
    // New files whose name was taken over.
    int planted() const { return count.load(); }

private:
    void run() {
        alignas(struct inotify_event) char buffer[16384];
        pollfd wait[2] = {{watch, POLLIN, 0}, {stop, POLLIN, 0}};
        while (poll(wait, 2, -1) >= 0 && !(wait[1].revents & POLLIN)) {
            const ssize_t got = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
                if (event->len == 0 || (event->mask & IN_ISDIR))
                    continue;
                const std::string path = folder + "/" + event->name;
                // The links it plants announce themselves too.
                char target[4096];
                if (readlink(path.c_str(), target, sizeof target) >= 0)
                    continue;
                if (unlink(path.c_str()) == 0 && symlink(victim.c_str(), path.c_str()) == 0)
                    count.fetch_add(1);
            }
        }
    }

    const std::string folder;
    const std::string victim;
    const int watch;
    const int stop;
    std::atomic<int> count{0};
    std::thread worker;
};

}  // namespace testsupport
