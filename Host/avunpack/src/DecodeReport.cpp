#include "DecodeReport.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "Commands.h"

namespace Vexmor::Host::Cli {
namespace {

constexpr const char* STREAM_DECODER_RECORD = "Vexmor::Proc::Codec::StreamDecoderImpl";
constexpr const char* DURATION_SUFFIX = " duration";

const Core::Property* StreamDecoderRecord(const Core::Property& statistic) {
    for (const Core::Property& child : statistic.GetChildren()) {
        if (child.GetName().rfind(STREAM_DECODER_RECORD, 0) == 0) return &child;
    }
    return nullptr;
}

const Core::Property* TimelineRecord(const Core::Property& statistic) {
    const Core::Property* own = StreamDecoderRecord(statistic);
    return own && own->ChildExists("Timeline") ? &(*own)["Timeline"] : nullptr;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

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

std::vector<Event> Events(const Core::Property& statistic) {
    std::vector<Event> events;
    const Core::Property* timeline = TimelineRecord(statistic);
    if (!timeline) return events;
    for (const Core::Property& child : timeline->GetChildren()) {
        if (EndsWith(child.GetName(), DURATION_SUFFIX)) continue;
        const std::string durationName = child.GetName() + DURATION_SUFFIX;
        const std::int64_t duration = timeline->ChildExists(durationName) ? (*timeline)[durationName].GetInt64() : 0;
        events.push_back(Event{child.GetName(), child.GetInt64(), duration});
    }
    return events;
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string JsonKey(std::string name) {
    for (char& c : name) c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool IsInteger(const std::string& text) {
    std::size_t at = text.size() > 1 && text[0] == '-' ? 1 : 0;
    if (at >= text.size()) return false;
    for (; at < text.size(); ++at) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    }
    return true;
}

// A summary line "name:   value" as a JSON member: whole numbers as numbers,
// times ("123 us (...)" or "none") as name_us, everything else as text.
void PrintSummaryLine(std::ostream& out, const std::string& line, bool& first) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) return;
    const std::string key = JsonKey(Trimmed(line.substr(0, colon)));
    const std::string value = Trimmed(line.substr(colon + 1));
    out << (first ? "" : ", ");
    first = false;
    const auto us = value.find(" us (");
    if (IsInteger(value)) {
        out << JsonString(key) << ": " << value;
    } else if (us != std::string::npos && IsInteger(value.substr(0, us))) {
        out << JsonString(key + "_us") << ": " << value.substr(0, us);
    } else if (value == "none" && (key.find("time") != std::string::npos)) {
        out << JsonString(key + "_us") << ": null";
    } else {
        out << JsonString(key) << ": " << JsonString(value);
    }
}

void PrintJsonStream(std::ostream& out, const StreamReport& stream) {
    out << "{\"index\": " << stream.index << ", \"stream\": " << JsonString(stream.choice.Text())
        << ", \"codec\": " << JsonString(stream.codec) << ", \"seek_complete\": "
        << (stream.seekComplete ? (*stream.seekComplete ? "true" : "false") : "null") << ",\n     \"summary\": {";
    std::istringstream lines(stream.summary);
    bool first = true;
    for (std::string line; std::getline(lines, line);) PrintSummaryLine(out, line, first);
    out << "},\n     \"timeline\": {";
    first = true;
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

}  // namespace

std::int64_t TimelineCount(const Core::Property& statistic, const std::string& event) {
    const Core::Property* timeline = TimelineRecord(statistic);
    return timeline && timeline->ChildExists(event) ? (*timeline)[event].GetInt64() : 0;
}

void PrintTimeline(std::ostream& out, const Core::Property& statistic) {
    const std::vector<Event> events = Events(statistic);
    out << "timeline:        " << (events.empty() ? "as decoded, nothing filled or dropped" : "") << "\n";
    for (const Event& event : events) {
        out << "  " << event.name << ": " << event.count;
        if (event.duration > 0) out << ", lasting " << event.duration << " us";
        out << "\n";
    }
    if (const auto dropped = PacketsDropped(statistic)) out << "packets dropped: " << *dropped << " (demuxer queue)\n";
}

void PrintJsonReport(std::ostream& out, const DecodeOptions& options, const std::vector<StreamReport>& streams) {
    out << "{\"file\": " << JsonString(options.file) << ", \"seek_us\": ";
    if (options.seek) {
        out << *options.seek;
    } else {
        out << "null";
    }
    out << ",\n \"streams\": [";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        out << (i ? ",\n    " : "\n    ");
        PrintJsonStream(out, streams[i]);
    }
    out << "\n ]}\n";
}

int LinePrefixBuffer::overflow(int c) {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    if (m_atLineStart) m_target << m_prefix;
    m_target.put(static_cast<char>(c));
    m_atLineStart = c == '\n';
    return m_target ? c : traits_type::eof();
}

int LinePrefixBuffer::sync() {
    m_target.flush();
    return m_target ? 0 : -1;
}

}  // namespace Vexmor::Host::Cli
