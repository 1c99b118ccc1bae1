// `avunpack decode` for subtitles: framemd5 lines, PNG dump and the summary.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/md5.h>
}

#include <AvGlue/Owned.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Data.h>

#include "Commands.h"
#include "DecodeOutput.h"

namespace Vexmor::Host::Cli {
namespace {

constexpr int DVB_DISPLAY_WIDTH = 720;
constexpr int DVB_DISPLAY_HEIGHT = 576;

// The spoken text of an ASS event: the part after its eight fields, without
// override tags, with ASS line breaks as line breaks.
std::string PlainText(const char* event) {
    // For "0,0,Default,,0,0,0,,Hi, you" eight commas are skipped and "Hi, you" remains: counting
    // stops at eight, so commas in the spoken text survive.
    const char* text = event;
    for (int commas = 0; commas < 8 && text; ++commas) {
        text = std::strchr(text, ',');
        if (text) ++text;
    }
    // With fewer than eight commas strchr has returned null and ended the loop; the whole string
    // then counts as text.
    if (!text) text = event;
    std::string plain;
    for (const char* c = text; *c; ++c) {
        // "{\i1}Hi" gives "Hi": c is set onto the closing brace and the loop's own increment steps
        // past it. A brace that is never closed is kept as an ordinary character.
        if (*c == '{') {
            const char* close = std::strchr(c, '}');
            if (close) {
                c = close;
                continue;
            }
        }
        // Looking at c[1] stays inside the string, since at worst it is the terminating zero. The
        // extra increment swallows the letter; a backslash before any other character is copied as
        // it stands.
        if (*c == '\\' && (c[1] == 'N' || c[1] == 'n')) {
            plain += '\n';
            ++c;
        } else if (*c == '\\' && c[1] == 'h') {
            plain += ' ';
            ++c;
        } else {
            plain += *c;
        }
    }
    return plain;
}

// Joins the text rectangles with line breaks and skips bitmaps and null strings. The break is
// added only once there is text before it, so empty leading parts leave no blank line.
std::string TextOf(const AVSubtitle& subtitle) {
    std::string text;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        const char* part = rect.type == SUBTITLE_ASS ? rect.ass : rect.type == SUBTITLE_TEXT ? rect.text : nullptr;
        if (!part) continue;
        if (!text.empty()) text += '\n';
        text += rect.type == SUBTITLE_ASS ? PlainText(part) : std::string(part);
    }
    return text;
}

// False for an item without rectangles too, which is why Step also asks for the stream's type.
bool HasBitmap(const AVSubtitle& subtitle) {
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        if (subtitle.rects[i]->type == SUBTITLE_BITMAP) return true;
    }
    return false;
}

// 0x0 stands for an unknown display; CanvasOf uses a size only when both sides are above zero.
struct Size {
    int width = 0;
    int height = 0;
};

// The item's bitmaps drawn as RGBA on a transparent canvas; later rectangles
// cover earlier ones, and what lies outside the canvas is cut off.
std::vector<std::uint8_t> DrawRgba(const AVSubtitle& subtitle, Size canvas) {
    // The cast comes first so that the whole product is computed as size_t. Zero bytes mean alpha
    // 0, hence transparent. A 0x0 canvas gives an empty vector, and the range checks below then
    // reject every pixel.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        // data[0] holds one palette index per pixel and data[1] the palette of 32-bit colours;
        // without both there is nothing to draw.
        if (rect.type != SUBTITLE_BITMAP || !rect.data[0] || !rect.data[1]) continue;
        for (int y = 0; y < rect.h; ++y) {
            // Clipping is done by row and pixel, so a rectangle partly outside still shows the
            // rest: at x = -5 its columns from 5 on are drawn.
            const int canvasY = rect.y + y;
            if (canvasY < 0 || canvasY >= canvas.height) continue;
            for (int x = 0; x < rect.w; ++x) {
                const int canvasX = rect.x + x;
                if (canvasX < 0 || canvasX >= canvas.width) continue;
                std::uint32_t argb;
                // Copied rather than read through a cast pointer, because the palette is a plain
                // byte array. Index 3 starts at byte 12.
                std::memcpy(&argb, rect.data[1] + 4 * rect.data[0][static_cast<std::ptrdiff_t>(y) * rect.linesize[0] + x],
                            sizeof argb);
                std::uint8_t* out = &pixels[(static_cast<std::size_t>(canvasY) * canvas.width + canvasX) * 4];
                // Shifts on the native 32-bit value work for either byte order: 0x80FF0000 becomes
                // FF 00 00 80. The pixel is replaced, not blended, so a transparent pixel of a
                // later rectangle also erases what was below it.
                out[0] = static_cast<std::uint8_t>(argb >> 16);
                out[1] = static_cast<std::uint8_t>(argb >> 8);
                out[2] = static_cast<std::uint8_t>(argb);
                out[3] = static_cast<std::uint8_t>(argb >> 24);
            }
        }
    }
    return pixels;
}

