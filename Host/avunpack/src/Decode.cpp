// avunpack decode: streams of a file through the plug-in module, read
// interleaved by time as a player reads them.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <boost/intrusive_ptr.hpp>

#include <BaseApi/Exception.h>
#include <AvGlue/AvGlue.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "Commands.h"
#include "DecodeOutput.h"
#include "DecodeReport.h"

namespace Vexmor::Host::Cli {

using Host::DecoderRegistry;
using Host::PluginModule;
using Host::PluginModuleFileName;

std::string FormatTime(std::int64_t microseconds) {
    if (microseconds == INT64_MIN) return "none";
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 " us (%.6f s)", microseconds, microseconds / 1e6);
    return text;
}

void PrintStreamHeading(std::ostream& out, const OutputContext& context, const std::string& codecId) {
    out << "stream:          " << context.index << " (" << context.choice.Text() << "), " << codecId << "\n";
    if (context.seekComplete) {
        out << "seek:            " << FormatTime(*context.options.seek)
            << ", complete: " << (*context.seekComplete ? "yes" : "no") << "\n";
    }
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

// "v:0,a:1" as its items; an empty item stays, for the parser to refuse.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1) {
        items.push_back(text.substr(start, comma - start));
    }
    items.push_back(text.substr(start));
    return items;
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
            for (const std::string& item : SplitList(value())) options.streams.push_back(ParseStreamChoice(item));
        } else if (arg == "--module") {
            options.modulePath = value();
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

// The decoding stream for the context's stream, made by the factory that the
// module registered for its kind and codec.
boost::intrusive_ptr<Proc::IStream> CreateDecodingStream(const OutputContext& context,
                                                         const boost::intrusive_ptr<Proc::IStreamRaw>& parent,
                                                         const DecoderRegistry& registry) {
    try {
        // The resampler converts to what the options ask, whatever the stream's description says.
        const auto effects = context.choice.kind == 'a' ? Proc::CreateEffectFactory(AskedAudioFormat(context.options))
                                                        : Proc::CreateEffectFactory();
        return registry.CreateDecoder(parent, effects);
    } catch (const UsageError&) {
        throw;
    } catch (const Host::ModuleFault&) {
        throw;
    } catch (const std::exception& error) {
        ThrowCannotDecode(context, error);
    }
}

std::unique_ptr<StreamOutput> MakeOutput(const OutputContext& context, const boost::intrusive_ptr<Proc::IStream>& stream) {
    switch (context.choice.kind) {
    case 'a': return MakeAudioOutput(context, boost::dynamic_pointer_cast<Proc::IStreamAudio>(stream));
    case 's': return MakeSubtitleOutput(context, boost::dynamic_pointer_cast<Proc::IStreamSubtitle>(stream));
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
    out << "avunpack decode FILE [--stream LIST] [--seek SECONDS] [--framemd5] [--json] [--module PATH]\n"
           "                [options of the kinds]\n"
           "  Decodes streams of FILE through the plug-in module, read together and\n"
           "  interleaved by time as a player reads them (default: every video, audio and\n"
           "  subtitle stream that the plug-in decodes).\n"
           "  --stream LIST    the streams to decode: v:N is the N-th video stream of the\n"
           "                   file, counted from 0, a:N audio, s:N subtitles; a list\n"
           "                   such as v:0,a:1,s:0, and --stream may be repeated\n"
           "  --seek SECONDS   seek there first; pictures and audio then start exactly at\n"
           "                   that position\n"
           "  --framemd5       print one line per item instead of the summary; with more\n"
           "                   than one stream each line starts with the stream's index\n"
           "  --json           print the summary as JSON\n"
           "  --module PATH    the plug-in module to load (default: " << PluginModuleFileName()
        << " next to\n"
           "                   the program)\n"
           "  The summary, per stream: what the output of its kind tells, then the\n"
           "  timeline report: what the plug-in did to the stream's timeline (copies of a\n"
           "  late first item, pictures repeated up to the end, pictures and samples\n"
           "  dropped before or after the decoding window, silence inserted; each with\n"
           "  its count and duration) and the packets the demuxer dropped.\n"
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
           "  --framemd5 lines: time_us, dur_us, text, \"plain text\" (a JSON string, markup\n"
           "                   removed), or time_us, dur_us, bitmap, WxH, x:y:w:h[ ...], md5\n"
           "                   (md5 of the item drawn as RGBA on a transparent WxH canvas)\n"
           "  --dump-dir DIR   write every bitmap item to DIR as subtitle_NNNNNN.png\n"
           "  The summary: items, text and bitmap items, first and last time.\n"
           "  A progress bar is drawn on stderr when it is a terminal.\n";
}

// The plug-in module next to the program.
std::string DefaultModulePath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return PluginModuleFileName();
    return (program.parent_path() / PluginModuleFileName()).string();
}

// One stream being decoded: its context, its decoding stream and its output.
struct Decoding {
    OutputContext context;
    boost::intrusive_ptr<Proc::IStream> stream;
    std::unique_ptr<std::ostream> lines;  // its --framemd5 lines, when several streams share the output
    std::unique_ptr<StreamOutput> output;
};

StreamChoice ChoiceOf(const Demuxer& demuxer, unsigned index) {
    const StreamInfo info = demuxer.GetStreamInfo(index);
    StreamChoice choice;
    choice.kind = info.type == MEDIA_TYPE_AUDIO ? 'a' : info.type == MEDIA_TYPE_VIDEO ? 'v' : 's';
    for (unsigned other = 0; other < index; ++other) {
        if (IsOfKind(demuxer.GetStreamInfo(other), choice.kind)) ++choice.number;
    }
    return choice;
}

bool IsMedia(const StreamInfo& info) {
    return IsOfKind(info, 'v') || IsOfKind(info, 'a') || IsOfKind(info, 's');
}

// The streams asked for, in the order asked; each once.
std::vector<unsigned> AskedStreams(const DecodeOptions& options, const Demuxer& demuxer) {
    std::vector<unsigned> indexes;
    for (const StreamChoice& choice : options.streams) {
        const unsigned index = FindAskedStream(demuxer, choice);
        for (const unsigned seen : indexes) {
            if (seen == index) throw UsageError("stream " + choice.Text() + " is asked for twice");
        }
        indexes.push_back(index);
    }
    return indexes;
}

// Without --stream: every video, audio and subtitle stream that the plug-in
// can decode; the others are named on stderr and left out.
std::vector<Decoding> CreateEveryDecoding(const DecodeOptions& options, Demuxer& demuxer,
                                          const DecoderRegistry& registry, std::ostream& out) {
    std::vector<Decoding> decodings;
    std::string firstFailure;
    bool anyMedia = false;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        if (!IsMedia(demuxer.GetStreamInfo(index))) continue;
        anyMedia = true;
        OutputContext context{options, demuxer, index, ChoiceOf(demuxer, index), std::nullopt, out};
        try {
            decodings.push_back(Decoding{context, CreateDecodingStream(context, demuxer.GetStream(index), registry),
                                         nullptr, nullptr});
        } catch (const UsageError&) {
            throw;
        } catch (const Host::ModuleFault&) {
            throw;
        } catch (const std::exception& error) {
            std::cerr << "avunpack decode: skipped " << error.what() << "\n";
            if (firstFailure.empty()) firstFailure = error.what();
        }
    }
    if (!anyMedia) throw std::runtime_error(options.file + ": the file has no video, audio or subtitle stream");
    if (decodings.empty()) throw std::runtime_error(firstFailure);
    return decodings;
}

