/*
 * Turns subtitle packets, one at a time, into host items through libavcodec and corrects what the
 * codec gives before an item is built. Decode is the centre: it fixes display times, then the DVD
 * palette or the DVB rectangle sizes, creates the item, and drops one that ended before the seek
 * position or goes back in time. Open reads the character encoding and the asked DVB size;
 * PrepareContext hands the encoding to the codec. Reset belongs to every seek, since it sets the
 * window start and forgets where the last item started.
 */
#include <Codecs/AvUnpack/decoder_ff_subtitle.h>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <BaseApi/Exception.h>
#include <DataApi/DataFF.h>
#include <Exceptions.h>
#include <Timeline.h>
#include <glog/logging.h>

namespace Vexmor::Proc::Codec {
namespace {

constexpr std::uint32_t PGS_DISPLAY_MS = 3000;
constexpr std::uint32_t DVB_LONGEST_DISPLAY_MS = 3000;

// --- DVD palette ---

// Up to four distinct bitmap values in the order one corner scan meets them.
struct ColorOrder {
    // Slots from count on stay zero; operator== compares the whole array and relies on that.
    std::array<std::uint8_t, 4> values{};
    int count = 0;
    bool operator==(const ColorOrder& other) const { return count == other.count && values == other.values; }
};

// Walks the bitmap row by row from the corner the two flags choose and notes a value when it first
// appears. A rectangle that does not state four colours, or has no bitmap, gives an empty order; a
// bitmap that uses fewer values gives a count below 4.
ColorOrder ScanColorOrder(const AVSubtitleRect& rect, bool bottomUp, bool rightToLeft) {
    ColorOrder order;
    if (rect.nb_colors != 4 || !rect.data[0]) return order;
    for (int row = 0; row < rect.h; ++row) {
        // Rows lie linesize bytes apart, which may be more than w. The cast makes the product a
        // pointer-sized one instead of an int that could overflow.
        const std::uint8_t* line = rect.data[0] + static_cast<std::ptrdiff_t>(bottomUp ? rect.h - 1 - row : row) *
                                                      rect.linesize[0];
        for (int column = 0; column < rect.w; ++column) {
            const std::uint8_t value = line[rightToLeft ? rect.w - 1 - column : column];
            const auto end = order.values.begin() + order.count;
            if (std::find(order.values.begin(), end, value) != end) continue;
            order.values[static_cast<std::size_t>(order.count++)] = value;
            if (order.count == 4) return order;
        }
    }
    return order;
}

// The order most corners agree on; on a tie the first scan's.
ColorOrder AgreedColorOrder(const AVSubtitleRect& rect) {
    const std::array<ColorOrder, 4> scans = {ScanColorOrder(rect, false, false), ScanColorOrder(rect, false, true),
                                             ScanColorOrder(rect, true, false), ScanColorOrder(rect, true, true)};
    std::size_t best = 0;
    long bestVotes = 0;
    for (std::size_t j = 0; j < scans.size(); ++j) {
        // Counts the scans equal to this one, itself included. With the orders A, B, B, A the
        // first A gets 2 votes, and B's 2 do not beat it, so A stays the best.
        const long votes = std::count(scans.begin(), scans.end(), scans[j]);
        if (votes > bestVotes) {
            best = j;
            bestVotes = votes;
        }
    }
    return scans[best];
}

// The i-th value met gets the i-th colour of the table for that many values, so the value met
// first is taken for the background. With the order 2, 0, 1, 3, entry 2 becomes transparent, 0
// black, 1 grey and 3 white. Fewer than two values leave the palette as it was.
void FixDVDRectPalette(AVSubtitleRect& rect) {
    if (rect.nb_colors != 4 || !rect.data[1]) return;
    const ColorOrder order = AgreedColorOrder(rect);
    // Each colour is one 32-bit word with alpha in its top byte, in the machine's own byte order,
    // as libavcodec keeps palettes; that is why whole words are copied below.
    static const std::array<std::uint32_t, 4> FOUR = {0x00000000u, 0xFF000000u, 0xFF8C8C8Cu, 0xFFFFFFFFu};
    static const std::array<std::uint32_t, 3> THREE = {0x00000000u, 0xFF000000u, 0xFFFFFFFFu};
    static const std::array<std::uint32_t, 2> TWO = {0x00000000u, 0xFFFFFFFFu};
    const std::uint32_t* colors = nullptr;
    switch (order.count) {
    case 4: colors = FOUR.data(); break;
    case 3: colors = THREE.data(); break;
    case 2: colors = TWO.data(); break;
    default: return;
    }
    for (int i = 0; i < order.count; ++i) {
        const std::uint32_t color = colors[i];
        // The palette plane has room for 256 entries; a byte value indexes it.
        std::memcpy(rect.data[1] + 4 * order.values[static_cast<std::size_t>(i)], &color, sizeof color);
    }
}

// --- DVB rescaling ---

// A scaled coordinate or size, rounded up to even as the display wants it.
int ScaledEven(int value, double scale) {
    // The cap leaves room for the + 1 below, which would overflow an int at INT_MAX.
    const double scaled = std::min(static_cast<double>(value) * scale, static_cast<double>(INT_MAX - 1));
    // The fraction is cut before the rounding: 45 * 1.5 = 67.5 gives 67 and then 68, while 66.9
    // gives 66 and stays 66.
    return (static_cast<int>(scaled) + 1) & 0xFFFE;
}

// Where a target pixel falls in the source: the cell and its weight in fifths.
struct Tap {
    int first;
    int second;
    int fifths;
};

// With 4 source cells drawn on 6 pixels, target 1 falls at 0.67: first is 0, second is 1, and 5 *
// 0.67 = 3.3 rounds up to 4 fifths. A fraction above 0.8 gives 5 fifths, which puts the whole
// weight on second.
Tap TapOf(int target, int targetSize, int sourceSize) {
    const float position = static_cast<float>(sourceSize) * static_cast<float>(target) / static_cast<float>(targetSize);
    const int first = static_cast<int>(position);
    const int fifths = static_cast<int>(std::ceil(5.0f * (position - static_cast<float>(first))));
    // The last cell has no neighbour and is paired with itself; first + 1 would read past the row
    // or the bitmap.
    return {first, std::min(first + 1, sourceSize - 1), fifths};
}

using Color = std::array<std::uint8_t, 4>;

Color PaletteColor(const std::uint8_t* palette, std::uint8_t index) {
    Color color;
    std::memcpy(color.data(), palette + 4 * index, 4);
    return color;
}

// Bilinear mix in whole fifths: wx weighs the right-hand colours, wy the bottom ones. The weights
// of a pair add up to 5, so a channel stays within 0 to 255. Values of 100 and 200 with wx = 2
// give (400 + 300) / 5 = 140. Both divisions cut the fraction.
Color Blend(const Color& p00, const Color& p01, const Color& p10, const Color& p11, int wx, int wy) {
    Color blended;
    for (std::size_t k = 0; k < 4; ++k) {
        const int top = (p01[k] * wx + p00[k] * (5 - wx)) / 5;
        const int bottom = (p10[k] * (5 - wx) + p11[k] * wx) / 5;
        blended[k] = static_cast<std::uint8_t>((top * (5 - wy) + bottom * wy) / 5);
    }
    return blended;
}

// The palette a rescaled rectangle is drawn with, built while it is drawn.
class GrowingPalette {
public:
    // The entries stay the caller's: they must hold BYTES bytes and outlive this object.
    explicit GrowingPalette(std::uint8_t* entries) : m_entries(entries) {}

