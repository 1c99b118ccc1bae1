/*
 * Checks the audio chunks made by DataAudioFF: how a sample format and channel layout turn into
 * planes and byte sizes, and how cutting, shrinking and silencing change them. The tests fill the
 * planes with a position pattern, apply one operation and compare bytes, sample count, time and
 * duration. Times and durations are in microseconds, and INT64_MIN stands for no time. Chunks made
 * after others were released must still own their planes, and unusable sample descriptions must
 * throw.
 */
#include <DataApi/DataFF.h>

#include <cstring>

#include <BaseApi/Exception.h>

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

Conf::SampleInfo Info(SampleFormats format, int rate, ChannelLayout layout) {
    Conf::SampleInfo info;
    info.Init(format, rate, layout);
    return info;
}

// Every byte names its plane and position, so a shifted tail is recognisable.
void FillWithPositions(IDataAudio& chunk) {
    const AudioBuffer buffer = chunk.GetBuffer();
    for (int plane = 0; plane < chunk.GetSampleInfo().PlaneCount(); ++plane) {
        // The value wraps at 256, so a shift by a multiple of 256 bytes would go unnoticed. The
        // cuts below avoid that: 441 samples of 4 bytes are 1764 bytes, 228 past such a multiple.
        for (int i = 0; i < buffer.size[plane]; ++i) buffer.data[plane][i] = static_cast<std::uint8_t>(plane * 31 + i);
    }
}

TEST(DataAudio, ChunkHasOnePlanePerChannelOrOneInterleavedPlane) {
    struct Case {
        SampleFormats format;
        ChannelLayout layout;
        int planes, planeBytes;
    };
    // Interleaved samples hold all channels side by side: 16-bit stereo takes 2 * 2 = 4 bytes per
    // sample in one plane. Planar float takes 4 bytes per sample in each of its planes.
    const Case cases[] = {
        {SAMPLE_FMT_FLTP, CHANNEL_LAYOUT_5POINT1, 6, 1000 * 4},
        {SAMPLE_FMT_S16, CHANNEL_LAYOUT_STEREO, 1, 1000 * 4},
        {SAMPLE_FMT_U8, CHANNEL_LAYOUT_MONO, 1, 1000},
        {SAMPLE_FMT_DBLP, CHANNEL_LAYOUT_STEREO, 2, 1000 * 8},
    };
    for (const Case& c : cases) {
        auto chunk = DataAudioFF::CreateBySampleCount(Info(c.format, 48000, c.layout), 1000);
        const AudioBuffer buffer = chunk->GetBuffer();
        // Runs over all the slots, not just the used ones, because unused ones must be null.
        for (int plane = 0; plane < AudioBuffer::MAX_PLANES; ++plane) {
            if (plane < c.planes) {
                EXPECT_NE(buffer.data[plane], nullptr) << c.format;
                EXPECT_EQ(buffer.size[plane], c.planeBytes) << c.format;
            } else {
                EXPECT_EQ(buffer.data[plane], nullptr) << c.format;
            }
        }
        EXPECT_EQ(chunk->GetSampleCount(), 1000);
        EXPECT_EQ(chunk->GetDuration(), 20833);  // 1000 / 48000 s, rounded down
        EXPECT_EQ(chunk->GetTime(), INT64_MIN);
    }
}

