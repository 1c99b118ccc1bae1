// Codecs whose packets decode by themselves (ALAC, WavPack, TTA; FLAC too
// where a decoder chooses so) decode on frame threads, which hand a packet's
// samples out several packets later. The timeline must not notice: real
// packets of the fixtures, restamped here with gaps, outliers, early jumps,
// skips and damage, give on frame threads what they give on one thread,
// chunk for chunk, sample for sample and time for time.
#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <cstdint>
#include <climits>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <DataApi/DataFF.h>
#include <Effects/EffectFactory.h>
#include <support/TestMedia.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/intreadwrite.h>
}

namespace Vexmor::Proc::Codec {
namespace {

struct CloseInput {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

// The first audio stream of a fixture and its packets, as the demuxer gives them.
class FixturePackets {
public:
    explicit FixturePackets(const std::string& file) {
        AVFormatContext* format = nullptr;
        if (avformat_open_input(&format, Test::MediaPath(file).c_str(), nullptr, nullptr) < 0) return;
        m_format.reset(format);
        if (avformat_find_stream_info(format, nullptr) < 0) return;
        m_index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (m_index < 0) return;
        const AVRational timeBase = format->streams[m_index]->time_base;
        SafePacket packet = MakePacket();
        while (av_read_frame(format, packet.get()) >= 0) {
            if (packet->stream_index == m_index) {
                const std::int64_t time = av_rescale_q(packet->pts, timeBase, AVRational{1, 1000000});
                m_times.push_back(time);
                m_durations.push_back(av_rescale_q(packet->duration, timeBase, AVRational{1, 1000000}));
                SafePacket kept = MakePacket();
                av_packet_move_ref(kept.get(), packet.get());
                m_packets.push_back(std::move(kept));
            }
            av_packet_unref(packet.get());
        }
    }

    bool IsOpen() const { return m_index >= 0 && !m_packets.empty(); }
    std::size_t Count() const { return m_packets.size(); }
    std::int64_t Time(std::size_t index) const { return m_times[index]; }

    boost::intrusive_ptr<Conf::IFormatCodecAudio> Describe() const {
        auto description = Conf::CreateFormatCodecAudio("fixture");
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
                                                 static_cast<void*>(m_format.get()));
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID,
                                                 static_cast<unsigned>(m_index));
        return description;
    }

