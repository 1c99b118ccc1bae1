// The codec corrections of decoded subtitles, on subtitles built by hand the
// way libavcodec builds them (every part from av_malloc, freed by avsubtitle_free).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <BaseApi/Exception.h>
#include <Codecs/AvUnpack/decoder_ff_subtitle.h>

namespace Vexmor::Proc::Codec {
namespace {

using Subtitle = DecoderFFMPEGSubtitle;
using ::testing::ElementsAreArray;

// A colour whose four bytes are all level.
std::uint32_t Flat(std::uint8_t level) { return static_cast<std::uint32_t>(level) * 0x01010101u; }

// Owns one AVSubtitle and its rectangles. Copying is deleted because two copies would free the
// same rectangles.
class HandMade {
public:
    HandMade() = default;
    // Also frees whatever buffers a correction has put in place of the first ones, so those have
    // to come from FFmpeg's allocator too.
    ~HandMade() { avsubtitle_free(&m_subtitle); }
    HandMade(const HandMade&) = delete;
    HandMade& operator=(const HandMade&) = delete;

    // The pixels must fill w * h bytes, one palette index each, and the palette may hold at most
    // 256 entries, the room that AVPALETTE_SIZE gives.
    AVSubtitleRect& Add(int x, int y, int w, int h, const std::vector<std::uint8_t>& pixels,
                        const std::vector<std::uint32_t>& palette) {
        // Zeroed memory leaves the unused pointers of the rectangle null, which avsubtitle_free()
        // needs to pass over them.
        auto* rect = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        rect->type = SUBTITLE_BITMAP;
        rect->x = x;
        rect->y = y;
        rect->w = w;
        rect->h = h;
        rect->nb_colors = static_cast<int>(palette.size());
        // Rows follow each other without padding.
        rect->linesize[0] = w;
        rect->data[0] = static_cast<std::uint8_t*>(av_malloc(pixels.size()));
        std::memcpy(rect->data[0], pixels.data(), pixels.size());
        // Allocates the full palette whatever the number of colours given; the entries after them
        // stay zero.
        rect->data[1] = static_cast<std::uint8_t*>(av_mallocz(AVPALETTE_SIZE));
        std::memcpy(rect->data[1], palette.data(), palette.size() * 4);
        // The first call passes a null array, which acts as a plain allocation. Only the array of
        // pointers may move, so references returned by earlier calls stay valid.
        m_subtitle.rects = static_cast<AVSubtitleRect**>(
            av_realloc_array(m_subtitle.rects, m_subtitle.num_rects + 1, sizeof(AVSubtitleRect*)));
        m_subtitle.rects[m_subtitle.num_rects++] = rect;
        return *rect;
    }
    // A blank rectangle of one colour.
    AVSubtitleRect& Add(int x, int y, int w, int h) {
        return Add(x, y, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0), {Flat(0x80)});
    }

    AVSubtitle& operator*() { return m_subtitle; }
    // Does no range check: the index must be below num_rects, which a resize can lower.
    AVSubtitleRect& Rect(unsigned i) { return *m_subtitle.rects[i]; }

private:
    // Zero initialisation gives a null array and a count of 0, so both the first Add() and the
    // destructor of an unused object work.
    AVSubtitle m_subtitle{};
};

std::vector<std::uint8_t> Bitmap(const AVSubtitleRect& rect) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < rect.h; ++y) {
        // Steps by linesize but copies only w bytes, so padding at the end of a row would not show
        // up in the result.
        pixels.insert(pixels.end(), rect.data[0] + y * rect.linesize[0], rect.data[0] + y * rect.linesize[0] + rect.w);
    }
    return pixels;
}

std::vector<std::uint32_t> Palette(const AVSubtitleRect& rect, int entries) {
    std::vector<std::uint32_t> palette(static_cast<std::size_t>(entries));
    // An entry takes four bytes, and the caller must ask for no more than 256 of them.
    std::memcpy(palette.data(), rect.data[1], palette.size() * 4);
    return palette;
}

// --- display times ---