    // Index of a colour within distance 10, else of a new entry, else (full)
    // of the nearest one.
    std::uint8_t IndexOf(const Color& wanted) {
        std::uint32_t key;
        std::memcpy(&key, wanted.data(), 4);
        // The top 10 bits of the product pick one of 1024 slots. Colours that share a slot replace
        // each other, which costs a new search but never a wrong index, because the full colour is
        // compared next.
        Remembered& slot = m_remembered[(key * 2654435761u) >> (32 - REMEMBERED_BITS)];
        // A merged answer, say at distance 6 while the palette has 5 entries, counts only until a
        // sixth is added, which could lie nearer.
        if (slot.valid && slot.color == key && (slot.lasting || slot.count == m_count)) return slot.index;
        int distance = 0;
        const std::uint8_t index = Search(wanted, distance);
        // The answer holds while no entry is added; for good once nothing can
        // beat it (an exact match, or a full palette).
        slot = {key, index, m_count, distance == 0 || m_count == MAX_COLORS, true};
        return index;
    }

    int Count() const { return m_count; }

    static constexpr int MAX_COLORS = 256;
    static constexpr std::size_t BYTES = 4 * MAX_COLORS;

private:
    static constexpr int MERGE_DISTANCE = 10;
    static constexpr int REMEMBERED_BITS = 10;

