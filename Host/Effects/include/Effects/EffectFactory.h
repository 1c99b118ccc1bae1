#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include <boost/intrusive_ptr.hpp>

#include <FormatApi/Types.h>
#include <StreamApi/Effects.h>

namespace Vexmor::Proc {

// A seek that the resamplers of a factory are primed for. The resampling
// filter reaches over samples before the ones it makes: started cold at the
// position, its first output differs from the decode from the start, and a
// ratio whose conversion repeats only every few samples lands on another phase
// for ever. So the host reads the stream from ReadFrom on; after their next
// Clear the resamplers take what comes before the position as history, start
// converting on the phase that the decode from the start has, and the host
// hands out from the position on, the first chunk at it. That phase counts
// from where the decode from the start begins converting: its first chunk,
// which the first resampler of the factory to convert one notes (a stream the
// host starts decoding for it), else the stream's time 0.
class PrimedSeek {
public:
    // Before the stream's Seek; INT64_MIN: the next seek is not primed.
    void Prime(std::int64_t position);
    // The position, and which priming it is: each seek is primed once, so a
    // later Clear of a resampler that handed out from it primes nothing.
    struct Primed {
        std::int64_t position = INT64_MIN;
        std::uint64_t serial = 0;
    };
    Primed Current() const;
    // The first chunk's time that a resampler converts from the start; only the first counts.
    void NoteOrigin(std::int64_t time);
    // INT64_MIN: none noted.
    std::int64_t Origin() const;
    // Where the host reads from for a seek to position: far enough back for a
    // whole period of any two rates (at most one second) and the filter's
    // reach at rates of the stream's and the output's (0: unknown).
    static std::int64_t ReadFrom(std::int64_t position, int streamRate, int outputRate);
    // What the host hands on of a chunk read after the seek: nothing of one
    // that ends at or before the position (false), and of one across it the
    // samples from the position on, counted back from its end, where the next
    // chunk begins on the clock of the decode from the start; it then begins
    // at the position.
    static bool CutToPosition(IDataAudio& chunk, std::int64_t position);

private:
    // Read on the decoding threads.
    mutable std::mutex m_mutex;
    Primed m_primed;
    std::int64_t m_origin = INT64_MIN;
};

// The host's effect factory: knows IResample::CLASS_ID (libswresample).
boost::intrusive_ptr<IEffectFactory> CreateEffectFactory();
// Its resamplers convert to resampleTarget, whatever format description they are
// given; what the target leaves unset (0, SAMPLE_FMT_NONE, CHANNEL_LAYOUT_UNKNOWN)
// stays as the decoder gives it. Nothing set: chunks pass unchanged. With
// seek, they follow the seeks it is primed for.
boost::intrusive_ptr<IEffectFactory> CreateEffectFactory(const Conf::SampleInfo& resampleTarget,
                                                         std::shared_ptr<PrimedSeek> seek = nullptr);

}  // namespace Vexmor::Proc
