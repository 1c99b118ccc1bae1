// avunpack decode: one stream of a file through the plug-in.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>

#include <BaseApi/Exception.h>
#include <AvGlue/AvGlue.h>
#include <Codecs/AvUnpack/decoder_ff_audio.h>
#include <Codecs/AvUnpack/decoder_ff_video.h>
#include <Codecs/CodecBase/StreamDecoderAudio.h>
#include <Codecs/CodecBase/StreamDecoderVideo.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "Commands.h"
#include "DecodeOutput.h"

namespace Vexmor::Host::Cli {

std::string FormatTime(std::int64_t microseconds) {
    if (microseconds == INT64_MIN) return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " us (%.6f s)", microseconds, microseconds / 1e6);
    return text;
}

ProgressBar::ProgressBar(std::int64_t start, std::int64_t end)
    : m_start(start), m_end(end), m_shown(isatty(STDERR_FILENO)) {}

ProgressBar::~ProgressBar() {
    if (m_shown && m_drawn) std::fputs("\r\033[K", stderr);
}

void ProgressBar::Show(std::int64_t position) {
    if (!m_shown || m_end == INT64_MIN || m_end <= m_start || position == INT64_MIN) return;
    const int percent = static_cast<int>(100 * (std::min(position, m_end) - m_start) / (m_end - m_start));
    if (percent == m_percent) return;
    m_percent = percent;
    m_drawn = true;
    const int filled = percent * 40 / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "========================================", 40 - filled, "",
                 percent);
}

namespace {

int ParseNumber(const std::string& digits, const std::string& whole) {
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno == ERANGE ||
        number < 0 || number > INT_MAX) {
        throw UsageError("bad stream number in '" + whole + "'");
    }
    return static_cast<int>(number);
}

StreamChoice ParseStreamChoice(const std::string& text) {
    if (text.size() < 2 || text[1] != ':' || (text[0] != 'v' && text[0] != 'a' && text[0] != 's')) {
        throw UsageError("--stream takes v:N, a:N or s:N (the N-th video, audio or subtitle stream, from 0), not '" +
                         text + "'");
    }
    return StreamChoice{text[0], ParseNumber(text.substr(2), text)};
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

int ParsePositive(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value <= 0 || value > INT_MAX) {
        throw UsageError("bad " + option + " '" + text + "': give a whole number above 0");
    }
    return static_cast<int>(value);
}

void ParseDisplaySize(const std::string& text, DecodeOptions& options) {
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError("bad --dvb-size '" + text + "': give WIDTHxHEIGHT, such as 1920x1080");
    options.dvbWidth = ParsePositive("--dvb-size", text.substr(0, x));
    options.dvbHeight = ParsePositive("--dvb-size", text.substr(x + 1));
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
            options.streams.push_back(ParseStreamChoice(value()));
        } else if (arg == "--seek") {
            options.seek = ParseSeekSeconds(value());
        } else if (arg == "--framemd5") {
            options.frameMd5 = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--dump-dir") {
            options.dumpDir = value();
        } else if (arg == "--wav") {
            options.wavPath = value();
        } else if (arg == "--sample-format") {
            options.sampleFormat = value();
            if (options.sampleFormat != "s16" && options.sampleFormat != "s32" && options.sampleFormat != "flt" &&
                options.sampleFormat != "dbl") {
                throw UsageError("bad --sample-format '" + options.sampleFormat + "': give s16, s32, flt or dbl");
            }
        } else if (arg == "--rate") {
            options.sampleRate = ParsePositive(arg, value());
        } else if (arg == "--channels") {
            options.channels = ParsePositive(arg, value());
        } else if (arg == "--charset") {
            options.charset = value();
        } else if (arg == "--dvb-size") {
            ParseDisplaySize(value(), options);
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

MediaType KindOfChoice(char kind) {
    switch (kind) {
    case 'a': return MEDIA_TYPE_AUDIO;
    case 's': return MEDIA_TYPE_SUBTITLE_TEXT;
    default: return MEDIA_TYPE_VIDEO;
    }
}

bool IsOfKind(const StreamInfo& info, char kind) {
    if (kind == 's') return info.type == MEDIA_TYPE_SUBTITLE_TEXT || info.type == MEDIA_TYPE_SUBTITLE_BITMAP;
    return info.type == KindOfChoice(kind);
}

const char* KindName(char kind) {
    switch (kind) {
    case 'a': return "audio";
    case 's': return "subtitle";
    default: return "video";
    }
}

// The file's stream for choice; -1 when it has none such.
int FindStream(const Demuxer& demuxer, const StreamChoice& choice) {
    int seen = 0;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        if (!IsOfKind(demuxer.GetStreamInfo(index), choice.kind)) continue;
        if (seen++ == choice.number) return static_cast<int>(index);
    }
    return -1;
}

