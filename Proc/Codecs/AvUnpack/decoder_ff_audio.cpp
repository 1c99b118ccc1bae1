#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <glog/logging.h>

#include <AvGlue/AvGlue.h>
#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <Exceptions.h>
#include <NamesApi/ImplNames.h>
#include <Timeline.h>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/samplefmt.h>
}

namespace Vexmor::Proc::Codec {
namespace {

// The layout a stream gets when its codec names only the channel count.
std::uint64_t DefaultLayout(int channels) {
    switch (channels) {
    case 1: return AV_CH_LAYOUT_MONO;
    case 2: return AV_CH_LAYOUT_STEREO;
    case 3: return AV_CH_LAYOUT_2_1;
    case 4: return AV_CH_LAYOUT_3POINT1;
    case 5: return AV_CH_LAYOUT_5POINT0;
    case 6: return AV_CH_LAYOUT_5POINT1;
    case 7: return AV_CH_LAYOUT_6POINT0;
    case 8: return AV_CH_LAYOUT_7POINT1;
    default: return 0;
    }
}

std::uint64_t NativeMask(const AVChannelLayout& layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

void SetLayout(AVChannelLayout& layout, std::uint64_t mask) {
    av_channel_layout_uninit(&layout);
    if (av_channel_layout_from_mask(&layout, mask) < 0) throw std::bad_alloc();
}

int PlaneSampleSize(int format, int channels) {
    const auto sampleFormat = static_cast<AVSampleFormat>(format);
    const int bytes = av_get_bytes_per_sample(sampleFormat);
    return av_sample_fmt_is_planar(sampleFormat) ? bytes : bytes * channels;
}

// The samples the container asks the codec to discard at the front of the packet (priming).
std::int64_t SkippedSamples(const AVPacket& packet) {
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
    return data && size >= 4 ? AV_RL32(data) : 0;
}

// How much later than its packet a frame begins because the codec dropped the
// packet's leading samples itself (priming, or pre-roll again after a flush):
// libavcodec moves the frame's time past them. 0 where the frame's time tells
// nothing reliable: none, not after the packet's, or beyond the packet's length.
std::int64_t DecoderLead(const AVFrame& frame, const AVPacket& packet, const AVCodecContext& codec) {
    const std::int64_t frameTime = frame.pts != AV_NOPTS_VALUE ? frame.pts : frame.best_effort_timestamp;
    const std::int64_t lead = TimeDifference(frameTime, packet.pts);
    if (lead == NO_TIME || lead <= 0) return 0;
    const AVRational timeBase = codec.pkt_timebase;
    if (timeBase.num <= 0 || timeBase.den <= 0) return 0;
    std::int64_t length = packet.duration;
    if (length <= 0 && codec.frame_size > 0 && codec.sample_rate > 0) {
        length = av_rescale_q(codec.frame_size, AVRational{1, codec.sample_rate}, timeBase);
    }
    if (lead > length) return 0;
    return av_rescale_q(lead, timeBase, AVRational{1, 1000000});
}

// How many samples a codec decodes after a flush before its output equals the
// decode from the start: the stream's own pre-roll where it names one, else
// what the codec's state spans.
std::int64_t PrerollSamples(const AVCodecContext& codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
    std::int64_t samples = 0;
    switch (codec.codec_id) {
    // Opus converges within 80 ms.
    case AV_CODEC_ID_OPUS: samples = av_rescale(80, codec.sample_rate, 1000); break;
    // The first packet after a flush only primes the overlap; a packet spans
    // at most half of Vorbis's largest block.
    case AV_CODEC_ID_VORBIS: samples = 4096; break;
    // The bit reservoir reaches 511 bytes back, several frames at low rates.
    case AV_CODEC_ID_MP3: samples = 8 * 1152; break;
    default:
        // Lossless codecs keep no state across packets that a flush loses.
        if (descriptor && (descriptor->props & (AV_CODEC_PROP_LOSSLESS | AV_CODEC_PROP_LOSSY)) == AV_CODEC_PROP_LOSSLESS) break;
        // A frame fills the transform's overlap, another is to spare.
        samples = 2 * std::max(codec.frame_size, 1024);
        break;
    }
    return std::max<std::int64_t>(samples, codec.seek_preroll);
}

[[noreturn]] void ThrowDecoderError(const char* description) {
    THROW_EXCEPTION(DecoderException() << TagDescription(description));
}

}  // namespace

DecoderFFMPEGAudio::DecoderFFMPEGAudio(const boost::intrusive_ptr<IEffectFactory>& effectFactory)
    : DecoderFFMPEG(PacketTimes::StreamTimeBase), m_frame(MakeFrame()) {
    if (effectFactory) {
        m_resample = boost::dynamic_pointer_cast<IResample>(
            effectFactory->CreateAudioEffect(IResample::CLASS_ID, ImplNames::DEFAULT));
    }
    if (!m_resample) ThrowDecoderError("Can't create resample object.");
}

DecoderFFMPEGAudio::~DecoderFFMPEGAudio() {
    m_fifos.reset();
    m_resample.reset();
}

void DecoderFFMPEGAudio::PrepareContext(AVCodecContext& codec, SafeDictionary& /*options*/) {
    // Frame threads hand a packet's samples out several packets later, while
    // the clock reads each packet's time as that of its own samples.
    codec.thread_type = FF_THREAD_SLICE;
    if (m_channelLayout != 0 && NativeMask(codec.ch_layout) == 0) SetLayout(codec.ch_layout, m_channelLayout);
}

bool DecoderFFMPEGAudio::Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio const>& formatCodec) {
    m_codecId = formatCodec->GetCodecID();
    if (!DecoderFFMPEG::Open(formatCodec)) return false;
    m_outputBytes = 0;
    m_syncError = false;
    m_handedOutEnd = NO_TIME;
    m_sampleRate = m_codec->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    m_sampleFormat = m_codec->sample_fmt;
    m_baseTime = NO_TIME;
    m_planeSampleSize = PlaneSampleSize(m_sampleFormat, m_channels);
    m_resample->SetFormatCodec(formatCodec);
    if (NativeMask(m_codec->ch_layout) == 0) {
        const std::uint64_t mask = DefaultLayout(m_channels);
        if (mask == 0) {
            // The host's open failure names no reason; this line does.
            LOG(WARNING) << "Audio stream of " << m_channels << " channels without a channel layout: "
                         << "no default layout is known for that many channels";
            return false;
        }
        SetLayout(m_codec->ch_layout, mask);
    }
    m_channelLayout = NativeMask(m_codec->ch_layout);
    return m_channels > 0 && m_sampleFormat != AV_SAMPLE_FMT_NONE && m_sampleRate > 0;
}

void DecoderFFMPEGAudio::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& formatCodec) const {
    m_resample->SetFormatCodec(boost::intrusive_ptr<const Conf::IFormatCodecAudio>(formatCodec));
}

