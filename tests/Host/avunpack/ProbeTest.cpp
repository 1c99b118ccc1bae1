// The avunpack program as users run it: `avunpack probe` on the test media.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Spells a media type as the JSON output does, with text and bitmap subtitles kept apart. Any type
// not listed here is expected as "attachment", so a new media type needs its own case or it is
// compared under that name.
std::string KindKey(MediaType kind) {
    switch (kind) {
    case MEDIA_TYPE_VIDEO: return "video";
    case MEDIA_TYPE_AUDIO: return "audio";
    case MEDIA_TYPE_SUBTITLE_TEXT: return "subtitle_text";
    case MEDIA_TYPE_SUBTITLE_BITMAP: return "subtitle_bitmap";
    default: return "attachment";
    }
}

TEST(AvunpackProbe, JsonNamesTheKindAndCodecOfEveryStreamOfEveryFile) {
    for (const std::string& file : MediaFiles()) {
        SCOPED_TRACE(file);
        const ProgramRun run = RunProgram({"probe", "--json", MediaPath(file)});
        ASSERT_EQ(run.status, 0) << run.err;
        boost::property_tree::ptree json;
        std::istringstream in(run.out);
        boost::property_tree::read_json(in, json);
        // The top level is an array with one element per file. This must hold before begin() is
        // dereferenced below.
        ASSERT_EQ(json.size(), 1u);
        const auto expected = MediaStreams(file);
        const auto& streams = json.begin()->second.get_child("streams");
        // The loop advances the stream iterator alongside the expected list without comparing it
        // with end(), so equal sizes have to be asserted first.
        ASSERT_EQ(streams.size(), expected.size());
        auto stream = streams.begin();
        for (const MediaStream& want : expected) {
            // get<T> throws when the field is absent or does not convert, so a missing key fails
            // the test as a wrong value does.
            EXPECT_EQ(stream->second.get<unsigned>("index"), want.index);
            EXPECT_EQ(stream->second.get<std::string>("kind"), KindKey(want.kind));
            EXPECT_EQ(stream->second.get<std::string>("codec"), want.codec);
            // Width and sample rate are looked up only for the kind that has them; asking for them
            // on other streams could throw.
            if (want.kind == MEDIA_TYPE_VIDEO) {
                EXPECT_EQ(stream->second.get<int>("width"), want.width);
            }
            if (want.kind == MEDIA_TYPE_AUDIO) {
                EXPECT_EQ(stream->second.get<int>("sample_rate"), want.sampleRate);
            }
            ++stream;
        }
    }
}

