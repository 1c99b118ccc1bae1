// The options of `avunpack decode`: how they are read and documented, and
// what they mean for the items (the span) and the audio format.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <AvGlue/AvGlue.h>
#include <DataApi/TimeArithmetic.h>
#include <PluginHost/PluginModule.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include "Commands.h"
#include "DecodeOutput.h"

namespace Vexmor::Host::Cli {

// A run without --seek counts its span from 0, so the end is measured from the asked position, not
// from the first item found. With --seek 10 and -t 2.5 the end is 12,500,000. INT64_MIN stands for
// "no span", and the two functions below test for it before they compare anything.
std::int64_t SpanEnd(const DecodeOptions& options) {
    if (!options.span) return INT64_MIN;
    const std::int64_t start = options.seek.value_or(0);
    return Proc::TimeAfter(start, *options.span);
}

// The span is half-open: an item that starts exactly at the end is already past it. An item
// without a known time is never past, and without a span nothing is.
bool IsPastSpan(const DecodeOptions& options, std::int64_t time) {
    const std::int64_t end = SpanEnd(options);
    return end != INT64_MIN && time != INT64_MIN && time >= end;
}

// Only an item that starts inside the span is cut. With the end at 12,500,000, an item at
// 12,480,000 lasting 40,000 keeps 20,000. An item at or after the end comes back with its full
// duration, so this function does not tell a caller to drop it; IsPastSpan does. The early return
// also keeps the INT64_MIN markers out of the subtraction.
std::int64_t DurationInSpan(const DecodeOptions& options, std::int64_t time, std::int64_t duration) {
    const std::int64_t end = SpanEnd(options);
    if (end == INT64_MIN || time == INT64_MIN || duration == INT64_MIN || time >= end) return duration;
    return std::min(duration, Proc::TimeDifference(end, time));
}

namespace {

// Takes the digits to convert and, apart from them, the whole item as typed, which serves only the
// error message.
int ParseNumber(const std::string& digits, const std::string& whole) {
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would
    // make a good number look bad.
    errno = 0;
    const long number = std::strtol(digits.c_str(), &end, 10);
    // strtol by itself skips leading blanks and takes a sign, so the first character must be a
    // digit. The test of *end refuses trailing text such as "1x". The INT_MAX test matters where
    // long is wider than int; where it is not, ERANGE catches the overflow.
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' || errno == ERANGE ||
        number < 0 || number > INT_MAX) {
        throw UsageError("bad stream number in '" + whole + "'");
    }
    return static_cast<int>(number);
}

// The test for empty text is needed because all_of holds for an empty range. Comparing with '0'
// and '9' keeps the result independent of the locale.
bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2" becomes BY_INDEX with 2, and "a:1" becomes kind 'a' with 1. Bare digits are tried first, as
// they have no colon for the second test to find.
StreamChoice ParseStreamChoice(const std::string& text) {
    if (IsDigits(text)) return StreamChoice{StreamChoice::BY_INDEX, ParseNumber(text, text)};
    // The size is tested first so that text[1] exists. An empty list item, as in "v:0,,a:1", ends
    // here too.
    if (text.size() < 2 || text[1] != ':' || (text[0] != 'v' && text[0] != 'a' && text[0] != 's')) {
        throw UsageError("--stream takes v:N, a:N or s:N (the N-th video, audio or subtitle stream, from 0) or the "
                         "stream's index N in the file, not '" + text + "'");
    }
    // For "v:" the rest is empty, which ParseNumber refuses.
    return StreamChoice{text[0], ParseNumber(text.substr(2), text)};
}

// "v:0,a:1" as its items; an empty item stays, for the parser to refuse.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1) {
        items.push_back(text.substr(start, at - start));
    }
    // The tail after the last separator is added even when it is empty, so the result has at least
    // one item, also for empty text. ParseTime relies on that when it calls back().
    items.push_back(text.substr(start));
    return items;
}

// Seconds, such as 12.5, or [HH:]MM:SS[.mmm], as microseconds that fit the
// timeline; nullopt for other text.
std::optional<std::int64_t> ParseTime(const std::string& text) {
    // Works from the largest unit down. "1:02:03.5" gives whole = 1, then 1 * 60 + 2 = 62, then
    // total = 62 * 60 + 3.5 = 3723.5 seconds, returned as 3,723,500,000.
    std::vector<std::string> parts = SplitOn(text, ':');
    if (parts.size() > 3) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const std::string& last = parts.back();
    const double seconds = std::strtod(last.c_str(), &end);
    // strtod also accepts "inf" and "nan", which errno does not report, hence isfinite. NaN would
    // slip through the comparisons below, since each of them is false for it.
    if (last.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(seconds) || seconds < 0) return std::nullopt;
    // After a colon the seconds must stay below 60 and begin with a digit, so "1:+5" and "1:75"
    // are refused. Without a colon 75 is a plain count of seconds and passes.
    if (parts.size() > 1 && (seconds >= 60 || !std::isdigit(static_cast<unsigned char>(last[0])))) return std::nullopt;
    double whole = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        // A field of at most 12 digits is held exactly by a double and cannot make stod throw for
        // its range.
        if (!IsDigits(parts[i]) || parts[i].size() > 12) return std::nullopt;
        const double value = std::stod(parts[i]);
        // The first field has no upper limit here, so "90:00" is ninety minutes. A field between
        // two others must be below 60.
        if (i > 0 && value >= 60) return std::nullopt;
        whole = whole * 60 + value;
    }
    const double total = whole * 60 + seconds;
    // This is 9,223,372,036,853 seconds, one less than the whole seconds that fit in 64 bits of
    // microseconds. The spare second covers the fraction and the rounding of doubles, so that
    // llround below stays in range.
    constexpr double LATEST = static_cast<double>(INT64_MAX / 1'000'000 - 1);
    if (total > LATEST) return std::nullopt;
    // Rounds to the nearest microsecond; a plain cast would lose one whenever the product falls
    // just below a whole number.
    return static_cast<std::int64_t>(std::llround(total * 1e6));
}

