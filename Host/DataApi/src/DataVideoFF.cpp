#include <DataApi/DataFF.h>

#include <climits>
#include <memory>

#include <AvGlue/AvGlue.h>
#include <BaseApi/Exception.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

namespace Vexmor::Proc {
namespace {

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr AllocateFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", sizeof(AVFrame)));
    return frame;
}

AVRational AspectOrSquare(unsigned num, unsigned den) {
    if (num == 0 || den == 0 || num > INT_MAX || den > INT_MAX) return AVRational{1, 1};
    return AVRational{static_cast<int>(num), static_cast<int>(den)};
}

AVPixelFormat CheckedFormat(PixFmt format) {
    const AVPixelFormat ffFormat = PixelFormatFFMPEGFromVexmor(format);
    if (ffFormat == AV_PIX_FMT_NONE) {
        VEXMOR_HOST_THROW("DataVideoFF: unsupported pixel format " + std::to_string(static_cast<int>(format)));
    }
    return ffFormat;
}

void CheckSize(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
        av_image_check_size(width, height, 0, nullptr) < 0) {
        VEXMOR_HOST_THROW("DataVideoFF: invalid picture size " + std::to_string(width) + "x" + std::to_string(height));
    }
}

// A blank frame of that format and size with planes of its own.
FramePtr AllocatePicture(AVPixelFormat format, int width, int height, AVRational aspect) {
    FramePtr frame = AllocateFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->sample_aspect_ratio = aspect;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        const int size = av_image_get_buffer_size(format, width, height, 1);
        BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", size > 0 ? size : 0));
    }
    return frame;
}

class DataVideo final : public IDataVideo {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DataVideo(FramePtr frame, PixFmt format) : m_frame(std::move(frame)), m_format(format) {}

    std::int64_t GetTime() const override { return m_time; }
    void SetTime(std::int64_t time) override { m_time = time; }
    std::int64_t GetDuration() const override { return m_duration; }
    void SetDuration(std::int64_t duration) override { m_duration = duration; }
    void CutBegin(std::int64_t d) override {
        if (m_time != INT64_MIN) m_time += d;
        if (m_duration != INT64_MIN) m_duration -= d;
    }

    PixFmt GetPixelFormat() const override { return m_format; }
    unsigned GetWidth() const override { return static_cast<unsigned>(m_frame->width); }
    unsigned GetHeight() const override { return static_cast<unsigned>(m_frame->height); }
    AVFrame* GetAVFrame() override { return m_frame.get(); }
    const AVFrame* GetAVFrame() const override { return m_frame.get(); }

    boost::intrusive_ptr<IDataVideo> Clone(bool shareBuffers) const override {
        FramePtr copy = shareBuffers ? Reference() : DeepCopy();
        boost::intrusive_ptr<DataVideo> clone(new DataVideo(std::move(copy), m_format));
        clone->m_time = m_time;
        clone->m_duration = m_duration;
        return clone;
    }

private:
    FramePtr Reference() const {
        FramePtr copy = AllocateFrame();
        if (av_frame_ref(copy.get(), m_frame.get()) < 0) {
            BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", sizeof(AVFrame)));
        }
        return copy;
    }

    FramePtr DeepCopy() const {
        FramePtr copy = AllocatePicture(static_cast<AVPixelFormat>(m_frame->format), m_frame->width,
                                        m_frame->height, m_frame->sample_aspect_ratio);
        if (av_frame_copy(copy.get(), m_frame.get()) < 0 || av_frame_copy_props(copy.get(), m_frame.get()) < 0) {
            VEXMOR_HOST_THROW("DataVideoFF: cannot copy the picture");
        }
        return copy;
    }

    FramePtr m_frame;
    PixFmt m_format;
    std::int64_t m_time = INT64_MIN;
    std::int64_t m_duration = INT64_MIN;
};

}  // namespace

boost::intrusive_ptr<IDataVideo> DataVideoFF::Create(PixFmt format, unsigned width, unsigned height,
                                                     unsigned aspectNum, unsigned aspectDen) {
    const AVPixelFormat ffFormat = CheckedFormat(format);
    CheckSize(width, height);
    FramePtr frame = AllocatePicture(ffFormat, static_cast<int>(width), static_cast<int>(height),
                                     AspectOrSquare(aspectNum, aspectDen));
    return new DataVideo(std::move(frame), format);
}

boost::intrusive_ptr<IDataVideo> DataVideoFF::Create(PixFmt format, unsigned width, unsigned height,
                                                     unsigned aspectNum, unsigned aspectDen,
                                                     const std::uint8_t* const planes[], const int lineSizes[]) {
    const AVPixelFormat ffFormat = CheckedFormat(format);
    CheckSize(width, height);
    if (!planes || !lineSizes) VEXMOR_HOST_THROW("DataVideoFF: planes or line sizes are null");
    const int planeCount = av_pix_fmt_count_planes(ffFormat);
    const std::uint8_t* source[4] = {};
    int sourceLineSizes[4] = {};
    for (int plane = 0; plane < planeCount; ++plane) {
        if (!planes[plane]) VEXMOR_HOST_THROW("DataVideoFF: plane " + std::to_string(plane) + " is null");
        source[plane] = planes[plane];
        sourceLineSizes[plane] = lineSizes[plane];
    }
    FramePtr frame = AllocatePicture(ffFormat, static_cast<int>(width), static_cast<int>(height),
                                     AspectOrSquare(aspectNum, aspectDen));
    av_image_copy(frame->data, frame->linesize, source, sourceLineSizes, ffFormat, frame->width, frame->height);
    return new DataVideo(std::move(frame), format);
}

boost::intrusive_ptr<IDataVideo> DataVideoFF::CreateReferencing(const AVFrame* frame, PixFmt format) {
    if (!frame) VEXMOR_HOST_THROW("DataVideoFF: frame is null");
    const AVPixelFormat ffFormat = CheckedFormat(format);
    if (frame->format != ffFormat) {
        VEXMOR_HOST_THROW("DataVideoFF: frame format " + std::to_string(frame->format) +
                          " does not match the host format " + std::to_string(static_cast<int>(format)));
    }
    if (frame->width <= 0 || frame->height <= 0 || !frame->data[0]) {
        VEXMOR_HOST_THROW("DataVideoFF: frame holds no picture");
    }
    FramePtr reference = AllocateFrame();
    if (av_frame_ref(reference.get(), frame) < 0) {
        BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", sizeof(AVFrame)));
    }
    return new DataVideo(std::move(reference), format);
}

}  // namespace Vexmor::Proc
