#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <algorithm>
#include <iterator>
#include <cstring>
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

// FFmpeg's named layout for that many channels; 0 where it has none.
std::uint64_t NamedLayout(int channels) {
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    const std::uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    return mask;
}

// The layout a stream gets when its codec names only the channel count; 0
// when no layout of named channels has that many: the channels stay unordered.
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
    default: return channels > 8 ? NamedLayout(channels) : 0;
    }
}

std::uint64_t NativeMask(const AVChannelLayout& layout) {
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

void SetLayout(AVChannelLayout& layout, std::uint64_t mask) {
    av_channel_layout_uninit(&layout);
    if (av_channel_layout_from_mask(&layout, mask) < 0) throw std::bad_alloc();
}

// The FIFOs and chunks hold at most PlaneFifoBank::PLANES planes: a planar
// format of more channels is kept in its packed form.
int StorableFormat(int format, int channels) {
    const auto sampleFormat = static_cast<AVSampleFormat>(format);
    if (!av_sample_fmt_is_planar(sampleFormat) || channels <= PlaneFifoBank::PLANES) return format;
    return av_get_packed_sample_fmt(sampleFormat);
}

// A frame of more planes than can be stored becomes one of interleaved samples.
void PackTooManyPlanes(AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    const int packed = StorableFormat(frame.format, channels);
    if (packed == frame.format || frame.nb_samples <= 0) return;
    SafeFrame out = MakeFrame();
    out->format = packed;
    out->nb_samples = frame.nb_samples;
    out->sample_rate = frame.sample_rate;
    if (av_channel_layout_copy(&out->ch_layout, &frame.ch_layout) < 0 || av_frame_get_buffer(out.get(), 0) < 0 ||
        av_frame_copy_props(out.get(), &frame) < 0) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = static_cast<std::size_t>(av_get_bytes_per_sample(static_cast<AVSampleFormat>(packed)));
    for (int channel = 0; channel < channels; ++channel) {
        const std::uint8_t* plane = frame.extended_data[channel];
        std::uint8_t* to = out->data[0] + channel * bytes;
        for (int i = 0; i < frame.nb_samples; ++i) std::memcpy(to + i * channels * bytes, plane + i * bytes, bytes);
    }
    av_frame_unref(&frame);
    av_frame_move_ref(&frame, out.get());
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
    return stream_to_global(lead, timeBase);
}

// The frame length of WMA versions 1 and 2, which the sample rate fixes.
std::int64_t WmaFrameLength(AVCodecID id, int rate) {
    if (rate <= 16000) return 512;
    if (rate <= 22050 || (rate <= 32000 && id == AV_CODEC_ID_WMAV1)) return 1024;
    return 2048;
}

// How many samples back a Layer III frame's data may lie, and one frame
// more for the overlap and one to spare. A frame's main data begins up to
// 511 bytes (255 in MPEG-2 and 2.5) before its header, counted in main data
// alone: frames at the format's lowest bit rate (32 kbit/s, 8 in MPEG-2 and
// 2.5) carry the least of it after their header and side information, so
// that the most of them lie within reach (9 at 48 kHz stereo, 85 at 24 kHz
// stereo).
std::int64_t Mp3ReservoirSamples(int rate, int channels) {
    if (rate <= 0) return 0;
    const bool mpeg1 = rate >= 32000;
    const std::int64_t frameSamples = mpeg1 ? 1152 : 576;
    const std::int64_t lowestBitRate = mpeg1 ? 32000 : 8000;
    const std::int64_t frameBytes = frameSamples / 8 * lowestBitRate / rate;
    constexpr std::int64_t HEADER_BYTES = 4;
    const std::int64_t sideBytes = mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
    const std::int64_t mainBytes = std::max<std::int64_t>(frameBytes - HEADER_BYTES - sideBytes, 1);
    const std::int64_t reach = mpeg1 ? 511 : 255;
    return ((reach + mainBytes - 1) / mainBytes + 2) * frameSamples;
}

// Codecs whose state may keep a difference for good after a flush, so that
// only the decode from the stream's start gives its samples: predictors that
// integrate with no header to reset them (Yamaha, the IMA variants below; the
// QuickTime one keeps its low bits across block headers), GSM's long-term
// predictor (gain up to 1: tones kept 0.6 full scale apart after 2.5 s),
// G.726's adaptation (4.3 s before agreeing on a sweep). All of them decode
// at hundreds of times real time.
bool AgreesOnlyFromTheStart(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_GSM:
    case AV_CODEC_ID_GSM_MS:
    case AV_CODEC_ID_ADPCM_G726:
    case AV_CODEC_ID_ADPCM_G726LE:
    case AV_CODEC_ID_ADPCM_YAMAHA:
    case AV_CODEC_ID_ADPCM_IMA_QT:
    case AV_CODEC_ID_ADPCM_IMA_APM:
    case AV_CODEC_ID_ADPCM_IMA_SSI:
    case AV_CODEC_ID_ADPCM_IMA_WS:
    case AV_CODEC_ID_ADPCM_ARGO: return true;
    default: return false;
    }
}

// The longest those codecs took to agree where they did (G.726's 4.3 s), in
// microseconds: their pre-roll where reading from the start costs others.
constexpr std::int64_t LONGEST_AGREEMENT = 5'000'000;

// How many samples a codec decodes after a flush before its output equals the
// decode from the start: the stream's own pre-roll where it names one, else
// what the codec's state spans.
std::int64_t PrerollSamples(const AVCodecContext& codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
    std::int64_t samples = 0;
    switch (codec.codec_id) {
    // libavcodec's Opus state converges geometrically: 80 ms (the format's
    // advice) leave differences of up to 0.18 full scale, 400 ms under 1e-5
    // on most streams but 0.04 on a 6-channel opusenc one; 1 s agreed on all.
    case AV_CODEC_ID_OPUS: samples = av_rescale(1000, codec.sample_rate, 1000); break;
    // The first packet after a flush only primes the overlap; a packet spans
    // at most half of Vorbis's largest block.
    case AV_CODEC_ID_VORBIS: samples = 4096; break;
    case AV_CODEC_ID_MP3: samples = Mp3ReservoirSamples(codec.sample_rate, codec.ch_layout.nb_channels); break;
    // A frame may begin in the packet before, and is lost after a flush; the
    // next one then fills the overlap, and a third is to spare.
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: samples = 3 * WmaFrameLength(codec.codec_id, codec.sample_rate); break;
    // Its predictors leak: they agreed within 0.54 s on tones, sweeps and noise.
    case AV_CODEC_ID_ADPCM_G722: samples = codec.sample_rate; break;
    // Its excitation and filter memories came within 1e-2 after 0.65-1.56 s
    // (speexenc's and GStreamer's); sample for sample on some sounds never.
    case AV_CODEC_ID_SPEEX: samples = 2 * std::int64_t{codec.sample_rate}; break;
    default:
        // Lossless codecs keep no state across packets that a flush loses.
        if (descriptor && (descriptor->props & (AV_CODEC_PROP_LOSSLESS | AV_CODEC_PROP_LOSSY)) == AV_CODEC_PROP_LOSSLESS) break;
        // A frame fills the transform's overlap, another is to spare.
        samples = 2 * std::max(codec.frame_size, 1024);
        break;
    }
    return std::max<std::int64_t>(samples, codec.seek_preroll);
}

