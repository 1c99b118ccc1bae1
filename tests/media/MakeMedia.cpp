// Makes the test media that the ffmpeg tool cannot make: bitmap subtitle
// streams (DVB, DVD, PGS) from bitmaps drawn here, and damaged copies of files.
//
//   vexmor_make_media dvbsub OUT.ts WIDTH HEIGHT
//   vexmor_make_media dvdsub OUT.mkv
//   vexmor_make_media pgs OUT.sup
//   vexmor_make_media truncate IN OUT PERCENT
//   vexmor_make_media corrupt IN OUT
//   vexmor_make_media claim_duration IN.mkv OUT.mkv SECONDS
//   vexmor_make_media late_tag IN.flv OUT.flv audio|video INDEX MILLISECONDS
//   vexmor_make_media swap_tags IN.flv OUT.flv audio|video FIRST SECOND
//   vexmor_make_media repeat_tags IN.flv OUT.flv audio|video FIRST COUNT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

// FFmpeg reports errors as negative numbers, so its text is appended for those alone; the default
// 0 leaves the message as it is. The exception ends up in main, which prints it and returns 1.
[[noreturn]] void Fail(const std::string& what, int error = 0) {
    std::string text = what;
    if (error < 0) {
        char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    throw std::runtime_error(text);
}

// Zero and positive results count as success, so a call that returns a size, such as the subtitle
// encoder, can be checked the same way.
void Check(int result, const std::string& what) {
    if (result < 0) Fail(what, result);
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct OutputContextDeleter {
    void operator()(AVFormatContext* context) const {
        // avformat_free_context does not close the file, so that comes first. Formats flagged
        // AVFMT_NOFILE do their own input and output and have no handle to close here.
        if (!(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using SafeCodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using SafeOutputContext = std::unique_ptr<AVFormatContext, OutputContextDeleter>;
using SafePacket = std::unique_ptr<AVPacket, PacketDeleter>;

// A palettised picture: index 0 transparent, 1 box, 2 border, 3 "glyphs".
struct Bitmap {
    int width = 0;
    int height = 0;
    // One palette index per byte, row after row without padding, so the line size equals the
    // width.
    std::vector<std::uint8_t> pixels;
    // Alpha is in the top byte, then red, green and blue: the box is a partly transparent dark
    // grey, the border opaque white and the glyphs opaque yellow.
    std::uint32_t palette[4] = {0x00000000u, 0xC0202020u, 0xFFFFFFFFu, 0xFFFFFF00u};
};

// Fills everything with the box index, then draws over it. Glyphs are bars in cells of 6 pixels, 4
// drawn and 2 left free, in the middle half of the height. Every third cell stays blank like a
// space, and the seed shifts which: with seed 0 cells 0, 3 and 6 are blank, with seed 1 cells 2, 5
// and 8.
Bitmap DrawCaption(int width, int height, int seed) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels.assign(static_cast<std::size_t>(width) * height, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t& pixel = bitmap.pixels[static_cast<std::size_t>(y) * width + x];
            // The border is tested first and wins over a glyph that reaches the edge.
            const bool border = x < 2 || y < 2 || x >= width - 2 || y >= height - 2;
            const bool glyph = y > height / 4 && y < height * 3 / 4 && ((x / 6 + seed) % 3 != 0) && (x % 6 < 4);
            if (border) pixel = 2;
            else if (glyph) pixel = 3;
        }
    }
    // Transparent corners, so that every palette entry is used.
    bitmap.pixels[0] = 0;
    bitmap.pixels[static_cast<std::size_t>(width) * height - 1] = 0;
    return bitmap;
}

// Times are in milliseconds; x and y place the bitmap's top left corner on the display.
struct Caption {
    std::int64_t startMs;
    std::int64_t durationMs;
    int x, y;
    Bitmap bitmap;
};

std::vector<Caption> Captions(int displayWidth, int displayHeight) {
    // Division binds tighter than the mask, so the quotient is rounded down to an even number. On
    // a 1280 by 720 display the first caption is 426 by 72 at (427, 588), and the second is 212 by
    // 72 at (128, 72). The first ends at 1500 ms and the second starts at 2000, so they never
    // overlap.
    const int width = displayWidth / 3 & ~1;
    const int height = displayHeight / 10 & ~1;
    return {
        {500, 1000, (displayWidth - width) / 2, displayHeight - height - displayHeight / 12, DrawCaption(width, height, 0)},
        {2000, 800, displayWidth / 10, displayHeight / 10, DrawCaption(width / 2 & ~1, height, 1)},
    };
}

// One encoded subtitle packet, times in the stream time base.
void WriteSubtitle(AVCodecContext* codec, AVFormatContext* output, AVStream* stream, const Caption* caption,
                   std::int64_t startMs, std::int64_t durationMs) {
    // Everything starts zeroed, so a null caption leaves num_rects at 0 and encodes a page without
    // regions. The rectangle, its pixels and its palette belong to this function and the caption,
    // so the subtitle must not be released with avsubtitle_free.
    AVSubtitleRect rect{};
    AVSubtitleRect* rects[1] = {&rect};
    AVSubtitle subtitle{};
    subtitle.format = 0;
    subtitle.start_display_time = 0;
    subtitle.end_display_time = static_cast<std::uint32_t>(durationMs);
    // AVSubtitle keeps its time in AV_TIME_BASE units, unlike the packet below: 500 ms become
    // 500000 here.
    subtitle.pts = av_rescale_q(startMs, AVRational{1, 1000}, AV_TIME_BASE_Q);
    // Declared outside the block because rect.data[1] points to it until the encoder has run.
    std::uint32_t palette[4];
    if (caption) {
        std::memcpy(palette, caption->bitmap.palette, sizeof palette);
        rect.type = SUBTITLE_BITMAP;
        rect.x = caption->x;
        rect.y = caption->y;
        rect.w = caption->bitmap.width;
        rect.h = caption->bitmap.height;
        rect.nb_colors = 4;
        // The rectangle's pointers are not const, hence the cast; the pixels serve as encoder
        // input.
        rect.data[0] = const_cast<std::uint8_t*>(caption->bitmap.pixels.data());
        rect.linesize[0] = caption->bitmap.width;
        rect.data[1] = reinterpret_cast<std::uint8_t*>(palette);
        rect.linesize[1] = 4 * 4;
        subtitle.num_rects = 1;
        subtitle.rects = rects;
    }
    std::vector<std::uint8_t> buffer(1 << 20);
    const int size = avcodec_encode_subtitle(codec, buffer.data(), static_cast<int>(buffer.size()), &subtitle);
    Check(size, "encoding a subtitle");
    SafePacket packet(av_packet_alloc());
    // Gives the packet a buffer of its own with the padding FFmpeg expects, so the encoded bytes
    // are copied over instead of pointed to.
    Check(av_new_packet(packet.get(), size), "allocating a packet");
    std::memcpy(packet->data, buffer.data(), static_cast<std::size_t>(size));
    packet->stream_index = stream->index;
    // Uses the stream's time base as it stands after the header was written, since a muxer may
    // replace the requested one there. With 1/90000, 500 ms become 45000; with 1/1000 they stay
    // 500.
    packet->pts = av_rescale_q(startMs, AVRational{1, 1000}, stream->time_base);
    packet->dts = packet->pts;
    packet->duration = av_rescale_q(durationMs, AVRational{1, 1000}, stream->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    // Takes over the packet's data and leaves the packet blank, so SafePacket then frees just the
    // empty shell.
    Check(av_interleaved_write_frame(output, packet.get()), "writing a subtitle packet");
}

// Encodes the captions with one of libavcodec's bitmap subtitle encoders.
void MakeBitmapSubtitles(const std::string& path, const char* formatName, AVCodecID codecId, int width, int height,
                         bool explicitClear) {
    const AVCodec* encoder = avcodec_find_encoder(codecId);
    if (!encoder) Fail(std::string("no encoder for ") + avcodec_get_name(codecId));
    SafeCodecContext codec(avcodec_alloc_context3(encoder));
    codec->width = width;
    codec->height = height;
    codec->time_base = AVRational{1, 90000};
    // Together with the same flag on the muxer, keeps version strings and the like out of the
    // output, so that it stays comparable between runs.
    codec->flags |= AV_CODEC_FLAG_BITEXACT;
    Check(avcodec_open2(codec.get(), encoder, nullptr), "opening the subtitle encoder");

    AVFormatContext* raw = nullptr;
    Check(avformat_alloc_output_context2(&raw, nullptr, formatName, path.c_str()), "creating " + path);
    // Taken into ownership at once, so that a failure in any later step still closes the file and
    // frees the context.
    SafeOutputContext output(raw);
    output->flags |= AVFMT_FLAG_BITEXACT;
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) Fail("adding a stream");
    // Must follow avcodec_open2: the encoder may fill in its extradata on opening, and the stream
    // needs that copy before the header is written.
    Check(avcodec_parameters_from_context(stream->codecpar, codec.get()), "copying codec parameters");
    // A request to the muxer, which settles the final value in avformat_write_header.
    stream->time_base = codec->time_base;
    av_dict_set(&stream->metadata, "language", "deu", 0);
    Check(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), "opening " + path);
    Check(avformat_write_header(output.get(), nullptr), "writing the header of " + path);

    for (const Caption& caption : Captions(width, height)) {
        WriteSubtitle(codec.get(), output.get(), stream, &caption, caption.startMs, caption.durationMs);
        // DVB pages stay up until a page without regions replaces them.
        if (explicitClear) {
            // The null caption encodes the empty page at the moment the caption ends: 500 + 1000
            // gives 1500, still ahead of the next start at 2000, so packet times keep rising.
            WriteSubtitle(codec.get(), output.get(), stream, nullptr, caption.startMs + caption.durationMs, 0);
        }
    }
    // Flushes packets still held for interleaving, so it has to run while the file is open; the
    // deleter closes the file afterwards.
    Check(av_write_trailer(output.get()), "finishing " + path);
}

// PGS: segments of "PG", pts, dts (90 kHz), type, size, payload.
class PgsWriter {
public:
    explicit PgsWriter(const std::string& path) : m_out(path, std::ios::binary) {
        if (!m_out) Fail("cannot write " + path);
    }

    // Writes all segments of one screen update under the same time. With a caption these are
    // composition, window, palette and object, then the end segment; with null, a composition of
    // zero objects and the end segment, which clears the screen.
    void DisplaySet(std::int64_t ms, int width, int height, const Caption* caption, int composition) {
        // Milliseconds to 90 kHz ticks: 500 ms become 45000.
        const std::uint32_t pts = static_cast<std::uint32_t>(ms * 90);
        std::vector<std::uint8_t> pcs;
        Put16(pcs, width);
        Put16(pcs, height);
        pcs.push_back(0x10);  // frame rate code
        Put16(pcs, composition);
        pcs.push_back(caption ? 0x80 : 0x00);  // epoch start, or normal
        pcs.push_back(0x00);                    // no palette-only update
        pcs.push_back(0x00);                    // palette id
        // The number of objects that follow; it must agree with the block below, which adds one
        // entry for a caption and none otherwise.
        pcs.push_back(caption ? 1 : 0);
        if (caption) {
            // The ids tie the segments together: object 0, window 0 and palette 0 named in the
            // composition are the ones that the window, palette and object segments below define.
            Put16(pcs, 0);  // object id
            pcs.push_back(0);  // window id
            pcs.push_back(0);  // not cropped
            Put16(pcs, caption->x);
            Put16(pcs, caption->y);
        }
        Segment(0x16, pts, pcs);
        if (caption) {
            std::vector<std::uint8_t> wds{1, 0};
            Put16(wds, caption->x);
            Put16(wds, caption->y);
            Put16(wds, caption->bitmap.width);
            Put16(wds, caption->bitmap.height);
            Segment(0x17, pts, wds);
            Segment(0x14, pts, Palette(caption->bitmap));
            Segment(0x15, pts, Object(caption->bitmap));
        }
        Segment(0x80, pts, {});
    }

private:
    // Big-endian, keeping the low 16 bits: 1280 is written as 05 00.
    static void Put16(std::vector<std::uint8_t>& bytes, int value) {
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
        bytes.push_back(static_cast<std::uint8_t>(value));
    }

    static std::vector<std::uint8_t> Palette(const Bitmap& bitmap) {
        std::vector<std::uint8_t> pds{0, 0};
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t argb = bitmap.palette[i];
            const int r = argb >> 16 & 0xFF, g = argb >> 8 & 0xFF, b = argb & 0xFF;
            // Integer conversion to limited-range YCbCr, with 128 added for rounding. White gives
            // Y = (220 * 255 + 128) / 256 + 16 = 235 with both chroma values at 128; the yellow of
            // the glyphs gives Y 210, Cb 17 and Cr 146.
            const int y = (66 * r + 129 * g + 25 * b + 128) / 256 + 16;
            const int cb = (-38 * r - 74 * g + 112 * b + 128) / 256 + 128;
            const int cr = (112 * r - 94 * g - 18 * b + 128) / 256 + 128;
            // The entry's order is index, Y, Cr, Cb, alpha: Cr stands before Cb, the reverse of
            // the order in which they are computed.
            pds.insert(pds.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(y),
                                   static_cast<std::uint8_t>(cr), static_cast<std::uint8_t>(cb),
                                   static_cast<std::uint8_t>(argb >> 24)});
        }
        return pds;
    }

    // Run-length coded rows: a non-zero byte is one pixel; 0 escapes a run.
    static std::vector<std::uint8_t> Rle(const Bitmap& bitmap) {
        std::vector<std::uint8_t> rle;
        for (int y = 0; y < bitmap.height; ++y) {
            const std::uint8_t* row = &bitmap.pixels[static_cast<std::size_t>(y) * bitmap.width];
            for (int x = 0; x < bitmap.width;) {
                // The length field has 14 bits, which limits a run to 16383; a longer one is
                // continued by the next round of the loop. Runs stop at the row's end because each
                // row is coded on its own.
                int run = 1;
                while (x + run < bitmap.width && row[x + run] == row[x] && run < 16383) ++run;
                const std::uint8_t color = row[x];
                // One or two coloured pixels are shorter as plain bytes than as a run. Index 0
                // cannot be written plainly, as a zero byte is the escape, so even a single
                // transparent pixel becomes 00 01.
                if (color != 0 && run < 3) {
                    rle.insert(rle.end(), static_cast<std::size_t>(run), color);
                } else {
                    rle.push_back(0);
                    const std::uint8_t colorFlag = color ? 0x80 : 0x00;
                    if (run < 64) {
                        rle.push_back(static_cast<std::uint8_t>(colorFlag | run));
                    } else {
                        // Long form: the top 6 bits of the length share a byte with the flags and
                        // the low 8 follow. A run of 426 pixels of colour 2, such as a full border
                        // row, becomes 00 C1 AA 02.
                        rle.push_back(static_cast<std::uint8_t>(colorFlag | 0x40 | run >> 8));
                        rle.push_back(static_cast<std::uint8_t>(run));
                    }
                    if (color) rle.push_back(color);
                }
                x += run;
            }
            // Two zero bytes end the row. They cannot be mistaken for a run, since a run is at
            // least 1 long and its second byte is therefore not zero.
            rle.push_back(0);
            rle.push_back(0);
        }
        return rle;
    }

    static std::vector<std::uint8_t> Object(const Bitmap& bitmap) {
        const std::vector<std::uint8_t> rle = Rle(bitmap);
        std::vector<std::uint8_t> ods;
        Put16(ods, 0);       // object id
        ods.push_back(0);    // version
        ods.push_back(0xC0); // first and last fragment
        // The 24-bit length counts the width and height fields as well, 4 bytes in all, but not
        // itself or the bytes before it.
        const std::size_t length = rle.size() + 4;
        ods.push_back(static_cast<std::uint8_t>(length >> 16));
        ods.push_back(static_cast<std::uint8_t>(length >> 8));
        ods.push_back(static_cast<std::uint8_t>(length));
        Put16(ods, bitmap.width);
        Put16(ods, bitmap.height);
        ods.insert(ods.end(), rle.begin(), rle.end());
        return ods;
    }

    void Segment(std::uint8_t type, std::uint32_t pts, const std::vector<std::uint8_t>& payload) {
        std::vector<std::uint8_t> header{'P', 'G'};
        // Most significant byte first: 45000 goes out as 00 00 AF C8.
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(pts >> shift));
        header.insert(header.end(), 4, 0);  // dts
        header.push_back(type);
        // The size field has 16 bits, so a payload has to stay within 65535 bytes. The object is
        // written whole in one segment and is bound by this too.
        Put16(header, static_cast<int>(payload.size()));
        m_out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
        m_out.write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
    }

    std::ofstream m_out;
};

