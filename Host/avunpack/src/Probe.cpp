// avunpack probe: what the streams of media files hold.
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Demuxer/Demuxer.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>

#include "Commands.h"
#include "Notices.h"

namespace Vexmor::Host::Cli {
namespace {

struct ProbeArgs {
    bool json = false;
    std::string modulePath;  // empty: the default module
    std::vector<std::string> files;
};

// Walks the arguments once. Options are recognised only until "--", after which even a name that
// starts with a dash is a file. A lone "-" is too short for an option and counts as a file name
// too. If --module is repeated, the last value stays.
ProbeArgs ParseArgs(const std::vector<std::string>& args) {
    ProbeArgs parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (!optionsEnded && arg == "--module") {
            if (i + 1 >= args.size()) throw UsageError("--module needs a value");
            // The value is taken whatever it looks like, and ++i keeps the loop from reading it
            // again as a file.
            parsed.modulePath = args[++i];
        } else if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && arg == "--json") {
            parsed.json = true;
        } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown option '" + arg + "'");
        } else {
            parsed.files.push_back(arg);
        }
    }
    // Checked after the loop, so a command line of options alone ends as bad usage before RunProbe
    // loads the module.
    if (parsed.files.empty()) throw UsageError("no file given");
    return parsed;
}

std::string KindText(const StreamInfo& info) {
    switch (info.type) {
    case MEDIA_TYPE_VIDEO: return info.stillImage ? "video (still)" : "video";
    case MEDIA_TYPE_AUDIO: return "audio";
    case MEDIA_TYPE_SUBTITLE_TEXT: return "subtitle (text)";
    case MEDIA_TYPE_SUBTITLE_BITMAP: return "subtitle (bitmap)";
    default: return info.kind;
    }
}

// The JSON spelling of the kind. Unlike KindText it leaves out the still-image mark, which
// PrintJson writes as a field of its own.
std::string KindKey(const StreamInfo& info) {
    switch (info.type) {
    case MEDIA_TYPE_VIDEO: return "video";
    case MEDIA_TYPE_AUDIO: return "audio";
    case MEDIA_TYPE_SUBTITLE_TEXT: return "subtitle_text";
    case MEDIA_TYPE_SUBTITLE_BITMAP: return "subtitle_bitmap";
    default: return info.kind;
    }
}

// "v:N", "a:N" or "s:N" as `decode --stream` takes it; empty for streams that carry no media.
char KindLetter(const StreamInfo& info) {
    // Text and bitmap subtitles share one letter and therefore one numbering; 0 tells StreamName
    // that the stream gets no name.
    switch (info.type) {
    case MEDIA_TYPE_VIDEO: return 'v';
    case MEDIA_TYPE_AUDIO: return 'a';
    case MEDIA_TYPE_SUBTITLE_TEXT:
    case MEDIA_TYPE_SUBTITLE_BITMAP: return 's';
    default: return 0;
    }
}

// Numbers a stream among the earlier ones with the same letter. With video, audio, audio and text
// subtitle streams, index 2 meets one earlier audio stream and becomes "a:1", while index 3
// becomes "s:0".
std::string StreamName(const Demuxer& demuxer, unsigned index) {
    const char letter = KindLetter(demuxer.GetStreamInfo(index));
    if (!letter) return {};
    int number = 0;
    for (unsigned other = 0; other < index; ++other) {
        if (KindLetter(demuxer.GetStreamInfo(other)) == letter) ++number;
    }
    return std::string(1, letter) + ":" + std::to_string(number);
}

// The decoders of the default module; none when it cannot be loaded, which
// is said once: probing does not need it.
std::unique_ptr<DecoderRegistry> LoadDecoders(const std::string& modulePath) {
    // A failed load yields null, which DecoderText shows as "?" and DecoderJson as null, and it
    // leaves the exit status alone. Only a std::exception is handled here; anything else passes on
    // to main.
    try {
        auto registry = std::make_unique<DecoderRegistry>();
        registry->Add(*PluginModule::Load(modulePath.empty() ? DefaultPluginModulePath() : modulePath));
        return registry;
    } catch (const std::exception& error) {
        std::cerr << "avunpack probe: " << ErrorMessage(error) << "; decoders are not checked\n";
        return nullptr;
    }
}

std::string NameText(const Demuxer& demuxer, unsigned index) {
    const std::string name = StreamName(demuxer, index);
    return name.empty() ? "-" : name;
}

// Without a registry the answer is not known, which must stay apart from "no": a loaded module
// that has no decoder for the codec.
std::string DecoderText(const DecoderRegistry* decoders, const StreamInfo& info) {
    if (!decoders) return "?";
    return decoders->CanDecode(info.type, info.codec) ? "yes" : "no";
}

