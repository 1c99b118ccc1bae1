// `avunpack decode` for video: framemd5 lines, PNG dump and the summary.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <AvGlue/Owned.h>
#include <DataApi/TimeArithmetic.h>
#include <StreamApi/Data.h>

#include "Commands.h"
#include "DecodeOutput.h"
#include "Notices.h"
#include "PictureHash.h"

namespace Vexmor::Host::Cli {
namespace {

// Writes pictures as PNG files, converting them to RGB first.
class PngWriter {
public:
    // Done before any picture is decoded, so a directory that cannot be made throws at the start
    // and not at the first write.
    explicit PngWriter(std::filesystem::path directory) : m_directory(std::move(directory)) {
        std::filesystem::create_directories(m_directory);
    }

    // The order matters: converting first gives the frame whose size the encoder is then opened
    // with. The reference points to m_rgb and is good only until the next conversion.
    void Write(const AVFrame& picture, long number) {
        const AVFrame& rgb = ToRgb(picture);
        Reopen(rgb.width, rgb.height);
        OwnedPacket packet(av_packet_alloc());
        // The encoder stays open between pictures; each one sent must yield its packet at once, or
        // the write counts as failed.
        if (avcodec_send_frame(m_encoder.get(), &rgb) < 0 || avcodec_receive_packet(m_encoder.get(), packet.get()) < 0) {
            throw std::runtime_error("could not encode picture " + std::to_string(number) + " as PNG");
        }
        char name[32];
        std::snprintf(name, sizeof name, "picture_%06ld.png", number);
        std::ofstream out(m_directory / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(packet->data), packet->size);
        if (!out) throw std::runtime_error("could not write " + (m_directory / name).string());
    }

private:
    const AVFrame& ToRgb(const AVFrame& picture) {
        // A new frame for every picture, so its pixels never land in a buffer the encoder might
        // still refer to.
        m_rgb.reset(av_frame_alloc());
        m_rgb->format = AV_PIX_FMT_RGB24;
        m_rgb->width = picture.width;
        m_rgb->height = picture.height;
        // Alignment 0 lets FFmpeg choose the row padding, so a row may be longer than width * 3
        // bytes; later steps have to go by linesize.
        if (av_frame_get_buffer(m_rgb.get(), 0) < 0) throw std::bad_alloc();
        // sws_getCachedContext either returns the context it was given or frees it and makes
        // another. The owner must therefore let go first; otherwise reset would free a context
        // that is still in use or already gone.
        m_sws.reset(sws_getCachedContext(m_sws.release(), picture.width, picture.height,
                                         static_cast<AVPixelFormat>(picture.format), picture.width, picture.height,
                                         AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
        if (!m_sws) throw std::runtime_error("cannot convert pictures to RGB for PNG");
        sws_scale(m_sws.get(), picture.data, picture.linesize, 0, picture.height, m_rgb->data, m_rgb->linesize);
        return *m_rgb;
    }

    // An open encoder has a fixed size. Pictures of the same size reuse it, while a change within
    // the stream, say from 720x576 to 1920x1080, replaces it.
    void Reopen(int width, int height) {
        if (m_encoder && m_encoder->width == width && m_encoder->height == height) return;
        const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
        if (!png) throw std::runtime_error("this FFmpeg has no PNG encoder");
        m_encoder.reset(avcodec_alloc_context3(png));
        m_encoder->width = width;
        m_encoder->height = height;
        m_encoder->pix_fmt = AV_PIX_FMT_RGB24;
        m_encoder->time_base = AVRational{1, 25};
        if (avcodec_open2(m_encoder.get(), png, nullptr) < 0) throw std::runtime_error("cannot open the PNG encoder");
    }

    std::filesystem::path m_directory;
    // Null until the first Write, which makes Reopen open one.
    OwnedCodecContext m_encoder;
    OwnedSwsContext m_sws;
    OwnedFrame m_rgb;
};

// FFmpeg returns null for a format it does not know, and a null string must not reach an output
// stream.
const char* PixelFormatName(const AVFrame& frame) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
    return name ? name : "none";
}

// Step alone changes the counts, the times and the last picture; CheckDecoded and both summaries
// just read them, so they make sense after the last Step.
class VideoOutput final : public StreamOutput {
public:
    // The clock starts here and not at the first picture, so the speed also includes opening work
    // after this point, hashing and PNG writing.
    VideoOutput(const OutputContext& context, boost::intrusive_ptr<Proc::IStreamVideo> stream)
        : m_context(context), m_stream(std::move(stream)), m_began(std::chrono::steady_clock::now()) {
        if (!context.options.dumpDir.empty()) m_png = std::make_unique<PngWriter>(context.options.dumpDir);
    }

