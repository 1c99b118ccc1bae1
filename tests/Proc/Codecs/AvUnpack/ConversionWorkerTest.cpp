// The conversion worker with frames made here: what it writes, and when the
// caller may read it.
#include <Codecs/AvUnpack/conversion_worker.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/imgutils.h>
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
        const int rows = plane == 0 ? HEIGHT : HEIGHT / 2;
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

TEST(ConversionWorker, EachTargetHoldsItsSourceConvertedOnceWaitedFor) {
    SafeSwsContext scaler(WIDTH, HEIGHT, AV_PIX_FMT_YUVJ420P, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                          nullptr, nullptr, 4);
    // The worker's scaler is its own while a conversion is in flight.
    SafeSwsContext expectedScaler(WIDTH, HEIGHT, AV_PIX_FMT_YUVJ420P, WIDTH, HEIGHT, AV_PIX_FMT_YUV420P, SWS_POINT,
                                  nullptr, nullptr, nullptr);
    std::vector<SafeFrame> targets;
    std::vector<std::vector<std::uint8_t>> expected;
    ConversionWorker worker;
    for (std::uint8_t seed = 0; seed < 6; ++seed) {
        SafeFrame source = Picture(AV_PIX_FMT_YUVJ420P, seed * 40);
        SafeFrame reference = Picture(AV_PIX_FMT_YUV420P, 0);
        ASSERT_EQ(sws_scale(expectedScaler.get(), source->data, source->linesize, 0, HEIGHT, reference->data,
                            reference->linesize),
                  HEIGHT);
        expected.push_back(Bytes(*reference));
        targets.push_back(Picture(AV_PIX_FMT_YUV420P, 0));
        // The worker keeps its own reference: the caller's source may go at once.
        worker.Start(scaler, *source, *targets.back());
        // The one before is done: Start waits for it.
        if (seed > 0) {
            EXPECT_TRUE(Bytes(*targets[seed - 1]) == expected[seed - 1]) << "target " << seed - 1;
        }
    }
    worker.WaitFor(targets.front()->data[0]);  // not in flight: returns at once
    worker.WaitFor(targets.back()->data[0]);
    EXPECT_TRUE(Bytes(*targets.back()) == expected.back());
}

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