// Position 0 is accepted and differs from no --seek at all, because options.seek then holds a
// value.
std::int64_t ParseSeek(const std::string& text) {
    const std::optional<std::int64_t> position = ParseTime(text);
    if (!position) {
        throw UsageError("bad --seek '" + text + "': give a position in seconds, such as 12.5, or as HH:MM:SS.mmm");
    }
    return *position;
}

// The test runs on the rounded result, so 0.0000001 is refused as well: it is above 0 as typed but
// becomes 0 microseconds. The option's name is passed in because the message repeats the spelling
// used, -t or --duration.
std::int64_t ParseSpan(const std::string& option, const std::string& text) {
    const std::optional<std::int64_t> span = ParseTime(text);
    if (!span || *span <= 0) {
        throw UsageError("bad " + option + " '" + text + "': give a span above 0 in seconds, such as 2.5, or as " +
                         "HH:MM:SS.mmm");
    }
    return *span;
}

// Zero is refused because a rate or channel count of 0 in DecodeOptions already means the
// decoder's own. A unit after the number, as in "48000Hz", leaves *end at 'H' and is refused too.
int ParsePositive(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value <= 0 || value > INT_MAX) {
        throw UsageError("bad " + option + " '" + text + "': give a whole number above 0");
    }
    return static_cast<int>(value);
}

// Splits at the first 'x'. A second one stays in the height, so "1920x1080x2" fails in
// ParsePositive, as does an empty side.
void ParseDisplaySize(const std::string& text, DecodeOptions& options) {
    const auto x = text.find('x');
    if (x == std::string::npos) throw UsageError("bad --dvb-size '" + text + "': give WIDTHxHEIGHT, such as 1920x1080");
    options.dvbWidth = ParsePositive("--dvb-size", text.substr(0, x));
    options.dvbHeight = ParsePositive("--dvb-size", text.substr(x + 1));
}

// An empty options.file is the sign that no file has been named yet.
void AddFile(DecodeOptions& options, const std::string& file) {
    if (!options.file.empty()) throw UsageError("one file only, got '" + options.file + "' and '" + file + "'");
    options.file = file;
}

// Names must match exactly, and only packed formats are listed, so a planar name such as "fltp" is
// refused here and does not reach AskedAudioFormat.
void CheckSampleFormat(const std::string& format) {
    if (format != "s16" && format != "s32" && format != "flt" && format != "dbl") {
        throw UsageError("bad --sample-format '" + format + "': give s16, s32, flt or dbl");
    }
}

// Options as "--name value" or "--name=value"; "--" ends them.
}  // namespace

// Goes through the arguments once, from left to right. A repeated option overwrites its earlier
// value, except --stream, which adds to the list, and a second file, which is an error. Checks
// that concern several options wait until the loop has ended.
DecodeOptions ParseDecodeOptions(const std::vector<std::string>& args) {
    DecodeOptions options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& whole = args[i];
        if (!optionsEnded && whole == "--") {
            optionsEnded = true;
            continue;
        }
        // A lone "-" is too short for an option and counts as a file name. After "--" so does any
        // argument, whatever it starts with.
        if (optionsEnded || whole.size() < 2 || whole[0] != '-') {
            AddFile(options, whole);
            continue;
        }
        // Only names with two dashes are split, at the first '=', so a value may contain '='
        // itself. "-t=5" stays whole and ends as an unknown option.
        const std::size_t equals = whole.rfind("--", 0) == 0 ? whole.find('=') : std::string::npos;
        const std::string arg = whole.substr(0, equals);
        std::optional<std::string> attached;
        if (equals != std::string::npos) attached = whole.substr(equals + 1);
        auto value = [&]() -> std::string {
            // Taking the attached value also empties it. Whatever is still attached after the
            // chain of options was therefore not wanted by the option, which the check at the end
            // of the loop body uses.
            if (attached) return *std::exchange(attached, std::nullopt);
            if (i + 1 >= args.size()) throw UsageError(arg + " needs a value");
            // Moves the loop's own index, so the value is not read again as an option or a file.
            // The next argument is taken even when it starts with a dash: "--wav --json" names an
            // output "--json". Call value() once per option.
            return args[++i];
        };
        if (arg == "--stream") {
            for (const std::string& item : SplitOn(value(), ',')) options.streams.push_back(ParseStreamChoice(item));
        } else if (arg == "--module") {
            options.modulePath = value();
        } else if (arg == "--seek") {
            options.seek = ParseSeek(value());
        } else if (arg == "-t" || arg == "--duration") {
            options.span = ParseSpan(arg, value());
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
            CheckSampleFormat(options.sampleFormat);
        } else if (arg == "--rate") {
            options.sampleRate = ParsePositive(arg, value());
        } else if (arg == "--channels") {
            options.channels = ParsePositive(arg, value());
        } else if (arg == "--charset") {
            options.charset = value();
        } else if (arg == "--dvb-size") {
            ParseDisplaySize(value(), options);
        } else {
            throw UsageError("unknown option '" + whole + "'");
        }
        // "--json=1" arrives here with "1" still attached.
        if (attached) throw UsageError(arg + " takes no value, not '" + whole + "'");
    }
    if (options.file.empty()) throw UsageError("decode needs a FILE");
    if (options.json && options.frameMd5) {
        throw UsageError("--json and --framemd5 both print on standard output: choose one");
    }
    return options;
}

