#include "Resample.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>

#include <AvGlue/AvGlue.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <DataApi/SampleClock.h>
#include <DataApi/TimeArithmetic.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace Vexmor::Proc::Effects {
namespace {

struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

// Owns the layout for the duration of one context setup.
class ChannelLayoutHolder {
public:
    explicit ChannelLayoutHolder(const Conf::SampleInfo& info) {
        const auto mask = ChannelLayoutFFMPEGFromVexmor(info.layout);
        if (mask == 0 || av_channel_layout_from_mask(&m_layout, mask) < 0) {
            av_channel_layout_default(&m_layout, info.channels);
        }
    }
    ChannelLayoutHolder(const ChannelLayoutHolder&) = delete;
    ChannelLayoutHolder& operator=(const ChannelLayoutHolder&) = delete;
    ~ChannelLayoutHolder() { av_channel_layout_uninit(&m_layout); }
    AVChannelLayout* Get() { return &m_layout; }

private:
    AVChannelLayout m_layout{};
};

std::string Describe(const Conf::SampleInfo& info) {
    return std::to_string(info.sampleRate) + " Hz, format " + std::to_string(static_cast<int>(info.format)) + ", " +
           std::to_string(info.channels) + " channels";
}

// Counts samples from a start time: the time after n samples is computed from the
// whole count, so chunks stamped from it follow each other to the microsecond.
class SampleClock {
public:
    bool Started() const { return m_start != INT64_MIN; }

    void Restart(std::int64_t time, int rate) {
        m_start = time;
        m_rate = rate;
        m_samples = 0;
    }

    // Goes on from where the clock stands, counting at another rate.
    void ChangeRate(int rate) { Restart(Now(), rate); }

    void Stop() { Restart(INT64_MIN, 0); }

    void Advance(std::int64_t count) { m_samples += count; }

    std::int64_t Now() const {
        if (!Started() || m_rate <= 0) return m_start;
        return TimeAfter(m_start, SampleDuration(m_samples, m_rate));
    }

private:
    std::int64_t m_start = INT64_MIN;
    std::int64_t m_samples = 0;
    int m_rate = 0;
};

// Multiples of step (positive) at or below, and at or above, value.
std::int64_t MultipleAtOrBelow(std::int64_t value, std::int64_t step) {
    const std::int64_t quotient = value / step;
    return (value % step < 0 ? quotient - 1 : quotient) * step;
}

std::int64_t MultipleAtOrAbove(std::int64_t value, std::int64_t step) { return -MultipleAtOrBelow(-value, step); }

int CheckedSamples(std::int64_t count) {
    if (count < 0 || count > INT_MAX) VEXMOR_HOST_THROW("Resample: cannot size the output of the conversion");
    return static_cast<int>(count);
}

// Converts chunks to the target format: the description's, or a fixed one
// that the host asked for. The target's missing parts follow the input, and a
// chunk already in the target format passes unchanged.
class Resample final : public IResample {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    Resample() = default;
    Resample(const Conf::SampleInfo& fixedTarget, std::shared_ptr<PrimedSeek> seek)
        : m_target(fixedTarget), m_targetFixed(true), m_seek(std::move(seek)) {}

    void SetFormatCodec(const boost::intrusive_ptr<const Conf::IFormatCodecAudio>& format) override {
        if (m_targetFixed) return;
        const Conf::SampleInfo target = format ? format->GetSampleInfo() : Conf::SampleInfo();
        std::lock_guard<std::mutex> lock(m_targetMutex);
        m_target = target;
    }

    void Clear() override {
        m_inputOffset = 0;
        m_swr.reset();
        m_tail.reset();
        m_outputClock.Stop();
        m_inputEnd = INT64_MIN;
        TakePrimedSeek();
    }

