/*
 * Lists the codecs that this build of libavcodec can decode, one id-to-name map per media type.
 * Each map is built on the first call of its getter and then shared as a constant.
 */
#include <FormatApi/CodecMaps.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Vexmor::Conf {
namespace {

CodecsMap BuildMap(AVMediaType type) {
    CodecsMap map;
    void* iterator = nullptr;
    while (const AVCodec* codec = av_codec_iterate(&iterator)) {
        if (codec->type == type && av_codec_is_decoder(codec)) {
            // Several decoders may share one codec id; emplace keeps the first entry, so the id
            // appears once.
            map.emplace(codec->id, avcodec_get_name(codec->id));
        }
    }
    return map;
}

}  // namespace

const CodecsMap& GetFFVideoCodecsMap() {
    static const CodecsMap map = BuildMap(AVMEDIA_TYPE_VIDEO);
    return map;
}

const CodecsMap& GetFFAudioCodecsMap() {
    static const CodecsMap map = BuildMap(AVMEDIA_TYPE_AUDIO);
    return map;
}

const CodecsMap& GetFFSubtitleCodecsMap() {
    static const CodecsMap map = BuildMap(AVMEDIA_TYPE_SUBTITLE);
    return map;
}

}  // namespace Vexmor::Conf
