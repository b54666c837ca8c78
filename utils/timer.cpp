/*
 * Measures intervals from the platform's monotonic nanosecond clock, so frequency is fixed at one
 * billion ticks a second. elapsed counts from start, lap counts from last, and elapsedAndRestart
 * resets both. Each result passes through ticksToUnits.
 */
#include "utils/timer.h"

#include "platform/system.h"

namespace OrvoUtils {

Timer::Timer() : frequency(1000000000), start(platform::monotonicNanoseconds()), last(start) {}

// For example, 2,500,000,000 ticks at 1,000,000,000 a second in Milliseconds gives 2 * 1000 +
// 500,000,000 * 1000 / 1,000,000,000 = 2500.
int64_t Timer::ticksToUnits(int64_t ticks, int64_t frequency, int unit) {
    int64_t scale;
    switch (unit) {
    case Milliseconds:
        scale = 1000;
        break;
    case Microseconds:
        scale = 1000000;
        break;
    case Nanoseconds:
        scale = 1000000000;
        break;
    default:
        return 0;
    }
    if (frequency <= 0)
        return 0;
    // Whole seconds and the rest apart: ticks * scale alone overflows after
    // nine seconds in nanoseconds.
    return ticks / frequency * scale + ticks % frequency * scale / frequency;
}

int64_t Timer::elapsed(int unit) const {
    return ticksToUnits(platform::monotonicNanoseconds() - start, frequency, unit);
}

int64_t Timer::lap(int unit) {
    int64_t now = platform::monotonicNanoseconds();
    int64_t result = ticksToUnits(now - last, frequency, unit);
    last = now;
    return result;
}

int64_t Timer::elapsedAndRestart(int unit) {
    int64_t now = platform::monotonicNanoseconds();
    int64_t result = ticksToUnits(now - start, frequency, unit);
    // Moving last as well keeps the next lap from measuring across the restart.
    start = last = now;
    return result;
}

int Timer::resolutionClass() const {
    // With the fixed nanosecond frequency this is always class 3, and nanosecondsPerTick is 1.
    if (frequency > 999999999)
        return 3;
    if (frequency > 999999)
        return 2;
    if (frequency > 999)
        return 1;
    return 0;
}

int64_t Timer::nanosecondsPerTick() const { return frequency > 0 ? 1000000000 / frequency : 0; }

}  // namespace OrvoUtils
