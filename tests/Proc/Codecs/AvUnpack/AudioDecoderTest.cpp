// The audio decoder's sample clock and window, on PCM packets made in memory
// and decoded by libavcodec: times of the packets are the test's to choose.
#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <DataApi/DataFF.h>
#include <Effects/EffectFactory.h>
#include <Exceptions.h>
#include <support/StreamFakes.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

namespace Vexmor::Proc::Codec {
namespace {

constexpr int RATE = 48000;

struct FreeFormat {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

// One PCM stream in a format context that no demuxer filled.
class PcmStream {
public:
    PcmStream(AVCodecID codec, int channels, bool withLayout) : m_format(avformat_alloc_context()) {
        AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = codec;
        stream->codecpar->sample_rate = RATE;
        if (withLayout) {
            av_channel_layout_from_mask(&stream->codecpar->ch_layout, (1ull << channels) - 1);
        } else {
            stream->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
            stream->codecpar->ch_layout.nb_channels = channels;
        }
        stream->time_base = AVRational{1, RATE};
        m_channels = channels;
    }

    boost::intrusive_ptr<Conf::IFormatCodecAudio> Describe() const {
        auto description = Conf::CreateFormatCodecAudio("pcm");
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
                                                 static_cast<void*>(m_format.get()));
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, 0u);
        return description;
    }

    // samples 16-bit samples per channel, all of value; time in microseconds.
    boost::intrusive_ptr<IDataPacket> Packet(std::int64_t time, int samples, std::int16_t value = 1000,
                                             int skip = 0) const {
        AVPacket* packet = av_packet_alloc();
        const int bytes = samples * m_channels * 2;
        av_new_packet(packet, bytes);
        for (int i = 0; i < samples * m_channels; ++i) AV_WL16(packet->data + 2 * i, static_cast<std::uint16_t>(value));
        if (skip > 0) {
            std::uint8_t* side = av_packet_new_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, 10);
            std::memset(side, 0, 10);
            AV_WL32(side, static_cast<std::uint32_t>(skip));
        }
        auto item = DataPacketFF::Create(packet, time, time, SampleDuration(samples, RATE), true);
        av_packet_free(&packet);
        return item;
    }

private:
    std::unique_ptr<AVFormatContext, FreeFormat> m_format;
    int m_channels = 0;
};

class ProbedAudioDecoder final : public DecoderFFMPEGAudio {
public:
    ProbedAudioDecoder() : DecoderFFMPEG(PacketTimes::StreamTimeBase), DecoderFFMPEGAudio(CreateEffectFactory(Conf::SampleInfo())) {}
    using DecoderFFMPEG::m_codec;
    using DecoderFFMPEGAudio::HeldSampleBytes;
    using DecoderFFMPEG::ReopenIfClosed;
};

struct Chunk {
    std::int64_t time;
    std::int64_t duration;
    int samples;
    int silentSamples;  // leading samples that are zero
};

Chunk Describe(const boost::intrusive_ptr<IDataAudio>& chunk) {
    const auto* data = reinterpret_cast<const std::int16_t*>(chunk->GetBuffer().data[0]);
    const int channels = chunk->GetSampleInfo().channels;
    int silent = 0;
    while (silent < chunk->GetSampleCount() && data[silent * channels] == 0) ++silent;
    return {chunk->GetTime(), chunk->GetDuration(), chunk->GetSampleCount(), silent};
}

// What the decoder's timeline report says of an event; 0 when it names none.
std::int64_t Reported(const DecoderFFMPEGAudio& decoder, const std::string& event) {
    const Core::Property report = decoder.m_timeline.ToProperty();
    return report.ChildExists(event) ? report[event].GetInt64() : 0;
}

class AudioDecoderTest : public ::testing::Test {
protected:
    void Open(std::int64_t windowEnd = 100'000'000) {
        m_decoder.m_windowEnd = windowEnd;
        ASSERT_TRUE(m_decoder.Open(m_pcm.Describe()));
    }
    // Every chunk of the packets, then of the end of the input.
    std::vector<Chunk> DecodeAll(const std::vector<boost::intrusive_ptr<IDataPacket>>& packets) {
        std::vector<Chunk> chunks;
        for (const auto& packet : packets) {
            if (auto chunk = m_decoder.Decode(packet)) chunks.push_back(Describe(chunk));
        }
        while (auto chunk = m_decoder.Decode(nullptr)) chunks.push_back(Describe(chunk));
        return chunks;
    }

