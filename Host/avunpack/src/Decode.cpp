// avunpack decode: streams of a file through the plug-in module, read
// interleaved by time as a player reads them.
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <DataApi/TimeArithmetic.h>
#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>

#include "Commands.h"
#include "DecodeOutput.h"
#include "DecodeReport.h"
#include "Notices.h"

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

std::string JsonTime(std::int64_t microseconds) {
    return microseconds == INT64_MIN ? "null" : std::to_string(microseconds);
}

std::string JsonReal(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

namespace {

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

bool IsMedia(const StreamInfo& info) {
    return IsOfKind(info, 'v') || IsOfKind(info, 'a') || IsOfKind(info, 's');
}

// The file's stream for choice; -1 when it has none such.
int FindStream(const Demuxer& demuxer, const StreamChoice& choice) {
    if (choice.kind == StreamChoice::BY_INDEX) {
        return static_cast<unsigned>(choice.number) < demuxer.GetStreamCount() ? choice.number : -1;
    }
    int seen = 0;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        if (!IsOfKind(demuxer.GetStreamInfo(index), choice.kind)) continue;
        if (seen++ == choice.number) return static_cast<int>(index);
    }
    return -1;
}

unsigned FindAskedStream(const Demuxer& demuxer, const StreamChoice& choice) {
    const int index = FindStream(demuxer, choice);
    if (index < 0 && choice.kind == StreamChoice::BY_INDEX) {
        throw UsageError("the file has no stream " + choice.Text() + " (it has " +
                         std::to_string(demuxer.GetStreamCount()) + ")");
    }
    if (index < 0) {
        throw UsageError("the file has no " + std::string(KindName(choice.kind)) + " stream " + choice.Text());
    }
    if (!IsMedia(demuxer.GetStreamInfo(static_cast<unsigned>(index)))) {
        throw UsageError("stream " + choice.Text() + " of the file is " + demuxer.GetStreamInfo(index).kind +
                         ", not video, audio or subtitles");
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
                                                         const DecoderRegistry& registry,
                                                         const std::shared_ptr<Proc::PrimedSeek>& seek) {
    try {
        // The resampler converts to what the options ask, whatever the stream's description says.
        const auto effects = context.choice.kind == 'a'
                                 ? Proc::CreateEffectFactory(AskedAudioFormat(context.options), seek)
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

// primedFrom: where a primed seek's output begins (INT64_MIN: none).
std::unique_ptr<StreamOutput> MakeOutput(const OutputContext& context, const boost::intrusive_ptr<Proc::IStream>& stream,
                                         std::int64_t primedFrom) {
    switch (context.choice.kind) {
    case 'a': return MakeAudioOutput(context, boost::dynamic_pointer_cast<Proc::IStreamAudio>(stream), primedFrom);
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

// The plug-in module next to the program, or in the installed plug-in dir.
std::string DefaultModulePath() { return Host::DefaultPluginModulePath(); }

// Whether a and b are one file: the same device and inode where both exist,
// else the same canonical path.
bool IsSameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0) {
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    std::error_code firstError;
    std::error_code secondError;
    const std::filesystem::path canonicalA = std::filesystem::weakly_canonical(a, firstError);
    const std::filesystem::path canonicalB = std::filesystem::weakly_canonical(b, secondError);
    return !firstError && !secondError && canonicalA == canonicalB;
}

// A name that --dump-dir writes: picture_NNNNNN.png or subtitle_NNNNNN.png.
bool IsDumpName(const std::string& name) {
    static const std::regex pattern("(picture|subtitle)_[0-9]{6,}\\.png");
    return std::regex_match(name, pattern);
}

// Whether --dump-dir would write over the file: it is the folder itself, or
// one of the names the folder holds or would get is the file (by name, or as
// a link to it).
bool DumpWouldOverwrite(const std::filesystem::path& folder, const std::filesystem::path& file) {
    if (IsSameFile(folder, file)) return true;
    const std::filesystem::path parent = file.has_parent_path() ? file.parent_path() : ".";
    if (IsDumpName(file.filename().string()) && IsSameFile(folder, parent)) return true;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (IsDumpName(entry->path().filename().string()) && IsSameFile(entry->path(), file)) return true;
    }
    return false;
}

// Refused before anything is opened for writing: an output over an input
// (the media file or the plug-in module).
void RefuseOutputsOverTheInputs(const DecodeOptions& options, const std::string& modulePath) {
    const std::vector<std::pair<std::string, std::string>> inputs = {{options.file, "the input file"},
                                                                     {modulePath, "the plug-in module"}};
    for (const auto& [input, what] : inputs) {
        const std::string overwrites = " would overwrite " + what + " '" + input + "'";
        if (!options.wavPath.empty() && IsSameFile(options.wavPath, input)) {
            throw std::runtime_error("--wav " + options.wavPath + overwrites);
        }
        if (!options.dumpDir.empty() && DumpWouldOverwrite(options.dumpDir, input)) {
            throw std::runtime_error("--dump-dir " + options.dumpDir + overwrites);
        }
    }
}

// One stream to decode: its context, its decoding stream and its output, or
// why it failed.
struct Decoding {
    OutputContext context;
    bool asked = false;  // named by --stream
    boost::intrusive_ptr<Proc::IStream> stream;
    std::unique_ptr<std::ostream> lines;  // its --framemd5 lines, when several streams share the output
    std::unique_ptr<StreamOutput> output;
    std::string error;                    // empty while the stream has not failed
    std::optional<Core::Property> statistic;  // taken when it failed
    // Audio whose resampler converts the rate: its seeks read from before the
    // position, so that the filter has the history it has from the start.
    std::shared_ptr<Proc::PrimedSeek> primedSeek;

    bool Failed() const { return !error.empty(); }
    bool Decodes() const { return output && !Failed(); }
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

// Without --stream: every video, audio and subtitle stream of the file.
std::vector<unsigned> MediaStreams(const DecodeOptions& options, const Demuxer& demuxer) {
    std::vector<unsigned> indexes;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        if (IsMedia(demuxer.GetStreamInfo(index))) indexes.push_back(index);
    }
    if (indexes.empty()) throw std::runtime_error(options.file + ": the file has no video, audio or subtitle stream");
    return indexes;
}

// Each output of a file option writes one stream of the kinds it takes, and
// needs one: an option that would write nothing is bad usage.
void CheckFileOptions(const DecodeOptions& options, const Demuxer& demuxer, const std::vector<unsigned>& indexes) {
    const auto count = [&](auto isOfKind) {
        return std::count_if(indexes.begin(), indexes.end(),
                             [&](unsigned index) { return isOfKind(demuxer.GetStreamInfo(index)); });
    };
    const std::string none = options.streams.empty() ? "the file has none" : "--stream names none";
    if (!options.wavPath.empty()) {
        const auto audio = count([](const StreamInfo& info) { return info.type == MEDIA_TYPE_AUDIO; });
        if (audio == 0) throw UsageError("--wav writes an audio stream: " + none);
        if (audio > 1) throw UsageError("--wav writes one audio stream: choose it with --stream a:N");
    }
    if (!options.dumpDir.empty()) {
        const auto video = count([](const StreamInfo& info) { return info.type == MEDIA_TYPE_VIDEO; });
        const auto bitmaps = count([](const StreamInfo& info) { return info.type == MEDIA_TYPE_SUBTITLE_BITMAP; });
        if (video + bitmaps == 0) {
            throw UsageError("--dump-dir writes the pictures of video and bitmap subtitle streams: " + none);
        }
        if (video > 1) throw UsageError("--dump-dir writes one video stream: choose it with --stream v:N");
    }
}

// Marks the stream failed and says so once; its statistics are kept, and it
// is closed so that the demuxer stops keeping its packets.
void Fail(Decoding& decoding, const std::string& message) {
    decoding.error = message;
    PrintNotice("avunpack decode: " + message);
    if (!decoding.stream) return;
    try {
        decoding.statistic = decoding.stream->GetStatistic();
        decoding.stream->Close();
    } catch (...) {
        // A stream that fails to close is already reported as failed.
    }
}

// What went wrong with the stream, naming the file and the stream unless the message does.
std::string FailureOf(const Decoding& decoding, const std::exception& error) {
    const std::string message = ErrorMessage(error);
    const OutputContext& context = decoding.context;
    if (message.rfind(context.options.file + ": ", 0) == 0 || message.find("'" + context.options.file + "'") != std::string::npos) {
        return message;
    }
    return context.options.file + ": stream " + std::to_string(context.index) + " (" + context.choice.Text() + ", " +
           context.demuxer.GetStreamInfo(context.index).codec + "): " + message;
}

// The streams to decode: those --stream names, else every media stream. A
// stream whose decoder cannot be made is kept as failed.
std::vector<Decoding> CreateDecodings(const DecodeOptions& options, Demuxer& demuxer,
                                      const DecoderRegistry& registry, std::ostream& out,
                                      const std::vector<unsigned>& indexes) {
    std::vector<Decoding> decodings;
    for (const unsigned index : indexes) {
        Decoding decoding{OutputContext{options, demuxer, index, ChoiceOf(demuxer, index), std::nullopt, out},
                          !options.streams.empty(), nullptr, nullptr, nullptr, "", std::nullopt, nullptr};
        try {
            if (decoding.context.choice.kind == 'a' && AskedAudioFormat(options).sampleRate > 0) {
                decoding.primedSeek = std::make_shared<Proc::PrimedSeek>();
            }
            decoding.stream = CreateDecodingStream(decoding.context, demuxer.GetStream(index), registry,
                                                   decoding.primedSeek);
        } catch (const UsageError&) {
            throw;
        } catch (const Host::ModuleFault&) {
            throw;
        } catch (const std::exception& error) {
            Fail(decoding, ErrorMessage(error));
        }
        decodings.push_back(std::move(decoding));
    }
    return decodings;
}

// Where the decode from the start begins converting, from which a primed
// seek counts its phase: the first item of the stream decoded on a demuxer of
// its own, whose resampler notes it (reading the seeking stream itself first
// would move some decoders' times after the seek). Without it the phase counts
// from time 0.
void LearnWhereConversionBegins(const Decoding& decoding, const DecoderRegistry& registry) {
    try {
        const boost::intrusive_ptr<Demuxer> demuxer =
            Demuxer::Open(decoding.context.options.file, DemuxerOptionsOf(decoding.context.options));
        const boost::intrusive_ptr<Proc::IStream> stream =
            CreateDecodingStream(decoding.context, demuxer->GetStream(decoding.context.index), registry,
                                 decoding.primedSeek);
        stream->GetPosition();
        stream->Close();
    } catch (const std::exception&) {
        // The stream itself reports what fails.
    }
}

// How far before a primed seek's reading the stream is looked at for a
// restart of the decode from the start's conversion.
constexpr std::int64_t RESTART_REACH = 10'000'000;

// The last time before `before`, and at most RESTART_REACH earlier, at which
// the decoded format changes (a chained link of another rate): the decode
// from the start's resampler starts again there, on a phase and a history of
// its own. Read on a demuxer of its own, the chunks as decoded (a target of
// nothing converts nothing); INT64_MIN when none.
std::int64_t LastFormatChangeBefore(const Decoding& decoding, std::int64_t before, const DecoderRegistry& registry) {
    try {
        const OutputContext& context = decoding.context;
        const boost::intrusive_ptr<Demuxer> demuxer =
            Demuxer::Open(context.options.file, DemuxerOptionsOf(context.options));
        const auto stream = boost::dynamic_pointer_cast<Proc::IStreamAudio>(
            registry.CreateDecoder(demuxer->GetStream(context.index), Proc::CreateEffectFactory(Conf::SampleInfo())));
        if (!stream) return INT64_MIN;
        stream->Seek(std::max<std::int64_t>(0, Proc::TimeDifference(before, RESTART_REACH)), nullptr);
        stream->CompleteSeek();
        std::int64_t change = INT64_MIN;
        std::optional<Conf::SampleInfo> last;
        while (const boost::intrusive_ptr<Proc::IDataAudio> chunk = stream->ReadAudio()) {
            if (chunk->GetTime() != INT64_MIN && chunk->GetTime() >= before) break;
            if (last && chunk->GetSampleInfo() != *last) change = chunk->GetTime();
            last = chunk->GetSampleInfo();
        }
        stream->Close();
        return change;
    } catch (const std::exception&) {
        // The stream itself reports what fails.
        return INT64_MIN;
    }
}

// Where a stream is read from for a seek to position: before it by what its
// resampler needs for the decode from the start's history, and where the
// conversion restarts after that, from before the restart, so that the
// resampler starts again there as the decode from the start does.
std::int64_t ReadFrom(Decoding& decoding, std::int64_t position, const DecoderRegistry& registry) {
    if (!decoding.primedSeek) return position;
    LearnWhereConversionBegins(decoding, registry);
    decoding.primedSeek->Prime(position);
    const auto audio = boost::dynamic_pointer_cast<Proc::IStreamAudio>(decoding.stream);
    const int streamRate = audio ? audio->GetFormatCodec()->GetSampleInfo().sampleRate : 0;
    const int outputRate = AskedAudioFormat(decoding.context.options).sampleRate;
    const std::int64_t from = Proc::PrimedSeek::ReadFrom(position, streamRate, outputRate);
    const std::int64_t restart = LastFormatChangeBefore(decoding, from, registry);
    if (restart == INT64_MIN) return from;
    return std::min(from, Proc::PrimedSeek::ReadFrom(restart, streamRate, outputRate));
}

// Every stream is asked to seek before any completes: the streams share one
// demuxer, which seeks the file once.
// A stream whose seek fails is reported and taken out, as one that fails
// while reading: the others seek and go on.
void SeekAll(std::vector<Decoding*>& decodings, std::int64_t position, const DecoderRegistry& registry) {
    const auto failsTo = [](Decoding* decoding, const std::function<void()>& step) {
        try {
            step();
            return false;
        } catch (const std::exception& error) {
            Fail(*decoding, FailureOf(*decoding, error));
        } catch (...) {
            Fail(*decoding, FailureOf(*decoding, std::runtime_error("its seek threw an exception that is no std::exception")));
        }
        return true;
    };
    const auto takeOutFailing = [&](const std::function<void(Decoding&)>& step) {
        decodings.erase(std::remove_if(decodings.begin(), decodings.end(),
                                       [&](Decoding* decoding) { return failsTo(decoding, [&] { step(*decoding); }); }),
                        decodings.end());
    };
    takeOutFailing([&](Decoding& decoding) { decoding.stream->Seek(ReadFrom(decoding, position, registry), nullptr); });
    takeOutFailing([](Decoding& decoding) { decoding.context.seekComplete = decoding.stream->CompleteSeek(); });
}

void PrintFrameMd5Header(std::ostream& out, const DecodeOptions& options, const std::vector<Decoding*>& decodings,
                         std::int64_t start) {
    out << "#file: " << options.file << "\n";
    if (decodings.size() == 1) {
        const Decoding& only = *decodings.front();
        out << "#stream: " << only.context.index << " (" << only.context.choice.Text() << ")\n"
            << "#seek: " << start << " us, complete: " << (only.context.seekComplete.value_or(true) ? "yes" : "no")
            << "\n"
            << "#" << only.output->FrameMd5Columns() << std::endl;
        return;
    }
    out << "#seek: " << start << " us\n";
    for (const Decoding* decoding : decodings) {
        out << "#stream " << decoding->context.index << ": " << decoding->context.choice.Text()
            << ", complete: " << (decoding->context.seekComplete.value_or(true) ? "yes" : "no") << "\n";
    }
    for (const Decoding* decoding : decodings) {
        out << "#columns " << decoding->context.index << ": index, " << decoding->output->FrameMd5Columns() << "\n";
    }
    out.flush();
}

// Whether the demuxer holds packets of the stream that it has not read yet.
bool HasPacketsQueued(Proc::IStream& stream) {
    const Core::Property statistic = stream.GetStatistic();
    return statistic.ChildExists("Packets queued") && statistic["Packets queued"].GetInt64() > 0;
}

// As a player reads: always the stream whose next item starts first. A
// stream at its end has no position and is taken out at its next step; one
// that fails is reported and taken out, and the others go on.
// Subtitles are sparse: asking where the next one starts would make the
// demuxer read ahead to it, piling up (and at its limits dropping) the
// packets of the other streams. So a subtitle stream is asked only once the
// demuxer has come to a packet of it, or when nothing else is left.
void ReadInterleaved(const std::vector<Decoding*>& decodings, ProgressBar& progress) {
    struct Reader {
        Decoding* decoding;
        bool sparse;
        bool positionKnown = false;
    };
    std::vector<Reader> active;
    for (Decoding* decoding : decodings) active.push_back(Reader{decoding, decoding->context.choice.kind == 's'});
    const auto takeOut = [&](std::size_t at, const std::exception* error) {
        if (error) Fail(*active[at].decoding, FailureOf(*active[at].decoding, *error));
        active.erase(active.begin() + static_cast<std::ptrdiff_t>(at));
    };
    while (!active.empty()) {
        bool anyDense = false;
        for (const Reader& reader : active) anyDense = anyDense || !reader.sparse;
        std::size_t next = active.size();
        std::int64_t earliest = INT64_MAX;
        for (std::size_t i = 0; i < active.size(); ++i) {
            Reader& reader = active[i];
            try {
                if (reader.sparse && anyDense && !reader.positionKnown &&
                    !HasPacketsQueued(*reader.decoding->stream)) {
                    continue;
                }
                const std::int64_t position = reader.decoding->output->Position();
                reader.positionKnown = true;
                if (next == active.size() || position < earliest) {
                    earliest = position;
                    next = i;
                }
            } catch (const std::exception& error) {
                takeOut(i, &error);
                next = active.size();
                break;
            }
        }
        if (next >= active.size()) continue;
        Reader& chosen = active[next];
        chosen.positionKnown = false;
        try {
            if (!chosen.decoding->output->Step()) {
                takeOut(next, nullptr);
                continue;
            }
        } catch (const std::exception& error) {
            takeOut(next, &error);
            continue;
        } catch (...) {
            const std::runtime_error unknown("reading it threw an exception that is no std::exception");
            takeOut(next, &unknown);
            continue;
        }
        if (progress.IsShown()) progress.Show(earliest);
    }
}

std::int64_t ProgressEnd(const DecodeOptions& options, const std::vector<Decoding*>& decodings) {
    std::int64_t longest = INT64_MIN;
    for (const Decoding* decoding : decodings) longest = std::max(longest, decoding->stream->GetDuration());
    const std::int64_t spanEnd = SpanEnd(options);
    return spanEnd != INT64_MIN && longest != INT64_MIN ? std::min(longest, spanEnd) : longest;
}

const char* KindKey(const StreamInfo& info) {
    switch (info.type) {
    case MEDIA_TYPE_VIDEO: return "video";
    case MEDIA_TYPE_AUDIO: return "audio";
    case MEDIA_TYPE_SUBTITLE_TEXT:
    case MEDIA_TYPE_SUBTITLE_BITMAP: return "subtitle";
    default: return "other";
    }
}

StreamReport ReportOf(Decoding& decoding) {
    const StreamInfo info = decoding.context.demuxer.GetStreamInfo(decoding.context.index);
    StreamReport report;
    report.index = decoding.context.index;
    report.name = decoding.context.choice.Text();
    report.kind = KindKey(info);
    report.codec = info.codec;
    report.status = decoding.Failed() ? StreamStatus::FAILED : StreamStatus::OK;
    report.error = decoding.error;
    report.seekComplete = decoding.context.seekComplete;
    if (!decoding.output) return report;
    std::ostringstream summary;
    decoding.output->PrintSummary(summary);
    report.summary = summary.str();
    report.summaryJson = decoding.output->SummaryJson();
    report.statistic = decoding.statistic ? *decoding.statistic : decoding.stream->GetStatistic();
    report.decoded = true;
    return report;
}

// A stream of the file that is not decoded: not asked for, or no media.
StreamReport SkippedReport(const Demuxer& demuxer, unsigned index) {
    const StreamInfo info = demuxer.GetStreamInfo(index);
    StreamReport report;
    report.index = index;
    report.name = IsMedia(info) ? ChoiceOf(demuxer, index).Text() : "";
    report.kind = KindKey(info);
    report.codec = info.codec;
    report.status = StreamStatus::SKIPPED;
    return report;
}

// Every stream of the file, in the file's order.
std::vector<StreamReport> ReportsOf(const Demuxer& demuxer, std::vector<Decoding>& decodings) {
    std::vector<StreamReport> reports;
    for (unsigned index = 0; index < demuxer.GetStreamCount(); ++index) {
        const auto decoding = std::find_if(decodings.begin(), decodings.end(),
                                           [index](const Decoding& d) { return d.context.index == index; });
        reports.push_back(decoding != decodings.end() ? ReportOf(*decoding) : SkippedReport(demuxer, index));
    }
    return reports;
}

// 1 when a stream that --stream named failed, or when no stream decoded.
int ExitStatusOf(const std::vector<Decoding>& decodings) {
    const bool askedFailed = std::any_of(decodings.begin(), decodings.end(),
                                         [](const Decoding& d) { return d.asked && d.Failed(); });
    const bool anyDecoded = std::any_of(decodings.begin(), decodings.end(), [](const Decoding& d) { return d.Decodes(); });
    return askedFailed || !anyDecoded ? 1 : 0;
}

void PrintTextReport(std::ostream& out, const DecodeOptions& options, std::vector<Decoding>& decodings) {
    out << "file:            " << options.file << "\n";
    bool first = true;
    for (Decoding& decoding : decodings) {
        if (!first) out << "\n";
        first = false;
        const StreamReport report = ReportOf(decoding);
        if (!report.decoded) {
            out << "stream:          " << report.index << " (" << report.name << "), " << report.codec << "\n";
        }
        out << report.summary;
        if (decoding.Failed()) out << "status:          failed: " << decoding.error << "\n";
        if (report.decoded) PrintTimeline(out, report.statistic);
    }
}

// What a run holds, in the order it must be released: the streams before the
// demuxer they read, and both before the module whose code they run.
struct DecodeRun {
    WarningLog warnings;
    std::unique_ptr<PluginModule> module;
    DecoderRegistry registry;
    boost::intrusive_ptr<Demuxer> demuxer;
    std::vector<Decoding> decodings;

    DecodeRun(const DecodeOptions& options) : warnings("avunpack decode", options.file, !Verbose()) {}
};

// The decoding once the options are read; failures of the whole run throw.
int Decode(const DecodeOptions& options, std::ostream& out, DecodeRun& run) {
    const std::string modulePath = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    RefuseOutputsOverTheInputs(options, modulePath);
    run.module = PluginModule::Load(modulePath);
    run.registry.Add(*run.module);
    run.demuxer = Demuxer::Open(options.file, DemuxerOptionsOf(options));
    Demuxer* demuxer = run.demuxer.get();
    const DecoderRegistry& registry = run.registry;

    const std::vector<unsigned> indexes =
        options.streams.empty() ? MediaStreams(options, *demuxer) : AskedStreams(options, *demuxer);
    CheckFileOptions(options, *demuxer, indexes);
    for (const unsigned index : indexes) {
        run.warnings.AddStream(index, ChoiceOf(*demuxer, index).Text(), demuxer->GetStreamInfo(index).codec,
                               ChoiceOf(*demuxer, index).kind);
    }
    run.decodings = CreateDecodings(options, *demuxer, registry, out, indexes);
    std::vector<Decoding*> created;
    for (Decoding& decoding : run.decodings) {
        if (decoding.stream) created.push_back(&decoding);
    }
    const std::int64_t start = options.seek.value_or(0);
    if (options.seek && !created.empty()) SeekAll(created, start, registry);
    const bool several = created.size() > 1;
    for (Decoding* decoding : created) {
        if (several && options.frameMd5) {
            decoding->lines = std::make_unique<LinePrefixStream>(out, std::to_string(decoding->context.index) + ", ");
        }
        OutputContext context{decoding->context.options, decoding->context.demuxer, decoding->context.index,
                              decoding->context.choice,  decoding->context.seekComplete,
                              decoding->lines ? *decoding->lines : out};
        const bool primed = decoding->primedSeek && options.seek;
        decoding->output = MakeOutput(context, decoding->stream, primed ? start : INT64_MIN);
    }
    if (options.frameMd5 && !created.empty()) PrintFrameMd5Header(out, options, created, start);

    ProgressBar progress(start, created.empty() ? INT64_MIN : ProgressEnd(options, created), options.frameMd5);
    ReadInterleaved(created, progress);
    progress.Finish();
    for (Decoding* decoding : created) {
        if (decoding->Failed()) continue;
        try {
            decoding->output->CheckDecoded();
        } catch (const std::exception& error) {
            Fail(*decoding, FailureOf(*decoding, error));
        }
    }
    const int status = ExitStatusOf(run.decodings);
    if (options.frameMd5 || options.json) return status;
    // A run in which nothing decoded has only its errors to tell.
    if (std::any_of(run.decodings.begin(), run.decodings.end(), [](const Decoding& d) { return d.Decodes(); })) {
        PrintTextReport(out, options, run.decodings);
    }
    return status;
}

int RunDecode(const std::vector<std::string>& args, std::ostream& out) {
    const DecodeOptions options = ParseDecodeOptions(args);
    DecodeRun run(options);
    if (!options.json) return Decode(options, out, run);
    // --json always prints a document: a failure of the whole run is one of its errors.
    std::vector<RunError> errors;
    int status = 1;
    std::string failure;
    try {
        status = Decode(options, out, run);
    } catch (const UsageError&) {
        throw;
    } catch (const std::exception& error) {
        failure = ErrorMessage(error);
        errors.push_back(RunError{options.file, -1, failure});
    }
    std::vector<StreamReport> reports;
    if (run.demuxer && failure.empty()) reports = ReportsOf(*run.demuxer, run.decodings);
    for (const Decoding& decoding : run.decodings) {
        if (decoding.Failed()) errors.push_back(RunError{options.file, static_cast<int>(decoding.context.index), decoding.error});
    }
    PrintJsonReport(out, options, status, reports, errors, run.warnings.Warnings());
    out.flush();
    if (!failure.empty()) PrintNotice("avunpack decode: " + failure);
    return status;
}

}  // namespace

const Command& DecodeCommand() {
    static const Command command{"decode", "decode the streams of a file through the plug-in", &RunDecode,
                                 &PrintDecodeHelp};
    return command;
}

}  // namespace Vexmor::Host::Cli
