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

namespace Vexmor::Host::Cli {

// What one decoded stream reports once it has ended.
struct StreamReport {
    unsigned index = 0;
    StreamChoice choice;
    std::string codec;
    std::optional<bool> seekComplete;
    std::string summary;        // the output's own summary lines, "name:   value"
    Core::Property statistic;   // the stream's statistics record
};

// The timeline lines of a statistics record: every event the plug-in
// counted, and the packets the demuxer dropped.
void PrintTimeline(std::ostream& out, const Core::Property& statistic);

// How often the plug-in counted the event in the record's timeline; 0 when never.
std::int64_t TimelineCount(const Core::Property& statistic, const std::string& event);

// The whole report as one JSON object.
void PrintJsonReport(std::ostream& out, const DecodeOptions& options, const std::vector<StreamReport>& streams);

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
