/*
 * Turns the results of a decoding run into a text report or one JSON document, and holds a stream
 * buffer that puts a prefix before lines of output. The figures come from a stream's statistic
 * tree: the decoder's record is looked up first, then the timeline inside it, and Events pairs
 * each count there with its duration. The text and the JSON both use that list, so they tell the
 * same events. The JSON is written directly to the stream piece by piece, so commas and brackets
 * depend on the order of the calls.
 */
#include "DecodeReport.h"

#include <cstdio>
#include <sstream>

#include "Commands.h"

namespace Vexmor::Host::Cli {
namespace {

constexpr const char* STREAM_DECODER_RECORD = "Vexmor::Proc::Codec::StreamDecoderImpl";
constexpr const char* DURATION_SUFFIX = " duration";

// Compares only the start of the name, so a record whose name goes on after the class name is
// found too. The first match wins. The caller does not own the result and may use it only while
// statistic lives.
const Core::Property* StreamDecoderRecord(const Core::Property& statistic) {
    for (const Core::Property& child : statistic.GetChildren()) {
        if (child.GetName().rfind(STREAM_DECODER_RECORD, 0) == 0) return &child;
    }
    return nullptr;
}

// Null when either the decoder's record or its timeline is absent; callers treat both as nothing
// to report.
const Core::Property* TimelineRecord(const Core::Property& statistic) {
    const Core::Property* own = StreamDecoderRecord(statistic);
    return own && own->ChildExists("Timeline") ? &(*own)["Timeline"] : nullptr;
}

// The sizes are compared first because the unsigned subtraction would wrap around for a text
// shorter than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A missing record gives nullopt, which is not the same as a recorded 0: the JSON shows null for
// the one and 0 for the other.
std::optional<std::int64_t> PacketsDropped(const Core::Property& statistic) {
    if (!statistic.ChildExists("Packets dropped")) return std::nullopt;
    return statistic["Packets dropped"].GetInt64();
}

// An event and its duration, as the timeline record keeps them.
struct Event {
    std::string name;
    std::int64_t count;
    std::int64_t duration;
};

// The record keeps counts and durations side by side, as "X" and "X duration". With 3 and 120000
// there, this gives one event X with count 3 and duration 120000.
std::vector<Event> Events(const Core::Property& statistic) {
    std::vector<Event> events;
    const Core::Property* timeline = TimelineRecord(statistic);
    if (!timeline) return events;
    for (const Core::Property& child : timeline->GetChildren()) {
        // A duration is picked up with its event below; without this skip it would be listed as an
        // event of its own.
        if (EndsWith(child.GetName(), DURATION_SUFFIX)) continue;
        const std::string durationName = child.GetName() + DURATION_SUFFIX;
        const std::int64_t duration = timeline->ChildExists(durationName) ? (*timeline)[durationName].GetInt64() : 0;
        events.push_back(Event{child.GetName(), child.GetInt64(), duration});
    }
    return events;
}

const char* StatusName(StreamStatus status) {
    switch (status) {
    case StreamStatus::OK: return "ok";
    case StreamStatus::FAILED: return "failed";
    default: return "skipped";
    }
}

// The values are already JSON and go out unchanged; passing them through JsonString would turn
// numbers into strings. Only the keys are quoted here.
void PrintMembers(std::ostream& out, const JsonMembers& members) {
    out << "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out << (i ? ", " : "") << JsonString(members[i].first) << ": " << members[i].second;
    }
    out << "}";
}

// Writes as much as the stream's state allows. A skipped stream ends after its status, one that
// was not decoded ends after seek_complete, and the rest get the summary, timeline and dropped
// packets. A failed stream with decoded set has both its error and a summary.
void PrintJsonStream(std::ostream& out, const StreamReport& stream) {
    out << "{\"index\": " << stream.index
        << ", \"stream\": " << (stream.name.empty() ? "null" : JsonString(stream.name))
        << ", \"kind\": " << JsonString(stream.kind) << ", \"codec\": " << JsonString(stream.codec)
        << ", \"status\": " << JsonString(StatusName(stream.status));
    if (stream.status == StreamStatus::FAILED) out << ", \"error\": " << JsonString(stream.error);
    if (stream.status == StreamStatus::SKIPPED) {
        out << "}";
        return;
    }
    // Three states: null when there is no seek result, else whether the seek was complete.
    out << ", \"seek_complete\": " << (stream.seekComplete ? (*stream.seekComplete ? "true" : "false") : "null");
    if (!stream.decoded) {
        out << "}";
        return;
    }
    out << ",\n     \"summary\": ";
    PrintMembers(out, stream.summaryJson);
    out << ",\n     \"timeline\": {";
    bool first = true;
    for (const Event& event : Events(stream.statistic)) {
        out << (first ? "" : ", ") << JsonString(event.name) << ": {\"count\": " << event.count
            << ", \"duration_us\": " << event.duration << "}";
        first = false;
    }
    out << "},\n     \"packets_dropped\": ";
    const auto dropped = PacketsDropped(stream.statistic);
    if (dropped) {
        out << *dropped;
    } else {
        out << "null";
    }
    out << "}";
}

std::string JsonOptional(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

// A negative number means no stream and becomes null; 0 is a real index.
std::string JsonStream(int stream) { return stream < 0 ? "null" : std::to_string(stream); }

}  // namespace

// Gives 0 for a missing timeline or event as well, so a caller cannot tell "not recorded" from
// "none happened".
std::int64_t TimelineCount(const Core::Property& statistic, const std::string& event) {
    const Core::Property* timeline = TimelineRecord(statistic);
    return timeline && timeline->ChildExists(event) ? (*timeline)[event].GetInt64() : 0;
}

// Events without a duration show their count alone. The lines for dropped packets and joins appear
// only when the statistic has something to say about them.
void PrintTimeline(std::ostream& out, const Core::Property& statistic) {
    const std::vector<Event> events = Events(statistic);
    out << "timeline:        " << (events.empty() ? "as decoded, nothing filled or dropped" : "") << "\n";
    for (const Event& event : events) {
        out << "  " << event.name << ": " << event.count;
        if (event.duration > 0) out << ", lasting " << event.duration << " us";
        out << "\n";
    }
    if (const auto dropped = PacketsDropped(statistic)) out << "packets dropped: " << *dropped << " (demuxer queue)\n";
    // Times that restart or leap in the file, joined by the demuxer into one timeline.
    const std::int64_t joins =
        statistic.ChildExists("Discontinuities joined") ? statistic["Discontinuities joined"].GetInt64() : 0;
    if (joins > 0) {
        // This entry is read only once a join has been counted, so a statistic without joins need
        // not have it.
        out << "joins:           " << joins << " discontinuities, the times after the last moved by "
            << statistic["Times moved at joins (us)"].GetInt64() << " us\n";
    }
}

// The overall status follows exitStatus alone, so it can be "ok" while a single stream is listed
// as failed. Empty lists close on the same line as "[]"; others put each entry on a line of its
// own.
void PrintJsonReport(std::ostream& out, const DecodeOptions& options, int exitStatus,
                     const std::vector<StreamReport>& streams, const std::vector<RunError>& errors,
                     const std::vector<Warning>& warnings) {
    out << "{\"file\": " << JsonString(options.file) << ", \"seek_us\": " << JsonOptional(options.seek)
        << ", \"duration_us\": " << JsonOptional(options.span) << ", \"status\": "
        << (exitStatus == 0 ? "\"ok\"" : "\"failed\"") << ", \"exit_status\": " << exitStatus
        << ",\n \"streams\": [";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out << (i ? ",\n    " : "\n    ");
        PrintJsonStream(out, streams[i]);
    }
    out << (streams.empty() ? "" : "\n ") << "],\n \"errors\": [";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        out << (i ? ",\n    " : "\n    ") << "{\"file\": " << JsonString(errors[i].file)
            << ", \"stream\": " << JsonStream(errors[i].stream) << ", \"message\": " << JsonString(errors[i].message)
            << "}";
    }
    out << (errors.empty() ? "" : "\n ") << "],\n \"warnings\": [";
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        const Warning& warning = warnings[i];
        out << (i ? ",\n    " : "\n    ") << "{\"file\": " << JsonString(warning.file)
            << ", \"stream\": " << JsonStream(warning.stream) << ", \"stream_name\": "
            << (warning.streamName.empty() ? "null" : JsonString(warning.streamName))
            << ", \"message\": " << JsonString(warning.message) << "}";
    }
    out << (warnings.empty() ? "" : "\n ") << "]}\n";
}

int LinePrefixBuffer::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    // The prefix waits for the first character of a line, so text that ends in a newline leaves no
    // lone prefix behind. With the prefix "> ", "a\nb" becomes "> a\n> b". An empty line gets the
    // prefix too.
    if (m_atLineStart) m_target << m_prefix;
    m_target.put(static_cast<char>(c));
    m_atLineStart = c == '\n';
    // Returning eof passes a failed write on to the stream that uses this buffer.
    return m_target ? c : traits_type::eof();
}

// Flushing must reach the target, or text would stay in its buffer after the user of this one has
// flushed. The -1 reports a failed target.
int LinePrefixBuffer::sync() {
    m_target.flush();
    return m_target ? 0 : -1;
}

}  // namespace Vexmor::Host::Cli