unsigned FindAskedStream(const Demuxer& demuxer, const StreamChoice& choice) {
    const int index = FindStream(demuxer, choice);
    if (index < 0) {
        throw UsageError("the file has no " + std::string(KindName(choice.kind)) + " stream " + choice.Text());
    }
    return static_cast<unsigned>(index);
}

// What a stream's decoder refused, with the file, the stream and the codec.
[[noreturn]] void ThrowCannotDecode(const OutputContext& context, const std::exception& error) {
    std::string message = ErrorMessage(error);
    message = context.options.file + ": stream " + std::to_string(context.index) + " (" + context.choice.Text() +
              ", " + context.demuxer.GetStreamInfo(context.index).codec + "): " + message;
    throw std::runtime_error(message);
}

// The format the audio options ask for; what they leave out stays the decoder's own.
Conf::SampleInfo AskedAudioFormat(const DecodeOptions& options) {
    Conf::SampleInfo asked;
    asked.sampleRate = options.sampleRate;
    if (!options.sampleFormat.empty()) {
        asked.format = SampleFormatVexmorFromFFMPEG(av_get_sample_fmt(options.sampleFormat.c_str()));
    }
    if (options.channels > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, options.channels);
        const bool native = layout.order == AV_CHANNEL_ORDER_NATIVE;
        const std::uint64_t mask = native ? layout.u.mask : 0;
        av_channel_layout_uninit(&layout);
        if (!native) throw UsageError("--channels " + std::to_string(options.channels) + ": no channel layout known");
        asked.layout = ChannelLayoutVexmorFromFFMPEG(mask);
        asked.channels = options.channels;
    }
    return asked;
}

boost::intrusive_ptr<Proc::IStream> CreateDecodingStream(const OutputContext& context, Demuxer& demuxer) {
    boost::intrusive_ptr<Proc::IStreamRaw> parent = demuxer.GetStream(context.index);
    try {
        switch (context.choice.kind) {
        case 'a': {
            // The resampler converts to what the options ask, whatever the stream's description says.
            Proc::Codec::UniquePtr<Proc::IDecoderAudio> decoder(new Proc::Codec::DecoderFFMPEGAudio(
                Proc::CreateEffectFactory(AskedAudioFormat(context.options))));
            return Proc::Codec::StreamDecoderAudio::Create(parent, decoder);
        }
        default: {
            Proc::Codec::UniquePtr<Proc::IDecoderVideo> decoder(
                new Proc::Codec::DecoderFFMPEGVideo(Proc::CreateEffectFactory()));
            return Proc::Codec::StreamDecoderVideo::Create(parent, decoder);
        }
        }
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& error) {
        ThrowCannotDecode(context, error);
    }
}

std::unique_ptr<StreamOutput> MakeOutput(const OutputContext& context, const boost::intrusive_ptr<Proc::IStream>& stream) {
    switch (context.choice.kind) {
    case 'a': return MakeAudioOutput(context, boost::dynamic_pointer_cast<Proc::IStreamAudio>(stream));
    default: return MakeVideoOutput(context, boost::dynamic_pointer_cast<Proc::IStreamVideo>(stream));
    }
}