TEST(SubtitleDisplayTime, PgsShowsThreeSecondsAndDvbAtMostThree) {
    struct Case {
        AVCodecID codec;
        std::uint32_t start, end;
        std::uint32_t expectedEnd;
    };
    // The DVB limit counts from the start: 700 to 9000 is cut to 700 + 3000 = 3700, while 500 to
    // 2500 lasts 2000 and stays. For PGS the end becomes 3000 whatever the start or the old end,
    // so 700 to 800 grows to 3000. The other two codecs keep their times.
    const Case cases[] = {
        {AV_CODEC_ID_DVB_SUBTITLE, 0, 10'000, 3000},
        {AV_CODEC_ID_DVB_SUBTITLE, 500, 2500, 2500},
        {AV_CODEC_ID_DVB_SUBTITLE, 700, 9000, 3700},
        {AV_CODEC_ID_DVB_SUBTITLE, 2000, 1000, 1000},  // ends before it starts: left alone
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 0, UINT32_MAX, 3000},
        {AV_CODEC_ID_HDMV_PGS_SUBTITLE, 700, 800, 3000},
        {AV_CODEC_ID_DVD_SUBTITLE, 0, 10'000, 10'000},
        {AV_CODEC_ID_SUBRIP, 0, 10'000, 10'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(avcodec_get_name(c.codec)) + " " + std::to_string(c.start) + "-" + std::to_string(c.end));
        // Has no rectangles, as only the two times matter, so nothing needs freeing.
        AVSubtitle subtitle{};
        subtitle.start_display_time = c.start;
        subtitle.end_display_time = c.end;
        Subtitle::FixDisplayTime(c.codec, subtitle);
        EXPECT_EQ(subtitle.start_display_time, c.start);
        EXPECT_EQ(subtitle.end_display_time, c.expectedEnd);
    }
}

// --- DVD palette ---

constexpr std::uint32_t TRANSPARENT = 0x00000000u, BLACK = 0xFF000000u, GREY = 0xFF8C8C8Cu, WHITE = 0xFFFFFFFFu;
// None of these values equals one of the four colours above, so an entry that was left alone can
// be told from one that was replaced.
const std::vector<std::uint32_t> DECODER_PALETTE = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};

TEST(DvdSubtitlePalette, ColoursMetFromEveryCornerBecomeBackgroundOutlineAndFill) {
    // Background 2, outline 0, fill 3 then 1, the same seen from every corner.
    const std::vector<std::uint8_t> pixels = {
        2, 2, 2, 2, 2, 2, 2, 2,  //
        2, 0, 0, 0, 0, 0, 0, 2,  //
        2, 0, 3, 1, 1, 3, 0, 2,  //
        2, 0, 3, 1, 1, 3, 0, 2,  //
        2, 0, 0, 0, 0, 0, 0, 2,  //
        2, 2, 2, 2, 2, 2, 2, 2,
    };
    HandMade subtitle;
    subtitle.Add(0, 0, 8, 6, pixels, DECODER_PALETTE);
    Subtitle::FixDVDSubtitlePalette(*subtitle);
    // Walking in from a corner meets 2, 0, 3, 1 in this order. They become transparent, black,
    // grey and white, and the palette lists them by index: 0 black, 1 white, 2 transparent, 3
    // grey.
    EXPECT_THAT(Palette(subtitle.Rect(0), 4), ElementsAreArray({BLACK, WHITE, TRANSPARENT, GREY}));
    // Only the palette changes; the pixel indices stay.
    EXPECT_THAT(Bitmap(subtitle.Rect(0)), ElementsAreArray(pixels));
}

TEST(DvdSubtitlePalette, TheOrderMostCornersAgreeOnWins) {
    const std::vector<std::uint8_t> pixels = {
        3, 1, 0, 0,  //
        3, 0, 0, 0,  //
        3, 3, 3, 3,
    };
    HandMade subtitle;
    subtitle.Add(0, 0, 4, 3, pixels, DECODER_PALETTE);
    // Two corners agree on 3, 0, 1, and the other two orders have one corner each. So 3 becomes
    // transparent and 0 black. With three colours the last one, 1, turns white rather than grey,
    // and index 2, which no pixel uses, keeps its entry.
    Subtitle::FixDVDSubtitlePalette(*subtitle);
    // Top-left meets 3,1,0; top-right 0,1,3; both bottom corners 3,0,1.
    EXPECT_THAT(Palette(subtitle.Rect(0), 4), ElementsAreArray({BLACK, WHITE, 0x33333333u, TRANSPARENT}));
}

