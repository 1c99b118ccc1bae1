// `avunpack decode` for subtitles as users run it: framemd5 lines, the dump,
// the summary and the errors.
#include <filesystem>
#include <regex>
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

using ::testing::HasSubstr;

TEST(AvunpackDecodeSubtitles, TextLinesGiveTimesAndPlainTextAsJson) {
    const ProgramRun run = RunProgram({"decode", MediaPath("ass.mkv"), "--stream", "s:0", "--framemd5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(ItemLines(run.out),
                ::testing::ElementsAre("500000, 500000, text, \"Курсив и обычный\"",
                                       "1200000, 3300000, text, \"Долгая строка,\\nна две строки\"",
                                       "5000000, 750000, text, \"Last & \\\"quoted\\\"\""));
}

TEST(AvunpackDecodeSubtitles, BitmapLinesGiveTheAskedCanvasRectanglesAndTheDrawnPicturesMd5) {
    const std::filesystem::path directory = std::filesystem::path(TempPath("subtitle_dump"));
    std::filesystem::remove_all(directory);
    const ProgramRun run = RunProgram({"decode", MediaPath("dvbsub.ts"), "--stream", "s:0", "--framemd5",
                                       "--dvb-size", "1920x1080", "--dump-dir", directory.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = ItemLines(run.out);
    ASSERT_EQ(lines.size(), 4u);
    const std::regex bitmapLine("([0-9]+), 3000000, bitmap, 1920x1080, (none|[0-9:]+), ([0-9a-f]{32})");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, bitmapLine));
        // The dumped picture holds the very pixels the md5 was taken of.
        std::string number = std::to_string(i);
        number.insert(0, 6 - number.size(), '0');
        const std::string png = (directory / ("subtitle_" + number + ".png")).string();
        ASSERT_TRUE(std::filesystem::exists(png));
        const std::string md5 = OutputOf("ffmpeg -nostdin -v error -i " + Quoted(png) +
                                         " -f rawvideo -pix_fmt rgba - | md5sum");
        EXPECT_EQ(md5.substr(0, 32), match[3].str());
    }
    EXPECT_THAT(lines[0], HasSubstr(", 640:886:640:106, "));
    std::filesystem::remove_all(directory);
}

// The canvas is the display the stream defines, whatever its rectangles
// claim: those of an HD display definition are drawn on 1920x1080, a region
// placed 30000 pixels out is cut off rather than growing the canvas to it.
TEST(AvunpackDecodeSubtitles, BitmapsAreDrawnOnTheStreamsDisplay) {
    const std::string farRegion =
        PatchedCopy("dvbsub.ts", std::string("\x0f\x10\x00\x01\x00\x08\x1e\x0b\x00\xff\x00\xf0\x01\xd8", 14),
                    std::string("\x0f\x10\x00\x01\x00\x08\x1e\x0b\x00\xff\x75\x30\x75\x30", 14), "dvb_far_region.ts");
    const struct {
        std::string file;
        std::string firstItem;
    } cases[] = {
        {MediaPath("dvbsub_hd.ts"), "0, 3000000, bitmap, 1920x1080, 640:882:640:108, "},
        {farRegion, "0, 3000000, bitmap, 720x576, 30000:30000:240:56, "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramRun run = RunProgram({"decode", c.file, "--stream", "s:0", "--framemd5"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = ItemLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.front(), ::testing::StartsWith(c.firstItem));
    }
}

TEST(AvunpackDecodeSubtitles, SummaryCountsItemsByKindWithFirstAndLastTime) {
    const ProgramRun run = RunProgram({"decode", MediaPath("pgs.sup"), "--stream", "s:0"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("items:           4\n"));
    EXPECT_THAT(run.out, HasSubstr("text items:      0\n"));
    EXPECT_THAT(run.out, HasSubstr("bitmap items:    4\n"));
    EXPECT_THAT(run.out, HasSubstr("first time:      0 us"));
    EXPECT_THAT(run.out, HasSubstr("last time:       2300000 us"));
}

TEST(AvunpackDecodeSubtitles, SeekDeliversTheLineStillShowing) {
    const ProgramRun run = RunProgram({"decode", MediaPath("mkvmerge_subs.mkv"), "--stream", "s:0", "--seek", "3.5",
                                       "--framemd5"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(ItemLines(run.out), ::testing::ElementsAre(::testing::StartsWith("1200000, 3300000, text, "),
                                                           ::testing::StartsWith("5000000, 750000, text, ")));
}

// DVB in TS states where its last display set begins (2.3 s) as its end;
// each item shows 3 s. Past that claim, only what still shows at the
// position and what follows comes.
TEST(AvunpackDecodeSubtitles, ASeekPastTheStatedEndDeliversOnlyWhatStillShows) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"3.2", {"1000000, 3000000, ", "1500000, 3000000, ", "2300000, 3000000, "}},
        {"4.6", {"2300000, 3000000, "}},
        {"5.3", {}},
    };
    for (const auto& [seek, starts] : cases) {
        SCOPED_TRACE(seek);
        const ProgramRun run =
            RunProgram({"decode", MediaPath("dvbsub.ts"), "--stream", "s:0", "--seek", seek, "--framemd5"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> lines = ItemLines(run.out);
        ASSERT_EQ(lines.size(), starts.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], ::testing::StartsWith(starts[i]));
    }
}

// "None" stays unknown (INT64_MIN), never a display time of 0; after a seek
// past its start it still shows.
TEST(AvunpackDecodeSubtitles, ALineWithoutAnEndHasAnUnknownDurationNotZero) {
    const std::string unknown = "8000000, -9223372036854775808, text, \"No end\"";
    for (const char* seek : {"0", "20"}) {
        SCOPED_TRACE(seek);
        const ProgramRun run =
            RunProgram({"decode", MediaPath("microdvd.sub"), "--stream", "s:0", "--seek", seek, "--framemd5"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(ItemLines(run.out), ::testing::Contains(unknown)) << run.out;
    }
}

TEST(AvunpackDecodeSubtitles, AnUnknownCharsetFailsNamingIt) {
    ExpectFailures({
        {{"decode", MediaPath("srt_cp1251.srt"), "--stream", "s:0", "--charset", "klingon-8"}, 1, "'klingon-8'"},
    });
}

}  // namespace
}  // namespace Vexmor::Test
