// Subtitles at the edges of what a stream can say, as packets that libavcodec
// decodes: display times of zero, a DVB page shown longer than an item may
// be, packets without a time, and DVB regions that use all 256 colours, each
// through the decoder into the item the host gets.
#include <array>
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

constexpr std::int64_t NONE = INT64_MIN;
constexpr std::int64_t PTS = 5'000'000;

// One subtitle stream in a format context that no demuxer filled.
class OneStream {
public:
    explicit OneStream(AVCodecID codec) : m_format(avformat_alloc_context()) {
        AVStream* stream = avformat_new_stream(m_format.get(), nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        stream->codecpar->codec_id = codec;
        stream->time_base = AVRational{1, 90000};
    }

    // displayWidth x displayHeight: the display DVB rectangles are drawn on (0: as decoded).
    boost::intrusive_ptr<Conf::IFormatCodecSubtitle> Describe(std::int64_t displayWidth = 0,
                                                              std::int64_t displayHeight = 0) const {
        const AVCodecID codec = m_format->streams[0]->codecpar->codec_id;
        const bool bitmap = avcodec_descriptor_get(codec)->props & AV_CODEC_PROP_BITMAP_SUB;
        auto description = Conf::CreateFormatCodecSubtitle(
            avcodec_get_name(codec), bitmap ? MEDIA_TYPE_SUBTITLE_BITMAP : MEDIA_TYPE_SUBTITLE_TEXT);
        if (displayWidth > 0) {
            description->GetProperties().SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH, displayWidth);
            description->GetProperties().SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT, displayHeight);
        }
        Test::Attach(*description, m_format.get(), 0);
        return description;
    }

private:
    std::unique_ptr<AVFormatContext, Test::FormatContextFreer> m_format;
};

boost::intrusive_ptr<IDataPacket> PacketOf(const std::vector<std::uint8_t>& bytes, std::int64_t time,
                                           std::int64_t duration) {
    AVPacket* data = av_packet_alloc();
    av_new_packet(data, static_cast<int>(bytes.size()));
    std::memcpy(data->data, bytes.data(), bytes.size());
    auto item = DataPacketFF::Create(data, time, time, duration, true);
    av_packet_free(&data);
    return item;
}

boost::intrusive_ptr<IDataPacket> TextPacket(const std::string& text, std::int64_t time, std::int64_t duration) {
    return PacketOf(std::vector<std::uint8_t>(text.begin(), text.end()), time, duration);
}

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

// An 8-bit DVB display set as an encoder writes it: a page shown for timeOut
// seconds, one width x height region at (0, 0) on CLUT 0, and one object
// whose lines are given as 8-bit pixel strings (the bottom field repeats the
// top one). With a palette, CLUT 0 gets one opaque entry per colour, as Y, Cr, Cb.
struct DisplaySetPlan {
    std::uint8_t version = 1;
    std::uint8_t timeOut = 5;
    std::int64_t packetDuration = 1'000'000;
    unsigned width = 64, height = 32;
    std::vector<std::vector<std::uint8_t>> topLines = {{7, 7}};
    std::vector<std::array<std::uint8_t, 3>> palette;
};

// libavcodec reads a line that fills the region up to the first byte of the
// end-of-string code only.
std::vector<std::uint8_t> PixelString(const std::vector<std::uint8_t>& pixels, unsigned width) {
    std::vector<std::uint8_t> string = {0x12};
    for (const std::uint8_t pixel : pixels) {
        if (pixel != 0) {
            string.push_back(pixel);
        } else {
            string.insert(string.end(), {0, 1});  // a run of one pixel of colour 0
        }
    }
    string.push_back(0);
    if (pixels.size() < width) string.push_back(0);
    string.push_back(0xf0);  // end of line
    return string;
}

