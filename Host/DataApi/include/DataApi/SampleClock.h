#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace Vexmor::Proc {

// The sample clock, shared by the decoder, audio chunks and the resampler:
// samples and microseconds convert to the nearest value (halves away from
// zero), the same way for chunk durations and for the clock, so that chunks
// cut from one clock follow each other to the microsecond.

// How long count samples at rate last.
inline std::int64_t SampleDuration(std::int64_t count, int rate) {
    return rate > 0 ? av_rescale(count, 1000000, rate) : 0;
}

// How many samples at rate fit into duration.
inline std::int64_t SamplesIn(std::int64_t duration, int rate) {
    // av_rescale takes a negative value only as its first argument.
    return rate > 0 ? av_rescale(duration, rate, 1000000) : 0;
}

}  // namespace Vexmor::Proc
