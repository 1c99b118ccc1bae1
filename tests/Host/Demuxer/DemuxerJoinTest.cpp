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
    {"ts_restart.ts", 4'000'000},         // ffmpeg tool: 2 s of video and audio, twice
    {"gst_ts_restart.ts", 4'800'000},     // GStreamer: 2.4 s of audio, twice
    {"ts_three_parts.ts", 6'800'000},     // 3 s, 0.8 s and 3 s; sampling at opening sees only one break
    {"ts_leap.ts", 4'000'000},            // 2 s, then 2 s stamped 30 s later
    {"ts_short_last_part.ts", 4'200'000}, // 4 s, then 0.2 s after the last of the opening's samples
};

StreamList OpenAll(Demuxer& demuxer) {
    StreamList streams;
    for (unsigned i = 0; i < demuxer.GetStreamCount(); ++i) streams.push_back(demuxer.GetStream(i));
    return streams;
}

std::int64_t DecodeTimeOf(const PacketSummary& packet) {
    return packet.decodeTime != INT64_MIN ? packet.decodeTime : packet.time;
}

// Where a stream's raw times break: the index of the first packet of each later part.
std::vector<std::size_t> JoinIndices(const std::vector<PacketSummary>& raw) {
    std::vector<std::size_t> joins;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        const std::int64_t step = DecodeTimeOf(raw[i]) - DecodeTimeOf(raw[i - 1]);
        if (step < -500'000 || step > 10'000'000) joins.push_back(i);
    }
    return joins;
}

// Every packet of every part; each part starts where the one before ended
// and is moved by one shift, the same for every stream.
void ExpectEachPartFollowsOnWithEveryStreamMovedAlike(const std::string& file, Demuxer& demuxer) {
    const auto raw = ReferencePackets(MediaPath(file));
    const auto packets = ReadRoundRobin(OpenAll(demuxer));
    ASSERT_EQ(packets.size(), raw.size());
    std::vector<std::int64_t> commonShifts;
    for (std::size_t s = 0; s < raw.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(s));
        ASSERT_EQ(packets[s].size(), raw[s].size()) << "every packet of every part";
        const std::vector<std::size_t> joins = JoinIndices(raw[s]);
        ASSERT_FALSE(joins.empty()) << "the raw times break";
        for (std::size_t i = 0; i < joins.front(); ++i) EXPECT_EQ(packets[s][i].time, raw[s][i].time);
        std::vector<std::int64_t> shifts;
        for (std::size_t j = 0; j < joins.size(); ++j) {
            SCOPED_TRACE("part " + std::to_string(j + 1));
            const std::size_t join = joins[j];
            // A part starts where the one before ended, within the few
            // milliseconds by which the streams' parts differ in length.
            const PacketSummary& last = packets[s][join - 1];
            const std::int64_t end = DecodeTimeOf(last) + std::max<std::int64_t>(last.duration, 0);
            const std::int64_t start = DecodeTimeOf(packets[s][join]);
            EXPECT_GE(start, end);
            EXPECT_LE(start, end + 30'000);
            const std::int64_t shift = packets[s][join].time - raw[s][join].time;
            const std::size_t partEnd = j + 1 < joins.size() ? joins[j + 1] : raw[s].size();
            for (std::size_t i = join; i < partEnd; ++i) {
                ASSERT_EQ(packets[s][i].time - raw[s][i].time, shift) << "packet " << i;
            }
            shifts.push_back(shift);
        }
        if (commonShifts.empty()) commonShifts = shifts;
        EXPECT_EQ(shifts, commonShifts) << "streams keep their sync";
    }
}