    // Searching the palette for every pixel is what costs; runs of the same
    // colour (the background, the inside of glyphs) are answered from here.
    struct Remembered {
        std::uint32_t color = 0;
        std::uint8_t index = 0;
        int count = 0;
        bool lasting = false;
        bool valid = false;
    };

    // Looks through all entries and keeps the first of equally near ones. An empty palette leaves
    // nearest at -1 and the distance at INT_MAX, so the colour is added; nearest is returned
    // unmerged only from a full palette, where it is a real index.
    std::uint8_t Search(const Color& wanted, int& foundDistance) {
        int nearest = -1;
        int nearestDistance = INT_MAX;
        for (int i = 0; i < m_count; ++i) {
            const int distance = Distance(PaletteColor(m_entries, static_cast<std::uint8_t>(i)), wanted);
            if (distance < nearestDistance) {
                nearest = i;
                nearestDistance = distance;
            }
        }
        foundDistance = nearestDistance;
        // The limit is inclusive: differences of 3, 3, 4 and 0 add up to 10 and share the entry,
        // while 11 asks for a new one.
        if (nearest >= 0 && nearestDistance <= MERGE_DISTANCE) return static_cast<std::uint8_t>(nearest);
        if (m_count < MAX_COLORS) {
            std::memcpy(m_entries + 4 * m_count, wanted.data(), 4);
            // The new entry is the wanted colour itself, so IndexOf may keep this answer for good.
            foundDistance = 0;
            return static_cast<std::uint8_t>(m_count++);
        }
        return static_cast<std::uint8_t>(nearest);
    }

    // Alpha counts like the other channels, so the sum runs from 0 to 1020.
    static int Distance(const Color& a, const Color& b) {
        int sum = 0;
        for (std::size_t k = 0; k < 4; ++k) sum += std::abs(a[k] - b[k]);
        return sum;
    }

