#pragma once

#include <cstdint>

#include <StreamApi/Data.h>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace Vexmor::Proc {

// Times, durations and positions are microseconds; NO_TIME means none.
constexpr std::int64_t NO_TIME = INT64_MIN;

// Where an item ends; an item without a duration ends where it starts, one
// without a time has no known end.
inline std::int64_t EndOf(const IData& data) {
    const std::int64_t time = data.GetTime();
    const std::int64_t duration = data.GetDuration();
    if (time == NO_TIME) return NO_TIME;
    if (duration == NO_TIME) return time;
    return time + duration;
}

// --- Audio: the sample clock ---
// Samples and microseconds convert to the nearest value (halves away from
// zero), the same way for chunk durations and for the clock, so that chunks
// cut from one clock follow each other to the microsecond.

// How long count samples at rate last.
inline std::int64_t SampleDuration(std::int64_t count, int rate) {
    return rate > 0 ? av_rescale(count, 1000000, rate) : 0;
}

// How many samples at rate fit into duration.
inline std::int64_t SamplesIn(std::int64_t duration, int rate) {
    return rate > 0 ? av_rescale(rate, duration, 1000000) : 0;
}

// later - earlier, saturated to the int64 range; NO_TIME when either is none.
inline std::int64_t TimeDifference(std::int64_t later, std::int64_t earlier) {
    if (later == NO_TIME || earlier == NO_TIME) return NO_TIME;
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(later, earlier, &difference)) return difference;
    return later > earlier ? INT64_MAX : INT64_MIN + 1;
}

// time + duration, saturated; NO_TIME stays none.
inline std::int64_t TimeAfter(std::int64_t time, std::int64_t duration) {
    if (time == NO_TIME) return NO_TIME;
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(time, duration, &sum) && sum != NO_TIME) return sum;
    return duration > 0 ? INT64_MAX : INT64_MIN + 1;
}

}  // namespace Vexmor::Proc