TEST(DataAudio, CutBeginDropsTheSamplesOfTheCutFromEveryPlane) {
    struct Case {
        SampleFormats format;
        std::int64_t cut;
        int dropped;
        std::int64_t time = 2000000;
        // Follows from the cut unless a case names it: a cut of 10000 gives 2010000. Only the
        // cases at the ends of the range have to spell it out.
        std::int64_t timeAfterCut = 2000000 + cut;
    };
    // 44.1 kHz: 10 ms is 441 samples; 1 ms is 44.1, rounded to 44; 5 s is more than the chunk.
    // The time moves by the cut, stops at the top of the range, and none stays none.
    const Case cases[] = {
        {SAMPLE_FMT_S16P, 10000, 441},
        {SAMPLE_FMT_S16, 10000, 441},
        {SAMPLE_FMT_FLTP, 1000, 44},
        {SAMPLE_FMT_S32, 5000000, 4410},
        {SAMPLE_FMT_S16, 10000, 441, INT64_MAX - 100, INT64_MAX},
        {SAMPLE_FMT_S16, 10000, 441, INT64_MIN, INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        auto chunk = DataAudioFF::CreateBySampleCount(Info(c.format, 44100, CHANNEL_LAYOUT_STEREO), 4410);
        FillWithPositions(*chunk);
        const AudioBuffer before = chunk->GetBuffer();
        // The bytes are copied out because the cut changes the chunk, and the comparison needs
        // them as they were.
        std::vector<std::vector<std::uint8_t>> original;
        for (int plane = 0; plane < chunk->GetSampleInfo().PlaneCount(); ++plane) {
            original.emplace_back(before.data[plane], before.data[plane] + before.size[plane]);
        }
        chunk->SetTime(c.time);
        chunk->CutBegin(c.cut);

        const int remaining = 4410 - c.dropped;
        EXPECT_EQ(chunk->GetSampleCount(), remaining);
        // The time moves by the whole cut even when the chunk is shorter: 5 s from 2000000 gives
        // 7000000, although the chunk held only 0.1 s.
        EXPECT_EQ(chunk->GetTime(), c.timeAfterCut);
        // Worked out from the samples left, not by subtracting the cut: after 1 ms, 4366 samples
        // remain, which is 99002 rather than 99000.
        EXPECT_EQ(chunk->GetDuration(), std::int64_t{remaining} * 1000000 / 44100);
        // For interleaved formats this spans all channels, so 441 samples of 16-bit stereo are
        // 1764 bytes in one plane, but 882 bytes in each plane when planar.
        const int sampleBytes = chunk->GetSampleInfo().BytesPerPlaneSample();
        const AudioBuffer after = chunk->GetBuffer();
        for (int plane = 0; plane < chunk->GetSampleInfo().PlaneCount(); ++plane) {
            // When the cut takes everything the length is 0 and the comparison holds trivially;
            // that case rests on the checks of count and time.
            EXPECT_EQ(std::memcmp(after.data[plane], original[plane].data() + c.dropped * sampleBytes,
                                  static_cast<std::size_t>(remaining) * sampleBytes),
                      0)
                << "plane " << plane;
        }
    }
}

TEST(DataAudio, InterleavedChunksTakeAnyChannelCountPlanarOnesAtMostEightPlanes) {
    Conf::SampleInfo nine;
    nine.Init(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_UNKNOWN, 9);
    EXPECT_EQ(nine.channels, 9) << "a layout of 0 keeps the channel count";
    auto chunk = DataAudioFF::CreateBySampleCount(nine, 100);
    EXPECT_EQ(chunk->GetBuffer().size[0], 100 * 9 * 2);
    Conf::SampleInfo ninePlanes = nine;
    // Only the format changes, so the same nine channels now need nine planes, one more than a
    // chunk can hold.
    ninePlanes.format = SAMPLE_FMT_S16P;
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(ninePlanes, 100), Core::CoreException);
}

TEST(DataAudio, SetSampleCountOnlyShrinks) {
    auto chunk = DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_S16, 8000, CHANNEL_LAYOUT_MONO), 800);
    chunk->SetSampleCount(400);
    EXPECT_EQ(chunk->GetSampleCount(), 400);
    // 400 samples at 8000 Hz are 50 ms.
    EXPECT_EQ(chunk->GetDuration(), 50000);
    // A larger count is ignored without an error, while a negative one throws.
    chunk->SetSampleCount(900);
    EXPECT_EQ(chunk->GetSampleCount(), 400);
    EXPECT_THROW(chunk->SetSampleCount(-1), Core::CoreException);
}

