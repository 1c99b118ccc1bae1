/*
 * Translates between the host's media enums and FFmpeg's, mostly by scanning tables of pairs, and
 * wraps FFmpeg operations on frames, FIFOs and timestamps. A table lookup without a match returns
 * the target side's NONE value, so callers have to test for it. A null stream, frame or FIFO
 * raises a CoreException and failed FIFO growth a MemoryException, while an unusable aspect ratio
 * or time base gives a fallback value instead. No state is kept between calls.
 */
#include <AvGlue/AvGlue.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include <BaseApi/Exception.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

namespace Vexmor {
namespace {

// The one table both pixel-format directions read, so they cannot drift apart.
constexpr std::array<std::pair<PixFmt, AVPixelFormat>, 21> PIXEL_FORMATS = {{
    {PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
    {PIX_FMT_RGB24, AV_PIX_FMT_RGB24},
    {PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},
    {PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P},
    {PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {PIX_FMT_NV21, AV_PIX_FMT_NV21},
    {PIX_FMT_ARGB, AV_PIX_FMT_ARGB},
    {PIX_FMT_RGBA, AV_PIX_FMT_RGBA},
    {PIX_FMT_ABGR, AV_PIX_FMT_ABGR},
    {PIX_FMT_BGRA, AV_PIX_FMT_BGRA},
    {PIX_FMT_YUV440P, AV_PIX_FMT_YUV440P},
    {PIX_FMT_YUVA420P, AV_PIX_FMT_YUVA420P},
    {PIX_FMT_YUVA444P, AV_PIX_FMT_YUVA444P},
    {PIX_FMT_YUVA422P, AV_PIX_FMT_YUVA422P},
    {PIX_FMT_GRAY8, AV_PIX_FMT_GRAY8},
    {PIX_FMT_YUV420P10, AV_PIX_FMT_YUV420P10},
    {PIX_FMT_YUV422P10, AV_PIX_FMT_YUV422P10},
    {PIX_FMT_YUV444P10, AV_PIX_FMT_YUV444P10},
    {PIX_FMT_RGB48, AV_PIX_FMT_RGB48},
    {PIX_FMT_GBRP, AV_PIX_FMT_GBRP},
}};

// Read in both directions, so a format added here is known to both lookups. The array length is
// part of the type and must grow with it.
constexpr std::array<std::pair<SampleFormats, AVSampleFormat>, 12> SAMPLE_FORMATS = {{
    {SAMPLE_FMT_U8, AV_SAMPLE_FMT_U8},
    {SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16},
    {SAMPLE_FMT_S32, AV_SAMPLE_FMT_S32},
    {SAMPLE_FMT_FLT, AV_SAMPLE_FMT_FLT},
    {SAMPLE_FMT_DBL, AV_SAMPLE_FMT_DBL},
    {SAMPLE_FMT_U8P, AV_SAMPLE_FMT_U8P},
    {SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S16P},
    {SAMPLE_FMT_S32P, AV_SAMPLE_FMT_S32P},
    {SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLTP},
    {SAMPLE_FMT_DBLP, AV_SAMPLE_FMT_DBLP},
    {SAMPLE_FMT_S64, AV_SAMPLE_FMT_S64},
    {SAMPLE_FMT_S64P, AV_SAMPLE_FMT_S64P},
}};

// FFmpeg writes an unknown ratio as 0/1, which fails here on the numerator; negative parts are
// refused too.
bool IsValidRational(AVRational value) { return value.num > 0 && value.den > 0; }

// Chroma planes are subsampled vertically; luma, alpha and palette-free RGB planes are not.
int PlaneHeight(const AVPixFmtDescriptor* descriptor, int plane, int height) {
    // Plane 3 is alpha and keeps the full height. RGB formats also use planes 1 and 2, hence the
    // flag test. The shift rounds up so an odd last row keeps its chroma: height 5 with
    // log2_chroma_h 1 gives 3 rows, not 2.
    const bool chroma = (plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
    return chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
}

}  // namespace

SampleFormats SampleFormatVexmorFromFFMPEG(AVSampleFormat format) {
    for (const auto& [host, ff] : SAMPLE_FORMATS) {
        if (ff == format) return host;
    }
    return SAMPLE_FMT_NONE;
}

AVSampleFormat SampleFormatFFMPEGFromVexmor(SampleFormats format) {
    for (const auto& [host, ff] : SAMPLE_FORMATS) {
        if (host == format) return ff;
    }
    return AV_SAMPLE_FMT_NONE;
}

// A bare cast without a table: it relies on ChannelLayout using FFmpeg's channel bits, and an
// unlisted mask is not turned into a NONE value.
ChannelLayout ChannelLayoutVexmorFromFFMPEG(std::uint64_t mask) { return static_cast<ChannelLayout>(mask); }

std::uint64_t ChannelLayoutFFMPEGFromVexmor(ChannelLayout layout) { return static_cast<std::uint64_t>(layout); }

PixFmt PixelFormatVexmorFromFFMPEGSafe(AVPixelFormat format) {
    for (const auto& [host, ff] : PIXEL_FORMATS) {
        if (ff == format) return host;
    }
    return PIX_FMT_NONE;
}

AVPixelFormat PixelFormatFFMPEGFromVexmor(PixFmt format) {
    for (const auto& [host, ff] : PIXEL_FORMATS) {
        if (host == format) return ff;
    }
    return AV_PIX_FMT_NONE;
}

AVPixelFormat FindBestPixelFormatOfList(const std::vector<AVPixelFormat>& list, AVPixelFormat source, int hasAlpha,
                                        int* loss) {
    // FFmpeg leaves the loss undefined for an empty list and scores nothing for an unknown source.
    std::vector<AVPixelFormat> terminated;
    terminated.reserve(list.size() + 1);
    // FFmpeg reads the list up to the first AV_PIX_FMT_NONE, so one in the middle would hide the
    // candidates after it. Such entries are dropped and a single terminator is added below.
    for (AVPixelFormat format : list) {
        if (format != AV_PIX_FMT_NONE) terminated.push_back(format);
    }
    // On this path *loss keeps the value the caller put in.
    if (terminated.empty() || !av_pix_fmt_desc_get(source)) return AV_PIX_FMT_NONE;
    terminated.push_back(AV_PIX_FMT_NONE);
    // The loss argument works both ways: on entry its flags name the losses FFmpeg should ignore
    // while scoring, on return they describe the chosen format. A null loss ignores none.
    int localLoss = loss ? *loss : 0;
    const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(terminated.data(), source, hasAlpha, &localLoss);
    if (loss) *loss = localLoss;
    return best;
}

void GetStreamAspect(const AVStream* stream, std::int64_t& numerator, std::int64_t& denominator) {
    if (!stream) VEXMOR_HOST_THROW("GetStreamAspect: stream is null");
    AVRational aspect = stream->sample_aspect_ratio;
    // The container's ratio wins; the codec parameters are asked only when it is unusable. A
    // stream ratio of 0/1 with 32/30 in codecpar ends up as 16:15.
    if (!IsValidRational(aspect) && stream->codecpar) aspect = stream->codecpar->sample_aspect_ratio;
    if (!IsValidRational(aspect)) aspect = AVRational{1, 1};
    int num = 1;
    int den = 1;
    // Both parts already fit the INT32_MAX limit, so the reduction is exact.
    av_reduce(&num, &den, aspect.num, aspect.den, INT32_MAX);
    numerator = num;
    denominator = den;
}

void AVFrame_Flip(AVFrame* destination, const AVFrame* source) {
    if (!destination || !source) VEXMOR_HOST_THROW("AVFrame_Flip: frame is null");
    const auto format = static_cast<AVPixelFormat>(source->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (!descriptor) VEXMOR_HOST_THROW("AVFrame_Flip: source has no pixel format");
    // The loop below takes row length and row count from the source alone, so a smaller
    // destination would be overrun.
    if (destination->format != source->format || destination->width != source->width ||
        destination->height != source->height) {
        VEXMOR_HOST_THROW("AVFrame_Flip: destination does not match the source's format and size");
    }
    const int planes = av_pix_fmt_count_planes(format);
    for (int plane = 0; plane < planes; ++plane) {
        if (!destination->data[plane] || !source->data[plane]) VEXMOR_HOST_THROW("AVFrame_Flip: missing plane");
        // The bytes of actual picture in a row, without padding. The line sizes can't serve as the
        // copy length, as they may be wider, differ between the frames or be negative.
        const int rowBytes = av_image_get_linesize(format, source->width, plane);
        const int rows = PlaneHeight(descriptor, plane, source->height);
        // Walking the source by its own (negative) line size reads the rows top to bottom.
        for (int row = 0; row < rows; ++row) {
            // The offset is widened before multiplying, so a large picture can't overflow int.
            // With a source line size of -1920, row 2 is read 3840 bytes before data[plane].
            std::memcpy(destination->data[plane] + static_cast<std::ptrdiff_t>(row) * destination->linesize[plane],
                        source->data[plane] + static_cast<std::ptrdiff_t>(row) * source->linesize[plane],
                        static_cast<std::size_t>(rowBytes));
        }
    }
}

// The FIFO calls count elements, not bytes, so the FIFO must have been created with one-byte
// elements.
void FIFO_write(AVFifo* fifo, const void* bytes, int count) {
    if (!fifo) VEXMOR_HOST_THROW("FIFO_write: FIFO is null");
    if (count < 0) VEXMOR_HOST_THROW("FIFO_write: negative byte count " + std::to_string(count));
    if (count == 0) return;
    if (!bytes) VEXMOR_HOST_THROW("FIFO_write: bytes are null");
    const std::size_t needed = static_cast<std::size_t>(count);
    const std::size_t room = av_fifo_can_write(fifo);
    // Auto-grow stops at a fixed limit, so grow explicitly: a write must never
    // drop bytes. Growing at least by the current size keeps many small writes
    // (silence is written in pieces) linear instead of copying the FIFO each time.
    const std::size_t size = av_fifo_can_read(fifo) + room;
    // With 900 of 1000 bytes used, writing 300 lacks 200, so the FIFO grows by its size of 1000 to
    // 2000. Writing 5000 lacks 4900 and grows by that instead.
    if (room < needed && av_fifo_grow2(fifo, std::max(needed - room, size)) < 0) {
        BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", av_fifo_can_read(fifo) + needed));
    }
    if (av_fifo_write(fifo, bytes, needed) < 0) {
        BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", av_fifo_can_read(fifo) + needed));
    }
}

// An invalid time base also gives INT64_MIN. The marker is tested first because av_rescale_q would
// scale it like an ordinary number. Results round to the nearest tick: at 1/90000, 1000000 becomes
// 90000, but 1 becomes 0, so a round trip can lose precision.
std::int64_t global_to_stream(std::int64_t microseconds, AVRational timeBase) {
    if (microseconds == INT64_MIN || !IsValidRational(timeBase)) return INT64_MIN;
    return av_rescale_q(microseconds, AV_TIME_BASE_Q, timeBase);
}

std::int64_t stream_to_global(std::int64_t ticks, AVRational timeBase) {
    if (ticks == INT64_MIN || !IsValidRational(timeBase)) return INT64_MIN;
    return av_rescale_q(ticks, timeBase, AV_TIME_BASE_Q);
}

}  // namespace Vexmor