    void Process(boost::intrusive_ptr<IDataAudio>& chunk) override {
        if (!chunk) {
            chunk = Stamp(Drain());
            EndAtInputEnd(chunk);
            return;
        }
        const Conf::SampleInfo input = chunk->GetSampleInfo();
        const Conf::SampleInfo output = OutputFor(input);
        // Nothing held and nothing to change: the chunk, its time and duration stay as they are.
        if (!m_swr && output == input) {
            if (chunk->GetSampleCount() == 0) chunk.reset();
            return;
        }
        if (!m_swr && !m_converted && m_primedPosition == INT64_MIN) NoteOrigin(chunk->GetTime());
        if (!m_swr || input != m_input || output != m_output) Configure(input, output);
        if (m_primedPosition != INT64_MIN && StartOnTheSequentialPhase(chunk)) return;

        const std::int64_t time = OnTheSequentialGrid(chunk->GetTime());
        if (time != INT64_MIN && !ContinuesOutput(time)) RestartClock(time);
        chunk = ConvertedOnTheClock(*chunk);
    }

private:
    // The target's missing parts are taken from the input.
    Conf::SampleInfo OutputFor(const Conf::SampleInfo& input) const {
        Conf::SampleInfo output;
        const Conf::SampleInfo target = Target();
        output.sampleRate = target.sampleRate > 0 ? target.sampleRate : input.sampleRate;
        output.format = target.format != SAMPLE_FMT_NONE ? target.format : input.format;
        const bool targetLayout = target.layout != CHANNEL_LAYOUT_UNKNOWN && target.channels > 0;
        output.layout = targetLayout ? target.layout : input.layout;
        output.channels = targetLayout ? target.channels : input.channels;
        // A chunk holds at most MAX_PLANES planes: more channels go in the packed form.
        if (output.PlaneCount() > AudioBuffer::MAX_PLANES) {
            const AVSampleFormat packed = av_get_packed_sample_fmt(SampleFormatFFMPEGFromVexmor(output.format));
            output.format = SampleFormatVexmorFromFFMPEG(packed);
        }
        return output;
    }

