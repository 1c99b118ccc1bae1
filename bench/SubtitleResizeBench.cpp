// Time of rescaling DVB subtitle rectangles to an HD display: a two-line
// caption (600x100 on the 720x576 display, 16 colours of anti-aliased text)
// to 1920x1080 and to 1280x720, per rectangle and per output megapixel.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <Codecs/AvUnpack/decoder_ff_subtitle.h>

namespace {

using Clock = std::chrono::steady_clock;

// A fresh caption each round: the rescaling replaces its planes.
void MakeCaption(AVSubtitle& subtitle) {
    constexpr int W = 600, H = 100, COLORS = 16;
    auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
    rect->type = SUBTITLE_BITMAP;
    rect->x = 60;
    rect->y = 460;
    rect->w = W;
    rect->h = H;
    rect->nb_colors = COLORS;
    rect->linesize[0] = W;
    // libavutil's allocator is needed for the rectangle, its planes and the array, because
    // avsubtitle_free releases them with av_free. The loop below fills all 60000 bytes, so this
    // plane needs no zeroing.
    rect->data[0] = static_cast<std::uint8_t*>(av_malloc(W * H));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Ink covers rows 11 to 39 of each 50-row band, giving two text lines. Across a row,
            // columns 0 to 6 stay blank, 7 to 20 are inked, and the pattern repeats every 21
            // columns.
            const bool glyph = (y % 50) > 10 && (y % 50) < 40 && (x / 7) % 3 != 0;
            rect->data[0][y * W + x] = static_cast<std::uint8_t>(glyph ? (x * 5 + y * 3) % COLORS : 0);
        }
    }
    // The palette has room for 256 entries; those past the 16 written here stay zero, which is
    // fully transparent.
    rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(AVPALETTE_SIZE));
    for (std::uint32_t i = 0; i < COLORS; ++i) {
        // A grey ramp from 0 to 255 in steps of 17: entry 1 becomes 0xFF111111, while entry 0
        // keeps alpha zero as the background.
        const std::uint32_t level = i * 255 / (COLORS - 1);
        const std::uint32_t color = (i == 0 ? 0u : 0xFF000000u) | level << 16 | level << 8 | level;
        std::memcpy(rect->data[1] + 4 * i, &color, 4);
    }
    subtitle.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
    subtitle.rects[0] = rect;
    subtitle.num_rects = 1;
}

void Run(std::uint32_t width, std::uint32_t height) {
    constexpr int ROUNDS = 200;
    double seconds = 0;
    double pixels = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        AVSubtitle subtitle{};
        MakeCaption(subtitle);
        // Only the rescaling is timed; building and freeing the caption stay outside the interval.
        const auto began = Clock::now();
        Vexmor::Proc::Codec::DecoderFFMPEGSubtitle::ResizeDVBSubtitle(subtitle, width, height);
        seconds += std::chrono::duration<double>(Clock::now() - began).count();
        // Read after the call, so that the output size is counted and not the 600x100 source.
        pixels += static_cast<double>(subtitle.rects[0]->w) * subtitle.rects[0]->h;
        avsubtitle_free(&subtitle);
    }
    std::printf("%ux%u: %.0f us per caption, %.1f ms per output megapixel\n", width, height, seconds / ROUNDS * 1e6,
                seconds / (pixels / 1e6) * 1e3);
}

}  // namespace

int main() {
    Run(1920, 1080);
    Run(1280, 720);
    return 0;
}
