/*
 * Checks picture conversion through libswscale: which scaling flags a context really gets, who
 * owns it, what a failed creation reports, and which bytes come out. The byte tests share one
 * path: a source frame is filled with repeatable noise, one sws_scale over the whole picture gives
 * the reference, the way under test converts the same source, and the visible bytes of both
 * results must be equal. That second way is either the wrapper's own scaling on several threads or
 * a learned conversion that does without libswscale.
 */
#include <AvGlue/LearnedConversion.h>
#include <AvGlue/SafeTypes.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace Vexmor::Proc {
namespace {

// Asks the context itself through its options, so the tests see the flags in force and not the
// ones passed in. If the option can't be read, the test fails and 0 is returned.
std::int64_t FlagsOf(const SafeSwsContext& scaler) {
    std::int64_t flags = 0;
    EXPECT_GE(av_opt_get_int(scaler.get(), "sws_flags", 0, &flags), 0);
    return flags;
}

// Expected differs from requested just where source and target have the same width and height.
struct FlagCase {
    int srcWidth, srcHeight, dstWidth, dstHeight;
    int requested;
    int expected;
};

class SafeSwsContextFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SafeSwsContextFlags, PointSamplingWheneverTheSizeStays) {
    const FlagCase& c = GetParam();
    SafeSwsContext scaler(c.srcWidth, c.srcHeight, AV_PIX_FMT_YUV420P, c.dstWidth, c.dstHeight, AV_PIX_FMT_BGRA,
                          c.requested, nullptr, nullptr, nullptr);
    ASSERT_TRUE(scaler);
    EXPECT_EQ(FlagsOf(scaler), c.expected);
}

// The last two rows change one dimension each, 1088 to 1080 rows and 320 to 640 columns: one
// changed dimension is enough to keep the requested flags.
INSTANTIATE_TEST_SUITE_P(Sizes, SafeSwsContextFlags,
                         ::testing::Values(FlagCase{1920, 1080, 1920, 1080, SWS_FAST_BILINEAR, SWS_POINT},
                                           FlagCase{1920, 1080, 1920, 1080, SWS_BICUBIC, SWS_POINT},
                                           FlagCase{1920, 1088, 1920, 1080, SWS_FAST_BILINEAR, SWS_FAST_BILINEAR},
                                           FlagCase{320, 240, 640, 240, SWS_BICUBIC, SWS_BICUBIC}));

TEST(SafeSwsContext, FailedCreationCarriesEveryArgumentAsRequested) {
    // The filters and param serve by their addresses: the exception is compared by pointer, not by
    // content. They are declared outside the try block so that they still exist in the handler.
    SwsFilter srcFilter{};
    SwsFilter dstFilter{};
    const double param[2] = {0.5, 0.25};
    try {
        // Equal sizes: the context would be asked for SWS_POINT, yet the
        // exception reports the caller's SWS_BICUBIC.
        SafeSwsContext scaler(64, 48, AV_PIX_FMT_YUV420P, 64, 48, AV_PIX_FMT_NONE, SWS_BICUBIC, &srcFilter, &dstFilter,
                              param);
        // Reached only if the constructor didn't throw; the missing target format is what makes
        // creation fail.
        FAIL() << "a context without a destination format was created";
    } catch (const SafeSwsContext::Exception& e) {
        EXPECT_EQ(e.m_srcWidth, 64);
        EXPECT_EQ(e.m_srcHeight, 48);
        EXPECT_EQ(e.m_srcFormat, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(e.m_srcFilter, &srcFilter);
        EXPECT_EQ(e.m_dstWidth, 64);
        EXPECT_EQ(e.m_dstHeight, 48);
        EXPECT_EQ(e.m_dstFormat, AV_PIX_FMT_NONE);
        EXPECT_EQ(e.m_dstFilter, &dstFilter);
        EXPECT_EQ(e.m_flags, SWS_BICUBIC);
        EXPECT_EQ(e.m_param, param);
        // get_error_info gives null when the exception carries no such entry, hence the assertion
        // before the pointer is followed.
        const std::string* description = boost::get_error_info<TagDescription>(e);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "Can't create transformation");
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_file>(e), nullptr);
    }
}