std::string Md5(const std::vector<std::uint8_t>& bytes) {
    std::uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    // Two digits for each of 16 bytes and a final zero. Each snprintf writes three characters, and
    // the next one overwrites the zero; the last fills positions 30 to 32.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Lists positions as the item states them, even where DrawRgba cuts them off, for example
// "10:20:100:30 10:60:80:30". The word "none" keeps the column filled when there is no bitmap.
std::string Rectangles(const AVSubtitle& subtitle) {
    std::string text;
    for (unsigned i = 0; i < subtitle.num_rects; ++i) {
        const AVSubtitleRect& rect = *subtitle.rects[i];
        if (rect.type != SUBTITLE_BITMAP) continue;
        if (!text.empty()) text += ' ';
        text += std::to_string(rect.x) + ":" + std::to_string(rect.y) + ":" + std::to_string(rect.w) + ":" +
                std::to_string(rect.h);
    }
    return text.empty() ? "none" : text;
}

// Opens an encoder for this one image, since the canvas may differ between items. The caller must
// pass a canvas above 0x0 and exactly width * height * 4 bytes.
void WritePng(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgba, Size canvas) {
    const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!png) throw std::runtime_error("this FFmpeg has no PNG encoder");
    OwnedCodecContext encoder(avcodec_alloc_context3(png));
    encoder->width = canvas.width;
    encoder->height = canvas.height;
    encoder->pix_fmt = AV_PIX_FMT_RGBA;
    encoder->time_base = AVRational{1, 25};
    if (avcodec_open2(encoder.get(), png, nullptr) < 0) throw std::runtime_error("cannot open the PNG encoder");
    OwnedFrame frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = canvas.width;
    frame->height = canvas.height;
    // The frame only borrows the vector's memory: no buffer reference is set, so freeing the frame
    // leaves the pixels alone, and rgba has to live until the packet is there. The line size
    // matches DrawRgba's rows, which have no padding.
    frame->data[0] = const_cast<std::uint8_t*>(rgba.data());
    frame->linesize[0] = canvas.width * 4;
    OwnedPacket packet(av_packet_alloc());
    // One frame in, one packet out, with no flush between: an encoder that held the frame back
    // would be reported as a failure.
    if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || avcodec_receive_packet(encoder.get(), packet.get()) < 0) {
        throw std::runtime_error("could not encode " + path.string() + " as PNG");
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(packet->data), packet->size);
    // One check covers both steps: if the file could not be opened, the write fails as well and
    // the stream stays in its failed state.
    if (!out) throw std::runtime_error("could not write " + path.string());
}

