/*
 * Checks the subtitle form of the stream decoder: which parent media types Create accepts, who
 * owns the decoder after a refusal, and what the filler hook does when called. Both tests build
 * their parent with an empty packet list, since nothing is read from it.
 */
#include "StreamDecoderFixture.h"

#include <stdexcept>
#include <string>

#include <boost/exception/get_error_info.hpp>

namespace Vexmor::Proc::Codec::Testing {
namespace {

TEST(StreamDecoderSubtitleTest, CreateTakesBothSubtitleKindsAndRejectsOthersLeavingTheDecoder) {
    for (const MediaType media : {MEDIA_TYPE_SUBTITLE_TEXT, MEDIA_TYPE_SUBTITLE_BITMAP, MEDIA_TYPE_VIDEO,
                                  MEDIA_TYPE_AUDIO, MEDIA_TYPE_UNKNOWN}) {
        SCOPED_TRACE(static_cast<int>(media));
        auto log = std::make_shared<DecoderLog>();
        UniquePtr<IDecoderSubtitle> holder(new FakeDecoder<IDecoderSubtitle>(log));
        // The description stays a valid text subtitle for every media type, so the parent's own
        // type is the one thing that can cause a refusal.
        boost::intrusive_ptr<FakeParentStream> parent(new FakeParentStream(
            media, 10'000'000, Conf::CreateFormatCodecSubtitle("subrip", MEDIA_TYPE_SUBTITLE_TEXT), {}));
        const bool subtitle = media == MEDIA_TYPE_SUBTITLE_TEXT || media == MEDIA_TYPE_SUBTITLE_BITMAP;
        try {
            EXPECT_TRUE(StreamDecoderSubtitle::Create(parent, holder));
            // Reached only when Create returned, so it fails for a video, audio or unknown parent
            // that was let through. The handler makes the opposite check.
            EXPECT_TRUE(subtitle) << "created";
            EXPECT_FALSE(holder);
        } catch (const DecoderException& e) {
            EXPECT_FALSE(subtitle);
            const std::string* description = boost::get_error_info<TagDescription>(e);
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(*description, "Media type of input stream is incompatible with subtitle decoder.");
            const MediaType* found = boost::get_error_info<TagMediaType>(e);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(*found, media);
            EXPECT_TRUE(holder) << "the decoder stays with the caller";
        }
    }
}

// Exposes the filler hook, which no subtitle read calls.
class ExposedSubtitleStream final : public StreamDecoderSubtitle {
public:
    using StreamDecoderSubtitle::DuplicateDataAtBeginStream;
    // Passes the holder on by reference, so the base constructor can take the decoder out of the
    // caller's variable.
    ExposedSubtitleStream(const boost::intrusive_ptr<IStreamRaw>& parent, UniquePtr<IDecoderSubtitle>& decoder)
        : StreamDecoderSubtitle(parent, decoder) {}
};

TEST(StreamDecoderSubtitleTest, FillerHookIsALogicError) {
    auto log = std::make_shared<DecoderLog>();
    UniquePtr<IDecoderSubtitle> holder(new FakeDecoder<IDecoderSubtitle>(log));
    boost::intrusive_ptr<FakeParentStream> parent(new FakeParentStream(
        MEDIA_TYPE_SUBTITLE_BITMAP, 10'000'000, Conf::CreateFormatCodecSubtitle("dvd_subtitle", MEDIA_TYPE_SUBTITLE_BITMAP),
        {}));
    boost::intrusive_ptr<ExposedSubtitleStream> stream(new ExposedSubtitleStream(parent, holder));
    try {
        stream->DuplicateDataAtBeginStream(nullptr, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        // Searching backwards from position 0 can match only at position 0, so this tests for a
        // prefix; text after the line break is not compared.
        EXPECT_EQ(std::string(e.what()).rfind("This method should not be called\n", 0), 0u);
    }
}

}  // namespace
}  // namespace Vexmor::Proc::Codec::Testing
