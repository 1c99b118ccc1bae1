#include <AvGlue/LearnedConversion.h>

#include <algorithm>
#include <new>
#include <vector>

#include <AvGlue/SafeTypes.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace Vexmor::Proc {
namespace {

// Probes grow with 2^depth: deeper sources are left to libswscale.
constexpr int MAX_SOURCE_DEPTH = 12;

// Planar YUV of three planes in one depth, one sample per 16-bit word (in the
// machine's order) or per byte.
bool IsPlainPlanarYuv(const AVPixFmtDescriptor& descriptor, int depth) {
    if (descriptor.nb_components != 3 || !(descriptor.flags & AV_PIX_FMT_FLAG_PLANAR)) return false;
    if (descriptor.flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_HWACCEL |
                            AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT)) {
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        const AVComponentDescriptor& component = descriptor.comp[plane];
        if (component.plane != plane || component.depth != depth || component.shift != 0 || component.offset != 0 ||
            component.step != (depth > 8 ? 2 : 1)) {
            return false;
        }
    }
    return true;
}

bool SameChromaLayout(const AVPixFmtDescriptor& a, const AVPixFmtDescriptor& b) {
    return a.log2_chroma_w == b.log2_chroma_w && a.log2_chroma_h == b.log2_chroma_h;
}

int PlaneWidth(int width, int plane, int chromaShift) { return plane == 0 ? width : AV_CEIL_RSHIFT(width, chromaShift); }

int PlaneRows(int height, int plane, int chromaShift) { return plane == 0 ? height : AV_CEIL_RSHIFT(height, chromaShift); }

// The first row of band of bands, of rows; band == bands gives the end.
int BandStart(int rows, int band, int bands) {
    return static_cast<int>(static_cast<std::int64_t>(rows) * band / bands);
}

SafeFrame MakePicture(AVPixelFormat format, int width, int height) {
    SafeFrame frame = MakeFrame();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
    return frame;
}

// Calls visit(plane, x, y, sample) for every sample of the three planes.
template <class Visit>
void ForEachSample(const AVFrame& frame, Visit visit) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const int bytes = descriptor->comp[0].step;
    for (int plane = 0; plane < 3; ++plane) {
        const int width = PlaneWidth(frame.width, plane, descriptor->log2_chroma_w);
        const int rows = plane == 0 ? frame.height : AV_CEIL_RSHIFT(frame.height, descriptor->log2_chroma_h);
        for (int y = 0; y < rows; ++y) {
            std::uint8_t* row = frame.data[plane] + y * frame.linesize[plane];
            for (int x = 0; x < width; ++x) visit(plane, x, y, row + x * bytes);
        }
    }
}

// In 16 bits: a sample of at most 12 bits plus its dither stays below 2^16.
template <int SHIFT>
std::uint8_t Reduced(std::uint16_t value, std::uint16_t dither) {
    const auto reduced = static_cast<std::uint16_t>(static_cast<std::uint16_t>(value + dither) >> SHIFT);
    return static_cast<std::uint8_t>(reduced - (reduced >> 8));
}

// One row in spans of plain loops, which the compiler vectorises (at -O3); a
// shift known at compile time makes it more than twice as fast. dither: span
// samples, a multiple of the dither's 8.
template <int SHIFT>
void ReduceRow(const std::uint16_t* in, const std::uint16_t* dither, int span, std::uint8_t* out, int width) {
    for (int start = 0; start < width; start += span) {
        const int count = std::min(span, width - start);
        for (int x = 0; x < count; ++x) out[start + x] = Reduced<SHIFT>(in[start + x], dither[x]);
    }
}

// Asks for the next row while this one is converted: the source was just
// written by a codec thread, often on another core, and reading it is what a
// conversion waits for (a sixth to a fifth less time at 1080p, measured).
void PrefetchRow(const std::uint8_t* row, std::size_t bytes) {
    constexpr std::size_t CACHE_LINE = 64;
    for (std::size_t offset = 0; offset < bytes; offset += CACHE_LINE) __builtin_prefetch(row + offset);
}

using RowReducer = void (*)(const std::uint16_t*, const std::uint16_t*, int, std::uint8_t*, int);

RowReducer RowReducerFor(int shift) {
    switch (shift) {
    case 1: return &ReduceRow<1>;
    case 2: return &ReduceRow<2>;
    case 3: return &ReduceRow<3>;
    default: return &ReduceRow<4>;
    }
}

// The high half of the 16-bit product of v * 256 and scale, as a lane gives it.
int HighProduct(int v, int scale) {
    return static_cast<int>((static_cast<std::uint32_t>(v << 8) * static_cast<std::uint32_t>(scale)) >> 16);
}

// A table's value of v as 16-bit lane arithmetic (see ValueLookup::Affine).
int AffineValue(int v, int scale, int offset) { return (HighProduct(v, scale) + offset) >> 8; }

