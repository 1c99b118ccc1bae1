#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>
#include <StreamApi/Data.h>

namespace Vexmor::Proc {

// NO_TIME and the sums and differences of times (TimeAfter, TimeDifference,
// ExactDifference, TimeDistance) are in DataApi/TimeArithmetic.h, shared with the host.

// The longest repeat of a video picture: fillers before a late first picture
// and repeats of the last one up to the window end come in pieces of at most this.
constexpr std::int64_t MAX_REPEAT_DURATION = 40000;

// Silence fills a stretch piece by piece, so that no chunk grows with the
// stretch: before a late first chunk, in a gap and up to the end alike. A
// stretch of SILENCE_PIECE_LIMIT or more goes in pieces of SILENCE_PIECE, a
// shorter one (the last piece) whole.
constexpr std::int64_t SILENCE_PIECE = 100000;
constexpr std::int64_t SILENCE_PIECE_LIMIT = 200000;

// How much of a silent stretch of length left the next piece covers.
inline std::int64_t SilencePiece(std::int64_t left) { return left >= SILENCE_PIECE_LIMIT ? SILENCE_PIECE : left; }

// A stated end this far beyond the end of the last decoded item is not
// believed: the stream ends with its data instead of filling up to it.
constexpr std::int64_t MAX_CLAIMED_END_BEYOND_DATA = 10'000'000;

// Whether a stated end lies so far beyond where the data end that it is not filled up to.
inline bool IsClaimFarBeyondData(std::int64_t claimedEnd, std::int64_t dataEnd) {
    if (claimedEnd == NO_TIME || dataEnd == NO_TIME || claimedEnd <= dataEnd) return false;
    return static_cast<std::uint64_t>(claimedEnd) - static_cast<std::uint64_t>(dataEnd) >
           static_cast<std::uint64_t>(MAX_CLAIMED_END_BEYOND_DATA);
}

// Repeats come in those pieces only over a gap of up to this much; a longer
// one (a stated end far beyond the data, a stream that starts days late) is
// covered by one repeat, so that no claim makes the work unbounded.
constexpr std::int64_t MAX_GAP_IN_PIECES = MAX_CLAIMED_END_BEYOND_DATA;

// How long count pictures at rate (pictures a second, rateNum/rateDen) last,
// rounded once to the nearest microsecond (halves away from zero): pictures
// counted on from one time keep the times their own stamps would have, where
// a picture lasts no whole number of microseconds (24 or 30000/1001 a
// second); 0 when the rate is unknown.
inline std::int64_t PicturesDuration(std::int64_t count, int rateNum, int rateDen) {
    if (rateNum <= 0 || rateDen <= 0) return 0;
    return av_rescale(count, std::int64_t{1000000} * rateDen, rateNum);
}

// Where an item ends; an item without a duration ends where it starts, one
// without a time has no known end.
inline std::int64_t EndOf(const IData& data) {
    const std::int64_t time = data.GetTime();
    const std::int64_t duration = data.GetDuration();
    if (time == NO_TIME) return NO_TIME;
    if (duration == NO_TIME) return time;
    return TimeAfter(time, duration);
}

// Whether time starts no more than tolerance after position, without overflow.
inline bool StartsWithin(std::int64_t time, std::int64_t position, std::uint64_t tolerance) {
    if (time == NO_TIME) return false;
    if (time <= position) return true;
    return static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(position) <= tolerance;
}

// Where a packet stamped at stamp begins on a sample clock that started at
// origin and advances in whole steps of step samples at rate (the frame
// grid of the decode from the start): the nearest grid point when the stamp
// lies within tolerance of it, else the stamp (a real gap keeps its time).
// Containers round stamps to the nearest tick (the tolerance), so that the
// nearest point is right while a step is longer than the tolerance; a
// shorter step falls back to the grid of single samples, which a tolerance
// of half a sample always reaches.
inline std::int64_t OnSampleGrid(std::int64_t stamp, std::int64_t origin, std::int64_t step, int rate,
                                 std::int64_t tolerance) {
    constexpr std::int64_t FAR = std::int64_t{1} << 52;
    if (stamp == NO_TIME || origin == NO_TIME || rate <= 0 || step <= 0 || TimeDistance(stamp, origin) > FAR) {
        return stamp;
    }
    if (step > 1 && tolerance >= SampleDuration(step, rate)) step = 1;
    const std::int64_t samples = SamplesIn(stamp - origin, rate);
    // The nearest whole step, halves away from zero like the conversions.
    const std::int64_t half = step / 2;
    const std::int64_t steps = samples >= 0 ? (samples + half) / step : -((-samples + half) / step);
    const std::int64_t grid = origin + SampleDuration(steps * step, rate);
    return TimeDistance(grid, stamp) <= tolerance ? grid : stamp;
}

}  // namespace Vexmor::Proc
