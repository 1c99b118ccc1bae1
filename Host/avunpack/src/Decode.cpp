
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <AvGlue/AvGlue.h>
#include <AvGlue/Owned.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoderVideo.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>

#include "Commands.h"
#include "PictureHash.h"

namespace Vexmor::Host::Cli {
namespace {

struct DecodeOptions {
    std::string file;
    int videoIndex = 0;  // n-th video stream of the file
    std::optional<std::int64_t> seek;  // microseconds
    bool frameMd5 = false;
    std::string dumpDir;
};

int ParseVideoSpecifier(const std::string& text) {
    if (text.rfind("v:", 0) != 0 || text.size() == 2) {
        throw UsageError("--stream takes v:N (the N-th video stream, from 0), not '" + text + "'");
    }
    const char* digits = text.c_str() + 2;
    char* end = nullptr;
    errno = 0;
    const long index = std::strtol(digits, &end, 10);
    if (*end != '\0' || errno == ERANGE || index < 0 || index > INT_MAX || !std::isdigit(*digits)) {
        throw UsageError("bad stream number in '" + text + "'");
    }
    return static_cast<int>(index);
}

// Seconds as microseconds, for a position that fits the timeline.
std::int64_t ParseSeekSeconds(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text.c_str(), &end);
    constexpr double LATEST = static_cast<double>(INT64_MAX / 1'000'000 - 1);
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) || seconds < 0 ||
        seconds > LATEST) {
        throw UsageError("bad --seek '" + text + "': give a position in seconds, such as 12.5");
    }
    return static_cast<std::int64_t>(std::llround(seconds * 1e6));
}

DecodeOptions ParseDecodeOptions(const std::vector<std::string>& args) {
    DecodeOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--stream") {
            options.videoIndex = ParseVideoSpecifier(value());
        } else if (arg == "--seek") {
            options.seek = ParseSeekSeconds(value());
        } else if (arg == "--framemd5") {
            options.frameMd5 = true;
        } else if (arg == "--dump-dir") {
            options.dumpDir = value();
        } else if (!arg.empty() && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else if (options.file.empty()) {
            options.file = arg;
        } else {
            throw UsageError("one file only, got '" + options.file + "' and '" + arg + "'");
        }
    }
    if (options.file.empty()) throw UsageError("decode needs a FILE");
    return options;
}

unsigned FindVideoStream(const Demuxer& demuxer, int videoIndex) {
    int seen = 0;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        if (demuxer.GetStreamInfo(index).type != MEDIA_TYPE_VIDEO) continue;
        if (seen++ == videoIndex) return index;
    }
    throw UsageError("the file has no video stream v:" + std::to_string(videoIndex));
}

// Writes pictures as PNG files, converting them to RGB first.
class PngWriter {
public:
    explicit PngWriter(std::filesystem::path directory) : m_directory(std::move(directory)) {
        std::filesystem::create_directories(m_directory);
    }

    void Write(const AVFrame& picture, long number) {
        const AVFrame& rgb = ToRgb(picture);
        Reopen(rgb.width, rgb.height);
        OwnedPacket packet(av_packet_alloc());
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
        m_rgb.reset(av_frame_alloc());
        m_rgb->format = AV_PIX_FMT_RGB24;
        m_rgb->width = picture.width;
        m_rgb->height = picture.height;
        if (av_frame_get_buffer(m_rgb.get(), 0) < 0) throw std::bad_alloc();
        m_sws.reset(sws_getCachedContext(m_sws.release(), picture.width, picture.height,
                                         static_cast<AVPixelFormat>(picture.format), picture.width, picture.height,
                                         AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
        if (!m_sws) throw std::runtime_error("cannot convert pictures to RGB for PNG");
        sws_scale(m_sws.get(), picture.data, picture.linesize, 0, picture.height, m_rgb->data, m_rgb->linesize);
        return *m_rgb;
    }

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
    OwnedCodecContext m_encoder;
    OwnedSwsContext m_sws;
    OwnedFrame m_rgb;
};

class ProgressBar {
public:
    ProgressBar(std::int64_t start, std::int64_t end) : m_start(start), m_end(end), m_shown(isatty(STDERR_FILENO)) {}
    ~ProgressBar() {
        if (m_shown && m_drawn) std::fputs("\r\033[K", stderr);
    }

    void Show(std::int64_t position) {
        if (!m_shown || m_end == INT64_MIN || m_end <= m_start) return;
        const int percent = static_cast<int>(100 * (std::min(position, m_end) - m_start) / (m_end - m_start));
        if (percent == m_percent) return;
        m_percent = percent;
        m_drawn = true;
        const int filled = percent * 40 / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "========================================", 40 - filled, "",
                     percent);
    }

private:
    std::int64_t m_start;
    std::int64_t m_end;
    bool m_shown;
    bool m_drawn = false;
    int m_percent = -1;
};

const char* PixelFormatName(const AVFrame& frame) {
    const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame.format));
    return name ? name : "none";
}