    std::uint8_t* m_entries;
    int m_count = 0;
    std::array<Remembered, std::size_t{1} << REMEMBERED_BITS> m_remembered{};
};

// Takes over fresh memory and turns a failed allocation into an exception. The memory has to come
// from libavutil's allocator, because rectangles release their planes with av_freep.
SafeAvBuffer Owned(void* memory, std::size_t size) {
    SafeAvBuffer buffer(static_cast<std::uint8_t*>(memory));
    if (!buffer) THROW_EXCEPTION(Core::MemoryException("Can't allocate memory for encoder", size));
    return buffer;
}
SafeAvBuffer Allocate(std::size_t size) { return Owned(av_malloc(size), size); }
SafeAvBuffer AllocateZeroed(std::size_t size) { return Owned(av_mallocz(size), size); }

// Text and empty rectangles are left alone. TapOf also needs a size of at least 1, or its second
// cell would be -1.
bool CanResize(const AVSubtitleRect& rect) {
    return rect.type == SUBTITLE_BITMAP && rect.data[0] && rect.data[1] && rect.w > 0 && rect.h > 0;
}

// Uses the same rounding as ResizeRect, so the caller's budget counts exactly the pixels that will
// be allocated.
std::uint64_t ScaledPixels(const AVSubtitleRect& rect, double sx, double sy) {
    return static_cast<std::uint64_t>(ScaledEven(rect.w, sx)) * static_cast<std::uint64_t>(ScaledEven(rect.h, sy));
}

// Keeps the subtitle whole at every step, as avsubtitle_free expects it.
void RemoveRect(AVSubtitle& subtitle, unsigned index) {
    AVSubtitleRect* rect = subtitle.rects[index];
    av_freep(&rect->data[0]);
    av_freep(&rect->data[1]);
    av_freep(&rect->text);
    av_freep(&rect->ass);
    av_freep(&rect);
    // The later pointers move down one slot and keep their order. The last slot keeps an outdated
    // copy, which the smaller num_rects then excludes.
    std::copy(subtitle.rects + index + 1, subtitle.rects + subtitle.num_rects, subtitle.rects + index);
    --subtitle.num_rects;
}

// Draws the scaled bitmap and its palette into new buffers and swaps them in at the end. The
// rectangle must have passed CanResize.
void ResizeRect(AVSubtitleRect& rect, double sx, double sy, std::uint32_t displayWidth, std::uint32_t displayHeight) {
    const int w = rect.w;
    const int h = rect.h;
    const int w2 = ScaledEven(w, sx);
    const int h2 = ScaledEven(h, sy);
    // Both allocations come before the rectangle is touched, so an exception leaves it with its
    // old planes and sizes.
    SafeAvBuffer bitmap = Allocate(static_cast<std::size_t>(w2) * static_cast<std::size_t>(h2));
    // Zeroed, so entries the drawing never adds are defined, transparent ones.
    SafeAvBuffer paletteEntries = AllocateZeroed(GrowingPalette::BYTES);
    GrowingPalette palette(paletteEntries.get());
    const std::uint8_t* oldPalette = rect.data[1];
    for (int i = 0; i < h2; ++i) {
        const Tap y = TapOf(i, h2, h);
        const std::uint8_t* row1 = rect.data[0] + static_cast<std::ptrdiff_t>(y.first) * rect.linesize[0];
        const std::uint8_t* row2 = rect.data[0] + static_cast<std::ptrdiff_t>(y.second) * rect.linesize[0];
        std::uint8_t* out = bitmap.get() + static_cast<std::ptrdiff_t>(i) * w2;
        for (int j = 0; j < w2; ++j) {
            const Tap x = TapOf(j, w2, w);
            // Blending works on colours, not on indices: the mean of indices 1 and 3 says nothing
            // about the colours they stand for.
            const Color wanted =
                Blend(PaletteColor(oldPalette, row1[x.first]), PaletteColor(oldPalette, row1[x.second]),
                      PaletteColor(oldPalette, row2[x.first]), PaletteColor(oldPalette, row2[x.second]), x.fifths,
                      y.fifths);
            out[j] = palette.IndexOf(wanted);
        }
    }
    rect.h = h2;
    rect.w = w2;
    rect.x = ScaledEven(rect.x, sx);
    rect.y = ScaledEven(rect.y, sy);
    // A rectangle that fits ends at the display's edge at the latest.
    if (static_cast<std::uint32_t>(w2) <= displayWidth && rect.x > static_cast<int>(displayWidth) - w2) {
        // On a display 1280 wide, a rectangle of 200 at x = 1100 moves to 1080. One wider than the
        // display keeps its scaled position.
        rect.x = static_cast<int>(displayWidth) - w2;
    }
    if (static_cast<std::uint32_t>(h2) <= displayHeight && rect.y > static_cast<int>(displayHeight) - h2) {
        rect.y = static_cast<int>(displayHeight) - h2;
    }
    // The old planes are the source of the drawing above and can go only now. Nothing from here on
    // throws, so the rectangle never stays half replaced.
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
    rect.nb_colors = palette.Count();
    // The new rows are packed without padding, unlike the old ones may have been.
    rect.linesize[0] = w2;
    rect.data[0] = bitmap.release();
    rect.data[1] = paletteEntries.release();
}

// An id without a descriptor counts as not bitmap, so its encoding is still checked.
bool IsBitmapCodec(AVCodecID codecId) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codecId);
    return descriptor && (descriptor->props & AV_CODEC_PROP_BITMAP_SUB);
}

