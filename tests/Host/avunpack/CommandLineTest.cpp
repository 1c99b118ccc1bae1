// The avunpack command line where it could lose data or output: outputs over
// the input, streams that fail, options that would write nothing, the
// progress bar, the plug-in's warnings, and the habits of other tools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BadMedia.h"
#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each case names an output that is the input, or the plug-in module, under some spelling. The run
// must end with status 1 and one line on stderr, and the bytes of the files at risk are read again
// after each case, so a refusal that comes after the output was opened fails too.
TEST(AvunpackCommandLine, AnOutputThatWouldOverwriteTheInputIsRefusedBeforeAnythingIsWritten) {
    namespace fs = std::filesystem;
    const fs::path folder = TempPath("overwrite");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string original = ReadBytes(MediaPath("pcm_s16.wav"));
    const std::string input = (folder / "in.wav").string();
    WriteTemp("overwrite/in.wav", original);
    // The two links need different checks: resolving the path leads from the symbolic link to
    // in.wav, but a hard link is a full name of its own, and only the identity of the file behind
    // it (device and inode) shows that it is the same one.
    fs::create_symlink(input, folder / "link.wav");
    fs::create_hard_link(input, folder / "hard.wav");
    const std::string picture = (folder / "picture_000000.png").string();
    WriteTemp("overwrite/picture_000000.png", ReadBytes(MediaPath("still.png")));
    WriteTemp("overwrite/still.png", ReadBytes(MediaPath("still.png")));
    fs::create_directories(folder / "dump");
    // --dump-dir is given a folder, not a file, so the clash lies in a name the program makes
    // itself. Here the first picture's name already belongs to the input still.png.
    fs::create_hard_link(folder / "still.png", folder / "dump" / "picture_000000.png");
    const std::string module = (folder / "module.so").string();
    // The module is a copy, so a run that does overwrite it spoils the copy and not the plug-in
    // that other tests load.
    const std::string moduleBytes = ReadBytes(std::filesystem::path(AVUNPACK_PROGRAM).parent_path() / "AvUnpack.so");
    WriteTemp("overwrite/module.so", moduleBytes);
    const std::string cwd = fs::current_path().string();
    // Relative arguments such as in.wav and . now mean this folder. MediaPath is also read from
    // here inside the loop, so what it returns must not depend on the working directory.
    fs::current_path(folder);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The message quotes the input as it was typed: 'in.wav' for a relative argument, even when
    // the output spells the same file ./sub/../in.wav.
    const std::vector<Case> cases = {
        {{"decode", input, "--wav", input}, "--wav " + input + " would overwrite the input file '" + input + "'"},
        {{"decode", "in.wav", "--wav=./sub/../in.wav"}, "would overwrite the input file 'in.wav'"},
        {{"decode", input, "--wav", (folder / "link.wav").string()}, "would overwrite the input file"},
        {{"decode", (folder / "link.wav").string(), "--wav", input}, "would overwrite the input file"},
        {{"decode", input, "--wav", (folder / "hard.wav").string()}, "would overwrite the input file"},
        {{"decode", picture, "--dump-dir", folder.string()}, "--dump-dir " + folder.string() + " would overwrite"},
        {{"decode", "picture_000000.png", "--dump-dir", "."}, "would overwrite the input file 'picture_000000.png'"},
        {{"decode", input, "--dump-dir", input}, "would overwrite the input file"},
        // A PNG name in the folder that is a link to the input would be written through.
        {{"decode", (folder / "still.png").string(), "--dump-dir", (folder / "dump").string()},
         "would overwrite the input file"},
        {{"decode", input, "--module", module, "--wav", module}, "--wav " + module + " would overwrite the plug-in module '" + module + "'"},
    };
    // The path ./sub/../in.wav is walked part by part, so sub has to exist before the first run or
    // the name leads nowhere.
    fs::create_directories(folder / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramRun run = RunProgram(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, ::testing::StartsWith("avunpack decode: "));
        EXPECT_THAT(run.err, HasSubstr(c.message));
        // A single newline means that the refusal is the whole of stderr, with no second error
        // after it.
        EXPECT_EQ(Occurrences(run.err, "\n"), std::size_t{1}) << run.err;
        EXPECT_EQ(ReadBytes(input), original);
        EXPECT_EQ(ReadBytes(picture), ReadBytes(MediaPath("still.png")));
        EXPECT_EQ(ReadBytes((folder / "still.png").string()), ReadBytes(MediaPath("still.png")));
        // EXPECT_TRUE on the comparison keeps a failure readable: EXPECT_EQ would print both
        // binaries.
        EXPECT_TRUE(ReadBytes(module) == moduleBytes);
    }
    // Another name in the same folder is written as asked.
    EXPECT_EQ(RunProgram({"decode", input, "--wav", (folder / "out.wav").string()}).status, 0);
    // The working directory belongs to the whole test process. It is put back before the folder is
    // deleted, or later tests would run from a directory that is gone.
    fs::current_path(cwd);
    fs::remove_all(folder);
}