// Frame threads decode every packet as it comes, also one that the timeline
// rules then drop unheard: that changes nothing only where each packet
// decodes by itself.
bool MayUseFrameThreads(AVCodecID id) {
    // FLAC decodes a packet faster than a thread takes it over: 44.1 kHz
    // stereo, 48 kHz mono or 6 channels and 96 kHz 24-bit streams took
    // 1.2-1.3x the wall time and 1.4x the CPU on frame threads, on 8 cores
    // and on 2 (ALAC, WavPack and TTA 0.3-0.6x the wall time on 8).
    if (id == AV_CODEC_ID_FLAC) return false;
    const AVCodec* decoder = avcodec_find_decoder(id);
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(id);
    return decoder && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) && descriptor &&
           (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Drops count samples at the front of the frame, moving its time past them as libavcodec does.
void DropFrontSamples(AVFrame& frame, int count, const AVCodecContext& codec) {
    av_samples_copy(frame.extended_data, frame.extended_data, 0, count, frame.nb_samples - count,
                    frame.ch_layout.nb_channels, static_cast<AVSampleFormat>(frame.format));
    frame.nb_samples -= count;
    if (codec.pkt_timebase.num == 0 || codec.sample_rate <= 0) return;
    const std::int64_t shift = av_rescale_q(count, AVRational{1, codec.sample_rate}, codec.pkt_timebase);
    // In ticks of the packet time base, whose none is NO_TIME too.
    frame.pts = TimeAfter(frame.pts, shift);
    frame.pkt_dts = TimeAfter(frame.pkt_dts, shift);
    frame.best_effort_timestamp = TimeAfter(frame.best_effort_timestamp, shift);
}

// A quarter of Vorbis's short block, from the identification header in the
// extradata (however its headers are laced); 1 where the header is not found.
std::int64_t VorbisShortBlockQuarter(const AVCodecContext& codec) {
    static constexpr std::uint8_t SIGNATURE[] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
    constexpr int BLOCK_SIZES = 28;
    if (!codec.extradata || codec.extradata_size <= 0) return 1;
    const std::uint8_t* begin = codec.extradata;
    const std::uint8_t* end = begin + codec.extradata_size;
    const std::uint8_t* header = std::search(begin, end, std::begin(SIGNATURE), std::end(SIGNATURE));
    if (end - header <= BLOCK_SIZES) return 1;
    const int exponent = header[BLOCK_SIZES] & 0x0F;
    // The format allows short blocks of 64 to 8192 samples.
    return exponent >= 6 && exponent <= 13 ? (std::int64_t{1} << exponent) / 4 : 1;
}

// How many packets after the first that gives samples show how their stamps
// lie against the count, and how many of the last must agree for an offset
// to hold beyond them.
constexpr std::size_t OFFSET_WITNESSES = 48;
// Past the witnesses, a seek learns on up to its packet, up to this many packets in all.
constexpr std::size_t MAX_LEARNED_OFFSETS = 1 << 14;
constexpr std::size_t SETTLED_OFFSETS = 8;

// Vorbis and Opus packets vary in length, so that a grid cannot mend their
// stamps, and writers stamp them by their own count (mkvmerge a Vorbis
// stream's first page a quarter block off the rest, --sync stretching them).
// Other codecs read no further than their first packets before a seek: after
// 27 packets read, a seek in GStreamer's Ogg FLAC gave its samples a frame late.
bool StampsMayContradictTheCount(AVCodecID id) { return id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_OPUS; }

// A context on the stream's parameters that decodes on one thread.
SafeCodecContext OpenProbeContext(const AVStream& stream, AVRational packetTimeBase) {
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!decoder) return {};
    SafeCodecContext probe = MakeCodecContext();
    if (avcodec_parameters_to_context(probe.get(), stream.codecpar) < 0) throw std::bad_alloc();
    probe->pkt_timebase = packetTimeBase;
    probe->thread_count = 1;
    if (avcodec_open2(probe.get(), decoder, nullptr) < 0) return {};
    return probe;
}

// How many samples apart a stream's packets begin, counted from its start:
// the frame of a codec whose frames never change length; 1 where they may.
std::int64_t FrameStepSamples(const AVCodecContext& codec, int rate) {
    switch (codec.codec_id) {
    // Vorbis blocks overlap by halves and are long or short: a packet's
    // samples span whole quarters of the short block.
    case AV_CODEC_ID_VORBIS: return VorbisShortBlockQuarter(codec);
    // A superframe holds whole frames.
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2: return rate > 0 ? WmaFrameLength(codec.codec_id, rate) : 1;
    // Every Opus frame lasts a whole number of 2.5 ms.
    case AV_CODEC_ID_OPUS: return rate % 400 == 0 ? rate / 400 : 1;
    // The decoders do not always state their frames: these are fixed by the formats.
    case AV_CODEC_ID_AC3: return 1536;
    case AV_CODEC_ID_MP1: return 384;
    case AV_CODEC_ID_MP2: return 1152;
    // MPEG-2 and 2.5 rates (24 kHz and below) halve Layer III frames.
    case AV_CODEC_ID_MP3: return rate >= 32000 ? 1152 : 576;
    // HE-AAC's frames of 2048 samples at twice the rate are whole steps of 1024 too.
    case AV_CODEC_ID_AAC: return codec.frame_size > 0 ? codec.frame_size : 1024;
    default: return 1;
    }
}

// Whether every packet holds whole frames of the one length FrameStepSamples
// names (not Vorbis's two block sizes, nor Opus's frame durations): the decode
// from the start then has each packet on that grid.
bool PacketsAreWholeFrames(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_WMAV1:
    case AV_CODEC_ID_WMAV2:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC: return true;
    default: return false;
    }
}

// How far a stamp may lie from the time of its packet's first sample: a tick
// of its time base (containers round to it), at least half a sample.
std::int64_t StampPrecision(AVRational timeBase, int rate) {
    // In 64 bits: a damaged header can state a rate past 2^30.
    const std::int64_t twoRates = 2 * static_cast<std::int64_t>(rate);
    const std::int64_t halfSample = rate > 0 ? (1000000 + twoRates - 1) / twoRates : 0;
    if (timeBase.num <= 0 || timeBase.den <= 0) return halfSample;
    const std::int64_t tick = av_rescale_q_rnd(1, timeBase, AVRational{1, 1000000}, AV_ROUND_UP);
    return std::max(tick, halfSample);
}

// Millisecond stamps that a remux keeps in a finer time base (mkvmerge's
// one-sample ticks for an FLV's stamps) lie up to a millisecond and a tick
// off their samples.
std::int64_t RemuxedStampPrecision(AVRational timeBase) {
    constexpr std::int64_t MILLISECOND = 1000;
    const std::int64_t tick = StampPrecision(timeBase, 0);
    return tick < MILLISECOND ? MILLISECOND + tick : tick;
}

// Lossless codecs as writers use them: every packet but the last holds a
// frame of one length (a fixed FLAC block size, ALAC's frame, PCM in packets
// of a size), which the first decoded frame shows.
bool HasFramesOfOneLength(const AVCodecContext& codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
    return descriptor && (descriptor->props & (AV_CODEC_PROP_LOSSLESS | AV_CODEC_PROP_LOSSY)) == AV_CODEC_PROP_LOSSLESS;
}

// Codecs without frames (PCM, sample-wise ADPCM): a reader cuts their packets
// at any sample, so that after a seek they lie off the packet grid of the
// decode from the start.
bool IsCutAnywhere(AVCodecID id) { return av_get_exact_bits_per_sample(id) > 0; }

// Whether a tick of the time base is no longer than a sample.
bool ResolvesSamples(AVRational timeBase, int rate) {
    return timeBase.num > 0 && timeBase.den > 0 && rate > 0 &&
           static_cast<std::int64_t>(timeBase.num) * rate <= timeBase.den;
}

[[noreturn]] void ThrowDecoderError(const char* description) {
    THROW_EXCEPTION(DecoderException() << TagDescription(description));
}

}  // namespace

DecoderFFMPEGAudio::DecoderFFMPEGAudio(const boost::intrusive_ptr<IEffectFactory>& effectFactory)
    : DecoderFFMPEG(PacketTimes::StreamTimeBase), m_frame(MakeFrame()) {
    CountLossesIn(m_timeline, TimelineEvent::UNDECODABLE_AUDIO_PACKETS);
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
    codec.thread_type = DecodesOnFrameThreads(codec.codec_id) ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
    if (m_channelLayout != 0 && NativeMask(codec.ch_layout) == 0) SetLayout(codec.ch_layout, m_channelLayout);
}


bool DecoderFFMPEGAudio::DecodesOnFrameThreads(AVCodecID codec) const { return MayUseFrameThreads(codec); }