std::vector<Decoding> CreateAskedDecodings(const DecodeOptions& options, Demuxer& demuxer,
                                           const DecoderRegistry& registry, std::ostream& out) {
    std::vector<Decoding> decodings;
    for (const unsigned index : AskedStreams(options, demuxer)) {
        OutputContext context{options, demuxer, index, ChoiceOf(demuxer, index), std::nullopt, out};
        decodings.push_back(
            Decoding{context, CreateDecodingStream(context, demuxer.GetStream(index), registry), nullptr, nullptr});
    }
    return decodings;
}

// Each output of a file option writes one file: one stream of its kind only.
void CheckOneStreamPerFile(const DecodeOptions& options, const std::vector<Decoding>& decodings) {
    const auto count = [&](char kind) {
        return std::count_if(decodings.begin(), decodings.end(),
                             [kind](const Decoding& decoding) { return decoding.context.choice.kind == kind; });
    };
    if (!options.wavPath.empty() && count('a') > 1) {
        throw UsageError("--wav writes one audio stream: choose it with --stream a:N");
    }
    if (!options.dumpDir.empty() && count('v') > 1) {
        throw UsageError("--dump-dir writes one video stream: choose it with --stream v:N");
    }
}

// Every stream is asked to seek before any completes: the streams share one
// demuxer, which seeks the file once.
void SeekAll(std::vector<Decoding>& decodings, std::int64_t position) {
    for (Decoding& decoding : decodings) decoding.stream->Seek(position, nullptr);
    for (Decoding& decoding : decodings) decoding.context.seekComplete = decoding.stream->CompleteSeek();
}

void PrintFrameMd5Header(std::ostream& out, const DecodeOptions& options, const std::vector<Decoding>& decodings,
                         std::int64_t start) {
    out << "#file: " << options.file << "\n";
    if (decodings.size() == 1) {
        const Decoding& only = decodings.front();
        out << "#stream: " << only.context.index << " (" << only.context.choice.Text() << ")\n"
            << "#seek: " << start << " us, complete: " << (only.context.seekComplete.value_or(true) ? "yes" : "no")
            << "\n"
            << "#" << only.output->FrameMd5Columns() << std::endl;
        return;
    }
    out << "#seek: " << start << " us\n";
    for (const Decoding& decoding : decodings) {
        out << "#stream " << decoding.context.index << ": " << decoding.context.choice.Text()
            << ", complete: " << (decoding.context.seekComplete.value_or(true) ? "yes" : "no") << "\n";
    }
    for (const Decoding& decoding : decodings) {
        out << "#columns " << decoding.context.index << ": index, " << decoding.output->FrameMd5Columns() << "\n";
    }
    out.flush();
}