    void Configure(const Conf::SampleInfo& input, const Conf::SampleInfo& output) {
        // History that reaches a change of format holds where the decode from
        // the start began this conversion: it begins here too.
        if (m_swr && m_primedPosition != INT64_MIN) StartCold();
        // Samples still held for the previous input are given out with the next chunk when
        // the output stays the same, so a format change loses nothing.
        boost::intrusive_ptr<IDataAudio> tail = (m_swr && output == m_output) ? Drain() : nullptr;
        m_swr.reset();
        m_tail = tail;

        const AVSampleFormat inFormat = SampleFormatFFMPEGFromVexmor(input.format);
        const AVSampleFormat outFormat = SampleFormatFFMPEGFromVexmor(output.format);
        if (inFormat == AV_SAMPLE_FMT_NONE || outFormat == AV_SAMPLE_FMT_NONE || input.sampleRate <= 0 ||
            output.sampleRate <= 0 || input.channels <= 0 || output.channels <= 0) {
            VEXMOR_HOST_THROW("Resample: cannot convert from " + Describe(input) + " to " + Describe(output));
        }
        ChannelLayoutHolder inLayout(input);
        ChannelLayoutHolder outLayout(output);
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, outLayout.Get(), outFormat, output.sampleRate, inLayout.Get(), inFormat,
                                input.sampleRate, 0, nullptr) < 0) {
            swr_free(&raw);
            VEXMOR_HOST_THROW("Resample: cannot convert from " + Describe(input) + " to " + Describe(output));
        }
        SwrPtr context(raw);
        if (swr_init(context.get()) < 0) {
            VEXMOR_HOST_THROW("Resample: cannot convert from " + Describe(input) + " to " + Describe(output));
        }
        m_swr = std::move(context);
        m_input = input;
        m_output = output;
        m_convertedIn = 0;
        m_convertedOut = 0;
        // The output goes on from where it stands, counting at the new rate.
        m_outputClock.ChangeRate(output.sampleRate);
    }

    // How long before the next input sample the oldest sample held lies: the
    // context's delay and any tail carried over a format change.
    std::int64_t HeldDuration() const {
        const int tailCount = m_tail ? m_tail->GetSampleCount() : 0;
        return swr_get_delay(m_swr.get(), 1000000) + SampleDuration(tailCount, m_output.sampleRate);
    }

    // Rounding slack between input times and the output clock: a sample on each
    // side (a drained conversion rounds up to whole output samples, an input
    // chunk may be cut inside a sample) and the microsecond.
    std::int64_t Slack() const {
        return SampleDuration(1, m_input.sampleRate) + SampleDuration(1, m_output.sampleRate) + 1;
    }

    // An input time where the decode from the start has it: after a primed
    // seek the decoder counts its samples from the position, which may lie
    // between two of them, so that a later restart of the clock (a chained
    // link of another rate) is judged and placed as from the start.
    std::int64_t OnTheSequentialGrid(std::int64_t time) const {
        return time == INT64_MIN ? time : TimeDifference(time, m_inputOffset);
    }

    // Whether a chunk at time continues what the output clock has counted so far;
    // not after a seek, a jump in the input's times, or rounding that adds up.
    bool ContinuesOutput(std::int64_t time) const {
        if (!m_outputClock.Started()) return false;
        return TimeDistance(time, TimeAfter(m_outputClock.Now(), HeldDuration())) <= Slack();
    }

    // The first sample given out from now is the oldest one held.
    void RestartClock(std::int64_t time) {
        m_outputClock.Restart(TimeDifference(time, HeldDuration()), m_output.sampleRate);
    }

    // The input's own word on where it ends (a last chunk may be cut short of its
    // samples), else its samples.
    void NoteInputEnd(const IDataAudio& chunk) {
        const std::int64_t time = chunk.GetTime() != INT64_MIN ? chunk.GetTime() : m_inputEnd;
        if (time == INT64_MIN) return;
        const std::int64_t duration = chunk.GetDuration() > 0
                                          ? chunk.GetDuration()
                                          : SampleDuration(chunk.GetSampleCount(), m_input.sampleRate);
        m_inputEnd = TimeAfter(time, duration);
    }

    bool HoldsSamples() const { return m_tail || (m_swr && swr_get_delay(m_swr.get(), 1000000) > 0); }

    // With nothing held (flushed, or a conversion without resampling) the output
    // ends where the input ended: its sample count rounds to a whole sample, the
    // input's last chunk may be cut short, and the last chunk takes up the difference.
    void EndAtInputEnd(const boost::intrusive_ptr<IDataAudio>& last) {
        if (!last || last->GetTime() == INT64_MIN || m_inputEnd == INT64_MIN) return;
        const std::int64_t end = TimeAfter(last->GetTime(), last->GetDuration());
        if (end == NO_TIME || m_inputEnd <= last->GetTime()) return;
        if (TimeDistance(m_inputEnd, end) > Slack()) {
            CutPastTheSequentialEnd(*last, end);
            return;
        }
        last->SetDuration(TimeDifference(m_inputEnd, last->GetTime()));
        m_outputClock.Restart(m_inputEnd, m_output.sampleRate);
    }

    // After a primed seek the decoder's clock runs off the grid of the output
    // clock, and it fills that offset at the end to reach its window's end:
    // on the grid that filler lies past the end, where the decode from the
    // start gives nothing. The samples past the input's end go.
    void CutPastTheSequentialEnd(IDataAudio& last, std::int64_t end) {
        const std::int64_t past = TimeDifference(end, m_inputEnd);
        if (m_inputOffset == 0 || past <= 0 || past > TimeAfter(Slack(), std::abs(m_inputOffset))) return;
        const std::int64_t kept = SamplesIn(TimeDifference(m_inputEnd, last.GetTime()), m_output.sampleRate);
        if (kept <= 0 || kept >= last.GetSampleCount()) return;
        last.SetSampleCount(static_cast<int>(kept));
        last.SetDuration(TimeDifference(m_inputEnd, last.GetTime()));
        m_outputClock.Restart(m_inputEnd, m_output.sampleRate);
    }

    int FilterSpan() const { return Effects::FilterSpan(m_input.sampleRate, m_output.sampleRate); }

    void NoteOrigin(std::int64_t time) {
        m_converted = true;
        if (m_seek && time != INT64_MIN) m_seek->NoteOrigin(time);
    }

    // A seek primed since the last one this resampler started on: its position.
    void TakePrimedSeek() {
        m_primedPosition = INT64_MIN;
        m_phaseStart = INT64_MIN;
        if (!m_seek) return;
        const PrimedSeek::Primed primed = m_seek->Current();
        if (primed.position == INT64_MIN || primed.serial == m_servedSeek) return;
        m_primedPosition = primed.position;
        m_primedSerial = primed.serial;
    }

    void StartCold() {
        m_primedPosition = INT64_MIN;
        m_servedSeek = m_primedSerial;
    }

    // After a primed seek the conversion starts on an input sample where the
    // decode from the start, converting from its origin (the stream's time 0
    // when none was noted), repeats its phase (every period of the two rates):
    // a filter's reach later it computes what it computed there, and the
    // output clock counts as it counted. The input before that sample is
    // history the filter does not need; its time passes as silence, so that
    // the output still tiles from where the stream was read (the host cuts it
    // off at the position). With too little history, or input without a time,
    // the conversion starts cold. false: the chunk is left to the plain conversion.
    bool StartOnTheSequentialPhase(boost::intrusive_ptr<IDataAudio>& chunk) {
        const std::int64_t time = chunk->GetTime();
        if (time == INT64_MIN || m_convertedIn != 0 || m_tail) {
            StartCold();
            return false;
        }
        const int in = m_input.sampleRate;
        const int out = m_output.sampleRate;
        const std::int64_t common = std::gcd(in, out);
        const std::int64_t period = in / common;
        const std::int64_t noted = m_seek->Origin();
        const std::int64_t origin = noted != INT64_MIN ? noted : 0;
        const std::int64_t first = SamplesIn(TimeDifference(time, origin), in);
        if (m_phaseStart == INT64_MIN) {
            // The first such sample: history that reaches a change of format
            // then drains as the decode from the start drains there.
            const std::int64_t start = MultipleAtOrAbove(first, period);
            if (start > SamplesIn(TimeDifference(m_primedPosition, origin), in)) {
                StartCold();
                return false;
            }
            m_phaseStart = start;
        }
        const std::int64_t outputStart = m_phaseStart / period * (out / common);
        const std::int64_t phaseTime = TimeAfter(origin, SampleDuration(outputStart, out));
        const std::int64_t from = m_outputClock.Started() ? m_outputClock.Now() : time;
        const std::int64_t skip = m_phaseStart - first;
        const int count = chunk->GetSampleCount();
        // The input jumped over the sample.
        if (skip < 0) {
            StartCold();
            return false;
        }
        if (skip >= count) {
            const std::int64_t end = skip == count ? phaseTime : TimeAfter(time, chunk->GetDuration());
            chunk = SilenceBetween(from, end);
            return true;
        }
        m_inputOffset = TimeDifference(TimeDifference(time, origin), SampleDuration(first, in));
        if (skip > 0) chunk->CutBegin(SampleDuration(skip, in));
        boost::intrusive_ptr<IDataAudio> silence = SilenceBetween(from, phaseTime);
        StartCold();
        m_outputClock.Restart(origin, out);
        m_outputClock.Advance(outputStart);
        chunk = JoinedAfterSilence(silence, ConvertedOnTheClock(*chunk));
        return true;
    }

    // The chunk converted, stamped from the output clock as it stands.
    boost::intrusive_ptr<IDataAudio> ConvertedOnTheClock(const IDataAudio& chunk) {
        const int inputCount = chunk.GetSampleCount();
        NoteInputEnd(chunk);
        const int room = CheckedSamples(swr_get_out_samples(m_swr.get(), inputCount));
        const AudioBuffer source = chunk.GetBuffer();
        m_convertedIn += inputCount;
        boost::intrusive_ptr<IDataAudio> converted =
            Stamp(Convert(const_cast<const std::uint8_t**>(source.data), inputCount, room));
        if (!HoldsSamples()) EndAtInputEnd(converted);
        return converted;
    }

    // Silence from one time to another on the output clock, which then stands at the later.
    boost::intrusive_ptr<IDataAudio> SilenceBetween(std::int64_t from, std::int64_t to) {
        const int out = m_output.sampleRate;
        m_outputClock.Restart(std::max(from, to), out);
        const std::int64_t samples = SamplesIn(TimeDifference(to, from), out);
        if (samples <= 0) return nullptr;
        boost::intrusive_ptr<IDataAudio> silence = DataAudioFF::CreateBySampleCount(m_output, CheckedSamples(samples));
        silence->SetSilence();
        silence->SetTime(from);
        silence->SetDuration(TimeDifference(to, from));
        return silence;
    }

    // The silence, then the converted samples, as one chunk ending where they end.
    boost::intrusive_ptr<IDataAudio> JoinedAfterSilence(const boost::intrusive_ptr<IDataAudio>& silence,
                                                        const boost::intrusive_ptr<IDataAudio>& converted) const {
        if (!silence) return converted;
        if (!converted) return silence;
        const std::int64_t end = TimeAfter(converted->GetTime(), converted->GetDuration());
        boost::intrusive_ptr<IDataAudio> joined = Joined({silence, converted}, 0);
        joined->SetTime(silence->GetTime());
        joined->SetDuration(TimeDifference(end, silence->GetTime()));
        return joined;
    }

    bool IsShortOfTheFilter() const {
        return m_input.sampleRate != m_output.sampleRate && m_convertedIn < FilterSpan();
    }

    // Everything the context still holds, as one chunk; the context is then spent.
    boost::intrusive_ptr<IDataAudio> Drain() {
        if (!m_swr) return nullptr;
        if (IsShortOfTheFilter()) return DrainWithSilenceAfter();
        const int room = CheckedSamples(swr_get_out_samples(m_swr.get(), 0));
        boost::intrusive_ptr<IDataAudio> tail = Convert(nullptr, 0, room);
        m_swr.reset();
        return tail;
    }

    // Silence after a short input carries the filter over its last samples; the
    // output is cut where the input's samples end at the output rate.
    boost::intrusive_ptr<IDataAudio> DrainWithSilenceAfter() {
        const std::int64_t expected = av_rescale(m_convertedIn, m_output.sampleRate, m_input.sampleRate);
        // In pieces, so that what comes out past the end stays small.
        const int padding = std::max(1, FilterSpan() / 4);
        const boost::intrusive_ptr<IDataAudio> silence = DataAudioFF::CreateBySampleCount(m_input, padding);
        silence->SetSilence();
        const AudioBuffer source = silence->GetBuffer();
        std::vector<boost::intrusive_ptr<IDataAudio>> parts;
        constexpr int MOST_ROUNDS = 16;
        for (int round = 0; round < MOST_ROUNDS && (m_convertedOut < expected || m_tail); ++round) {
            const int room = CheckedSamples(swr_get_out_samples(m_swr.get(), padding));
            if (auto part = Convert(const_cast<const std::uint8_t**>(source.data), padding, room)) {
                parts.push_back(part);
            }
        }
        m_swr.reset();
        const std::int64_t past = std::max<std::int64_t>(0, m_convertedOut - expected);
        return Joined(parts, past);
    }

    // The parts as one chunk, without its last samples past the end.
    boost::intrusive_ptr<IDataAudio> Joined(const std::vector<boost::intrusive_ptr<IDataAudio>>& parts,
                                            std::int64_t pastEnd) const {
        std::int64_t total = 0;
        for (const auto& part : parts) total += part->GetSampleCount();
        const int kept = CheckedSamples(total - std::min(total, pastEnd));
        if (kept == 0) return nullptr;
        boost::intrusive_ptr<IDataAudio> joined = DataAudioFF::CreateBySampleCount(m_output, kept);
        const AudioBuffer target = joined->GetBuffer();
        const std::size_t planeSample = static_cast<std::size_t>(m_output.BytesPerPlaneSample());
        std::size_t at = 0;
        for (const auto& part : parts) {
            const auto count = std::min<std::size_t>(static_cast<std::size_t>(part->GetSampleCount()), kept - at);
            for (int plane = 0; plane < m_output.PlaneCount(); ++plane) {
                std::memcpy(target.data[plane] + at * planeSample, part->GetBuffer().data[plane], count * planeSample);
            }
            at += count;
        }
        return joined;
    }

    // Converts count input samples into a new chunk, after any tail kept from a format change.
    boost::intrusive_ptr<IDataAudio> Convert(const std::uint8_t** input, int count, int room) {
        boost::intrusive_ptr<IDataAudio> tail = std::move(m_tail);
        const int tailCount = tail ? tail->GetSampleCount() : 0;
        boost::intrusive_ptr<IDataAudio> out = DataAudioFF::CreateBySampleCount(m_output, tailCount + room);
        const AudioBuffer target = out->GetBuffer();
        const int planeSample = m_output.BytesPerPlaneSample();
        std::uint8_t* planes[AudioBuffer::MAX_PLANES] = {};
        for (int plane = 0; plane < m_output.PlaneCount(); ++plane) {
            if (tailCount > 0) {
                std::memcpy(target.data[plane], tail->GetBuffer().data[plane],
                            static_cast<std::size_t>(tailCount) * planeSample);
            }
            planes[plane] = target.data[plane] + static_cast<std::ptrdiff_t>(tailCount) * planeSample;
        }
        const int produced = room > 0 || input ? swr_convert(m_swr.get(), planes, room, input, count) : 0;
        if (produced < 0) VEXMOR_HOST_THROW("Resample: conversion failed from " + Describe(m_input));
        m_convertedOut += produced;
        const int total = tailCount + produced;
        if (total == 0) return nullptr;
        out->SetSampleCount(total);
        return out;
    }

    // Times come from the output's sample clock, and each duration reaches the
    // next chunk's time, so chunks follow each other to the microsecond.
    boost::intrusive_ptr<IDataAudio> Stamp(boost::intrusive_ptr<IDataAudio> chunk) {
        if (!chunk) return chunk;
        const std::int64_t time = m_outputClock.Now();
        chunk->SetTime(time);
        m_outputClock.Advance(chunk->GetSampleCount());
        if (time != INT64_MIN) chunk->SetDuration(TimeDifference(m_outputClock.Now(), time));
        return chunk;
    }

    Conf::SampleInfo Target() const {
        std::lock_guard<std::mutex> lock(m_targetMutex);
        return m_target;
    }

    // The stream's description may be asked for while another thread converts.
    mutable std::mutex m_targetMutex;
    Conf::SampleInfo m_target;
    bool m_targetFixed = false;
    const std::shared_ptr<PrimedSeek> m_seek;
    // The primed position until the conversion starts; INT64_MIN: none.
    std::int64_t m_primedPosition = INT64_MIN;
    // The input sample (counted from the origin) the conversion starts on.
    std::int64_t m_phaseStart = INT64_MIN;
    // How far the input's times lie from the decode from the start's since a primed seek.
    std::int64_t m_inputOffset = 0;
    std::uint64_t m_primedSerial = 0;
    // Whether a conversion ran before any primed seek.
    bool m_converted = false;
    std::uint64_t m_servedSeek = 0;
    Conf::SampleInfo m_input;
    Conf::SampleInfo m_output;
    SwrPtr m_swr;
    boost::intrusive_ptr<IDataAudio> m_tail;
    SampleClock m_outputClock;
    std::int64_t m_inputEnd = INT64_MIN;
    // Samples the current context took and gave.
    std::int64_t m_convertedIn = 0;
    std::int64_t m_convertedOut = 0;
};

}  // namespace