TEST(DvdSubtitlePalette, TwoColoursBecomeTransparentAndWhiteOthersKeepTheirs) {
    HandMade subtitle;
    // Index 3 surrounds the single pixel of index 1, so 3 is the background and 1 the fill.
    // Indices 0 and 2 do not occur and keep their colours.
    subtitle.Add(0, 0, 3, 2, {3, 3, 3, 3, 1, 3}, DECODER_PALETTE);
    Subtitle::FixDVDSubtitlePalette(*subtitle);
    EXPECT_THAT(Palette(subtitle.Rect(0), 4), ElementsAreArray({0x11111111u, WHITE, 0x33333333u, TRANSPARENT}));
}

TEST(DvdSubtitlePalette, RectanglesOfOtherColourCountsKeepTheirPalette) {
    std::vector<std::uint32_t> sixteen(16);
    // The highest level is 15 * 16 = 240, so the cast to a byte loses nothing.
    for (std::size_t i = 0; i < sixteen.size(); ++i) sixteen[i] = Flat(static_cast<std::uint8_t>(i * 16));
    HandMade subtitle;
    // The pixels use just four indices, but nb_colors is 16. It is the palette's declared size
    // that keeps this rectangle unchanged.
    subtitle.Add(0, 0, 4, 1, {0, 1, 2, 3}, sixteen);
    subtitle.Add(0, 0, 1, 1, {0}, {Flat(9)});
    Subtitle::FixDVDSubtitlePalette(*subtitle);
    EXPECT_THAT(Palette(subtitle.Rect(0), 16), ElementsAreArray(sixteen));
    EXPECT_THAT(Palette(subtitle.Rect(1), 1), ElementsAreArray({Flat(9)}));
}

// --- DVB rescaling ---

struct Geometry {
    int x, y, w, h;
};
bool operator==(const Geometry& a, const Geometry& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }
// Lets GoogleTest print a mismatch as x:y:w:h, such as 266:844:534:94.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << g.x << ":" << g.y << ":" << g.w << ":" << g.h;
}

