// Milliseconds per 1080p picture of the same-size conversions the plug-in
// makes (10-bit 4:2:2 to 8-bit, MJPEG's full range to limited range) through
// SafeSwsContext on 1, 2 and 4 threads, and of one plain sws_scale: the
// sources are a ring larger than the caches, as a decoder's pictures are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <AvGlue/SafeTypes.h>

namespace {

using Clock = std::chrono::steady_clock;
using Vexmor::Proc::SafeFrame;

// The median is the element at index ROUNDS / 2, so an odd count gives a true middle. One 10-bit
// 4:2:2 picture takes about 8.3 MB, so 24 of them come to roughly 199 MB.
constexpr int WIDTH = 1920, HEIGHT = 1080, RING = 24, ROUNDS = 5;

// Returns an empty frame when the buffer can't be allocated, which the caller has to check. The
// seed shifts the pattern so that the pictures of a ring differ.
SafeFrame Picture(AVPixelFormat format, int seed) {
    SafeFrame frame = Vexmor::Proc::MakeFrame();
    frame->format = format;
    frame->width = WIDTH;
    frame->height = HEIGHT;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    // A 10-bit little-endian sample keeps its top two bits in the odd byte, so masking that byte
    // with 0x3 holds samples to 1023. With y and seed 0, bytes 0 and 1 become 0 and 7 & 3 = 3,
    // which is the sample 768.
    const int mask = av_pix_fmt_desc_get(format)->comp[0].depth > 8 ? 0x3 : 0xFF;
    for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
        // Chroma planes have 540 rows in 4:2:0 and all 1080 in 4:2:2.
        const int rows = plane == 0 ? HEIGHT : AV_CEIL_RSHIFT(HEIGHT, av_pix_fmt_desc_get(format)->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
            for (int x = 0; x < frame->linesize[plane]; ++x) row[x] = static_cast<std::uint8_t>((x * 7 + y + seed) & (x & 1 ? mask : 0xFF));
        }
    }
    return frame;
}

// Median of the rounds' milliseconds per picture.
template <class Convert>
double MillisecondsPerPicture(std::vector<SafeFrame>& sources, std::vector<SafeFrame>& targets, Convert convert) {
    std::vector<double> rounds;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto began = Clock::now();
        // Pairs go by index, so targets must hold at least as many frames as sources.
        for (std::size_t i = 0; i < sources.size(); ++i) convert(*sources[i], *targets[i]);
        rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count() / sources.size());
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

void Run(AVPixelFormat source, AVPixelFormat target) {
    std::vector<SafeFrame> sources, targets;
    for (int i = 0; i < RING; ++i) {
        sources.push_back(Picture(source, i));
        // Targets are filled too, so their memory has been written once before any timing starts.
        targets.push_back(Picture(target, 0));
        if (!sources.back() || !targets.back()) return;
    }
    std::printf("%s -> %s %dx%d\n", av_get_pix_fmt_name(source), av_get_pix_fmt_name(target), WIDTH, HEIGHT);
    Vexmor::Proc::SafeSwsContext plain(WIDTH, HEIGHT, source, WIDTH, HEIGHT, target, SWS_POINT, nullptr, nullptr,
                                       nullptr);
    std::printf("  sws_scale, 1 thread: %.3f ms\n",
                MillisecondsPerPicture(sources, targets, [&](const AVFrame& in, AVFrame& out) {
                    sws_scale(plain.get(), in.data, in.linesize, 0, HEIGHT, out.data, out.linesize);
                }));
    for (int threads : {1, 2, 4}) {
        // Built outside the timed lambda, so setting up the scaler isn't counted.
        Vexmor::Proc::SafeSwsContext scaler(WIDTH, HEIGHT, source, WIDTH, HEIGHT, target, SWS_POINT, nullptr,
                                            nullptr, nullptr, threads);
        std::printf("  Scale, %d thread%s:     %.3f ms\n", threads, threads == 1 ? " " : "s",
                    MillisecondsPerPicture(sources, targets,
                                           [&](const AVFrame& in, AVFrame& out) { scaler.Scale(in, out); }));
    }
}

}  // namespace

int main() {
    // Both pairs keep their chroma subsampling, so no plane changes size.
    Run(AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P);
    Run(AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P);
    return 0;
}