// Opens a converter only to see whether iconv accepts the name; any failure to open counts as
// unknown.
bool IconvKnows(const std::string& encoding) {
    const iconv_t converter = iconv_open("UTF-8", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(converter);
    return true;
}

}  // namespace

DecoderFFMPEGSubtitle::DecoderFFMPEGSubtitle(const boost::intrusive_ptr<IEffectFactory>& /*effectFactory*/)
    : DecoderFFMPEG(PacketTimes::Microseconds) {}

DecoderFFMPEGSubtitle::~DecoderFFMPEGSubtitle() = default;

bool DecoderFFMPEGSubtitle::HasOwnCharset() const {
    return !m_charsetEncoding.empty() && m_charsetEncoding != Conf::IFormatCodecSubtitle::NATIVE_CHARSET_ENCODING;
}

void DecoderFFMPEGSubtitle::CheckCharset(const Conf::IFormatCodecSubtitle& formatCodec) const {
    if (!HasOwnCharset()) return;
    // Bitmap subtitles hold no text; libavcodec ignores an encoding for them.
    const AVStream* stream = FindStream(formatCodec);
    if (!stream || IsBitmapCodec(stream->codecpar->codec_id)) return;
    if (IconvKnows(m_charsetEncoding)) return;
    THROW_EXCEPTION(DecoderException() << TagDescription("Unknown character encoding '" + m_charsetEncoding +
                                                         "' for subtitles: iconv cannot convert it to UTF-8"));
}

bool DecoderFFMPEGSubtitle::Open(const boost::intrusive_ptr<Conf::IFormatCodecSubtitle const>& formatCodec) {
    if (!formatCodec) THROW_EXCEPTION(FilterException() << TagDescription("Input codec format is null"));
    // Set before the base class opens the codec, because PrepareContext reads it when the codec's
    // options are put together.
    m_charsetEncoding = formatCodec->GetCharsetEncoding();
    m_codecId = formatCodec->GetCodecID();
    // Runs ahead of the base Open, so a wrong name is reported before a codec is opened; the codec
    // id comes from the described stream for that reason.
    CheckCharset(*formatCodec);
    if (!DecoderFFMPEG::Open(formatCodec)) return false;
    const Core::Property& properties = formatCodec->GetProperties();
    // The asked size is taken only as a pair; a single dimension would leave one scale undefined.
    if (m_codec->codec_id == AV_CODEC_ID_DVB_SUBTITLE && properties.ChildExists(Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH) &&
        properties.ChildExists(Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT)) {
        m_dvbWidth = static_cast<std::uint32_t>(properties[Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH].GetInt64());
        m_dvbHeight = static_cast<std::uint32_t>(properties[Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT].GetInt64());
    }
    return true;
}

void DecoderFFMPEGSubtitle::PrepareContext(AVCodecContext& codec, SafeDictionary& options) {
    if (codec.codec_id == AV_CODEC_ID_DVB_SUBTITLE) codec.max_pixels = DVB_REGION_MAX_PIXELS;
    // The property's tag serves as the name of the codec option too.
    if (HasOwnCharset()) options.Set(Conf::IFormatCodecSubtitle::TAG_CHARSET_ENCODING.c_str(), m_charsetEncoding.c_str());
}