DemuxerOptions DemuxerOptionsOf(const DecodeOptions& options) {
    DemuxerOptions demuxerOptions;
    demuxerOptions.charsetEncoding = options.charset;
    demuxerOptions.dvbWidth = options.dvbWidth;
    demuxerOptions.dvbHeight = options.dvbHeight;
    return demuxerOptions;
}

void PrintDecodeHelp(std::ostream& out) {
    out << "avunpack decode FILE [--stream v:N|a:N|s:N] [--seek SECONDS] [--framemd5] [options of the kind]\n"
           "  Decodes one stream of FILE through the plug-in (default: the first video stream).\n"
           "  --stream v:N     the N-th video stream of the file, counted from 0; a:N for\n"
           "                   audio, s:N for subtitles\n"
           "  --seek SECONDS   seek there first; pictures and audio then start exactly at\n"
           "                   that position\n"
           "  --framemd5       print one line per item instead of the summary\n"
           "Video:\n"
           "  --framemd5 lines: time_us, duration_us, pix_fmt, width, height, md5\n"
           "                   (md5 of the planes row by row without padding, in plane order)\n"
           "  --dump-dir DIR   write every picture to DIR as picture_NNNNNN.png\n"
           "  The summary: pictures, pixel format, size, first and end time, pictures\n"
           "  repeated (same pixels as the one before), speed.\n"
           "Audio:\n"
           "  --wav OUT.wav    write the decoded stream, interleaved, as a WAV file\n"
           "  --sample-format s16|s32|flt|dbl, --rate HZ, --channels N\n"
           "                   convert to this format (default: the decoder's own)\n"
           "Subtitles:\n"
           "  --charset NAME   character encoding of text subtitles (an iconv name)\n"
           "  --dvb-size WxH   display size that DVB subtitles are scaled to\n"
           "  A progress bar is drawn on stderr when it is a terminal.\n";
}

int RunDecode(const std::vector<std::string>& args, std::ostream& out) {
    const DecodeOptions options = ParseDecodeOptions(args);
    auto demuxer = Demuxer::Open(options.file, DemuxerOptionsOf(options));

    StreamChoice choice = options.streams.empty() ? StreamChoice{} : options.streams.front();
    unsigned index = 0;
    if (options.streams.empty()) {
        const int found = FindStream(*demuxer, choice);
        if (found < 0) throw std::runtime_error(options.file + ": the file has no video stream");
        index = static_cast<unsigned>(found);
    } else {
        index = FindAskedStream(*demuxer, choice);
    }

    OutputContext context{options, *demuxer, index, choice, std::nullopt, out};
    boost::intrusive_ptr<Proc::IStream> stream = CreateDecodingStream(context, *demuxer);
    const std::int64_t start = options.seek.value_or(0);
    if (options.seek) {
        stream->Seek(start, nullptr);
        context.seekComplete = stream->CompleteSeek();
    }
    std::unique_ptr<StreamOutput> output = MakeOutput(context, stream);
    if (options.frameMd5) {
        out << "#file: " << options.file << "\n#stream: " << index << " (" << choice.Text() << ")\n"
            << "#seek: " << start << " us, complete: " << (context.seekComplete.value_or(true) ? "yes" : "no") << "\n"
            << "#" << output->FrameMd5Columns() << std::endl;
    }

    ProgressBar progress(start, stream->GetDuration());
    while (output->Step()) {
        if (progress.IsShown()) progress.Show(stream->GetPosition());
    }
    output->CheckDecoded();
    if (options.frameMd5) return 0;
    out << "file:            " << options.file << "\n";
    output->PrintSummary(out);
    return 0;
}

}  // namespace

const Command& DecodeCommand() {
    static const Command command{"decode", "decode a stream of a file through the plug-in", &RunDecode,
                                 &PrintDecodeHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
