// A host that reads every stream of one file at once, one thread per stream:
// each stream delivers what it delivers when read alone.
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/DecodedStreams.h>
#include <support/TestMedia.h>

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Test;

// Equality covers time and duration only, so two deliveries match when these agree item by item in
// the same order. The decoded payload is not compared.
struct Item {
    std::int64_t time;
    std::int64_t duration;
    bool operator==(const Item& other) const { return time == other.time && duration == other.duration; }
};
using Items = std::vector<Item>;

// GoogleTest finds this by argument-dependent lookup, so a failed comparison of two lists shows
// pairs such as 40+20 instead of raw bytes.
void PrintTo(const Item& item, std::ostream* out) { *out << item.time << "+" << item.duration; }

// The streams of the file that have a decoder.
std::vector<unsigned> DecodableStreams(const std::string& file) {
    std::vector<unsigned> indices;
    for (const vt::MediaStream& stream : vt::MediaStreams(file)) {
        // The index pushed is the stream's own index in the file, which GetStream() takes later,
        // not its position among the streams that pass this test.
        if (vt::RulesOf(stream.kind)) indices.push_back(stream.index);
    }
    return indices;
}

Items ReadAll(IStream& stream) {
    Items items;
    while (const boost::intrusive_ptr<IData> item = stream.Read()) items.push_back({item->GetTime(), item->GetDuration()});
    return items;
}

Items DecodeAlone(const std::string& path, unsigned index, std::int64_t seek) {
    // A demuxer of its own gives this run its own file position, so nothing read elsewhere can
    // influence the baseline.
    auto demuxer = Host::Demuxer::Open(path);
    auto stream = vt::OpenDecoded(demuxer->GetStream(index));
    // Zero means no seek at all, not a seek to the start, so that round covers a stream read
    // straight after opening.
    if (seek > 0) {
        stream->Seek(seek, nullptr);
        stream->CompleteSeek();
    }
    return ReadAll(*stream);
}

std::map<unsigned, Items> DecodeInParallel(const std::string& path, const std::vector<unsigned>& indices,
                                           std::int64_t seek) {
    // One demuxer serves every stream here, which is what sets this run apart from DecodeAlone().
    auto demuxer = Host::Demuxer::Open(path);
    std::map<unsigned, boost::intrusive_ptr<IStream>> streams;
    // Opening happens on the calling thread, one stream after another. Only the reading runs in
    // parallel.
    for (const unsigned index : indices) streams[index] = vt::OpenDecoded(demuxer->GetStream(index));
    // The host seeks every stream, then completes every seek, then reads: the
    // streams share the file's position. (Seeking one stream while another
    // reads moves the file under the reader, which then loses pictures.)
    if (seek > 0) {
        for (auto& [index, stream] : streams) stream->Seek(seek, nullptr);
        for (auto& [index, stream] : streams) stream->CompleteSeek();
    }
    std::map<unsigned, Items> results;
    // Creates the map entries before a thread starts. Afterwards operator[] only finds existing
    // keys, so the threads write to separate values; inserting from several threads at once would
    // be a data race on the map.
    for (const unsigned index : indices) results[index];
    std::vector<std::thread> threads;
    for (const unsigned index : indices) {
        // The index is copied because the loop variable ends with its turn. The maps are captured
        // by reference, which holds because the threads are joined before this function returns.
        threads.emplace_back([&, index] { results[index] = ReadAll(*streams[index]); });
    }
    // Joining makes the results complete and visible before they are returned. Destroying a thread
    // that is still joinable would end the program through std::terminate.
    for (std::thread& thread : threads) thread.join();
    return results;
}

class ParallelStreamsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ParallelStreamsTest, EveryStreamOnItsOwnThreadDeliversWhatItDeliversAlone) {
    const std::string file = GetParam();
    const std::string path = vt::MediaPath(file);
    const std::vector<unsigned> indices = DecodableStreams(file);
    // With no decodable stream the loops below would compare nothing and the test would pass.
    ASSERT_GE(indices.size(), 1u) << file;
    for (const std::int64_t seek : {std::int64_t{0}, std::int64_t{900'000}}) {
        const std::map<unsigned, Items> parallel = DecodeInParallel(path, indices, seek);
        for (const unsigned index : indices) {
            const Items alone = DecodeAlone(path, index, seek);
            // Two empty lists would compare equal, so the baseline must hold something for the
            // next check to mean anything.
            EXPECT_FALSE(alone.empty()) << file << " stream " << index;
            EXPECT_EQ(parallel.at(index), alone) << file << " stream " << index << ", seek " << seek;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FilesWithManyStreams, ParallelStreamsTest,
                         ::testing::Values("multi_stream.mkv", "h264_bframes.mp4", "mov_text.mp4"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // GoogleTest accepts only letters, digits and underscores in such
                             // names: "multi_stream.mkv" becomes "multi_stream_mkv".
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Two factory calls for one stream of one file (over two demuxers) give two
// decoders that share nothing: read in turn, each delivers what one alone does.
TEST(TwoDecodersOfOneStream, ReadInTurnEachDeliverWhatOneDeliversAlone) {
    const std::string file = "multi_stream.mkv";
    const std::string path = vt::MediaPath(file);
    for (const unsigned index : DecodableStreams(file)) {
        auto firstFile = Host::Demuxer::Open(path);
        auto secondFile = Host::Demuxer::Open(path);
        auto first = vt::OpenDecoded(firstFile->GetStream(index));
        auto second = vt::OpenDecoded(secondFile->GetStream(index));
        Items firstItems, secondItems;
        bool firstDone = false, secondDone = false;
        // One item is taken from each decoder per turn, so their reads interleave. The loop runs
        // until both have ended, so a longer list from one of them is still recorded in full.
        while (!firstDone || !secondDone) {
            if (!firstDone) {
                const boost::intrusive_ptr<IData> item = first->Read();
                // The flag is set by the null item and keeps this decoder from being read past its
                // end while the other one goes on.
                firstDone = !item;
                if (item) firstItems.push_back({item->GetTime(), item->GetDuration()});
            }
            if (!secondDone) {
                const boost::intrusive_ptr<IData> item = second->Read();
                secondDone = !item;
                if (item) secondItems.push_back({item->GetTime(), item->GetDuration()});
            }
        }
        const Items alone = DecodeAlone(path, index, 0);
        EXPECT_FALSE(alone.empty()) << "stream " << index;
        EXPECT_EQ(firstItems, alone) << "stream " << index;
        EXPECT_EQ(secondItems, alone) << "stream " << index;
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