void DecoderFFMPEGAudio::Reset(std::int64_t position) {
    DecoderInternal<IDecoderAudio>::Reset(position);
    DecoderFFMPEG::Reset(position);
    ClearChunks();
}

std::int64_t DecoderFFMPEGAudio::SeekPreroll() const {
    if (!m_codec || m_codec->sample_rate <= 0) return 0;
    return SampleDuration(PrerollSamples(*m_codec), m_codec->sample_rate);
}

void DecoderFFMPEGAudio::Close() {
    DecoderFFMPEG::Close();
    ClearChunks();
}

std::string DecoderFFMPEGAudio::GetImplId() const {
    return Core::ExtractClassName("Vexmor::Proc::Codec::DecoderFFMPEGAudio::GetImplId") + " " + m_codecId;
}

void DecoderFFMPEGAudio::ClearChunks() {
    m_resample->Clear();
    m_fifos.reset();
    m_queued.clear();
    m_gathered = false;
    m_drained = false;
    m_handedOutEnd = NO_TIME;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    ReopenIfClosed();
    if (!packet) {
        GatherDrained();
        if (boost::intrusive_ptr<IDataAudio> chunk = NextChunk()) return Resampled(chunk);
        return Resampled(EndOfStreamChunk());
    }
    m_drained = false;
    if (!Gather(*packet) && m_queued.empty()) return {};
    boost::intrusive_ptr<IDataAudio> chunk = NextChunk();
    if (!chunk) return {};
    return Resampled(chunk);
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::Resampled(boost::intrusive_ptr<IDataAudio> chunk) {
    if (chunk) CommitChunk(*chunk);
    m_resample->Process(chunk);
    return chunk;
}

// --- gathering ---

int DecoderFFMPEGAudio::PlaneCount() const {
    return av_sample_fmt_is_planar(static_cast<AVSampleFormat>(m_sampleFormat)) ? m_channels : 1;
}

bool DecoderFFMPEGAudio::IsFormatKnown() const {
    return m_channels > 0 && m_sampleFormat != AV_SAMPLE_FMT_NONE && m_sampleRate > 0 && m_planeSampleSize > 0;
}

// The clock never goes back before what was handed out: a packet earlier
// than that is judged by the sync check from the handed-out end instead.
bool DecoderFFMPEGAudio::StartClockAt(std::int64_t start, std::int64_t packetTime) {
    if (m_handedOutEnd == NO_TIME || start >= m_handedOutEnd) {
        StartClock(start);
        return true;
    }
    StartClock(m_handedOutEnd);
    return AdmitPacket(packetTime);
}

void DecoderFFMPEGAudio::StartClock(std::int64_t time) {
    m_baseTime = time;
    m_outputBytes = 0;
    m_gathered = false;
}

std::int64_t DecoderFFMPEGAudio::ExpectedTime() const {
    if (m_baseTime == NO_TIME || !IsFormatKnown()) return m_baseTime;
    return TimeAfter(m_baseTime, SampleDuration(m_outputBytes / m_planeSampleSize, m_sampleRate));
}

std::int64_t DecoderFFMPEGAudio::HeldDuration() const {
    if (!m_fifos || !IsFormatKnown()) return 0;
    return SampleDuration(static_cast<std::int64_t>(m_fifos->Available() / m_planeSampleSize), m_sampleRate);
}

bool DecoderFFMPEGAudio::Gather(const IDataPacket& packet) {
    const std::int64_t time = packet.GetTime();
    SafePacket codecPacket = MakeCodecPacket(packet);
    codecPacket->dts = codecPacket->pts;
    if (!m_fifos) m_fifos = std::make_unique<PlaneFifoBank>();
    if (m_waitFirstTime || !m_gathered) {
        if (time == NO_TIME) {
            if (m_waitFirstTime) return false;
        } else {
            m_waitFirstTime = false;
            // Priming that the container names is not audio: the clock starts after it.
            const std::int64_t start = TimeAfter(time, SampleDuration(SkippedSamples(*codecPacket), m_sampleRate));
            if (!StartClockAt(start, time)) return false;
        }
    }
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(m_sampleFormat)) && m_channels > PlaneFifoBank::PLANES) {
        ThrowDecoderError("Unsupported number of channels.");
    }
    if (time != NO_TIME && m_gathered && !AdmitPacket(time)) return false;
    bool first = true;
    DecodeEvery(codecPacket.get(), m_frame.get(), [&](AVFrame& frame) {
        AdoptFrameFormat(frame);
        if (std::exchange(first, false)) StartClockAtFrame(frame, *codecPacket, time);
        GatherFrame(frame);
    });
    return true;
}