TEST(DvbSubtitleResize, RectanglesAreScaledToEvenSizesAndKeptOnTheDisplay) {
    struct Case {
        std::uint32_t width, height;
        Geometry source, expected;
    };
    // The expected values follow from a 720x576 source display. In the first case x is 100 * 1920
    // / 720 = 266.67, cut to 266; y is 450 * 1080 / 576 = 843.75, cut to 843 and raised to the
    // even 844. The width 533.33 becomes 534 the same way. In the second, the edge is 1920 - 54 =
    // 1866 and 1080 - 30 = 1050.
    const Case cases[] = {
        {1920, 1080, {100, 450, 200, 50}, {266, 844, 534, 94}},
        // Scaled to (1894, 1068), it would leave the display: moved back to its edge.
        {1920, 1080, {710, 570, 20, 16}, {1866, 1050, 54, 30}},
        {720, 576, {101, 451, 201, 51}, {102, 452, 202, 52}},
        {720, 576, {100, 450, 200, 50}, {100, 450, 200, 50}},
        // Larger than the display: its position is not clamped.
        {360, 288, {0, 10, 800, 600}, {0, 6, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        HandMade subtitle;
        subtitle.Add(c.source.x, c.source.y, c.source.w, c.source.h);
        Subtitle::ResizeDVBSubtitle(*subtitle, c.width, c.height);
        const AVSubtitleRect& rect = subtitle.Rect(0);
        EXPECT_EQ((Geometry{rect.x, rect.y, rect.w, rect.h}), c.expected);
        // The new bitmap has no padding either: its line size is the scaled width.
        EXPECT_EQ(rect.linesize[0], c.expected.w);
        // Blending a single colour with itself gives that colour again, so no entry is added.
        EXPECT_EQ(rect.nb_colors, 1);
    }
}

TEST(DvbSubtitleResize, TargetPixelsBlendTheirFourNeighboursInFifths) {
    // 2x2 to 4x4: every other target pixel sits half-way, which weighs 3/5.
    HandMade subtitle;
    subtitle.Add(10, 20, 2, 2, {0, 1, 2, 3}, {Flat(0), Flat(100), Flat(200), Flat(250)});
    // Target row 1, column 1 as an example: the upper pair gives (0 * 2 + 100 * 3) / 5 = 60, the
    // lower pair (200 * 2 + 250 * 3) / 5 = 230, and both together (60 * 2 + 230 * 3) / 5 = 162.
    Subtitle::ResizeDVBSubtitle(*subtitle, 1440, 1152);
    const AVSubtitleRect& rect = subtitle.Rect(0);
    EXPECT_EQ((Geometry{rect.x, rect.y, rect.w, rect.h}), (Geometry{20, 40, 4, 4}));
    // Worked out by hand: row 0 blends 0 and 100 across; row 1 takes 3/5 of
    // row 1 of the source (200, 250) and 2/5 of row 0; rows 2 and 3 are the
    // source's last row (its next row is itself).
    //   row 0: 0, 60, 100, 100        row 1: 120, 162, 190, 190
    //   row 2: 200, 230, 250, 250     row 3: the same
    EXPECT_THAT(Bitmap(rect), ElementsAreArray({0, 1, 2, 2, 3, 4, 5, 5, 6, 7, 8, 8, 6, 7, 8, 8}));
    // Entries are made in the order in which colours are first met, row by row from the left. That
    // is why 0, 60, 100 take indices 0 to 2 and 120 takes 3.
    ASSERT_EQ(rect.nb_colors, 9);
    EXPECT_THAT(Palette(rect, 9), ElementsAreArray({Flat(0), Flat(60), Flat(100), Flat(120), Flat(162), Flat(190),
                                                    Flat(200), Flat(230), Flat(250)}));
}

TEST(DvbSubtitleResize, ColoursWithinDistanceTenMergeIntoTheFirst) {
    // Distance 8 (2 in each byte) merges; 12 does not.
    HandMade subtitle;
    subtitle.Add(0, 0, 4, 2, {0, 1, 2, 2, 0, 1, 2, 2}, {Flat(100), Flat(102), Flat(105)});
    // The target equals the source display, so the size stays 4x2 and no pixels are blended; only
    // the merging shows.
    Subtitle::ResizeDVBSubtitle(*subtitle, 720, 576);
    const AVSubtitleRect& rect = subtitle.Rect(0);
    EXPECT_EQ((Geometry{rect.x, rect.y, rect.w, rect.h}), (Geometry{0, 0, 4, 2}));
    // Flat(102) is 4 * 2 = 8 away from the entry 100 and takes index 0 without an entry of its
    // own. Flat(105) is then compared with 100, a distance of 20, and gets index 1.
    EXPECT_THAT(Bitmap(rect), ElementsAreArray({0, 0, 1, 1, 0, 0, 1, 1}));
    ASSERT_EQ(rect.nb_colors, 2);
    EXPECT_THAT(Palette(rect, 2), ElementsAreArray({Flat(100), Flat(105)}));
}

TEST(DvbSubtitleResize, OnePixelHighSourceReadsOnlyItsRow) {
    HandMade subtitle;
    subtitle.Add(0, 0, 2, 1, {0, 1}, {Flat(0), Flat(200)});
    // Doubles the height only. Target row 1 falls half-way below the single source row, and its
    // lower neighbour must be that same row, as the two-byte bitmap holds no other. Both target
    // rows therefore come out alike.
    Subtitle::ResizeDVBSubtitle(*subtitle, 720, 1152);
    const AVSubtitleRect& rect = subtitle.Rect(0);
    ASSERT_EQ(rect.h, 2);
    EXPECT_THAT(Bitmap(rect), ElementsAreArray({0, 1, 0, 1}));
}

TEST(DvbSubtitleResize, PaletteStaysWithin256EntriesPerRectangle) {
    // Every byte value, with colours far apart, blended at twice the size.
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < 256; ++i) pixels.push_back(static_cast<std::uint8_t>(i));
    // The second row runs backwards, so most pixels have a very different colour below them and
    // the blends add many new ones.
    for (int i = 255; i >= 0; --i) pixels.push_back(static_cast<std::uint8_t>(i));
    std::vector<std::uint32_t> palette;
    // The lowest byte is v itself, so no two colours are equal; the odd factors scatter the two
    // bytes above it.
    for (std::uint32_t v = 0; v < 256; ++v) palette.push_back(0xFF000000u | ((v * 101) & 255) << 16 | ((v * 37) & 255) << 8 | v);
    HandMade subtitle;
    subtitle.Add(0, 0, 256, 2, pixels, palette);
    subtitle.Add(0, 0, 2, 2, {0, 1, 1, 0}, {Flat(0), Flat(255)});
    Subtitle::ResizeDVBSubtitle(*subtitle, 1440, 1152);
    EXPECT_EQ(subtitle.Rect(0).nb_colors, 256);
    // Each rectangle builds a palette of its own: its two colours and their blends.
    ASSERT_EQ(subtitle.Rect(1).nb_colors, 5);
    // The first target row gives 0, 255 * 3 / 5 = 153 and 255. In the second, the blend of 153
    // above and 102 below is (153 * 2 + 102 * 3) / 5 = 122, followed by 255 * 2 / 5 = 102.
    // Starting from the full palette of the rectangle before would give other entries.
    EXPECT_THAT(Palette(subtitle.Rect(1), 5), ElementsAreArray({Flat(0), Flat(153), Flat(255), Flat(122), Flat(102)}));
}

// The rescaling step by step as written, without any shortcut, to hold the
// decoder's faster search to the same answers.
struct Plain {
    std::vector<std::uint8_t> bitmap;
    std::vector<std::uint32_t> palette;
    bool merged = false;       // a colour went to an entry within distance 10
    bool fullAndFar = false;   // a colour went to the nearest entry of a full palette
};
// Takes the target size as already scaled and rounded, and returns the palette in order of first
// use, so it can be compared entry by entry.
Plain PlainResize(int w, int h, const std::vector<std::uint8_t>& pixels, const std::vector<std::uint32_t>& palette,
                  int w2, int h2) {
    auto byteOf = [&](std::uint8_t index, int k) { return static_cast<int>(palette[index] >> (8 * k) & 0xFF); };
    Plain out;
    for (int i = 0; i < h2; ++i) {
        // Position of the target row in the source. With h = 23 and h2 = 24, row 1 lies at 0.958:
        // r is 0 and the weight is ceil(4.79) = 5, so the pixel comes wholly from the next row.
        const float fy = static_cast<float>(h) * static_cast<float>(i) / static_cast<float>(h2);
        const int r = static_cast<int>(fy), wy = static_cast<int>(std::ceil(5.0f * (fy - static_cast<float>(r))));
        // The last row is its own lower neighbour, which keeps the read inside the bitmap.
        const int r2 = std::min(r + 1, h - 1);
        for (int j = 0; j < w2; ++j) {
            const float fx = static_cast<float>(w) * static_cast<float>(j) / static_cast<float>(w2);
            const int c = static_cast<int>(fx), wx = static_cast<int>(std::ceil(5.0f * (fx - static_cast<float>(c))));
            const int c2 = std::min(c + 1, w - 1);
            const std::uint8_t p00 = pixels[r * w + c], p01 = pixels[r * w + c2], p10 = pixels[r2 * w + c],
                               p11 = pixels[r2 * w + c2];
            std::uint32_t wanted = 0;
            for (int k = 0; k < 4; ++k) {
                // Blends across first, then down, and cuts off the fraction after each division.
                // Merging them into one division could change the results.
                const int top = (byteOf(p01, k) * wx + byteOf(p00, k) * (5 - wx)) / 5;
                const int bottom = (byteOf(p10, k) * (5 - wx) + byteOf(p11, k) * wx) / 5;
                wanted |= static_cast<std::uint32_t>((top * (5 - wy) + bottom * wy) / 5) << (8 * k);
            }
            // The start value lies above the largest possible distance, 4 * 255 = 1020, so the
            // first entry looked at always wins.
            int nearest = -1, best = 1 << 30;
            for (std::size_t e = 0; e < out.palette.size(); ++e) {
                int distance = 0;
                for (int k = 0; k < 4; ++k) {
                    distance += std::abs(static_cast<int>(out.palette[e] >> (8 * k) & 0xFF) -
                                         static_cast<int>(wanted >> (8 * k) & 0xFF));
                }
                // The strict comparison leaves a tie with the earlier entry.
                if (distance < best) {
                    best = distance;
                    nearest = static_cast<int>(e);
                }
            }
            // A colour gets a new entry when the palette is empty, or when the nearest is more
            // than 10 away and there is room. With 256 entries it takes the nearest one, however
            // far.
            if (nearest < 0 || (best > 10 && out.palette.size() < 256)) {
                out.palette.push_back(wanted);
                nearest = static_cast<int>(out.palette.size()) - 1;
            } else {
                // An exact match has distance 0 and does not count as a merge.
                out.merged = out.merged || (best > 0 && best <= 10);
                out.fullAndFar = out.fullAndFar || best > 10;
            }
            // The index fits a byte because the palette never grows past 256 entries.
            out.bitmap.push_back(static_cast<std::uint8_t>(nearest));
        }
    }
    return out;
}

TEST(DvbSubtitleResize, MatchesTheStepByStepRescalingOnManyColours) {
    // Close and far colours, so that merges, new entries and a full palette all occur.
    constexpr int W = 97, H = 23;
    std::vector<std::uint8_t> pixels;
    std::uint32_t state = 99;
    for (int i = 0; i < W * H; ++i) {
        // Unsigned arithmetic wraps in a defined way, so the fixed seed gives the same pixels on
        // every run. The index comes from the top byte, since the low bits of such a generator
        // repeat after short periods.
        state = state * 1664525u + 1013904223u;
        pixels.push_back(static_cast<std::uint8_t>((state >> 24) % 40));
    }
    std::vector<std::uint32_t> palette;
    // Within a group of eight, v and v + 2 differ by 6 in one byte only and can merge; v and v + 1
    // differ by 250 in the lowest byte and stay apart. The largest products, 39 * 3 = 117 and 4 *
    // 60 = 240, stay within their bytes.
    for (std::uint32_t v = 0; v < 40; ++v) palette.push_back(0xFF000000u | (v * 3) << 16 | (v / 8) * 60 << 8 | (v % 2) * 250);
    bool full = false, merged = false;
    // Covers enlarging, nearly equal size and shrinking. Even 720x576 blends pixels, because
    // rounding to even sizes turns 97x23 into 98x24.
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{1920, 1080}, {720, 576}, {400, 300}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        HandMade subtitle;
        subtitle.Add(0, 0, W, H, pixels, palette);
        Subtitle::ResizeDVBSubtitle(*subtitle, width, height);
        const AVSubtitleRect& rect = subtitle.Rect(0);
        // The reference uses the size that the decoder chose, so this test checks colours and
        // indices, not the geometry.
        const Plain expected = PlainResize(W, H, pixels, palette, rect.w, rect.h);
        ASSERT_EQ(rect.nb_colors, static_cast<int>(expected.palette.size()));
        EXPECT_EQ(Palette(rect, rect.nb_colors), expected.palette);
        EXPECT_EQ(Bitmap(rect), expected.bitmap);
        // The flags gather over the three sizes; one size that reaches a case is enough.
        full = full || expected.fullAndFar;
        merged = merged || expected.merged;
    }
    // Without these two checks, a change to the input could stop it from reaching a full palette
    // or a merge while the comparisons still passed.
    EXPECT_TRUE(full);
    EXPECT_TRUE(merged);
}