boost::intrusive_ptr<IResample> CreateResample() { return new Resample(); }

boost::intrusive_ptr<IResample> CreateResample(const Conf::SampleInfo& target, std::shared_ptr<PrimedSeek> seek) {
    return new Resample(target, std::move(seek));
}

int FilterSpan(int inputRate, int outputRate) {
    constexpr int FILTER_SAMPLES = 64;
    constexpr int MOST = 1 << 16;
    if (inputRate <= 0 || outputRate <= 0) return FILTER_SAMPLES;
    const std::int64_t ratio = (std::int64_t{inputRate} + outputRate - 1) / outputRate;
    return static_cast<int>(std::min<std::int64_t>(MOST, FILTER_SAMPLES * std::max<std::int64_t>(1, ratio)));
}

}  // namespace Vexmor::Proc::Effects

namespace Vexmor::Proc {

void PrimedSeek::Prime(std::int64_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_primed.position = position;
    ++m_primed.serial;
}

PrimedSeek::Primed PrimedSeek::Current() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_primed;
}

void PrimedSeek::NoteOrigin(std::int64_t time) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_origin == INT64_MIN) m_origin = time;
}

std::int64_t PrimedSeek::Origin() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_origin;
}

std::int64_t PrimedSeek::ReadFrom(std::int64_t position, int streamRate, int outputRate) {
    if (position == INT64_MIN) return position;
    // Any two whole rates repeat their phase within a second (the period is
    // the input rate over their greatest common divisor).
    constexpr std::int64_t LONGEST_PERIOD = 1000000;
    const int slower = std::min(streamRate > 0 ? streamRate : outputRate, outputRate > 0 ? outputRate : streamRate);
    const std::int64_t reach = slower > 0 ? SampleDuration(Effects::FilterSpan(slower, slower), slower) : 0;
    return std::max<std::int64_t>(0, TimeDifference(position, LONGEST_PERIOD + reach));
}

bool PrimedSeek::CutToPosition(IDataAudio& chunk, std::int64_t position) {
    const std::int64_t time = chunk.GetTime();
    if (time == INT64_MIN || position == INT64_MIN || time >= position) return true;
    const std::int64_t end = TimeAfter(time, chunk.GetDuration());
    if (end <= position) return false;
    const int rate = chunk.GetSampleInfo().sampleRate;
    const std::int64_t kept = std::min<std::int64_t>(SamplesIn(TimeDifference(end, position), rate), chunk.GetSampleCount());
    if (kept <= 0) return false;
    chunk.CutBegin(SampleDuration(chunk.GetSampleCount() - kept, rate));
    chunk.SetTime(position);
    chunk.SetDuration(TimeDifference(end, position));
    return true;
}

}  // namespace Vexmor::Proc
