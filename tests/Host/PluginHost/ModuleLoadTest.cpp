// The host loads the AvUnpack module, gets a factory for every codec of its
// tables, and refuses a module it cannot use with the path and the reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <boost/exception/get_error_info.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <BaseApi/Exception.h>
#include <FormatApi/CodecMaps.h>
#include <PluginHost/DecoderRegistry.h>
#include <PluginHost/PluginModule.h>
#include <support/LoadedPlugin.h>
#include <support/TestMedia.h>

#include "Host/avunpack/ProgramRun.h"

namespace Vexmor::Host {
namespace {

using ::testing::HasSubstr;

// Codec maps may list one name under several keys, so the values go through a set: entries naming
// "h264", "h264" and "vp9" count as 2, not 3. That makes the result comparable with a registry
// that counts one factory per name.
std::size_t DistinctNames(const Conf::CodecsMap& codecs) {
    std::set<std::string> names;
    for (const auto& entry : codecs) names.insert(entry.second);
    return names.size();
}

TEST(PluginModuleLoad, TheModuleRegistersAFactoryForEveryCodecOfTheHostsTables) {
    const DecoderRegistry& registry = Vexmor::Test::PluginDecoders();
    const std::string& impl = Conf::IFormatCodec::DECODER_FFMPEG_IMPL;

    // Equality catches both a codec the module left out and one it registered beyond the host's
    // tables.
    EXPECT_EQ(registry.VideoCount(), DistinctNames(Conf::GetFFVideoCodecsMap()));
    EXPECT_EQ(registry.AudioCount(), DistinctNames(Conf::GetFFAudioCodecsMap()));
    EXPECT_EQ(registry.SubtitleCount(), DistinctNames(Conf::GetFFSubtitleCodecsMap()));
    EXPECT_NE(registry.FindVideoDecoder("h264", impl), nullptr);
    // A lookup must match the codec name and the implementation name together, and a miss on
    // either gives null, not an exception.
    EXPECT_EQ(registry.FindVideoDecoder("h264", "another implementation"), nullptr);
    EXPECT_EQ(registry.FindVideoDecoder("no such codec", impl), nullptr);
}

TEST(PluginModuleLoad, AnErrorOfTheModuleReachesTheHostWithItsClassAndDescription) {
    const auto factory = Vexmor::Test::PluginDecoders().FindVideoDecoder("h264", Conf::IFormatCodec::DECODER_FFMPEG_IMPL);
    ASSERT_NE(factory, nullptr);
    // The factory looked up above is for h264 video, so an audio stream is an input it must
    // reject.
    auto demuxer = Demuxer::Open(Vexmor::Test::MediaPath("aac.m4a"));
    const auto audio = demuxer->GetStream(0);
    try {
        factory(audio, Proc::CreateEffectFactory());
        ADD_FAILURE() << "a video decoder over audio";
    } catch (const Vexmor::Exception& error) {
        // The description is an optional attachment: the lookup gives null when the exception
        // carries none, so the pointer is asserted before it is read.
        const std::string* description = boost::get_error_info<TagDescription>(error);
        ASSERT_NE(description, nullptr);
        EXPECT_EQ(*description, "Media type of input stream is incompatible with video decoder.");
    }
    // Checked after the catch block, when the call's temporaries and the exception are gone. The
    // one reference left is the local `audio`; a higher count would mean that the failed call
    // still holds the stream.
    EXPECT_EQ(audio->GetRefCount(), 1u) << "the module keeps nothing of the failed call";
}

// Ten lines of 48 bytes make 480, more than the 64 bytes of a 64-bit ELF header. A single line
// would be shorter than that header, and the loader would then complain of the length instead of
// the contents. The stream is closed on return, so the text is on disk before a caller uses the
// path.
std::string NotAModule() {
    const std::string path = ::testing::TempDir() + "not_a_module.so";
    std::ofstream out(path);
    for (int line = 0; line < 10; ++line) out << "plain text where a module's ELF header would be\n";
    return path;
}

struct RefusedModule {
    std::string path;
    std::string reason;
};

TEST(PluginModuleLoad, AModuleThatCannotServeIsRefusedNamingThePathAndTheReason) {
    const std::string missing = Vexmor::Test::MediaDirectory() + "/no_such_module.so";
    // The first two reasons are the system loader's own words, the others the host's. The
    // unversioned module is held only to the start of the version message.
    const RefusedModule cases[] = {
        {missing, "No such file or directory"},
        {NotAModule(), "invalid ELF header"},
        {MODULE_WITHOUT_REGISTRATOR, "it does not export Registrator"},
        {MODULE_OTHER_VERSION, "it was built for another host interface version: its Registrator is not of version 1"},
        {MODULE_UNVERSIONED, "it was built for another host interface version"},
        {MODULE_WITHOUT_VERSIONS, "it has no symbol versions: its Registrator must be of version 1 (VEXMOR_HOST_1)"},
        {MODULE_DATA_REGISTRATOR, "its Registrator is not a function"},
    };
    for (const RefusedModule& refused : cases) {
        SCOPED_TRACE(refused.path);
        try {
            // Reaching the next line means that the load succeeded. That failure is not fatal, so
            // the remaining modules are still tried.
            PluginModule::Load(refused.path);
            ADD_FAILURE() << "loaded";
        } catch (const Core::CoreException& error) {
            const std::string* description = boost::get_error_info<TagDescription>(error);
            ASSERT_NE(description, nullptr);
            // The path prefix and the reason are matched separately, so text between them does not
            // matter.
            EXPECT_THAT(*description, HasSubstr("cannot load the plug-in module '" + refused.path + "': "));
            EXPECT_THAT(*description, HasSubstr(refused.reason));
        }
    }
}

TEST(PluginModuleLoad, TheHostProgramExitsWithTheLoadersMessage) {
    const std::string file = Vexmor::Test::MediaPath("h264_bframes.mp4");
    // Each entry holds the arguments, the expected exit status and a piece of the message. A
    // module that fails to load gives 1, while `--module` without its value is a usage error and
    // gives 2.
    Vexmor::Test::ExpectFailures({
        {{"decode", file, "--module", MODULE_OTHER_VERSION}, 1,
         "avunpack decode: cannot load the plug-in module '" MODULE_OTHER_VERSION "': it was built for another"},
        {{"decode", file, "--module", MODULE_WITHOUT_REGISTRATOR}, 1, "does not export Registrator"},
        {{"decode", file, "--module", NotAModule()}, 1, "invalid ELF header"},
        {{"decode", file, "--module"}, 2, "--module needs a value"},
    });
}

// One line that names the module and what it did, and exit 1, whether the
// streams are named or not.
TEST(PluginModuleLoad, AFaultyModuleEndsTheRunWithOneLineNamingItAndItsFault) {
    const std::string file = Vexmor::Test::MediaPath("h264_bframes.mp4");
    // These faults show at different stages: the last two while loading, the first three while
    // registering, and the two factory faults only when a stream is opened. The input must
    // therefore contain h264, the one codec those factories are registered for.
    const std::pair<std::string, std::string> faults[] = {
        {MODULE_EMPTY, "its Registrator registered no decoder"},
        {MODULE_REGISTRATOR_THROWS_STD, "its Registrator threw: no codec table here"},
        {MODULE_REGISTRATOR_THROWS_OTHER, "its Registrator threw something that is not a std::exception"},
        {MODULE_NULL_FACTORY, "its decoder factory for codec 'h264' made no stream"},
        {MODULE_THROWING_FACTORY, "its decoder factory for codec 'h264' threw something that is not a std::exception"},
        {MODULE_DATA_REGISTRATOR, "cannot load the plug-in module '" MODULE_DATA_REGISTRATOR "': its Registrator is not a function"},
        {MODULE_WITHOUT_VERSIONS, "cannot load the plug-in module '" MODULE_WITHOUT_VERSIONS "': it has no symbol versions"},
    };
    for (const auto& [module, fault] : faults) {
        // The first element spells out its type because the bare braces of the second cannot
        // supply one. Seven faults times two argument lists make 14 program runs.
        for (const std::vector<std::string>& streams : {std::vector<std::string>{}, {"--stream", "v:0"}}) {
            std::vector<std::string> args = {"decode", file, "--module", module};
            args.insert(args.end(), streams.begin(), streams.end());
            SCOPED_TRACE(::testing::PrintToString(args));
            const Vexmor::Test::ProgramRun run = Vexmor::Test::RunProgram(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_THAT(run.err, HasSubstr(module));
            EXPECT_THAT(run.err, HasSubstr(fault));
            // One newline means one complete line; a second message, such as a follow-up error for
            // the same fault, would raise the count to 2.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        }
    }
}

// A stream method that throws what is not a std::exception is reported like
// a factory that does: the stream fails with a line naming the module, the
// codec and the method.
TEST(PluginModuleLoad, AStreamThatThrowsSomethingElseFailsNamingTheModuleAndTheMethod) {
    // The test stream takes its format and duration from its parent, so the run gets as far as
    // reading before anything is thrown.
    const Vexmor::Test::ProgramRun run = Vexmor::Test::RunProgram(
        {"decode", Vexmor::Test::MediaPath("h264_bframes.mp4"), "--module", MODULE_THROWING_STREAM, "--stream", "v:0"});
    EXPECT_EQ(run.status, 1);
    // The adjacent literals join into one string, so module, codec and method must appear in this
    // order without a break. Both read methods of that stream throw, and ReadVideo is the one the
    // host must name.
    EXPECT_THAT(run.err, HasSubstr("the plug-in module '" MODULE_THROWING_STREAM
                                   "' is faulty: its stream for codec 'h264' threw something that is not a "
                                   "std::exception from ReadVideo"));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

TEST(PluginModuleLoad, TheHostProgramFindsTheModuleNextToItself) {
    const std::filesystem::path program = AVUNPACK_PROGRAM;
    // Paths compare by their spelling, not by the file they reach, so both build definitions must
    // write the directory alike.
    EXPECT_EQ(program.parent_path() / PluginModuleFileName(), std::filesystem::path(AVUNPACK_MODULE));
    // No `--module` is given, so success depends on the program finding the module by itself.
    const Vexmor::Test::ProgramRun run = Vexmor::Test::RunProgram({"decode", Vexmor::Test::MediaPath("vp9.webm")});
    EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace Vexmor::Host
