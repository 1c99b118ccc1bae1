// Audio at the edges of what a stream can say: 1 Hz and 768 kHz, 1 and 64
// channels, on PCM packets made in memory and decoded by libavcodec. Every
// sample is handed out, on a clock that starts at 0 and has no gap.
#include <Codecs/AvUnpack/decoder_ff_audio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <DataApi/DataFF.h>
#include <Effects/EffectFactory.h>
#include <Timeline.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
}

namespace Vexmor::Proc::Codec {
namespace {

struct FreeFormat {
    void operator()(AVFormatContext* format) const { avformat_free_context(format); }
};

// One 16-bit PCM stream in a format context that no demuxer filled; its
// channels come in no named order, as in a WAV file without a channel mask.
class PcmStream {
public:
    PcmStream(int rate, int channels) : m_format(avformat_alloc_context()), m_rate(rate), m_channels(channels) {
        AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        stream->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        stream->codecpar->sample_rate = rate;
        av_channel_layout_uninit(&stream->codecpar->ch_layout);
        stream->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        stream->codecpar->ch_layout.nb_channels = channels;
        stream->time_base = AVRational{1, 1'000'000};
    }

    boost::intrusive_ptr<Conf::IFormatCodecAudio> Describe() const {
        auto description = Conf::CreateFormatCodecAudio("pcm");
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT,
                                                 static_cast<void*>(m_format.get()));
        description->GetInternalProperties().put(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_STREAM_ID, 0u);
        return description;
    }

    // samples per channel, all of value 1000, starting at the sample index first.
    boost::intrusive_ptr<IDataPacket> Packet(std::int64_t first, int samples) const {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, samples * m_channels * 2);
        for (int i = 0; i < samples * m_channels; ++i) AV_WL16(packet->data + 2 * i, 1000);
        const std::int64_t time = SampleDuration(first, m_rate);
        auto item = DataPacketFF::Create(packet, time, time, SampleDuration(samples, m_rate), true);
        av_packet_free(&packet);
        return item;
    }

private:
    std::unique_ptr<AVFormatContext, FreeFormat> m_format;
    int m_rate;
    int m_channels;
};

class Decoder final : public DecoderFFMPEGAudio {
public:
    Decoder() : DecoderFFMPEG(PacketTimes::StreamTimeBase), DecoderFFMPEGAudio(CreateEffectFactory(Conf::SampleInfo())) {}
};

// Any channel count opens: the stream gets FFmpeg's named layout of that many
// channels, or none (64: the channels stay unordered, the layout unknown).
TEST(ExtremeAudio, EverySampleIsHandedOutOnAGaplessClockFromZero) {
    struct Case {
        int rate, channels;
        int packetSamples, packets;
        std::uint64_t layout;
    };
    const Case cases[] = {
        {1, 1, 1, 5, AV_CH_LAYOUT_MONO},  // one sample a second
        {1, 2, 3, 2, AV_CH_LAYOUT_STEREO},
        {768'000, 1, 76'800, 5, AV_CH_LAYOUT_MONO},  // 0.1 s packets
        {768'000, 2, 1024, 20, AV_CH_LAYOUT_STEREO},
        {768'000, 16, 4096, 3, AV_CH_LAYOUT_HEXADECAGONAL},
        {48'000, 24, 1024, 5, AV_CH_LAYOUT_22POINT2},
        {48'000, 64, 1024, 5, 0},
        {768'000, 64, 4096, 3, 0},
        {1, 64, 1, 3, 0},
        // A damaged header's rate past 2^30; 1 ms packets.
        {1'258'291'201, 1, 1'258'291, 3, AV_CH_LAYOUT_MONO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const PcmStream pcm(c.rate, c.channels);
        Decoder decoder;
        decoder.m_windowEnd = SampleDuration(static_cast<std::int64_t>(c.packets) * c.packetSamples, c.rate);
        ASSERT_TRUE(decoder.Open(pcm.Describe()));
        std::vector<boost::intrusive_ptr<IDataAudio>> chunks;
        for (int i = 0; i < c.packets; ++i) {
            if (auto chunk = decoder.Decode(pcm.Packet(static_cast<std::int64_t>(i) * c.packetSamples, c.packetSamples))) {
                chunks.push_back(chunk);
            }
        }
        while (auto chunk = decoder.Decode(nullptr)) chunks.push_back(chunk);

        ASSERT_FALSE(chunks.empty());
        std::int64_t end = 0;
        std::int64_t samples = 0;
        for (const auto& chunk : chunks) {
            EXPECT_EQ(chunk->GetTime(), end);
            EXPECT_EQ(chunk->GetSampleInfo().channels, c.channels);
            EXPECT_EQ(static_cast<std::uint64_t>(chunk->GetSampleInfo().layout), c.layout);
            EXPECT_EQ(chunk->GetSampleInfo().sampleRate, c.rate);
            EXPECT_EQ(chunk->GetDuration(), SampleDuration(samples + chunk->GetSampleCount(), c.rate) -
                                                SampleDuration(samples, c.rate));
            samples += chunk->GetSampleCount();
            end = chunk->GetTime() + chunk->GetDuration();
        }
        EXPECT_EQ(samples, static_cast<std::int64_t>(c.packets) * c.packetSamples);
        EXPECT_EQ(end, decoder.m_windowEnd);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