// The same broken stream is asked for in two ways. Named by --stream it makes the run fail; met
// while decoding the whole file it is only reported, since the audio and the subtitles still
// decode. Comparing stderr as a whole proves that the description comes once and alone.
TEST(AvunpackCommandLine, AStreamOfACodecFfmpegDoesNotKnowFailsWithItsDescriptionOnce) {
    const std::string file = VideoOfCodecId("V_VEXMOR", "unknown_codec.mkv");
    const std::string message =
        "avunpack decode: Stream 0 of '" + file + "' cannot be read: FFmpeg does not know its codec\n";
    const ProgramRun named = RunProgram({"decode", file, "--stream", "v:0"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, message);
    EXPECT_THAT(named.out, IsEmpty());

    const ProgramRun every = RunProgram({"decode", file});
    EXPECT_EQ(every.status, 0);
    EXPECT_EQ(every.err, message);
    // The summary keeps a block for the stream that failed, with its status in the place where the
    // chunks or items of the others stand.
    EXPECT_THAT(every.out, HasSubstr("stream:          0 (v:0), none\nstatus:          failed: Stream 0 of '"));
    EXPECT_THAT(every.out, HasSubstr("stream:          1 (a:0), aac\nchunks:"));
    EXPECT_THAT(every.out, HasSubstr("stream:          2 (s:0), subrip\nitems:"));
}

// Exit 1 only when a stream that --stream names fails or nothing decodes;
// the streams that decode are printed in full either way.
TEST(AvunpackCommandLine, AStreamThatFailsCostsTheOthersNothing) {
    const std::string file = UndecodableSecondVideo();
    // The text leaves out the "avunpack decode: " in front, so that the same string can be looked
    // for on stderr and after "status:" on standard output.
    const std::string failure = file + ": stream 2 (v:1, mjpeg) gave no picture: its video cannot be decoded";
    struct Case {
        std::vector<std::string> streams;
        int status;
        std::size_t failures;  // lines on stderr that tell the failure
        std::vector<std::string> holds;
    };
    // The same failure gives 0 or 1 depending on who asked: with no --stream it is 0, with v:0,v:1
    // it is 1 although v:0 prints its 75 pictures. The --framemd5 lines lie near 3 s, far past the
    // start: the audio item ends at 3008000 + 21333 = 3029333 us, which is how long 145408 samples
    // last at 48000 a second.
    const std::vector<Case> cases = {
        {{}, 0, 1, {"pictures:        75\n", "samples:         145408\n", "status:          failed: " + failure + "\n"}},
        {{"--stream", "v:0,v:1"}, 1, 1, {"pictures:        75\n", "status:          failed: " + failure + "\n"}},
        {{"--stream", "a:0,v:1"}, 1, 1, {"samples:         145408\n"}},
        {{"--stream", "v:0"}, 0, 0, {"pictures:        75\n"}},
        {{"--stream", "v:1"}, 1, 1, {}},
        {{"--framemd5"}, 0, 1, {"#stream 0: v:0", "\n0, 2981000, 40000, yuv420p, 320, 240, ", "\n1, 3008000, 21333, fltp, "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.streams));
        std::vector<std::string> args = {"decode", file};
        args.insert(args.end(), c.streams.begin(), c.streams.end());
        const ProgramRun run = RunProgram(args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(Occurrences(run.err, failure), c.failures) << run.err;
        EXPECT_THAT(run.err, Not(HasSubstr("std::exception")));
        // An empty holds list is an expectation too: when the one stream asked for fails, standard
        // output stays empty.
        if (c.holds.empty()) {
            EXPECT_THAT(run.out, IsEmpty());
        }
        for (const std::string& part : c.holds) EXPECT_THAT(run.out, HasSubstr(part));
    }
}

// A stream whose seek fails is reported as failed, as from the start; the
// others seek and decode (GStreamer's MP4 whose video states no size).
TEST(AvunpackCommandLine, AStreamWhoseSeekFailsCostsTheOthersNothing) {
    const std::string file = MediaPath("gst_mp4_broken_video.mp4");
    // Lines that start with # are left out, so headers that differ between two runs do not count
    // as a difference.
    const auto items = [](const std::string& framemd5) {
        std::vector<std::string> lines;
        std::istringstream in(framemd5);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line[0] != '#') lines.push_back(line);
        }
        return lines;
    };
    const ProgramRun run = RunProgram({"decode", file, "--seek", "3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("stream:          0 (v:0), mpeg4\nstatus:          failed: " + file + ": stream 0 (v:0"));
    EXPECT_THAT(run.out, HasSubstr("stream:          1 (a:0), aac"));
    const ProgramRun every = RunProgram({"decode", file, "--seek", "3", "--framemd5"});
    EXPECT_EQ(every.status, 0) << every.err;
    const std::vector<std::string> alone = items(RunProgram({"decode", file, "--stream", "a:0", "--seek", "3", "--framemd5"}).out);
    // Without a minimum, two empty lists would pass the comparison below.
    EXPECT_GT(alone.size(), 10u);
    // Lines begin with a stream index when several streams are printed, and with the time when
    // there is one. Equality therefore also means that the failed video does not count as a
    // printed stream.
    EXPECT_EQ(items(every.out), alone);
    // Naming the video turns the failure that was tolerated above into exit status 1.
    EXPECT_EQ(RunProgram({"decode", file, "--stream", "v:0,a:0", "--seek", "3"}).status, 1);
}

// The WAV file cannot take the second half of the audio: the audio fails
// where it changes, keeping what it wrote; the video is decoded to its end.
TEST(AvunpackCommandLine, AStreamThatFailsWhileReadingKeepsWhatItWroteAndCostsTheOthersNothing) {
    const std::string file = VideoWithAChannelChange();
    const std::string wav = TempPath("channel_change.wav");
    const ProgramRun run = RunProgram({"decode", file, "--wav", wav});
    EXPECT_EQ(run.status, 0);
    const std::string failure = "avunpack decode: " + file + ": stream 1 (a:0, mp3): " + wav +
                                ": the decoded format changed in the middle of the stream";
    EXPECT_THAT(run.err, ::testing::StartsWith(failure));
    EXPECT_EQ(Occurrences(run.err, "\n"), std::size_t{1}) << run.err;
    // The picture count may be 75 to 79, and the end time has seven digits starting with 3, so
    // from 3 s to just under 4 s.
    EXPECT_THAT(run.out, ContainsRegex("stream:          0 \\(v:0\\), h264\npictures:        7[5-9]\n"));
    EXPECT_THAT(run.out, ContainsRegex("end time: +3[0-9]{6} us"));
    // The status line repeats the message without the program's prefix: "avunpack decode: " is 17
    // characters long.
    EXPECT_THAT(run.out, HasSubstr("\nstatus:          failed: " + failure.substr(17)));

    // The WAV header counts the samples written before the change.
    const std::string bytes = ReadBytes(wav);
    // The header takes 44 bytes and le32(40) reads up to byte 43. A longer file also shows that
    // samples were written before the failure.
    ASSERT_GT(bytes.size(), 44u);
    // Each byte goes through unsigned char first, because a plain char may be signed and 0x80
    // would then spread ones over the higher bytes. The bytes 24 08 00 00 (hex) give 0x0824, or
    // 2084.
    const auto le32 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
               static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
    };
    // The RIFF size leaves out the 8 bytes up to and including itself, and the data size leaves
    // out the whole header: a file of 1044 bytes states 1036 here and 1000 below.
    EXPECT_EQ(le32(4), bytes.size() - 8);
    EXPECT_EQ(le32(40), bytes.size() - 44);
}

// Status 2 marks a wrong command line, as against 1 for a decode that fails. The message tells
// which is at fault: the file, when it has no fitting stream, or --stream, when it picks none. The
// subtitles of avs.mkv are not bitmaps, so a:0,s:0 leaves nothing to dump.
TEST(AvunpackCommandLine, OptionsThatWouldWriteNothingAreUsageErrors) {
    ExpectFailures({
        {{"decode", MediaPath("h264_bframes.mp4"), "--json", "--framemd5"}, 2,
         "--json and --framemd5 both print on standard output: choose one"},
        {{"decode", MediaPath("vp9.webm"), "--wav", TempPath("none.wav")}, 2,
         "--wav writes an audio stream: the file has none"},
        {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "v:0", "--wav", TempPath("none.wav")}, 2,
         "--wav writes an audio stream: --stream names none"},
        {{"decode", MediaPath("aac.m4a"), "--dump-dir", TempPath("none")}, 2,
         "--dump-dir writes the pictures of video and bitmap subtitle streams: the file has none"},
        {{"decode", MediaPath("avs.mkv"), "--stream", "a:0,s:0", "--dump-dir", TempPath("none")}, 2,
         "--dump-dir writes the pictures of video and bitmap subtitle streams: --stream names none"},
    });
    // The refusal has to come before an output is created: an empty file or folder left behind
    // would fail here.
    EXPECT_FALSE(std::filesystem::exists(TempPath("none.wav")));
    EXPECT_FALSE(std::filesystem::exists(TempPath("none")));
}

// The program run on a terminal (script(1) gives it one); what the terminal showed.
std::string OnATerminal(const std::string& commandLine) {
    // script takes the command as one argument and hands it to a shell, hence the second quoting.
    // On the terminal, standard output and stderr arrive as one stream, which lets the tests check
    // their order.
    return RunCommandLine("script -qec " + Quoted(commandLine) + " /dev/null").out;
}

TEST(AvunpackCommandLine, TheProgressBarReachesTheEndAndIsClearedBeforeOtherOutput) {
    const std::string program = Quoted(AVUNPACK_PROGRAM);
    const std::string file = Quoted(MediaPath("avs.mkv"));
    const std::string summary = OnATerminal(program + " decode " + file);
    // The carriage return and the escape \033[K erase the bar's line, so the summary's "file: "
    // starts on a clean one.
    EXPECT_THAT(summary, ContainsRegex("\r\\[=+\\] 100%  [0-9]+\\.[0-9] s  [0-9]+\\.[0-9]x\r\033\\[Kfile: "));
    EXPECT_EQ(Occurrences(summary, "100%"), std::size_t{1});

    // A warning clears the bar and gets a line of its own.
    const std::string warned = OnATerminal(program + " decode " + Quoted(VideoWithSubtitlesInAnotherEncoding()));
    // A warning can come at any point, so just the tail of the bar is matched, from its percent
    // sign. [^\r]+ keeps the match from running across another redraw.
    EXPECT_THAT(warned, ContainsRegex("%  [0-9.]+ s  [0-9.]+x\r\033\\[Kavunpack decode: [^\r]+: stream 1 \\(s:0, "
                                      "subrip\\): Subtitle text"));

    // Item lines on the terminal get no bar; in a file, the bar is on the terminal only.
    EXPECT_THAT(OnATerminal(program + " decode " + file + " --framemd5"), Not(HasSubstr("%")));
    const std::string lines = TempPath("lines.framemd5");
    // The redirection is inside the command that script runs, so it takes standard output alone;
    // stderr, with the bar, stays on the terminal.
    EXPECT_THAT(OnATerminal(program + " decode " + file + " --framemd5 > " + Quoted(lines)), HasSubstr("100%"));
    const std::string written = ReadBytes(lines);
    EXPECT_THAT(written, Not(HasSubstr("%")));
    EXPECT_THAT(written, Not(HasSubstr("\r")));
    // The count is compared with a run whose output is captured without a terminal: drawing the
    // bar must not cost or add an item line.
    EXPECT_EQ(ItemLines(written).size(), ItemLines(OutputOf(program + " decode " + file + " --framemd5")).size());

    // No terminal, no bar.
    EXPECT_THAT(RunProgram({"decode", MediaPath("avs.mkv")}).err, IsEmpty());
}

TEST(AvunpackCommandLine, APluginWarningIsOneLineNamingTheFileAndTheStream) {
    const std::string file = MediaPath("srt_cp1251.srt");
    const ProgramRun run = RunProgram({"decode", file});
    EXPECT_EQ(run.status, 0);
    // Comparing the whole of stderr shows that the warning comes once, however many items it
    // concerns, and the status stays 0 because a warning is not a failure.
    EXPECT_EQ(run.err, "avunpack decode: " + file +
                           ": stream 0 (s:0, subrip): Subtitle text (subrip) that is not valid UTF-8 is dropped: a "
                           "file in another encoding needs its character set named\n");
    // glog's own line, with its severity, time and source, only with --verbose.
    EXPECT_THAT(RunProgram({"decode", file, "--verbose"}).err,
                ContainsRegex("W[0-9]{8} [0-9:.]+ +[0-9]+ [a-z_]+\\.cpp:[0-9]+\\] Subtitle text \\(subrip\\)"));
}

TEST(AvunpackCommandLine, HabitsOfOtherToolsMeanWhatTheLongFormsMean) {
    const std::string video = MediaPath("h264_bframes.mp4");
    struct Case {
        std::vector<std::string> habit;
        std::vector<std::string> same;
    };
    // Clock times are read from the right: 0:01.5 is 0 * 60 + 1.5 s, and 0:0:2.25 is 2.25 s. A
    // bare number for --stream is the index in the file, where 1 is the audio, and 1,0 keeps its
    // order as a:0,v:0.
    const std::vector<Case> cases = {
        {{"decode", video, "--seek=1.5", "--stream=a:0", "--framemd5"}, {"decode", video, "--seek", "1.5", "--stream", "a:0", "--framemd5"}},
        {{"decode", video, "--seek", "00:00:01.500", "--framemd5"}, {"decode", video, "--seek", "1.5", "--framemd5"}},
        {{"decode", video, "--seek", "0:01.5", "--framemd5"}, {"decode", video, "--seek", "1.5", "--framemd5"}},
        {{"decode", video, "--seek", "0:0:2.25", "--framemd5"}, {"decode", video, "--seek", "2.25", "--framemd5"}},
        {{"decode", video, "--stream", "1", "--framemd5"}, {"decode", video, "--stream", "a:0", "--framemd5"}},
        {{"decode", video, "--stream", "1,0", "--framemd5"}, {"decode", video, "--stream", "a:0,v:0", "--framemd5"}},
        {{"decode", "--framemd5", "--", video}, {"decode", video, "--framemd5"}},
        {{"decode", video, "-t", "1", "--framemd5"}, {"decode", video, "--duration=00:01", "--framemd5"}},
        {{"decode", "--json", video, "--verbose"}, {"--verbose", "decode", video, "--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.habit));
        const ProgramRun habit = RunProgram(c.habit);
        const ProgramRun same = RunProgram(c.same);
        // Both runs have to succeed first, or two failures with empty output would pass as equal.
        ASSERT_EQ(habit.status, 0) << habit.err;
        ASSERT_EQ(same.status, 0) << same.err;
        // This case prints JSON, which has no item lines, so the text itself is compared up to the
        // first timing.
        if (c.habit.back() == "--verbose") {
            // Timings differ from run to run; the rest does not.
            EXPECT_EQ(habit.out.substr(0, habit.out.find("\"decoding_seconds\"")),
                      same.out.substr(0, same.out.find("\"decoding_seconds\"")));
            continue;
        }
        EXPECT_EQ(ItemLines(habit.out), ItemLines(same.out));
        // Where the habit ends in --framemd5, at least one item is required, so equality of two
        // empty lists is not enough.
        EXPECT_FALSE(ItemLines(habit.out).empty() && c.habit.back() == "--framemd5");
    }
    // FFmpeg starts its own log lines with the component and its address, as in "[h264 @ 0x...]",
    // so this text shows that --verbose lets them through.
    EXPECT_THAT(RunProgram({"decode", MediaPath("corrupt.ts"), "--verbose"}).err, HasSubstr(" @ 0x"));
    // In 1:60 the seconds reach a full minute, and in 1::2 a part is empty. An attachment has an
    // index like any other stream, so it is found and then refused by its type, unlike index 9,
    // which is not there.
    ExpectFailures({
        {{"decode", video, "--seek", "1:60"}, 2, "bad --seek '1:60'"},
        {{"decode", video, "--seek", "1::2"}, 2, "bad --seek '1::2'"},
        {{"decode", video, "-t", "0"}, 2, "bad -t '0': give a span above 0"},
        {{"decode", video, "--duration"}, 2, "--duration needs a value"},
        {{"decode", video, "--stream", "9"}, 2, "the file has no stream 9 (it has 2)"},
        {{"decode", MediaPath("attachment.mkv"), "--stream", "1"}, 2,
         "stream 1 of the file is attachment, not video, audio or subtitles"},
        {{"decode", video, "--json=yes"}, 2, "--json takes no value, not '--json=yes'"},
        {{"decode", video, "--v"}, 2, "--v needs a level"},
    });
}

// -t decodes the span from the position and no more: the items up to its
// end as without it, the last one cut there.
TEST(AvunpackCommandLine, DurationDecodesTheSpanAndCutsTheLastItemAtItsEnd) {
    struct Case {
        std::string file;
        std::string stream;
        std::string seek;
        std::string span;
        long long end;
    };
    // The end is the seek position plus the span in microseconds: 0.5 s and 1.01 s give 500000 +
    // 1010000 = 1510000.
    const std::vector<Case> cases = {
        {"h264_bframes.mp4", "v:0", "0", "0.99", 990000},
        {"h264_bframes.mp4", "a:0", "0.5", "1.01", 1510000},
        {"avs.mkv", "s:0", "0", "1.5", 1500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.stream);
        const std::vector<std::string> args = {"decode", MediaPath(c.file), "--stream", c.stream, "--seek", c.seek,
                                               "--framemd5"};
        const ProgramRun whole = RunProgram(args);
        std::vector<std::string> spanArgs = args;
        spanArgs.insert(spanArgs.end(), {"-t", c.span});
        const ProgramRun span = RunProgram(spanArgs);
        ASSERT_EQ(whole.status, 0) << whole.err;
        ASSERT_EQ(span.status, 0) << span.err;
        const std::vector<std::string> all = ItemLines(whole.out);
        const std::vector<std::string> cut = ItemLines(span.out);
        ASSERT_FALSE(cut.empty());
        // The run with -t has to give fewer items, both to show that it stopped early and because
        // all[cut.size()] is read below.
        ASSERT_LT(cut.size(), all.size());
        // The last item is left out, since the cut may change its duration and, for audio, its
        // samples and so its hash.
        for (std::size_t i = 0; i + 1 < cut.size(); ++i) EXPECT_EQ(cut[i], all[i]);
        long long time = 0;
        long long duration = 0;
        char comma = 0;
        // With one stream chosen a line starts "time, duration, ...", so a number, the comma and a
        // second number are read.
        std::istringstream(cut.back()) >> time >> comma >> duration;
        EXPECT_LE(time + duration, c.end) << cut.back();
        // Pictures and audio fill the span up to its end, but a subtitle may be over before it, so
        // for subtitles only the upper limit holds.
        if (c.stream != "s:0") {
            EXPECT_EQ(time + duration, c.end) << cut.back();
        }
        // The first item of the full run that the short one lacks must start at the end or later.
        // Had the short run stopped one item early, this would be an item that starts before the
        // end.
        std::istringstream(all[cut.size()]) >> time;
        EXPECT_GE(time, c.end) << "an item of the span is missing";
    }
}

}  // namespace
}  // namespace Vexmor::Test
