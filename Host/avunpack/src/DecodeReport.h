#pragma once

// The report of `avunpack decode` over all its streams: what the plug-in did
// to each stream's timeline, as text or JSON, and the framemd5 lines of
// several streams told apart by the stream index.
#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include <BaseApi/Property.h>

#include "DecodeOutput.h"
#include "Notices.h"

namespace Vexmor::Host::Cli {

enum class StreamStatus { OK, FAILED, SKIPPED };

// What one stream of the file reports once the run has ended.
struct StreamReport {
    unsigned index = 0;
    std::string name;           // "v:0"; empty for a stream that is no media
    std::string kind;           // video, audio, subtitle or other
    std::string codec;
    StreamStatus status = StreamStatus::OK;
    std::string error;          // why it failed
    std::optional<bool> seekComplete;
    bool decoded = false;       // it has a summary and statistics
    std::string summary;        // the output's own summary lines, "name:   value"
    JsonMembers summaryJson;    // the same, numbers as numbers
    Core::Property statistic;   // the stream's statistics record
};

// A failure of the run or of one stream (stream -1: of the run).
struct RunError {
    std::string file;
    int stream = -1;
    std::string message;
};

// The timeline lines of a statistics record: every event the plug-in
// counted, and the packets the demuxer dropped.
void PrintTimeline(std::ostream& out, const Core::Property& statistic);

// How often the plug-in counted the event in the record's timeline; 0 when never.
std::int64_t TimelineCount(const Core::Property& statistic, const std::string& event);

// The whole report as one JSON object (docs/decode.schema.json).
void PrintJsonReport(std::ostream& out, const DecodeOptions& options, int exitStatus,
                     const std::vector<StreamReport>& streams, const std::vector<RunError>& errors,
                     const std::vector<Warning>& warnings);

// Writes to another stream, starting every line with a prefix.
class LinePrefixBuffer final : public std::streambuf {
public:
    LinePrefixBuffer(std::ostream& target, std::string prefix) : m_target(target), m_prefix(std::move(prefix)) {}

protected:
    int overflow(int c) override;
    int sync() override;

private:
    std::ostream& m_target;
    const std::string m_prefix;
    bool m_atLineStart = true;
};

class LinePrefixStream final : public std::ostream {
public:
    LinePrefixStream(std::ostream& target, std::string prefix)
        : std::ostream(nullptr), m_buffer(target, std::move(prefix)) {
        rdbuf(&m_buffer);
    }

private:
    LinePrefixBuffer m_buffer;
};

}  // namespace Vexmor::Host::Cli
