// The conversion worker with frames made here: what it writes, and when the
// caller may read it.
#include <Codecs/AvUnpack/conversion_worker.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace Vexmor::Proc::Codec {
namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 360;

SafeFrame Picture(AVPixelFormat format, std::uint8_t seed) {
    SafeFrame frame = MakeFrame();
    frame->format = format;
    frame->width = WIDTH;
    frame->height = HEIGHT;
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? HEIGHT : AV_CEIL_RSHIFT(HEIGHT, av_pix_fmt_desc_get(format)->log2_chroma_h);
        for (int row = 0; row < rows; ++row)
            for (int x = 0; x < frame->linesize[plane]; ++x)
                frame->data[plane][row * frame->linesize[plane] + x] = static_cast<std::uint8_t>(seed + row * 7 + x);
    }
    return frame;
}

std::vector<std::uint8_t> Bytes(const AVFrame& frame) {
    const auto format = static_cast<AVPixelFormat>(frame.format);
    std::vector<std::uint8_t> bytes(av_image_get_buffer_size(format, frame.width, frame.height, 1));
    av_image_copy_to_buffer(bytes.data(), static_cast<int>(bytes.size()), frame.data, frame.linesize, format,
                            frame.width, frame.height, 1);
    return bytes;
}

struct WorkerCase {
    const char* name;
    AVPixelFormat source;
    int threads;  // of the scaler: how many pictures a learned conversion converts at once
};

class ConversionWorkerCases : public ::testing::TestWithParam<WorkerCase> {};

// Pictures go in faster than they are converted, several in flight at once
// where the conversion allows it; each target must hold its own source's
// bytes once waited for, whatever the order the threads finish in.
TEST_P(ConversionWorkerCases, EachTargetHoldsItsSourceConvertedOnceWaitedFor) {
    const WorkerCase& c = GetParam();
    SafeSwsContext scaler(WIDTH, HEIGHT, c.source, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr,
                          nullptr, c.threads);
    // The worker's scaler is its own while a conversion is in flight.
    SafeSwsContext expectedScaler(WIDTH, HEIGHT, c.source, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                  nullptr, nullptr);
    constexpr int PICTURES = 12;
    std::vector<SafeFrame> targets;
    std::vector<std::vector<std::uint8_t>> expected;
    ConversionWorker worker;
    for (int i = 0; i < PICTURES; ++i) {
        SafeFrame source = Picture(c.source, static_cast<std::uint8_t>(i * 40));
        SafeFrame reference = Picture(AV_PIX_FMT_YUV420P, 0);
        ASSERT_EQ(sws_scale(expectedScaler.get(), source->data, source->linesize, 0, HEIGHT, reference->data,
                            reference->linesize),
                  HEIGHT);
        expected.push_back(Bytes(*reference));
        targets.push_back(Picture(AV_PIX_FMT_YUV420P, 0));
        // The worker keeps its own reference: the caller's source may go at once.
        worker.Start(scaler, *source, *targets.back());
    }
    // Waited for out of order: the last first, then every other one.
    worker.WaitFor(targets.back()->data[0]);
    EXPECT_TRUE(Bytes(*targets.back()) == expected.back()) << "target " << PICTURES - 1;
    for (int i = 0; i < PICTURES - 1; i += 2) {
        worker.WaitFor(targets[i]->data[0]);
        EXPECT_TRUE(Bytes(*targets[i]) == expected[i]) << "target " << i;
    }
    worker.Wait();
    for (int i = 1; i < PICTURES - 1; i += 2) EXPECT_TRUE(Bytes(*targets[i]) == expected[i]) << "target " << i;
    worker.WaitFor(targets.front()->data[0]);  // not in flight: returns at once
}

INSTANTIATE_TEST_SUITE_P(
    Scalers, ConversionWorkerCases,
    ::testing::Values(WorkerCase{"learned_on_four_threads", AV_PIX_FMT_YUVJ420P, 4},
                      WorkerCase{"learned_on_one_thread", AV_PIX_FMT_YUVJ420P, 1},
                      // libswscale's own context: one picture at a time, on its slice threads.
                      WorkerCase{"libswscale_on_two_threads", AV_PIX_FMT_YUV444P, 2}),
    [](const ::testing::TestParamInfo<WorkerCase>& info) { return std::string(info.param.name); });

TEST(ConversionWorker, StopsCleanlyWithAConversionInFlightOrNoneEver) {
    { ConversionWorker idle; }
    SafeSwsContext scaler(WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, WIDTH / 2, HEIGHT / 2, AV_PIX_FMT_RGB24,
                          SWS_FAST_BILINEAR, nullptr, nullptr, nullptr, 2);
    SafeFrame target = MakeFrame();
    target->format = AV_PIX_FMT_RGB24;
    target->width = WIDTH / 2;
    target->height = HEIGHT / 2;
    ASSERT_EQ(av_frame_get_buffer(target.get(), 0), 0);
    ConversionWorker worker;
    worker.Start(scaler, *Picture(AV_PIX_FMT_YUV420P, 9), *target);
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