std::string FormatTime(std::int64_t microseconds) {
    if (microseconds == INT64_MIN) return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " us (%.6f s)", microseconds, microseconds / 1e6);
    return text;
}

void PrintDecodeHelp(std::ostream& out) {
    out << "avunpack decode FILE [--stream v:N] [--seek SECONDS] [--framemd5] [--dump-dir DIR]\n"
           "  Decodes one video stream of FILE through the plug-in.\n"
           "  --stream v:N     the N-th video stream of the file, counted from 0 (default v:0)\n"
           "  --seek SECONDS   seek there first; pictures then start exactly at that position\n"
           "  --framemd5       print one line per picture instead of the summary:\n"
           "                   time_us, duration_us, pix_fmt, width, height, md5\n"
           "                   (md5 of the planes row by row without padding, in plane order)\n"
           "  --dump-dir DIR   write every picture to DIR as picture_NNNNNN.png\n"
           "  Without --framemd5 a summary is printed: pictures, pixel format, size, first\n"
           "  and end time, pictures repeated (same pixels as the one before), speed.\n"
           "  A progress bar is drawn on stderr when it is a terminal.\n";
}

int RunDecode(const std::vector<std::string>& args, std::ostream& out) {
    const DecodeOptions options = ParseDecodeOptions(args);
    auto demuxer = Demuxer::Open(options.file);
    const unsigned index = FindVideoStream(*demuxer, options.videoIndex);

    Proc::Codec::UniquePtr<Proc::IDecoderVideo> decoder(
        new Proc::Codec::DecoderFFMPEGVideo(Proc::CreateEffectFactory()));
    boost::intrusive_ptr<Proc::IStreamVideo> stream =
        Proc::Codec::StreamDecoderVideo::Create(demuxer->GetStream(index), decoder);

    std::int64_t start = 0;
    std::optional<bool> seekComplete;
    if (options.seek) {
        start = *options.seek;
        stream->Seek(start, nullptr);
        seekComplete = stream->CompleteSeek();
    }
    std::unique_ptr<PngWriter> png;
    if (!options.dumpDir.empty()) png = std::make_unique<PngWriter>(options.dumpDir);

    if (options.frameMd5) {
        out << "#file: " << options.file << "\n#stream: " << index << " (v:" << options.videoIndex << ")\n"
            << "#seek: " << start << " us, complete: " << (seekComplete.value_or(true) ? "yes" : "no") << "\n"
            << "#time_us, duration_us, pix_fmt, width, height, md5\n";
    }

    ProgressBar progress(start, stream->GetDuration());
    const auto began = std::chrono::steady_clock::now();
    long pictures = 0, repeated = 0;
    std::int64_t firstTime = INT64_MIN, endTime = INT64_MIN;
    boost::intrusive_ptr<Proc::IDataVideo> previous;
    while (auto picture = stream->ReadVideo()) {
        const AVFrame& frame = *picture->GetAVFrame();
        if (pictures == 0) firstTime = picture->GetTime();
        endTime = picture->GetTime() + picture->GetDuration();
        if (options.frameMd5) {
            out << picture->GetTime() << ", " << picture->GetDuration() << ", " << PixelFormatName(frame) << ", "
                << frame.width << ", " << frame.height << ", " << PictureMd5(frame) << "\n";
        } else if (previous && SamePixels(*previous->GetAVFrame(), frame)) {
            ++repeated;
        }
        if (png) png->Write(frame, pictures);
        previous = picture;
        ++pictures;
        progress.Show(endTime);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (options.frameMd5) return 0;

    const AVFrame* last = previous ? previous->GetAVFrame() : nullptr;
    out << "file:            " << options.file << "\n"
        << "stream:          " << index << " (v:" << options.videoIndex << "), "
        << stream->GetFormatCodec()->GetCodecID() << "\n";
    if (seekComplete) {
        out << "seek:            " << FormatTime(start) << ", complete: " << (*seekComplete ? "yes" : "no") << "\n";
    }
    char speed[64];
    std::snprintf(speed, sizeof speed, "%.1f pictures/s (%.3f s)", seconds > 0 ? pictures / seconds : 0.0, seconds);
    out << "pictures:        " << pictures << "\n"
        << "pixel format:    " << (last ? PixelFormatName(*last) : "none") << "\n"
        << "size:            " << (last ? last->width : 0) << "x" << (last ? last->height : 0) << "\n"
        << "first time:      " << FormatTime(firstTime) << "\n"
        << "end time:        " << FormatTime(endTime) << "\n"
        << "repeated:        " << repeated << "\n"
        << "decoding speed:  " << speed << "\n";
    return 0;
}

}  // namespace

const Command& DecodeCommand() {
    static const Command command{"decode", "decode one video stream through the plug-in", &RunDecode,
                                 &PrintDecodeHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