TEST(AvunpackProbe, TableListsStreamsReadably) {
    const ProgramRun run = RunProgram({"probe", MediaPath("h264_bframes.mp4")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    // Rows 2, 4 and 5 are indexed below, so a shorter table must end the test here.
    ASSERT_EQ(rows.size(), 6u) << run.out;
    EXPECT_THAT(rows[2], HasSubstr("3.000 s"));
    // MatchesRegex has to cover the entire row, hence the closing " *" for padding. The lone "-"
    // stands in the column where the audio row has "eng".
    EXPECT_THAT(rows[4], ::testing::MatchesRegex("0 +video +h264 +320x240 yuv420p +3\\.000 s +- +v:0 +yes *"));
    EXPECT_THAT(rows[5], ::testing::MatchesRegex("1 +audio +aac +48000 Hz stereo fltp +3\\.000 s +eng +a:0 +yes *"));
}

// Each stream's name counts the streams of its kind before it; a stream that
// carries no media has none. Whether a decoder is registered is the loaded
// module's answer; unknown (and said once) when the module does not load or
// is faulty, as one that registers nothing is.
TEST(AvunpackProbe, NamesEachStreamAndSaysWhetherTheModuleDecodesIt) {
    // The second string is the text of decoder_registered. A property tree keeps scalars as text,
    // so true, false and null can be compared as three distinct words.
    struct Case {
        std::string file;
        std::vector<std::string> moduleArgs;
        std::vector<std::pair<std::string, std::string>> nameAndDecoder;
    };
    // Numbering restarts for each kind: after v:0, v:1 and v:2 the first audio stream is a:0. The
    // attachment is a definite "false", since the module did load, whereas "null" is expected when
    // there is no usable module to ask.
    const std::vector<Case> cases = {
        {"multi_stream.mkv", {},
         {{"v:0", "true"}, {"v:1", "true"}, {"v:2", "true"}, {"a:0", "true"}, {"a:1", "true"}, {"s:0", "true"}}},
        {"attachment.mkv", {}, {{"a:0", "true"}, {"null", "false"}}},
        {"h264_bframes.mp4", {"--module", MODULE_EMPTY}, {{"v:0", "null"}, {"a:0", "null"}}},
        {"h264_bframes.mp4", {"--module", MediaDirectory() + "/no_such_module.so"}, {{"v:0", "null"}, {"a:0", "null"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"probe", "--json", MediaPath(c.file)};
        args.insert(args.end(), c.moduleArgs.begin(), c.moduleArgs.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramRun run = RunProgram(args);
        // A module that cannot be used does not fail a probe: the status stays 0 and only stderr
        // tells of it.
        ASSERT_EQ(run.status, 0) << run.err;
        boost::property_tree::ptree json;
        std::istringstream in(run.out);
        boost::property_tree::read_json(in, json);
        ASSERT_EQ(json.size(), 1U) << "one file, one element";
        std::vector<std::pair<std::string, std::string>> seen;
        for (const auto& stream : json.front().second.get_child("streams")) {
            seen.emplace_back(stream.second.get<std::string>("name"), stream.second.get<std::string>("decoder_registered"));
        }
        EXPECT_EQ(seen, c.nameAndDecoder);
        // Whether the module should load is read from the first stream's expected answer. This
        // works because a case has "null" answers for all its streams or for none, and it needs at
        // least one stream in the list.
        const bool loads = c.nameAndDecoder.front().second != "null";
        // This checks both directions: a usable module leaves stderr empty, an unusable one must
        // leave a message there.
        EXPECT_EQ(run.err.empty(), loads) << run.err;
        if (!loads) {
            EXPECT_THAT(run.err, ::testing::ContainsRegex("cannot load the plug-in module|the plug-in module .* is faulty"));
        }
    }
}

TEST(AvunpackProbe, ErrorsGoToStderrWithAStatus) {
    const std::string missing = MediaDirectory() + "/no_such_file.mp4";
    // A file that cannot be opened gives status 1, even next to a good one, and a wrong command
    // line gives 2. The empty argument list runs the program with no arguments at all.
    ExpectFailures({
        {{"probe", missing}, 1, "No such file or directory"},
        {{"probe", MediaPath("aac.m4a"), missing}, 1, missing},
        {{"probe"}, 2, "no file given"},
        {{"probe", "--bogus", MediaPath("aac.m4a")}, 2, "unknown option '--bogus'"},
        {{"unpack"}, 2, "unknown command 'unpack'"},
        {{}, 2, "no command given"},
    });
    // The good file of a mixed list is still listed.
    EXPECT_THAT(RunProgram({"probe", MediaPath("aac.m4a"), missing}).out, HasSubstr("aac"));
}

// FFmpeg's own lines ("[mpeg2video @ 0x...] ...") only with --verbose, so
// that an error stays one line.
TEST(AvunpackLogging, FfmpegsOwnLinesOnlyWithVerbose) {
    const std::string damaged = MediaPath("corrupt.ts");
    EXPECT_THAT(RunProgram({"decode", damaged}).err, Not(HasSubstr(" @ 0x")));
    // This run also shows that the file does make FFmpeg log something; without it, the check
    // above would pass for a file that causes no messages.
    EXPECT_THAT(RunProgram({"--verbose", "decode", damaged}).err, HasSubstr(" @ 0x"));
}

// Help is a success, so it has status 0 and goes to stdout. Both ways of asking for a command's
// help must print identical text.
TEST(AvunpackProbe, HelpDocumentsCommandsAndOptions) {
    const ProgramRun general = RunProgram({"--help"});
    EXPECT_EQ(general.status, 0);
    EXPECT_THAT(general.out, HasSubstr("probe"));
    const ProgramRun probe = RunProgram({"probe", "--help"});
    EXPECT_EQ(probe.status, 0);
    EXPECT_THAT(probe.out, HasSubstr("--json"));
    EXPECT_EQ(RunProgram({"help", "probe"}).out, probe.out);
}

}  // namespace
}  // namespace Vexmor::Test
