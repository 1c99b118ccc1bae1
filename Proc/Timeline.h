#pragma once

#include <cstdint>

#include <StreamApi/Data.h>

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

}  // namespace Vexmor::Proc