// Each caption takes two display sets, one to show it and one to clear it when its duration is
// over. The composition number rises with every set, 0 to 3 for the two captions.
void MakePgs(const std::string& path) {
    const int width = 1280, height = 720;
    PgsWriter writer(path);
    int composition = 0;
    for (const Caption& caption : Captions(width, height)) {
        writer.DisplaySet(caption.startMs, width, height, &caption, composition++);
        writer.DisplaySet(caption.startMs + caption.durationMs, width, height, nullptr, composition++);
    }
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both cases: writing to a stream that failed to open sets the error state
    // too.
    if (!out) Fail("cannot write " + path);
}

void Truncate(const std::string& in, const std::string& out, int percent) {
    std::vector<char> bytes = ReadAll(in);
    // Multiplies before dividing, so that little is lost to rounding: 1001 bytes at 50 percent
    // leave 500. The cut pays no regard to the file's structure and may fall inside a packet.
    bytes.resize(bytes.size() * static_cast<std::size_t>(percent) / 100);
    WriteAll(out, bytes);
}

// Overwrites a stretch in the middle with pseudo-random bytes (fixed seed, so
// the file is the same on every machine).
void Corrupt(const std::string& in, const std::string& out) {
    std::vector<char> bytes = ReadAll(in);
    // Starts at two fifths, so everything before that, the file's header included, stays intact. A
    // file of 100000 bytes is overwritten from 40000 up to 56384; in one of 10000 the stretch ends
    // with the file.
    const std::size_t begin = bytes.size() * 2 / 5;
    const std::size_t end = std::min(bytes.size(), begin + 16 * 1024);
    std::uint32_t state = 12345;
    for (std::size_t i = begin; i < end; ++i) {
        // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The
        // output is the top byte, because the low bits of such a generator repeat after short
        // periods.
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    WriteAll(out, bytes);
}

// Makes a Matroska file state another duration: its segment's Duration
// element (ID 0x4489, an 8-byte float in milliseconds at the default scale).
void ClaimDuration(const std::string& in, const std::string& out, double seconds) {
    std::vector<char> bytes = ReadAll(in);
    // The third byte is the element's size field: the high bit marks a one-byte size and the rest
    // says 8. A Duration stored as a 4-byte float therefore does not match and ends in the error
    // below.
    const char marker[] = {'\x44', '\x89', '\x88'};
    const auto found = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
    if (found == bytes.end()) throw std::runtime_error(in + " has no 8-byte Duration element");
    const double milliseconds = seconds * 1000.0;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &milliseconds, sizeof bits);
    auto value = found + 3;
    // Stores the float big-endian whatever the host's byte order: 10 seconds are 10000.0 and
    // become 40 C3 88 followed by five zero bytes. The value is replaced in place, so no size or
    // offset elsewhere in the file changes.
    for (int i = 7; i >= 0; --i) *value++ = static_cast<char>((bits >> (8 * i)) & 0xff);
    WriteAll(out, bytes);
}

