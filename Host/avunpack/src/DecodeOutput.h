#pragma once

// What `avunpack decode` does with the items of one decoded stream: one
// output per media kind, each in a file of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <Demuxer/Demuxer.h>
#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Host::Cli {

// One stream asked for on the command line: kind 'v', 'a' or 's' and the
// number of that kind in the file, counted from 0; or kind '#' and the
// stream's index in the file.
struct StreamChoice {
    static constexpr char BY_INDEX = '#';
    char kind = 'v';
    int number = 0;
    std::string Text() const {
        return kind == BY_INDEX ? std::to_string(number) : std::string(1, kind) + ":" + std::to_string(number);
    }
};

struct DecodeOptions {
    std::string file;
    std::string modulePath;             // empty: the plug-in module next to the program
    std::vector<StreamChoice> streams;  // empty: every stream the plug-in decodes
    std::optional<std::int64_t> seek;   // microseconds
    std::optional<std::int64_t> span;   // microseconds from the start (-t, --duration)
    bool frameMd5 = false;
    bool json = false;
    std::string dumpDir;
    // Audio.
    std::string wavPath;
    std::string sampleFormat;  // s16, s32, flt, dbl; empty: the decoder's own
    int sampleRate = 0;        // 0: the decoder's own
    int channels = 0;          // 0: the decoder's own
    // Subtitles.
    std::string charset;
    std::int64_t dvbWidth = 0, dvbHeight = 0;
};

// The options of `avunpack decode` as the command line gives them; throws
// UsageError for bad ones.
DecodeOptions ParseDecodeOptions(const std::vector<std::string>& args);

void PrintDecodeHelp(std::ostream& out);

// The format the audio options ask for; what they leave out (0, SAMPLE_FMT_NONE,
// CHANNEL_LAYOUT_UNKNOWN) stays the decoder's own.
Conf::SampleInfo AskedAudioFormat(const DecodeOptions& options);

// Where the asked span ends (microseconds); NO_TIME without --duration.
std::int64_t SpanEnd(const DecodeOptions& options);

// Whether an item at time starts at or after the end of the asked span.
bool IsPastSpan(const DecodeOptions& options, std::int64_t time);

// An item's duration, cut where the asked span ends; an unknown one stays unknown.
std::int64_t DurationInSpan(const DecodeOptions& options, std::int64_t time, std::int64_t duration);

// Members of a JSON object, each value already written as JSON.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;

// JSON values: a time or count that may be none (INT64_MIN) as null, and a
// real number (null when it is not finite).
std::string JsonTime(std::int64_t microseconds);
std::string JsonReal(double value);

// Everything an output knows of its stream.
struct OutputContext {
    const DecodeOptions& options;
    const Demuxer& demuxer;
    unsigned index;          // the stream's index in the file
    StreamChoice choice;     // how the command line named it
    std::optional<bool> seekComplete;
    std::ostream& out;
};

class StreamOutput {
public:
    virtual ~StreamOutput() = default;
    // Reads the next item and handles it; false at the end of the stream.
    virtual bool Step() = 0;
    // Where the stream's next item starts (microseconds), for reading
    // several streams in time order.
    virtual std::int64_t Position() = 0;
    // The column line of --framemd5, after "#".
    virtual const char* FrameMd5Columns() const = 0;
    // The summary once the stream has ended (not with --framemd5).
    virtual void PrintSummary(std::ostream& out) = 0;
    // The same as JSON members, numbers as numbers.
    virtual JsonMembers SummaryJson() const = 0;
    // Fails with a message when the stream gave nothing a user could use; says on
    // stderr why nothing is no failure (a seek onto the stream's end).
    virtual void CheckDecoded() const {}
};

// Outputs by kind; each takes the decoding stream of its kind.
std::unique_ptr<StreamOutput> MakeVideoOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamVideo> stream);
// primedFrom: after a seek whose stream was read from before the position
// (for its resampler's history), where the output begins; INT64_MIN: none.
std::unique_ptr<StreamOutput> MakeAudioOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamAudio> stream, std::int64_t primedFrom);
std::unique_ptr<StreamOutput> MakeSubtitleOutput(const OutputContext& context,
                                                 boost::intrusive_ptr<Proc::IStreamSubtitle> stream);

// The summary's first lines: the stream, its codec and the seek, if any.
void PrintStreamHeading(std::ostream& out, const OutputContext& context, const std::string& codecId);

// "123 us (0.000123 s)", or "none".
std::string FormatTime(std::int64_t microseconds);


}  // namespace Vexmor::Host::Cli