TEST(SafeSwsContext, ExchangeMovesOwnershipAndEmptyingFreesOnce) {
    SafeSwsContext empty;
    EXPECT_FALSE(empty);
    {
        SafeSwsContext full(32, 32, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr,
                            nullptr);
        // Kept to show that the swap hands over this very context and doesn't create another one.
        SwsContext* raw = full.get();
        ASSERT_NE(raw, nullptr);
        empty.swap(full);
        EXPECT_EQ(empty.get(), raw);
        EXPECT_EQ(full.get(), nullptr);
    }  // destroying the emptied wrapper frees nothing
    // The other wrapper is gone by now. Had both kept the pointer, its destructor would have freed
    // the context that is still held here.
    ASSERT_TRUE(empty);
    empty.reset();
    EXPECT_EQ(empty.get(), nullptr);
    empty.reset();  // a second emptying is harmless (the sanitizer build checks the free)
}

// av_frame_free wants the address of a pointer and sets it to null; here that is the parameter, a
// copy, which is enough because unique_ptr drops its own pointer.
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FreeFrame>;

// Format and size must be set before av_frame_get_buffer, which computes the planes from them. The
// pixels are not set here: NoiseFrame or a conversion writes them before they are read. Rows may
// be padded, so linesize can exceed the visible width.
Frame BlankFrame(AVPixelFormat format, int width, int height) {
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    return frame;
}

// Noise in every byte, masked to the format's depth: every dither and
// rounding path of the conversion shows in it.
Frame NoiseFrame(AVPixelFormat format, int width, int height) {
    Frame frame = BlankFrame(format, width, height);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // The depth of the first component stands for all planes, which holds for the source formats
    // converted in these tests.
    const int depth = descriptor->comp[0].depth;
    // The fixed seed gives the same noise on each run, so a mismatch can be repeated.
    std::mt19937 random(1234);
    for (int plane = 0; plane < av_pix_fmt_count_planes(format); ++plane) {
        // Planes 1 and 2 are the subsampled ones and round up: 289 rows of 4:2:0 luma have 145
        // rows of chroma. An alpha plane, number 3, keeps the full height. GBRP has no vertical
        // shift, so its planes all stay full.
        const int rows = plane == 1 || plane == 2 ? AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h) : height;
        const int bytes = av_image_get_linesize(format, width, plane);
        for (int row = 0; row < rows; ++row) {
            std::uint8_t* line = frame->data[plane] + row * frame->linesize[plane];
            for (int x = 0; x < bytes; ++x) line[x] = static_cast<std::uint8_t>(random());
            // Samples deeper than 8 bits lie in 16-bit words. For 10 bits the mask is 0x3FF;
            // without it the noise would hold values the format doesn't allow. At 16 bits the mask
            // changes nothing.
            if (depth > 8 && depth <= 16) {
                auto* samples = reinterpret_cast<std::uint16_t*>(line);
                for (int x = 0; x < bytes / 2; ++x) samples[x] &= (1u << depth) - 1;
            }
        }
    }
    return frame;
}

// The visible bytes of every plane, row by row.
std::vector<std::uint8_t> Bytes(const AVFrame& frame) {
    // Alignment 1 packs the rows without padding. Padding is not part of the picture and may
    // differ between two frames with equal pixels.
    std::vector<std::uint8_t> bytes(av_image_get_buffer_size(static_cast<AVPixelFormat>(frame.format), frame.width,
                                                             frame.height, 1));
    EXPECT_GE(av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame.data, frame.linesize,
                                      static_cast<AVPixelFormat>(frame.format), frame.width, frame.height, 1),
              0);
    return bytes;
}

struct ConversionCase {
    AVPixelFormat source;
    int srcWidth, srcHeight;
    AVPixelFormat target;
    int dstWidth, dstHeight;
    int flags;
};

// GoogleTest prints the parameter of a failed case with this operator; the test names themselves
// tell no more than an index.
std::ostream& operator<<(std::ostream& os, const ConversionCase& c) {
    return os << av_get_pix_fmt_name(c.source) << " " << c.srcWidth << "x" << c.srcHeight << " -> "
              << av_get_pix_fmt_name(c.target) << " " << c.dstWidth << "x" << c.dstHeight;
}