// Where each audio or video tag of an FLV file that holds media begins (its
// header; an AVC sequence header holds no picture), and where the tags end.
struct FlvTags {
    std::vector<std::size_t> media;
    // Ascending, which the binary search in SwapTags depends on.
    std::vector<std::size_t> all;  // every tag, and the end of the last
};

constexpr std::uint32_t FLV_AUDIO_TAG = 8, FLV_VIDEO_TAG = 9, FLV_TAG_HEADER = 11, FLV_PREVIOUS_SIZE = 4;

// Walks the file from tag to tag by their stated sizes. Reads go through at(), so a tag cut off in
// the wrong place throws std::out_of_range, which main reports like other failures.
FlvTags FindFlvTags(const std::vector<char>& bytes, const std::string& kind) {
    // The step through unsigned char prevents sign extension: a byte of 0xFF has to read as 255.
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(at))); };
    auto big = [&](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | byte(at + static_cast<std::size_t>(i));
        return value;
    };
    constexpr std::uint32_t AVC_SEQUENCE_HEADER = 0;
    const std::uint32_t wanted = kind == "video" ? FLV_VIDEO_TAG : FLV_AUDIO_TAG;
    FlvTags tags;
    // The file header states its own length at offset 5, and a size field follows it before the
    // first tag: a header of 9 bytes puts that tag at 13.
    std::size_t at = big(5, 4) + FLV_PREVIOUS_SIZE;
    // Strictly less, so that at least one payload byte exists for the codec test below.
    for (; at + FLV_TAG_HEADER < bytes.size();) {
        const std::uint32_t size = big(at + 1, 3);
        // For video the low four bits of the first payload byte name the codec, 7 being AVC, and
        // the next byte tells a sequence header from pictures.
        const bool header = wanted == FLV_VIDEO_TAG && (byte(at + FLV_TAG_HEADER) & 0x0f) == 7 &&
                            byte(at + FLV_TAG_HEADER + 1) == AVC_SEQUENCE_HEADER;
        if ((byte(at) & 0x1f) == wanted && !header) tags.media.push_back(at);
        tags.all.push_back(at);
        at += FLV_TAG_HEADER + size + FLV_PREVIOUS_SIZE;
    }
    // The last tag may state more bytes than the file still has; its end is then the end of the
    // file.
    tags.all.push_back(std::min(at, bytes.size()));
    return tags;
}

