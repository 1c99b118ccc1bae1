// Text subtitles through the plug-in give the items the ffmpeg tool writes as
// SRT for the same stream: every item, its times to the millisecond and its
// text after the same markup removal.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <support/TestMedia.h>

#include "ProgramRun.h"

namespace Vexmor::Host {
namespace {

using Vexmor::Test::OutputOf;
using Vexmor::Test::Quoted;

// The common form into which the plug-in's output and the reference SRT are brought before
// comparing. Times are whole milliseconds because SRT holds nothing finer.
struct Line {
    std::int64_t startMs;
    std::int64_t endMs;
    std::string text;
    bool operator==(const Line& o) const { return startMs == o.startMs && endMs == o.endMs && text == o.text; }
};
// GoogleTest finds this operator through the argument's namespace and uses it to print items that
// differ.
std::ostream& operator<<(std::ostream& out, const Line& l) {
    return out << "(" << l.startMs << " --> " << l.endMs << " \"" << l.text << "\")";
}

// Markup of either writer: <i>...</i> style tags and {\an8} style overrides.
std::string WithoutMarkup(const std::string& text) {
    // "<i>Hi</i>" becomes "Hi". Whatever stands between a pair of brackets goes, markup or not: "2
    // < 3 > 1" becomes "2  1". Both sides pass through here, so such a loss is the same for each.
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // close is the bracket that would end markup starting at this character, or '\0' for an
        // ordinary character, which is then copied. An opening bracket that is never closed is
        // copied as well, so "a < b" stays whole.
        const char close = text[i] == '<' ? '>' : text[i] == '{' ? '}' : '\0';
        const std::size_t end = close ? text.find(close, i) : std::string::npos;
        if (end != std::string::npos) {
            // Stops on the closing bracket; the loop's own increment steps past it.
            i = end;
            continue;
        }
        plain += text[i];
    }
    return plain;
}

// Expects the string with its quotes, the closing one as the last character: the loop starts at 1
// and ends before the last index to leave both out.
std::string JsonStringValue(const std::string& json) {
    std::string text;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] != '\\') {
            text += json[i];
            continue;
        }
        const char escaped = json[++i];
        switch (escaped) {
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': text += static_cast<char>(std::stoi(json.substr(i + 1, 4), nullptr, 16)); i += 4; break;
        // An escaped quote, backslash or slash stands for itself.
        default: text += escaped;
        }
    }
    return text;
}

// Reads rows of the form: time, duration, kind, and later a quoted JSON string. Comment rows start
// with '#' and are skipped.
std::vector<Line> PluginLines(const std::string& frameMd5) {
    std::vector<Line> lines;
    std::istringstream in(frameMd5);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        long long time = 0, duration = 0;
        char kind[16] = {};
        // The width of 15 leaves room in kind for the terminating zero. A row that does not parse
        // is reported but does not end the loop.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lld, %lld, %15[a-z]", &time, &duration, kind), 3) << line;
        EXPECT_STREQ(kind, "text") << line;
        const std::string json = line.substr(line.find('"'));
        // The end is rounded from the sum, not from a rounded duration: time 1400 and duration
        // 1400 give start 1 and end 3, where rounding each first would give 2.
        lines.push_back({std::llround(time / 1000.0), std::llround((time + duration) / 1000.0),
                         WithoutMarkup(JsonStringValue(json))});
    }
    return lines;
}

// 60LL makes the arithmetic 64-bit from the first step. 01:02:03,004 gives (62 * 60 + 3) * 1000 +
// 4 = 3723004.
std::int64_t SrtTime(int h, int m, int s, int ms) { return ((h * 60LL + m) * 60 + s) * 1000 + ms; }

// A block is a number row, a timing row and text rows up to an empty one. The row found by the
// outer loop is the number; it is not compared with anything.
std::vector<Line> SrtLines(const std::string& srt) {
    std::vector<Line> lines;
    std::istringstream in(srt);
    std::string row;
    while (std::getline(in, row)) {
        if (row.empty()) continue;
        std::string timing;
        std::getline(in, timing);
        int h1, m1, s1, ms1, h2, m2, s2, ms2;
        if (std::sscanf(timing.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2) != 8) {
            ADD_FAILURE() << "bad SRT timing: " << timing;
            // Without a timing row the block boundaries are lost, so reading stops. The items read
            // so far are returned, and the test is already marked as failed.
            break;
        }
        std::string text;
        for (std::string part; std::getline(in, part) && !part.empty();) {
            if (!part.empty() && part.back() == '\r') part.pop_back();
            // Line breaks go only between text rows, so the text does not end with one.
            if (!text.empty()) text += '\n';
            text += part;
        }
        lines.push_back({SrtTime(h1, m1, s1, ms1), SrtTime(h2, m2, s2, ms2), WithoutMarkup(text)});
    }
    return lines;
}

// subtitle counts among the file's subtitle streams, not all its streams; it serves as "s:N" for
// avunpack and "0:s:N" for ffmpeg.
struct TextCase {
    std::string file;
    int subtitle;
    std::string charset;  // empty: the stream's own
};

class TextSubtitleConformance : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextSubtitleConformance, ItemsEqualTheReferenceSrt) {
    const TextCase& c = GetParam();
    const std::string path = Vexmor::Test::MediaPath(c.file);
    std::string plugin = Quoted(AVUNPACK_PROGRAM) + " decode " + Quoted(path) + " --stream s:" +
                         std::to_string(c.subtitle) + " --framemd5";
    // -nostdin keeps ffmpeg from reading the terminal.
    std::string reference = "ffmpeg -nostdin -hide_banner -loglevel error";
    if (!c.charset.empty()) {
        plugin += " --charset " + Quoted(c.charset);
        reference += " -sub_charenc " + Quoted(c.charset);
    }
    // ffmpeg applies an option to the next file named, so -sub_charenc has to be in the command
    // before -i. The final "-" sends the SRT to stdout, where OutputOf collects it.
    reference += " -i " + Quoted(path) + " -map 0:s:" + std::to_string(c.subtitle) + " -f srt -";
    const std::vector<Line> expected = SrtLines(OutputOf(reference));
    // An empty reference would equal an empty plug-in result and prove nothing. A command that
    // fails outright does not get this far, as OutputOf throws.
    ASSERT_FALSE(expected.empty());
    EXPECT_THAT(PluginLines(OutputOf(plugin)), ::testing::ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(Media, TextSubtitleConformance,
                         ::testing::Values(TextCase{"srt.mkv", 0, ""}, TextCase{"ass.mkv", 0, ""},
                                           TextCase{"mov_text.mp4", 0, ""}, TextCase{"srt_cp1251.srt", 0, "cp1251"},
                                           TextCase{"ass_cp1251.ass", 0, "cp1251"}, TextCase{"late_subs.mkv", 0, ""},
                                           TextCase{"mkvmerge_subs.mkv", 0, ""}, TextCase{"mkvmerge_subs.mkv", 1, ""}),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             // The stream number keeps names unique where a file appears twice, as
                             // mkvmerge_subs.mkv does.
                             std::string name = info.param.file + "_s" + std::to_string(info.param.subtitle);
                             for (char& ch : name) {
                                 // GoogleTest accepts only letters, digits and underscores here:
                                 // "srt.mkv" with stream 0 becomes "srt_mkv_s0". The cast is
                                 // needed because isalnum is undefined for negative char values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

}  // namespace
}  // namespace Vexmor::Host