TEST(DvbSubtitleResize, ARectangleThatCannotBeAllocatedFailsAndLeavesTheRestAsItWas) {
    HandMade subtitle;
    subtitle.Add(0, 0, 2, 2);
    subtitle.Add(0, 0, 720, 576);  // 65000x65000 bytes: more than FFmpeg allocates at once
    subtitle.Add(10, 10, 2, 2);
    try {
        // The middle rectangle fills the target exactly. That is one display of pixels, under the
        // limit of four, so it reaches the allocation instead of being dropped.
        Subtitle::ResizeDVBSubtitle(*subtitle, 65000, 65000);
        ADD_FAILURE() << "no exception";
    } catch (const Core::MemoryException& e) {
        EXPECT_STREQ(e.what(), "Can't allocate memory for encoder");
        // The product is 4,225,000,000, which still fits 32 unsigned bits, so the expected size
        // does not wrap.
        EXPECT_EQ(e.GetSize(), 65000u * 65000u);
    }
    // 2 * 65000 / 720 = 180.56, cut to 180. The rectangles are handled in order: the first has its
    // new size, the failing one keeps its old one, and the third is not reached. The destructor
    // then has to free old and new buffers side by side.
    EXPECT_EQ(subtitle.Rect(0).w, 180);  // done before the failure
    EXPECT_EQ(subtitle.Rect(1).w, 720);
    EXPECT_EQ(subtitle.Rect(2).w, 2);
    EXPECT_EQ(subtitle.Rect(2).x, 10);
}

