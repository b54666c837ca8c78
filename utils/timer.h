// Interval timing on the steady clock.
#pragma once

#include <cstdint>

namespace OrvoUtils {

class Timer {
public:
    enum Unit : int { Milliseconds = 1, Microseconds = 2, Nanoseconds = 3 };

    Timer();

    // Since start.
    int64_t elapsed(int unit) const;
    // Since the last lap (or start); the lap starts anew.
    int64_t lap(int unit);
    // Since start; start and lap start anew.
    int64_t elapsedAndRestart(int unit);

    // 3 above 999999999 ticks a second, 2 above 999999, 1 above 999, else 0.
    int resolutionClass() const;
    int64_t nanosecondsPerTick() const;
    int64_t getFrequency() const { return frequency; }

    // ticks at frequency ticks a second in the unit (0 for another unit or
    // without a frequency), without overflow for any realistic interval.
    static int64_t ticksToUnits(int64_t ticks, int64_t frequency, int unit);

private:
    int64_t frequency;
    int64_t start;
    int64_t last;
};

}  // namespace OrvoUtils
