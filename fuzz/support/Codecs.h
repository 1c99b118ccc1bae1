#pragma once

// The codecs each packet target picks from by its first byte; the seed maker
// writes the same index for a fixture stream of that codec.

#include <cstddef>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace Vexmor::Fuzz {

constexpr AVCodecID VIDEO_CODECS[] = {AV_CODEC_ID_H264, AV_CODEC_ID_MPEG4, AV_CODEC_ID_VP9, AV_CODEC_ID_MJPEG};
constexpr AVCodecID AUDIO_CODECS[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_FLAC, AV_CODEC_ID_MP3, AV_CODEC_ID_OPUS};
constexpr AVCodecID SUBTITLE_CODECS[] = {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_ASS, AV_CODEC_ID_DVB_SUBTITLE,
                                         AV_CODEC_ID_HDMV_PGS_SUBTITLE, AV_CODEC_ID_DVD_SUBTITLE};

template <std::size_t N>
constexpr AVCodecID Pick(const AVCodecID (&codecs)[N], unsigned selector) {
    return codecs[selector % N];
}

// The index of codec in the table, or -1.
template <std::size_t N>
int IndexOf(const AVCodecID (&codecs)[N], AVCodecID codec) {
    for (std::size_t i = 0; i < N; ++i) {
        if (codecs[i] == codec) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace Vexmor::Fuzz