TEST(DemuxerJoin, EachPartFollowsTheOneBeforeWithEveryStreamMovedAlike) {
    for (const JoinCase& c : kJoins) {
        SCOPED_TRACE(c.file);
        const auto demuxer = Demuxer::Open(MediaPath(c.file));
        EXPECT_NEAR(static_cast<double>(demuxer->GetDuration()), static_cast<double>(c.joinedDuration), 60'000.0);
        ExpectEachPartFollowsOnWithEveryStreamMovedAlike(c.file, *demuxer);
    }
}

// Joins that the opening's sampling does not see (a part of 0.2 s between two
// samples whose times look in order) are learned while reading, when packets
// of the joined part are already out: each moves every stream's packets
// alike from its first one on, so far that no stream's part overlaps the one
// before.
TEST(DemuxerJoin, AJoinLearnedWhileReadingMovesEveryStreamAlikeFromItsFirstPacket) {
    const std::string file = "ts_inserted_part.ts";
    const auto demuxer = Demuxer::Open(MediaPath(file));
    ASSERT_GT(demuxer->GetDuration(), 10'000'000) << "the opening does not see the joins: its end is the raw times'";
    ExpectEachPartFollowsOnWithEveryStreamMovedAlike(file, *demuxer);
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
        // The first part, a later one (where raw times repeat the first's), the
        // first again, the last.
        for (const std::int64_t target :
             {c.joinedDuration / 4, c.joinedDuration * 3 / 4, c.joinedDuration / 3, c.joinedDuration * 9 / 10}) {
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

// The file's bytes with its packets rearranged: `order` lists the packets
// (indices into `at`, the byte where each begins) in their new order.
std::string Rearranged(const std::string& bytes, const std::vector<std::int64_t>& at, const std::vector<std::size_t>& order) {
    auto begin = [&](std::size_t i) { return static_cast<std::size_t>(at[i]); };
    auto end = [&](std::size_t i) { return i + 1 < at.size() ? begin(i + 1) : bytes.size(); };
    std::string out = bytes.substr(0, begin(0));
    for (const std::size_t i : order) out += bytes.substr(begin(i), end(i) - begin(i));
    return out;
}

std::vector<std::size_t> Range(std::size_t from, std::size_t to) {
    std::vector<std::size_t> range;
    for (std::size_t i = from; i < to; ++i) range.push_back(i);
    return range;
}

std::vector<std::size_t> Concatenated(std::initializer_list<std::vector<std::size_t>> parts) {
    std::vector<std::size_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct MovedCase {
    std::string name;
    std::string file;
    std::vector<std::size_t> order;  // of the pictures, each with the packets of other streams up to the next
    std::int64_t duration;
};

// Pictures of a transport stream moved by their bytes, as a damaged file has
// them. Picture 40 before picture 20: the times leap 0.8 s, then run back
// 0.84 s into the times the leap skipped. Pictures 5 and 40 swapped, with
// pictures 20 and 21 lost between them: the small leap at the loss forgets
// the times that the first leap skipped, so picture 5 runs back 1.36 s into
// times seen before, and only the packets after it show that it is out of
// place; with an audio stream beside, the audio moves with the pictures.
// None of this is a join: every packet keeps its own time.
TEST(DemuxerJoin, PacketsMovedOutOfPlaceKeepTheirTimes) {
    const auto swappedAcrossALoss = [](std::size_t pictures) {
        return Concatenated({Range(0, 5), {40}, Range(6, 20), Range(22, 40), {5}, Range(41, pictures)});
    };
    const std::vector<MovedCase> cases = {
        {"one picture moved back", "outlier.ts", Concatenated({Range(0, 20), {40}, Range(20, 40), Range(41, 50)}),
         2'000'000},
        {"two pictures swapped across a loss", "outlier.ts", swappedAcrossALoss(50), 2'000'000},
        {"two pictures and the audio beside them swapped across a loss", "mpeg2.ts", swappedAcrossALoss(75),
         3'000'000},
    };
    for (const MovedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = MediaPath(c.file);
        std::ifstream in(source, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::vector<std::int64_t> at = PacketBytes(source);
        ASSERT_EQ(at.size(), static_cast<std::size_t>(c.duration / 40'000));
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("vexmor_moved_" + std::to_string(::getpid()) + ".ts");
        std::ofstream(path, std::ios::binary) << Rearranged(bytes, at, c.order);

        const auto raw = ReferencePackets(path.string());
        const auto demuxer = Demuxer::Open(path.string());
        const auto packets = ReadRoundRobin(OpenAll(*demuxer));
        std::filesystem::remove(path);
        ASSERT_EQ(packets.size(), raw.size());
        for (std::size_t s = 0; s < raw.size(); ++s) {
            SCOPED_TRACE("stream " + std::to_string(s));
            ASSERT_EQ(packets[s].size(), raw[s].size());
            for (std::size_t i = 0; i < raw[s].size(); ++i) EXPECT_EQ(packets[s][i].time, raw[s][i].time) << "packet " << i;
        }
        EXPECT_NEAR(static_cast<double>(demuxer->GetDuration()), static_cast<double>(c.duration), 60'000.0);
    }
}

}  // namespace
}  // namespace Vexmor::Test