// Samples the codec dropped are no part of the stream: a clock that this
// packet started begins where the packet's first remaining sample belongs.
void DecoderFFMPEGAudio::StartClockAtFrame(const AVFrame& frame, const AVPacket& packet, std::int64_t packetTime) {
    if (m_gathered || packetTime == NO_TIME || m_outputBytes != 0 || (m_fifos && m_fifos->Available() > 0)) return;
    const std::int64_t lead = DecoderLead(frame, packet, *m_codec);
    if (lead == 0) return;
    const std::int64_t start = TimeAfter(packetTime, lead);
    // Never before what was handed out, nor before priming the container named.
    if (start > m_baseTime) StartClock(start);
}

void DecoderFFMPEGAudio::GatherDrained() {
    if (m_drained) return;
    m_drained = true;
    if (m_baseTime == NO_TIME) StartClock(m_windowStart);
    DecodeEvery(nullptr, m_frame.get(), [this](AVFrame& frame) { GatherFrame(frame); });
}

// The sync check: a packet is compared with the time at which its samples
// would follow what is gathered already.
bool DecoderFFMPEGAudio::AdmitPacket(std::int64_t time) {
    const std::int64_t diff = TimeDifference(time, TimeAfter(ExpectedTime(), HeldDuration()));
    if (diff < 0) {
        if (static_cast<double>(diff) < -static_cast<double>(SYNC_LIMIT)) {
            VLOG(11) << "Audio Decoder Sync Error: " << static_cast<double>(diff) / 1000000 << "sec @ position "
                     << static_cast<double>(time) / 1000000 << "sec\n";
            m_syncError = true;
        }
        if (m_syncError) {
            m_timeline.Count(TimelineEvent::PACKETS_DROPPED_EARLY);
            return false;
        }
    }
    m_syncError = false;
    if (static_cast<double>(diff) <= static_cast<double>(SYNC_LIMIT)) return true;
    if (diff > MAX_SILENCE) {
        // Too long a gap to fill here: the clock restarts at the packet, and
        // the stream's fillers cover the gap.
        QueueGathered();
        m_fifos->ResetAll();
        StartClock(time);
        return true;
    }
    const std::int64_t samples = SamplesIn(diff, m_sampleRate);
    m_fifos->WriteSilence(PlaneCount(), samples * m_planeSampleSize);
    m_timeline.Count(TimelineEvent::SILENCE_IN_GAPS, SampleDuration(samples, m_sampleRate));
    return true;
}