    PcmStream m_pcm{AV_CODEC_ID_PCM_S16LE, 2, true};
    ProbedAudioDecoder m_decoder;
};

constexpr int FRAME = 1024;
constexpr std::int64_t FRAME_US = 21333;

// The stretches of a decoded stream: silence or samples, with where they start and how long they last.
struct Stretch {
    bool silent;
    std::int64_t time;
    std::int64_t samples;
    bool operator==(const Stretch& other) const {
        return silent == other.silent && time == other.time && samples == other.samples;
    }
};

std::ostream& operator<<(std::ostream& out, const Stretch& stretch) {
    return out << (stretch.silent ? "silence" : "samples") << " at " << stretch.time << " for " << stretch.samples;
}

std::vector<Stretch> Stretches(const std::vector<Chunk>& chunks) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const Chunk& chunk = chunks[i];
        EXPECT_TRUE(chunk.silentSamples == 0 || chunk.silentSamples == chunk.samples) << "chunk " << i << " is one or the other";
        if (i > 0) {
            EXPECT_EQ(chunk.time, chunks[i - 1].time + chunks[i - 1].duration) << "chunk " << i << " follows";
        }
        const bool silent = chunk.silentSamples == chunk.samples;
        if (stretches.empty() || stretches.back().silent != silent) {
            stretches.push_back({silent, chunk.time, 0});
        }
        stretches.back().samples += chunk.samples;
    }
    return stretches;
}

// Packets of FRAME samples, one after the other from time 0 on; shifts[i] moves packet i's time stamp.
std::vector<boost::intrusive_ptr<IDataPacket>> Packets(const PcmStream& pcm, const std::vector<std::int64_t>& shifts) {
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    for (std::size_t i = 0; i < shifts.size(); ++i) {
        packets.push_back(pcm.Packet(SampleDuration(static_cast<std::int64_t>(i) * FRAME, RATE) + shifts[i], FRAME));
    }
    return packets;
}

// Shifts that swap the times of packets [first, first + block) with those of
// the block that begins gap packets after it, in a stream of count packets.
std::vector<std::int64_t> SwappedBlocks(int first, int block, int gap, int count) {
    std::vector<std::int64_t> shifts(static_cast<std::size_t>(count), 0);
    const int second = first + block + gap;
    for (int i = 0; i < block; ++i) {
        const std::int64_t early = SampleDuration((first + i) * FRAME, RATE);
        const std::int64_t late = SampleDuration((second + i) * FRAME, RATE);
        shifts[static_cast<std::size_t>(first + i)] = late - early;
        shifts[static_cast<std::size_t>(second + i)] = early - late;
    }
    return shifts;
}

// Shifts of count packets whose times step back by back at packet at and stay
// there; from packet ahead on (when less than count) they are on the clock again.
std::vector<std::int64_t> StepBack(int at, std::int64_t back, int count, int ahead = INT_MAX) {
    std::vector<std::int64_t> shifts(static_cast<std::size_t>(count), 0);
    for (int i = at; i < std::min(ahead, count); ++i) shifts[static_cast<std::size_t>(i)] = -back;
    return shifts;
}

struct SyncCase {
    const char* name;
    std::vector<std::int64_t> shifts;
    std::vector<Stretch> expected;
};

void PrintTo(const SyncCase& test, std::ostream* out) { *out << test.name; }

class AudioSyncTest : public AudioDecoderTest, public ::testing::WithParamInterface<SyncCase> {};

// A jump that the packets after it confirm is filled with silence of its
// length; one that they return from costs nothing; jitter within a packet's
// length moves nothing. The clock, not the packets, stamps every chunk.
TEST_P(AudioSyncTest, TheTimelineFollowsWhatThePacketsAfterAJumpShow) {
    Open(NO_TIME);
    const SyncCase& test = GetParam();
    EXPECT_EQ(Stretches(DecodeAll(Packets(m_pcm, test.shifts))), test.expected);
}

constexpr std::int64_t S = 1'000'000;

