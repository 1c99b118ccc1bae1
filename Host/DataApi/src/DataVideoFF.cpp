/*
 * Makes the host's video pictures, each an AVFrame paired with the host's pixel format. Pictures
 * that are created blank, filled from caller planes or deeply cloned get one buffer from a
 * process-wide pool, which takes the block back when the last reference to it goes. Pictures made
 * from an existing frame, and clones that share, only add references where the source frame has
 * buffers. The checks on format and size run before anything is allocated, since the layout code
 * works with int sizes and a known FFmpeg format.
 */
#include <DataApi/DataFF.h>

#include <climits>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <BaseApi/Exception.h>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "TimedData.h"

namespace Vexmor::Proc {
namespace {

using FramePtr = OwnedFrame;

FramePtr AllocateFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame) BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", sizeof(AVFrame)));
    return frame;
}

// An aspect with a zero term, or one too large for int, becomes 1:1 instead of an error, so 0:0
// means square pixels.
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
    // The INT_MAX tests keep the callers' later casts to int from changing the value.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX ||
        av_image_check_size(width, height, 0, nullptr) < 0) {
        VEXMOR_HOST_THROW("DataVideoFF: invalid picture size " + std::to_string(width) + "x" + std::to_string(height));
    }
}

// Pictures of one size come and go at the frame rate, and a decoder keeps one
// back while the next is made; recycling their buffers spares the allocator
// and the kernel megabytes of fresh pages for every picture. Only a few spare
// buffers are kept, so that memory a burst of pictures took goes back once
// they are gone.
class PictureBuffers {
public:
    AVBufferRef* Get(std::size_t size) {
        // Takes a spare of exactly this size if there is one, else allocates. Either way the block
        // has room for the header, as each spare was allocated here too.
        std::uint8_t* block = TakeSpare(size);
        if (!block) block = static_cast<std::uint8_t*>(av_malloc(HEADER + size));
        if (!block) return nullptr;
        *reinterpret_cast<std::size_t*>(block) = size;
        // FFmpeg sees only the part after the header. When the last reference is dropped it calls
        // Recycle with that pointer and this pool.
        AVBufferRef* buffer = av_buffer_create(block + HEADER, size, &PictureBuffers::Recycle, this, 0);
        // No AVBufferRef took the block over, so Recycle will not run for it and it must be freed
        // here.
        if (!buffer) {
            av_free(block);
            return nullptr;
        }
        // The lock is taken only now, so the allocation does not hold up other threads. Recycle
        // cannot run before the count goes up, because nobody else has the buffer yet.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_live;
        return buffer;
    }

    DataVideoFF::BufferCounts Counts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_live, m_spares.size()};
    }

private:
    // The block's size is kept in front of the data, which stays 64-byte aligned.
    static constexpr std::size_t HEADER = 64;
    // This limit is for spares of all sizes together, not for each size.
    static constexpr std::size_t MAX_SPARES = 8;

    // Erases the block from the list under the lock, so that two threads can never be handed the
    // same one. Null means that no spare has this size.
    std::uint8_t* TakeSpare(std::size_t size) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto spare = m_spares.begin(); spare != m_spares.end(); ++spare) {
            if (*reinterpret_cast<std::size_t*>(*spare) != size) continue;
            std::uint8_t* block = *spare;
            m_spares.erase(spare);
            return block;
        }
        return nullptr;
    }

    // Runs on whichever thread drops the last reference, hence the lock. It steps back over the
    // header to find the start of the block that av_malloc returned.
    static void Recycle(void* opaque, std::uint8_t* data) {
        auto* self = static_cast<PictureBuffers*>(opaque);
        std::uint8_t* block = data - HEADER;
        std::uint8_t* freed = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->m_mutex);
            --self->m_live;
            // With eight spares held, the front one makes room for the ninth, so the list never
            // grows past the limit.
            if (self->m_spares.size() == MAX_SPARES) {
                // The oldest spare is the least likely to be asked for again.
                freed = self->m_spares.front();
                self->m_spares.erase(self->m_spares.begin());
            }
            self->m_spares.push_back(block);
        }
        // Freed outside the lock to keep the locked part short; when nothing was evicted this is
        // null, which av_free accepts.
        av_free(freed);
    }

    std::mutex m_mutex;
    // Ordered from oldest to newest, which is what lets Recycle evict from the front.
    std::vector<std::uint8_t*> m_spares;
    std::size_t m_live = 0;
};

// Never destroyed: pictures may be released during the program's exit.
PictureBuffers& Buffers() {
    static auto* buffers = new PictureBuffers;
    return *buffers;
}

// Rows aligned as FFmpeg's own frames are, so that SIMD code may read whole words.
constexpr int ROW_ALIGN = 64;

