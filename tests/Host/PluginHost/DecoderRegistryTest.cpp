// The registrar's listing and its answer for a stream described by type and codec.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <PluginHost/DecoderRegistry.h>

namespace Vexmor::Host {
namespace {

// These three stand in as factories. The tests only register their addresses, and each kind needs
// its own because the returned stream type differs.
boost::intrusive_ptr<Proc::IStreamVideo> NoVideo(const boost::intrusive_ptr<Proc::IStreamRaw>&,
                                                 const boost::intrusive_ptr<Proc::IEffectFactory>&) {
    return nullptr;
}
boost::intrusive_ptr<Proc::IStreamAudio> NoAudio(const boost::intrusive_ptr<Proc::IStreamRaw>&,
                                                 const boost::intrusive_ptr<Proc::IEffectFactory>&) {
    return nullptr;
}
boost::intrusive_ptr<Proc::IStreamSubtitle> NoSubtitle(const boost::intrusive_ptr<Proc::IStreamRaw>&,
                                                       const boost::intrusive_ptr<Proc::IEffectFactory>&) {
    return nullptr;
}

using Row = std::tuple<std::string, std::string, std::string>;

// Keeps the registry's own order, so comparing the rows also checks the sorting.
std::vector<Row> Rows(const DecoderRegistry& registry) {
    std::vector<Row> rows;
    for (const DecoderRegistration& r : registry.Registrations()) rows.emplace_back(r.kind, r.codecName, r.implName);
    return rows;
}

// Registered out of order, twice in places: listed once each, by kind, then codec, then implementation.
TEST(DecoderRegistry, ListsEachRegistrationOnceByKindCodecAndImplementation) {
    DecoderRegistry registry;
    EXPECT_TRUE(registry.RegisterSubtitleDecoder("subrip", "FFMPEG", &NoSubtitle));
    EXPECT_TRUE(registry.RegisterVideoDecoder("vp9", "FFMPEG", &NoVideo));
    EXPECT_TRUE(registry.RegisterAudioDecoder("aac", "FFMPEG", &NoAudio));
    // Registered before the FFMPEG entry of the same codec but expected after it, which shows that
    // the implementation name decides the order.
    EXPECT_TRUE(registry.RegisterVideoDecoder("h264", "Own", &NoVideo));
    EXPECT_TRUE(registry.RegisterVideoDecoder("h264", "FFMPEG", &NoVideo));
    // Kind, codec and implementation all repeat the previous line, so it is refused and the
    // listing keeps one row.
    EXPECT_FALSE(registry.RegisterVideoDecoder("h264", "FFMPEG", &NoVideo));
    // A null factory is refused, which is why flac does not appear in the expected rows.
    EXPECT_FALSE(registry.RegisterAudioDecoder("flac", "FFMPEG", nullptr));
    // The same codec and implementation names are accepted under another kind, so the kind is part
    // of what identifies an entry.
    EXPECT_TRUE(registry.RegisterAudioDecoder("h264", "FFMPEG", &NoAudio));

    // Kinds come as video, audio, subtitle, which is not alphabetical; codecs and implementations
    // within a kind are.
    const std::vector<Row> expected = {
        {"video", "h264", "FFMPEG"}, {"video", "h264", "Own"},          {"video", "vp9", "FFMPEG"},
        {"audio", "aac", "FFMPEG"},  {"audio", "h264", "FFMPEG"},       {"subtitle", "subrip", "FFMPEG"},
    };
    EXPECT_EQ(Rows(registry), expected);
    // A new registry is empty although another one has just been filled, so registrations belong
    // to the object.
    EXPECT_TRUE(Rows(DecoderRegistry()).empty());
}

TEST(DecoderRegistry, CanDecodeATypeAndCodecOnlyWithAFactoryOfThatKind) {
    DecoderRegistry registry;
    registry.RegisterVideoDecoder("h264", "FFMPEG", &NoVideo);
    registry.RegisterSubtitleDecoder("dvd_subtitle", "FFMPEG", &NoSubtitle);
    // Each refused case misses in one respect: the implementation, the kind, or a type that maps
    // to no kind. Both subtitle types are answered by the single subtitle registration, so bitmap
    // and text are not told apart here.
    const std::vector<std::tuple<MediaType, std::string, std::string, bool>> cases = {
        {MEDIA_TYPE_VIDEO, "h264", "FFMPEG", true},
        {MEDIA_TYPE_VIDEO, "h264", "Own", false},
        {MEDIA_TYPE_AUDIO, "h264", "FFMPEG", false},
        {MEDIA_TYPE_SUBTITLE_BITMAP, "dvd_subtitle", "FFMPEG", true},
        {MEDIA_TYPE_SUBTITLE_TEXT, "dvd_subtitle", "FFMPEG", true},
        {MEDIA_TYPE_UNKNOWN, "h264", "FFMPEG", false},
    };
    for (const auto& [type, codec, impl, decodable] : cases) {
        // Names the failing row, since the expectation below would otherwise print only the two
        // booleans.
        SCOPED_TRACE(codec + " " + impl + " type " + std::to_string(static_cast<int>(type)));
        EXPECT_EQ(registry.CanDecode(type, codec, impl), decodable);
    }
}

}  // namespace
}  // namespace Vexmor::Host