// Whether the demuxer holds packets of the stream that it has not read yet.
bool HasPacketsQueued(Proc::IStream& stream) {
    const Core::Property statistic = stream.GetStatistic();
    return statistic.ChildExists("Packets queued") && statistic["Packets queued"].GetInt64() > 0;
}

// As a player reads: always the stream whose next item starts first. A
// stream at its end has no position and is taken out at its next step.
// Subtitles are sparse: asking where the next one starts would make the
// demuxer read ahead to it, piling up (and at its limits dropping) the
// packets of the other streams. So a subtitle stream is asked only once the
// demuxer has come to a packet of it, or when nothing else is left.
void ReadInterleaved(std::vector<Decoding>& decodings, ProgressBar& progress) {
    struct Reader {
        Decoding* decoding;
        bool sparse;
        bool positionKnown = false;
    };
    std::vector<Reader> active;
    for (Decoding& decoding : decodings) active.push_back(Reader{&decoding, decoding.context.choice.kind == 's'});
    while (!active.empty()) {
        bool anyDense = false;
        for (const Reader& reader : active) anyDense = anyDense || !reader.sparse;
        std::size_t next = active.size();
        std::int64_t earliest = INT64_MAX;
        for (std::size_t i = 0; i < active.size(); ++i) {
            Reader& reader = active[i];
            if (reader.sparse && anyDense && !reader.positionKnown && !HasPacketsQueued(*reader.decoding->stream)) {
                continue;
            }
            const std::int64_t position = reader.decoding->output->Position();
            reader.positionKnown = true;
            if (next == active.size() || position < earliest) {
                earliest = position;
                next = i;
            }
        }
        Reader& chosen = active[next];
        chosen.positionKnown = false;
        if (!chosen.decoding->output->Step()) {
            active.erase(active.begin() + static_cast<std::ptrdiff_t>(next));
            continue;
        }
        if (progress.IsShown()) progress.Show(earliest);
    }
}

std::int64_t LongestDuration(const std::vector<Decoding>& decodings) {
    std::int64_t longest = INT64_MIN;
    for (const Decoding& decoding : decodings) longest = std::max(longest, decoding.stream->GetDuration());
    return longest;
}

StreamReport ReportOf(Decoding& decoding) {
    StreamReport report;
    report.index = decoding.context.index;
    report.choice = decoding.context.choice;
    report.codec = decoding.context.demuxer.GetStreamInfo(decoding.context.index).codec;
    report.seekComplete = decoding.context.seekComplete;
    std::ostringstream summary;
    decoding.output->PrintSummary(summary);
    report.summary = summary.str();
    report.statistic = decoding.stream->GetStatistic();
    return report;
}

int RunDecode(const std::vector<std::string>& args, std::ostream& out) {
    const DecodeOptions options = ParseDecodeOptions(args);
    const std::unique_ptr<PluginModule> module =
        PluginModule::Load(options.modulePath.empty() ? DefaultModulePath() : options.modulePath);
    DecoderRegistry registry;
    registry.Add(*module);
    auto demuxer = Demuxer::Open(options.file, DemuxerOptionsOf(options));

    std::vector<Decoding> decodings = options.streams.empty()
                                          ? CreateEveryDecoding(options, *demuxer, registry, out)
                                          : CreateAskedDecodings(options, *demuxer, registry, out);
    CheckOneStreamPerFile(options, decodings);
    const std::int64_t start = options.seek.value_or(0);
    if (options.seek) SeekAll(decodings, start);
    const bool several = decodings.size() > 1;
    for (Decoding& decoding : decodings) {
        if (several && options.frameMd5) {
            decoding.lines = std::make_unique<LinePrefixStream>(out, std::to_string(decoding.context.index) + ", ");
        }
        OutputContext context{decoding.context.options, decoding.context.demuxer, decoding.context.index,
                              decoding.context.choice,  decoding.context.seekComplete,
                              decoding.lines ? *decoding.lines : out};
        decoding.output = MakeOutput(context, decoding.stream);
    }
    if (options.frameMd5) PrintFrameMd5Header(out, options, decodings, start);

    ProgressBar progress(start, LongestDuration(decodings));
    ReadInterleaved(decodings, progress);
    for (const Decoding& decoding : decodings) decoding.output->CheckDecoded();
    if (options.frameMd5) return 0;

    std::vector<StreamReport> reports;
    for (Decoding& decoding : decodings) reports.push_back(ReportOf(decoding));
    if (options.json) {
        PrintJsonReport(out, options, reports);
        return 0;
    }
    out << "file:            " << options.file << "\n";
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (i > 0) out << "\n";
        out << reports[i].summary;
        PrintTimeline(out, reports[i].statistic);
    }
    return 0;
}

}  // namespace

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

const Command& DecodeCommand() {
    static const Command command{"decode", "decode the streams of a file through the plug-in", &RunDecode,
                                 &PrintDecodeHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