// Returns bare JSON literals, so the result must not go through JsonString.
std::string DecoderJson(const DecoderRegistry* decoders, const StreamInfo& info) {
    if (!decoders) return "null";
    return decoders->CanDecode(info.type, info.codec) ? "true" : "false";
}

// INT64_MIN marks an unknown duration and has to be tested before the division; 1500000
// microseconds print as "1.500 s".
std::string DurationText(std::int64_t microseconds) {
    if (microseconds == INT64_MIN) return "-";
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << static_cast<double>(microseconds) / 1e6 << " s";
    return text.str();
}

// Audio prefers the named channel layout and falls back on the channel count, as in "48000 Hz 2
// ch". Other streams show a size only when both sides are positive, so a stream without one leaves
// the cell empty.
std::string DetailsText(const StreamInfo& info) {
    std::ostringstream text;
    if (info.type == MEDIA_TYPE_AUDIO) {
        text << info.sampleRate << " Hz";
        if (!info.channelLayout.empty()) text << " " << info.channelLayout;
        else text << " " << info.channels << " ch";
        if (!info.sampleFormat.empty()) text << " " << info.sampleFormat;
    } else if (info.width > 0 && info.height > 0) {
        text << info.width << "x" << info.height;
        if (!info.pixelFormat.empty()) text << " " << info.pixelFormat;
    }
    return text.str();
}

// Text that fills or exceeds the column still gets one space, so neighbouring cells do not run
// together, though the row shifts: at width 4, "12" gains two spaces and "1234" becomes five
// characters.
std::string Padded(const std::string& text, std::size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void PrintTable(const Demuxer& demuxer, const DecoderRegistry* decoders, std::ostream& out) {
    out << "File:     " << demuxer.GetPath() << "\n"
        << "Format:   " << demuxer.GetFormatName() << "\n"
        << "Duration: " << DurationText(demuxer.GetDuration()) << "\n";
    // One width for each padded column, in the order shared by the header and the rows below; the
    // Decoder column stands last and needs none.
    const std::vector<std::size_t> widths = {4, 19, 19, 32, 11, 10, 6};
    out << Padded("#", widths[0]) << Padded("Kind", widths[1]) << Padded("Codec", widths[2])
        << Padded("Details", widths[3]) << Padded("Duration", widths[4]) << Padded("Language", widths[5])
        << Padded("Name", widths[6]) << "Decoder\n";
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) {
        const StreamInfo info = demuxer.GetStreamInfo(i);
        out << Padded(std::to_string(i), widths[0]) << Padded(KindText(info), widths[1])
            << Padded(info.codec, widths[2]) << Padded(DetailsText(info), widths[3])
            << Padded(DurationText(info.duration), widths[4])
            << Padded(info.language.empty() ? "-" : info.language, widths[5]) << Padded(NameText(demuxer, i), widths[6])
            << DecoderText(decoders, info) << "\n";
    }
}

std::string JsonTime(std::int64_t microseconds) {
    return microseconds == INT64_MIN ? "null" : std::to_string(microseconds);
}

// Writes one object without a newline or separator, as RunProbe puts those between the array
// elements. Strings from the demuxer go through JsonString; numbers and literals are written bare.
void PrintJson(const Demuxer& demuxer, const DecoderRegistry* decoders, std::ostream& out) {
    out << "{\"file\": " << JsonString(demuxer.GetPath()) << ", \"status\": \"ok\", \"format\": " << JsonString(demuxer.GetFormatName())
        << ", \"duration_us\": " << JsonTime(demuxer.GetDuration()) << ", \"streams\": [";
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) {
        const StreamInfo info = demuxer.GetStreamInfo(i);
        out << (i ? ", " : "") << "{\"index\": " << i << ", \"kind\": " << JsonString(KindKey(info))
            << ", \"codec\": " << JsonString(info.codec);
        // A video stream carries its size even when that is 0, so each video object has the same
        // fields; streams that are neither video nor audio get width and height only when both are
        // positive.
        if (info.type == MEDIA_TYPE_VIDEO) {
            out << ", \"width\": " << info.width << ", \"height\": " << info.height
                << ", \"pixel_format\": " << JsonString(info.pixelFormat)
                << ", \"still_image\": " << (info.stillImage ? "true" : "false");
        } else if (info.type == MEDIA_TYPE_AUDIO) {
            out << ", \"sample_rate\": " << info.sampleRate << ", \"channels\": " << info.channels
                << ", \"channel_layout\": " << JsonString(info.channelLayout)
                << ", \"sample_format\": " << JsonString(info.sampleFormat);
        } else if (info.width > 0 && info.height > 0) {
            out << ", \"width\": " << info.width << ", \"height\": " << info.height;
        }
        const std::string name = StreamName(demuxer, i);
        // A missing language or name is written as null, whereas an empty codec or pixel format
        // stays an empty string.
        out << ", \"duration_us\": " << JsonTime(info.duration) << ", \"language\": "
            << (info.language.empty() ? "null" : JsonString(info.language))
            << ", \"name\": " << (name.empty() ? "null" : JsonString(name))
            << ", \"decoder_registered\": " << DecoderJson(decoders, info) << "}";
    }
    out << "]}";
}