// The scale and offset that give every value of table, if any. Its ends bound
// the scale to a few hundred candidates; each one's offsets are the
// intersection of what every value allows.
template <class Affine>
Affine AffineFormOf(const std::array<std::uint8_t, 256>& table) {
    const int rise = 256 * (table[255] - table[0]);
    const int lowest = std::max(0, (rise - 512) * 256 / 255);
    const int highest = std::min(65535, (rise + 512) * 256 / 255 + 1);
    for (int scale = lowest; scale <= highest; ++scale) {
        int low = 0, high = 65535 - HighProduct(255, scale);
        for (int v = 0; v < 256 && low <= high; ++v) {
            const int product = HighProduct(v, scale);
            low = std::max(low, 256 * table[v] - product);
            high = std::min(high, 256 * table[v] + 255 - product);
        }
        if (low > high) continue;
        Affine affine;
        affine.exact = true;
        affine.scale = static_cast<std::uint16_t>(scale);
        affine.offset = static_cast<std::uint16_t>(low);
        for (int v = 0; v < 256; ++v) {
            if (AffineValue(v, scale, low) != table[v]) affine.exact = false;
        }
        if (affine.exact) return affine;
    }
    return Affine();
}

// One row in 16-bit lanes, which the compiler vectorises (at -O3): six times
// as fast as looking each sample up.
void AffineRow(const std::uint8_t* in, std::uint8_t* out, int width, std::uint16_t scale, std::uint16_t offset) {
    for (int x = 0; x < width; ++x) {
        const auto high = static_cast<std::uint16_t>(
            (static_cast<std::uint32_t>(static_cast<std::uint16_t>(in[x] << 8)) * scale) >> 16);
        out[x] = static_cast<std::uint8_t>((high + offset) >> 8);
    }
}

// libswscale's own conversion of probe into a new frame of target's format; empty when it fails.
SafeFrame ConvertedByLibswscale(const AVFrame& probe, AVPixelFormat target) {
    const OwnedSwsContext context(sws_getContext(probe.width, probe.height, static_cast<AVPixelFormat>(probe.format),
                                                 probe.width, probe.height, target, SWS_POINT, nullptr, nullptr,
                                                 nullptr));
    if (!context) return nullptr;
    SafeFrame converted = MakePicture(target, probe.width, probe.height);
    if (sws_scale(context.get(), probe.data, probe.linesize, 0, probe.height, converted->data, converted->linesize) !=
        probe.height) {
        return nullptr;
    }
    return converted;
}

bool SameBytes(const AVFrame& expected, const AVFrame& got) {
    bool same = true;
    ForEachSample(got, [&](int plane, int x, int y, std::uint8_t* sample) {
        same = same && *sample == expected.data[plane][y * expected.linesize[plane] + x];
    });
    return same;
}

}  // namespace

std::unique_ptr<LearnedConversion> LearnedConversion::For(AVPixelFormat source, AVPixelFormat target) {
    if (std::unique_ptr<LearnedConversion> reduction = DepthReduction::Learn(source, target)) return reduction;
    return ValueLookup::Learn(source, target);
}

std::unique_ptr<DepthReduction> DepthReduction::Learn(AVPixelFormat source, AVPixelFormat target) {
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(source);
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(target);
    if (!from || !to) return nullptr;
    const int depth = from->comp[0].depth;
    if (depth <= 8 || depth > MAX_SOURCE_DEPTH || !IsPlainPlanarYuv(*from, depth) || !IsPlainPlanarYuv(*to, 8) ||
        !SameChromaLayout(*from, *to)) {
        return nullptr;
    }
    std::unique_ptr<DepthReduction> reduction(new DepthReduction(depth - 8, from->log2_chroma_w, from->log2_chroma_h));
    if (!reduction->ReadDitherFrom(source, target)) return nullptr;
    return reduction;
}

DepthReduction::DepthReduction(int shift, int chromaWidthShift, int chromaHeightShift)
    : m_shift(shift), m_chromaWidthShift(chromaWidthShift), m_chromaHeightShift(chromaHeightShift) {}

bool DepthReduction::ReadDitherFrom(AVPixelFormat source, AVPixelFormat target) {
    // Every plane holds every value at each of the 8 x 8 dither positions:
    // value (y / 8) * (columns / 8) + x / 8 in bands of 8 rows.
    const int values = 1 << (m_shift + 8);
    constexpr int CHROMA_COLUMNS = 1024;
    const int bands = values / (CHROMA_COLUMNS / 8);
    const int width = CHROMA_COLUMNS << m_chromaWidthShift;
    const int height = (8 * bands) << m_chromaHeightShift;
    SafeFrame probe = MakePicture(source, width, height);
    ForEachSample(*probe, [&](int plane, int x, int y, std::uint8_t* sample) {
        const int columns = PlaneWidth(width, plane, m_chromaWidthShift);
        *reinterpret_cast<std::uint16_t*>(sample) = static_cast<std::uint16_t>(((y / 8) * (columns / 8) + x / 8) % values);
    });
    const SafeFrame reduced = ConvertedByLibswscale(*probe, target);
    if (!reduced) return false;

    // A value rounds up from the first one that the dither lifts over a step.
    const int step = 1 << m_shift;
    std::array<std::array<std::array<int, 8>, 8>, PLANES> firstUp;
    for (auto& plane : firstUp)
        for (auto& row : plane) row.fill(step);
    ForEachSample(*probe, [&](int plane, int x, int y, std::uint8_t* sample) {
        const int value = *reinterpret_cast<const std::uint16_t*>(sample);
        const std::uint8_t out = reduced->data[plane][y * reduced->linesize[plane] + x];
        int& first = firstUp[plane][y & 7][x & 7];
        if (value >= 1 && value < first && out != 0) first = value;
    });
    for (int plane = 0; plane < PLANES; ++plane)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < DITHER_SPAN; ++x) {
                m_dither[plane][y][x] = static_cast<std::uint16_t>(step - firstUp[plane][y][x & 7]);
            }

    SafeFrame model = MakePicture(target, width, height);
    Apply(*probe, *model);
    return SameBytes(*reduced, *model);
}

