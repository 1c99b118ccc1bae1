// Subtitles at the edges of what a stream can say, built by hand the way
// libavcodec builds them: display times of zero or less, and bitmaps that use
// all 256 colours, through the codec corrections into the item the host gets.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Codecs/AvUnpack/decoder_ff_subtitle.h>
#include <DataApi/DataFF.h>
#include <FormatApi/FormatCodec.h>

#include "VideoClip.h"

namespace Vexmor::Proc::Codec {
namespace {

using Subtitle = DecoderFFMPEGSubtitle;
constexpr std::int64_t NONE = INT64_MIN;
constexpr std::int64_t PTS = 5'000'000;

// The corrections the decoder applies to every decoded subtitle of the codec.
void Correct(AVCodecID codec, AVSubtitle& subtitle) {
    Subtitle::FixDisplayTime(codec, subtitle);
    if (codec == AV_CODEC_ID_DVD_SUBTITLE) Subtitle::FixDVDSubtitlePalette(subtitle);
    if (codec == AV_CODEC_ID_DVB_SUBTITLE) Subtitle::ResizeDVBSubtitle(subtitle, 1920, 1080);
}

TEST(ExtremeSubtitles, DisplayTimesOfZeroOrLessGiveAnEmptyOrAnUnknownDuration) {
    struct Case {
        AVCodecID codec;
        std::uint32_t start, end;
        std::int64_t time, duration;
    };
    const Case cases[] = {
        // Zero: shown for no time at all, except PGS, whose items always show 3 s.
        {AV_CODEC_ID_SUBRIP, 0, 0, PTS, 0},
        {AV_CODEC_ID_ASS, 700, 700, PTS + 700'000, 0},
        {AV_CODEC_ID_DVB_SUBTITLE, 0, 0, PTS, 0},
        {AV_CODEC_ID_DVD_SUBTITLE, 0, 0, PTS, 0},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0, 0, PTS, 3'000'000},
        // Negative (ends before it starts): the duration is unknown, never negative.
        {AV_CODEC_ID_SUBRIP, 2000, 1000, PTS + 2'000'000, NONE},
        {AV_CODEC_ID_DVB_SUBTITLE, 2000, 1000, PTS + 2'000'000, NONE},
        {AV_CODEC_ID_DVD_SUBTITLE, UINT32_MAX, 0, PTS + 4'294'967'295'000, NONE},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 2000, 1000, PTS + 2'000'000, 1'000'000},
        // No time stamp on the packet: no time, whatever the display times.
        {AV_CODEC_ID_SUBRIP, 0, 0, NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(avcodec_get_name(c.codec)) + " " + std::to_string(c.start) + "-" +
                     std::to_string(c.end));
        AVSubtitle subtitle{};
        subtitle.pts = c.time == NONE ? AV_NOPTS_VALUE : PTS;
        subtitle.start_display_time = c.start;
        subtitle.end_display_time = c.end;
        Correct(c.codec, subtitle);
        const auto item = DataSubtitleFF::Create(subtitle);
        EXPECT_EQ(item->GetTime(), c.time);
        EXPECT_EQ(item->GetDuration(), c.duration);
    }
}

// A w x h bitmap whose pixels run through every byte value, on a palette of
// 256 colours far apart.
AVSubtitleRect* AllColours(int w, int h) {
    auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    rect->type = SUBTITLE_BITMAP;
    rect->w = w;
    rect->h = h;
    rect->nb_colors = 256;
    rect->linesize[0] = w;
    rect->data[0] = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(w) * h));
    for (int i = 0; i < w * h; ++i) rect->data[0][i] = static_cast<std::uint8_t>(i * 7);
    rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(AVPALETTE_SIZE));
    for (std::uint32_t v = 0; v < 256; ++v) {
        const std::uint32_t color = 0xFF000000u | ((v * 101) & 255) << 16 | ((v * 37) & 255) << 8 | v;
        std::memcpy(rect->data[1] + 4 * v, &color, 4);
    }
    return rect;
}