bool DecoderFFMPEGAudio::Open(const boost::intrusive_ptr<Conf::IFormatCodecAudio const>& formatCodec) {
    m_codecId = formatCodec->GetCodecID();
    if (!DecoderFFMPEG::Open(formatCodec)) return false;
    m_outputBytes = 0;
    m_syncError = false;
    m_handedOutEnd = NO_TIME;
    m_sampleRate = m_codec->sample_rate;
    m_channels = m_codec->ch_layout.nb_channels;
    m_sampleFormat = StorableFormat(m_codec->sample_fmt, m_channels);
    m_baseTime = NO_TIME;
    m_planeSampleSize = PlaneSampleSize(m_sampleFormat, m_channels);
    m_resample->SetFormatCodec(formatCodec);
    if (NativeMask(m_codec->ch_layout) == 0) {
        const std::uint64_t mask = DefaultLayout(m_channels);
        if (mask != 0) SetLayout(m_codec->ch_layout, mask);
    }
    m_channelLayout = NativeMask(m_codec->ch_layout);
    m_sought = false;
    m_blocks = BlockPlaces{};
    m_origin = GridOrigin{};
    // Beside other streams the stream's start cannot be read before a seek:
    // the grid then counts from the stream's stated start, for seeks and the
    // decode from the start alike.
    m_origin.learned = StreamsInFile() != 1;
    m_origin.offsetsLearned = m_origin.learned || !StampsMayContradictTheCount(m_codec->codec_id);
    m_origin.extendable = LearnsAcrossTheStream(*formatCodec);
    const int blockAlign = m_stream->codecpar->block_align;
    if (StreamsInFile() == 1 && blockAlign > 0) {
        const int blockSamples = av_get_audio_frame_duration2(m_stream->codecpar, blockAlign);
        if (blockSamples > 1) {
            m_blocks.blockBytes = blockAlign;
            m_blocks.blockSamples = blockSamples;
            m_blocks.rate = m_stream->codecpar->sample_rate;
        }
    }
    return m_channels > 0 && m_sampleFormat != AV_SAMPLE_FMT_NONE && m_sampleRate > 0;
}

void DecoderFFMPEGAudio::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecAudio>& formatCodec) const {
    m_resample->SetFormatCodec(boost::intrusive_ptr<const Conf::IFormatCodecAudio>(formatCodec));
}

bool DecoderFFMPEGAudio::NeedsStreamStart() const {
    return (m_blocks.blockBytes > 0 && !m_blocks.learned) || !m_origin.learned || !m_origin.offsetsLearned;
}

void DecoderFFMPEGAudio::LearnStreamStart(const IDataPacket& packet) {
    LearnBlockPlace(packet);
    LearnGridOrigin(packet);
}

// Packets without a time before the first timed one are dropped unheard, as
// the decode from the start drops them; those that give no samples (a
// Vorbis stream's first, WMA's first superframes, priming the container says
// to skip) prime the codec only.
void DecoderFFMPEGAudio::LearnGridOrigin(const IDataPacket& packet) {
    if (m_origin.learned) {
        LearnStampOffset(packet);
        return;
    }
    if (!m_codec || !m_stream || packet.GetTime() == NO_TIME) return;
    const bool first = std::exchange(m_origin.firstTimed, false);
    if (ProbeSamples(packet) <= 0) return;
    m_origin.learned = true;
    // A first packet stamped after the stream's start begins it (PlacedTime).
    const std::int64_t time = first ? EarlierTime(packet.GetTime(), StreamStart()) : packet.GetTime();
    // On the sample grid from the stream's start, where the clock counts.
    m_origin.time = OnSampleGrid(time, StreamStart(), 1, m_sampleRate,
                                 StampPrecision(AVRational{1, 1000000}, m_sampleRate));
}

// Counted from the packet after the first that gave samples: that one's own
// count may lack the samples it was told to skip.
void DecoderFFMPEGAudio::LearnStampOffset(const IDataPacket& packet) {
    if (!m_origin.probe || (m_origin.offsetsLearned && !m_origin.extending)) return;
    const std::int64_t time = packet.GetTime();
    if (m_origin.anchor == NO_TIME && time == NO_TIME) return;
    // Read again from a landing before them: counted already.
    if (m_origin.skipping && (time == NO_TIME || time <= m_origin.offsets.back().first)) return;
    m_origin.skipping = false;
    if (m_origin.anchor == NO_TIME) m_origin.anchor = time;
    if (time != NO_TIME) {
        const std::int64_t counted = TimeAfter(m_origin.anchor, SampleDuration(m_origin.counted, m_sampleRate));
        m_origin.offsets.emplace_back(time, TimeDifference(counted, time));
    }
    const std::int64_t samples = ProbeSamples(packet);
    if (samples > 0) m_origin.lastFrameLength = SampleDuration(samples, m_sampleRate);
    m_origin.counted += std::max<std::int64_t>(samples, 0);
    if (m_origin.offsets.size() == OFFSET_WITNESSES) {
        m_origin.offsetsLearned = true;
        const std::int64_t precision = StampPrecision(PacketTimeBase(), m_sampleRate);
        m_origin.contradicted = std::any_of(m_origin.offsets.begin(), m_origin.offsets.end(), [&](const auto& entry) {
            return TimeDistance(entry.second, 0) > precision;
        });
    }
    if (m_origin.offsets.size() >= MAX_LEARNED_OFFSETS) m_origin.probe.reset();
}

// The count runs on where the stamps contradict it (a remux's stretch): a
// seek past the packets probed so far learns on, from the last of them, up
// to its own. The probe keeps its place in the stream between seeks. Where
// the witnesses agree with their stamps, a seek lands on its packet's stamp
// at no cost.
// New parameters, samples to skip (a chained link's priming, which places
// the samples after it), or a Vorbis or Opus header (Vorbis's has an odd
// first byte, its audio packets an even one), which a chained Ogg link brings
// in-band.
bool DecoderFFMPEGAudio::ChangesFormat(const IDataPacket& packet) const {
    const AVPacket* codecPacket = packet.GetAVPacket();
    if (!codecPacket) return false;
    if (av_packet_get_side_data(codecPacket, AV_PKT_DATA_NEW_EXTRADATA, nullptr) ||
        av_packet_get_side_data(codecPacket, AV_PKT_DATA_PARAM_CHANGE, nullptr) || SkippedSamples(*codecPacket) != 0) {
        return true;
    }
    if (!m_codec || codecPacket->size <= 0) return false;
    if (m_codec->codec_id == AV_CODEC_ID_VORBIS) return (codecPacket->data[0] & 1) != 0;
    constexpr char OPUS_HEAD[] = "OpusHead";
    return m_codec->codec_id == AV_CODEC_ID_OPUS && codecPacket->size >= 8 &&
           std::memcmp(codecPacket->data, OPUS_HEAD, 8) == 0;
}

// Ogg's granules are the count itself, and a chained link's headers come
// once: a read on for the count would take them from the seek's decode.
bool DecoderFFMPEGAudio::LearnsAcrossTheStream(const Conf::IFormatCodecAudio& formatCodec) {
    const AVFormatContext* format = FormatOf(formatCodec);
    return format && format->iformat && std::strcmp(format->iformat->name, "ogg") != 0;
}

bool DecoderFFMPEGAudio::LearnsStampsBefore(std::int64_t position) const {
    return m_origin.extendable && m_origin.contradicted && m_origin.offsetsLearned && m_origin.probe && !m_origin.offsets.empty() && position != NO_TIME &&
           m_origin.offsets.back().first < position;
}

std::int64_t DecoderFFMPEGAudio::ResumeLearningStamps() {
    if (m_origin.offsets.empty()) return NO_TIME;
    m_origin.extending = true;
    m_origin.skipping = true;
    return m_origin.offsets.back().first;
}

