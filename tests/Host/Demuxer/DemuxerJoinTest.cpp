// Transport streams whose times restart (files joined with cat) or leap by
// more than 10 s: one continuous timeline, every stream moved alike, and
// seeks that land in the part the timeline puts at the target.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <Demuxer/Demuxer.h>

#include "DemuxerTestSupport.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using Host::Demuxer;
using StreamList = std::vector<boost::intrusive_ptr<Proc::IStreamRaw>>;

struct JoinCase {
    std::string file;
    std::int64_t joinedDuration;  // both parts, microseconds
};

const std::vector<JoinCase> kJoins = {
    {"ts_restart.ts", 4'000'000},      // ffmpeg tool: 2 s of video and audio, twice
    {"gst_ts_restart.ts", 4'800'000},  // GStreamer: 2.4 s of audio, twice
    {"ts_leap.ts", 4'000'000},         // 2 s, then 2 s stamped 30 s later
};

StreamList OpenAll(Demuxer& demuxer) {
    StreamList streams;
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) streams.push_back(demuxer.GetStream(i));
    return streams;
}

std::int64_t DecodeTimeOf(const PacketSummary& packet) {
    return packet.decodeTime != INT64_MIN ? packet.decodeTime : packet.time;
}

// Where a stream's raw times break: the index of the first packet of the second part.
std::size_t JoinIndex(const std::vector<PacketSummary>& raw) {
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const std::int64_t step = DecodeTimeOf(raw[i]) - DecodeTimeOf(raw[i - 1]);
        if (step < -500'000 || step > 10'000'000) return i;
    }
    return raw.size();
}

TEST(DemuxerJoin, TheSecondPartFollowsTheFirstWithEveryStreamMovedAlike) {
    for (const JoinCase& c : kJoins) {
        SCOPED_TRACE(c.file);
        const auto raw = ReferencePackets(MediaPath(c.file));
        const auto demuxer = Demuxer::Open(MediaPath(c.file));
        EXPECT_NEAR(static_cast<double>(demuxer->GetDuration()), static_cast<double>(c.joinedDuration), 60'000.0);
        const auto packets = ReadRoundRobin(OpenAll(*demuxer));
        ASSERT_EQ(packets.size(), raw.size());
        std::int64_t commonShift = INT64_MIN;
        for (std::size_t s = 0; s < raw.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            ASSERT_EQ(packets[s].size(), raw[s].size()) << "every packet of both parts";
            const std::size_t join = JoinIndex(raw[s]);
            ASSERT_GT(join, 0u);
            ASSERT_LT(join, raw[s].size()) << "the raw times break once";
            for (std::size_t i = 0; i < join; ++i) EXPECT_EQ(packets[s][i].time, raw[s][i].time);
            // The second part starts where the first ended, within the few
            // milliseconds by which the streams' parts differ in length.
            const PacketSummary& last = packets[s][join - 1];
            const std::int64_t firstEnd = DecodeTimeOf(last) + std::max<std::int64_t>(last.duration, 0);
            const std::int64_t secondStart = DecodeTimeOf(packets[s][join]);
            EXPECT_GE(secondStart, firstEnd);
            EXPECT_LE(secondStart, firstEnd + 30'000);
            const std::int64_t shift = packets[s][join].time - raw[s][join].time;
            for (std::size_t i = join; i < raw[s].size(); ++i) {
                ASSERT_EQ(packets[s][i].time - raw[s][i].time, shift) << "packet " << i;
            }
            if (commonShift == INT64_MIN) commonShift = shift;
            EXPECT_EQ(shift, commonShift) << "streams keep their sync";
        }
    }
}

// Packets from the first whose time is `time` on, per stream, as the sequential read gives them.
std::vector<PacketSummary> From(const std::vector<PacketSummary>& packets, std::int64_t time) {
    auto at = std::find_if(packets.begin(), packets.end(), [&](const PacketSummary& p) { return p.time == time; });
    return std::vector<PacketSummary>(at, packets.end());
}

TEST(DemuxerJoin, ASeekLandsInThePartTheTimelinePutsThere) {
    for (const JoinCase& c : kJoins) {
        SCOPED_TRACE(c.file);
        const auto sequential = ReadRoundRobin(OpenAll(*Demuxer::Open(MediaPath(c.file))));
        const auto demuxer = Demuxer::Open(MediaPath(c.file));
        const StreamList streams = OpenAll(*demuxer);
        // The first part, the second (where raw times repeat the first's), the first again.
        for (const std::int64_t target : {c.joinedDuration / 4, c.joinedDuration * 3 / 4, c.joinedDuration / 3}) {
            SCOPED_TRACE("target " + std::to_string(target));
            for (const auto& stream : streams) stream->Seek(target, nullptr);
            const auto afterSeek = ReadRoundRobin(streams);
            for (std::size_t s = 0; s < streams.size(); ++s) {
                SCOPED_TRACE("stream " + std::to_string(s));
                ASSERT_FALSE(afterSeek[s].empty());
                const std::int64_t first = afterSeek[s].front().time;
                EXPECT_LE(first, target);
                EXPECT_GE(first, target - 2'100'000);
                EXPECT_TRUE(afterSeek[s] == From(sequential[s], first)) << "the same packets from " << first;
            }
        }
    }
}

// The byte at which each packet of the file's first stream begins.
std::vector<std::int64_t> PacketBytes(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(
        raw, [](AVFormatContext* context) { avformat_close_input(&context); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    std::vector<std::int64_t> bytes;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == 0) bytes.push_back(packet->pos);
        av_packet_unref(packet.get());
    }
    return bytes;
}

// Picture 40 of a transport stream moved by its bytes to before picture 20,
// as a damaged file has it: the times leap 0.8 s, then run back 0.84 s into
// the times the leap skipped. A restart lands before those; this is no join,
// and every packet keeps its own time.
TEST(DemuxerJoin, PacketsMovedOutOfPlaceKeepTheirTimes) {
    const std::string source = MediaPath("outlier.ts");
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::int64_t> at = PacketBytes(source);
    ASSERT_GT(at.size(), 36u);
    const auto from = static_cast<std::size_t>(at[20]), to = static_cast<std::size_t>(at[40]),
               before = static_cast<std::size_t>(at[41]);
    const std::string moved = bytes.substr(0, from) + bytes.substr(to, before - to) + bytes.substr(from, to - from) +
                              bytes.substr(before);
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vexmor_moved_block_" + std::to_string(::getpid()) + ".ts");
    std::ofstream(path, std::ios::binary) << moved;

    const auto raw = ReferencePackets(path.string());
    const auto demuxer = Demuxer::Open(path.string());
    const auto packets = ReadRoundRobin(OpenAll(*demuxer));
    std::filesystem::remove(path);
    ASSERT_EQ(packets.size(), 1u);
    ASSERT_EQ(packets[0].size(), raw[0].size());
    for (std::size_t i = 0; i < raw[0].size(); ++i) EXPECT_EQ(packets[0][i].time, raw[0][i].time) << "packet " << i;
    EXPECT_NEAR(static_cast<double>(demuxer->GetDuration()), 2'000'000.0, 60'000.0);
}

}  // namespace
}  // namespace Vexmor::Test