// Exchanges two media tags of a kind (from 0), each with its trailing size
// field, as a writer that interleaves badly leaves them: a later packet first.
void SwapTags(const std::string& in, const std::string& out, const std::string& kind, int first, int second) {
    std::vector<char> bytes = ReadAll(in);
    const FlvTags tags = FindFlvTags(bytes, kind);
    // Requiring second to be greater than first keeps the two extents apart and in file order,
    // which the reassembly below builds on.
    if (first < 0 || second <= first || static_cast<std::size_t>(second) >= tags.media.size()) {
        throw std::runtime_error(in + " has no " + kind + " tags " + std::to_string(first) + " and " + std::to_string(second));
    }
    auto extent = [&](int index) {
        const std::size_t begin = tags.media[static_cast<std::size_t>(index)];
        // Looks for the next tag of any kind. Going by the media list would take in tags of the
        // other kind that lie in between. An entry beyond begin always exists, because the list
        // closes with the end of the last tag.
        const auto next = std::upper_bound(tags.all.begin(), tags.all.end(), begin);
        return std::make_pair(begin, *next);
    };
    const auto [aBegin, aEnd] = extent(first);
    const auto [bBegin, bEnd] = extent(second);
    // Puts together what precedes the first tag, the second tag, what lay between, the first tag
    // and the rest: 0 1 2 3 with 1 and 2 exchanged becomes 0 2 1 3. Each tag keeps its own time,
    // so times step back at the swap; the total length is unchanged.
    std::vector<char> swapped(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(aBegin));
    swapped.insert(swapped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(bBegin), bytes.begin() + static_cast<std::ptrdiff_t>(bEnd));
    swapped.insert(swapped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(aEnd), bytes.begin() + static_cast<std::ptrdiff_t>(bBegin));
    swapped.insert(swapped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(aBegin), bytes.begin() + static_cast<std::ptrdiff_t>(aEnd));
    swapped.insert(swapped.end(), bytes.begin() + static_cast<std::ptrdiff_t>(bEnd), bytes.end());
    WriteAll(out, swapped);
}