// The probed packet's own offset where the seek lands among them; past them
// the last one, where the last SETTLED_OFFSETS agree and it exceeds the
// stamps' rounding. Only where the decode from the start keeps to its count:
// a packet early by less than its sync limit or late by no more than a frame.
std::int64_t DecoderFFMPEGAudio::StampOffsetAt(std::int64_t packetTime) const {
    const auto& offsets = m_origin.offsets;
    if (packetTime == NO_TIME || offsets.empty() || packetTime < offsets.front().first) return 0;
    std::int64_t offset = 0;
    if (packetTime <= offsets.back().first) {
        const auto after = std::upper_bound(offsets.begin(), offsets.end(), packetTime,
                                            [](std::int64_t time, const auto& entry) { return time < entry.first; });
        offset = std::prev(after)->second;
    } else {
        if (!m_origin.offsetsLearned) return 0;
        const auto settled = offsets.end() - static_cast<std::ptrdiff_t>(std::min(offsets.size(), SETTLED_OFFSETS));
        const auto [low, high] = std::minmax_element(
            settled, offsets.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        // Offsets within the stamps' rounding differ from packet to packet: none holds for others.
        const std::int64_t precision = StampPrecision(PacketTimeBase(), m_sampleRate);
        if (TimeDifference(high->second, low->second) > precision) return 0;
        offset = offsets.back().second;
        if (TimeDistance(offset, 0) <= precision) return 0;
    }
    const std::int64_t late = -offset;
    if (late < -SYNC_LIMIT || late > std::max(m_origin.lastFrameLength, JITTER_TOLERANCE)) return 0;
    return offset;
}

// A probe that cannot decode learns nothing: the grid counts from the stated start.
std::int64_t DecoderFFMPEGAudio::ProbeSamples(const IDataPacket& packet) {
    if (!m_origin.probe && !m_origin.learned) m_origin.probe = OpenProbeContext(*m_stream, PacketTimeBase());
    if (!m_origin.probe) {
        m_origin.learned = true;
        m_origin.offsetsLearned = true;
        return 0;
    }
    const SafePacket codecPacket = CodecPacketOf(packet);
    if (avcodec_send_packet(m_origin.probe.get(), codecPacket.get()) < 0) return 0;
    const SafeFrame frame = MakeFrame();
    std::int64_t samples = 0;
    while (avcodec_receive_frame(m_origin.probe.get(), frame.get()) >= 0) {
        samples += std::max(frame->nb_samples, 0);
        av_frame_unref(frame.get());
    }
    return samples;
}

std::int64_t DecoderFFMPEGAudio::GridOriginTime() const {
    return m_origin.time != NO_TIME ? m_origin.time : StreamStart();
}

void DecoderFFMPEGAudio::LearnBlockPlace(const IDataPacket& packet) {
    if (m_blocks.blockBytes == 0 || m_blocks.learned) return;
    const AVPacket* codecPacket = packet.GetAVPacket();
    if (!codecPacket || codecPacket->pos < 0 || packet.GetTime() == NO_TIME) {
        m_blocks.learned = true;
        return;
    }
    if (m_blocks.firstPos < 0) {
        m_blocks.firstPos = codecPacket->pos;
        m_blocks.firstSize = codecPacket->size;
        m_blocks.firstTime = packet.GetTime();
        return;
    }
    m_blocks.contiguous = codecPacket->pos == m_blocks.firstPos + m_blocks.firstSize;
    m_blocks.learned = true;
}

std::int64_t DecoderFFMPEGAudio::BlockPlaceTime(const IDataPacket& packet) const {
    const AVPacket* codecPacket = packet.GetAVPacket();
    if (!m_blocks.contiguous || !codecPacket || codecPacket->pos < m_blocks.firstPos) return packet.GetTime();
    const std::int64_t bytes = codecPacket->pos - m_blocks.firstPos;
    if (bytes % m_blocks.blockBytes != 0) return packet.GetTime();
    return TimeAfter(m_blocks.firstTime,
                     SampleDuration(bytes / m_blocks.blockBytes * m_blocks.blockSamples, m_blocks.rate));
}

DecoderFFMPEGAudio::PacketPtr DecoderFFMPEGAudio::PlacedByItsBlocks(const PacketPtr& packet) const {
    const std::int64_t time = BlockPlaceTime(*packet);
    if (time == packet->GetTime()) return packet;
    return Restamped(packet, time);
}

DecoderFFMPEGAudio::PacketPtr DecoderFFMPEGAudio::Restamped(const PacketPtr& packet, std::int64_t time) const {
    SafePacket copy = MakePacket();
    if (av_packet_ref(copy.get(), packet->GetAVPacket()) < 0) throw std::bad_alloc();
    return DataPacketFF::Create(copy.get(), time, time, packet->GetDuration(), packet->IsKeyFrame());
}

// A flushed codec keeps state from before the seek (Opus's pre-skip, pending
// only until the first packet is decoded; AAC's noise and AC-3's and MP2's
// dither generators): a fresh one makes the output after a seek the same,
// whatever the host read before it.
void DecoderFFMPEGAudio::Reset(std::int64_t position) {
    m_sought = true;
    DecoderInternal<IDecoderAudio>::Reset(position);
    DecoderFFMPEG::Reset(position);
    if (KeepsStateOverAFlush()) ReopenFresh();
    ClearChunks();
}

// A context reopened from the stream's parameters would lose a later
// format (a chained link's): only while the codec still has the stream's.
bool DecoderFFMPEGAudio::KeepsStateOverAFlush() const {
    if (!m_codec || !m_stream) return false;
    switch (m_codec->codec_id) {
    case AV_CODEC_ID_OPUS:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3: break;
    default: return false;
    }
    return m_codec->sample_rate == m_stream->codecpar->sample_rate &&
           m_codec->ch_layout.nb_channels == m_stream->codecpar->ch_layout.nb_channels;
}

// A stamp's precision more: a packet stamped up to a tick before its samples
// (rounded) must still land before the position, not after it.
std::int64_t DecoderFFMPEGAudio::SeekPreroll() const {
    if (!m_codec || m_codec->sample_rate <= 0) return 0;
    // Beside other streams (a video), reading from the start would make them
    // decode it all too: these codecs then pre-roll their longest agreement.
    if (AgreesOnlyFromTheStart(m_codec->codec_id)) {
        if (StreamsInFile() == 1) return PREROLL_FROM_STREAM_START;
        return LONGEST_AGREEMENT;
    }
    return SampleDuration(PrerollSamples(*m_codec), m_codec->sample_rate) +
           StampPrecision(PacketTimeBase(), m_codec->sample_rate);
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
    m_suspects.clear();
    m_clockShift = 0;
    m_ahead.clear();
    m_outbox.clear();
    m_skipLeft = 0;
    m_lastFrameLength = 0;
    m_fillingEnd = false;
    m_claimRefused = false;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    ReopenIfClosed();
    if (!packet) {
        if (boost::intrusive_ptr<IDataAudio> chunk = DrainAhead()) return chunk;
        // Nothing after them can contradict the held packets any more.
        while (!m_suspects.empty()) ConfirmSuspects();
        GatherDrained();
        if (boost::intrusive_ptr<IDataAudio> chunk = NextChunk()) return Resampled(chunk);
        return Resampled(EndOfStreamChunk());
    }
    m_drained = false;
    if (!m_sought) LearnStreamStart(*packet);
    const PacketPtr placed = PlacedByItsBlocks(packet);
    if (DecodesAhead()) {
        SendAhead(placed);
        StepAhead();
        return DecodeHeld();
    }
    PendingPacket pending;
    pending.packet = placed;
    if (!Gather(std::move(pending)) && m_queued.empty()) return {};
    boost::intrusive_ptr<IDataAudio> chunk = NextChunk();
    if (!chunk) return {};
    return Resampled(chunk);
}

bool DecoderFFMPEGAudio::WantsPacket() const { return m_outbox.empty(); }

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::DecodeHeld() {
    if (m_outbox.empty()) return {};
    boost::intrusive_ptr<IDataAudio> chunk = std::move(m_outbox.front());
    m_outbox.pop_front();
    return chunk;
}

// --- frame threads ---

bool DecoderFFMPEGAudio::DecodesAhead() const { return m_codec && (m_codec->active_thread_type & FF_THREAD_FRAME); }

void DecoderFFMPEGAudio::SendAhead(const PacketPtr& packet) {
    PendingPacket pending;
    pending.packet = packet;
    pending.serial = m_nextSerial++;
    const SafePacket sent = CodecPacketOf(*packet);
    sent->pos = pending.serial;
    // libavcodec applies skip side data to the frame it hands out when the
    // packet goes in, under frame threads an earlier packet's: FileFrame
    // applies it to the packet's own frame instead.
    av_packet_shrink_side_data(sent.get(), AV_PKT_DATA_SKIP_SAMPLES, 0);
    m_ahead.push_back(std::move(pending));
    DecodeEvery(sent.get(), m_frame.get(), [this](AVFrame& frame) { FileFrame(frame); });
    // A frame thread hands out its packet's frame or failure once as many
    // packets as there are threads followed it: packets that failed wait no
    // longer, so that a run of them holds no more than that.
    const std::int64_t settled = m_nextSerial - 2 - std::max(m_codec->thread_count, 1);
    for (PendingPacket& waiting : m_ahead) {
        if (waiting.serial > settled) break;
        waiting.decoded = true;
    }
}

void DecoderFFMPEGAudio::FileFrame(AVFrame& frame) {
    auto own = std::find_if(m_ahead.begin(), m_ahead.end(),
                            [&](const PendingPacket& pending) { return pending.serial == frame.pkt_pos; });
    if (own == m_ahead.end()) {
        own = std::find_if(m_ahead.begin(), m_ahead.end(), [](const PendingPacket& pending) { return !pending.decoded; });
    }
    if (own == m_ahead.end()) return;
    // Frames come in packet order: the packets before gave all they will.
    for (auto before = m_ahead.begin(); before != own; ++before) before->decoded = true;
    // A frame-threaded codec gives at most one frame a packet.
    own->decoded = true;
    SkipLikeTheCodec(frame, *own->packet->GetAVPacket());
    if (frame.nb_samples <= 0) return;
    SafeFrame kept = MakeFrame();
    av_frame_move_ref(kept.get(), &frame);
    own->frames.push_back(std::move(kept));
}

void DecoderFFMPEGAudio::SkipLikeTheCodec(AVFrame& frame, const AVPacket& own) {
    std::size_t size = 0;
    const std::uint8_t* side = av_packet_get_side_data(&own, AV_PKT_DATA_SKIP_SAMPLES, &size);
    std::int64_t discardPadding = 0;
    if (side && size >= 10) {
        m_skipLeft = std::max<std::int64_t>(0, static_cast<std::int32_t>(AV_RL32(side)));
        discardPadding = AV_RL32(side + 4);
    }
    if (m_skipLeft > 0) {
        if (frame.nb_samples <= m_skipLeft) {
            m_skipLeft -= frame.nb_samples;
            frame.nb_samples = 0;
            return;
        }
        DropFrontSamples(frame, static_cast<int>(m_skipLeft), *m_codec);
        m_skipLeft = 0;
    }
    if (discardPadding > 0 && discardPadding <= frame.nb_samples) frame.nb_samples -= static_cast<int>(discardPadding);
}

void DecoderFFMPEGAudio::StepDecoded(PendingPacket pending) {
    if (!Gather(std::move(pending)) && m_queued.empty()) return;
    if (boost::intrusive_ptr<IDataAudio> chunk = NextChunk()) m_outbox.push_back(Resampled(chunk));
}

void DecoderFFMPEGAudio::StepAhead() {
    while (!m_ahead.empty() && m_ahead.front().decoded) {
        PendingPacket pending = std::move(m_ahead.front());
        m_ahead.pop_front();
        StepDecoded(std::move(pending));
    }
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::DrainAhead() {
    if (!m_ahead.empty()) {
        DecodeEvery(nullptr, m_frame.get(), [this](AVFrame& frame) { FileFrame(frame); });
        for (PendingPacket& pending : m_ahead) pending.decoded = true;
    }
    // One step a call while nothing is cut, as the calls with the packets would go.
    while (m_outbox.empty() && !m_ahead.empty()) {
        PendingPacket pending = std::move(m_ahead.front());
        m_ahead.pop_front();
        StepDecoded(std::move(pending));
    }
    return DecodeHeld();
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
    return AdmitPacket(packetTime, SYNC_LIMIT);
}

void DecoderFFMPEGAudio::StartClock(std::int64_t time) {
    // Less than half a sample after the window start is no gap: no filler could cover it.
    if (time > m_windowStart && SamplesIn(TimeDifference(time, m_windowStart), m_sampleRate) == 0) {
        time = m_windowStart;
    }
    m_baseTime = time;
    m_outputBytes = 0;
    m_gathered = false;
    // A frame before a restart says nothing about the packets after it.
    m_lastFrameLength = 0;
}

// Containers stamp coarsely (Matroska and FLV to the millisecond), while the
// decode from the start counts its samples from the stream's start: a packet
// that (re)starts the clock, as after a seek, begins where that count has it.
std::int64_t DecoderFFMPEGAudio::OnTheSequentialClock(std::int64_t packetTime, int frameSamples) const {
    if (!m_codec) return packetTime;
    std::int64_t step = FrameStepSamples(*m_codec, m_sampleRate);
    bool wholeFrames = PacketsAreWholeFrames(m_codec->codec_id);
    if (step == 1 && frameSamples > 1 && HasFramesOfOneLength(*m_codec) && !StampsAreExactCuts()) {
        step = frameSamples;
        wholeFrames = true;
    }
    std::int64_t tolerance = StampPrecision(PacketTimeBase(), m_sampleRate);
    // Where every packet lies on the grid from the first packet's stamp, a
    // stamp off it by a remux's rounding still means the grid point.
    if (wholeFrames && m_origin.time != NO_TIME) {
        tolerance = std::max(tolerance, RemuxedStampPrecision(PacketTimeBase()));
    }
    // After a seek the packets' stamps stand for where the decode from the start has them.
    const std::int64_t counted = m_sought ? TimeAfter(packetTime, StampOffsetAt(packetTime)) : packetTime;
    return OnSampleGrid(counted, GridOriginTime(), step, m_sampleRate, tolerance);
}

// A reader that cuts frameless samples anywhere and stamps them to the sample
// (WAV, AIFF, CAF after a seek) gives each packet its own exact time: no
// packet grid of the decode from the start may move it (sox's 5.1 WAV was
// 25 samples late after a seek, behind 25 of silence).
bool DecoderFFMPEGAudio::StampsAreExactCuts() const {
    return IsCutAnywhere(m_codec->codec_id) && ResolvesSamples(PacketTimeBase(), m_sampleRate);
}

std::int64_t DecoderFFMPEGAudio::ExpectedTime() const {
    if (m_baseTime == NO_TIME || !IsFormatKnown()) return m_baseTime;
    return TimeAfter(m_baseTime, SampleDuration(m_outputBytes / m_planeSampleSize, m_sampleRate));
}

std::int64_t DecoderFFMPEGAudio::HeldDuration() const {
    if (!m_fifos || !IsFormatKnown()) return 0;
    return SampleDuration(static_cast<std::int64_t>(m_fifos->Available() / m_planeSampleSize), m_sampleRate);
}

// --- packets off the clock ---
// A packet whose time jumps away from the clock is held, undecoded, until the
// packets after it show what it was: when one of them lies on the old clock
// again, or leaves the held run for somewhere else, the held ones were an
// excursion and their samples go onto the clock as they are; when the run
// goes on for CONFIRMING_SPAN (and CONFIRMING_PACKETS follow its first), the
// jump was real and the sync rules fill it or drop what overlaps.

std::int64_t DecoderFFMPEGAudio::PacketLength(const IDataPacket& packet) const {
    const std::int64_t duration = packet.GetDuration();
    if (duration != NO_TIME && duration > 0) return duration;
    if (m_codec && m_codec->frame_size > 0) return SampleDuration(m_codec->frame_size, m_sampleRate);
    return 0;
}

std::int64_t DecoderFFMPEGAudio::JitterTolerance(const IDataPacket& packet) const {
    return std::clamp(PacketLength(packet), JITTER_TOLERANCE, SYNC_LIMIT);
}

// A container's packet durations may be guesses (Ogg Vorbis: a short block
// after a long one is stamped as short, though the codec gives more): a
// packet that is late by less than the frame the codec just gave is no gap.
std::int64_t DecoderFFMPEGAudio::GapTolerance(const IDataPacket& packet) const {
    return std::clamp(std::max(PacketLength(packet), m_lastFrameLength), JITTER_TOLERANCE, SYNC_LIMIT);
}

// How far the packet lies from where its samples would follow what is gathered and held.
std::int64_t DecoderFFMPEGAudio::ClockDifference(const IDataPacket& packet) const {
    std::int64_t next = TimeAfter(ExpectedTime(), HeldDuration());
    for (const PendingPacket& suspect : m_suspects) next = TimeAfter(next, PacketLength(*suspect.packet));
    return TimeDifference(packet.GetTime(), next);
}

bool DecoderFFMPEGAudio::IsOffTheClock(const IDataPacket& packet) const {
    if (packet.GetTime() == NO_TIME || m_waitFirstTime || !m_gathered || !IsFormatKnown()) return false;
    const std::int64_t diff = ClockDifference(packet);
    if (diff > GapTolerance(packet)) return true;
    return !m_syncError && static_cast<double>(diff) < -static_cast<double>(SYNC_LIMIT);
}

bool DecoderFFMPEGAudio::IsBackOnTheClock(const IDataPacket& packet) const {
    if (packet.GetTime() == NO_TIME) return false;
    const std::int64_t diff = ClockDifference(packet);
    // The held packets' lengths are their containers' claims: only jitter is forgiven.
    const std::int64_t tolerance = JitterTolerance(packet);
    return diff != NO_TIME && diff <= tolerance && diff >= -tolerance;
}

// A packet without a time, or one that follows the last held packet.
bool DecoderFFMPEGAudio::ContinuesSuspects(const IDataPacket& packet) const {
    if (packet.GetTime() == NO_TIME) return true;
    // Where the run's next packet begins; a held packet without a time follows the one before it.
    std::int64_t next = NO_TIME;
    for (const PendingPacket& suspect : m_suspects) {
        const std::int64_t time = suspect.packet->GetTime() != NO_TIME ? suspect.packet->GetTime() : next;
        next = TimeAfter(time, PacketLength(*suspect.packet));
    }
    const std::int64_t diff = TimeDifference(packet.GetTime(), next);
    const std::int64_t tolerance = GapTolerance(packet);
    return diff != NO_TIME && diff <= tolerance && diff >= -tolerance;
}

// Whether the packet lies nearer the clock than the held run's first packet, or on its other side.
bool DecoderFFMPEGAudio::ComesBackTowardsTheClock(const IDataPacket& packet) const {
    const std::int64_t clock = TimeAfter(ExpectedTime(), HeldDuration());
    const std::int64_t run = TimeDifference(m_suspects.front().packet->GetTime(), clock);
    const std::int64_t now = TimeDifference(packet.GetTime(), clock);
    if (run == NO_TIME || now == NO_TIME) return false;
    if ((run > 0) != (now > 0)) return true;
    return run > 0 ? now < run : now > run;
}

bool DecoderFFMPEGAudio::AreSuspectsConfirmed() const {
    if (m_suspects.size() > MAX_SUSPECTS) return true;
    if (m_suspects.size() <= CONFIRMING_PACKETS) return false;
    std::int64_t span = 0;
    for (const PendingPacket& suspect : m_suspects) span = TimeAfter(span, PacketLength(*suspect.packet));
    return span >= CONFIRMING_SPAN;
}

bool DecoderFFMPEGAudio::Gather(PendingPacket pending) {
    PlaceByTheClockShift(pending);
    return GatherPlaced(std::move(pending));
}

bool DecoderFFMPEGAudio::GatherPlaced(PendingPacket pending) {
    const IDataPacket& packet = *pending.packet;
    if (!m_suspects.empty()) {
        if (IsBackOnTheClock(packet)) {
            TakeSuspectsOntoTheClock();
            return GatherPacket(pending);
        }
        if (!ContinuesSuspects(packet)) {
            // The stream left the held run: it came back towards the clock (an
            // excursion), or went on further (the jump was real); the packet is
            // then judged afresh.
            if (ComesBackTowardsTheClock(packet)) {
                TakeSuspectsOntoTheClock();
            } else {
                // The packet comes after the run: it moves as the run moves.
                const std::int64_t shift = m_clockShift;
                ConfirmSuspects();
                if (m_clockShift != shift && packet.GetTime() != NO_TIME) {
                    pending.packet = Restamped(pending.packet, TimeAfter(packet.GetTime(), m_clockShift - shift));
                }
            }
            return GatherPlaced(std::move(pending));
        }
        m_suspects.push_back(std::move(pending));
        if (AreSuspectsConfirmed()) ConfirmSuspects();
        return true;
    }
    if (IsOffTheClock(packet)) {
        m_suspects.push_back(std::move(pending));
        return true;
    }
    return GatherPacket(pending);
}

void DecoderFFMPEGAudio::TakeSuspectsOntoTheClock() {
    std::deque<PendingPacket> suspects;
    suspects.swap(m_suspects);
    for (PendingPacket& suspect : suspects) {
        m_timeline.Count(TimelineEvent::OUTLIERS_HELD,
                         TimeDistance(suspect.packet->GetTime(), TimeAfter(ExpectedTime(), HeldDuration())));
        GatherOntoClock(suspect);
    }
}

void DecoderFFMPEGAudio::ConfirmSuspects() {
    std::deque<PendingPacket> suspects;
    suspects.swap(m_suspects);
    if (suspects.empty()) return;
    if (IsJumpBack(*suspects.front().packet)) {
        ShiftOntoTheClock(suspects, TimelineEvent::JUMPS_BACK_PLACED_BEHIND);
    } else if (IsLeapTooLongToFill(*suspects.front().packet)) {
        ShiftOntoTheClock(suspects, TimelineEvent::LEAPS_CLOSED);
    }
    GatherPacket(suspects.front());
    suspects.pop_front();
    // The followers are judged afresh from the clock the jump set.
    for (PendingPacket& follower : suspects) GatherPlaced(std::move(follower));
}

// Beyond what the sync tolerance lets follow the clock as it comes.
bool DecoderFFMPEGAudio::IsJumpBack(const IDataPacket& packet) const {
    if (packet.GetTime() == NO_TIME) return false;
    return static_cast<double>(ClockDifference(packet)) < -static_cast<double>(SYNC_LIMIT);
}

bool DecoderFFMPEGAudio::IsLeapTooLongToFill(const IDataPacket& packet) const {
    if (packet.GetTime() == NO_TIME) return false;
    return ClockDifference(packet) > MAX_SILENCE;
}

// The stream's times went back and stayed there, as where a stretch of it
// repeats, or leapt further ahead than a gap is filled: the samples are data,
// as a player plays them, so that they follow what was played, and the
// stated end moves with them as the chunks pass it.
void DecoderFFMPEGAudio::ShiftOntoTheClock(std::deque<PendingPacket>& suspects, const char* event) {
    const IDataPacket& front = *suspects.front().packet;
    const std::int64_t clock = TimeAfter(ExpectedTime(), HeldDuration());
    const std::int64_t shift = TimeDifference(clock, front.GetTime());
    VLOG(11) << "Audio Decoder Sync Error: " << -static_cast<double>(shift) / 1000000 << "sec @ position "
             << static_cast<double>(front.GetTime()) / 1000000 << "sec\n";
    m_timeline.Count(event, TimeDistance(clock, front.GetTime()));
    m_clockShift = TimeAfter(m_clockShift, shift);
    for (PendingPacket& suspect : suspects) {
        const std::int64_t time = suspect.packet->GetTime();
        if (time != NO_TIME) suspect.packet = Restamped(suspect.packet, TimeAfter(time, shift));
    }
}

void DecoderFFMPEGAudio::PlaceByTheClockShift(PendingPacket& pending) {
    const IDataPacket& packet = *pending.packet;
    if (m_clockShift == 0 || packet.GetTime() == NO_TIME) return;
    // Its own times came back to the clock: they stand again.
    const std::int64_t diff = ClockDifference(packet);
    const std::int64_t tolerance = JitterTolerance(packet);
    if (m_clockShift > 0 ? diff >= -tolerance : diff <= tolerance) {
        m_clockShift = 0;
        return;
    }
    pending.packet = Restamped(pending.packet, TimeAfter(packet.GetTime(), m_clockShift));
}

SafePacket DecoderFFMPEGAudio::CodecPacketOf(const IDataPacket& packet) const {
    SafePacket codecPacket = MakeCodecPacket(packet);
    codecPacket->dts = codecPacket->pts;
    return codecPacket;
}

// Where a packet's samples are placed: at its time, except for the first
// packet read from the stream's start when the data show an earlier start
// than its time. Packets after it are stamped before it, so that it is out
// of place (stamped late, or moved ahead of them): its samples begin the
// stream, and the others follow on the clock in file order, as they decode.
std::int64_t DecoderFFMPEGAudio::PlacedTime(const IDataPacket& packet) const {
    const std::int64_t time = packet.GetTime();
    const std::int64_t start = StreamStart();
    if (!m_waitFirstTime || time == NO_TIME || start == NO_TIME || time <= start || m_windowStart > start) return time;
    return start;
}

// Starts the clock at the packet's placed time when it waits for one; false when the packet is dropped.
bool DecoderFFMPEGAudio::ClockReadyFor(std::int64_t time, const AVPacket& codecPacket) {
    if (!m_fifos) m_fifos = std::make_unique<PlaneFifoBank>();
    if (m_waitFirstTime || !m_gathered) {
        if (time == NO_TIME) {
            if (m_waitFirstTime) return false;
        } else {
            m_waitFirstTime = false;
            // Priming that the container names is not audio: the clock starts after it.
            const std::int64_t start =
                TimeAfter(OnTheSequentialClock(time), SampleDuration(SkippedSamples(codecPacket), m_sampleRate));
            if (!StartClockAt(start, time)) return false;
        }
    }
    return true;
}

void DecoderFFMPEGAudio::DecodeSamples(const AVPacket& codecPacket, std::int64_t time, PendingPacket& pending) {
    bool first = true;
    auto gather = [&](AVFrame& frame) {
        PackTooManyPlanes(frame);
        AdoptFrameFormat(frame);
        if (std::exchange(first, false)) StartClockAtFrame(frame, codecPacket, time);
        GatherFrame(frame);
    };
    if (!pending.decoded) {
        DecodeEvery(&codecPacket, m_frame.get(), gather);
        return;
    }
    for (SafeFrame& frame : pending.frames) gather(*frame);
    pending.frames.clear();
}

std::int64_t DecoderFFMPEGAudio::ContinuationTime() const {
    if (m_baseTime != NO_TIME && IsFormatKnown()) return TimeAfter(ExpectedTime(), HeldDuration());
    return m_handedOutEnd != NO_TIME ? m_handedOutEnd : m_windowStart;
}

void DecoderFFMPEGAudio::CloseLeapBeforeTheClockStarts(PendingPacket& pending) {
    if (!m_waitFirstTime && m_gathered) return;
    const std::int64_t time = PlacedTime(*pending.packet);
    const std::int64_t leap = TimeDifference(time, ContinuationTime());
    if (time == NO_TIME || leap == NO_TIME || leap <= MAX_SILENCE) return;
    m_timeline.Count(TimelineEvent::LEAPS_CLOSED, leap);
    m_clockShift = TimeAfter(m_clockShift, -leap);
    pending.packet = Restamped(pending.packet, TimeAfter(pending.packet->GetTime(), -leap));
}

bool DecoderFFMPEGAudio::GatherPacket(PendingPacket& pending) {
    CloseLeapBeforeTheClockStarts(pending);
    const IDataPacket& packet = *pending.packet;
    const SafePacket codecPacket = CodecPacketOf(packet);
    const std::int64_t time = PlacedTime(packet);
    if (!ClockReadyFor(time, *codecPacket)) return false;
    if (time != NO_TIME && m_gathered && !AdmitPacket(time, GapTolerance(packet))) return false;
    DecodeSamples(*codecPacket, time, pending);
    return true;
}

void DecoderFFMPEGAudio::GatherOntoClock(PendingPacket& pending) {
    CloseLeapBeforeTheClockStarts(pending);
    const SafePacket codecPacket = CodecPacketOf(*pending.packet);
    const std::int64_t time = PlacedTime(*pending.packet);
    if (ClockReadyFor(time, *codecPacket)) DecodeSamples(*codecPacket, time, pending);
}

// Samples the codec dropped are no part of the stream: a clock that this
// packet started begins where the packet's first remaining sample belongs.
void DecoderFFMPEGAudio::StartClockAtFrame(const AVFrame& frame, const AVPacket& packet, std::int64_t packetTime) {
    if (m_gathered || packetTime == NO_TIME || m_outputBytes != 0 || (m_fifos && m_fifos->Available() > 0)) return;
    const std::int64_t lead = DecoderLead(frame, packet, *m_codec);
    const std::int64_t onGrid = OnTheSequentialClock(packetTime, frame.nb_samples);
    if (lead == 0) {
        // The frame's length revealed the grid; priming the container named keeps its start.
        if (onGrid == OnTheSequentialClock(packetTime) || SkippedSamples(packet) != 0) return;
        if (m_handedOutEnd == NO_TIME || onGrid >= m_handedOutEnd) StartClock(onGrid);
        return;
    }
    // A lead in ticks coarser than a sample (a skip rounded to the time base)
    // still drops whole samples: the clock stays on the samples counted from the origin.
    const std::int64_t start = OnSampleGrid(TimeAfter(onGrid, lead), GridOriginTime(), 1, m_sampleRate,
                                            StampPrecision(AVRational{1, 1000000}, m_sampleRate));
    // Never before what was handed out, nor before priming the container named.
    if (start > m_baseTime) StartClock(start);
}

void DecoderFFMPEGAudio::GatherDrained() {
    if (m_drained) return;
    m_drained = true;
    if (m_baseTime == NO_TIME) StartClock(m_windowStart);
    DecodeEvery(nullptr, m_frame.get(), [this](AVFrame& frame) {
        PackTooManyPlanes(frame);
        GatherFrame(frame);
    });
}

// The sync check: a packet is compared with the time at which its samples
// would follow what is gathered already.
bool DecoderFFMPEGAudio::AdmitPacket(std::int64_t time, std::int64_t gapTolerance) {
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
    if (diff <= gapTolerance) return true;
    // A longer leap was closed before the packet came here (ShiftOntoTheClock).
    const std::int64_t samples = SamplesIn(std::min(diff, MAX_SILENCE), m_sampleRate);
    m_fifos->WriteSilence(samples * m_planeSampleSize);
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
    m_lastFrameLength = SampleDuration(frame.nb_samples, m_sampleRate);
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
    // The FIFOs fill every byte of the chunk's planes (bytes is their size).
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateToFill(OutputSampleInfo(), samples);
    const AudioBuffer buffer = chunk->GetBuffer();
    if (buffer.size[0] != bytes) ThrowDecoderError("Memory buffer is too small.");
    if (!m_fifos->Read(buffer.data, PlaneCount(), bytes)) ThrowDecoderError("Can't read from FIFO.");
    return chunk;
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::SilentChunk(int samples) const {
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateBySampleCount(OutputSampleInfo(), samples);
    // The format's own zero level: 0x80 for unsigned 8-bit samples.
    chunk->SetSilence();
    return chunk;
}

std::int64_t DecoderFFMPEGAudio::ChunkSamples(std::int64_t frontSamples, bool silent) const {
    const std::int64_t maxSamples = static_cast<std::int64_t>(MAX_CHUNK_SECONDS) * m_sampleRate;
    if (!silent) return std::min(frontSamples, maxSamples);
    const std::int64_t piece = SamplesIn(SilencePiece(SampleDuration(frontSamples, m_sampleRate)), m_sampleRate);
    return std::clamp<std::int64_t>(piece, 1, frontSamples);
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::CutChunk() {
    const int planes = PlaneCount();
    while (m_fifos && IsFormatKnown() && m_baseTime != NO_TIME) {
        const std::int64_t front = m_fifos->FrontRun();
        if (front < m_planeSampleSize) return {};
        const bool silent = m_fifos->IsFrontSilent();
        // What a chunk cannot take waits in the FIFOs for the next call.
        const std::int64_t samples = ChunkSamples(front / m_planeSampleSize, silent);
        const std::int64_t bytes = samples * m_planeSampleSize;
        const std::int64_t expected = ExpectedTime();
        const std::int64_t end = TimeAfter(expected, SampleDuration(samples, m_sampleRate));
        if (end <= m_windowStart) {
            m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, SampleDuration(samples, m_sampleRate));
            m_outputBytes += bytes;
            m_fifos->Drain(planes, bytes);
            continue;
        }
        boost::intrusive_ptr<IDataAudio> chunk;
        if (silent) {
            chunk = SilentChunk(static_cast<int>(samples));
            m_fifos->Drain(planes, bytes);
        } else {
            chunk = TakeChunk(static_cast<int>(samples), static_cast<int>(bytes));
        }
        chunk->SetTime(expected);
        m_outputBytes += bytes;
        if (expected < m_windowStart) {
            const std::int64_t cut = TimeDifference(m_windowStart, expected);
            if (SamplesIn(cut, m_sampleRate) >= samples) {
                m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, SampleDuration(samples, m_sampleRate));
                // The next sample begins less than half a sample after the window start: it begins there.
                m_baseTime = m_windowStart;
                m_outputBytes = 0;
                continue;
            }
            m_timeline.Count(TimelineEvent::SAMPLES_BEFORE_WINDOW, cut);
            chunk->CutBegin(cut);
            // The clock goes on from the cut chunk, so that the next one follows it exactly.
            m_baseTime = m_windowStart;
            m_outputBytes = static_cast<std::int64_t>(chunk->GetSampleCount()) * m_planeSampleSize;
        }
        ExtendWindowEndTo(ExpectedTime());
        chunk->SetDuration(TimeDifference(ExpectedTime(), chunk->GetTime()));
        return chunk;
    }
    return {};
}

void DecoderFFMPEGAudio::CommitChunk(const IDataAudio& chunk) {
    m_handedOutEnd = std::max(m_handedOutEnd, TimeAfter(chunk.GetTime(), chunk.GetDuration()));
}

std::size_t DecoderFFMPEGAudio::HeldSampleBytes() const {
    std::size_t bytes = m_fifos ? m_fifos->SampleBytes() * static_cast<std::size_t>(PlaneCount()) : 0;
    for (const Queued& queued : m_queued) {
        if (!queued.chunk) continue;
        const Conf::SampleInfo& info = queued.chunk->GetSampleInfo();
        bytes += static_cast<std::size_t>(queued.chunk->GetSampleCount()) * info.BytesPerSample() * info.channels;
    }
    for (const boost::intrusive_ptr<IDataAudio>& chunk : m_outbox) {
        const Conf::SampleInfo& info = chunk->GetSampleInfo();
        bytes += static_cast<std::size_t>(chunk->GetSampleCount()) * info.BytesPerSample() * info.channels;
    }
    return bytes;
}

// Silence at the front that lies wholly in the window waits as a count, on
// the clock it was gathered on; what reaches before the window start is cut
// like any chunk.
bool DecoderFFMPEGAudio::QueueFrontSilence() {
    if (!m_fifos || !m_fifos->IsFrontSilent() || !IsFormatKnown() || m_baseTime == NO_TIME) return false;
    if (ExpectedTime() < m_windowStart) return false;
    const std::int64_t samples = m_fifos->FrontRun() / m_planeSampleSize;
    if (samples <= 0) return false;
    const std::int64_t offset = m_outputBytes / m_planeSampleSize;
    m_fifos->Drain(PlaneCount(), samples * m_planeSampleSize);
    m_outputBytes += samples * m_planeSampleSize;
    ExtendWindowEndTo(ExpectedTime());
    m_handedOutEnd = std::max(m_handedOutEnd, ExpectedTime());
    m_queued.push_back(Queued{nullptr, OutputSampleInfo(), m_baseTime, offset, offset + samples});
    return true;
}

void DecoderFFMPEGAudio::QueueGathered() {
    for (;;) {
        if (QueueFrontSilence()) continue;
        boost::intrusive_ptr<IDataAudio> chunk = CutChunk();
        if (!chunk) return;
        CommitChunk(*chunk);
        Queued queued;
        queued.chunk = std::move(chunk);
        m_queued.push_back(std::move(queued));
    }
}

boost::intrusive_ptr<IDataAudio> DecoderFFMPEGAudio::NextChunk() {
    if (m_queued.empty()) return CutChunk();
    Queued& front = m_queued.front();
    if (front.chunk) {
        boost::intrusive_ptr<IDataAudio> chunk = std::move(front.chunk);
        m_queued.pop_front();
        return chunk;
    }
    // One piece of the waiting silence, timed on the clock it was gathered on,
    // so that the pieces and what follows them tile to the microsecond.
    const int rate = front.info.sampleRate;
    const std::int64_t left = front.silenceEnd - front.silenceStart;
    const std::int64_t piece =
        std::clamp<std::int64_t>(SamplesIn(SilencePiece(SampleDuration(left, rate)), rate), 1, left);
    boost::intrusive_ptr<IDataAudio> chunk = DataAudioFF::CreateBySampleCount(front.info, static_cast<int>(piece));
    chunk->SetSilence();
    const std::int64_t begin = TimeAfter(front.base, SampleDuration(front.silenceStart, rate));
    front.silenceStart += piece;
    chunk->SetTime(begin);
    chunk->SetDuration(TimeDifference(TimeAfter(front.base, SampleDuration(front.silenceStart, rate)), begin));
    if (front.silenceStart >= front.silenceEnd) m_queued.pop_front();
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
    // Judged from where the data end, also when they end before the window
    // after a seek: a seek into a claim's empty stretch gives what the decode
    // from the start gives there.
    if (!m_fillingEnd && IsClaimFarBeyondData(m_windowEnd, expected)) {
        if (!m_claimRefused) {
            m_claimRefused = true;
            m_timeline.Count(TimelineEvent::STATED_END_NOT_FILLED,
                             TimeDifference(m_windowEnd, std::max(expected, m_windowStart)));
            LOG(WARNING) << "The audio's stated end " << m_windowEnd << " us lies far beyond its data, which end at "
                         << expected << " us; the stream ends with the data";
        }
        return {};
    }
    if (expected < m_windowStart) {
        StartClock(m_windowStart);
        expected = m_windowStart;
    }
    m_fillingEnd = true;
    // Saturated: a window may span more than the int64 range.
    const std::int64_t left = TimeDifference(m_windowEnd, expected);
    const std::int64_t gap = SilencePiece(left);
    const std::int64_t samples = SamplesIn(gap, m_sampleRate);
    if (samples == 0) {
        m_outputBytes += m_planeSampleSize;
        return {};
    }
    boost::intrusive_ptr<IDataAudio> chunk = SilentChunk(static_cast<int>(samples));
    chunk->SetTime(expected);
    m_outputBytes += samples * m_planeSampleSize;
    chunk->SetDuration(TimeDifference(gap == left ? m_windowEnd : ExpectedTime(), expected));
    m_timeline.Count(TimelineEvent::SILENCE_AT_END, chunk->GetDuration());
    return chunk;
}

}  // namespace Vexmor::Proc::Codec
