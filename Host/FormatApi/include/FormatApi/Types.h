#pragma once

#include <cstdint>

namespace Vexmor {

enum MediaType : int {
    MEDIA_TYPE_UNKNOWN = 0,
    MEDIA_TYPE_VIDEO = 1,
    MEDIA_TYPE_AUDIO = 2,
    MEDIA_TYPE_SUBTITLE_TEXT = 3,
    MEDIA_TYPE_SUBTITLE_BITMAP = 4,
};

// The host's pixel formats.
enum PixFmt : int {
    PIX_FMT_NONE = -1,
    PIX_FMT_YUV420P,
    PIX_FMT_RGB24,
    PIX_FMT_BGR24,
    PIX_FMT_YUV422P,
    PIX_FMT_YUV444P,
    PIX_FMT_NV12,
    PIX_FMT_NV21,
    PIX_FMT_ARGB,
    PIX_FMT_RGBA,
    PIX_FMT_ABGR,
    PIX_FMT_BGRA,
    PIX_FMT_YUV440P,
    PIX_FMT_YUVA420P,
    PIX_FMT_YUVA444P,
    PIX_FMT_YUVA422P,
    PIX_FMT_GRAY8,
    PIX_FMT_YUV420P10,
    PIX_FMT_YUV422P10,
    PIX_FMT_YUV444P10,
    PIX_FMT_RGB48,
    PIX_FMT_GBRP,
};

enum SampleFormats : int {
    SAMPLE_FMT_NONE = -1,
    SAMPLE_FMT_U8,
    SAMPLE_FMT_S16,
    SAMPLE_FMT_S32,
    SAMPLE_FMT_FLT,
    SAMPLE_FMT_DBL,
    SAMPLE_FMT_U8P,
    SAMPLE_FMT_S16P,
    SAMPLE_FMT_S32P,
    SAMPLE_FMT_FLTP,
    SAMPLE_FMT_DBLP,
    SAMPLE_FMT_S64,
    SAMPLE_FMT_S64P,
};

// A channel layout is the mask of its speaker positions, with FFmpeg's bit order.
enum ChannelLayout : std::uint64_t {
    CHANNEL_LAYOUT_UNKNOWN = 0,
    CHANNEL_LAYOUT_MONO = 0x4,
    CHANNEL_LAYOUT_STEREO = 0x3,
    CHANNEL_LAYOUT_5POINT1 = 0x60F,
    CHANNEL_LAYOUT_5POINT1_BACK = 0x3F,
};

namespace Conf {

// Description of audio samples.
struct SampleInfo {
    int sampleRate = 0;
    SampleFormats format = SAMPLE_FMT_NONE;
    ChannelLayout layout = CHANNEL_LAYOUT_UNKNOWN;
    int channels = 0;

    // Channels are counted from the layout; a layout of 0 (unknown) keeps channelCount.
    void Init(SampleFormats sampleFormat, int rate, ChannelLayout channelLayout, int channelCount = 0);

    bool IsPlanar() const;
    int BytesPerSample() const;
    int PlaneCount() const { return IsPlanar() ? channels : 1; }
    // Bytes one sample takes in one plane.
    int BytesPerPlaneSample() const { return IsPlanar() ? BytesPerSample() : BytesPerSample() * channels; }
    bool operator==(const SampleInfo& other) const;
    bool operator!=(const SampleInfo& other) const { return !(*this == other); }
};

}  // namespace Conf
}  // namespace Vexmor
