/*
 * Checks the flip that copies a bottom-up picture into a frame stored top row first.
 * BottomUpPicture writes a computed pattern through negative line sizes, AVFrame_Flip fills a
 * normally allocated frame, and the test computes the pattern again to compare the picture bytes
 * of each plane. The bottom-up frame only borrows its planes from a second frame, the storage,
 * which must stay alive until the flip is done.
 */
#include <AvGlue/AvGlue.h>

#include <memory>

#include <BaseApi/Exception.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

namespace Vexmor {
namespace {

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

FramePtr AllocatePicture(AVPixelFormat format, int width, int height) {
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // The buffer size follows from the format and dimensions, so they are set first. EXPECT is
    // used because gtest's ASSERT macros cannot return from a function with a result.
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// Chroma rows round up: a height of 9 with a shift of 1 gives 5 rows, where a plain shift would
// give 4 and miss the last. Planes 1 and 2 of planar RGB are colors, not chroma, and plane 3 is
// alpha, so these keep the full height.
int PlaneRows(AVPixelFormat format, int plane, int height) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const bool chroma = (plane == 1 || plane == 2) && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB);
    return chroma ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
}

// Wraps modulo 256; plane 1, row 2, column 3 gives 61 + 14 + 3 = 78. The different factors make a
// swapped row or plane show up as wrong bytes.
std::uint8_t Pattern(int plane, int row, int column) { return static_cast<std::uint8_t>(plane * 61 + row * 7 + column); }

// A frame that reads upright through data + row * linesize with a negative linesize,
// the way bottom-up decoders deliver it: data points at the last row in memory.
FramePtr BottomUpPicture(AVPixelFormat format, int width, int height, FramePtr& storage) {
    storage = AllocatePicture(format, width, height);
    FramePtr view(av_frame_alloc());
    view->format = format;
    view->width = width;
    view->height = height;
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        const int rows = PlaneRows(format, plane, height);
        // The bytes that hold pixels, without the alignment padding that the allocated linesize
        // may include.
        const int bytes = av_image_get_linesize(format, width, plane);
        view->linesize[plane] = -storage->linesize[plane];
        // With 5 rows and a storage linesize of 32, data starts at byte 128 and row 4 lands at 128
        // - 4 * 32 = 0, so the view stays inside the storage.
        view->data[plane] = storage->data[plane] + (rows - 1) * storage->linesize[plane];
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < bytes; ++column) {
                view->data[plane][row * view->linesize[plane] + column] = Pattern(plane, row, column);
            }
        }
    }
    return view;
}

TEST(FrameFlip, BottomUpPictureArrivesUprightInEveryPlane) {
    struct Case {
        AVPixelFormat format;
        int width, height;
    };
    // Odd sizes make the subsampled chroma planes round up.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 17, 9}, {AV_PIX_FMT_NV12, 10, 7},   {AV_PIX_FMT_RGB24, 5, 4},
        {AV_PIX_FMT_YUVA420P, 6, 5}, {AV_PIX_FMT_YUV422P10, 9, 3}, {AV_PIX_FMT_GBRP, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        FramePtr storage;
        FramePtr source = BottomUpPicture(c.format, c.width, c.height, storage);
        FramePtr destination = AllocatePicture(c.format, c.width, c.height);
        AVFrame_Flip(destination.get(), source.get());
        storage.reset();  // the destination must not depend on the source's planes
        source.reset();

        for (int plane = 0; plane < av_pix_fmt_count_planes(c.format); ++plane) {
            // The destination has to keep ordinary top-down rows; copying the source's negative
            // linesize would also read upright, but would not be a flip.
            ASSERT_GT(destination->linesize[plane], 0);
            const int bytes = av_image_get_linesize(c.format, c.width, plane);
            for (int row = 0; row < PlaneRows(c.format, plane, c.height); ++row) {
                for (int column = 0; column < bytes; ++column) {
                    ASSERT_EQ(destination->data[plane][row * destination->linesize[plane] + column],
                              Pattern(plane, row, column))
                        << "plane " << plane << " row " << row << " column " << column;
                }
            }
        }
    }
}

TEST(FrameFlip, MismatchedOrMissingFramesAreClearErrors) {
    FramePtr storage;
    FramePtr source = BottomUpPicture(AV_PIX_FMT_YUV420P, 8, 8, storage);
    // Differs from the source in height alone, and the next frame in format alone, so each
    // mismatch is tested by itself.
    FramePtr smaller = AllocatePicture(AV_PIX_FMT_YUV420P, 8, 6);
    FramePtr otherFormat = AllocatePicture(AV_PIX_FMT_RGB24, 8, 8);
    EXPECT_THROW(AVFrame_Flip(smaller.get(), source.get()), Core::CoreException);
    EXPECT_THROW(AVFrame_Flip(otherFormat.get(), source.get()), Core::CoreException);
    EXPECT_THROW(AVFrame_Flip(nullptr, source.get()), Core::CoreException);
    EXPECT_THROW(AVFrame_Flip(smaller.get(), nullptr), Core::CoreException);
}

}  // namespace
}  // namespace Vexmor
