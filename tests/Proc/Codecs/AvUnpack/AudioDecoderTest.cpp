// The audio decoder's sample clock and window, on PCM packets made in memory
// and decoded by libavcodec: times of the packets are the test's to choose.
#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <cstring>
#include <memory>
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

TEST_F(AudioDecoderTest, ALatePacketGetsSilenceOfItsLatenessInFrontOfItsSamples) {
    struct Case {
        std::int64_t late;
        int silence;
    };
    for (const Case c : {Case{500'000, 0}, Case{1'000'000, RATE}, Case{-300'000, 0}}) {
        SCOPED_TRACE(c.late);
        ProbedAudioDecoder decoder;
        decoder.m_windowEnd = 100'000'000;
        ASSERT_TRUE(decoder.Open(m_pcm.Describe()));
        ASSERT_TRUE(decoder.Decode(m_pcm.Packet(0, FRAME)));
        const Chunk second = Describe(decoder.Decode(m_pcm.Packet(FRAME_US + c.late, FRAME)));
        EXPECT_EQ(second.time, FRAME_US) << "stamped by the clock, not by the packet";
        EXPECT_EQ(second.samples, c.silence + FRAME);
        EXPECT_EQ(second.silentSamples, c.silence);
    }
}

TEST_F(AudioDecoderTest, PacketsMoreThanHalfASecondEarlyAreDroppedUntilTheClockIsReached) {
    Open();
    Fakes::LogCapture log(11);
    ASSERT_TRUE(m_decoder.Decode(m_pcm.Packet(1'000'000, FRAME)));
    EXPECT_FALSE(m_decoder.Decode(m_pcm.Packet(400'000, FRAME)));
    EXPECT_TRUE(log.Contains("Audio Decoder Sync Error: -0.621333sec @ position 0.4sec"));
    EXPECT_FALSE(m_decoder.Decode(m_pcm.Packet(1'000'000 + FRAME_US - 100'000, FRAME))) << "still out of sync";
    const auto chunk = m_decoder.Decode(m_pcm.Packet(1'000'000 + FRAME_US, FRAME));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetTime(), 1'000'000 + FRAME_US);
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

TEST_F(AudioDecoderTest, APacketTwoMinutesLateRestartsTheClockAtItsTime) {
    Open(NO_TIME);
    ASSERT_TRUE(m_decoder.Decode(m_pcm.Packet(0, FRAME)));
    const auto chunk = m_decoder.Decode(m_pcm.Packet(130'000'000, FRAME));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->GetTime(), 130'000'000);
    EXPECT_EQ(chunk->GetSampleCount(), FRAME);
}

// A minute of silence is more than one chunk: what is still gathered when a
// later packet restarts the clock goes out first, on the clock it was gathered on.
TEST_F(AudioDecoderTest, AClockRestartHandsOutEverythingGatheredBeforeIt) {
    Open(NO_TIME);
    constexpr std::int64_t SECOND_PACKET = 60'000'000 + FRAME_US;
    constexpr std::int64_t RESTART = SECOND_PACKET + 200'000'000;
    const std::vector<Chunk> chunks = DecodeAll(
        {m_pcm.Packet(0, FRAME), m_pcm.Packet(SECOND_PACKET, FRAME), m_pcm.Packet(RESTART, FRAME)});
    ASSERT_FALSE(chunks.empty());
    std::int64_t decoded = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        decoded += chunks[i].samples - chunks[i].silentSamples;
        if (i == 0) continue;
        const std::int64_t previousEnd = chunks[i - 1].time + chunks[i - 1].duration;
        if (chunks[i].time == RESTART) {
            // To the microsecond: the clock counts samples.
            EXPECT_NEAR(previousEnd, SECOND_PACKET + FRAME_US, 1) << "the packet before the restart is handed out whole";
        } else {
            EXPECT_EQ(chunks[i].time, previousEnd) << "chunk " << i;
        }
    }
    EXPECT_EQ(chunks.back().time, RESTART);
    EXPECT_EQ(decoded, 3 * FRAME) << "the samples of every packet are handed out";
}

// Found by fuzzing: a restart that decoded nothing (its samples all skipped)
// let the next packet, earlier than what was handed out, move the clock back,
// and the end of the stream then filled from the window start again.
TEST_F(AudioDecoderTest, AfterAClockRestartAPacketBeforeWhatWasHandedOutIsDroppedAndChunksStayInOrder) {
    Open(2'000'000);
    const std::vector<Chunk> chunks = DecodeAll({m_pcm.Packet(0, RATE), m_pcm.Packet(130'000'000, FRAME, 1000, FRAME),
                                                 m_pcm.Packet(0, FRAME), m_pcm.Packet(1'000'000, FRAME)});
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks.front().time, 0);
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        ASSERT_EQ(chunks[i].time, chunks[i - 1].time + chunks[i - 1].duration) << "chunk " << i;
    }
    EXPECT_EQ(chunks.back().time + chunks.back().duration, 2'000'000);
    int decoded = 0;
    for (const Chunk& chunk : chunks) decoded += chunk.silentSamples == chunk.samples ? 0 : chunk.samples;
    EXPECT_EQ(decoded, RATE + FRAME) << "the packet a second early is dropped, the one at the handed-out end is not";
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

TEST_F(AudioDecoderTest, TheWindowEndShortensTheLastChunkAndSilenceFillsUpToIt) {
    Open(10'000'000);
    const auto cut = m_decoder.Decode(m_pcm.Packet(9'980'000, 1920));  // 9.98 s to 10.02 s
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->GetTime(), 9'980'000);
    EXPECT_EQ(cut->GetSampleCount(), 960);
    EXPECT_EQ(cut->GetTime() + cut->GetDuration(), 10'000'000);
    EXPECT_FALSE(m_decoder.Decode(m_pcm.Packet(10'020'000, FRAME))) << "past the window";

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
// negative sample count.
TEST_F(AudioDecoderTest, AWindowSpanningTheInt64RangeIsFilledInPiecesWithoutOverflow) {
    Open(INT64_MAX - 1);
    m_decoder.Reset(INT64_MIN + 2);
    std::int64_t expected = INT64_MIN + 2;
    for (int i = 0; i < 3; ++i) {
        const auto piece = m_decoder.Decode(nullptr);
        ASSERT_TRUE(piece);
        EXPECT_EQ(piece->GetTime(), expected);
        EXPECT_EQ(piece->GetDuration(), DecoderFFMPEGAudio::END_PIECE);
        EXPECT_EQ(Describe(piece).samples, 4800);
        expected += piece->GetDuration();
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