// A display definition far smaller than its rectangles would blow them up
// beyond any display; what four target displays cannot hold is dropped.
TEST(DvbSubtitleResize, RectanglesBeyondFourDisplaysOfPixelsAreDroppedInOrder) {
    struct Case {
        const char* name;
        std::uint32_t sourceWidth, sourceHeight;
        std::vector<Geometry> sources;
        std::vector<int> keptWidths;  // in the order they come
    };
    // The limit is 4 * 1920 * 1080 = 8,294,400 pixels. On the tiny display the small rectangles
    // grow to 2 * 1920 / 8 = 480 by 270; the huge one between them is dropped, yet the one after
    // it is kept. Four full rectangles of 2,073,600 pixels reach the limit exactly, which still
    // counts as fitting.
    const Case cases[] = {
        // 720x576 on an 8x8 display: 172800x77760 on the target.
        {"tiny display", 8, 8, {{0, 0, 2, 2}, {0, 0, 720, 576}, {4, 4, 2, 2}}, {480, 480}},
        // Each fills the target: four fit, the fifth does not.
        {"full rectangles", 720, 576,
         {{0, 0, 720, 576}, {0, 0, 720, 576}, {0, 0, 720, 576}, {0, 0, 720, 576}, {0, 0, 720, 576}},
         {1920, 1920, 1920, 1920}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMade subtitle;
        for (const Geometry& g : c.sources) subtitle.Add(g.x, g.y, g.w, g.h);
        Subtitle::ResizeDVBSubtitle(*subtitle, 1920, 1080, c.sourceWidth, c.sourceHeight);
        std::vector<int> widths;
        // Reads up to num_rects, so the count must have shrunk and the kept rectangles must have
        // moved together in their old order.
        for (unsigned i = 0; i < (*subtitle).num_rects; ++i) widths.push_back(subtitle.Rect(i).w);
        EXPECT_EQ(widths, c.keptWidths);
    }
}

TEST(DvbSubtitleResize, NoTargetSizeLeavesTheSubtitleAlone) {
    // Either side being zero is enough to leave the subtitle as it is.
    for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{0, 1080}, {1920, 0}}) {
        HandMade subtitle;
        // The odd numbers would turn even in a resize, so a rescaling would show even at the same
        // scale.
        AVSubtitleRect& rect = subtitle.Add(101, 451, 201, 51);
        const std::uint8_t* bitmap = rect.data[0];
        Subtitle::ResizeDVBSubtitle(*subtitle, width, height);
        EXPECT_EQ((Geometry{rect.x, rect.y, rect.w, rect.h}), (Geometry{101, 451, 201, 51}));
        // Compares the pointer, not the pixels: the bitmap must be the same buffer, not an equal
        // copy.
        EXPECT_EQ(rect.data[0], bitmap);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