void DecoderFFMPEGAudio::AdoptFrameFormat(const AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    if (channels == m_channels && frame.sample_rate == m_sampleRate && frame.format == m_sampleFormat) return;
    if (channels <= 0) throw std::logic_error("m_codec->channels = 0");
    // What is gathered is in the old format, and the clock counts its bytes:
    // it goes out first, and the clock starts again from where it ends.
    QueueGathered();
    const std::int64_t now = ExpectedTime();
    if (channels != m_channels) {
        const std::uint64_t mask = NativeMask(frame.ch_layout);
        m_channelLayout = mask != 0 ? mask : DefaultLayout(channels);
    }
    m_channels = channels;
    m_sampleRate = frame.sample_rate;
    m_sampleFormat = frame.format;
    m_planeSampleSize = PlaneSampleSize(m_sampleFormat, m_channels);
    if (m_fifos) m_fifos->ResetAll();
    m_baseTime = now;
    m_outputBytes = 0;
}

void DecoderFFMPEGAudio::GatherFrame(AVFrame& frame) {
    AdoptFrameFormat(frame);
    if (frame.nb_samples <= 0 || !IsFormatKnown()) return;
    const int planes = PlaneCount();
    if (planes > PlaneFifoBank::PLANES) ThrowDecoderError("Unsupported number of channels.");
    const std::int64_t bytes = static_cast<std::int64_t>(m_planeSampleSize) * frame.nb_samples;
    if (frame.linesize[0] < bytes) ThrowDecoderError("Memory buffer of decoded audio is too small.");
    if (!m_fifos) m_fifos = std::make_unique<PlaneFifoBank>();
    m_fifos->WriteFrame(frame, planes, static_cast<int>(bytes));
    m_gathered = true;
}

// --- chunks ---

