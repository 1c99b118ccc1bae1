// The registration walks the host's codec tables in a fixed order, and the
// factories hand their decoder to the stream decoder or delete it.
#include <functional>
#include <string>
#include <vector>

#include <boost/exception/get_error_info.hpp>
#include <gtest/gtest.h>

#include <Codecs/AvUnpack/Registration.h>
#include <Effects/EffectFactory.h>
#include <Exceptions.h>
#include <FormatApi/FormatCodec.h>
#include <support/StreamFakes.h>

namespace Vexmor::Proc::Codec {
namespace {

// One registration call as the registrar saw it. The factory is held as a plain address because
// the three kinds of factory have different types, and one list has to hold and compare them all.
struct Registration {
    std::string kind;
    std::string codecName;
    std::string implName;
    const void* factory;
    bool operator==(const Registration& other) const {
        return kind == other.kind && codecName == other.codecName && implName == other.implName &&
               factory == other.factory;
    }
};

void PrintTo(const Registration& r, std::ostream* out) {
    *out << r.kind << " " << r.codecName << " " << r.implName << " " << r.factory;
}

template <class Factory>
const void* Address(Factory factory) {
    // The same cast as in the registrar below, so an expected address and a recorded one compare
    // equal when they name the same function.
    return reinterpret_cast<const void*>(factory);
}

// Notes the calls of all three kinds in one list. Separate lists would lose the order between
// video, audio and subtitles, which the tests check.
class RecordingRegistrar final : public IRegistrar {
public:
    // Reports the interface version that this test was compiled with.
    unsigned GetHostVersion() const override { return HOST_INTERFACE_VERSION; }
    bool RegisterVideoDecoder(const std::string& codecName, const std::string& implName,
                              VideoDecoderFactory factory) override {
        calls.push_back({"video", codecName, implName, reinterpret_cast<const void*>(factory)});
        // True tells the caller that the registration was accepted; this registrar refuses none.
        return true;
    }
    bool RegisterAudioDecoder(const std::string& codecName, const std::string& implName,
                              AudioDecoderFactory factory) override {
        calls.push_back({"audio", codecName, implName, reinterpret_cast<const void*>(factory)});
        return true;
    }
    bool RegisterSubtitleDecoder(const std::string& codecName, const std::string& implName,
                                 SubtitleDecoderFactory factory) override {
        calls.push_back({"subtitle", codecName, implName, reinterpret_cast<const void*>(factory)});
        return true;
    }
    std::vector<Registration> calls;
};

TEST(Registration, AllVideoThenAudioThenSubtitlesEachInAscendingCodecId) {
    // Inserted out of order: the map's order, not insertion, decides.
    const Conf::CodecsMap video{{AV_CODEC_ID_HEVC, "B"}, {AV_CODEC_ID_MPEG1VIDEO, "A"}};
    const Conf::CodecsMap audio{{AV_CODEC_ID_AAC, "C"}};
    const Conf::CodecsMap subtitles;
    RecordingRegistrar registrar;

    RegisterDecoders(registrar, video, audio, subtitles);

    const std::string& impl = Conf::IFormatCodec::DECODER_FFMPEG_IMPL;
    // Two video entries, one audio entry and none for the empty subtitle table. The count is
    // asserted first because the lines below index into the list.
    ASSERT_EQ(registrar.calls.size(), 3u);
    // AV_CODEC_ID_MPEG1VIDEO has a lower value than AV_CODEC_ID_HEVC, so "A" must come first
    // although "B" is listed first in the table.
    EXPECT_EQ(registrar.calls[0], (Registration{"video", "A", impl, Address(&CreateVideoDecoderStream)}));
    EXPECT_EQ(registrar.calls[1], (Registration{"video", "B", impl, Address(&CreateVideoDecoderStream)}));
    EXPECT_EQ(registrar.calls[2], (Registration{"audio", "C", impl, Address(&CreateAudioDecoderStream)}));
}

TEST(Registration, AnEmptyTableStopsNoOtherKindAndANameUnderTwoIdsIsRegisteredTwice) {
    const Conf::CodecsMap none;
    // The map is keyed by codec id, so both entries remain in it although their names are equal.
    const Conf::CodecsMap twice{{AV_CODEC_ID_H264, "same"}, {AV_CODEC_ID_HEVC, "same"}};
    RecordingRegistrar registrar;

    RegisterDecoders(registrar, none, none, twice);

    ASSERT_EQ(registrar.calls.size(), 2u);
    const Registration same{"subtitle", "same", Conf::IFormatCodec::DECODER_FFMPEG_IMPL,
                            Address(&CreateSubtitleDecoderStream)};
    // Comparing the whole list checks kind, name, implementation and factory of both calls at
    // once.
    EXPECT_EQ(registrar.calls, (std::vector<Registration>{same, same}));
}

// A factory over a parent of another kind, as a host would call it by mistake.
struct WrongParent {
    const char* what;
    // Wraps the three factories in one signature, so one loop can run them all. A stream that a
    // factory returned would be dropped at once.
    std::function<void(const boost::intrusive_ptr<IStreamRaw>&)> create;
    MediaType parentType;
    // Describes a codec of the decoder's kind, not the parent's: "video over audio" carries an
    // h264 description. That leaves the parent's media type as the only mismatch.
    boost::intrusive_ptr<Conf::IFormatCodec> description;
    const char* error;
};

TEST(Registration, AFactoryGivenAParentOfAnotherKindThrowsAndKeepsNoDecoder) {
    // The decoder that the factory made must be gone again: AddressSanitizer
    // reports it as a leak otherwise.
    const auto effects = CreateEffectFactory();
    // The lambdas hold the effect factory by reference, so the cases must not outlive it.
    const WrongParent cases[] = {
        {"video over audio", [&](const auto& parent) { CreateVideoDecoderStream(parent, effects); }, MEDIA_TYPE_AUDIO,
         Conf::CreateFormatCodecVideo("h264"), "Media type of input stream is incompatible with video decoder."},
        {"video over subtitles", [&](const auto& parent) { CreateVideoDecoderStream(parent, effects); },
         MEDIA_TYPE_SUBTITLE_TEXT, Conf::CreateFormatCodecVideo("h264"),
         "Media type of input stream is incompatible with video decoder."},
        {"audio over video", [&](const auto& parent) { CreateAudioDecoderStream(parent, effects); }, MEDIA_TYPE_VIDEO,
         Conf::CreateFormatCodecAudio("aac"), "Media type of input stream is incompatible with audio decoder."},
        {"subtitles over audio", [&](const auto& parent) { CreateSubtitleDecoderStream(parent, effects); },
         MEDIA_TYPE_AUDIO, Conf::CreateFormatCodecSubtitle("subrip", MEDIA_TYPE_SUBTITLE_TEXT),
         "Media type of input stream is incompatible with subtitle decoder."},
    };
    for (const WrongParent& wrong : cases) {
        SCOPED_TRACE(wrong.what);
        // The pointer here is the test's own reference, the one that the count at the end of the
        // loop expects.
        boost::intrusive_ptr<Vexmor::Fakes::FakeParentStream> parent(
            new Vexmor::Fakes::FakeParentStream(wrong.parentType, 1'000'000, wrong.description, {}));
        try {
            wrong.create(parent);
            // Reached only when the factory returns normally; any other exception type leaves the
            // test through GoogleTest.
            ADD_FAILURE() << "created";
        } catch (const DecoderException& error) {
            // The message travels as Boost error info attached to the exception. The lookup gives
            // null when none is attached, hence the assertion before it is dereferenced.
            const std::string* description = boost::get_error_info<TagDescription>(error);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, wrong.error);
        }
        // The count is read after the handler, when the exception and the temporary pointer passed
        // to the factory are gone. The 1 left is the test's own reference; a higher count would
        // mean that something kept the parent.
        EXPECT_EQ(parent->GetRefCount(), 1u) << "nothing holds the parent";
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec
