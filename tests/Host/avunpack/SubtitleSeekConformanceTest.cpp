// After a seek, the subtitle items are those of the decode from the start
// that are showing at the position or come later: the same items, in the
// same order, with the same times and contents.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/TestMedia.h>

#include "ProgramRun.h"
#include "Wav.h"

namespace Vexmor::Host {
namespace {

using ::Vexmor::Test::OutputOf;
using ::Vexmor::Test::Quoted;

struct Item {
    std::int64_t time = 0;
    std::int64_t duration = 0;
    std::string line;  // the whole --framemd5 line: times, kind, text or bitmap and its md5

    // A line without an end (its duration unknown) shows to the end of the stream.
    bool HasEnd() const { return duration != INT64_MIN; }
    std::int64_t End() const { return HasEnd() ? time + duration : INT64_MAX; }
    // The latest instant the item itself tells: its end, or its start where it has none.
    std::int64_t LastKnownTime() const { return HasEnd() ? End() : time; }
};

std::vector<Item> ItemsOf(const std::string& framemd5) {
    std::vector<Item> items;
    std::istringstream lines(framemd5);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        Item item;
        long long time = 0, duration = 0;
        if (std::sscanf(line.c_str(), "%lld, %lld", &time, &duration) != 2) continue;
        item.time = time;
        item.duration = duration;
        item.line = line;
        items.push_back(item);
    }
    return items;
}

std::vector<std::string> LinesOf(const std::vector<Item>& items) {
    std::vector<std::string> lines;
    for (const Item& item : items) lines.push_back(item.line);
    return lines;
}

std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
    return text;
}

struct SubtitleStream {
    std::string file;
    int ordinal = 0;  // s:N
};

void PrintTo(const SubtitleStream& stream, std::ostream* out) { *out << stream.file << " s:" << stream.ordinal; }

std::vector<SubtitleStream> SubtitleStreams() {
    std::vector<SubtitleStream> streams;
    for (const std::string& file : ::Vexmor::Test::MediaFiles()) {
        int ordinal = 0;
        for (const auto& stream : ::Vexmor::Test::MediaStreams(file)) {
            if (stream.kind != MEDIA_TYPE_SUBTITLE_TEXT && stream.kind != MEDIA_TYPE_SUBTITLE_BITMAP) continue;
            streams.push_back({file, ordinal++});
        }
    }
    return streams;
}

class SubtitleSeekConformanceTest : public ::testing::TestWithParam<SubtitleStream> {
protected:
    std::vector<Item> Decode(const std::string& options) {
        const SubtitleStream& stream = GetParam();
        return ItemsOf(OutputOf(Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(::Vexmor::Test::MediaPath(stream.file)) +
                                " --stream s:" + std::to_string(stream.ordinal) + " --framemd5" + options));
    }
};

TEST_P(SubtitleSeekConformanceTest, ItemsAfterASeekAreTheDecodeFromTheStartsFromThePositionOn) {
    const std::vector<Item> sequential = Decode("");
    std::int64_t end = 0;
    for (const Item& item : sequential) end = std::max(end, item.LastKnownTime());
    // Past the stated end too, what shows at the position is what ends after it.
    for (const std::int64_t position : {std::int64_t{0}, end / 2, std::max<std::int64_t>(end - 1000000, 0), end + 1000000}) {
        SCOPED_TRACE("seek to " + Seconds(position) + " s");
        std::vector<Item> showing;
        std::copy_if(sequential.begin(), sequential.end(), std::back_inserter(showing),
                     [&](const Item& item) { return item.End() > position; });
        EXPECT_EQ(LinesOf(Decode(" --seek " + Seconds(position))), LinesOf(showing));
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureSubtitles, SubtitleSeekConformanceTest, ::testing::ValuesIn(SubtitleStreams()),
                         [](const auto& info) {
                             return ::Vexmor::Test::FixtureTestName(info.param.file) + "_s" +
                                    std::to_string(info.param.ordinal);
                         });

}  // namespace
}  // namespace Vexmor::Host
