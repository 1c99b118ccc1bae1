#pragma once

#include <array>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace Vexmor::Proc {

// libswscale brings deeper planar YUV (10, 12 bits) down to 8 bits of the same
// layout with an ordered dither, one sample at a time in plain C: on 1080p
// 4:2:2 that is milliseconds a picture. Each plane is (v + d[y & 7][x & 7]) >>
// shift, held at 255. The table is read off libswscale itself, and the
// reduction is kept only when it gives libswscale's bytes for every sample
// value at every dither position, so it is libswscale's result, faster.
class DepthReduction {
public:
    // Empty when the conversion is no such reduction or libswscale does it otherwise.
    static std::unique_ptr<DepthReduction> Learn(AVPixelFormat source, AVPixelFormat target);

    // Source and target as the formats Learn was given, of the same size.
    void Apply(const AVFrame& source, AVFrame& target) const;

private:
    using Dither = std::array<std::array<std::uint16_t, 8>, 8>;

    DepthReduction(int shift, int chromaWidthShift, int chromaHeightShift);
    // Reads the dither off libswscale's conversion of a probe that holds
    // every value at every position; false when the model does not fit it.
    bool ReadDitherFrom(AVPixelFormat source, AVPixelFormat target);
    void ApplyToPlane(int plane, const AVFrame& source, AVFrame& target) const;

    static constexpr int PLANES = 3;
    int m_shift;
    int m_chromaWidthShift;
    int m_chromaHeightShift;
    std::array<Dither, PLANES> m_dither{};
};

}  // namespace Vexmor::Proc