class SafeSwsContextThreads : public ::testing::TestWithParam<ConversionCase> {};

// Slices on threads must give exactly what one sws_scale over the whole
// picture gives: the conformance with the reference conversion rests on it.
TEST_P(SafeSwsContextThreads, SlicesOnThreadsGiveTheBytesOfOneThread) {
    const ConversionCase& c = GetParam();
    const Frame source = NoiseFrame(c.source, c.srcWidth, c.srcHeight);

    SafeSwsContext single(c.srcWidth, c.srcHeight, c.source, c.dstWidth, c.dstHeight, c.target, c.flags, nullptr,
                          nullptr, nullptr);
    Frame expected = BlankFrame(c.target, c.dstWidth, c.dstHeight);
    // sws_scale returns the number of rows it wrote, so a whole picture must give the full target
    // height.
    ASSERT_EQ(sws_scale(single.get(), source->data, source->linesize, 0, c.srcHeight, expected->data,
                        expected->linesize),
              c.dstHeight);
    const std::vector<std::uint8_t> reference = Bytes(*expected);

    // One thread is included because it too goes through Scale and not through a direct sws_scale.
    // The picture of 289 rows divides evenly by none of 2, 3 and 8, so slices of unequal height
    // are covered.
    for (int threads : {1, 2, 3, 8}) {
        SafeSwsContext threaded(c.srcWidth, c.srcHeight, c.source, c.dstWidth, c.dstHeight, c.target, c.flags,
                                nullptr, nullptr, nullptr, threads);
        Frame converted = BlankFrame(c.target, c.dstWidth, c.dstHeight);
        std::int64_t used = 0;
        // Reads the thread count back; otherwise a context that quietly ran on one thread would
        // match the reference and prove nothing.
        ASSERT_GE(av_opt_get_int(threaded.get(), "threads", 0, &used), 0);
        EXPECT_EQ(used, threads);
        ASSERT_TRUE(threaded.Scale(*source, *converted)) << threads << " threads";
        // Compared inside EXPECT_TRUE so that a mismatch prints one line: a 1920x1080 picture in
        // 4:2:2 is 4,147,200 bytes, which EXPECT_EQ would treat as a container to print.
        EXPECT_TRUE(Bytes(*converted) == reference) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, SafeSwsContextThreads,
    ::testing::Values(
        // Full range to limited range, as for MJPEG.
        ConversionCase{AV_PIX_FMT_YUVJ420P, 320, 246, AV_PIX_FMT_YUV420P, 320, 246, SWS_POINT},
        // 10 bits to 8, with dither, as for ProRes and H.264 4:2:2 10-bit.
        ConversionCase{AV_PIX_FMT_YUV422P10LE, 640, 360, AV_PIX_FMT_YUV422P, 640, 360, SWS_POINT},
        ConversionCase{AV_PIX_FMT_YUV422P10LE, 1920, 1080, AV_PIX_FMT_YUV422P, 1920, 1080, SWS_POINT},
        ConversionCase{AV_PIX_FMT_YUV420P10LE, 352, 289, AV_PIX_FMT_YUV420P, 352, 289, SWS_POINT},
        ConversionCase{AV_PIX_FMT_YUVA444P12LE, 200, 150, AV_PIX_FMT_YUVA444P, 200, 150, SWS_POINT},
        ConversionCase{AV_PIX_FMT_GBRP, 256, 144, AV_PIX_FMT_RGB24, 256, 144, SWS_POINT},
        ConversionCase{AV_PIX_FMT_GRAY8, 320, 240, AV_PIX_FMT_YUV420P, 320, 240, SWS_POINT},
        // A coded size larger than the described one is resized.
        ConversionCase{AV_PIX_FMT_YUV420P, 640, 368, AV_PIX_FMT_YUV420P, 640, 360, SWS_FAST_BILINEAR}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return "case" + std::to_string(info.index); });

// Learned tells whether For must offer a conversion for this pair; a pair with false must get
// null.
struct ReductionCase {
    AVPixelFormat source;
    AVPixelFormat target;
    bool learned;
};

std::ostream& operator<<(std::ostream& os, const ReductionCase& c) {
    return os << av_get_pix_fmt_name(c.source) << " -> " << av_get_pix_fmt_name(c.target);
}

class LearnedConversionCases : public ::testing::TestWithParam<ReductionCase> {};

// A learned conversion stands in for libswscale only where it gives libswscale's bytes.
TEST_P(LearnedConversionCases, IsLearnedForPlanarYuvOfOneLayoutAndGivesLibswscalesBytes) {
    const ReductionCase& c = GetParam();
    const std::unique_ptr<LearnedConversion> reduction = LearnedConversion::For(c.source, c.target);
    ASSERT_EQ(reduction != nullptr, c.learned);
    // For a pair that must be refused, the null result is the whole test.
    if (!reduction) return;
    // In 4:2:0 the chroma planes are 961 x 542, the 541.5 rows rounded up, so a conversion that
    // rounded down would miss the last chroma row.
    constexpr int WIDTH = 1922, HEIGHT = 1083;  // odd: chroma rounds up
    const Frame source = NoiseFrame(c.source, WIDTH, HEIGHT);
    // Made with libswscale directly, so the reference doesn't depend on the wrapper. The sizes are
    // equal, and point sampling is also what the wrapper picks in that case.
    SwsContext* single = sws_getContext(WIDTH, HEIGHT, c.source, WIDTH, HEIGHT, c.target, SWS_POINT, nullptr, nullptr,
                                        nullptr);
    ASSERT_NE(single, nullptr);
    Frame expected = BlankFrame(c.target, WIDTH, HEIGHT);
    EXPECT_EQ(sws_scale(single, source->data, source->linesize, 0, HEIGHT, expected->data, expected->linesize),
              HEIGHT);
    // A raw pointer has no owner to free it, so this must happen by hand once the reference is
    // made.
    sws_freeContext(single);
    Frame reduced = BlankFrame(c.target, WIDTH, HEIGHT);
    // Apply returns nothing and writes into buffers that are already allocated, so the comparison
    // of the bytes is what tells success.
    reduction->Apply(*source, *reduced);
    EXPECT_TRUE(Bytes(*reduced) == Bytes(*expected));
}

// Refused pairs end before any frame is made. NoiseFrame therefore never has to fill P010, whose
// 10 bits lie at the top of each word while its mask keeps the low ones, nor big-endian words.
INSTANTIATE_TEST_SUITE_P(
    Formats, LearnedConversionCases,
    ::testing::Values(ReductionCase{AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P, true},
                      ReductionCase{AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P, true},
                      ReductionCase{AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P, true},
                      ReductionCase{AV_PIX_FMT_YUV420P12LE, AV_PIX_FMT_YUV420P, true},
                      ReductionCase{AV_PIX_FMT_YUV422P9LE, AV_PIX_FMT_YUV422P, true},
                      // Full range to limited range, a table per plane.
                      ReductionCase{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P, true},
                      ReductionCase{AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV422P, true},
                      ReductionCase{AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_YUV444P, true},
                      ReductionCase{AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, false},
                      // Another layout, alpha, big-endian words, more bits than probed, or nothing to reduce.
                      ReductionCase{AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P, false},
                      ReductionCase{AV_PIX_FMT_YUVA444P12LE, AV_PIX_FMT_YUVA444P, false},
                      ReductionCase{AV_PIX_FMT_YUV422P10BE, AV_PIX_FMT_YUV422P, false},
                      ReductionCase{AV_PIX_FMT_YUV420P16LE, AV_PIX_FMT_YUV420P, false},
                      ReductionCase{AV_PIX_FMT_P010LE, AV_PIX_FMT_NV12, false},
                      ReductionCase{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, false}),
    [](const ::testing::TestParamInfo<ReductionCase>& info) { return "case" + std::to_string(info.index); });

TEST(SafeSwsContext, ScaleOfAnEmptyWrapperFails) {
    // Both frames are valid and alike in format and size, so the missing context is the one reason
    // left for Scale to return false.
    const Frame source = NoiseFrame(AV_PIX_FMT_YUV420P, 16, 16);
    Frame target = BlankFrame(AV_PIX_FMT_YUV420P, 16, 16);
    EXPECT_FALSE(SafeSwsContext().Scale(*source, *target));
}

}  // namespace
}  // namespace Vexmor::Proc
