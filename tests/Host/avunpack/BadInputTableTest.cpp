// README's bad-input table, row by row: each row's input made here, run, and
// its messages and exit status compared with the table, so that it cannot drift.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BadMedia.h"
#include "support/DamagedMedia.h"
#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

// Checks a table in README.md against the real program, in both directions. BadInputTable parses
// the rows, Cases makes the inputs and command lines, and the test at the end runs them and
// matches each line of stderr with patterns that MessagePattern builds from the row's messages.
// The two maps are joined by the exact text of the table's first column, so rewording a row there
// needs the same edit in Cases. A row may have several runs: the exit status must hold for each of
// them, while a message of the table needs to appear in just one.
struct Row {
    std::vector<std::string> messages;  // the backticked texts of the Message column; none: nothing on stderr
    int exit = -1;
};

// Strips spaces at both ends, but not tabs: "  ab " has its first other character at 2 and its
// last at 3, so 2 characters are taken from 2.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    // Text that is empty or all spaces has to leave here, as substr would throw when given npos as
    // its start.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits a table line at its pipes, the first of which is dropped by substr(1); the caller passes
// lines that begin with "| ". The closing pipe adds no empty cell, because getline finds nothing
// after it: "| a | b | 1 |" gives "a", "b" and "1". A pipe inside a cell splits it too, even
// between backticks.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(Trimmed(cell));
    return cells;
}

