// Chunks of real clips, decoded through the audio stream decoder, must tile
// the timeline: start exactly at 0 or at the sought position, follow each
// other to the microsecond and end at the stream's duration.
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <Effects/EffectFactory.h>
#include <FormatApi/FormatCodec.h>
#include <Timeline.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>

namespace Vexmor::Proc::Codec {
namespace {

struct Chunk {
    std::int64_t time;
    std::int64_t duration;
    int samples;
    int channels;
};

struct Decoded {
    std::int64_t duration = NO_TIME;
    Core::Property statistics;
    bool seekComplete = true;
    int rate = 0;
    std::vector<Chunk> chunks;
    std::vector<std::uint8_t> bytes;  // every sample, interleaved
    int bytesPerSample = 0;          // of all channels
};

void AppendInterleaved(const IDataAudio& chunk, std::vector<std::uint8_t>& out) {
    const Conf::SampleInfo& info = chunk.GetSampleInfo();
    const AudioBuffer buffer = chunk.GetBuffer();
    const std::size_t count = static_cast<std::size_t>(chunk.GetSampleCount());
    const std::size_t size = static_cast<std::size_t>(info.BytesPerSample());
    const std::size_t channels = static_cast<std::size_t>(info.channels);
    const std::size_t start = out.size();
    out.resize(start + count * size * channels);
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            const std::uint8_t* source = info.IsPlanar() ? buffer.data[c] + i * size : buffer.data[0] + (i * channels + c) * size;
            std::memcpy(out.data() + start + (i * channels + c) * size, source, size);
        }
    }
}

// chunksBefore: chunks read before the seek, as a host that plays, then seeks.
Decoded Decode(const std::string& file, std::optional<std::int64_t> seek, int chunksBefore = 0) {
    // Through the loaded module, with a resampler that passes chunks on unchanged.
    auto stream = Test::DecodeFirstThroughPlugin<IStreamAudio>(Test::MediaPath(file), MEDIA_TYPE_AUDIO,
                                                               CreateEffectFactory(Conf::SampleInfo()));
    Decoded decoded;
    decoded.duration = stream->GetDuration();
    for (int i = 0; i < chunksBefore; ++i) stream->ReadAudio();
    if (seek) {
        stream->Seek(*seek, nullptr);
        decoded.seekComplete = stream->CompleteSeek();
    }
    while (auto chunk = stream->ReadAudio()) {
        decoded.chunks.push_back(
            {chunk->GetTime(), chunk->GetDuration(), chunk->GetSampleCount(), chunk->GetSampleInfo().channels});
        decoded.rate = chunk->GetSampleInfo().sampleRate;
        decoded.bytesPerSample = chunk->GetSampleInfo().BytesPerSample() * chunk->GetSampleInfo().channels;
        AppendInterleaved(*chunk, decoded.bytes);
    }
    decoded.statistics = stream->GetStatistic();
    return decoded;
}

std::int64_t FirstPacketTime(const std::string& file) {
    auto demuxer = Host::Demuxer::Open(Test::MediaPath(file));
    auto stream = demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_AUDIO)));
    return stream->ReadPacket()->GetTime();
}

void ExpectTiled(const Decoded& decoded, std::int64_t start, const std::string& what) {
    ASSERT_FALSE(decoded.chunks.empty()) << what;
    EXPECT_EQ(decoded.chunks.front().time, start) << what;
    std::int64_t samples = 0;
    for (std::size_t i = 0; i < decoded.chunks.size(); ++i) {
        const Chunk& chunk = decoded.chunks[i];
        ASSERT_GT(chunk.duration, 0) << what << ", chunk " << i;
        if (i > 0) {
            ASSERT_EQ(chunk.time, decoded.chunks[i - 1].time + decoded.chunks[i - 1].duration) << what << ", chunk " << i;
        }
        samples += chunk.samples;
    }
    // A stream ends on its last whole sample at its stated end (less than half a
    // sample before it may stay open), or later where its decoded samples run on.
    const Chunk& last = decoded.chunks.back();
    const std::int64_t end = last.time + last.duration;
    EXPECT_GE(end, decoded.duration - SampleDuration(1, decoded.rate) / 2) << what;
    // Within one millisecond of what the covered time holds.
    EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(SamplesIn(end - start, decoded.rate)),
                decoded.rate / 1000.0)
        << what;
}

class AudioTimelineTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AudioTimelineTest, ChunksTileTheTimelineFromTheStartAndAfterSeeks) {
    const std::string file = GetParam();
    const Decoded whole = Decode(file, std::nullopt);
    ExpectTiled(whole, 0, file + " from the start");
    const std::int64_t duration = whole.duration;
    ASSERT_GE(duration, 1'000'000) << file;
    const std::int64_t audioStart = FirstPacketTime(file);
    // Opus drops its pre-skip again after the seek's flush: its audio begins
    // 6.5 ms after the packet the seek lands on, which may lie after the position.
    const bool dropsAfterFlush = file.find("opus") != std::string::npos;

    for (const std::int64_t seek : {std::int64_t{0}, duration * 9 / 20 + 7'000, duration - 700'000}) {
        const std::string what = file + " after a seek to " + std::to_string(seek);
        const Decoded decoded = Decode(file, seek);
        ExpectTiled(decoded, seek, what);
        // Complete when the stream's own audio covers the position, not fillers before it.
        if (!dropsAfterFlush) {
            EXPECT_EQ(decoded.seekComplete, audioStart <= seek + 100) << what;
        }
    }
    // A seek past the stated end starts the window at the position: only
    // decoded samples that run on past the position come, up to where the
    // whole stream ends (within a millisecond: containers that keep times in
    // milliseconds place the samples after a seek that coarsely).
    const std::int64_t pastEndPosition = duration + 1'000'000;
    const Decoded pastEnd = Decode(file, pastEndPosition);
    EXPECT_TRUE(pastEnd.seekComplete) << file << " past the end";
    const Chunk& wholeLast = whole.chunks.back();
    if (wholeLast.time + wholeLast.duration <= pastEndPosition) {
        EXPECT_TRUE(pastEnd.chunks.empty()) << file << " past the end";
    } else if (!pastEnd.chunks.empty()) {
        ExpectTiled(pastEnd, pastEndPosition, file + " past the end");
        EXPECT_NEAR(static_cast<double>(pastEnd.chunks.back().time + pastEnd.chunks.back().duration),
                    static_cast<double>(wholeLast.time + wholeLast.duration), 1000.0)
            << file << " past the end";
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, AudioTimelineTest,
                         ::testing::Values("aac.m4a", "mp3.mp3", "flac.flac", "flac_24.flac", "alac.m4a", "opus.webm",
                                           "vorbis.ogg", "ac3_51.ac3", "pcm_s16.wav", "pcm_9ch.wav", "mono.wav",
                                           "audio_44100.m4a", "gst_vorbis.ogg", "gst_flac.mka", "h264_bframes.mp4",
                                           "mpeg2.ts", "late_audio.mkv", "audio_gap.mkv", "channel_change.mp3",
                                           "opus_sweep.ogg", "opus_sweep.webm", "gst_opus.ogg", "vbr_noxing.mp3",
                                           "aac_22k.ts", "mp3.flv", "flac_negative.mka", "late_audio_tag.flv", "u8_gap.mkv",
                                           "audio_gap_300ms.mkv"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

class LosslessSeekTest : public ::testing::TestWithParam<const char*> {};

TEST_P(LosslessSeekTest, AfterASeekTheSamplesAreThoseOfTheWholeStreamFromThePosition) {
    const std::string file = GetParam();
    const Decoded whole = Decode(file, std::nullopt);
    for (const std::int64_t seek : {std::int64_t{333'333}, whole.duration / 2 + 1'234, whole.duration - 700'000}) {
        const Decoded decoded = Decode(file, seek);
        const std::size_t offset = static_cast<std::size_t>(SamplesIn(seek, whole.rate)) * whole.bytesPerSample;
        ASSERT_EQ(decoded.bytes.size(), whole.bytes.size() - offset) << file << " at " << seek;
        EXPECT_TRUE(std::equal(decoded.bytes.begin(), decoded.bytes.end(), whole.bytes.begin() + offset))
            << file << " at " << seek;
    }
}

INSTANTIATE_TEST_SUITE_P(LosslessAudio, LosslessSeekTest,
                         ::testing::Values("flac.flac", "flac_24.flac", "alac.m4a", "pcm_s16.wav", "gst_flac.mka"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Codecs that drop leading samples themselves (Opus drops its pre-skip again
// after every flush) must not move what follows a seek: the samples lie where
// the whole stream's decode has them. Lossy, so positions are compared: the
// shift at which a window of the first channel (float samples) matches best.
float FirstChannel(const Decoded& decoded, std::int64_t sample) {
    float value = 0;
    std::memcpy(&value, decoded.bytes.data() + sample * decoded.bytesPerSample, sizeof value);
    return value;
}

std::int64_t ShiftAfterSeek(const Decoded& whole, const Decoded& sought, std::int64_t position) {
    // 100 ms after the position the codec has settled again after its pre-roll.
    constexpr std::int64_t SETTLED = 4800;
    constexpr std::int64_t WINDOW = 2048;
    constexpr std::int64_t REACH = 600;
    const std::int64_t at = SamplesIn(position, whole.rate) + SETTLED;
    std::int64_t best = 0;
    double bestError = -1;
    for (std::int64_t shift = -REACH; shift <= REACH; ++shift) {
        double error = 0;
        for (std::int64_t i = 0; i < WINDOW; ++i) {
            const double d = FirstChannel(sought, SETTLED + i) - FirstChannel(whole, at + i + shift);
            error += d * d;
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best = shift;
        }
    }
    return best;
}

struct SkipCase {
    const char* file;
    // Where the container's times put the samples after a seek, against the whole decode.
    std::int64_t shift;
};

void PrintTo(const SkipCase& test, std::ostream* out) { *out << test.file; }

class DecoderSkipSeekTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(DecoderSkipSeekTest, AfterASeekTheSamplesLieWhereTheWholeStreamHasThem) {
    const SkipCase& test = GetParam();
    const Decoded whole = Decode(test.file, std::nullopt);
    ASSERT_EQ(whole.bytesPerSample, 8) << "two channels of float samples";
    for (const std::int64_t seek : {std::int64_t{1'000'000}, whole.duration / 2 + 233'333, whole.duration - 700'000}) {
        const Decoded sought = Decode(test.file, seek);
        ExpectTiled(sought, seek, std::string(test.file) + " after a seek to " + std::to_string(seek));
        EXPECT_NEAR(ShiftAfterSeek(whole, sought, seek), test.shift, 1) << test.file << " at " << seek;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Opus, DecoderSkipSeekTest,
    ::testing::Values(SkipCase{"opus_sweep.ogg", 0}, SkipCase{"gst_opus.ogg", 0}, SkipCase{"gst_opus.webm", 0},
                      // Times in milliseconds: the ffmpeg tool's muxer rounds the first block's
                      // -6.5 ms down and every later x.5 ms up, 1 ms off the samples of the
                      // first; a seek still lands where the whole decode has the samples.
                      SkipCase{"opus_sweep.webm", 0}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// Whether every byte of the interleaved samples from start to end (microseconds) is the zero level.
bool SilentBetween(const Decoded& decoded, std::int64_t start, std::int64_t end, std::uint8_t zero = 0) {
    const auto first = static_cast<std::size_t>(SamplesIn(start, decoded.rate)) * decoded.bytesPerSample;
    const auto last = static_cast<std::size_t>(SamplesIn(end, decoded.rate)) * decoded.bytesPerSample;
    for (std::size_t i = first; i < last && i < decoded.bytes.size(); ++i) {
        if (decoded.bytes[i] != zero) return false;
    }
    return last <= decoded.bytes.size();
}

// What a host read before a seek changes nothing after it: the chunks, their
// times and every sample equal those of a seek made at once.
class ReadThenSeekTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadThenSeekTest, ChunksReadBeforeASeekChangeNothingAfterIt) {
    const std::string file = GetParam();
    const Decoded probe = Decode(file, std::nullopt);
    for (const std::int64_t position : {std::int64_t{0}, probe.duration / 3, probe.duration * 2 / 3}) {
        const Decoded atOnce = Decode(file, position);
        for (const int before : {1, 3, 60}) {
            SCOPED_TRACE(::testing::Message() << "seek to " << position << " us after " << before << " chunks");
            const Decoded after = Decode(file, position, before);
            ASSERT_EQ(after.chunks.size(), atOnce.chunks.size());
            for (std::size_t i = 0; i < after.chunks.size(); ++i) {
                ASSERT_EQ(after.chunks[i].time, atOnce.chunks[i].time) << "chunk " << i;
                ASSERT_EQ(after.chunks[i].duration, atOnce.chunks[i].duration) << "chunk " << i;
                ASSERT_EQ(after.chunks[i].samples, atOnce.chunks[i].samples) << "chunk " << i;
            }
            EXPECT_TRUE(after.bytes == atOnce.bytes) << "the samples differ";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FixtureAudio, ReadThenSeekTest,
                         ::testing::Values("opus.webm", "gst_opus.webm", "opus_sweep.webm", "gst_opus.ogg", "mp3.mp3",
                                           "aac.m4a", "flac.flac", "gst_vorbis.mka", "oggenc_sync.mka",
                                           "opusenc_22k_sync.mka"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

struct GapCase {
    const char* file;
    std::int64_t start;
    std::int64_t end;
    std::uint8_t zero;  // the format's zero level
};

void PrintTo(const GapCase& test, std::ostream* out) { *out << test.file; }

class AudioTimelineGapTest : public ::testing::TestWithParam<GapCase> {};

// A gap confirmed by the packets after it is filled with silence of the
// format's zero level, so that the audio after it lies at its own time, as
// the video beside it does: also a gap under half a second.
TEST_P(AudioTimelineGapTest, AJumpInTheTimeStampsIsFilledWithSilenceOfItsLength) {
    const GapCase& test = GetParam();
    const Decoded decoded = Decode(test.file, std::nullopt);
    ExpectTiled(decoded, 0, test.file);
    EXPECT_FALSE(SilentBetween(decoded, test.start - 100'000, test.start - 10'000, test.zero));
    EXPECT_TRUE(SilentBetween(decoded, test.start + 10'000, test.end - 10'000, test.zero));
    EXPECT_FALSE(SilentBetween(decoded, test.end + 10'000, test.end + 100'000, test.zero));
}

INSTANTIATE_TEST_SUITE_P(Gaps, AudioTimelineGapTest,
                         ::testing::Values(GapCase{"audio_gap.mkv", 1'000'000, 2'000'000, 0},
                                           GapCase{"u8_gap.mkv", 1'000'000, 2'000'000, 0x80},
                                           GapCase{"audio_gap_300ms.mkv", 1'000'000, 1'300'000, 0}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(AudioTimelineLateStartTest, AudioThatStartsAfterTheFileIsPrecededBySilence) {
    const Decoded decoded = Decode("late_audio.mkv", std::nullopt);
    ExpectTiled(decoded, 0, "late_audio.mkv");
    EXPECT_TRUE(SilentBetween(decoded, 0, 999'000));
    EXPECT_FALSE(SilentBetween(decoded, 1'000'000, 1'100'000));
}

struct ChannelRun {
    int channels;
    std::int64_t duration;
};

std::vector<ChannelRun> ChannelRuns(const Decoded& decoded) {
    std::vector<ChannelRun> runs;
    for (const Chunk& chunk : decoded.chunks) {
        if (runs.empty() || runs.back().channels != chunk.channels) runs.push_back({chunk.channels, 0});
        runs.back().duration += chunk.duration;
    }
    return runs;
}

TEST(AudioTimelineChannelChangeTest, ChunksCarryTheChannelsOfTheirSamplesWithoutABreak) {
    const Decoded decoded = Decode("channel_change.mp3", std::nullopt);
    ExpectTiled(decoded, 0, "channel_change.mp3");
    const std::vector<ChannelRun> runs = ChannelRuns(decoded);
    ASSERT_EQ(runs.size(), 3u);
    // A second each, give or take the encoder's delay and padding of each part.
    for (const auto& [run, channels] : {std::pair{runs[0], 2}, {runs[1], 1}, {runs[2], 2}}) {
        EXPECT_EQ(run.channels, channels);
        EXPECT_NEAR(static_cast<double>(run.duration), 1e6, 100'000);
    }
    const Decoded inMono = Decode("channel_change.mp3", 1'500'000);
    ExpectTiled(inMono, 1'500'000, "channel_change.mp3 after a seek into the mono part");
    EXPECT_EQ(inMono.chunks.front().channels, 1);
}

// What the stream's timeline report says of an event; 0 when it names none.
std::int64_t Reported(const Decoded& decoded, const std::string& event) {
    for (const Core::Property& child : decoded.statistics.GetChildren()) {
        if (child.ChildExists("Timeline") && child["Timeline"].ChildExists(event)) {
            return child["Timeline"][event].GetInt64();
        }
    }
    return 0;
}

struct ReportCase {
    const char* file;
    const char* event;
    std::int64_t count;
    std::int64_t duration;  // within a millisecond; PAST_STATED_END: how far the data run past the stated end
};

constexpr std::int64_t PAST_STATED_END = -1;

void PrintTo(const ReportCase& test, std::ostream* out) { *out << test.file << ": " << test.event; }

class AudioTimelineReportTest : public ::testing::TestWithParam<ReportCase> {};

// The report names what the decoder did to the stream's timeline, with counts and durations.
TEST_P(AudioTimelineReportTest, NamesWhatTheFileMadeTheDecoderDo) {
    const ReportCase& test = GetParam();
    const Decoded decoded = Decode(test.file, std::nullopt);
    EXPECT_EQ(Reported(decoded, test.event), test.count);
    ASSERT_FALSE(decoded.chunks.empty());
    const Chunk& last = decoded.chunks.back();
    const std::int64_t duration = test.duration == PAST_STATED_END ? last.time + last.duration - decoded.duration : test.duration;
    EXPECT_NEAR(static_cast<double>(Reported(decoded, std::string(test.event) + " duration")), static_cast<double>(duration),
                1000.0);
}

INSTANTIATE_TEST_SUITE_P(
    Events, AudioTimelineReportTest,
    ::testing::Values(
        // The bitrate's guess is 2.8 s, the data last 4 s.
        ReportCase{"vbr_noxing.mp3", "Stated end extended to the data", 1, PAST_STATED_END},
        ReportCase{"flac_negative.mka", "Stated end extended to the data", 1, 1'500'000},
        ReportCase{"aac_22k.ts", "Stated end extended to the data", 1, PAST_STATED_END},
        ReportCase{"flac_claimed.mka", "Stated end beyond the data not filled", 1, 1'434'000'000'000 - 2'000'000},
        ReportCase{"flac_claimed.mka", "Silence at end", 0, 0},
        ReportCase{"late_audio_tag.flv", "Audio packets off the clock held", 1, 5'000'000},
        ReportCase{"late_audio_tag.flv", "Silence in gaps", 0, 0},
        ReportCase{"late_audio_tag.flv", "Audio packets dropped early", 0, 0},
        // 24 MP3 frames sent twice: the times go back by their length and stay there.
        ReportCase{"repeated_audio_tags.flv", "Audio jumps back placed behind the clock", 1, 626'939},
        ReportCase{"repeated_audio_tags.flv", "Audio packets dropped early", 0, 0},
        ReportCase{"repeated_audio_tags.flv", "Stated end extended to the data", 1, PAST_STATED_END},
        ReportCase{"repeated_audio_tags.mka", "Audio jumps back placed behind the clock", 1, 626'939},
        ReportCase{"repeated_audio_tags.mka", "Audio packets dropped early", 0, 0},
        ReportCase{"audio_gap_300ms.mkv", "Silence in gaps", 1, 300'000},
        ReportCase{"lame_joined.mp3", "Silence in gaps", 0, 0},
        ReportCase{"lame_joined.mp3", "Audio packets dropped early", 0, 0}),
    [](const auto& info) {
        std::string name = std::string(info.param.file) + "_" + info.param.event;
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

class DamagedAudioTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DamagedAudioTest, DecodesToTheEndWithoutATimelineBreak) {
    const std::string file = GetParam();
    ExpectTiled(Decode(file, std::nullopt), 0, file);
}

INSTANTIATE_TEST_SUITE_P(DamagedFiles, DamagedAudioTest, ::testing::Values("truncated.mp4", "corrupt.ts"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')); });

}  // namespace
}  // namespace Vexmor::Proc::Codec