    // Packet index stamped at time (NO_TIME: none), with bytes garbled from from to to (fractions of its size).
    // skip and discard: the samples its side data asks the codec to drop at its front and end.
    boost::intrusive_ptr<IDataPacket> Packet(std::size_t index, std::int64_t time, double from, double to,
                                             std::uint32_t skip, std::uint32_t discard) const {
        SafePacket copy = MakePacket();
        av_packet_ref(copy.get(), m_packets[index].get());
        if (skip != 0 || discard != 0) {
            std::uint8_t* side = av_packet_new_side_data(copy.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
            std::memset(side, 0, 10);
            AV_WL32(side, skip);
            AV_WL32(side + 4, discard);
        }
        if (to > from) {
            av_packet_make_writable(copy.get());
            const int end = static_cast<int>(copy->size * to);
            for (int i = static_cast<int>(copy->size * from); i < end; ++i) {
                copy->data[i] = static_cast<std::uint8_t>(i * 37 + 11);
            }
        }
        return DataPacketFF::Create(copy.get(), time, time, m_durations[index], true);
    }

private:
    std::unique_ptr<AVFormatContext, CloseInput> m_format;
    int m_index = -1;
    std::vector<SafePacket> m_packets;
    std::vector<std::int64_t> m_times;
    std::vector<std::int64_t> m_durations;
};

// Decodes on frame threads wherever the codec has them: FLAC too, which
// the plug-in keeps on one thread because that is faster.
class ProbedAudioDecoder final : public DecoderFFMPEGAudio {
public:
    ProbedAudioDecoder() : DecoderFFMPEG(PacketTimes::StreamTimeBase), DecoderFFMPEGAudio(CreateEffectFactory(Conf::SampleInfo())) {}
    using DecoderFFMPEG::m_codec;

protected:
    bool DecodesOnFrameThreads(AVCodecID codec) const override {
        return codec == AV_CODEC_ID_FLAC || DecoderFFMPEGAudio::DecodesOnFrameThreads(codec);
    }
};

struct Chunk {
    std::int64_t time;
    std::int64_t duration;
    int samples;
    std::vector<std::uint8_t> bytes;  // of every plane
    bool operator==(const Chunk& other) const {
        return time == other.time && duration == other.duration && samples == other.samples && bytes == other.bytes;
    }
};

std::ostream& operator<<(std::ostream& out, const Chunk& chunk) {
    return out << chunk.samples << " samples at " << chunk.time << " for " << chunk.duration;
}

Chunk Describe(const IDataAudio& chunk) {
    Chunk described{chunk.GetTime(), chunk.GetDuration(), chunk.GetSampleCount(), {}};
    const Conf::SampleInfo& info = chunk.GetSampleInfo();
    const AudioBuffer buffer = chunk.GetBuffer();
    const int planes = info.IsPlanar() ? info.channels : 1;
    for (int plane = 0; plane < planes; ++plane) {
        described.bytes.insert(described.bytes.end(), buffer.data[plane], buffer.data[plane] + buffer.size[plane]);
    }
    return described;
}

// How each packet is restamped or damaged, and where the decode seeks.
struct Restamp {
    std::vector<std::int64_t> shifts;  // added to the packets' times, from the first on
    std::vector<std::size_t> timeless;
    std::vector<std::size_t> damaged;
    std::size_t seekAt = 0;  // a Reset to that packet's time before it is sent; 0: none
    // Which part of a damaged packet is garbled, as fractions of its size.
    double damageFrom = 0.0;
    double damageTo = 0.0;
    struct Skip {
        std::size_t index;
        std::uint32_t front;
        std::uint32_t end;
    };
    std::vector<Skip> skips = {};
};

struct Decoded {
    bool frameThreads = false;
    std::vector<Chunk> chunks;
    std::vector<std::int64_t> report;
};

const char* const SAME_EVENTS[] = {TimelineEvent::SILENCE_IN_GAPS,       TimelineEvent::SILENCE_AT_END,
                              TimelineEvent::OUTLIERS_HELD,         TimelineEvent::PACKETS_DROPPED_EARLY,
                              TimelineEvent::SAMPLES_BEFORE_WINDOW, TimelineEvent::STATED_END_EXTENDED,
                              TimelineEvent::PACKETS_NOT_TAKEN,     TimelineEvent::JUMPS_BACK_PLACED_BEHIND};

// What the report says of the events, in the order of SAME_EVENTS, then of
// the packets not decodable: count and duration each.
std::vector<std::int64_t> Report(const DecoderFFMPEGAudio& decoder) {
    const Core::Property report = decoder.m_timeline.ToProperty();
    std::vector<std::int64_t> values;
    auto add = [&](const std::string& event) {
        const std::string duration = event + " duration";
        values.push_back(report.ChildExists(event) ? report[event].GetInt64() : 0);
        values.push_back(report.ChildExists(duration) ? report[duration].GetInt64() : 0);
    };
    for (const char* event : SAME_EVENTS) add(event);
    add(TimelineEvent::UNDECODABLE_AUDIO_PACKETS);
    return values;
}

bool Contains(const std::vector<std::size_t>& indices, std::size_t index) {
    for (std::size_t i : indices) {
        if (i == index) return true;
    }
    return false;
}

// Decodes the restamped packets as the stream layer calls the decoder, with
// libavcodec picking threads for that many processors.
Decoded Decode(const FixturePackets& fixture, const Restamp& restamp, int processors) {
    av_cpu_force_count(processors);
    ProbedAudioDecoder decoder;
    decoder.m_windowEnd = fixture.Time(fixture.Count() - 1) + 1'500'000;
    const bool opened = decoder.Open(fixture.Describe());
    av_cpu_force_count(0);
    Decoded decoded;
    EXPECT_TRUE(opened);
    if (!opened) return decoded;
    decoded.frameThreads = (decoder.m_codec->active_thread_type & FF_THREAD_FRAME) != 0;
    std::vector<std::int64_t> before(2 * (std::size(SAME_EVENTS) + 1), 0);
    auto take = [&](const boost::intrusive_ptr<IDataAudio>& chunk) {
        if (chunk) decoded.chunks.push_back(Describe(*chunk));
        return chunk != nullptr;
    };
    for (std::size_t i = 0; i < fixture.Count(); ++i) {
        const std::int64_t shift = i < restamp.shifts.size() ? restamp.shifts[i] : restamp.shifts.back();
        const std::int64_t time = Contains(restamp.timeless, i) ? NO_TIME : fixture.Time(i) + shift;
        if (restamp.seekAt != 0 && i == restamp.seekAt) {
            // What was decoded but not handed out before a seek is the seek's
            // to drop: the decode after it is compared.
            decoder.Reset(fixture.Time(i) + shift + 1'000);
            decoded.chunks.clear();
            before = Report(decoder);
        }
        while (!decoder.WantsPacket()) take(decoder.DecodeHeld());
        const bool damaged = Contains(restamp.damaged, i);
        std::uint32_t skip = 0;
        std::uint32_t discard = 0;
        for (const Restamp::Skip& entry : restamp.skips) {
            if (entry.index == i || (entry.index == SIZE_MAX && i + 1 == fixture.Count())) {
                skip = entry.front;
                discard = entry.end;
            }
        }
        take(decoder.Decode(fixture.Packet(i, time, damaged ? restamp.damageFrom : 0.0,
                                           damaged ? restamp.damageTo : 0.0, skip, discard)));
    }
    for (;;) {
        if (!decoder.WantsPacket()) {
            take(decoder.DecodeHeld());
        } else if (!take(decoder.Decode(nullptr))) {
            break;
        }
    }
    decoded.report = Report(decoder);
    for (std::size_t i = 0; i < before.size(); ++i) decoded.report[i] -= before[i];
    return decoded;
}

constexpr std::int64_t MS = 1'000;

struct ThreadsCase {
    const char* name;
    Restamp restamp;
};

const ThreadsCase CASES[] = {
    {"AsMuxed", {{0}, {}, {}, 0}},
    {"AGapOfAThirdOfASecond", {{0, 0, 0, 0, 0, 300 * MS}, {}, {}, 0}},
    {"OutliersThatReturn", {{0, 0, 0, 0, 5'000 * MS, 0, 0, 900 * MS, 900 * MS, 0}, {}, {}, 0}},
    {"AConfirmedJumpForward", {{0, 0, 0, 0, 0, 0, 700 * MS}, {}, {}, 0}},
    {"AJumpBackPlacedBehindTheClock", {{0, 0, 0, 0, 0, 0, -800 * MS}, {}, {}, 0}},
    {"APacketTwoSecondsEarly", {{0, 0, 0, 0, -2'000 * MS, 0}, {}, {}, 0}},
    {"PacketsWithoutTime", {{0}, {0, 5, 6}, {}, 0}},
    {"DamagedHeaders", {{0}, {}, {3, 9, 10}, 0, 0.0, 0.3}},
    {"DamagedTails", {{0}, {}, {3, 9, 10}, 0, 0.5, 1.0}},
    {"ADamagedOutlier", {{0, 0, 0, 0, 0, 900 * MS, 0}, {}, {5}, 0, 0.0, 0.3}},
    {"ASeekIntoAGap", {{0, 0, 0, 0, 0, 0, 0, 400 * MS}, {}, {}, 7}},
    {"ASeekInTheMiddle", {{0}, {}, {}, 8}},
    // Priming at the front, a skip longer than its packet in the middle, padding at the end.
    {"SamplesTheContainerSkips", {{0}, {}, {}, 0, 0.0, 0.0, {{0, 1000, 0}, {6, 6000, 0}, {8, 0, 300}, {SIZE_MAX, 0, 500}}}},
    {"ASkipAfterASeek", {{0}, {}, {}, 8, 0.0, 0.0, {{8, 700, 0}}}},
};

class AudioFrameThreadsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioFrameThreadsTest, FrameThreadsGiveWhatOneThreadGives) {
    const FixturePackets fixture(GetParam());
    ASSERT_TRUE(fixture.IsOpen()) << GetParam();
    ASSERT_GT(fixture.Count(), 12u) << GetParam();
    for (const ThreadsCase& test : CASES) {
        SCOPED_TRACE(std::string(GetParam()) + ", " + test.name);
        const Decoded single = Decode(fixture, test.restamp, 1);
        const Decoded threaded = Decode(fixture, test.restamp, 8);
        EXPECT_FALSE(single.frameThreads);
        EXPECT_TRUE(threaded.frameThreads);
        ASSERT_FALSE(single.chunks.empty());
        ASSERT_EQ(threaded.chunks.size(), single.chunks.size());
        for (std::size_t i = 0; i < single.chunks.size(); ++i) {
            ASSERT_EQ(threaded.chunks[i], single.chunks[i]) << "chunk " << i;
        }
        // A packet whose frame decodes short of its end has its rest decoded
        // as a further frame by one thread, which fails on a damaged tail and
        // is counted; a frame thread takes the whole packet for one frame.
        const std::size_t compared = test.restamp.damageFrom > 0.0 ? 2 * std::size(SAME_EVENTS) : single.report.size();
        EXPECT_EQ(std::vector<std::int64_t>(threaded.report.begin(), threaded.report.begin() + compared),
                  std::vector<std::int64_t>(single.report.begin(), single.report.begin() + compared));
    }
}

INSTANTIATE_TEST_SUITE_P(FramethreadedCodecs, AudioFrameThreadsTest,
                         ::testing::Values("flac.flac", "flac_24.flac", "gst_flac.mka", "flac_negative.mka", "alac.m4a",
                                           "wavpack.wv", "mkvmerge_wavpack.mka", "gst_wavpack.wv", "tta.tta"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace Vexmor::Proc::Codec
