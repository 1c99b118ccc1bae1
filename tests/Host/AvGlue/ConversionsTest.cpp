/*
 * Checks the conversions between FFmpeg's values and the host's: pixel and sample formats, channel
 * layouts, aspect ratios and times. The format tests walk a range of host values there and back,
 * while the others use chosen cases, including missing and invalid values. The tests share no
 * state, so they can run in any order.
 */
#include <AvGlue/AvGlue.h>

#include <memory>
#include <set>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

namespace Vexmor {
namespace {

TEST(PixelFormat, EveryHostFormatRoundTripsThroughADistinctFFmpegFormat) {
    std::set<AVPixelFormat> seen;
    // The loop takes the host enumerators as consecutive numbers; one placed after PIX_FMT_GBRP is
    // not covered until this bound moves.
    for (int value = PIX_FMT_YUV420P; value <= PIX_FMT_GBRP; ++value) {
        const auto host = static_cast<PixFmt>(value);
        const AVPixelFormat ff = PixelFormatFFMPEGFromVexmor(host);
        ASSERT_NE(ff, AV_PIX_FMT_NONE) << value;
        // Two host formats sharing one FFmpeg format could not both convert back; this check names
        // the clash directly.
        EXPECT_TRUE(seen.insert(ff).second) << "two host formats map to " << av_get_pix_fmt_name(ff);
        EXPECT_EQ(PixelFormatVexmorFromFFMPEGSafe(ff), host) << av_get_pix_fmt_name(ff);
    }
}

TEST(PixelFormat, UnknownFormatsMapToNone) {
    // YUVJ420P has the layout of YUV420P but full-range samples, so mapping it to the plain format
    // would silently drop the range.
    EXPECT_EQ(PixelFormatVexmorFromFFMPEGSafe(AV_PIX_FMT_YUVJ420P), PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatVexmorFromFFMPEGSafe(AV_PIX_FMT_PAL8), PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatVexmorFromFFMPEGSafe(AV_PIX_FMT_NONE), PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatFFMPEGFromVexmor(PIX_FMT_NONE), AV_PIX_FMT_NONE);
    EXPECT_EQ(PixelFormatFFMPEGFromVexmor(static_cast<PixFmt>(999)), AV_PIX_FMT_NONE);
}

TEST(SampleFormat, EveryHostFormatRoundTripsAndKeepsItsLayout) {
    for (int value = SAMPLE_FMT_U8; value <= SAMPLE_FMT_S64P; ++value) {
        const auto host = static_cast<SampleFormats>(value);
        const AVSampleFormat ff = SampleFormatFFMPEGFromVexmor(host);
        ASSERT_NE(ff, AV_SAMPLE_FMT_NONE) << value;
        EXPECT_EQ(SampleFormatVexmorFromFFMPEG(ff), host);
        Conf::SampleInfo info;
        info.Init(host, 48000, CHANNEL_LAYOUT_STEREO);
        EXPECT_EQ(info.IsPlanar(), av_sample_fmt_is_planar(ff) != 0) << av_get_sample_fmt_name(ff);
        // FFmpeg counts the bytes of one sample of one channel, so 16-bit stereo has to give 2
        // here, not 4.
        EXPECT_EQ(info.BytesPerSample(), av_get_bytes_per_sample(ff)) << av_get_sample_fmt_name(ff);
    }
    EXPECT_EQ(SampleFormatVexmorFromFFMPEG(AV_SAMPLE_FMT_NONE), SAMPLE_FMT_NONE);
}

TEST(ChannelLayout, HostValueIsTheMask) {
    // FFmpeg's layout constants are masks with one bit per speaker; mono, for example, is 0x4, the
    // front center bit.
    EXPECT_EQ(ChannelLayoutVexmorFromFFMPEG(AV_CH_LAYOUT_5POINT1), CHANNEL_LAYOUT_5POINT1);
    EXPECT_EQ(ChannelLayoutVexmorFromFFMPEG(AV_CH_LAYOUT_MONO), CHANNEL_LAYOUT_MONO);
    EXPECT_EQ(ChannelLayoutFFMPEGFromVexmor(ChannelLayoutVexmorFromFFMPEG(AV_CH_LAYOUT_7POINT1)),
              std::uint64_t{AV_CH_LAYOUT_7POINT1});
}

TEST(FindBestPixelFormatOfList, PicksTheLeastLossyEntryOrNone) {
    int loss = 0;
    // The exact match stands second in the list, so taking the first entry would fail.
    EXPECT_EQ(FindBestPixelFormatOfList({AV_PIX_FMT_RGB24, AV_PIX_FMT_YUV420P}, AV_PIX_FMT_YUV420P, 1, &loss),
              AV_PIX_FMT_YUV420P);
    EXPECT_EQ(loss, 0);
    loss = 0;
    // Both entries lose depth against the 10-bit source, but YUV420P would also lose chroma
    // resolution, so YUV444P must win.
    EXPECT_EQ(FindBestPixelFormatOfList({AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P}, AV_PIX_FMT_YUV444P10, 1, &loss),
              AV_PIX_FMT_YUV444P);
    EXPECT_NE(loss, 0);  // depth is lost
    EXPECT_EQ(FindBestPixelFormatOfList({}, AV_PIX_FMT_YUV420P, 1, &loss), AV_PIX_FMT_NONE);
    EXPECT_EQ(FindBestPixelFormatOfList({AV_PIX_FMT_YUV420P}, AV_PIX_FMT_NONE, 1, &loss), AV_PIX_FMT_NONE);
}

struct FormatContextDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

TEST(GetStreamAspect, ReducedSampleAspectOrSquare) {
    struct Case {
        AVRational stream, codec;
        std::int64_t num, den;
    };
    // The expected pair is in lowest terms: 16/12 divided by 4 gives 4/3. A ratio that is negative
    // or has a zero denominator counts as unusable, and 1/1 takes its place.
    const Case cases[] = {
        {{16, 12}, {0, 1}, 4, 3},   // reduced
        {{0, 1}, {64, 45}, 64, 45}, // unknown on the stream: the codec's
        {{0, 1}, {0, 1}, 1, 1},     // unknown everywhere
        {{-4, 3}, {3, 0}, 1, 1},    // invalid
        {{1, 1}, {2, 1}, 1, 1},     // the stream's wins
    };
    for (const Case& c : cases) {
        std::unique_ptr<AVFormatContext, FormatContextDeleter> context(avformat_alloc_context());
        AVStream* stream = avformat_new_stream(context.get(), nullptr);
        ASSERT_NE(stream, nullptr);
        stream->sample_aspect_ratio = c.stream;
        stream->codecpar->sample_aspect_ratio = c.codec;
        // No case expects 0, so an output left unwritten fails the checks below.
        std::int64_t num = 0;
        std::int64_t den = 0;
        GetStreamAspect(stream, num, den);
        EXPECT_EQ(num, c.num) << c.stream.num << "/" << c.stream.den;
        EXPECT_EQ(den, c.den) << c.stream.num << "/" << c.stream.den;
    }
}

TEST(TimeRescale, MicrosecondsToAndFromTimeBase) {
    struct Case {
        std::int64_t microseconds;
        AVRational timeBase;
        std::int64_t ticks;
    };
    // These values convert without a remainder, so both directions can be compared exactly: 40000
    // µs * 25 / 1000000 is 1 tick, and 1 tick is 40000 µs again. Rounding is not covered.
    const Case cases[] = {
        {1000000, {1, 90000}, 90000},
        {-1000000, {1, 90000}, -90000},
        {40000, {1, 25}, 1},
        {1000000, {1, 44100}, 44100},
        {0, {1, 1000}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(global_to_stream(c.microseconds, c.timeBase), c.ticks) << c.microseconds;
        EXPECT_EQ(stream_to_global(c.ticks, c.timeBase), c.microseconds) << c.ticks;
    }
    // INT64_MIN marks a missing time and must come through unchanged instead of being scaled like
    // a number.
    EXPECT_EQ(global_to_stream(INT64_MIN, {1, 90000}), INT64_MIN);
    EXPECT_EQ(stream_to_global(INT64_MIN, {1, 90000}), INT64_MIN);
    EXPECT_EQ(global_to_stream(1000, {1, 0}), INT64_MIN);  // no time base: no time
}

}  // namespace
}  // namespace Vexmor
