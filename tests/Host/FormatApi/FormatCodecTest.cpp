/*
 * Checks the descriptions of streams: how SampleInfo derives planes and bytes from a format and
 * layout, and how the codec descriptions store, clone and validate their properties. Failures are
 * expected as Core::CoreException.
 */
#include <FormatApi/FormatCodec.h>

#include <BaseApi/Exception.h>

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

namespace Vexmor::Conf {
namespace {

TEST(SampleInfo, PlaneLayoutFollowsTheFormat) {
    struct Case {
        SampleFormats format;
        ChannelLayout layout;
        int channels, planes, bytesPerPlaneSample;
    };
    // Packed formats have one plane holding all channels, so a plane sample spans them: 6 channels
    // of 8-byte doubles give 48. Planar formats have a plane per channel, so S16P stereo gives 2
    // planes of 2 bytes.
    const Case cases[] = {
        {SAMPLE_FMT_S16, CHANNEL_LAYOUT_STEREO, 2, 1, 4},   {SAMPLE_FMT_S16P, CHANNEL_LAYOUT_STEREO, 2, 2, 2},
        {SAMPLE_FMT_FLTP, CHANNEL_LAYOUT_5POINT1, 6, 6, 4}, {SAMPLE_FMT_U8, CHANNEL_LAYOUT_MONO, 1, 1, 1},
        {SAMPLE_FMT_S64, CHANNEL_LAYOUT_STEREO, 2, 1, 16},  {SAMPLE_FMT_S64P, CHANNEL_LAYOUT_STEREO, 2, 2, 8},
        {SAMPLE_FMT_DBL, CHANNEL_LAYOUT_5POINT1_BACK, 6, 1, 48},
    };
    for (const Case& c : cases) {
        SampleInfo info;
        info.Init(c.format, 48000, c.layout);
        EXPECT_EQ(info.sampleRate, 48000);
        EXPECT_EQ(info.channels, c.channels) << c.format;
        EXPECT_EQ(info.PlaneCount(), c.planes) << c.format;
        EXPECT_EQ(info.BytesPerPlaneSample(), c.bytesPerPlaneSample) << c.format;
    }
}

TEST(FormatCodec, AudioDescriptionKeepsItsSampleInfoAndCloneIsIndependent) {
    auto format = CreateFormatCodecAudio("aac");
    SampleInfo info;
    info.Init(SAMPLE_FMT_FLTP, 44100, CHANNEL_LAYOUT_STEREO);
    format->SetSampleInfo(info);
    auto copy = format->Clone();
    SampleInfo other;
    other.Init(SAMPLE_FMT_S16, 8000, CHANNEL_LAYOUT_MONO);
    // Changing the copy after cloning is what would expose properties shared with the original.
    copy->SetSampleInfo(other);
    EXPECT_EQ(format->GetSampleInfo(), info);
    EXPECT_EQ(copy->GetSampleInfo(), other);
    // The same rate must also be readable through the property tree, as a 64-bit integer.
    EXPECT_EQ(format->GetProperties()[IFormatCodecAudio::TAG_SAMPLE_RATE].GetInt64(), 44100);
}

TEST(FormatCodec, MissingOrMistypedPropertyIsAClearException) {
    auto format = CreateFormatCodecVideo("h264");
    // A try block instead of EXPECT_THROW, since the description has to be inspected: it must name
    // the missing property.
    try {
        (void)format->GetProperties()[IFormatCodecVideo::TAG_WIDTH];
        FAIL() << "no exception";
    } catch (const Core::CoreException& e) {
        const std::string* description = boost::get_error_info<TagDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_NE(description->find(IFormatCodecVideo::TAG_WIDTH), std::string::npos) << *description;
    }
    // The property exists from here on, so the next check is about its type and not its absence.
    format->GetProperties().SetChild(IFormatCodecVideo::TAG_IMAGE_FLAG, std::string("often"));
    EXPECT_THROW(format->GetProperties()[IFormatCodecVideo::TAG_IMAGE_FLAG].GetBool(), Core::CoreException);
    format->GetProperties().SetChild(IFormatCodecVideo::TAG_PIXEL_FORMAT, std::string("yuv"));
    EXPECT_THROW(format->GetPixelFormat(), Core::CoreException);
}

TEST(FormatCodec, SubtitleDescriptionNeedsASubtitleMediaType) {
    EXPECT_EQ(CreateFormatCodecSubtitle("dvbsub", MEDIA_TYPE_SUBTITLE_BITMAP)->GetMediaType(),
              MEDIA_TYPE_SUBTITLE_BITMAP);
    // The codec name is the same as above, so the media type alone causes the refusal.
    EXPECT_THROW(CreateFormatCodecSubtitle("dvbsub", MEDIA_TYPE_VIDEO), Core::CoreException);
}

}  // namespace
}  // namespace Vexmor::Conf
