#pragma once

#include <array>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace Vexmor::Proc {

// Same-size conversions that libswscale does one sample at a time in plain C
// (milliseconds a 1080p picture), done with libswscale's own arithmetic in
// plain loops. What that arithmetic is, is read off libswscale when the
// conversion is made, by converting a probe that holds every sample value at
// every position of libswscale's 8 x 8 dither; a conversion is kept only when
// it then gives libswscale's bytes for the whole probe, so its result is
// libswscale's, faster. Libswscale converts whatever is not covered here.
class LearnedConversion {
public:
    virtual ~LearnedConversion() = default;

    // Empty when no learned form gives libswscale's bytes (point sampling, same size).
    static std::unique_ptr<LearnedConversion> For(AVPixelFormat source, AVPixelFormat target);

    // Source and target in the formats it was made for, of the same size.
    void Apply(const AVFrame& source, AVFrame& target) const { ApplyToBand(source, target, 0, 1); }

    // The rows of band of bands equal bands of each plane; bands of one
    // picture may run at the same time, and together give Apply's bytes.
    virtual void ApplyToBand(const AVFrame& source, AVFrame& target, int band, int bands) const = 0;
};

// Deeper planar YUV (9 to 12 bits) down to the 8-bit format of the same
// layout: each plane is (v + d[y & 7][x & 7]) >> shift, held at 255.
class DepthReduction final : public LearnedConversion {
public:
    static std::unique_ptr<DepthReduction> Learn(AVPixelFormat source, AVPixelFormat target);
    void ApplyToBand(const AVFrame& source, AVFrame& target, int band, int bands) const override;

private:
    // The 8 x 8 dither with each row repeated over a span that a row's
    // loop takes whole, so that no picture lays it out again.
    static constexpr int DITHER_SPAN = 64;
    using Dither = std::array<std::array<std::uint16_t, DITHER_SPAN>, 8>;

    DepthReduction(int shift, int chromaWidthShift, int chromaHeightShift);
    bool ReadDitherFrom(AVPixelFormat source, AVPixelFormat target);
    void ApplyToPlane(int plane, const AVFrame& source, AVFrame& target, int band, int bands) const;

    static constexpr int PLANES = 3;
    int m_shift;
    int m_chromaWidthShift;
    int m_chromaHeightShift;
    std::array<Dither, PLANES> m_dither{};
};

// 8-bit planar YUV to another 8-bit format of the same layout whose samples
// depend on the value alone, such as full range to limited range (MJPEG):
// one table of 256 values a plane.
class ValueLookup final : public LearnedConversion {
public:
    static std::unique_ptr<ValueLookup> Learn(AVPixelFormat source, AVPixelFormat target);
    void ApplyToBand(const AVFrame& source, AVFrame& target, int band, int bands) const override;

private:
    ValueLookup(int chromaWidthShift, int chromaHeightShift);
    bool ReadTablesFrom(AVPixelFormat source, AVPixelFormat target);

    static constexpr int PLANES = 3;
    int m_chromaWidthShift;
    int m_chromaHeightShift;
    std::array<std::array<std::uint8_t, 256>, PLANES> m_tables{};
    // The table of a plane as arithmetic in 16 bits, which runs in vector lanes
    // where looking up runs one sample at a time: ((v * 256 * scale) >> 16 +
    // offset) >> 8, when that gives every value of the table.
    struct Affine {
        bool exact = false;
        std::uint16_t scale = 0;
        std::uint16_t offset = 0;
    };
    std::array<Affine, PLANES> m_affine{};
};

}  // namespace Vexmor::Proc