// A DVB stream's display is known once its first display set is decoded
// (its display definition, else the standard's); items rescaled to an asked
// size are on that size, which the description names already.
void DecoderFFMPEGSubtitle::UpdateFormatCodec(const boost::intrusive_ptr<Conf::IFormatCodecSubtitle>& formatCodec) const {
    const std::uint32_t width = m_shownWidth.load();
    const std::uint32_t height = m_shownHeight.load();
    if (m_dvbWidth > 0 || width == 0 || height == 0) return;
    Core::Property& properties = formatCodec->GetProperties();
    properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_WIDTH, static_cast<std::int64_t>(width));
    properties.SetChild(Conf::IFormatCodecSubtitle::TAG_DVB_HEIGHT, static_cast<std::int64_t>(height));
}

void DecoderFFMPEGSubtitle::Reset(std::int64_t position) {
    m_windowStart = position;
    // Without this, a seek backwards would make StartsBeforeTheLast drop every timed item up to
    // the old position.
    m_lastStart = NO_TIME;
    DecoderFFMPEG::Reset(position);
}

void DecoderFFMPEGSubtitle::Close() { DecoderFFMPEG::Close(); }

std::string DecoderFFMPEGSubtitle::GetImplId() const {
    return Core::ExtractClassName("Vexmor::Proc::Codec::DecoderFFMPEGSubtitle::GetImplId") + " " + m_codecId;
}

// libavcodec refuses text that is not UTF-8 once decoded: every item of a
// file in another encoding would be lost without a word.
void DecoderFFMPEGSubtitle::WarnOfTextWithoutCharset() {
    // Speaks once per decoder, and only for text codecs without a named encoding. The codec must
    // be open, since m_codec is used unchecked.
    if (m_warnedOfText || HasOwnCharset() || !m_codec->codec_descriptor ||
        !(m_codec->codec_descriptor->props & AV_CODEC_PROP_TEXT_SUB)) {
        return;
    }
    m_warnedOfText = true;
    LOG(WARNING) << "Subtitle text (" << m_codecId << ") that is not valid UTF-8 is dropped: "
                 << "a file in another encoding needs its character set named";
}

bool DecoderFFMPEGSubtitle::EndedBeforeWindow(const IDataSubtitle& item) const {
    const std::int64_t time = item.GetTime();
    // An item without a time or a duration cannot be judged and is kept, and so is one that starts
    // exactly at the window start, even with no length.
    if (time == NO_TIME || time >= m_windowStart || item.GetDuration() == NO_TIME) return false;
    // The bound is inclusive: with the window at 5000000, an end of 5000000 is over and 5000001
    // still shows.
    return EndOf(item) <= m_windowStart;
}

// The demuxer's own packet says "no end" with a negative duration (MicroDVD's
// {200}{}); libavcodec takes the end of text from the packet's duration only.
bool DecoderFFMPEGSubtitle::StatesNoEnd(const IDataPacket& packet, const AVSubtitle& subtitle) const {
    if (subtitle.end_display_time != 0 || packet.GetDuration() != NO_TIME) return false;
    const AVPacket* own = packet.GetAVPacket();
    const AVCodecDescriptor* descriptor = m_codec ? m_codec->codec_descriptor : nullptr;
    // Only a negative duration qualifies; a packet whose duration is merely unknown has 0 there.
    return own && own->duration < 0 && descriptor && (descriptor->props & AV_CODEC_PROP_TEXT_SUB);
}

// libavcodec's DVB decoder reports a segment it refuses (a region beyond its
// limits) only with AV_EF_EXPLODE, which would also drop the display sets it
// keeps in part; without it, it stops at that segment and gives nothing. What
// it leaves of the packet is then more than the end marker's stuffing.
bool DecoderFFMPEGSubtitle::RefusedDisplaySet(int result, const AVPacket& packet, int gotSubtitle) const {
    if (!m_codec || m_codec->codec_id != AV_CODEC_ID_DVB_SUBTITLE || gotSubtitle || result < 0) return false;
    // result is the number of bytes consumed. Of a 100-byte packet with 40 consumed, the last 60
    // are looked at: all 0xff is stuffing, any other byte means a segment was left over.
    if (result >= packet.size || !packet.data) return false;
    return std::any_of(packet.data + result, packet.data + packet.size, [](std::uint8_t byte) { return byte != 0xff; });
}