Conf::SampleInfo DecoderFFMPEGAudio::OutputSampleInfo() const {
    Conf::SampleInfo info;
    info.Init(SampleFormatVexmorFromFFMPEG(static_cast<AVSampleFormat>(m_sampleFormat)), m_sampleRate,
              ChannelLayoutVexmorFromFFMPEG(m_channelLayout), m_channels);
    return info;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::TakeChunk(int samples, int bytes) {
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateBySampleCount(OutputSampleInfo(), samples);
    const AudioBuffer buffer = chunk->GetBuffer();
    if (buffer.size[0] < bytes) ThrowDecoderError("Memory buffer is too small.");
    if (!m_fifos->Read(buffer.data, PlaneCount(), bytes)) ThrowDecoderError("Can't read from FIFO.");
    return chunk;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::CutChunk() {
    const int planes = PlaneCount();
    const std::int64_t maxSamples = static_cast<std::int64_t>(MAX_CHUNK_SECONDS) * m_sampleRate;
    while (m_fifos && IsFormatKnown() && m_baseTime != NO_TIME) {
        const std::size_t available = m_fifos->Available();
        if (available < static_cast<std::size_t>(m_planeSampleSize)) return {};
        // What a chunk cannot take waits in the FIFOs for the next call.
        std::int64_t samples = std::min<std::int64_t>(available / m_planeSampleSize, maxSamples);
        std::int64_t bytes = samples * m_planeSampleSize;
        const std::int64_t expected = ExpectedTime();
        const std::int64_t end = TimeAfter(expected, SampleDuration(samples, m_sampleRate));
        if (end <= m_windowStart) {
            m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, SampleDuration(samples, m_sampleRate));
            m_outputBytes += bytes;
            m_fifos->Drain(planes, static_cast<std::size_t>(bytes));
            continue;
        }
        const bool pastWindowEnd = m_windowEnd != NO_TIME && end > m_windowEnd;
        if (pastWindowEnd) {
            if (expected >= m_windowEnd) {
                m_timeline.Count(TimelineEvent::SAMPLES_AFTER_WINDOW, SampleDuration(samples, m_sampleRate));
                m_fifos->Drain(planes, static_cast<std::size_t>(bytes));
                continue;
            }
            const std::int64_t kept = SamplesIn(m_windowEnd - expected, m_sampleRate);
            m_timeline.Count(TimelineEvent::SAMPLES_AFTER_WINDOW, SampleDuration(samples - kept, m_sampleRate));
            if (kept == 0) {
                m_outputBytes += m_planeSampleSize;
                m_fifos->Drain(planes, static_cast<std::size_t>(bytes));
                continue;
            }
            samples = kept;
            bytes = samples * m_planeSampleSize;
        }
        boost::intrusive_ptr<IDataAudio> chunk = TakeChunk(static_cast<int>(samples), static_cast<int>(bytes));
        chunk->SetTime(expected);
        m_outputBytes += bytes;
        if (expected < m_windowStart) {
            const std::int64_t cut = m_windowStart - expected;
            if (SamplesIn(cut, m_sampleRate) >= samples) {
                m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, SampleDuration(samples, m_sampleRate));
                continue;
            }
            m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, cut);
            chunk->CutBegin(cut);
            // The clock goes on from the cut chunk, so that the next one follows it exactly.
            m_baseTime = m_windowStart;
            m_outputBytes = static_cast<std::int64_t>(chunk->GetSampleCount()) * m_planeSampleSize;
        }
        chunk->SetDuration((pastWindowEnd ? m_windowEnd : ExpectedTime()) - chunk->GetTime());
        return chunk;
    }
    return {};
}

void DecoderFFMPEGAudio::CommitChunk(const IDataAudio& chunk) {
    m_handedOutEnd = std::max(m_handedOutEnd, TimeAfter(chunk.GetTime(), chunk.GetDuration()));
}

void DecoderFFMPEGAudio::QueueGathered() {
    while (boost::intrusive_ptr<IDataAudio> chunk = CutChunk()) {
        CommitChunk(*chunk);
        m_queued.push_back(std::move(chunk));
    }
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::NextChunk() {
    if (m_queued.empty()) return CutChunk();
    boost::intrusive_ptr<IDataAudio> chunk = std::move(m_queued.front());
    m_queued.pop_front();
    return chunk;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::EndOfStreamChunk() {
    if (m_baseTime == NO_TIME) StartClock(m_windowStart);
    std::int64_t expected = ExpectedTime();
    if (m_windowEnd == NO_TIME || !IsFormatKnown()) return {};
    // A window that ends before it starts has nothing to fill; nor has one
    // whose last piece, stretched over the rest of a sample, reached its end.
    if (expected >= m_windowEnd || m_windowStart >= m_windowEnd) return {};
    if (m_handedOutEnd != NO_TIME && m_handedOutEnd >= m_windowEnd) return {};
    if (expected < m_windowStart) {
        StartClock(m_windowStart);
        expected = m_windowStart;
    }
    // Saturated: a window may span more than the int64 range.
    const std::int64_t left = TimeDifference(m_windowEnd, expected);
    const bool last = left < END_PIECE_LIMIT;
    const std::int64_t gap = last ? left : END_PIECE;
    const std::int64_t samples = SamplesIn(gap, m_sampleRate);
    if (samples == 0) {
        m_outputBytes += m_planeSampleSize;
        return {};
    }
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateBySampleCount(OutputSampleInfo(), static_cast<int>(samples));
    chunk->SetSilence();
    chunk->SetTime(expected);
    m_outputBytes += samples * m_planeSampleSize;
    chunk->SetDuration((last ? m_windowEnd : ExpectedTime()) - expected);
    m_timeline.Count(TimelineEvent::SILENCE_AT_END, chunk->GetDuration());
    return chunk;
}

}  // namespace Vexmor::Proc::Codec