// A blank frame of that format and size with planes of its own.
FramePtr AllocatePicture(AVPixelFormat format, int width, int height, AVRational aspect) {
    FramePtr frame = AllocateFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->sample_aspect_ratio = aspect;
    int lineSizes[4] = {};
    ptrdiff_t strides[4] = {};
    size_t planeSizes[4] = {};
    // The width is rounded up first, then each plane's line size again, as a chroma row may fall
    // short of the alignment. A YUV 4:2:0 picture 40 wide is laid out as 64, giving lines of 64,
    // 32 and 32 bytes, and the loop below makes them 64 each.
    if (av_image_fill_linesizes(lineSizes, format, FFALIGN(width, ROW_ALIGN)) < 0) {
        VEXMOR_HOST_THROW("DataVideoFF: cannot lay out a picture of that format");
    }
    for (int plane = 0; plane < 4; ++plane) {
        lineSizes[plane] = FFALIGN(lineSizes[plane], ROW_ALIGN);
        strides[plane] = lineSizes[plane];
    }
    if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) {
        VEXMOR_HOST_THROW("DataVideoFF: cannot lay out a picture of that format");
    }
    std::size_t size = ROW_ALIGN;  // room for reads past the last row
    // Planes that the format lacks add 0. For that 40-wide picture with 32 rows the sum is 64 +
    // 2048 + 1024 + 1024 = 4160 bytes.
    for (size_t planeSize : planeSizes) size += planeSize;
    frame->buf[0] = Buffers().Get(size);
    if (!frame->buf[0]) BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", size));
    // All planes lie one after another in buf[0], so that single reference keeps the whole picture
    // alive.
    av_image_fill_pointers(frame->data, format, height, frame->buf[0]->data, lineSizes);
    for (int plane = 0; plane < 4; ++plane) frame->linesize[plane] = lineSizes[plane];
    frame->extended_data = frame->data;
    return frame;
}

class DataVideo final : public TimedData<IDataVideo> {
    VEXMOR_IMPLEMENT_REFCOUNT();

public:
    DataVideo(FramePtr frame, PixFmt format) : m_frame(std::move(frame)), m_format(format) {}

    PixFmt GetPixelFormat() const override { return m_format; }
    unsigned GetWidth() const override { return static_cast<unsigned>(m_frame->width); }
    unsigned GetHeight() const override { return static_cast<unsigned>(m_frame->height); }
    // Writing through this frame also changes the pixels of every clone that shares its buffers;
    // use Clone(false) for a picture to be altered alone.
    AVFrame* GetAVFrame() override { return m_frame.get(); }
    const AVFrame* GetAVFrame() const override { return m_frame.get(); }

    // The time and duration belong to the item, not to the AVFrame, so they are copied separately
    // in both cases.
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
        // av_frame_copy needs a destination already allocated with the same format and size, which
        // AllocatePicture has just provided. It copies pixels only, so the frame's metadata needs
        // the second call.
        if (av_frame_copy(copy.get(), m_frame.get()) < 0 || av_frame_copy_props(copy.get(), m_frame.get()) < 0) {
            VEXMOR_HOST_THROW("DataVideoFF: cannot copy the picture");
        }
        return copy;
    }

    FramePtr m_frame;
    PixFmt m_format;
};

}  // namespace

// The pixels are not cleared, and a recycled buffer may still hold an older picture: the caller
// must fill the planes.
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
    // Only as many entries as the format has planes are read, so for NV12 arrays of two are
    // enough. The remaining source entries stay null.
    for (int plane = 0; plane < planeCount; ++plane) {
        if (!planes[plane]) VEXMOR_HOST_THROW("DataVideoFF: plane " + std::to_string(plane) + " is null");
        source[plane] = planes[plane];
        sourceLineSizes[plane] = lineSizes[plane];
    }
    FramePtr frame = AllocatePicture(ffFormat, static_cast<int>(width), static_cast<int>(height),
                                     AspectOrSquare(aspectNum, aspectDen));
    // Copies row by row, since the caller's line sizes may differ from the aligned ones here. The
    // caller's planes are not needed after this.
    av_image_copy(frame->data, frame->linesize, source, sourceLineSizes, ffFormat, frame->width, frame->height);
    return new DataVideo(std::move(frame), format);
}

boost::intrusive_ptr<IDataVideo> DataVideoFF::CreateReferencing(const AVFrame* frame, PixFmt format) {
    if (!frame) VEXMOR_HOST_THROW("DataVideoFF: frame is null");
    const AVPixelFormat ffFormat = CheckedFormat(format);
    // The item reports the host format while users of the AVFrame go by its own, so the two must
    // agree.
    if (frame->format != ffFormat) {
        VEXMOR_HOST_THROW("DataVideoFF: frame format " + std::to_string(frame->format) +
                          " does not match the host format " + std::to_string(static_cast<int>(format)));
    }
    if (frame->width <= 0 || frame->height <= 0 || !frame->data[0]) {
        VEXMOR_HOST_THROW("DataVideoFF: frame holds no picture");
    }
    // Readers of a picture walk its rows downwards from data with a positive line size.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS; ++plane) {
        if (frame->linesize[plane] < 0) VEXMOR_HOST_THROW("DataVideoFF: frame rows lie bottom-up");
    }
    FramePtr reference = AllocateFrame();
    // A frame without buffers of its own is copied here; any other is shared.
    if (av_frame_ref(reference.get(), frame) < 0) {
        BOOST_THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", sizeof(AVFrame)));
    }
    // The frame's own timestamps are not turned into an item time: the item has none until SetTime
    // is called.
    return new DataVideo(std::move(reference), format);
}

DataVideoFF::BufferCounts DataVideoFF::PictureBufferCounts() { return Buffers().Counts(); }

}  // namespace Vexmor::Proc
