#pragma once

#include <cstdint>
#include <vector>

#include <FormatApi/Types.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/fifo.h>
#include <libavutil/pixfmt.h>
#include <libavutil/samplefmt.h>
}

namespace Vexmor {

SampleFormats SampleFormatVexmorFromFFMPEG(AVSampleFormat format);
AVSampleFormat SampleFormatFFMPEGFromVexmor(SampleFormats format);
ChannelLayout ChannelLayoutVexmorFromFFMPEG(std::uint64_t mask);
std::uint64_t ChannelLayoutFFMPEGFromVexmor(ChannelLayout layout);

// PIX_FMT_NONE for formats the host does not know.
PixFmt PixelFormatVexmorFromFFMPEGSafe(AVPixelFormat format);
AVPixelFormat PixelFormatFFMPEGFromVexmor(PixFmt format);

// The best conversion target of the list for source, or AV_PIX_FMT_NONE (-1) for none.
AVPixelFormat FindBestPixelFormatOfList(const std::vector<AVPixelFormat>& list, AVPixelFormat source,
                                        int hasAlpha, int* loss);

// The stream's sample aspect ratio, reduced; 1:1 when unknown or invalid.
void GetStreamAspect(const AVStream* stream, std::int64_t& numerator, std::int64_t& denominator);

// Fills destination's own planes with the picture of source, whose rows lie
// bottom-up in memory (negative linesize).
void AVFrame_Flip(AVFrame* destination, const AVFrame* source);

// Appends all count bytes, growing the FIFO as needed. Throws on failure.
void FIFO_write(AVFifo* fifo, const void* bytes, int count);

// Microseconds in units of the time base; INT64_MIN stays INT64_MIN.
std::int64_t global_to_stream(std::int64_t microseconds, AVRational timeBase);
std::int64_t stream_to_global(std::int64_t ticks, AVRational timeBase);

}  // namespace Vexmor
