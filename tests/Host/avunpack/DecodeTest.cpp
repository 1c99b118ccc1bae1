// `avunpack decode` as users run it: the summary, the picture dump and the errors.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BadMedia.h"
#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using ::testing::HasSubstr;

// Expected values fit each other: 75 pictures over 3000000 us are 40000 us each, so the end time
// is where the last picture stops showing, not where it starts (2960000 us).
TEST(AvunpackDecode, SummaryTellsPicturesFormatSizeAndTimes) {
    const ProgramRun run = RunProgram({"decode", MediaPath("h264_bframes.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The runs of spaces are the column layout and are compared as well. The closing newline pins
    // the whole value, so 750 would not pass for 75.
    EXPECT_THAT(run.out, HasSubstr("pictures:        75\n"));
    EXPECT_THAT(run.out, HasSubstr("pixel format:    yuv420p\n"));
    EXPECT_THAT(run.out, HasSubstr("size:            320x240\n"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, HasSubstr("end time:        3000000 us"));
    EXPECT_THAT(run.out, HasSubstr("decoding speed:"));
}

TEST(AvunpackDecode, SummaryCountsRepeatedPicturesAfterASeek) {
    // The video starts 0.5 s after the audio: seeking to 0 repeats its first picture until then.
    const ProgramRun run = RunProgram({"decode", MediaPath("late_video.mp4"), "--seek", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Position 0 lies before the first real picture, so the seek counts as not complete even
    // though the repeats make the output start at 0 us.
    EXPECT_THAT(run.out, HasSubstr("complete: no"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    // Accepts 10 to 19 repeats, which over 0.5 s means pictures of about 26 to 50 ms. The newline
    // keeps a longer number such as 120 from matching.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("repeated: +1[0-9]\n"));
}

TEST(AvunpackDecode, SummaryTellsWhatThePluginDidToTheTimeline) {
    const ProgramRun run = RunProgram({"decode", MediaPath("late_video.mp4"), "--stream", "v:0", "--seek", "0"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The filler line has to stand directly below the heading, so any other timeline entry printed
    // before it fails the match. Its count has the same 10 to 19 bounds as the repeats in the test
    // above, which makes the same seek in the same file.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\ntimeline: +\n  Fillers before late items: 1[0-9], lasting [0-9]+ us\n"));
    EXPECT_THAT(run.out, HasSubstr("packets dropped: 0 (demuxer queue)\n"));
}

TEST(AvunpackDecode, TimelineTellsAPictureHeldOverAGapAndForHowLong) {
    // The file's times jump one second ahead after its first second.
    const ProgramRun run = RunProgram({"decode", MediaPath("gap.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    // One picture covers the whole jump, so the count is 1 while the duration is the full second,
    // 1000000 us.
    EXPECT_THAT(run.out, HasSubstr("\n  Pictures held over gaps: 1, lasting 1000000 us\n"));
}

TEST(AvunpackDecode, JsonHoldsTheSummaryAndTheTimelineOfEveryStream) {
    const ProgramRun run = RunProgram({"decode", MediaPath("late_video.mp4"), "--stream", "v:0", "--seek", "0", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The path is expected in the JSON exactly as it was passed, which presumes a media directory
    // without characters that JSON has to escape.
    EXPECT_THAT(run.out, ::testing::StartsWith("{\"file\": \"" + MediaPath("late_video.mp4") + "\", \"seek_us\": 0,"));
    EXPECT_THAT(run.out, HasSubstr("{\"index\": 0, \"stream\": \"v:0\", \"kind\": \"video\", \"codec\": \"h264\", "
                                   "\"status\": \"ok\", \"seek_complete\": false,"));
    // A stream left out by --stream is still listed. The brace right after "skipped" shows that it
    // gets no summary fields, unlike the decoded stream above it.
    EXPECT_THAT(run.out, HasSubstr("{\"index\": 1, \"stream\": \"a:0\", \"kind\": \"audio\", \"codec\": \"aac\", "
                                   "\"status\": \"skipped\"}"));
    EXPECT_THAT(run.out, HasSubstr("\"width\": 320, \"height\": 240, "));
    EXPECT_THAT(run.out, HasSubstr("\"first_time_us\": 0, "));
    EXPECT_THAT(run.out, HasSubstr("\"pixel_format\": \"yuv420p\", "));
    // The second closing brace ends the timeline object, so the fillers must be its only entry:
    // kinds of events that did not happen are left out rather than given as 0.
    EXPECT_THAT(run.out, ::testing::ContainsRegex(
                             "\"timeline\": \\{\"Fillers before late items\": \\{\"count\": 1[0-9], \"duration_us\": [0-9]+\\}\\}"));
    EXPECT_THAT(run.out, HasSubstr("\"packets_dropped\": 0}"));
    // Both lists are present even when empty, and they close the document. Anything printed after
    // the JSON would fail here.
    EXPECT_THAT(run.out, ::testing::EndsWith("\"errors\": [],\n \"warnings\": []}\n"));
}

TEST(AvunpackDecode, FrameMd5StartsAtTheSoughtPosition) {
    const ProgramRun run = RunProgram({"decode", MediaPath("vp9.webm"), "--seek", "1.25", "--framemd5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("#seek: 1250000 us, complete: yes\n"));
    // The line begins at exactly the sought time, 1.25 s as 1250000 us, not at an earlier picture
    // that was decoded only to get there. The {32} count needs a full regex engine under gtest;
    // its own simple one has no braces.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\n1250000, [0-9]+, yuv420p, 320, 240, [0-9a-f]{32}\n"));
}

TEST(AvunpackDecode, AudioSummaryTellsChunksSamplesFormatAndTimes) {
    const ProgramRun run = RunProgram({"decode", MediaPath("late_audio.mkv"), "--stream", "a:0"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Samples are counted per channel: 144000 at 48000 Hz are the 3 s of the end time, although
    // there are two channels. The 48000 of silence below are part of that total, one second of it.
    EXPECT_THAT(run.out, HasSubstr("samples:         144000\n"));
    EXPECT_THAT(run.out, HasSubstr("format:          s32, 48000 Hz, 2 channels\n"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, HasSubstr("end time:        3000000 us"));
    EXPECT_THAT(run.out, HasSubstr("silence:         48000 samples"));
}

// Each part of the covered time holds samples at its own rate.
TEST(AvunpackDecode, AudioSummaryCountsNoSampleMissingAcrossARateChange) {
    const ProgramRun run = RunProgram({"decode", MediaPath("rate_change.aac")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("format:          fltp, 48000 Hz, 2 channels\n"));
    // Measuring the whole span at the final rate would invent losses: one second of 24000 Hz audio
    // counted at 48000 Hz would look 24000 samples short.
    EXPECT_THAT(run.out, HasSubstr("dropped:         0 samples missing from the covered time, 0 breaks between chunks\n"));
}

TEST(AvunpackDecode, AudioFrameMd5AndFormatOptionsAfterASeek) {
    const ProgramRun run = RunProgram({"decode", MediaPath("aac.m4a"), "--stream", "a:0", "--seek", "0.5", "--framemd5",
                                       "--sample-format", "s16", "--rate", "44100", "--channels", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("#time_us, dur_us, sample_fmt, rate, channels, samples, md5\n"));
    // The fields follow the column line checked above: the time is the sought 0.5 s, then come the
    // format, rate and channel count asked for. The duration and sample count are left open
    // because they depend on how the audio is cut into chunks.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\n500000, [0-9]+, s16, 44100, 1, [0-9]+, [0-9a-f]{32}\n"));
}

// Where the chunks of a --framemd5 run of one stream start and end.
struct ChunkSpan {
    long long time;
    // Time plus duration, so it equals the start of the next chunk when nothing is missing or
    // overlapping.
    long long end;
};

// Reads just the first two fields of each item line, in microseconds: "500000, 20000, s16, ..."
// becomes {500000, 520000}. It needs the output of a run with one stream, because with several
// streams each line starts with the stream's index, which would be taken for the time. A field
// that is not a number counts as 0 and raises no error.
std::vector<ChunkSpan> ChunkSpans(const std::string& frameMd5) {
    std::vector<ChunkSpan> spans;
    for (const std::string& line : ItemLines(frameMd5)) {
        std::istringstream fields(line);
        long long time = 0;
        long long duration = 0;
        char comma = 0;
        // Extraction skips white space, so the blank after the comma needs no handling, and the
        // rest of the line is left unread.
        fields >> time >> comma >> duration;
        spans.push_back({time, time + duration});
    }
    return spans;
}

// Conversion must not move the audio in time. Each case is decoded twice, once as it is and once
// converted, and the converted chunks have to start and end at the same microsecond as the plain
// ones, with no gap or overlap between them.
TEST(AvunpackDecode, ConvertedAudioChunksFollowEachOtherAndEndWhereTheStreamEnds) {
    const std::vector<std::vector<std::string>> cases = {
        {"aac_51.m4a", "--channels", "2"},
        {"aac_51.m4a", "--rate", "44100"},
        {"aac_51.m4a", "--seek", "0.3", "--rate", "22050", "--channels", "1"},
        {"ac3_51.ac3", "--rate", "44100"},
        {"aac.m4a", "--rate", "32000", "--channels", "1"},
        {"flac_24.flac", "--rate", "44100"},
        {"one_hz.wav", "--rate", "48000"},
    };
    for (const std::vector<std::string>& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        std::vector<std::string> args = {"decode", MediaPath(c[0]), "--stream", "a:0", "--framemd5"};
        const auto seek = std::find(c.begin(), c.end(), "--seek");
        // The plain run has to seek as well, or its first chunk would start elsewhere and the
        // comparison of start times would mean nothing. Two elements are copied, the option and
        // its value, so a case must never end with a bare --seek.
        if (seek != c.end()) args.insert(args.end(), seek, seek + 2);
        const ProgramRun plain = RunProgram(args);
        // Has to come after the plain run, which must not see the conversion options. All options
        // of the case are appended, so one with --seek passes it twice, both times with the same
        // value.
        args.insert(args.end(), c.begin() + 1, c.end());
        const ProgramRun converted = RunProgram(args);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(converted.status, 0) << converted.err;

        const std::vector<ChunkSpan> input = ChunkSpans(plain.out);
        const std::vector<ChunkSpan> output = ChunkSpans(converted.out);
        // Without these two checks, front() and back() below would be called on empty vectors,
        // which is undefined.
        ASSERT_FALSE(input.empty());
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.front().time, input.front().time);
        EXPECT_EQ(output.back().end, input.back().end);
        int breaks = 0;
        // Starts at 1 because each chunk is compared with the one before it. A difference of a
        // single microsecond in either direction counts, so rounding errors between chunks show
        // up. They are summed to give one failure with a total instead of one per chunk.
        for (std::size_t i = 1; i < output.size(); ++i) breaks += output[i].time != output[i - 1].end;
        EXPECT_EQ(breaks, 0) << "of " << output.size() << " chunks";
    }
}

TEST(AvunpackDecode, EveryStreamIsDecodedTogetherAndInterleavedByTime) {
    const std::string file = MediaPath("avs.mkv");
    const ProgramRun all = RunProgram({"decode", file, "--seek", "1", "--framemd5"});
    ASSERT_EQ(all.status, 0) << all.err;
    // The subtitle stream's state is left open: the text stops before its "complete" value.
    EXPECT_THAT(all.out, HasSubstr("#stream 0: v:0, complete: yes\n#stream 1: a:0, complete: yes\n#stream 2: s:0, "));
    std::map<std::string, std::vector<std::string>> byStream;
    long long previous = 0;
    for (const std::string& line : ItemLines(all.out)) {
        const std::string index = line.substr(0, line.find(", "));
        // Skips the index and the two characters of ", ": "0, 1000000, 40000, ..." splits into "0"
        // and "1000000, 40000, ...". What remains has the form of a line from a run with one
        // stream, which the comparison at the end relies on. A line without that separator makes
        // substr throw and fails the test.
        const std::string rest = line.substr(index.size() + 2);
        byStream[index].push_back(rest);
        // Skipping before the update also keeps subtitle times out of "previous", so a late or
        // early subtitle cannot disturb the check of the audio and video order.
        if (index == "2") continue;  // subtitles come when the file has them
        const long long time = std::stoll(rest.substr(0, rest.find(',')));
        // Equal times are allowed, since a picture and an audio chunk may start together, as both
        // streams do here at 1000000 us.
        EXPECT_GE(time, previous) << line;
        previous = time;
    }
    // Indexing a missing key would create an empty list, and front() on it is undefined, so the
    // test has to stop here if a stream gave no items.
    ASSERT_TRUE(byStream.count("0") && byStream.count("1") && byStream.count("2"));
    // Nine characters are the seven digits and the ", " after them, so a longer number starting
    // with the same digits would not pass.
    EXPECT_EQ(byStream["0"].front().substr(0, 9), "1000000, ");
    EXPECT_EQ(byStream["1"].front().substr(0, 9), "1000000, ");

    // One stream alone: the same items, its lines as they were before there were several.
    for (const auto& [index, kind] : {std::pair<std::string, std::string>{"0", "v:0"}, {"1", "a:0"}, {"2", "s:0"}}) {
        const ProgramRun one = RunProgram({"decode", file, "--seek", "1", "--framemd5", "--stream", kind});
        ASSERT_EQ(one.status, 0) << one.err;
        EXPECT_THAT(one.out, HasSubstr("#stream: " + index + " (" + kind + ")\n#seek: 1000000 us, complete: "));
        // Whole lines are compared, md5 included: decoding a stream beside others must change
        // neither its data nor the number or order of its items.
        EXPECT_EQ(ItemLines(one.out), byStream[index]) << kind;
    }
}

TEST(AvunpackDecode, StreamListsAndRepeatedStreamOptionsChooseTheSame) {
    const std::string file = MediaPath("avs.mkv");
    const ProgramRun list = RunProgram({"decode", file, "--framemd5", "--stream", "a:0,v:0"});
    const ProgramRun repeated = RunProgram({"decode", file, "--framemd5", "--stream", "a:0", "--stream", "v:0"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, repeated.out);
    // Streams are listed in the order asked for, not in file order, hence index 1 before index 0.
    EXPECT_THAT(list.out, HasSubstr("#stream 1: a:0, complete: yes\n#stream 0: v:0, complete: yes\n"));
}

TEST(AvunpackDecode, SummaryHasEveryStreamWithItsTimeline) {
    const ProgramRun run = RunProgram({"decode", MediaPath("avs.mkv"), "--seek", "2.2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("stream:          0 (v:0), h264\n"));
    EXPECT_THAT(run.out, HasSubstr("stream:          1 (a:0), aac\n"));
    EXPECT_THAT(run.out, HasSubstr("stream:          2 (s:0), subrip\n"));
    // 2.2 s is inside the file, so pictures and audio before it are decoded and then thrown away.
    // How many depends on where decoding had to start, so only the presence of a number is
    // checked.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("Pictures dropped before window: [0-9]+\n"));
    EXPECT_THAT(run.out, ::testing::ContainsRegex("Audio cut before window: [0-9]+, lasting [0-9]+ us\n"));
    EXPECT_THAT(run.out, HasSubstr("end time:        3029000 us"));
}

TEST(AvunpackDecode, DumpDirGetsOnePngPerPicture) {
    const std::filesystem::path directory = std::filesystem::path(TempPath("dump"));
    // Pictures left from an earlier run would be counted below. The program then starts without
    // the directory and has to create it.
    std::filesystem::remove_all(directory);
    const ProgramRun run = RunProgram({"decode", MediaPath("ffv1_gray.mkv"), "--dump-dir", directory.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    // Counts everything in the directory, so an extra file of any kind fails as surely as a
    // missing picture.
    EXPECT_EQ(names.size(), 25u);
    EXPECT_TRUE(std::filesystem::exists(directory / "picture_000000.png"));
    std::filesystem::remove_all(directory);
}

TEST(AvunpackDecode, VideoThatGivesNoPictureIsAFailureNamingTheStream) {
    const std::string path = MjpegWithoutPictures();
    const ProgramRun run = RunProgram({"decode", path});
    // EXPECT rather than ASSERT, because a failed ASSERT leaves the test at once and the made file
    // would not be removed at the end.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(path + ": stream 0 (v:0, mjpeg) gave no picture"));
    std::filesystem::remove(path);
}

// The plug-in fills an audio stream it cannot decode with silence; its
// timeline report counts what the codec refused, and that tells the two apart.
TEST(AvunpackDecode, AudioThatGivesNoDecodedSampleIsAFailureNamingTheStream) {
    const std::string path = MediaPath("mp3_noise.mka");
    // The failure must come both in a plain run over all streams and when the audio is chosen and
    // written to a WAV, where the silence alone would otherwise pass for a result.
    for (const std::vector<std::string>& more : {std::vector<std::string>{}, {"--stream", "a:0", "--wav", "/dev/null"}}) {
        std::vector<std::string> args = {"decode", path};
        args.insert(args.end(), more.begin(), more.end());
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(path + ": stream 0 (a:0, mp3) gave no decoded sample: its audio cannot be "
                                              "decoded ("));
    }
}

// The counterpart of the two failures above: when only part of a stream is broken, the run
// succeeds and the damage appears just as a count in the timeline. The video and subtitle rows pin
// that count to 1, while the audio row ends before the number and accepts any.
TEST(AvunpackDecode, TheTimelineCountsPacketsTheCodecCouldNotDecode) {
    const std::string oneBrokenPicture = MjpegWithoutPictures(1);
    const std::string brokenFrames = Mp3WithBrokenFrames();
    const std::string hugeRegion = DvbWithAHugeRegion();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"decode", brokenFrames}, "  Audio packets not decodable: "},
        {{"decode", oneBrokenPicture}, "  Video packets not decodable: 1\n"},
        {{"decode", hugeRegion}, "  Subtitle packets not decodable: 1\n"},
    };
    for (const auto& [args, count] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = RunProgram(args);
        // EXPECT lets the remaining cases run and the made files be removed even when one case
        // fails.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr(count));
    }
    std::filesystem::remove(oneBrokenPicture);
    std::filesystem::remove(brokenFrames);
}

TEST(AvunpackDecode, SeekOntoTheEndOfAVideoSaysNothingFollowsAndSucceeds) {
    for (const bool frameMd5 : {true, false}) {
        // 3 s is exactly the end time of this file, 3000000 us, so the position is valid but no
        // picture starts at or after it.
        std::vector<std::string> args = {"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:0", "--seek", "3"};
        if (frameMd5) args.push_back("--framemd5");
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.err, HasSubstr(": stream 0 (v:0, h264) ends at 3000000 us (3.000000 s): nothing follows the "
                                       "seek position\n"));
        // An empty result because the stream is over must not be reported like one that failed to
        // decode. The notice goes to stderr, yet the status stays 0.
        EXPECT_THAT(run.err, ::testing::Not(HasSubstr("cannot be decoded")));
        if (frameMd5) {
            EXPECT_TRUE(ItemLines(run.out).empty()) << run.out;
        } else {
            EXPECT_THAT(run.out, HasSubstr("pictures:        0\n"));
        }
    }
}

// The format fields of a WAV file and the size of its data.
struct WavHeader {
    int tag = 0;  // 1 PCM, 3 float, 0xFFFE extensible
    int channels = 0;
    int rate = 0;
    int bits = 0;
    // -1 means that no data chunk was found, which is different from 0, a data chunk without
    // samples.
    long long dataBytes = -1;
    long long fileBytes = 0;
};

// Takes the headers apart by fixed positions, so it needs "fmt " as the first chunk and finds
// "data" only directly behind it. A file that is missing, too short or not a WAV gives the default
// values, with just fileBytes set; a missing one counts as 0 bytes.
WavHeader ReadWavHeader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto le = [&](std::size_t at, int count) {
        long long value = 0;
        // WAV numbers are little-endian, so the last byte is taken first: 80 BB 00 00 gives 0, 0,
        // 187, then 187 * 256 + 128 = 48000. The cast matters where char is signed, since 0x80
        // would otherwise add -128.
        for (int i = count - 1; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(bytes.at(at + i));
        return value;
    };
    WavHeader header;
    header.fileBytes = static_cast<long long>(bytes.size());
    // 44 bytes is the smallest complete header: 12 for RIFF, 8 + 16 for the format chunk and 8 for
    // the data chunk's head. The check also guarantees that the fixed positions read below exist.
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(12, 4, "fmt ") != 0) return header;
    header.tag = static_cast<int>(le(20, 2));
    header.channels = static_cast<int>(le(22, 2));
    header.rate = static_cast<int>(le(24, 4));
    header.bits = static_cast<int>(le(34, 2));
    // The format chunk's body starts at 20 and its length is stored at 16: a 16-byte body puts
    // "data" at 36, the 40-byte extensible one at 60.
    const std::size_t data = 20 + static_cast<std::size_t>(le(16, 4));
    if (bytes.compare(data, 4, "data") == 0) header.dataBytes = le(data + 4, 4);
    return header;
}

TEST(AvunpackDecode, SeekAtOrPastTheEndWritesAWavWithoutSamplesInTheStreamsFormat) {
    struct Case {
        std::vector<std::string> args;
        // The cases give the first four fields only. dataBytes and fileBytes keep their defaults
        // here and are not compared; the test checks those two against fixed rules instead.
        WavHeader expected;
    };
    // The first argument is the media file, the rest are options. Without samples to look at, the
    // header still has to show the stream's own format, or the one asked for in the second case.
    // The six-channel case expects the extensible tag.
    const std::vector<Case> cases = {
        {{"mp3.mp3", "--seek", "9"}, {3, 2, 48000, 32}},
        {{"mp3.mp3", "--seek", "9", "--sample-format", "s16", "--channels", "1", "--rate", "22050"}, {1, 1, 22050, 16}},
        {{"ac3_51.ac3", "--seek", "2.016"}, {0xFFFE, 6, 48000, 32}},
        // Past the end lies only sox's padding byte, read as a packet the codec refuses.
        {{"sox_gsm.wav", "--seek", "1.5"}, {1, 1, 8000, 16}},
    };
    const std::string path = TempPath("empty.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> args = {"decode", MediaPath(c.args[0]), "--wav", path};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const ProgramRun run = RunProgram(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("samples:         0\n"));
        const WavHeader header = ReadWavHeader(path);
        EXPECT_EQ(header.tag, c.expected.tag);
        EXPECT_EQ(header.channels, c.expected.channels);
        EXPECT_EQ(header.rate, c.expected.rate);
        EXPECT_EQ(header.bits, c.expected.bits);
        EXPECT_EQ(header.dataBytes, 0);
        // The headers and nothing else: 12 + 8 + 40 + 8 = 68 bytes with the extensible format
        // chunk, 12 + 8 + 16 + 8 = 44 with the plain one.
        EXPECT_EQ(header.fileBytes, header.tag == 0xFFFE ? 68 : 44);
        // Removed after each case, so that a run which writes nothing cannot pass on the file of
        // the case before it.
        std::filesystem::remove(path);
    }
}

TEST(AvunpackDecode, ErrorsGoToStderrWithAStatus) {
    const std::string missing = MediaDirectory() + "/no_such_file.mp4";
    // Status 1 is for files that cannot be opened or written, 2 for a command line that is wrong
    // or does not fit the file, such as a stream it lacks. "v:0," fails because the comma promises
    // another entry. "inf" and "1e300" both parse as floating-point numbers, but neither fits a
    // 64-bit count of microseconds.
    ExpectFailures({
        {{"decode", missing}, 1, "No such file or directory"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:1"}, 2, "no video stream v:1"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "x:0"}, 2, "--stream takes v:N, a:N or s:N"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:0,"}, 2, "--stream takes v:N, a:N or s:N"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:0,v:1"}, 2, "no video stream v:1"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:0", "--stream", "v:0"}, 2,
         "stream v:0 is asked for twice"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "a:1"}, 2, "no audio stream a:1"},
        {{"decode", MediaPath("ac3_51.ac3"), "--stream", "a:0", "--wav", "/nonexistent/dir/out.wav"}, 1, "cannot write"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--rate", "0"}, 2, "bad --rate"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--sample-format", "s24"}, 2, "bad --sample-format"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--dvb-size", "720"}, 2, "bad --dvb-size"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "soon"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "-1"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "inf"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--seek", "1e300"}, 2, "bad --seek"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:x"}, 2, "bad stream number"},
        {{"decode"}, 2, "decode needs a FILE"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--bogus"}, 2, "unknown option '--bogus'"},
    });
}

// A transport stream joined with cat: the summary of every stream says the
// demuxer joined its restart into one timeline; a file without one says nothing.
TEST(AvunpackDecode, TheSummaryNamesTheDiscontinuitiesJoined) {
    const ProgramRun joined = RunProgram({"decode", MediaPath("ts_restart.ts")});
    ASSERT_EQ(joined.status, 0) << joined.err;
    // Two matches, one for each stream's summary. The leading newline ties the match to the start
    // of a line, and the text stops before the amount, which is not checked.
    EXPECT_EQ(Occurrences(joined.out, "\njoins:           1 discontinuities, the times after the last moved by "), 2u);
    const ProgramRun plain = RunProgram({"decode", MediaPath("mpeg2.ts")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_THAT(plain.out, ::testing::Not(HasSubstr("\njoins:")));
}

}  // namespace
}  // namespace Vexmor::Test