// Stamps the index-th (from 0) audio or video tag that holds media so many
// milliseconds later, as a broken writer does: its 24-bit time and 8-bit
// extension. Every other tag keeps its time.
void LateTag(const std::string& in, const std::string& out, const std::string& kind, int index,
             std::uint32_t milliseconds) {
    std::vector<char> bytes = ReadAll(in);
    const FlvTags tags = FindFlvTags(bytes, kind);
    if (index < 0 || static_cast<std::size_t>(index) >= tags.media.size()) {
        throw std::runtime_error(in + " has no " + kind + " tag " + std::to_string(index));
    }
    const std::size_t at = tags.media[static_cast<std::size_t>(index)];
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes.at(i))); };
    // The low 24 bits come first, big-endian, and the top 8 bits follow in the extension byte: a
    // time of 0x01000010 is stored as 00 00 10 01.
    const std::uint32_t stamped = byte(at + 4) << 16 | byte(at + 5) << 8 | byte(at + 6) | byte(at + 7) << 24;
    const std::uint32_t time = stamped + milliseconds;
    // Shifts by 16, 8 and 0; the cast keeps the low byte of each. Nothing is inserted, so the
    // offsets of all other tags still hold.
    for (int i = 0; i < 3; ++i) bytes[at + 4 + static_cast<std::size_t>(i)] = static_cast<char>(time >> (16 - 8 * i));
    bytes[at + 7] = static_cast<char>(time >> 24);
    WriteAll(out, bytes);
}