// Each Step reads one item and updates the counts and times that PrintSummary and SummaryJson
// report, so both describe what has been read so far.
class SubtitleOutput final : public StreamOutput {
public:
    SubtitleOutput(const OutputContext& context, boost::intrusive_ptr<Proc::IStreamSubtitle> stream)
        : m_context(context), m_stream(std::move(stream)) {
        // m_stream is already set by the initialiser list here, which DisplaySize needs for the
        // codec's properties.
        const StreamInfo info = context.demuxer.GetStreamInfo(context.index);
        m_bitmapStream = info.type == MEDIA_TYPE_SUBTITLE_BITMAP;
        m_dvb = info.codec == "dvb_subtitle";
        m_display = DisplaySize(info);
        if (!context.options.dumpDir.empty()) {
            m_dumpDir = context.options.dumpDir;
            std::filesystem::create_directories(m_dumpDir);
        }
    }

    bool Step() override {
        boost::intrusive_ptr<Proc::IDataSubtitle> item = m_stream->ReadSubtitle();
        // An item past the span is dropped before it touches any count or time, so the summary
        // covers only items inside it.
        if (!item || IsPastSpan(m_context.options, item->GetTime())) return false;
        const AVSubtitle& subtitle = item->GetSubtitle();
        if (m_items == 0) m_firstTime = item->GetTime();
        m_lastTime = item->GetTime();
        // An item without rectangles does not show its own kind, so the stream's type decides. In
        // a bitmap stream it is drawn as an empty canvas and counted with the bitmaps.
        const bool bitmap = HasBitmap(subtitle) || (subtitle.num_rects == 0 && m_bitmapStream);
        const std::int64_t duration = DurationInSpan(m_context.options, item->GetTime(), item->GetDuration());
        std::string line = std::to_string(item->GetTime()) + ", " + std::to_string(duration) + ", ";
        if (bitmap) {
            ++m_bitmapItems;
            const Size canvas = CanvasOf(subtitle);
            // Drawing and hashing go over the whole canvas, so they are left out when neither the
            // line nor a PNG needs the pixels.
            if (m_context.options.frameMd5 || !m_dumpDir.empty()) {
                const std::vector<std::uint8_t> rgba = DrawRgba(subtitle, canvas);
                line += "bitmap, " + std::to_string(canvas.width) + "x" + std::to_string(canvas.height) + ", " +
                        Rectangles(subtitle) + ", " + Md5(rgba);
                // With no known display and no rectangles the canvas is 0x0: the line is still
                // printed, with the MD5 of zero bytes, but there is no image to encode.
                if (!m_dumpDir.empty() && canvas.width > 0 && canvas.height > 0) {
                    char name[48];
                    // Numbered by item, text items included, so a file number equals the
                    // zero-based place of its line and may leave gaps in a mixed stream.
                    std::snprintf(name, sizeof name, "subtitle_%06ld.png", m_items);
                    WritePng(m_dumpDir / name, rgba, canvas);
                }
            }
        } else {
            ++m_textItems;
            if (m_context.options.frameMd5) line += "text, " + JsonString(TextOf(subtitle));
        }
        // Flushed per line, so a reader of a pipe sees each item as it comes.
        if (m_context.options.frameMd5) m_context.out << line << std::endl;
        // Raised last, because zero marks the first item above and the old value numbers the PNG.
        ++m_items;
        return true;
    }

    std::int64_t Position() override { return m_stream->GetPosition(); }

    // The two forms, parted by the bar, must follow the order in which Step builds its text and
    // bitmap lines.
    const char* FrameMd5Columns() const override {
        return "time_us, dur_us, text, \"plain text\" | time_us, dur_us, bitmap, WxH, x:y:w:h[ x:y:w:h...], md5";
    }

    void PrintSummary(std::ostream& out) override {
        PrintStreamHeading(out, m_context, m_stream->GetFormatCodec()->GetCodecID());
        out << "items:           " << m_items << "\n"
            << "text items:      " << m_textItems << "\n"
            << "bitmap items:    " << m_bitmapItems << "\n"
            << "first time:      " << FormatTime(m_firstTime) << "\n"
            << "last time:       " << FormatTime(m_lastTime) << "\n";
    }