void DepthReduction::ApplyToBand(const AVFrame& source, AVFrame& target, int band, int bands) const {
    for (int plane = 0; plane < PLANES; ++plane) ApplyToPlane(plane, source, target, band, bands);
}

void DepthReduction::ApplyToPlane(int plane, const AVFrame& source, AVFrame& target, int band, int bands) const {
    const int width = PlaneWidth(source.width, plane, m_chromaWidthShift);
    const int rows = PlaneRows(source.height, plane, m_chromaHeightShift);
    const RowReducer reduce = RowReducerFor(m_shift);
    const int end = BandStart(rows, band + 1, bands);
    for (int y = BandStart(rows, band, bands); y < end; ++y) {
        if (y + 1 < end) PrefetchRow(source.data[plane] + (y + 1) * source.linesize[plane], 2 * static_cast<std::size_t>(width));
        reduce(reinterpret_cast<const std::uint16_t*>(source.data[plane] + y * source.linesize[plane]),
               m_dither[plane][y & 7].data(), DITHER_SPAN, target.data[plane] + y * target.linesize[plane], width);
    }
}

// --- ValueLookup ---

std::unique_ptr<ValueLookup> ValueLookup::Learn(AVPixelFormat source, AVPixelFormat target) {
    const AVPixFmtDescriptor* from = av_pix_fmt_desc_get(source);
    const AVPixFmtDescriptor* to = av_pix_fmt_desc_get(target);
    if (!from || !to || source == target || !IsPlainPlanarYuv(*from, 8) || !IsPlainPlanarYuv(*to, 8) ||
        !SameChromaLayout(*from, *to)) {
        return nullptr;
    }
    std::unique_ptr<ValueLookup> lookup(new ValueLookup(from->log2_chroma_w, from->log2_chroma_h));
    if (!lookup->ReadTablesFrom(source, target)) return nullptr;
    return lookup;
}

ValueLookup::ValueLookup(int chromaWidthShift, int chromaHeightShift)
    : m_chromaWidthShift(chromaWidthShift), m_chromaHeightShift(chromaHeightShift) {}

bool ValueLookup::ReadTablesFrom(AVPixelFormat source, AVPixelFormat target) {
    // Every plane holds every value at each of the 8 x 8 dither positions:
    // column x holds value x / 8, in 8 rows.
    const int width = (8 * 256) << m_chromaWidthShift;
    const int height = 8 << m_chromaHeightShift;
    SafeFrame probe = MakePicture(source, width, height);
    ForEachSample(*probe, [&](int /*plane*/, int x, int /*y*/, std::uint8_t* sample) {
        *sample = static_cast<std::uint8_t>(x / 8);
    });
    const SafeFrame converted = ConvertedByLibswscale(*probe, target);
    if (!converted) return false;
    ForEachSample(*probe, [&](int plane, int x, int y, std::uint8_t* sample) {
        m_tables[plane][*sample] = converted->data[plane][y * converted->linesize[plane] + x];
    });
    for (int plane = 0; plane < PLANES; ++plane) m_affine[plane] = AffineFormOf<Affine>(m_tables[plane]);
    SafeFrame model = MakePicture(target, width, height);
    Apply(*probe, *model);
    return SameBytes(*converted, *model);
}

void ValueLookup::ApplyToBand(const AVFrame& source, AVFrame& target, int band, int bands) const {
    for (int plane = 0; plane < PLANES; ++plane) {
        const std::array<std::uint8_t, 256>& table = m_tables[plane];
        const int width = PlaneWidth(source.width, plane, m_chromaWidthShift);
        const int rows = PlaneRows(source.height, plane, m_chromaHeightShift);
        const int end = BandStart(rows, band + 1, bands);
        const Affine& affine = m_affine[plane];
        for (int y = BandStart(rows, band, bands); y < end; ++y) {
            const std::uint8_t* in = source.data[plane] + y * source.linesize[plane];
            if (y + 1 < end) PrefetchRow(in + source.linesize[plane], static_cast<std::size_t>(width));
            std::uint8_t* out = target.data[plane] + y * target.linesize[plane];
            if (affine.exact) {
                AffineRow(in, out, width, affine.scale, affine.offset);
                continue;
            }
            for (int x = 0; x < width; ++x) out[x] = table[in[x]];
        }
    }
}

}  // namespace Vexmor::Proc
