// A file of video, audio and subtitles decoded through the loaded module as a
// player reads it: every stream together, interleaved by time, from the start
// and after two seeks.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <StreamApi/Data.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>

namespace Vexmor::Host {
namespace {

constexpr std::int64_t NONE = INT64_MIN;
constexpr std::int64_t PICTURE = 40'000;  // the fixture's video runs at 25 pictures a second

// What one stream delivered in one run.
struct Run {
    std::int64_t first = NONE;
    std::int64_t end = NONE;
    long items = 0;
    long breaks = 0;  // items that do not start where the one before ended
    std::vector<std::int64_t> times;
};

struct Played {
    MediaType type;
    boost::intrusive_ptr<Proc::IStream> stream;
    Run run;
};

bool Tiles(MediaType type) { return type == MEDIA_TYPE_VIDEO || type == MEDIA_TYPE_AUDIO; }

class Player {
public:
    explicit Player(const std::string& path) : m_demuxer(Demuxer::Open(path)) {
        for (unsigned index = 0; index < m_demuxer->GetStreamCount(); ++index) {
            auto parent = m_demuxer->GetStream(index);
            if (!Vexmor::Test::PluginDecoders().CanDecode(*parent)) continue;
            m_streams.push_back(Played{parent->GetMediaType(), Vexmor::Test::DecodeThroughPlugin(parent), {}});
        }
    }

    std::vector<Played>& Streams() { return m_streams; }
    Demuxer& File() { return *m_demuxer; }

    // Seeks every stream, then completes every seek; true when all completed.
    bool Seek(std::int64_t position) {
        for (Played& played : m_streams) played.stream->Seek(position, nullptr);
        bool complete = true;
        for (Played& played : m_streams) complete = played.stream->CompleteSeek() && complete;
        return complete;
    }

    // Reads every stream to its end, always the one whose next item starts first.
    void PlayToEnd() {
        for (Played& played : m_streams) played.run = Run{};
        std::vector<Played*> active;
        for (Played& played : m_streams) active.push_back(&played);
        while (!active.empty()) {
            std::size_t next = 0;
            for (std::size_t i = 1; i < active.size(); ++i) {
                if (active[i]->stream->GetPosition() < active[next]->stream->GetPosition()) next = i;
            }
            const boost::intrusive_ptr<Proc::IData> item = active[next]->stream->Read();
            if (!item) {
                active.erase(active.begin() + static_cast<std::ptrdiff_t>(next));
                continue;
            }
            Record(*active[next], *item);
        }
    }

private:
    static void Record(Played& played, const Proc::IData& item) {
        Run& run = played.run;
        if (run.items == 0) run.first = item.GetTime();
        if (run.items > 0 && Tiles(played.type) && item.GetTime() != run.end) ++run.breaks;
        run.end = item.GetTime() + item.GetDuration();
        run.times.push_back(item.GetTime());
        ++run.items;
    }

    boost::intrusive_ptr<Demuxer> m_demuxer;
    std::vector<Played> m_streams;
};

// A count of the stream's timeline report; 0 when the event never came.
std::int64_t Reported(Proc::IStream& stream, const std::string& event) {
    const Core::Property record = stream.GetStatistic();
    for (const Core::Property& child : record.GetChildren()) {
        if (child.ChildExists("Timeline") && child["Timeline"].ChildExists(event)) {
            return child["Timeline"][event].GetInt64();
        }
    }
    return 0;
}

// The video pictures that a seek to position decodes before it: those from
// the key frame at or before the position on.
long PicturesBeforeFromKeyFrame(const std::string& path, std::int64_t position) {
    auto demuxer = Demuxer::Open(path);
    auto video = demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)));
    std::vector<std::int64_t> before;
    while (auto packet = video->ReadPacket()) {
        if (packet->GetTime() >= position) continue;
        if (packet->IsKeyFrame()) before.clear();
        before.push_back(packet->GetTime());
    }
    return static_cast<long>(before.size());
}

// Where the file's last video picture ends.
std::int64_t VideoEnd(const std::string& path) {
    auto demuxer = Demuxer::Open(path);
    auto video = demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)));
    std::int64_t end = NONE;
    while (auto packet = video->ReadPacket()) end = std::max(end, packet->GetTime() + packet->GetDuration());
    return end;
}

// The start times of the file's subtitles still shown at or after position.
std::vector<std::int64_t> SubtitlesShownFrom(const std::string& path, std::int64_t position) {
    auto demuxer = Demuxer::Open(path);
    int index = demuxer->FindFirstStream(MEDIA_TYPE_SUBTITLE_TEXT);
    if (index < 0) index = demuxer->FindFirstStream(MEDIA_TYPE_SUBTITLE_BITMAP);
    auto subtitles = demuxer->GetStream(static_cast<unsigned>(index));
    std::vector<std::int64_t> times;
    while (auto packet = subtitles->ReadPacket()) {
        if (packet->GetTime() + packet->GetDuration() > position) times.push_back(packet->GetTime());
    }
    return times;
}