    // Values are finished JSON text: the counts go in unquoted and so stay numbers.
    JsonMembers SummaryJson() const override {
        return {{"items", std::to_string(m_items)},
                {"text_items", std::to_string(m_textItems)},
                {"bitmap_items", std::to_string(m_bitmapItems)},
                {"first_time_us", JsonTime(m_firstTime)},
                {"last_time_us", JsonTime(m_lastTime)}};
    }

private:
    // The display the bitmaps are placed on: the asked DVB size, else the
    // stream's own, else the DVB standard's for DVB; 0x0 when unknown.
    Size DisplaySize(const StreamInfo& info) const {
        const boost::intrusive_ptr<Conf::IFormatCodecSubtitle> description = m_stream->GetFormatCodec();
        const Core::Property& properties = description->GetProperties();
        using Conf::IFormatCodecSubtitle;
        // Both properties must exist; a width or height alone is ignored and the next source is
        // tried.
        if (properties.ChildExists(IFormatCodecSubtitle::TAG_DVB_WIDTH) &&
            properties.ChildExists(IFormatCodecSubtitle::TAG_DVB_HEIGHT)) {
            return {static_cast<int>(properties[IFormatCodecSubtitle::TAG_DVB_WIDTH].GetInt64()),
                    static_cast<int>(properties[IFormatCodecSubtitle::TAG_DVB_HEIGHT].GetInt64())};
        }
        if (info.width > 0 && info.height > 0) return {info.width, info.height};
        if (info.codec == "dvb_subtitle") return {DVB_DISPLAY_WIDTH, DVB_DISPLAY_HEIGHT};
        return {};
    }

    // The display the stream defines, what lies outside it cut off; a DVB
    // stream names its own with its first display set. Only where none is
    // known does the canvas grow, by the item's own rectangles (never by
    // what came before, so that an item looks the same after a seek), up to
    // a bound.
    Size CanvasOf(const AVSubtitle& subtitle) {
        // Asked again for every item of a DVB stream, as its size can become known only after
        // construction. Other streams keep the size found by the constructor.
        if (m_dvb) m_display = DisplaySize(m_context.demuxer.GetStreamInfo(m_context.index));
        if (m_display.width > 0 && m_display.height > 0) return m_display;
        Size canvas;
        for (unsigned i = 0; i < subtitle.num_rects; ++i) {
            const AVSubtitleRect& rect = *subtitle.rects[i];
            if (rect.type != SUBTITLE_BITMAP) continue;
            // Right edges of 300 and then 130 leave the width at 300, and an edge at 5000 gives
            // 4096. The lower bound is itself a clamped value, so it cannot exceed the upper one,
            // which std::clamp requires.
            canvas.width = std::clamp(rect.x + rect.w, canvas.width, MAX_GROWN_CANVAS);
            canvas.height = std::clamp(rect.y + rect.h, canvas.height, MAX_GROWN_CANVAS);
        }
        return canvas;
    }

    // Limits a grown canvas to 4096 * 4096 * 4 bytes, 64 MiB. A size stated by the stream or its
    // properties is not held to it.
    static constexpr int MAX_GROWN_CANVAS = 4096;

    const OutputContext m_context;
    boost::intrusive_ptr<Proc::IStreamSubtitle> m_stream;
    bool m_bitmapStream = false;
    bool m_dvb = false;
    Size m_display;
    std::filesystem::path m_dumpDir;
    long m_items = 0;
    long m_textItems = 0;
    long m_bitmapItems = 0;
    // INT64_MIN in both times means that no item was read.
    std::int64_t m_firstTime = INT64_MIN;
    std::int64_t m_lastTime = INT64_MIN;
};

}  // namespace

std::unique_ptr<StreamOutput> MakeSubtitleOutput(const OutputContext& context,
                                                 boost::intrusive_ptr<Proc::IStreamSubtitle> stream) {
    return std::make_unique<SubtitleOutput>(context, std::move(stream));
}

}  // namespace Vexmor::Host::Cli