    bool Step() override {
        boost::intrusive_ptr<Proc::IDataVideo> picture = m_stream->ReadVideo();
        if (!picture || IsPastSpan(m_context.options, picture->GetTime())) {
            // The elapsed time is set only when the stream or span ends. Before that it is 0 and
            // both summaries give a speed of 0.
            m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_began).count();
            return false;
        }
        const AVFrame& frame = *picture->GetAVFrame();
        const std::int64_t duration = DurationInSpan(m_context.options, picture->GetTime(), picture->GetDuration());
        if (m_pictures == 0) m_firstTime = picture->GetTime();
        // The end of the latest picture, not its start: one at 40000 lasting 40000 gives 80000.
        m_endTime = Proc::TimeAfter(picture->GetTime(), duration);
        if (m_context.options.frameMd5) {
            // Flushed per line, so a reader of a pipe sees each picture as it comes.
            m_context.out << picture->GetTime() << ", " << duration << ", " << PixelFormatName(frame)
                          << ", " << frame.width << ", " << frame.height << ", " << PictureMd5(frame) << std::endl;
        } else if (m_previous && SamePixels(*m_previous->GetAVFrame(), frame)) {
            // Compares with the picture directly before, so A A A B counts two repeats. With
            // framemd5 lines on, this branch is not reached and the count stays 0.
            ++m_repeated;
        }
        // Uses the count before it is raised, so the first file is picture_000000.png.
        if (m_png) m_png->Write(frame, m_pictures);
        // Holding the last picture serves two ends: the next comparison, and the pixel format and
        // size in the summaries.
        m_previous = picture;
        ++m_pictures;
        return true;
    }

    std::int64_t Position() override { return m_stream->GetPosition(); }

    const char* FrameMd5Columns() const override { return "time_us, duration_us, pix_fmt, width, height, md5"; }

    // A single picture is enough to pass. With none, the result depends on whether the seek
    // position explains it.
    void CheckDecoded() const override {
        if (m_pictures > 0) return;
        const std::string stream = m_context.options.file + ": stream " + std::to_string(m_context.index) + " (" +
                                   m_context.choice.Text() + ", " + m_stream->GetFormatCodec()->GetCodecID() + ")";
        // A seek onto the end finds no picture by design: nothing is there to decode.
        const std::int64_t end = m_stream->GetDuration();
        // An unknown duration, INT64_MIN, cannot excuse the lack of pictures. For an end of
        // 10000000, a seek to 10000000 gives the notice, while 9999999 goes on to the exception.
        if (m_context.options.seek && end != INT64_MIN && *m_context.options.seek >= end) {
            PrintNotice("avunpack decode: " + stream + " ends at " + FormatTime(end) +
                        ": nothing follows the seek position");
            return;
        }
        throw std::runtime_error(stream + " gave no picture: its video cannot be decoded");
    }

    void PrintSummary(std::ostream& out) override {
        // Null when nothing was decoded; the summary then shows "none" and 0x0.
        const AVFrame* last = m_previous ? m_previous->GetAVFrame() : nullptr;
        PrintStreamHeading(out, m_context, m_stream->GetFormatCodec()->GetCodecID());
        char speed[64];
        // The test avoids dividing by zero. 250 pictures in 2 seconds print as "125.0 pictures/s
        // (2.000 s)".
        std::snprintf(speed, sizeof speed, "%.1f pictures/s (%.3f s)", m_seconds > 0 ? m_pictures / m_seconds : 0.0,
                      m_seconds);
        out << "pictures:        " << m_pictures << "\n"
            << "pixel format:    " << (last ? PixelFormatName(*last) : "none") << "\n"
            << "size:            " << (last ? last->width : 0) << "x" << (last ? last->height : 0) << "\n"
            << "first time:      " << FormatTime(m_firstTime) << "\n"
            << "end time:        " << FormatTime(m_endTime) << "\n"
            << "repeated:        " << m_repeated << "\n"
            << "decoding speed:  " << speed << "\n";
    }

    JsonMembers SummaryJson() const override {
        const AVFrame* last = m_previous ? m_previous->GetAVFrame() : nullptr;
        // Step sets both times with the first picture, so testing the end time covers both. Ten
        // seconds of video decoded in 2.5 seconds give a "speed" of 4.0, where 1.0 is real time.
        const std::int64_t covered = m_endTime != INT64_MIN ? Proc::TimeDifference(m_endTime, m_firstTime) : 0;
        return {{"pictures", std::to_string(m_pictures)},
                {"pixel_format", JsonString(last ? PixelFormatName(*last) : "none")},
                {"width", std::to_string(last ? last->width : 0)},
                {"height", std::to_string(last ? last->height : 0)},
                {"first_time_us", JsonTime(m_firstTime)},
                {"end_time_us", JsonTime(m_endTime)},
                {"repeated", std::to_string(m_repeated)},
                {"decoding_seconds", JsonReal(m_seconds)},
                {"pictures_per_second", JsonReal(m_seconds > 0 ? m_pictures / m_seconds : 0.0)},
                {"speed", JsonReal(m_seconds > 0 ? covered / 1e6 / m_seconds : 0.0)}};
    }

private:
    const OutputContext m_context;
    boost::intrusive_ptr<Proc::IStreamVideo> m_stream;
    std::unique_ptr<PngWriter> m_png;
    std::chrono::steady_clock::time_point m_began;
    double m_seconds = 0;
    long m_pictures = 0;
    long m_repeated = 0;
    std::int64_t m_firstTime = INT64_MIN;
    std::int64_t m_endTime = INT64_MIN;
    // Shares ownership of the picture, so its frame stays alive after Step returns.
    boost::intrusive_ptr<Proc::IDataVideo> m_previous;
};

}  // namespace

std::unique_ptr<StreamOutput> MakeVideoOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamVideo> stream) {
    return std::make_unique<VideoOutput>(context, std::move(stream));
}

}  // namespace Vexmor::Host::Cli