bool DecoderFFMPEGSubtitle::StartsBeforeTheLast(const IDataSubtitle& item) const {
    // Equal starts pass, so two items may begin together.
    return item.GetTime() != NO_TIME && m_lastStart != NO_TIME && item.GetTime() < m_lastStart;
}

boost::intrusive_ptr<IDataSubtitle> DecoderFFMPEGSubtitle::Decode(const boost::intrusive_ptr<IDataPacket const>& packet) {
    ReopenIfClosed();
    if (!packet || !IsCodecOpen()) return {};
    SafePacket codecPacket = MakeCodecPacket(*packet);
    SafeSubtitle subtitle;
    int gotSubtitle = 0;
    const int result = avcodec_decode_subtitle2(m_codec.get(), subtitle.get(), &gotSubtitle, codecPacket.get());
    // Lack of memory says nothing about the packet, so it is thrown rather than counted as a
    // damaged one.
    if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
    // An undecodable packet is dropped; the stream goes on with the next.
    if (result < 0) {
        m_timeline.Count(TimelineEvent::UNDECODABLE_SUBTITLE_PACKETS);
        if (result == AVERROR_INVALIDDATA) WarnOfTextWithoutCharset();
    } else if (RefusedDisplaySet(result, *codecPacket, gotSubtitle)) {
        m_timeline.Count(TimelineEvent::UNDECODABLE_SUBTITLE_PACKETS);
    }
    // A refused display set leaves here as well, as it has no subtitle; it was counted above.
    if (result < 0 || !gotSubtitle) return {};
    const AVCodecID codecId = m_codec->codec_id;
    // The corrections change the AVSubtitle in place and therefore come before the item is created
    // from it.
    FixDisplayTime(codecId, *subtitle);
    if (codecId == AV_CODEC_ID_DVD_SUBTITLE) FixDVDSubtitlePalette(*subtitle);
    if (codecId == AV_CODEC_ID_DVB_SUBTITLE) ResizeDVBSubtitle(*subtitle);
    const bool noEnd = StatesNoEnd(*packet, *subtitle);
    boost::intrusive_ptr<IDataSubtitle> item = DataSubtitleFF::Create(*subtitle);
    // With no duration set, EndedBeforeWindow keeps the item even if it started before the window.
    if (noEnd) item->SetDuration(NO_TIME);
    if (EndedBeforeWindow(*item)) {
        m_timeline.Count(TimelineEvent::SUBTITLES_BEFORE_WINDOW, item->GetDuration());
        return {};
    }
    // A host shows items in the order they come; one that starts before an
    // item already shown would go back in time.
    if (StartsBeforeTheLast(*item)) {
        m_timeline.Count(TimelineEvent::SUBTITLES_OUT_OF_ORDER, item->GetDuration());
        return {};
    }
    // Only items handed out move this mark. After one at 10 s, an item at 8 s is dropped and the
    // next at 10 s still passes.
    if (item->GetTime() != NO_TIME) m_lastStart = item->GetTime();
    return item;
}

void DecoderFFMPEGSubtitle::FixDisplayTime(AVCodecID codecId, AVSubtitle& subtitle) {
    if (codecId == AV_CODEC_ID_HDMV_PGS_SUBTITLE) {
        // Replaces whatever end the codec gave; display times are milliseconds counted from the
        // subtitle's own time.
        subtitle.end_display_time = PGS_DISPLAY_MS;
    } else if (codecId == AV_CODEC_ID_DVB_SUBTITLE) {
        // The signed difference turns an end before the start into a negative number, which the
        // test below leaves alone; unsigned, it would look like a very long display. A display
        // from 0 to 65000 is cut to end at 3000, one from 500 to 2000 stays.
        const auto shown = static_cast<std::int32_t>(subtitle.end_display_time - subtitle.start_display_time);
        if (shown > static_cast<std::int32_t>(DVB_LONGEST_DISPLAY_MS)) {
            subtitle.end_display_time = subtitle.start_display_time + DVB_LONGEST_DISPLAY_MS;
        }
    }
}