boost::intrusive_ptr<IDataPacket> DisplaySet(const DisplaySetPlan& plan) {
    const std::uint8_t version = plan.version;
    std::vector<std::uint8_t> packet;
    Segment(packet, 0x10, {plan.timeOut, static_cast<std::uint8_t>(version << 4 | 2 << 2), 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> region = {0, static_cast<std::uint8_t>(version << 4 | 1 << 3)};
    Put16(region, plan.width);
    Put16(region, plan.height);
    region.insert(region.end(), {3 << 2, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    Segment(packet, 0x11, region);
    if (!plan.palette.empty()) {
        std::vector<std::uint8_t> clut = {0, static_cast<std::uint8_t>(version << 4)};
        for (std::size_t entry = 0; entry < plan.palette.size(); ++entry) {
            const auto& [y, cr, cb] = plan.palette[entry];
            clut.insert(clut.end(), {static_cast<std::uint8_t>(entry), 0x21, y, cr, cb, 0});
        }
        Segment(packet, 0x12, clut);
    }
    std::vector<std::uint8_t> field;
    for (const auto& line : plan.topLines) {
        const std::vector<std::uint8_t> string = PixelString(line, plan.width);
        field.insert(field.end(), string.begin(), string.end());
    }
    std::vector<std::uint8_t> object = {0, 0, 0};
    Put16(object, static_cast<unsigned>(field.size()));
    Put16(object, 0);
    object.insert(object.end(), field.begin(), field.end());
    Segment(packet, 0x13, object);
    Segment(packet, 0x80, {});
    const std::int64_t time = std::int64_t{version} * 1'000'000;
    return PacketOf(packet, time, plan.packetDuration);
}

TEST(ExtremeSubtitles, DisplayTimesOfZeroAndPacketsWithoutATimeComeAsDecoded) {
    const OneStream stream(AV_CODEC_ID_SUBRIP);
    DecoderFFMPEGSubtitle decoder(nullptr);
    ASSERT_TRUE(decoder.Open(stream.Describe()));
    struct Case {
        const char* what;
        std::int64_t packetTime, packetDuration;
        std::int64_t time, duration;
    };
    const Case cases[] = {
        {"shown for no time at all", PTS, 0, PTS, 0},
        {"shown for its packet's duration", PTS + 1'000'000, 700'000, PTS + 1'000'000, 700'000},
        {"a packet without a time", NONE, 0, NONE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto item = decoder.Decode(TextPacket("Hello", c.packetTime, c.packetDuration));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetTime(), c.time);
        EXPECT_EQ(item->GetDuration(), c.duration);
        ASSERT_EQ(item->GetSubtitle().num_rects, 1u);
        EXPECT_NE(std::string(item->GetSubtitle().rects[0]->ass).find("Hello"), std::string::npos);
    }
}

TEST(ExtremeSubtitles, DvbPagesShowAtMostThreeSecondsWhateverTheirTimeOut) {
    struct Case {
        std::uint8_t timeOut;
        std::int64_t packetDuration;
        std::int64_t duration;
    };
    const Case cases[] = {
        {0, 0, 0},                  // no time-out and no packet duration: shown for no time
        {0, 1'500'000, 1'500'000},  // no time-out: the packet's duration
        {2, 1'000'000, 2'000'000},  {3, 1'000'000, 3'000'000},
        {4, 1'000'000, 3'000'000},  {255, 0, 3'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.timeOut));
        const OneStream stream(AV_CODEC_ID_DVB_SUBTITLE);
        DecoderFFMPEGSubtitle decoder(nullptr);
        ASSERT_TRUE(decoder.Open(stream.Describe()));
        DisplaySetPlan plan;
        plan.timeOut = c.timeOut;
        plan.packetDuration = c.packetDuration;
        const auto item = decoder.Decode(DisplaySet(plan));
        ASSERT_TRUE(item);
        EXPECT_EQ(item->GetTime(), 1'000'000);
        EXPECT_EQ(item->GetDuration(), c.duration);
    }
}

// A 32 x 16 region whose eight top-field lines run through every byte value
// once, on a CLUT of 256 colours far apart.
DisplaySetPlan AllColours() {
    DisplaySetPlan plan;
    plan.width = 32;
    plan.height = 16;
    plan.topLines.assign(8, std::vector<std::uint8_t>(32));
    for (int i = 0; i < 256; ++i) plan.topLines[i / 32][i % 32] = static_cast<std::uint8_t>(i);
    for (unsigned v = 0; v < 256; ++v) {
        plan.palette.push_back({static_cast<std::uint8_t>(16 + v * 219 / 255), static_cast<std::uint8_t>((v * 101) & 255),
                                static_cast<std::uint8_t>((v * 37) & 255)});
    }
    return plan;
}

std::uint32_t ColourAt(const AVSubtitleRect& rect, int x, int y) {
    std::uint32_t colour;
    std::memcpy(&colour, rect.data[1] + 4 * rect.data[0][y * rect.linesize[0] + x], 4);
    return colour;
}

TEST(ExtremeSubtitles, DvbRegionsOf256ColoursKeepEveryPixelWithinTheirPalette) {
    const OneStream stream(AV_CODEC_ID_DVB_SUBTITLE);
    DecoderFFMPEGSubtitle asDecoded(nullptr);
    ASSERT_TRUE(asDecoded.Open(stream.Describe()));
    const auto native = asDecoded.Decode(DisplaySet(AllColours()));
    ASSERT_TRUE(native);
    ASSERT_EQ(native->GetSubtitle().num_rects, 1u);
    const AVSubtitleRect& source = *native->GetSubtitle().rects[0];
    ASSERT_EQ(source.w, 32);
    ASSERT_EQ(source.h, 16);
    ASSERT_EQ(source.nb_colors, 256);
    for (int i = 0; i < 256; ++i) {
        const int y = 2 * (i / 32);
        ASSERT_EQ(source.data[0][y * source.linesize[0] + i % 32], i) << "as written";
        ASSERT_EQ(source.data[0][(y + 1) * source.linesize[0] + i % 32], i) << "the bottom field";
    }

    struct Case {
        std::int64_t width, height;
        int expectedW, expectedH;
    };
    const Case cases[] = {
        {1920, 1080, 86, 30},  // rescaled from 720x576
        {720, 576, 32, 16},    // the same size: rebuilt on a palette of its own
        {360, 288, 16, 8},
        {90, 72, 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        DecoderFFMPEGSubtitle decoder(nullptr);
        ASSERT_TRUE(decoder.Open(stream.Describe(c.width, c.height)));
        const auto item = decoder.Decode(DisplaySet(AllColours()));
        ASSERT_TRUE(item);
        ASSERT_EQ(item->GetSubtitle().num_rects, 1u);
        const AVSubtitleRect& rect = *item->GetSubtitle().rects[0];
        EXPECT_EQ(rect.w, c.expectedW);
        EXPECT_EQ(rect.h, c.expectedH);
        ASSERT_GE(rect.nb_colors, 1);
        for (int y = 0; y < rect.h; ++y) {
            for (int x = 0; x < rect.w; ++x) {
                ASSERT_LT(rect.data[0][y * rect.linesize[0] + x], rect.nb_colors) << x << "," << y;
            }
        }
        // The top left pixel falls on the source's own, unblended.
        EXPECT_EQ(ColourAt(rect, 0, 0), ColourAt(source, 0, 0));
    }
}

// --- DVB regions of every size a region segment can state ---

std::int64_t RefusedCount(const DecoderFFMPEGSubtitle& decoder) {
    const Core::Property timeline = decoder.m_timeline.ToProperty();
    const std::string event = "Subtitle packets not decodable";
    return timeline.ChildExists(event) ? timeline[event].GetInt64() : 0;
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
        const OneStream stream(AV_CODEC_ID_DVB_SUBTITLE);
        DecoderFFMPEGSubtitle decoder(nullptr);
        ASSERT_TRUE(decoder.Open(stream.Describe()));
        DisplaySetPlan plan;
        plan.width = c.width;
        plan.height = c.height;
        const auto item = decoder.Decode(DisplaySet(plan));
        if (c.decoded) {
            ASSERT_TRUE(item);
            ASSERT_EQ(item->GetSubtitle().num_rects, 1u);
            EXPECT_EQ(item->GetSubtitle().rects[0]->w, static_cast<int>(c.width));
            EXPECT_EQ(item->GetSubtitle().rects[0]->h, static_cast<int>(c.height));
        } else {
            EXPECT_FALSE(item);
        }
        // A refused display set is counted, not lost without a word.
        EXPECT_EQ(RefusedCount(decoder), c.decoded ? 0 : 1);
        DisplaySetPlan second;
        second.version = 2;
        const auto next = decoder.Decode(DisplaySet(second));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->GetTime(), 2'000'000);
        ASSERT_EQ(next->GetSubtitle().num_rects, 1u);
        EXPECT_EQ(next->GetSubtitle().rects[0]->w, 64);
        EXPECT_EQ(RefusedCount(decoder), c.decoded ? 0 : 1);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