// Takes the backticks in pairs and returns what lies between them: in "`a` or `b`" the pair at 0
// and 2 gives "a", the search goes on from 3, and the pair at 7 and 9 gives "b". A last backtick
// without a partner ends the search.
std::vector<std::string> Backticked(const std::string& text) {
    std::vector<std::string> parts;
    for (std::size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const std::size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        parts.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return parts;
}

// The rows of README's "Bad input" table, by their first column.
std::map<std::string, Row> BadInputTable() {
    // If the file cannot be opened, the loop reads nothing and the map stays empty, which the
    // test's check on the number of rows reports.
    std::ifstream in(std::string(VEXMOR_SOURCE_DIR) + "/README.md");
    std::map<std::string, Row> rows;
    bool inSection = false;
    int tableLine = 0;
    for (std::string line; std::getline(in, line);) {
        // Each second-level heading switches the section on or off. A "### " heading does not
        // begin with "## ", so it leaves the state as it is.
        if (line.rfind("## ", 0) == 0) inSection = line == "## Bad input";
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        // Both lines are counted only if they begin with "| ", so the rule has to be written as "|
        // --- |"; with "|---|" the first row of data would be taken for it and dropped. The count
        // is not reset, so one table is expected in the section.
        if (tableLine++ < 2) continue;  // the header and its rule
        const std::vector<std::string> cells = Cells(line);
        // A row with fewer than four columns is dropped without a word here; its case then fails
        // in the test's last loop, where the row is looked up.
        if (cells.size() < 4) continue;
        Row row;
        row.messages = Backticked(cells[1]);
        // Throws, and so fails the test, if the cell does not begin with a number; text after the
        // number is ignored.
        row.exit = std::stoi(cells[2]);
        // Of two rows with the same first column, the later one stays.
        rows[cells[0]] = row;
    }
    return rows;
}

// Makes text match literally inside a pattern by putting a backslash before each special
// character: "a.b" becomes "a\.b". In the replacement, $& stands for the character matched.
std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// A message of the table as a pattern: PATH is one of paths, N a number,
// WxH a size, the other capital words any text.
std::regex MessagePattern(const std::string& message, const std::vector<std::string>& paths) {
    // The word boundaries keep the N of a word such as "No" from being taken for a number. They
    // also make NAME work although N is tried first: after N the boundary fails, and the search
    // falls back to NAME.
    static const std::regex placeholder(R"(\b(PATH|N|NAME|REASON|WxH)\b)");
    std::string alternatives;
    // Paths are escaped before they are joined with "|", so that the dots in file names match dots
    // alone. With no paths the result is empty, and PATH then matches only empty text.
    for (const std::string& path : paths) alternatives += (alternatives.empty() ? "" : "|") + Escaped(path);
    std::string pattern;
    std::size_t at = 0;
    for (auto match = std::sregex_iterator(message.begin(), message.end(), placeholder);
         match != std::sregex_iterator(); ++match) {
        // Adds the literal text between the end of the last placeholder, kept in at, and this one.
        // With the path /tmp/a.mp4, "cannot open PATH" becomes "cannot open (/tmp/a\.mp4)".
        pattern += Escaped(message.substr(at, static_cast<std::size_t>(match->position()) - at));
        const std::string name = match->str();
        // The parentheses confine the "|" between paths to this place; without them it would split
        // the whole pattern into alternatives. NAME and REASON need at least one character.
        pattern += name == "PATH" ? "(" + alternatives + ")" : name == "N" ? "[0-9]+" : name == "WxH" ? "[0-9]+x[0-9]+" : ".+";
        at = static_cast<std::size_t>(match->position() + match->length());
    }
    return std::regex(pattern + Escaped(message.substr(at)));
}

// One call of the program for a row. Paths stays empty where the row's messages name no path.
struct RowRun {
    std::vector<std::string> args;
    std::vector<std::string> paths;  // what PATH stands for
};

// The fixed seed gives the same 64 KiB in each run, so a failure can be repeated; the cast keeps
// the low byte of each number.
std::string RandomBytes() {
    std::mt19937 generator(20);
    std::string bytes(64 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return WriteTemp("random.bin", bytes);
}

// dvbsub.ts with a display definition of 16x16 pixels.
std::string DvbWithATinyDisplay() {
    // The lengths are stated because the bytes contain zeros, at which a string made from the bare
    // literal would end. Both strings have 11 bytes, so nothing after them in the stream moves.
    return PatchedCopy("dvbsub.ts", std::string("\x0f\x14\x00\x01\x00\x05\x00\x02\xcf\x02\x3f", 11),
                       std::string("\x0f\x14\x00\x01\x00\x05\x00\x00\x0f\x00\x0f", 11), "dvb_tiny_display.ts");
}

// A folder holding the input as picture_000000.png, which --dump-dir would write.
std::vector<std::string> PictureAmongTheDumpNames() {
    // TempPath registers the folder for removal at the end of the process, along with what is in
    // it.
    const std::filesystem::path folder = TempPath("dump_over_input");
    std::filesystem::create_directories(folder);
    const std::string input = (folder / "picture_000000.png").string();
    // The stream is a temporary, so the file is written out and closed by the end of this
    // statement, before the program reads it.
    std::ofstream(input, std::ios::binary) << ReadBytes(MediaPath("still.png"));
    // The order matters: Cases passes element 0 to --dump-dir and element 1 as the input.
    return {folder.string(), input};
}

// Makes all inputs before the first run and pairs them with command lines. The keys must equal the
// first column of the table to the character, backticks and the long minus sign included.
std::map<std::string, std::vector<RowRun>> Cases() {
    const std::string video = MediaPath("h264_bframes.mp4");
    const std::string missing = MediaDirectory() + "/no_such_file.mp4";
    const std::string random = RandomBytes();
    const std::string text = WriteTemp("text.mp4", "This is text, not a video.\n");
    const std::string attachment = PatchedCopy("attachment.mkv", "\x83\x81\x02", "\x83\x81\x20", "only_attachment.mkv");
    const std::string unknown = VideoOfCodecId("V_VEXMOR", "unknown_codec.mkv");
    const std::string avs2 = VideoOfCodecId("V_AVS2", "avs2.mkv");
    const std::string twoVideos = UndecodableSecondVideo();
    const std::string noPictures = MjpegWithoutPictures();
    // TempPath makes just a name; no file is written there, so loading it has to fail.
    const std::string module = TempPath("no_such_module.so");
    const std::string unwritable = "/nonexistent/folder/out.wav";
    // A copy, because its row gives the same path as input and as output, and the fixture itself
    // must not be at risk.
    const std::string wavInput = WriteTemp("input.wav", ReadBytes(MediaPath("pcm_s16.wav")));
    const std::vector<std::string> dump = PictureAmongTheDumpNames();
    const std::string srt = MediaPath("srt_cp1251.srt");
    const std::string hugeRegion = DvbWithAHugeRegion();
    const std::string tinyDisplay = DvbWithATinyDisplay();
    const std::string lostPages = ChainedOggWithoutFirstAudioAndSecondSetup("chained_rate_up.ogg");
    const std::string shortAvi = WriteTemp("short_count.avi", AviStatingTwoThirdsOfItsPictures(MediaPath("h264_pyramid.avi")));
    const std::string firstPictureLate =
        WriteTemp("first_picture_late.flv", FlvWithFirstPictureLate(MediaPath("video_tags.flv"), 5000));
    // FLV times count milliseconds, so 1 << 30 is about 12.4 days, the "12 days later" of the
    // row's text.
    const std::string leapingTags = WriteTemp("leaping_tags.flv", FlvWithTimesLeapingAtTheMiddle(MediaPath("mp3.flv"), 1u << 30));
    const std::string hugeScale = WriteTemp("huge_scale.avi", AviWithAHugeTimeScale(MediaPath("gst_mp3.avi")));
    const std::string speexLastPage = WriteTemp("speex_last_page.spx", OggWithOnlyItsLastAudioPageWhole(MediaPath("speexenc.spx")));
    const std::string chunkPastTheEnd =
        WriteTemp("chunk_past_the_end.mp4", WithAudioChunkPastTheEnd(MediaPath("late_video.mp4")));
    // Each entry is the row's first column and a list of runs, each run holding its arguments and
    // then its paths. If a key is repeated, the map keeps the first entry and ignores the later
    // one.
    return {
        {"missing file", {{{"decode", missing}, {missing}}}},
        {"a directory", {{{"decode", MediaDirectory()}, {MediaDirectory()}}}},
        {"not media (random bytes)", {{{"decode", random}, {random}}}},
        {"not media, but named like one (text called `.mp4`)", {{{"decode", text}, {text}}}},
        {"a file with no video, audio or subtitle stream (only an attachment)", {{{"decode", attachment}, {attachment}}}},
        {"truncated (MP4 cut at 60 %, index in front)", {{{"decode", MediaPath("truncated.mp4")}, {}}}},
        {"corrupt packets (16 KiB of noise in an MPEG-2 TS)", {{{"decode", MediaPath("corrupt.ts")}, {}}}},
        {"an MP4 chunk whose offset lies past the file's end (one audio chunk of a video and audio file)",
         {{{"decode", chunkPastTheEnd}, {}}}},
        {"stated duration short of the data (VBR MP3 without a header, `cat` of MP3 files, TS/FLV stating the last "
         "packet's start, Matroska from −1.5 s, an AVI whose headers count two thirds of "
         "its pictures, pictures repeated by damage, a cut file stating an end before its first picture)",
         {{{"decode", MediaPath("vbr_noxing.mp3")}, {}},
          {{"decode", MediaPath("flac_negative.mka")}, {}},
          {{"decode", shortAvi}, {}}}},
        {"stated duration far beyond the audio (2 s of FLAC claiming 16.6 days)",
         {{{"decode", MediaPath("flac_claimed.mka")}, {MediaPath("flac_claimed.mka")}}}},
        {"damaged pages in a chained Ogg Vorbis file (the first link's audio and the second link's setup header fail "
         "their checksum)",
         {{{"decode", lostPages}, {}}}},
        {"damaged pages in an Ogg Speex file (the first audio page fails its checksum, the pages after it are gone, only "
         "the last is whole)",
         {{{"decode", speexLastPage}, {}}}},
        {"a seek in a file whose video states no picture size (GStreamer's MP4 of MPEG-4 beside AAC, its video track "
         "sizeless and all at one time)",
         {{{"decode", MediaPath("gst_mp4_broken_video.mp4"), "--seek", "3"}, {MediaPath("gst_mp4_broken_video.mp4")}}}},
        {"one audio packet stamped 5 s late (FLV)", {{{"decode", MediaPath("late_audio_tag.flv")}, {}}}},
        {"the first picture stamped 5 s late (FLV)", {{{"decode", firstPictureLate}, {}}}},
        {"audio times that run back by more than 0.5 s and stay there (FLV and Matroska in which 24 MP3 frames were "
         "sent twice)",
         {{{"decode", MediaPath("repeated_audio_tags.flv")}, {}}, {{"decode", MediaPath("repeated_audio_tags.mka")}, {}}}},
        {"audio times that leap more than two minutes ahead (FLV tags from the middle on stamped 12 days later; an AVI "
         "stream header whose time scale puts each MP3 packet weeks after the one before)",
         {{{"decode", leapingTags}, {}}, {{"decode", hugeScale}, {}}}},
        {"first packets not the stream's earliest (FLV tags exchanged: a later picture's or MP3 frame's tag first)",
         {{{"decode", MediaPath("swapped_tags.flv")}, {}}, {{"decode", MediaPath("swapped_audio_tags.flv")}, {}}}},
        {"a gap in the audio's times (0.3 s or more than a packet long, confirmed by the packets after it)",
         {{{"decode", MediaPath("audio_gap_300ms.mkv")}, {}}, {{"decode", MediaPath("u8_gap.mkv")}, {}}}},
        {"codec FFmpeg does not know, named by `--stream`", {{{"decode", unknown, "--stream", "v:0"}, {unknown}}}},
        {"codec FFmpeg knows but cannot decode (AVS2), named by `--stream`",
         {{{"decode", avs2, "--stream", "v:0"}, {avs2}}}},
        {"a second video stream that gives no picture (MJPEG without pictures beside H.264 and AAC)",
         {{{"decode", twoVideos}, {twoVideos}}}},
        {"the only stream gives no picture (MJPEG without pictures)", {{{"decode", noPictures}, {noPictures}}}},
        {"audio that gives no decoded sample (every MP3 packet turned to noise, in Matroska)",
         {{{"decode", MediaPath("mp3_noise.mka")}, {MediaPath("mp3_noise.mka")}}}},
        {"stream that does not exist (`--stream v:3`, `s:0`)", {{{"decode", video, "--stream", "v:3"}, {}}}},
        {"stream index that does not exist (`--stream 7`)", {{{"decode", video, "--stream", "7"}, {}}}},
        {"wrong option (`--bogus`, `--seek abc`)",
         {{{"decode", video, "--bogus"}, {}}, {{"decode", video, "--seek", "abc"}, {}}}},
        {"`--json` with `--framemd5`", {{{"decode", video, "--json", "--framemd5"}, {}}}},
        {"`--wav` on a file without audio", {{{"decode", MediaPath("vp9.webm"), "--wav", TempPath("none.wav")}, {}}}},
        {"`--dump-dir` on a file without video or bitmap subtitles",
         {{{"decode", MediaPath("aac.m4a"), "--dump-dir", TempPath("none")}, {}}}},
        {"module that does not load (`--module PATH`: missing, not a module, no `Registrator`, `Registrator` without "
         "symbol versions, not a function, or of another host interface version)",
         {{{"decode", video, "--module", module}, {module}}}},
        {"faulty module (its `Registrator` throws or registers no decoder, a factory throws what is not a "
         "`std::exception` or makes no stream)",
         {{{"decode", video, "--module", THROWING_MODULE}, {THROWING_MODULE}}}},
        {"a stream made by the module that throws what is not a `std::exception` (its reads, `--stream v:0`)",
         {{{"decode", video, "--module", THROWING_STREAM_MODULE, "--stream", "v:0"}, {video, THROWING_STREAM_MODULE}}}},
        {"unwritable `--wav` path", {{{"decode", MediaPath("ac3_51.ac3"), "--wav", unwritable}, {unwritable}}}},
        {"`--wav` onto the input file (or a link to it)", {{{"decode", wavInput, "--wav", wavInput}, {wavInput}}}},
        {"`--dump-dir` where a file it would write is the input (`picture_000000.png`)",
         {{{"decode", dump[1], "--dump-dir", dump[0]}, dump}}},
        {"`--seek` onto the end of a video (`--seek 3` on a 3 s stream)",
         {{{"decode", video, "--stream", "v:0", "--seek", "3"}, {video}}}},
        {"`--seek` at or past the end of the audio with `--wav`",
         {{{"decode", MediaPath("mp3.mp3"), "--seek", "9", "--wav", TempPath("empty.wav")}, {}}}},
        {"text subtitles in another encoding without `--charset` (SRT in Windows-1251)", {{{"decode", srt}, {srt}}}},
        {"DVB region of 2^30 pixels or more (libavcodec's own 1280x1024 limit overflows there)",
         {{{"decode", hugeRegion}, {}}}},
        {"DVB rectangles far larger than their display (a display definition of a few pixels), rescaled with "
         "`--dvb-size`",
         {{{"decode", tinyDisplay, "--dvb-size", "720x576"}, {tinyDisplay}}}},
        {"unknown `--charset`", {{{"decode", srt, "--charset", "latin-99"}, {srt}}}},
    };
}

// The last newline adds no empty line, but a blank line in between is kept, and the test then
// wants a message for it: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AvunpackBadInputTable, EveryRowOfReadmeIsWhatTheProgramDoes) {
    const std::map<std::string, Row> table = BadInputTable();
    // Stops before any media is made if the section was renamed or the table was not parsed,
    // instead of reporting each case as a row that is gone.
    ASSERT_GE(table.size(), 20u) << "README.md's bad-input table was not found";
    const std::map<std::string, std::vector<RowRun>> cases = Cases();
    for (const auto& [input, row] : table) {
        SCOPED_TRACE(input);
        const auto runs = cases.find(input);
        if (runs == cases.end()) {
            ADD_FAILURE() << "no case runs this row of README.md's bad-input table";
            continue;
        }
        // Collects messages over all runs of the row, since one input may show some of them and
        // the next input the others.
        std::set<std::string> shown;
        for (const RowRun& c : runs->second) {
            SCOPED_TRACE(::testing::PrintToString(c.args));
            const ProgramRun run = RunProgram(c.args);
            EXPECT_EQ(run.status, row.exit) << run.err;
            if (row.messages.empty()) {
                // Any line would fail in the loop below as well; this shows the whole of stderr at
                // once.
                EXPECT_EQ(run.err, "");
            }
            for (const std::string& line : Lines(run.err)) {
                bool known = false;
                for (const std::string& message : row.messages) {
                    // The whole line has to match, so a message in the table must include any
                    // prefix the program prints. The pattern is built for each run because PATH
                    // depends on it. The loop goes on after a match, so a line that fits two
                    // messages counts for both.
                    if (!std::regex_match(line, MessagePattern(message, c.paths))) continue;
                    known = true;
                    shown.insert(message);
                }
                EXPECT_TRUE(known) << "printed, not in the table: " << line;
            }
        }
        for (const std::string& message : row.messages) {
            // A set counts 0 or 1, so this asks whether the message was seen in at least one run,
            // however often it was printed.
            EXPECT_EQ(shown.count(message), 1u) << "in the table, not printed: " << message;
        }
    }
    // The other direction: without this loop, a case whose row was removed or reworded would no
    // longer run, and nothing would say so.
    for (const auto& [input, runs] : cases) {
        EXPECT_EQ(table.count(input), 1u) << "a case for a row that README.md no longer has: " << input;
    }
}

}  // namespace
}  // namespace Vexmor::Test