// A file that cannot be opened, as an element of the JSON array.
void PrintJsonFailure(const std::string& file, const std::string& error, std::ostream& out) {
    out << "{\"file\": " << JsonString(file) << ", \"status\": \"failed\", \"error\": " << JsonString(error) << "}";
}

// Parses the arguments and loads the decoders once, then handles the files one after another. A
// failed file sets the status to 1 for the whole run, and later successes do not reset it.
int RunProbe(const std::vector<std::string>& args, std::ostream& out) {
    const ProbeArgs parsed = ParseArgs(args);
    const bool many = parsed.files.size() > 1;
    int status = 0;
    bool first = true;
    const std::unique_ptr<DecoderRegistry> decoders = LoadDecoders(parsed.modulePath);
    if (parsed.json) out << "[";
    for (const std::string& file : parsed.files) {
        // Created anew for each file and before Open, so that warnings logged while opening carry
        // this file's name.
        const WarningLog warnings("avunpack probe", file, !Verbose());
        boost::intrusive_ptr<Demuxer> demuxer;
        std::string error;
        try {
            demuxer = Demuxer::Open(file);
        } catch (const std::exception& failure) {
            // With one file and table output the exception goes on to main, which prints it and
            // returns 1. In JSON mode it is held here, since the array still needs an element for
            // this file and its closing bracket.
            if (!many && !parsed.json) throw;
            error = ErrorMessage(failure);
            PrintNotice("avunpack probe: " + error);
            status = 1;
        }
        if (parsed.json) {
            // The comma goes before each element but the first, so none is left over after the
            // last.
            out << (first ? "" : ",\n ");
            if (demuxer) {
                PrintJson(*demuxer, decoders.get(), out);
            } else {
                PrintJsonFailure(file, error, out);
            }
        } else if (demuxer) {
            if (!first) out << "\n";
            PrintTable(*demuxer, decoders.get(), out);
        } else {
            continue;
        }
        // Reached only when something was printed. If the first of two files fails in table mode,
        // the continue above leaves first true and the second file's table starts without a blank
        // line.
        first = false;
    }
    if (parsed.json) out << "]\n";
    return status;
}

// The text describes what RunProbe, PrintJson and StreamName do, so a change to a field, a stream
// name or the exit status has to be made here too.
void ProbeHelp(std::ostream& out) {
    out << "Usage: avunpack probe [--json] [--module PATH] FILE...\n"
           "\n"
           "Lists the streams of each media file: index, kind (video, audio, text or\n"
           "bitmap subtitle, or a stream that is no media such as an attachment),\n"
           "codec, picture size and pixel format or sample rate, channel layout and\n"
           "sample format, duration, language when the file names one, the stream's\n"
           "name as `decode --stream` takes it (v:N, a:N, s:N) and whether the plug-in\n"
           "module registered a decoder for it (yes, no; ? when the module does not load).\n"
           "\n"
           "Options:\n"
           "  --json      instead of the table, a JSON array with one object per file,\n"
           "              also for one file: file, status (ok or failed), format,\n"
           "              duration_us (null when unknown) and streams (each with name and\n"
           "              decoder_registered, null when the module does not load), or\n"
           "              error for a file that cannot be opened (docs/probe.schema.json)\n"
           "  --module PATH  the plug-in module whose decoders are checked\n"
           "              (default: the one `decode` loads)\n"
           "  -h, --help  this text\n"
           "\n"
           "Only local files are opened; names such as \"http://...\" or \"concat:...\"\n"
           "are taken as file names, and playlists or files that refer to other files\n"
           "are refused. With several files, one that cannot be opened is reported on\n"
           "standard error (and in the JSON array), the others are still listed, and\n"
           "the exit status is 1.\n";
}

}  // namespace

// The command is built on the first call and lives until the program ends, so callers may keep its
// address, as Commands() does.
const Command& ProbeCommand() {
    static const Command command{"probe", "list the streams of media files", &RunProbe, &ProbeHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