TEST(DataAudio, SilenceIsTheFormatsZeroLevel) {
    struct Case {
        SampleFormats format;
        std::uint8_t silentByte;
    };
    // Unsigned 8-bit samples swing around the middle of their range, 0x80; signed and float
    // samples have their zero level at all bytes 0.
    const Case cases[] = {
        {SAMPLE_FMT_U8, 0x80}, {SAMPLE_FMT_U8P, 0x80}, {SAMPLE_FMT_S16, 0}, {SAMPLE_FMT_FLTP, 0}, {SAMPLE_FMT_S32P, 0},
    };
    for (const Case& c : cases) {
        auto chunk = DataAudioFF::CreateBySampleCount(Info(c.format, 48000, CHANNEL_LAYOUT_STEREO), 64);
        // Without this pattern, planes that were zero from the start would pass even if SetSilence
        // did nothing.
        FillWithPositions(*chunk);
        chunk->SetSilence();
        const AudioBuffer buffer = chunk->GetBuffer();
        for (int plane = 0; plane < chunk->GetSampleInfo().PlaneCount(); ++plane) {
            for (int i = 0; i < buffer.size[plane]; ++i) {
                ASSERT_EQ(buffer.data[plane][i], c.silentByte) << c.format << " plane " << plane << " byte " << i;
            }
        }
    }
}

// Planes of released chunks are used again: a new chunk still starts silent,
// and live chunks never share a plane.
TEST(DataAudio, ANewChunkIsClearedAndOwnsItsPlanesWhenReleasedOnesAreReused) {
    const Conf::SampleInfo info = Info(SAMPLE_FMT_FLTP, 48000, CHANNEL_LAYOUT_STEREO);
    for (int round = 0; round < 3; ++round) {
        auto filled = DataAudioFF::CreateToFill(info, 1024);
        FillWithPositions(*filled);
        // Released before the next chunks are made, so that its patterned planes are there to be
        // used again.
        filled.reset();
        auto cleared = DataAudioFF::CreateBySampleCount(info, 1024);
        // Only the size and ownership of this chunk are checked: CreateToFill leaves the contents
        // to its caller.
        auto toFill = DataAudioFF::CreateToFill(info, 1024);
        const AudioBuffer buffer = cleared->GetBuffer();
        const AudioBuffer other = toFill->GetBuffer();
        for (int plane = 0; plane < 2; ++plane) {
            EXPECT_EQ(other.size[plane], 1024 * 4);
            for (int p = 0; p < 2; ++p) EXPECT_NE(buffer.data[plane], other.data[p]);
            for (int i = 0; i < buffer.size[plane]; ++i) {
                ASSERT_EQ(buffer.data[plane][i], 0) << "round " << round << " plane " << plane << " byte " << i;
            }
        }
    }
}

TEST(DataAudio, BadSampleInfoIsAClearException) {
    // The mask has nine bits set, so nine channels, which a planar format cannot spread over its
    // planes.
    Conf::SampleInfo nineChannels = Info(SAMPLE_FMT_FLTP, 48000, static_cast<ChannelLayout>(0x1FF));
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(nineChannels, 10), Core::CoreException);
    // No layout and no channel count leaves nothing to allocate for.
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLTP, 48000, CHANNEL_LAYOUT_UNKNOWN), 10),
                 Core::CoreException);
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_FLTP, 0, CHANNEL_LAYOUT_STEREO), 10),
                 Core::CoreException);
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_NONE, 48000, CHANNEL_LAYOUT_STEREO), 10),
                 Core::CoreException);
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_S16, 48000, CHANNEL_LAYOUT_STEREO), -1),
                 Core::CoreException);
    // 2^30 samples of 6 channels at 8 bytes are about 51 GB, far beyond what an int size can
    // express.
    EXPECT_THROW(DataAudioFF::CreateBySampleCount(Info(SAMPLE_FMT_DBL, 48000, CHANNEL_LAYOUT_5POINT1), 1 << 30),
                 Core::CoreException);
    EXPECT_THROW(DataAudioFF::CreateToFill(Info(SAMPLE_FMT_FLTP, 0, CHANNEL_LAYOUT_STEREO), 10), Core::CoreException);
}

}  // namespace
}  // namespace Vexmor::Proc
