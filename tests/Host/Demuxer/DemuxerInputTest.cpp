// Bad and damaged input, refused formats, and the life of streams.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <Demuxer/Demuxer.h>
#include <FormatApi/FormatCodec.h>

#include "DemuxerTestSupport.h"
#include "support/DamagedMedia.h"
#include "support/TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace Vexmor::Test {
namespace {

using Host::Demuxer;
using ::testing::AllOf;
using ::testing::HasSubstr;

// A directory that lives as long as the object; files written into it vanish with it, so it has to
// outlive whatever reads them.
class ScratchDirectory {
public:
    ScratchDirectory() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and process id keep tests that run at the same time out of each other's
        // files.
        m_path = std::filesystem::temp_directory_path() /
                 ("vexmor_demuxer_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDirectory() { std::filesystem::remove_all(m_path); }

    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (m_path / name).string();
        // The temporary stream is destroyed at the end of the statement, so the content is flushed
        // and the file closed before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

private:
    std::filesystem::path m_path;
};

// Turns the outcome into text: the exception's message, or a marker that matches none of the
// expected messages, so an unexpected success fails with a readable result.
std::string OpenError(const std::string& path) {
    try {
        Demuxer::Open(path);
    } catch (const std::exception& error) {
        return MessageOf(error);
    }
    return "(opened)";
}

TEST(DemuxerBadInput, EachIsAClearExceptionNamingThePath) {
    ScratchDirectory scratch;
    // A real, readable file, so that the playlists naming it are refused for referring to another
    // file and not because their target is missing.
    const std::string media = MediaPath("aac.m4a");
    struct Case {
        std::string path;
        std::string expected;
    };
    std::vector<Case> cases = {
        {scratch.Write("missing.mp4", "") + ".gone", "No such file or directory"},
        {scratch.Write("empty.mp4", ""), "Invalid data found"},
        {scratch.Write("text.mp4", std::string(4096, 'x') + "\nnot media at all\n"), "Invalid data found"},
        // FFmpeg's metadata files are valid input without a single stream.
        {scratch.Write("tags.txt", ";FFMETADATA1\ntitle=nothing\n"), "contains no media streams"},
        // Playlists and reference files would make FFmpeg read other files or URLs.
        {scratch.Write("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n" + media + "\n#EXT-X-ENDLIST\n"),
         "refers to other files or URLs"},
        {scratch.Write("list.ffconcat", "ffconcat version 1.0\nfile '" + media + "'\n"),
         "refers to other files or URLs"},
        // A path is a path: protocol prefixes name files that do not exist.
        {"concat:" + media + "|" + media, "No such file or directory"},
        {"http://127.0.0.1:9/clip.mp4", "No such file or directory"},
        {"pipe:0", "No such file or directory"},
    };
    // A FIFO without a writer would block the open forever; a directory is no media.
    const std::string directory = scratch.Write("anchor", "");
    // Write returns only full paths, so the folder is recovered by cutting the file name off one
    // of them.
    const std::string folder = directory.substr(0, directory.rfind('/'));
    const std::string fifo = folder + "/waiting.fifo";
    // Asserted, since without the pipe its case would report a missing file instead.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "it is a pipe, not a regular file"});
    cases.push_back({folder, "it is a directory, not a regular file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both parts are required: the path tells which input failed, the other text why.
        EXPECT_THAT(OpenError(c.path), AllOf(HasSubstr(c.path), HasSubstr(c.expected)));
    }
}

TEST(DemuxerBadInput, StreamsThatCannotBeReadAreRefused) {
    const auto demuxer = Demuxer::Open(MediaPath("attachment.mkv"));
    // Gives the message of the refusal or a marker. A stream that does open is released at once,
    // because nobody keeps the result.
    auto streamError = [&](unsigned index) {
        try {
            demuxer->GetStream(index);
        } catch (const std::exception& error) {
            return MessageOf(error);
        }
        return std::string("(opened)");
    };
    EXPECT_THAT(streamError(1), AllOf(HasSubstr("Stream 1"), HasSubstr("attachment.mkv"), HasSubstr("cannot be read")));
    // The file has streams 0 and 1, so index 2 is just past the end and gets a different message
    // from the unreadable stream 1.
    EXPECT_THAT(streamError(2), AllOf(HasSubstr("attachment.mkv"), HasSubstr("no stream 2")));
    // Held on purpose: while this stream is open, a second request for it is refused, and after
    // Close it can be had again.
    const auto audio = demuxer->GetStream(0);
    EXPECT_THAT(streamError(0), HasSubstr("open already"));
    audio->Close();
    EXPECT_TRUE(demuxer->GetStream(0));
}

// Packets up to the damage, then the end; nothing is read twice or crashes.
TEST(DemuxerDamage, TruncatedAndCorruptFilesReadToAnEnd) {
    {
        const auto demuxer = Demuxer::Open(MediaPath("truncated.mp4"));
        const auto video = demuxer->GetStream(0);
        const auto audio = demuxer->GetStream(1);
        const auto packets = ReadRoundRobin({video, audio});
        // Three seconds at 25 fps; the cut leaves fewer.
        EXPECT_GT(packets[0].size(), 5u);
        // A complete file would give 3 * 25 = 75 packets, so fewer shows that the cut was really
        // met.
        EXPECT_LT(packets[0].size(), 75u);
        // Asking again after the end still gives nothing.
        EXPECT_FALSE(video->ReadPacket());
    }
    {
        const auto demuxer = Demuxer::Open(MediaPath("corrupt.ts"));
        const auto video = demuxer->GetStream(0);
        const auto audio = demuxer->GetStream(1);
        const auto packets = ReadRoundRobin({video, audio});
        // Asserted rather than expected, because back() below must not be called on an empty
        // vector.
        ASSERT_FALSE(packets[0].empty());
        ASSERT_FALSE(packets[1].empty());
        // Reading goes on past the damaged stretch in the middle.
        EXPECT_GT(packets[0].back().decodeTime, 2'000'000);
        EXPECT_GT(packets[1].back().time, 2'000'000);
    }
}

// libavformat reports the end of the file at a chunk past the file's end; the chunks after it
// are read all the same, as the ffmpeg tool reads them.
TEST(DemuxerDamage, AChunkPastTheEndCostsOnlyItsOwnPackets) {
    ScratchDirectory scratch;
    const std::string source = MediaPath("late_video.mp4");
    const auto reference = ReferencePackets(source);
    const auto demuxer = Demuxer::Open(scratch.Write("chunk_past_the_end.mp4", WithAudioChunkPastTheEnd(source)));
    const auto packets = ReadRoundRobin({demuxer->GetStream(0), demuxer->GetStream(1)});
    // The damage is in an audio chunk, so the video must match the undamaged source packet for
    // packet.
    EXPECT_EQ(packets[0], reference[0]);
    // The audio is the reference without one run of packets: the lost chunk's.
    const auto& audio = packets[1];
    const auto& full = reference[1];
    // Has to stop the test here: the subtraction that follows is unsigned and would wrap if
    // nothing were lost.
    ASSERT_LT(audio.size(), full.size());
    const std::size_t lost = full.size() - audio.size();
    EXPECT_LT(lost, full.size() / 10);
    // Counts the packets that agree before the gap. After it, each packet must equal the one
    // `lost` places further on: with 3 packets lost at 40, audio[40] is full[43].
    std::size_t first = 0;
    while (first < audio.size() && audio[first] == full[first]) ++first;
    // The gap lies after the start, so packets before the damage were delivered.
    EXPECT_GT(first, 0u);
    for (std::size_t i = first; i < audio.size(); ++i) {
        ASSERT_EQ(audio[i], full[i + lost]) << "audio packet " << i;
    }
}

TEST(DemuxerLifetime, AStreamKeepsTheFormatContextAlive) {
    // Declared outside the block so that the stream remains when the demuxer goes out of scope.
    boost::intrusive_ptr<Proc::IStreamRaw> video;
    {
        const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
        video = demuxer->GetStream(0);
    }
    const auto& internal = video->GetFormatCodecBase()->GetInternalProperties();
    // The context is stored as an untyped pointer, so the cast must name the very type that was
    // put in. It is not owned here and must not be freed.
    const auto* context =
        static_cast<AVFormatContext*>(internal.get<void*>(Conf::IFormatCodec::TAG_RUNTIME_FFMPEG_CONTEXT));
    ASSERT_EQ(context->nb_streams, 2u);
    EXPECT_EQ(context->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    // Reading all 75 packets shows that the context still works, not just that its memory can be
    // read.
    EXPECT_EQ(ReadAll(*video).size(), 75u);
}

TEST(DemuxerLifetime, StopEndsReadingUntilTheNextSeekAndCloseForGood) {
    const auto demuxer = Demuxer::Open(MediaPath("h264_bframes.mp4"));
    const auto video = demuxer->GetStream(0);
    // One packet is read first, so Stop takes effect in the middle of the file.
    ASSERT_TRUE(video->ReadPacket());
    video->Stop();
    EXPECT_TRUE(video->IsStopped());
    EXPECT_FALSE(video->ReadPacket());
    // Seeking clears the stopped state and sets the position, so the next packet is the first one
    // again, at time 0.
    video->Seek(0, nullptr);
    EXPECT_FALSE(video->IsStopped());
    const auto first = video->ReadPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTime(), 0);

    video->Close();
    // Reading a closed stream gives an empty result and does not throw.
    EXPECT_FALSE(video->ReadPacket());
}

TEST(DemuxerStatistics, NameTheStreamAndCountItsPackets) {
    const auto demuxer = Demuxer::Open(MediaPath("aac.m4a"));
    const auto audio = demuxer->GetStream(0);
    const std::size_t read = ReadAll(*audio).size();
    const Core::Property statistics = audio->GetStatistic();
    EXPECT_THAT(statistics.GetName(), AllOf(HasSubstr("Demuxer stream 0"), HasSubstr("aac.m4a")));
    // Both counters must equal the number of packets handed out; nothing was skipped by a seek or
    // stop, so none count as dropped.
    EXPECT_EQ(statistics["Count"].GetInt64(), static_cast<std::int64_t>(read));
    EXPECT_EQ(statistics["Packets read"].GetInt64(), static_cast<std::int64_t>(read));
    EXPECT_EQ(statistics["Packets dropped"].GetInt64(), 0);
}

}  // namespace
}  // namespace Vexmor::Test