class ModuleDecodingTest : public ::testing::Test {
protected:
    const std::string m_path = Vexmor::Test::MediaPath("avs.mkv");
};

TEST_F(ModuleDecodingTest, EveryStreamStartsAtZeroOrTheSoughtPositionAndVideoAndAudioEndTogether) {
    Player player(m_path);
    ASSERT_FALSE(player.Streams().empty());
    for (const std::int64_t position : {std::int64_t{-1}, std::int64_t{1'000'000}, std::int64_t{2'200'000}}) {
        SCOPED_TRACE(position);
        if (position >= 0) {
            EXPECT_TRUE(player.Seek(position));
        }
        player.PlayToEnd();
        const std::int64_t start = position >= 0 ? position : 0;
        std::int64_t firstEnd = NONE;
        std::set<MediaType> kinds;
        for (Played& played : player.Streams()) {
            kinds.insert(played.type);
            if (!Tiles(played.type)) {
                EXPECT_EQ(played.run.times, SubtitlesShownFrom(m_path, start)) << "the subtitles shown from the start";
                continue;
            }
            SCOPED_TRACE(static_cast<int>(played.type));
            EXPECT_EQ(played.run.first, start);
            EXPECT_EQ(played.run.breaks, 0);
            if (played.type == MEDIA_TYPE_VIDEO) {
                EXPECT_EQ(played.run.end, played.stream->GetDuration());
            } else {
                // Audio runs on past a stated end that its decoded samples pass.
                EXPECT_GE(played.run.end, played.stream->GetDuration());
            }
            if (firstEnd == NONE) firstEnd = played.run.end;
            EXPECT_LE(std::abs(played.run.end - firstEnd), PICTURE);
        }
        EXPECT_EQ(kinds, (std::set<MediaType>{MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO, MEDIA_TYPE_SUBTITLE_TEXT}));
    }
}

TEST_F(ModuleDecodingTest, TheTimelineReportTellsWhatTheFileMadeTheDecoderDo) {
    Player player(m_path);
    Played* video = nullptr;
    Played* audio = nullptr;
    for (Played& played : player.Streams()) {
        if (played.type == MEDIA_TYPE_VIDEO) video = &played;
        if (played.type == MEDIA_TYPE_AUDIO) audio = &played;
    }
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    Played* subtitles = nullptr;
    for (Played& played : player.Streams()) {
        if (played.type == MEDIA_TYPE_SUBTITLE_TEXT) subtitles = &played;
    }
    ASSERT_NE(subtitles, nullptr);
    const auto audioBeforeWindow = [&] { return Reported(*audio->stream, "Audio cut before window duration"); };
    // The file's duration is a little longer than its pictures last.
    const std::int64_t shortOfDuration = video->stream->GetDuration() - VideoEnd(m_path);
    ASSERT_GT(shortOfDuration, 0);
    const auto repeatedAtEnd = [&] { return Reported(*video->stream, "Pictures repeated at end duration"); };

    player.PlayToEnd();
    EXPECT_EQ(video->run.items, 75 + 1) << "the pictures and one repeat up to the end";
    EXPECT_EQ(Reported(*video->stream, "Fillers before late items"), 0);
    EXPECT_EQ(Reported(*video->stream, "Pictures dropped before window"), 0);
    EXPECT_EQ(repeatedAtEnd(), shortOfDuration);
    EXPECT_EQ(audioBeforeWindow(), 0);

    const std::int64_t seek = 2'200'000;
    player.Seek(seek);
    player.PlayToEnd();
    EXPECT_EQ(Reported(*video->stream, "Pictures dropped before window"), PicturesBeforeFromKeyFrame(m_path, seek) - 1)
        << "all but the picture that covers the position";
    EXPECT_EQ(repeatedAtEnd(), 2 * shortOfDuration) << "the report counts over the stream's life";
    // The file is read again from the key frame before the position: the
    // audio before the position is decoded and dropped, never more than a
    // key frame interval of it.
    EXPECT_GT(audioBeforeWindow(), 0);
    EXPECT_LT(audioBeforeWindow(), seek - 2'000'000 + PICTURE);
    // Whatever the demuxer reads again before the position, only subtitles
    // that ended before it are dropped, each once per seek.
    const auto subtitlesDropped = [&] { return Reported(*subtitles->stream, "Subtitles dropped before window"); };
    const std::int64_t endedBefore = static_cast<std::int64_t>(SubtitlesShownFrom(m_path, 0).size() -
                                                               SubtitlesShownFrom(m_path, seek).size());
    EXPECT_LE(subtitlesDropped(), endedBefore);
}

}  // namespace
}  // namespace Vexmor::Host