// Writes COUNT media tags of a kind (from FIRST), with their times, a second
// time right after themselves, as a writer that resends a stretch does: the
// times run back by the stretch's length there, and every later tag keeps its
// own time, so that the stream stays that far behind the samples before it.
void RepeatTags(const std::string& in, const std::string& out, const std::string& kind, int first, int count) {
    std::vector<char> bytes = ReadAll(in);
    const FlvTags tags = FindFlvTags(bytes, kind);
    // Index of the first media tag after the stretch. It must exist, because its start marks where
    // the stretch ends: three tags from 2 need a tag 5.
    const std::size_t last = static_cast<std::size_t>(first) + static_cast<std::size_t>(count);
    if (first < 0 || count <= 0 || last >= tags.media.size()) {
        throw std::runtime_error(in + " has no " + std::to_string(count) + " " + kind + " tags from " +
                                 std::to_string(first));
    }
    const std::size_t begin = tags.media[static_cast<std::size_t>(first)];
    const std::size_t end = tags.media[last];
    // Copies up to the end of the stretch, then the stretch again, then the rest: A B C D with B
    // and C repeated becomes A B C B C D. The stretch is a range of bytes, so tags of the other
    // kind lying within it are written twice as well.
    std::vector<char> repeated(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    repeated.insert(repeated.end(), bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.begin() + static_cast<std::ptrdiff_t>(end));
    repeated.insert(repeated.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
    WriteAll(out, repeated);
}

int Usage() {
    std::cerr << "usage: vexmor_make_media dvbsub OUT WIDTH HEIGHT | dvdsub OUT | pgs OUT"
                 " | truncate IN OUT PERCENT | corrupt IN OUT"
                 " | claim_duration IN OUT SECONDS | late_tag IN OUT audio|video INDEX MILLISECONDS"
                 " | swap_tags IN OUT audio|video FIRST SECOND | repeat_tags IN OUT audio|video FIRST COUNT\n";
    // Becomes the exit code, which tells a wrong command line (2) from a command that failed (1).
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Has to come before the try block, whose handler names args[0] in its message.
    if (args.size() < 2) return Usage();
    try {
        const std::string& command = args[0];
        // A command matches together with its exact number of arguments, so a known name with too
        // few or too many falls through to the usage text.
        if (command == "dvbsub" && args.size() == 4) {
            MakeBitmapSubtitles(args[1], "mpegts", AV_CODEC_ID_DVB_SUBTITLE, std::stoi(args[2]), std::stoi(args[3]),
                                true);
        } else if (command == "dvdsub" && args.size() == 2) {
            // No clearing pages here, unlike for DVB: the display duration goes with each
            // subtitle.
            MakeBitmapSubtitles(args[1], "matroska", AV_CODEC_ID_DVD_SUBTITLE, 720, 480, false);
        } else if (command == "pgs" && args.size() == 2) {
            MakePgs(args[1]);
        } else if (command == "truncate" && args.size() == 4) {
            Truncate(args[1], args[2], std::stoi(args[3]));
        } else if (command == "corrupt" && args.size() == 3) {
            Corrupt(args[1], args[2]);
        } else if (command == "claim_duration" && args.size() == 4) {
            ClaimDuration(args[1], args[2], std::stod(args[3]));
        } else if (command == "late_tag" && args.size() == 6 && (args[3] == "audio" || args[3] == "video")) {
            // The number parsers throw on text that is not a number or is out of range; the
            // handler below turns that into a message and exit code 1.
            LateTag(args[1], args[2], args[3], std::stoi(args[4]), static_cast<std::uint32_t>(std::stoul(args[5])));
        } else if (command == "swap_tags" && args.size() == 6 && (args[3] == "audio" || args[3] == "video")) {
            SwapTags(args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]));
        } else if (command == "repeat_tags" && args.size() == 6 && (args[3] == "audio" || args[3] == "video")) {
            RepeatTags(args[1], args[2], args[3], std::stoi(args[4]), std::stoi(args[5]));
        } else {
            return Usage();
        }
    } catch (const std::exception& error) {
        std::cerr << "vexmor_make_media " << args[0] << ": " << error.what() << "\n";
        return 1;
    }
    return 0;
}