TEST(ExtremeSubtitles, BitmapsOf256ColoursKeepEveryPixelWithinTheirPalette) {
    struct Case {
        AVCodecID codec;
        int w, h;
        int expectedW, expectedH;  // after the corrections
    };
    const Case cases[] = {
        {AV_CODEC_ID_DVD_SUBTITLE, 64, 16, 64, 16},     // not a four-colour rectangle: left alone
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 64, 16, 64, 16},
        {AV_CODEC_ID_DVB_SUBTITLE, 64, 16, 170, 30},    // rescaled from 720x576 to 1920x1080
        {AV_CODEC_ID_DVB_SUBTITLE, 1, 1, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(avcodec_get_name(c.codec)) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
        AVSubtitle subtitle{};
        subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
        subtitle.rects[0] = AllColours(c.w, c.h);
        subtitle.num_rects = 1;
        std::vector<std::uint8_t> palette(subtitle.rects[0]->data[1], subtitle.rects[0]->data[1] + 4 * 256);
        Correct(c.codec, subtitle);
        const auto item = DataSubtitleFF::Create(subtitle);
        const AVSubtitleRect& rect = *item->GetSubtitle().rects[0];
        EXPECT_EQ(rect.w, c.expectedW);
        EXPECT_EQ(rect.h, c.expectedH);
        ASSERT_GE(rect.nb_colors, 1);
        ASSERT_LE(rect.nb_colors, 256);
        for (int y = 0; y < rect.h; ++y) {
            for (int x = 0; x < rect.w; ++x) {
                ASSERT_LT(rect.data[0][y * rect.linesize[0] + x], rect.nb_colors) << x << "," << y;
            }
        }
        if (c.codec != AV_CODEC_ID_DVB_SUBTITLE) {
            EXPECT_EQ(std::vector<std::uint8_t>(rect.data[1], rect.data[1] + 4 * 256), palette);
        }
    }
}

// --- DVB regions of every size a region segment can state ---

// One DVB subtitle stream in a format context that no demuxer filled.
class DvbStream {
public:
    DvbStream() : m_format(avformat_alloc_context()) {
        AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        stream->codecpar->codec_id = AV_CODEC_ID_DVB_SUBTITLE;
        stream->time_base = AVRational{1, 90000};
    }

    boost::intrusive_ptr<Conf::IFormatCodecSubtitle> Describe() const {
        auto description = Conf::CreateFormatCodecSubtitle("dvb_subtitle", MEDIA_TYPE_SUBTITLE_BITMAP);
        Test::Attach(*description, m_format.get(), 0);
        return description;
    }

private:
    std::unique_ptr<AVFormatContext, Test::FormatContextFreer> m_format;
};

void Put16(std::vector<std::uint8_t>& bytes, unsigned value) {
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    bytes.push_back(static_cast<std::uint8_t>(value));
}

void Segment(std::vector<std::uint8_t>& packet, std::uint8_t type, const std::vector<std::uint8_t>& body) {
    packet.push_back(0x0f);
    packet.push_back(type);
    Put16(packet, 1);  // page
    Put16(packet, static_cast<unsigned>(body.size()));
    packet.insert(packet.end(), body.begin(), body.end());
}

// A whole display set: one 8-bit region of width x height at (0, 0) with one
// object of two pixels, as an encoder writes it.
boost::intrusive_ptr<IDataPacket> DisplaySet(unsigned width, unsigned height, std::uint8_t version) {
    std::vector<std::uint8_t> packet;
    Segment(packet, 0x10, {5, static_cast<std::uint8_t>(version << 4 | 2 << 2), 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> region = {0, static_cast<std::uint8_t>(version << 4 | 1 << 3)};
    Put16(region, width);
    Put16(region, height);
    region.insert(region.end(), {3 << 2, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    Segment(packet, 0x11, region);
    Segment(packet, 0x13, {0, 0, 0, 0, 5, 0, 0, 0x12, 7, 7, 0, 0});
    Segment(packet, 0x80, {});
    AVPacket* data = av_packet_alloc();
    av_new_packet(data, static_cast<int>(packet.size()));
    std::memcpy(data->data, packet.data(), packet.size());
    const std::int64_t time = std::int64_t{version} * 1'000'000;
    auto item = DataPacketFF::Create(data, time, time, 1'000'000, true);
    av_packet_free(&data);
    return item;
}

TEST(ExtremeSubtitles, DvbRegionsBeyondTheDecodersLimitAreRefusedAndTheStreamGoesOn) {
    struct Case {
        unsigned width, height;
        bool decoded;
    };
    const Case cases[] = {
        {64, 32, true},
        {1280, 1024, true},     // the most libavcodec takes
        {1281, 1024, false},
        {32768, 32768, false},  // 2^30: from here on libavcodec's own check overflows
        {45232, 45232, false},  // 2 GB
        {65535, 65535, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const DvbStream stream;
        DecoderFFMPEGSubtitle decoder(nullptr);
        ASSERT_TRUE(decoder.Open(stream.Describe()));
        const auto item = decoder.Decode(DisplaySet(c.width, c.height, 1));
        if (c.decoded) {
            ASSERT_TRUE(item);
            ASSERT_EQ(item->GetSubtitle().num_rects, 1u);
            EXPECT_EQ(item->GetSubtitle().rects[0]->w, static_cast<int>(c.width));
            EXPECT_EQ(item->GetSubtitle().rects[0]->h, static_cast<int>(c.height));
        } else {
            EXPECT_FALSE(item);
        }
        const auto next = decoder.Decode(DisplaySet(64, 32, 2));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->GetTime(), 2'000'000);
        ASSERT_EQ(next->GetSubtitle().num_rects, 1u);
        EXPECT_EQ(next->GetSubtitle().rects[0]->w, 64);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