void DecoderFFMPEGSubtitle::FixDVDSubtitlePalette(AVSubtitle& subtitle) {
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        if (subtitle.rects[i]) FixDVDRectPalette(*subtitle.rects[i]);
    }
}

// A stream with a display definition of its own (HD broadcasts) places its
// rectangles on that display; libavcodec takes its size into the context.
void DecoderFFMPEGSubtitle::ResizeDVBSubtitle(AVSubtitle& subtitle) {
    const bool ownDisplay = m_codec && m_codec->width > 0 && m_codec->height > 0;
    const std::uint32_t sourceWidth = ownDisplay ? static_cast<std::uint32_t>(m_codec->width) : DVB_DISPLAY_WIDTH;
    const std::uint32_t sourceHeight = ownDisplay ? static_cast<std::uint32_t>(m_codec->height) : DVB_DISPLAY_HEIGHT;
    // Noted before rescaling and whether or not a size was asked for; UpdateFormatCodec decides if
    // the description needs it.
    m_shownWidth = sourceWidth;
    m_shownHeight = sourceHeight;
    const unsigned before = subtitle.num_rects;
    ResizeDVBSubtitle(subtitle, m_dvbWidth, m_dvbHeight, sourceWidth, sourceHeight);
    // RemoveRect is the only step that lowers num_rects, so a changed count means something was
    // dropped. The warning comes once per decoder.
    if (subtitle.num_rects == before || m_warnedOfDroppedRects) return;
    m_warnedOfDroppedRects = true;
    LOG(WARNING) << "DVB subtitle rectangles too large for a " << sourceWidth << "x" << sourceHeight
                 << " display are dropped rather than rescaled to " << m_dvbWidth << "x" << m_dvbHeight;
}

void DecoderFFMPEGSubtitle::ResizeDVBSubtitle(AVSubtitle& subtitle, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t sourceWidth, std::uint32_t sourceHeight) {
    if (width == 0 || height == 0 || sourceWidth == 0 || sourceHeight == 0) return;
    // From 720x576 to 1920x1080 the scales are 2.67 and 1.875; the axes are independent, so shapes
    // may stretch.
    const double sx = width / static_cast<double>(sourceWidth);
    const double sy = height / static_cast<double>(sourceHeight);
    const std::uint64_t display = static_cast<std::uint64_t>(width) * height;
    // For 1920x1080 the budget is 4 * 2073600 = 8294400 pixels. The division tests for overflow
    // before the product is formed.
    const std::uint64_t budget = display > UINT64_MAX / DVB_SCALED_DISPLAYS ? UINT64_MAX : DVB_SCALED_DISPLAYS * display;
    std::uint64_t scaled = 0;
    unsigned i = 0;
    while (i < subtitle.num_rects) {
        AVSubtitleRect* rect = subtitle.rects[i];
        // Rectangles that are not rescaled stay in the subtitle and use none of the budget.
        if (!rect || !CanResize(*rect)) {
            ++i;
            continue;
        }
        const std::uint64_t pixels = ScaledPixels(*rect, sx, sy);
        // scaled never exceeds budget, so the subtraction cannot wrap, whereas adding pixels to
        // scaled first might.
        if (pixels > budget - scaled) {
            RemoveRect(subtitle, i);
            // i stays, because the next rectangle has moved into this slot. The dropped one used
            // no budget, so a smaller one after it may still fit.
            continue;
        }
        scaled += pixels;
        ResizeRect(*rect, sx, sy, width, height);
        ++i;
    }
}

}  // namespace Vexmor::Proc::Codec
