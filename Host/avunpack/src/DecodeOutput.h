#pragma once

// What `avunpack decode` does with the items of one decoded stream: one
// output per media kind, each in a file of its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include <Demuxer/Demuxer.h>
#include <FormatApi/Types.h>
#include <StreamApi/Stream.h>

namespace Vexmor::Host::Cli {

// One stream asked for on the command line: kind 'v', 'a' or 's' and the
// number of that kind in the file, counted from 0.
struct StreamChoice {
    char kind = 'v';
    int number = 0;
    std::string Text() const { return std::string(1, kind) + ":" + std::to_string(number); }
};

struct DecodeOptions {
    std::string file;
    std::string modulePath;             // empty: the plug-in module next to the program
    std::vector<StreamChoice> streams;  // empty: every stream the plug-in decodes
    std::optional<std::int64_t> seek;   // microseconds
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

// The format the audio options ask for; what they leave out (0, SAMPLE_FMT_NONE,
// CHANNEL_LAYOUT_UNKNOWN) stays the decoder's own.
Conf::SampleInfo AskedAudioFormat(const DecodeOptions& options);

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
    // Fails with a message when the stream gave nothing a user could use; says on
    // stderr why nothing is no failure (a seek onto the stream's end).
    virtual void CheckDecoded() const {}
};

// Outputs by kind; each takes the decoding stream of its kind.
std::unique_ptr<StreamOutput> MakeVideoOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamVideo> stream);
std::unique_ptr<StreamOutput> MakeAudioOutput(const OutputContext& context,
                                              boost::intrusive_ptr<Proc::IStreamAudio> stream);
std::unique_ptr<StreamOutput> MakeSubtitleOutput(const OutputContext& context,
                                                 boost::intrusive_ptr<Proc::IStreamSubtitle> stream);

// The summary's first lines: the stream, its codec and the seek, if any.
void PrintStreamHeading(std::ostream& out, const OutputContext& context, const std::string& codecId);

// "123 us (0.000123 s)", or "none".
std::string FormatTime(std::int64_t microseconds);

// A progress bar on stderr when it is a terminal.
class ProgressBar {
public:
    ProgressBar(std::int64_t start, std::int64_t end);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    bool IsShown() const { return m_shown; }
    void Show(std::int64_t position);

private:
    std::int64_t m_start;
    std::int64_t m_end;
    bool m_shown;
    bool m_drawn = false;
    int m_percent = -1;
};

}  // namespace Vexmor::Host::Cli