INSTANTIATE_TEST_SUITE_P(
    Jumps, AudioSyncTest,
    ::testing::Values(
        SyncCase{"JitterWithinAPacket", {0, 10'000, 0, -5'000, 0, 0}, {{false, 0, 6 * FRAME}}},
        SyncCase{"AGapOfAThirdOfASecond", {0, 0, 300'000, 300'000, 300'000, 300'000},
                 {{false, 0, 2 * FRAME}, {true, 2 * FRAME_US + 1, RATE * 3 / 10}, {false, 2 * FRAME_US + 1 + 300'000, 4 * FRAME}}},
        SyncCase{"AGapOfASecond", {0, S, S, S, S},
                 {{false, 0, FRAME}, {true, FRAME_US, RATE}, {false, FRAME_US + S, 4 * FRAME}}},
        SyncCase{"OnePacketFiveSecondsLate", {0, 0, 5 * S, 0, 0, 0}, {{false, 0, 6 * FRAME}}},
        SyncCase{"TwoPacketsFiveSecondsLate", {0, 0, 5 * S, 5 * S, 0, 0}, {{false, 0, 6 * FRAME}}},
        SyncCase{"OnePacketTwoSecondsEarly", {0, 0, 0, 0, -2 * S, 0, 0}, {{false, 0, 7 * FRAME}}},
        SyncCase{"ALatePacketAtTheEnd", {0, 0, 0, S}, {{false, 0, 3 * FRAME}, {true, 3 * FRAME_US + 1, RATE}, {false, 3 * FRAME_US + 1 + S, FRAME}}},
        // One packet far ahead, then the stream goes on after a gap of its own:
        // the outlier's samples stay, and only the gap is filled.
        SyncCase{"AnOutlierBeforeAGap", {0, 0, 3 * S, 300'000, 300'000, 300'000, 300'000, 300'000},
                 {{false, 0, 3 * FRAME}, {true, 3 * FRAME_US + 1, RATE * 3 / 10}, {false, 3 * FRAME_US + 1 + 300'000, 5 * FRAME}}},
        // Two blocks of six packets swapped, 0.77 s apart: each is an excursion
        // that the stream returns from, and the file's order loses nothing.
        SyncCase{"TwoBlocksSwapped", SwappedBlocks(2, 6, 30, 46), {{false, 0, 46 * FRAME}}},
        // Times that go back for good, as where a stretch was sent twice: the
        // packets from there on follow what was played, whether the run behind
        // confirms the jump, the stream returns to the clock after it, or the
        // input ends first.
        SyncCase{"TimesThatStayMoreThanHalfASecondBack", StepBack(10, 600'000, 80), {{false, 0, 80 * FRAME}}},
        SyncCase{"TimesBackThatReachTheClockAgain", StepBack(10, 600'000, 90, 70), {{false, 0, 90 * FRAME}}},
        SyncCase{"TimesBackUntilTheEnd", StepBack(10, 600'000, 20), {{false, 0, 20 * FRAME}}},
        SyncCase{"TimesBackWithinTheSyncTolerance", StepBack(10, 300'000, 80), {{false, 0, 80 * FRAME}}},
        // A stretch back that the stream returns from: its packets follow the clock as they come.
        SyncCase{"AStretchBackThatReturns", StepBack(10, 700'000, 40, 20), {{false, 0, 40 * FRAME}}},
        // Times that go on past the clock after a step back stand again: the
        // gap between the clock and them is filled.
        SyncCase{"AGapAfterAStepBack",
                 [] {
                     std::vector<std::int64_t> shifts = StepBack(4, 600'000, 100);
                     for (std::size_t i = 60; i < shifts.size(); ++i) shifts[i] += S;
                     return shifts;
                 }(),
                 {{false, 0, 60 * FRAME}, {true, 1'280'000, RATE * 4 / 10}, {false, 1'680'000, 40 * FRAME}}},
        // One packet 5 s late after a step back is an outlier there too.
        SyncCase{"AnOutlierAfterAStepBack",
                 [] {
                     std::vector<std::int64_t> shifts = StepBack(4, 600'000, 120);
                     shifts[70] += 5 * S;
                     return shifts;
                 }(),
                 {{false, 0, 120 * FRAME}}},
        // A repeat leaves the clock 40 ms ahead of the times; a tag stamped 5 s
        // late after it is one packet off, not a gap.
        SyncCase{"APacketFiveSecondsLateAfterAnOverlap",
                 {0, 0, 0, -40'000, -40'000, 5 * S - 40'000, -40'000, -40'000, -40'000}, {{false, 0, 9 * FRAME}}}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return std::string(info.param.name); });

TEST_F(AudioDecoderTest, PacketsThatStayMoreThanHalfASecondEarlyFollowWhatWasPlayed) {
    Open(NO_TIME);
    Fakes::LogCapture log(11);
    std::vector<boost::intrusive_ptr<IDataPacket>> packets{m_pcm.Packet(1'000'000, FRAME)};
    // The stream goes back 0.6 s for good: its packets overlap what was handed out.
    for (int i = 0; i < 60; ++i) packets.push_back(m_pcm.Packet(400'000 + SampleDuration(i * FRAME, RATE), FRAME));
    const std::vector<Stretch> stretches = Stretches(DecodeAll(packets));
    EXPECT_TRUE(log.Contains("Audio Decoder Sync Error: -0.621333sec @ position 0.4sec"));
    EXPECT_EQ(stretches, (std::vector<Stretch>{{false, 1'000'000, 61 * FRAME}}));
    EXPECT_EQ(Reported(m_decoder, "Audio jumps back placed behind the clock"), 1);
    EXPECT_EQ(Reported(m_decoder, "Audio jumps back placed behind the clock duration"), 621'333);
    EXPECT_EQ(Reported(m_decoder, "Audio packets dropped early"), 0);
}

TEST_F(AudioDecoderTest, TheClockStartsAtTheFirstPacketWithATimeAndAfterThePrimingItsContainerNames) {
    Open();
    EXPECT_FALSE(m_decoder.Decode(m_pcm.Packet(NO_TIME, FRAME))) << "no time, no clock";
    const auto chunk = m_decoder.Decode(m_pcm.Packet(100'000, FRAME, 1000, 512));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetSampleCount(), FRAME - 512);
    EXPECT_EQ(chunk->GetTime(), 100'000 + SampleDuration(512, RATE)) << "the first real sample keeps its time";
}

TEST_F(AudioDecoderTest, AGapOfAMinuteLosesNoSampleAndChunksStayWithinTenSeconds) {
    Open();
    const std::vector<Chunk> chunks = DecodeAll({m_pcm.Packet(0, FRAME), m_pcm.Packet(60'000'000 + FRAME_US, FRAME),
                                                 m_pcm.Packet(60'000'000 + 2 * FRAME_US, FRAME)});
    std::int64_t decoded = 0;
    std::int64_t end = 0;
    for (const Chunk& chunk : chunks) {
        EXPECT_EQ(chunk.time, end) << "chunks follow each other";
        EXPECT_LE(chunk.samples, 10 * RATE);
        decoded += chunk.samples - (chunk.silentSamples == chunk.samples ? chunk.samples : chunk.silentSamples);
        end = chunk.time + chunk.duration;
    }
    EXPECT_EQ(decoded, 3 * FRAME) << "the samples of every packet are handed out";
}

struct LongGapsCase {
    const char* name;
    std::vector<std::int64_t> apart;  // between one packet's start and the next one's, in turn
};

void PrintTo(const LongGapsCase& test, std::ostream* out) { *out << test.name; }

class AudioLongGapsTest : public AudioDecoderTest, public ::testing::WithParamInterface<LongGapsCase> {};

// Silence is a count until it goes out: gaps of about two minutes between
// packets of 20 ms hold no more memory than the packets' own samples, also
// where a gap too long to fill restarts the clock behind silence still waiting.
TEST_P(AudioLongGapsTest, HoldOnlyThePacketsSamples) {
    Open(NO_TIME);
    constexpr int PACKETS = 30;
    constexpr int SAMPLES = 960;
    std::size_t held = 0;
    std::int64_t samples = 0;
    auto take = [&](const boost::intrusive_ptr<IDataAudio>& chunk) {
        held = std::max(held, m_decoder.HeldSampleBytes());
        if (!chunk) return;
        const auto* data = reinterpret_cast<const std::int16_t*>(chunk->GetBuffer().data[0]);
        if (data[0] != 0) samples += chunk->GetSampleCount();
    };
    std::int64_t time = 0;
    for (int i = 0; i < PACKETS; ++i) {
        take(m_decoder.Decode(m_pcm.Packet(time, SAMPLES)));
        time += GetParam().apart[static_cast<std::size_t>(i) % GetParam().apart.size()];
    }
    while (auto chunk = m_decoder.Decode(nullptr)) take(chunk);
    EXPECT_LE(held, static_cast<std::size_t>(PACKETS * SAMPLES * 2 * 2)) << "bytes of samples held at once";
    EXPECT_EQ(samples, PACKETS * SAMPLES) << "every packet's samples";
}

INSTANTIATE_TEST_SUITE_P(Gaps, AudioLongGapsTest,
                         ::testing::Values(LongGapsCase{"Every119Seconds", {119'000'000}},
                                           LongGapsCase{"Alternately119And130Seconds", {119'000'000, 130'000'000}}),
                         [](const ::testing::TestParamInfo<LongGapsCase>& info) { return std::string(info.param.name); });

// Unsigned 8-bit samples are silent at 0x80, in gaps as at the end.
TEST(AudioDecoderSilence, UnsignedEightBitSilenceIsTheirZeroLevel) {
    PcmStream u8(AV_CODEC_ID_PCM_U8, 2, true);
    ProbedAudioDecoder decoder;
    decoder.m_windowEnd = 2'000'000;
    ASSERT_TRUE(decoder.Open(u8.Describe()));
    std::vector<boost::intrusive_ptr<IDataAudio>> chunks;
    // Packets of 16-bit values read as twice the samples of 8 bits: 0x90 0x90 each.
    for (int i = 0; i < 5; ++i) {
        const std::int64_t time = i < 1 ? 0 : 500'000 + SampleDuration(static_cast<std::int64_t>(i) * 2 * FRAME, RATE);
        if (auto chunk = decoder.Decode(u8.Packet(time, FRAME, 0x9090))) chunks.push_back(chunk);
    }
    while (auto chunk = decoder.Decode(nullptr)) chunks.push_back(chunk);
    std::int64_t silent = 0;
    for (const auto& chunk : chunks) {
        const std::uint8_t* data = chunk->GetBuffer().data[0];
        if (data[0] == 0x90) continue;
        ++silent;
        for (int i = 0; i < chunk->GetSampleCount() * 2; ++i) ASSERT_EQ(data[i], 0x80) << "chunk at " << chunk->GetTime();
    }
    EXPECT_GE(silent, 2) << "silence in the gap and at the end";
    EXPECT_EQ(chunks.back().get()->GetTime() + chunks.back()->GetDuration(), 2'000'000);
}

struct LeapCase {
    const char* name;
    std::int64_t windowStart;
    std::vector<std::int64_t> times;  // of packets of FRAME samples
    std::vector<Stretch> stretches;
    std::int64_t leapsClosed;
    std::int64_t leapt;  // how far the closed leaps went, within a microsecond
};

void PrintTo(const LeapCase& test, std::ostream* out) { *out << test.name; }

class AudioLeapTest : public AudioDecoderTest, public ::testing::WithParamInterface<LeapCase> {};

// Silence fills a gap of up to two minutes; times that leap further ahead (a
// damaged stamp or time base: an AVI's scale, an ASF's bit flipped) are not
// believed, so that no stamp makes the work unbounded: the samples from there
// on follow the clock, as a player plays them, and none is lost.
TEST_P(AudioLeapTest, SilenceFillsUpToTwoMinutesAndLongerLeapsFollowTheClock) {
    const LeapCase& test = GetParam();
    Open(NO_TIME);
    if (test.windowStart != 0) m_decoder.Reset(test.windowStart);
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    for (const std::int64_t time : test.times) packets.push_back(m_pcm.Packet(time, FRAME));
    EXPECT_EQ(Stretches(DecodeAll(packets)), test.stretches);
    EXPECT_EQ(Reported(m_decoder, "Audio leaps too long to fill closed"), test.leapsClosed);
    EXPECT_NEAR(static_cast<double>(Reported(m_decoder, "Audio leaps too long to fill closed duration")),
                static_cast<double>(test.leapt), 1.0);
}

constexpr std::int64_t MINUTE_AFTER = 60'000'000 + FRAME_US;

INSTANTIATE_TEST_SUITE_P(
    Leaps, AudioLeapTest,
    ::testing::Values(
        LeapCase{"JustUnderTwoMinutesIsSilence", 0, {0, 119'000'000 + FRAME_US},
                 {{false, 0, FRAME}, {true, FRAME_US, 119 * RATE}, {false, 119'000'000 + FRAME_US, FRAME}}, 0, 0},
        LeapCase{"AfterSamples", 0, {0, 130'000'000, 130'000'000 + FRAME_US}, {{false, 0, 3 * FRAME}}, 1,
                 130'000'000 - FRAME_US},
        // What the minute of silence still holds goes out first.
        LeapCase{"AfterAMinuteOfSilence", 0, {0, MINUTE_AFTER, MINUTE_AFTER + 200'000'000},
                 {{false, 0, FRAME}, {true, FRAME_US, 60 * RATE}, {false, MINUTE_AFTER, 2 * FRAME}}, 1,
                 200'000'000 - FRAME_US},
        LeapCase{"AtEveryPacket", 0, {0, 1'000'000'000, 2'000'000'000, 3'000'000'000, 4'000'000'000},
                 {{false, 0, 5 * FRAME}}, 4, 4 * 1'000'000'000LL - 4 * FRAME_US},
        // No fillers before a first packet that far after the start, or the position sought.
        LeapCase{"AtTheStart", 0, {130'000'000, 130'000'000 + FRAME_US}, {{false, 0, 2 * FRAME}}, 1, 130'000'000},
        LeapCase{"AfterASeek", 5'000'000, {135'000'000, 135'000'000 + FRAME_US}, {{false, 5'000'000, 2 * FRAME}}, 1,
                 130'000'000}),
    [](const ::testing::TestParamInfo<LeapCase>& info) { return std::string(info.param.name); });

// Found by fuzzing: a restart that decoded nothing (its samples all skipped)
// let the next packet, earlier than what was handed out, move the clock back,
// and the end of the stream then filled from the window start again.
TEST_F(AudioDecoderTest, AfterALeapOfPacketsThatGiveNothingAPacketBeforeWhatWasHandedOutKeepsChunksInOrder) {
    Open(2'000'000);
    // Four seconds of packets whose samples are all skipped: the leap is confirmed.
    std::vector<boost::intrusive_ptr<IDataPacket>> packets{m_pcm.Packet(0, RATE)};
    for (int i = 0; i < 4; ++i) packets.push_back(m_pcm.Packet(130'000'000 + i * 1'000'000, RATE, 1000, RATE));
    packets.push_back(m_pcm.Packet(0, FRAME));
    packets.push_back(m_pcm.Packet(1'000'000, FRAME));
    const std::vector<Chunk> chunks = DecodeAll(packets);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().time, 0);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        ASSERT_EQ(chunks[i].time, chunks[i - 1].time + chunks[i - 1].duration) << "chunk " << i;
    }
    EXPECT_EQ(chunks.back().time + chunks.back().duration, 2'000'000);
    int decoded = 0;
    for (const Chunk& chunk : chunks) decoded += chunk.silentSamples == chunk.samples ? 0 : chunk.samples;
    // The leap was closed at the handed-out end: the packet a second before
    // it is an outlier that the next one returns from, its samples go onto the clock.
    EXPECT_EQ(decoded, RATE + 2 * FRAME);
}

TEST_F(AudioDecoderTest, AfterResetTheFirstChunkStartsExactlyAtTheWindowStart) {
    Open();
    m_decoder.Reset(5'000'000);
    std::vector<boost::intrusive_ptr<IDataPacket>> packets;
    for (int i = 0; i < 20; ++i) packets.push_back(m_pcm.Packet(4'900'000 + i * FRAME_US, FRAME));
    const std::vector<Chunk> chunks = DecodeAll(packets);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().time, 5'000'000);
    EXPECT_EQ(chunks.front().samples, 5 * FRAME - SamplesIn(100'000, RATE));
    for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_EQ(chunks[i].time, chunks[i - 1].time + chunks[i - 1].duration);
}

// A stated end is often an estimate: samples past it are kept and the end moves to theirs.
TEST_F(AudioDecoderTest, SamplesPastTheStatedEndAreKeptAndSilenceFillsUpToIt) {
    Open(10'000'000);
    const std::vector<Chunk> chunks =
        DecodeAll({m_pcm.Packet(9'980'000, 1920), m_pcm.Packet(10'020'000, FRAME)});  // 9.98 s to 10.04 s
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].time, 9'980'000);
    EXPECT_EQ(chunks[0].samples, 1920);
    EXPECT_EQ(chunks[1].time, 10'020'000);
    EXPECT_EQ(chunks[1].samples, FRAME);
    EXPECT_EQ(Reported(m_decoder, "Stated end extended to the data"), 1);
    EXPECT_EQ(Reported(m_decoder, "Stated end extended to the data duration"), 20'000 + FRAME_US);

    ProbedAudioDecoder ending;
    ending.m_windowEnd = 10'000'000;
    ASSERT_TRUE(ending.Open(m_pcm.Describe()));
    ending.Reset(9'500'000);  // as if the last chunk had ended there
    std::vector<Chunk> pieces;
    while (auto chunk = ending.Decode(nullptr)) pieces.push_back(Describe(chunk));
    ASSERT_EQ(pieces.size(), 5u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].time, 9'500'000 + static_cast<std::int64_t>(i) * 100'000);
        EXPECT_EQ(pieces[i].samples, 4800);
        EXPECT_EQ(pieces[i].silentSamples, 4800);
    }
    EXPECT_EQ(pieces.back().time + pieces.back().duration, 10'000'000);
}

// An end that falls within a sample: the last piece reaches it (or stops less
// than half a sample short), and nothing follows that would overlap it.
TEST_F(AudioDecoderTest, SilenceAtTheEndTilesUpToAnEndWithinASample) {
    struct Case {
        int packets;       // of FRAME samples, one after the other
        std::int64_t end;  // the window end
    };
    // 2 frames end at 42666.7 us; 25177 us more is 1208.5 samples.
    for (const Case c : {Case{2, 42'667 + 25'177}, Case{1, FRAME_US + 25'177}, Case{1, FRAME_US + 10},
                         Case{2, 42'667 + 11}}) {
        SCOPED_TRACE(c.end);
        ProbedAudioDecoder decoder;
        decoder.m_windowEnd = c.end;
        ASSERT_TRUE(decoder.Open(m_pcm.Describe()));
        std::vector<Chunk> chunks;
        for (int i = 0; i < c.packets; ++i) {
            if (auto chunk = decoder.Decode(m_pcm.Packet(SampleDuration(i * FRAME, RATE), FRAME))) {
                chunks.push_back(Describe(chunk));
            }
        }
        while (auto chunk = decoder.Decode(nullptr)) chunks.push_back(Describe(chunk));
        ASSERT_FALSE(chunks.empty());
        for (std::size_t i = 1; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].time, chunks[i - 1].time + chunks[i - 1].duration) << "chunk " << i;
        }
        // Less than half a sample before the end may stay open.
        const std::int64_t reached = chunks.back().time + chunks.back().duration;
        EXPECT_LE(reached, c.end);
        EXPECT_GE(reached, c.end - SampleDuration(1, RATE) / 2);
    }
}

// Found by fuzzing: a window from near INT64_MIN to near INT64_MAX overflowed
// the time left to fill (UBSan), and the wrapped value made a chunk of a
// negative sample count. Such an end lies far beyond any data: nothing is filled.
TEST_F(AudioDecoderTest, AWindowSpanningTheInt64RangeIsNotFilledAndNearItsTopIsFilledInPieces) {
    Open(INT64_MAX - 1);
    m_decoder.Reset(INT64_MIN + 2);
    EXPECT_FALSE(m_decoder.Decode(nullptr));
    m_decoder.Reset(INT64_MAX - 1 - 1'000'000);
    std::int64_t expected = INT64_MAX - 1 - 1'000'000;
    for (int i = 0; i < 3; ++i) {
        const auto piece = m_decoder.Decode(nullptr);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->GetTime(), expected);
        EXPECT_EQ(piece->GetDuration(), SILENCE_PIECE);
        EXPECT_EQ(Describe(piece).samples, 4800);
        expected += piece->GetDuration();
    }
}

// A claim more than ten seconds after the data is not filled up to, one within ten seconds is.
TEST_F(AudioDecoderTest, AStatedEndFarBeyondTheDataEndsTheStreamWithItsData) {
    for (const auto& [end, filled] : {std::pair{10'000'000 + FRAME_US, true}, {10'000'001 + FRAME_US + 1'000, false}}) {
        SCOPED_TRACE(end);
        ProbedAudioDecoder decoder;
        decoder.m_windowEnd = end;
        ASSERT_TRUE(decoder.Open(m_pcm.Describe()));
        ASSERT_TRUE(decoder.Decode(m_pcm.Packet(0, FRAME)));
        std::int64_t reached = FRAME_US;
        while (auto chunk = decoder.Decode(nullptr)) reached = chunk->GetTime() + chunk->GetDuration();
        EXPECT_EQ(reached, filled ? end : FRAME_US);
        EXPECT_EQ(Reported(decoder, "Stated end beyond the data not filled"), filled ? 0 : 1);
    }
}

// Found by fuzzing: a window end before the window start (a negative stated
// duration) made the end-of-stream fill a negative span, whose sample count
// overflowed.
TEST_F(AudioDecoderTest, AWindowThatEndsBeforeItStartsGetsNoSilenceAtTheEnd) {
    Open(-1'000'000);
    EXPECT_FALSE(m_decoder.Decode(m_pcm.Packet(-10'000'000, FRAME))) << "before the window";
    EXPECT_FALSE(m_decoder.Decode(nullptr)) << "nothing to fill";
}

// FFmpeg names no layout of nine channels: without one from the stream they
// stay unordered, the chunk's layout unknown.
TEST(AudioDecoderChannels, NineChannelsDecodeWithOrWithoutALayoutAndInterleavedWhenPlanar) {
    PcmStream interleaved(AV_CODEC_ID_PCM_S16LE, 9, true);
    ProbedAudioDecoder decoder;
    decoder.m_windowEnd = 1'000'000;
    ASSERT_TRUE(decoder.Open(interleaved.Describe()));
    const auto chunk = decoder.Decode(interleaved.Packet(0, FRAME));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetSampleInfo().channels, 9);
    EXPECT_EQ(chunk->GetSampleCount(), FRAME);

    PcmStream withoutLayout(AV_CODEC_ID_PCM_S16LE, 9, false);
    ProbedAudioDecoder unordered;
    unordered.m_windowEnd = 1'000'000;
    ASSERT_TRUE(unordered.Open(withoutLayout.Describe()));
    const auto unorderedChunk = unordered.Decode(withoutLayout.Packet(0, FRAME));
    ASSERT_TRUE(unorderedChunk);
    EXPECT_EQ(unorderedChunk->GetSampleInfo().channels, 9);
    EXPECT_EQ(unorderedChunk->GetSampleInfo().layout, CHANNEL_LAYOUT_UNKNOWN);
    EXPECT_EQ(unorderedChunk->GetSampleCount(), FRAME);

    // More planes than a chunk holds: the samples come interleaved.
    PcmStream planar(AV_CODEC_ID_PCM_S16LE_PLANAR, 9, true);
    ProbedAudioDecoder packed;
    packed.m_windowEnd = 1'000'000;
    ASSERT_TRUE(packed.Open(planar.Describe()));
    const auto packedChunk = packed.Decode(planar.Packet(0, FRAME));
    ASSERT_TRUE(packedChunk);
    EXPECT_EQ(packedChunk->GetSampleInfo().channels, 9);
    EXPECT_EQ(packedChunk->GetSampleInfo().format, SAMPLE_FMT_S16);
    EXPECT_EQ(packedChunk->GetSampleCount(), FRAME);
}

TEST(AudioDecoderChannels, ALayoutCompletedAtOpenSurvivesCloseAndReopen) {
    PcmStream stream(AV_CODEC_ID_PCM_S16LE, 2, false);
    ProbedAudioDecoder decoder;
    decoder.m_windowEnd = 1'000'000;
    ASSERT_TRUE(decoder.Open(stream.Describe()));
    EXPECT_EQ(decoder.m_codec->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
    decoder.Close();
    decoder.ReopenIfClosed();
    EXPECT_EQ(decoder.m_codec->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(decoder.m_codec->ch_layout.u.mask, AV_CH_LAYOUT_STEREO);
    const auto chunk = decoder.Decode(stream.Packet(0, FRAME));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetSampleInfo().layout, CHANNEL_LAYOUT_STEREO);
    EXPECT_EQ(decoder.GetImplId(), "DecoderFFMPEGAudio pcm");
}

TEST(AudioDecoderConstruction, NeedsAResampler) {
    class NoEffects final : public IEffectFactory {
        VEXMOR_IMPLEMENT_REFCOUNT();

    public:
        boost::intrusive_ptr<IOneInputEffectAudio> CreateAudioEffect(const std::string&, const std::string&) override {
            return nullptr;
        }
    };
    try {
        DecoderFFMPEGAudio decoder(new NoEffects);
        ADD_FAILURE() << "constructed";
    } catch (const DecoderException& e) {
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e), "Can't create resample object.");
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