// Nothing ties this text to ParseDecodeOptions, so an option added, renamed or given another
// default there must be changed here by hand. Only the module's file name is filled in at run
// time.
void PrintDecodeHelp(std::ostream& out) {
    out << "avunpack decode FILE [--stream LIST] [--seek POSITION] [-t SPAN] [--framemd5 | --json]\n"
           "                [--module PATH] [options of the kinds]\n"
           "  Decodes streams of FILE through the plug-in module, read together and\n"
           "  interleaved by time as a player reads them (default: every video, audio and\n"
           "  subtitle stream that the plug-in decodes).\n"
           "  --stream LIST    the streams to decode: v:N is the N-th video stream of the\n"
           "                   file, counted from 0, a:N audio, s:N subtitles, N alone the\n"
           "                   stream's index in the file (as probe lists it); a list\n"
           "                   such as v:0,a:1,s:0, and --stream may be repeated\n"
           "  --seek POSITION  seek there first (seconds such as 12.5, or [HH:]MM:SS.mmm);\n"
           "                   pictures and audio then start exactly at that position\n"
           "  -t, --duration SPAN\n"
           "                   decode only SPAN (seconds or [HH:]MM:SS.mmm) from the\n"
           "                   position; the last item is cut where the span ends\n"
           "  --framemd5       print one line per item instead of the summary; with more\n"
           "                   than one stream each line starts with the stream's index\n"
           "  --json           print the summary as one JSON document, also when a\n"
           "                   stream or the run fails: every stream with its status\n"
           "                   (ok, failed, skipped), errors and the plug-in's warnings\n"
           "                   (docs/decode.schema.json); not with --framemd5\n"
           "  --module PATH    the plug-in module to load (default: " << PluginModuleFileName()
        << " next to\n"
           "                   the program, else in the installed plug-in directory)\n"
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
           "Options may be written --option=value; \"--\" ends them. An output that\n"
           "would overwrite the input is refused; --wav without an audio stream and\n"
           "--dump-dir without a video or bitmap subtitle stream are bad usage.\n"
           "A stream that fails is reported (stderr, and status: failed in the summary)\n"
           "and the others are decoded in full. Exit status: 1 when a stream that\n"
           "--stream names fails, when no stream decoded or the file cannot be\n"
           "processed; 2 for bad usage; else 0. Warnings name the file and the stream.\n"
           "A progress bar (percent, elapsed time, speed) is drawn on stderr when it is\n"
           "a terminal, unless --framemd5 lines go to the same terminal.\n";
}

// Fields that no option sets keep the defaults of SampleInfo. A channel count without a known
// layout is found only here, after parsing, so callers must expect a UsageError from this function
// too.
Conf::SampleInfo AskedAudioFormat(const DecodeOptions& options) {
    Conf::SampleInfo asked;
    asked.sampleRate = options.sampleRate;
    if (!options.sampleFormat.empty()) {
        asked.format = SampleFormatVexmorFromFFMPEG(av_get_sample_fmt(options.sampleFormat.c_str()));
    }
    if (options.channels > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, options.channels);
        // FFmpeg gives a count without a standard layout another order than native, and u.mask is
        // then no usable set of speakers. For 2 channels the order is native and the mask is that
        // of stereo.
        const bool native = layout.order == AV_CHANNEL_ORDER_NATIVE;
        const std::uint64_t mask = native ? layout.u.mask : 0;
        // The mask is copied before this call, which clears the layout, and the throw comes after
        // it, so both ways out release the layout.
        av_channel_layout_uninit(&layout);
        if (!native) throw UsageError("--channels " + std::to_string(options.channels) + ": no channel layout known");
        asked.layout = ChannelLayoutVexmorFromFFMPEG(mask);
        // Layout and count are set together, so one is not asked for without the other.
        asked.channels = options.channels;
    }
    return asked;
}

}  // namespace Vexmor::Host::Cli
