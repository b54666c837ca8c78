// Work split by index over the engine's workers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>

#include "installer/ui/installerui.h"
#include "utils/threadmanager.h"

namespace workerjobs {

// Runs fn(i) for i in [0, n) on the workers, each index once; on the calling
// thread when there are no workers.
template <class Fn>
class IndexedJob : public OrvoUtils::MultiThreaded {
public:
    IndexedJob(size_t count, Fn& function) : n(count), fn(function) {}
    void run(std::atomic<int>*, std::atomic<int>*, int, int) override {
        for (size_t i = next++; i < n; i = next++)
            fn(i);
    }
    const char* getName() override { return "Installer files"; }

private:
    size_t n;
    Fn& fn;
    std::atomic<size_t> next{0};
};

// Lets the user interface run while the engine's thread waits for the
// workers: their part may take a while.
class WaitReporter : public OrvoUtils::ProgressReporter {
public:
    explicit WaitReporter(InstallerUI* ui) : ui(ui) {}
    bool canProcessEvents() override { return ui != nullptr; }
    void processEvents() override { ui->processEvents(); }

private:
    InstallerUI* ui;
};

template <class Fn>
void runIndexed(OrvoUtils::ThreadManager* workers, InstallerUI* ui, size_t n, Fn fn) {
    if (n == 0)
        return;
    int threads = std::min<int>(OrvoUtils::getDefaultThreadCount(), int(std::min<size_t>(n, 64)));
    if (!workers || threads < 2) {
        for (size_t i = 0; i < n; ++i)
            fn(i);
        return;
    }
    IndexedJob<Fn> job(n, fn);
    WaitReporter reporter(ui);
    workers->run(threads, &job, &reporter, false);
}

}  // namespace workerjobs

using workerjobs::runIndexed;
