// The codec tables list exactly what libavcodec can decode, by kind and FFmpeg's name.
#include <gtest/gtest.h>

#include <FormatApi/CodecMaps.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Vexmor::Conf {
namespace {

TEST(CodecMaps, EveryEntryHasADecoderOfItsKindAndFFmpegsName) {
    const struct {
        const CodecsMap& map;
        AVMediaType type;
    } kinds[] = {
        {GetFFVideoCodecsMap(), AVMEDIA_TYPE_VIDEO},
        {GetFFAudioCodecsMap(), AVMEDIA_TYPE_AUDIO},
        {GetFFSubtitleCodecsMap(), AVMEDIA_TYPE_SUBTITLE},
    };
    for (const auto& kind : kinds) {
        ASSERT_FALSE(kind.map.empty());
        for (const auto& [id, name] : kind.map) {
            const AVCodec* decoder = avcodec_find_decoder(id);
            ASSERT_NE(decoder, nullptr) << name;
            EXPECT_EQ(decoder->type, kind.type) << name;
            EXPECT_EQ(name, avcodec_get_name(id));
        }
    }
}

TEST(CodecMaps, HoldTheCommonCodecsUnderTheirKind) {
    EXPECT_EQ(GetFFVideoCodecsMap().at(AV_CODEC_ID_H264), "h264");
    EXPECT_EQ(GetFFVideoCodecsMap().count(AV_CODEC_ID_AAC), 0u);
    EXPECT_EQ(GetFFAudioCodecsMap().at(AV_CODEC_ID_AAC), "aac");
    EXPECT_EQ(GetFFSubtitleCodecsMap().at(AV_CODEC_ID_DVB_SUBTITLE), "dvb_subtitle");
    // An id libavcodec can only encode is not listed.
    EXPECT_EQ(GetFFVideoCodecsMap().count(AV_CODEC_ID_A64_MULTI), 0u);
}

}  // namespace
}  // namespace Vexmor::Conf
