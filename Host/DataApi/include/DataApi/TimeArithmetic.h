#pragma once

#include <cstdint>

namespace Vexmor::Proc {

// Times, durations and positions are microseconds; NO_TIME means none.
constexpr std::int64_t NO_TIME = INT64_MIN;

// One rule for sums and differences of times and durations, shared by the
// plug-in and the host: NO_TIME when either operand is none, checked first;
// otherwise the exact result, or the nearest end of the range (INT64_MAX,
// NO_TIME + 1) where it would overflow.

// time + duration.
inline std::int64_t TimeAfter(std::int64_t time, std::int64_t duration) {
    if (time == NO_TIME || duration == NO_TIME) return NO_TIME;
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(time, duration, &sum) && sum != NO_TIME) return sum;
    return duration > 0 ? INT64_MAX : INT64_MIN + 1;
}

// later - earlier.
inline std::int64_t TimeDifference(std::int64_t later, std::int64_t earlier) {
    if (later == NO_TIME || earlier == NO_TIME) return NO_TIME;
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(later, earlier, &difference) && difference != NO_TIME) return difference;
    return later > earlier ? INT64_MAX : INT64_MIN + 1;
}

// later - earlier, or NO_TIME where it leaves the range: for placing a time
// on the timeline, where a time that cannot be placed is none, not the end.
inline std::int64_t ExactDifference(std::int64_t later, std::int64_t earlier) {
    if (later == NO_TIME || earlier == NO_TIME) return NO_TIME;
    std::int64_t difference = 0;
    if (__builtin_sub_overflow(later, earlier, &difference)) return NO_TIME;
    return difference;
}

// How far apart two times are, saturated; 0 when either is none.
inline std::int64_t TimeDistance(std::int64_t a, std::int64_t b) {
    const std::int64_t difference = TimeDifference(a, b);
    if (difference == NO_TIME) return 0;
    return difference < 0 ? -difference : difference;
}

// The earlier of two times; a time that is none gives the other.
inline std::int64_t EarlierTime(std::int64_t a, std::int64_t b) {
    if (a == NO_TIME) return b;
    if (b == NO_TIME) return a;
    return a < b ? a : b;
}

}  // namespace Vexmor::Proc
