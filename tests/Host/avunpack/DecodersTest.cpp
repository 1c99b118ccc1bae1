// `avunpack decoders` and `avunpack --version` as users run them.
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <FormatApi/CodecMaps.h>
#include <FormatApi/FormatCodec.h>
#include <StreamApi/Decoder.h>

#include "ProgramRun.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace Vexmor::Test {
namespace {

using ::testing::HasSubstr;
using Registered = std::map<std::string, std::set<std::string>>;  // kind -> codec names

// A nonzero exit status is recorded without stopping, with the program's stderr attached, and
// parsing still goes on. If stdout is not JSON, read_json throws, which also fails the calling
// test.
boost::property_tree::ptree JsonOf(const std::vector<std::string>& args) {
    const ProgramRun run = RunProgram(args);
    EXPECT_EQ(run.status, 0) << run.err;
    boost::property_tree::ptree json;
    std::istringstream in(run.out);
    boost::property_tree::read_json(in, json);
    return json;
}

// The names go into a set per kind, so the order of the listing does not matter and a repeated
// name counts once. A missing "decoders" array or field makes the property tree throw instead of
// giving an empty result.
Registered ListedBy(const std::vector<std::string>& args) {
    Registered listed;
    const boost::property_tree::ptree json = JsonOf(args);
    // A property tree holds a JSON array as children with empty keys, so the decoder's object is
    // in second.
    for (const auto& decoder : json.get_child("decoders")) {
        EXPECT_EQ(decoder.second.get<std::string>("implementation"), Conf::IFormatCodec::DECODER_FFMPEG_IMPL);
        listed[decoder.second.get<std::string>("kind")].insert(decoder.second.get<std::string>("codec"));
    }
    return listed;
}

// Collects the mapped values, not the keys; entries that share a name give one element, which
// makes the result comparable with the sets of ListedBy.
std::set<std::string> NamesOf(const Conf::CodecsMap& codecs) {
    std::set<std::string> names;
    for (const auto& entry : codecs) names.insert(entry.second);
    return names;
}

// The module registers every codec of the host's tables under its kind.
TEST(AvunpackDecoders, ListsEveryCodecTheModuleRegisteredByKind) {
    // The unfiltered listing is checked against the host's tables first, then serves as the
    // reference for the filtered runs below.
    const Registered all = ListedBy({"decoders", "--json"});
    // at() throws for an absent kind, so a kind missing from the listing fails the test instead of
    // comparing as an empty set.
    EXPECT_EQ(all.at("video"), NamesOf(Conf::GetFFVideoCodecsMap()));
    EXPECT_EQ(all.at("audio"), NamesOf(Conf::GetFFAudioCodecsMap()));
    EXPECT_EQ(all.at("subtitle"), NamesOf(Conf::GetFFSubtitleCodecsMap()));
    for (const std::string kind : {"video", "audio", "subtitle"}) {
        SCOPED_TRACE(kind);
        const Registered one = ListedBy({"decoders", "--json", "--kind", kind});
        // Exactly one kind may remain, which shows that the filter leaves the others out; the next
        // check then shows that it drops nothing of the kind asked for.
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one.at(kind), all.at(kind));
    }
}

TEST(AvunpackDecoders, TableShowsKindCodecAndImplementation) {
    const ProgramRun run = RunProgram({"decoders", "--kind", "video"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The newlines tie the match to one whole row, while " +" accepts whatever padding the columns
    // get.
    EXPECT_THAT(run.out, ::testing::ContainsRegex("\nvideo +h264 +FFMPEG\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("\naudio ")));
    // The expected total counts distinct names, so the number the program prints must equal the
    // size of that set.
    EXPECT_THAT(run.out, HasSubstr(std::to_string(NamesOf(Conf::GetFFVideoCodecsMap()).size()) + " decoders\n"));
}

TEST(AvunpackDecoders, BadArgumentsAndModulesAreReported) {
    // Mistakes in the arguments expect status 2, a module that cannot be used expects status 1.
    ExpectFailures({
        {{"decoders", "--kind", "pictures"}, 2, "bad --kind 'pictures': give video, audio or subtitle"},
        {{"decoders", "--kind"}, 2, "--kind needs a value"},
        {{"decoders", "h264"}, 2, "unexpected argument 'h264'"},
        {{"decoders", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"decoders", "--module", MODULE_OTHER_VERSION}, 1, "it was built for another host interface version"},
        {{"decoders", "--module", "/no/such/module.so"}, 1, "cannot load the plug-in module '/no/such/module.so'"},
        {{"decoders", "--module", MODULE_EMPTY}, 1, "its Registrator registered no decoder"},
    });
}

// FFmpeg packs a version into one integer, with minor and micro in the two low bytes: 3933028 is
// 60 * 65536 + 3 * 256 + 100 and gives "60.3.100".
std::string VersionText(unsigned version) {
    return std::to_string(AV_VERSION_MAJOR(version)) + "." + std::to_string(AV_VERSION_MINOR(version)) + "." +
           std::to_string(AV_VERSION_MICRO(version));
}

// Built-with and running-with versions of each library, as this process sees them.
TEST(AvunpackVersion, NamesTheProgramTheHostInterfaceAndFfmpegsLibraries) {
    const ProgramRun run = RunProgram({"--version"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::StartsWith("avunpack " AVUNPACK_VERSION "\n"));
    EXPECT_THAT(run.out, HasSubstr("host interface version " + std::to_string(VEXMOR_HOST_INTERFACE_VERSION) + "\n"));
    // The macros are fixed when this test is compiled, the functions ask the library loaded now.
    // The comparison therefore needs avunpack to be built with and to load the same FFmpeg
    // libraries as the test.
    const std::vector<std::tuple<std::string, unsigned, unsigned>> libraries = {
        {"libavcodec", LIBAVCODEC_VERSION_INT, avcodec_version()},
        {"libavformat", LIBAVFORMAT_VERSION_INT, avformat_version()},
        {"libavutil", LIBAVUTIL_VERSION_INT, avutil_version()},
        {"libswscale", LIBSWSCALE_VERSION_INT, swscale_version()},
        {"libswresample", LIBSWRESAMPLE_VERSION_INT, swresample_version()},
    };
    for (const auto& [name, built, running] : libraries) {
        EXPECT_THAT(run.out, ::testing::ContainsRegex("\n  " + name + " +" + VersionText(built) + " / " +
                                                      VersionText(running) + "\n"));
    }
    EXPECT_THAT(RunProgram({"--help"}).out, HasSubstr("--version"));
    EXPECT_THAT(RunProgram({"--help"}).out, HasSubstr("decoders"));
}

}  // namespace
}  // namespace Vexmor::Test
